// Opening and closing emulated cards through the exported functions: the open sequence on
// the wire, every way it gives up, the status timer and the digital input it watches, and
// the status, locator, meter and serial number functions.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "emucard.h"

namespace {

int CountLines(const std::vector<std::string> &lines, const std::string &needle) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string &l) { return l.find(needle) != std::string::npos; }));
}

class OpenTest : public EmuCardTest {
  protected:
    void Configure(qvemu::CardConfig &c) override { c.serial = "0A1B2C3D4E5F"; }
    void TearDown() override {
        for (HQV h : gpQV)
            if (h)
                qvClose(h);
        EmuCardTest::TearDown();
    }
    HQV OpenFormatted(int16_t id = 0) {
        FormatImage();
        HQV h = 0;
        EXPECT_EQ(QV_OK, qvOpen(id, kPort, &h));
        return h;
    }
};

TEST_F(OpenTest, OpenLeavesTheCardInItsDefaultState) {
    HQV h = OpenFormatted(4);
    ASSERT_NE(0, h);
    EXPECT_EQ(h, gpQV[4]);
    PQVD pQV = QvRecord(h);
    EXPECT_EQ(kPort, pQV->nPortBase);
    EXPECT_EQ(static_cast<LONG>(kSectors), pQV->lSDiskEndSect);
    EXPECT_EQ(0, pQV->SDiskStat);
    EXPECT_EQ(0, pQV->BusyStat);
    EXPECT_NE(0, pQV->hTkList);
    EXPECT_EQ(44100, pQV->wSrate);
    EXPECT_EQ(1, pQV->fDeglitch);
    EXPECT_EQ(25, pQV->nFrate);
    for (int t = 0; t < QV_TRACKS; ++t) {
        EXPECT_EQ(32768, pQV->wTrkVol[t]);
        EXPECT_EQ(0, pQV->nTrkPan[t]);
        EXPECT_EQ(0, pQV->hTrkPList[t]);
    }
    EXPECT_EQ(1, PlatTimerCount());
    EXPECT_TRUE(Card().ModuleRunning(1));
    for (int t = 1; t <= 8; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(32768, Dsp1GetTrackVol(kPort, static_cast<WORD>(t))) << "track volume read back from the card";
        EXPECT_EQ(64, Dsp1GetTrackPan(kPort, static_cast<WORD>(t)));
        DSPYYTAKE run{};
        ASSERT_EQ(1, Dsp12GetPlayList(kPort, static_cast<WORD>(t), 0, 1, &run));
        EXPECT_EQ(0, run.ss) << "an empty track is one silent run";
        EXPECT_EQ(QV_LIST_TOTAL, run.len);
    }
}

TEST_F(OpenTest, UnformattedDiskOpensWithItsStateAndCloses) {
    HQV h = 0;
    EXPECT_EQ(QVERR_NOT_FORMATTED, qvOpen(0, kPort, &h));
    ASSERT_NE(0, h) << "the card stays open";
    EXPECT_EQ(QVERR_NOT_FORMATTED, qvIsSDiskFormatted(h));
    EXPECT_EQ(0, QvRecord(h)->hTkList);
    int32_t count = 7;
    EXPECT_EQ(QVERR_NOT_FORMATTED, qvGetTakeCount(h, &count));
    int32_t meters[4];
    EXPECT_EQ(QV_OK, qvGetOutputMeters(h, meters)) << "the mixer side works without a disk";
    EXPECT_EQ(QV_OK, qvClose(h));
    EXPECT_EQ(QVERR_BAD_HANDLE, qvClose(h));
    EXPECT_EQ(0, PlatTimerCount());
}

TEST_F(OpenTest, UnreadableLabelGivesDiskErrorWithoutAHandle) {
    FormatImage();
    Card().Config().failing_sectors = {{0, 0}};
    HQV h = 0;
    EXPECT_EQ(QVERR_DISK_IO, qvOpen(0, kPort, &h));
    EXPECT_EQ(0, h);
    EXPECT_EQ(0, gpQV[0]);
    EXPECT_EQ(0, PlatLocalLiveBlocks());
    EXPECT_EQ(0, PlatTimerCount());
    Card().Config().failing_sectors.clear();
    EXPECT_EQ(QV_OK, qvOpen(0, kPort, &h)) << "the ID can be opened again";
}

TEST_F(OpenTest, CardFaultsThatStopTheOpen) {
    QV_VIRTUAL_CLOCK_ONLY();
    struct Case {
        const char *name;
        void (*set)(qvemu::CardConfig &);
        QVRESULT expect;
    } cases[] = {
        {"no card", [](qvemu::CardConfig &c) { c.present = false; }, QVERR_NO_DSP},
        {"stuck vector", [](qvemu::CardConfig &c) { c.stuck_vector = true; }, QVERR_DSP_TIMEOUT},
        {"silent firmware", [](qvemu::CardConfig &c) { c.silent_firmware = true; }, QVERR_DSP_TIMEOUT},
        {"changed read-back", [](qvemu::CardConfig &c) { c.changed_readback_word = 3; }, QVERR_DSP_TIMEOUT},
        {"no drive", [](qvemu::CardConfig &c) { c.drive_absent = true; }, QVERR_NO_DRIVE},
        {"drive too slow", [](qvemu::CardConfig &c) { c.drive_startup_ms = 21000; }, QVERR_NO_DRIVE},
    };
    FormatImage();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        config_ = qvemu::CardConfig{};
        config_.disk = TempDir() + "/disk.img";
        config_.sectors = kSectors;
        c.set(config_);
        ReattachCard();
        HQV h = 0;
        EXPECT_EQ(c.expect, qvOpen(0, kPort, &h));
        EXPECT_EQ(0, h);
        EXPECT_EQ(0, gpQV[0]);
        EXPECT_EQ(0, PlatLocalLiveBlocks()) << "giving up frees the record";
        EXPECT_EQ(0, PlatGlobalLiveBlocks());
        EXPECT_EQ(0, PlatTimerCount());
    }
}

// The card stops taking commands after the first n of the open's: whatever n, the open either
// fails or had every command taken; it never reports a card set up that was not.
TEST_F(OpenTest, CommandNotTakenAtAnyPointFailsTheOpen) {
    QV_VIRTUAL_CLOCK_ONLY();
    FormatImage();
    constexpr int64_t kPlenty = 100000;
    Card().Config().vector_limit = kPlenty;
    HQV h = 0;
    ASSERT_EQ(QV_OK, qvOpen(0, kPort, &h));
    const int64_t nAll = kPlenty - Card().Config().vector_limit;
    ASSERT_EQ(QV_OK, qvClose(h));
    ASSERT_GT(nAll, 40) << "the open's commands";
    int nDefaults = 0;
    for (int64_t n = 0; n < nAll; n += 3) {
        SCOPED_TRACE(n);
        Card().Config().vector_limit = n;
        h = 0;
        const QVRESULT r = qvOpen(0, kPort, &h);
        Card().Config().vector_limit = -1;
        EXPECT_NE(QV_OK, r);
        nDefaults += r == QVERR_DSP_TIMEOUT && h == 0 && Card().ModuleRunning(1) ? 1 : 0;
        if (h != 0) {
            EXPECT_EQ(QV_OK, qvClose(h));
        }
    }
    EXPECT_GE(nDefaults, 12) << "a default not taken gives up the open";
}

TEST_F(OpenTest, DriveThatAnswersAfterFifteenSecondsStillOpens) {
    QV_VIRTUAL_CLOCK_ONLY();
    Config().drive_startup_ms = 15000;
    ReattachCard();
    HQV h = OpenFormatted();
    EXPECT_NE(0, h);
}

// The open waits only where it must: 100 ms after the load vector, and for the drive to start.
// A bound on either clock (on the virtual one every port access costs a bus cycle); the drive's
// second keeps the bound clear of a loaded machine's scheduling.
TEST_F(OpenTest, OpenTakesLittleMoreThanItsMandatedWaits) {
    Config().drive_startup_ms = 1000;
    ReattachCard();
    FormatImage();
    const uint64_t mandatedUs = (100 + uint64_t{Config().drive_startup_ms}) * 1000;
    HQV h = 0;
    uint64_t start = PlatClockMicros();
    ASSERT_EQ(QV_OK, qvOpen(0, kPort, &h));
    uint64_t tookUs = PlatClockMicros() - start;
    EXPECT_GE(tookUs, mandatedUs);
#ifdef __SANITIZE_ADDRESS__
    const uint64_t boundUs = mandatedUs * 2; // instrumented code on a shared machine
#else
    const uint64_t boundUs = mandatedUs * 12 / 10;
#endif
    EXPECT_LE(tookUs, boundUs) << "the open took " << tookUs << " us";
}

// Every entry finds the card record; none may leave it locked, or the 16-bit count wraps.
TEST_F(OpenTest, FindingTheRecordLeavesNoLock) {
    HQV h = OpenFormatted();
    ASSERT_NE(0, h);
    for (int i = 0; i < 70000; ++i)
        ASSERT_EQ(QV_OK, qvIsSDiskFormatted(h));
    EXPECT_FALSE(LocalUnlock(h)) << "the record holds no lock";
}

TEST_F(OpenTest, IdAndPortInUseLeaveTheOpenCardAlone) {
    HQV h = OpenFormatted(0);
    SecondCard();
    HQV other = 0x5555;
    EXPECT_EQ(QVERR_ID_IN_USE, qvOpen(0, 0x340, &other));
    EXPECT_EQ(QVERR_PORT_IN_USE, qvOpen(1, kPort, &other));
    EXPECT_EQ(0x5555, other);
    EXPECT_EQ(h, gpQV[0]);
    EXPECT_EQ(QV_OK, qvIsSDiskFormatted(h));
}

TEST_F(OpenTest, TimerRunsWhileAnyCardIsOpen) {
    SecondCard();
    HQV a = OpenFormatted(0);
    UINT first = uTimerID;
    EXPECT_NE(0u, first);
    HQV b = 0;
    ASSERT_EQ(QV_OK, qvOpen(1, 0x340, &b));
    EXPECT_EQ(first, uTimerID) << "the second card shares the timer";
    EXPECT_EQ(1, PlatTimerCount());
    EXPECT_EQ(QV_OK, qvClose(a));
    EXPECT_EQ(1, PlatTimerCount());
    EXPECT_EQ(QV_OK, qvClose(b));
    EXPECT_EQ(0, PlatTimerCount());
    EXPECT_EQ(0u, uTimerID);
    EXPECT_EQ(0, PlatProcInstanceCount());
    ASSERT_EQ(QV_OK, qvOpen(0, kPort, &a));
    EXPECT_EQ(1, PlatTimerCount()) << "opening again starts a new timer";
}

// The bus-width test writes one sector to the card's buffer; the response test 100.
int BusWidthTests(const std::vector<std::string> &trace) {
    int n = 0;
    for (const auto &l : trace)
        n += l.find(" v27 n6 > 000100 ") != std::string::npos ? 1 : 0; // one sector to the buffer
    return n;
}

// Each card's width is its own: a card in an 8-bit slot opened beside one in a 16-bit slot
// is tested and moves its sectors in bytes, while the first card keeps its words.
TEST_F(OpenTest, BusWidthIsTestedForEveryCardAndKeptPerCard) {
    Config().bus_8bit = true;
    qvemu::Card &b = SecondCard();
    Config().bus_8bit = false;
    HQV a = OpenFormatted(0);
    EXPECT_EQ(1, BusWidthTests(Card().TraceLines()));
    EXPECT_EQ(2, CountLines(Card().TraceLines(), "[25600 data]")) << "the response test's write and read";
    HQV hb = 0;
    ASSERT_EQ(QV_OK, qvOpen(1, 0x340, &hb)) << "the 8-bit card's response test passes in its own width";
    EXPECT_EQ(1, BusWidthTests(b.TraceLines())) << "tested although another card is open";
    EXPECT_EQ(1, Qv16bIO(kPort));
    EXPECT_EQ(0, Qv16bIO(0x340));
    EXPECT_EQ(QV_OK, qvClose(hb));
    EXPECT_EQ(1, Qv16bIO(kPort)) << "closing the other card leaves this one's width";
    EXPECT_EQ(QV_OK, qvClose(a));
}

TEST_F(OpenTest, EightBitBusFallsBackToByteTransfers) {
    Config().bus_8bit = true;
    ReattachCard();
    HQV h = OpenFormatted();
    EXPECT_NE(0, h) << "the response test passes in 8-bit transfers";
    EXPECT_EQ(0, Qv16bIO(kPort));
}

TEST_F(OpenTest, NoTimerGivesUpWithoutAHandle) {
    FormatImage();
    PlatFailSetTimer(1);
    HQV h = 0;
    EXPECT_EQ(QVERR_NO_TIMER, qvOpen(0, kPort, &h));
    EXPECT_EQ(0, h);
    EXPECT_EQ(0, gpQV[0]);
    EXPECT_EQ(0, PlatProcInstanceCount());
    EXPECT_EQ(0, PlatLocalLiveBlocks());
}

TEST_F(OpenTest, CloseIsRefusedWhileADiskDialogRunsButNotWhilePlaying) {
    HQV h = OpenFormatted();
    QvRecord(h)->BusyStat = QVERR_BUSY_FORMAT;
    EXPECT_EQ(QVERR_BUSY_FORMAT, qvClose(h));
    EXPECT_EQ(QV_OK, CheckQVValidHandle(h));
    QvRecord(h)->BusyStat = QVERR_BUSY_PLAYREC;
    EXPECT_EQ(QV_OK, qvClose(h));
    EXPECT_EQ(QVERR_BAD_HANDLE, CheckQVValidHandle(h));
    EXPECT_EQ(0, PlatGlobalLiveBlocks()) << "take list and playlists freed";
    EXPECT_EQ(0, PlatLocalLiveBlocks());
}

// Every allocation of the open sequence fails once in turn: the open reports its code and
// leaves nothing behind, or leaves the card open with the code it documents.
TEST_F(OpenTest, EveryAllocationFailureGivesItsCodeAndLeaksNothing) {
    FormatImage();
    for (int kind = 0; kind < 2; ++kind)
        for (int n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << (kind ? "global" : "local") << " allocation " << n);
            long before = kind ? PlatGlobalAllocCalls() : PlatLocalAllocCalls();
            (kind ? PlatFailGlobalAlloc : PlatFailLocalAlloc)(n, 0);
            HQV h = 0;
            QVRESULT r = qvOpen(0, kPort, &h);
            long made = (kind ? PlatGlobalAllocCalls() : PlatLocalAllocCalls()) - before;
            PlatResetAllocFaults();
            if (made < n) {
                EXPECT_EQ(QV_OK, r) << "past the last allocation the open succeeds";
                qvClose(h);
                break;
            }
            if (h == 0) {
                EXPECT_EQ(kind ? QVERR_NO_GLOBAL_MEM : QVERR_NO_LOCAL_MEM, r);
            } else {
                EXPECT_TRUE(r == (kind ? QVERR_NO_GLOBAL_MEM : QVERR_NO_LOCAL_MEM)) << "got " << r;
                if (kind == 1 && r == QVERR_NO_GLOBAL_MEM) {
                    EXPECT_EQ(QVERR_NO_GLOBAL_MEM, qvIsSDiskFormatted(h)) << "no take list: the disk is unusable";
                }
                EXPECT_EQ(QV_OK, qvClose(h));
            }
            EXPECT_EQ(0, PlatLocalLiveBlocks());
            EXPECT_EQ(0, PlatGlobalLiveBlocks());
            ASSERT_LT(n, 100);
        }
}

TEST_F(OpenTest, TimerFollowsTheDigitalInputOnlyWhenTheClockDoes) {
    QV_VIRTUAL_CLOCK_ONLY();
    HQV h = OpenFormatted();
    PQVD pQV = QvRecord(h);
    Card().ClearTrace();
    PlatRunFor(2000);
    EXPECT_TRUE(Card().TraceLines().empty()) << "with the card's own clock the timer sends nothing";
    EXPECT_EQ(0, pQV->nNoDigInpCnt);

    pQV->nInpAndMClk = 2;
    Card().Config().digital_input = 48000;
    PlatRunFor(500);
    EXPECT_EQ(48000, pQV->wDigRcvSrate);
    Card().Config().digital_input = 0; // signal lost
    PlatRunFor(1500);
    EXPECT_EQ(3, pQV->nNoDigInpCnt);
    EXPECT_EQ(48000, pQV->wDigRcvSrate) << "three polls without signal keep the last rate";
    PlatRunFor(500);
    EXPECT_EQ(0, pQV->wDigRcvSrate) << "the fourth drops it";
    EXPECT_EQ(0, pQV->nNoDigInpCnt);
    Card().Config().digital_input = 32000;
    PlatRunFor(500);
    EXPECT_EQ(32000, pQV->wDigRcvSrate) << "a new rate shows at the first poll with signal";

    int32_t rate = -1;
    EXPECT_EQ(QV_OK, qvPollStatus(h, &rate));
    EXPECT_EQ(32000, rate);
    for (int16_t code : {0, 3}) {
        SCOPED_TRACE(code);
        pQV->nInpAndMClk = code;
        rate = -1;
        EXPECT_EQ(QV_OK, qvPollStatus(h, &rate));
        EXPECT_EQ(0, rate) << "the rate is reported only while the clock follows the input";
        EXPECT_EQ(32000, pQV->wDigRcvSrate) << "and is kept meanwhile";
    }
}

TEST_F(OpenTest, PollChecksTheDiskAndBufferAtMostEveryHalfSecond) {
    QV_VIRTUAL_CLOCK_ONLY();
    HQV h = OpenFormatted();
    int32_t rate = -1;
    EXPECT_EQ(QVERR_BAD_HANDLE, qvPollStatus(0, &rate));
    EXPECT_EQ(0, rate);
    PlatClockAdvance(500); // the last full poll counts from tick 0 after opening
    EXPECT_EQ(QV_OK, qvPollStatus(h, &rate));
    Card().ClearTrace();
    PlatClockAdvance(100);
    EXPECT_EQ(QV_OK, qvPollStatus(h, &rate));
    EXPECT_EQ(1, static_cast<int>(Card().TraceLines().size())) << "only the meter read within 500 ms";
    PlatClockAdvance(500);
    Card().ClearTrace();
    EXPECT_EQ(QV_OK, qvPollStatus(h, &rate));
    EXPECT_EQ(2, static_cast<int>(Card().TraceLines().size())) << "meters and the disk error read";

    QvRecord(h)->BusyStat = QVERR_BUSY_PLAYREC;
    PlatClockAdvance(500);
    EXPECT_EQ(QVERR_BUSY_PLAYREC, qvPollStatus(h, &rate)) << "a full buffer reports the busy state";
    Card().Config().low_audio_buffer = true;
    PlatClockAdvance(500);
    EXPECT_EQ(QVERR_BUFFER_LOW, qvPollStatus(h, &rate));
    Card().Config().low_audio_buffer = false;

    // The threshold is a sixteenth of a second at the card's rate: 3000 samples at 48000 Hz.
    QvRecord(h)->wSrate = 48000;
    for (uint32_t minimum : {2999u, 3000u}) {
        SCOPED_TRACE(minimum);
        Card().Config().audio_buffer_minimum = minimum;
        PlatClockAdvance(500);
        EXPECT_EQ(minimum < 3000 ? QVERR_BUFFER_LOW : QVERR_BUSY_PLAYREC, qvPollStatus(h, &rate));
    }
    QvRecord(h)->BusyStat = 0;
}

TEST_F(OpenTest, PollOnAnUnformattedDiskReportsItAfterThePeakRead) {
    HQV h = 0;
    ASSERT_EQ(QVERR_NOT_FORMATTED, qvOpen(0, kPort, &h));
    int32_t rate = -1;
    EXPECT_EQ(QVERR_NOT_FORMATTED, qvPollStatus(h, &rate));
    EXPECT_EQ(0, rate);
    Card().Config().stuck_vector = true;
    EXPECT_EQ(QVERR_DSP_TIMEOUT, qvPollStatus(h, &rate)) << "a card that does not answer";
    Card().Config().stuck_vector = false;
}

TEST_F(OpenTest, SerialNumberLocatorAndMeters) {
    HQV h = OpenFormatted();
    char serial[16];
    EXPECT_EQ(QV_OK, qvGetSerialNr(h, serial, 13));
    EXPECT_STREQ("0A1B2C3D4E5F", serial);
    EXPECT_EQ(QV_OK, qvGetSerialNr(h, serial, 7));
    EXPECT_STREQ("0A1B2C", serial);
    int32_t loc = -1;
    EXPECT_EQ(QV_OK, qvGetCurrentLocator(h, &loc));
    EXPECT_EQ(0, loc);
    int32_t in[2] = {-1, -1}, out[4] = {-1, -1, -1, -1};
    EXPECT_EQ(QV_OK, qvGetInputMeters(h, in));
    EXPECT_EQ(QV_OK, qvGetOutputMeters(h, out));
    EXPECT_GE(in[0], 0);
    EXPECT_GE(out[3], 0);
    EXPECT_EQ(QVERR_BAD_HANDLE, qvGetSerialNr(0, serial, 13));

    Card().Config().stuck_vector = true;
    EXPECT_EQ(QVERR_DSP_TIMEOUT, qvGetSerialNr(h, serial, 13));
    EXPECT_EQ(QVERR_DSP_TIMEOUT, qvGetInputMeters(h, in));
    EXPECT_EQ(QVERR_DSP_TIMEOUT, qvGetOutputMeters(h, out));
    EXPECT_EQ(QV_OK, qvGetCurrentLocator(h, &loc));
    EXPECT_EQ(0, loc) << "a failed locator read gives 0 and succeeds";
    Card().Config().stuck_vector = false;
}

} // namespace
