// Transport control on emulated cards: what preparing, starting and stopping send, free, as
// time code master and as slave, with and without armed tracks, for one card and for every
// open card at once, and how the record, the status poll and the timer follow the transport.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "takecard.h"
#include "tracecmds.h"

namespace {

using Strings = std::vector<std::string>;

// Each test calls the transport functions on emulated cards and compares the commands found in a
// card's trace, turned into text, with the ones expected. Sent() empties the trace as it reads it,
// and Arm, Range and SyncMode empty it after their own call, so a comparison shows only what came
// later. Rec() gives the card's record, where BusyStat, fPreFilledBufs and lCurLoc show what the
// calls left behind. For handle 0, which means every open card, AllCardsTest puts a tap in front
// of each of two cards; their shared log gives the order in which Merged() joins both traces.
constexpr LONG kEnd = QV_TIMELINE_END;
// Both numbers are kEnd, one past the last location, so nothing played from the time line falls
// into the record window.
const std::string kFreeStart = "start 2147419647 2147419647";

// Card time on either clock: the virtual one moves only when told, the real one by itself.
void Spend(DWORD dwMs) {
    const uint64_t tEnd = PlatClockMicros() + uint64_t{dwMs} * 1000;
    while (PlatClockMicros() < tEnd)
        PlatClockAdvanceMicros(100);
}

} // namespace

class TransportTest : public TakeCardTest {
  protected:
    // The commands the card received since the last call, status reads left out.
    Strings Sent() {
        Strings out = DescribeTrace(Trace());
        Card().ClearTrace();
        return out;
    }
    void Arm(int16_t ch1, int16_t ch2) {
        const int16_t an[2] = {ch1, ch2};
        ASSERT_EQ(qvSetRecordTracks(hQV, an), QV_OK);
        Card().ClearTrace();
    }
    void Range(LONG lFrom, LONG lThru) {
        ASSERT_EQ(qvSetRecordRange(hQV, lFrom, lThru), QV_OK);
        Card().ClearTrace();
    }
    // Mode 1 makes the card the time code master, 2 and 3 make it a slave; frType 1 is 25 frames a
    // second, as the numbers in the tests work out.
    void SyncMode(int16_t nMode, const tagSMPTE &offs, int16_t frType) {
        ASSERT_EQ(qvSetMTCSync(hQV, nMode, &offs, frType), QV_OK);
        Card().ClearTrace();
    }
};

TEST_F(TransportTest, HandlesAndLocationsAreCheckedBeforeAnything) {
    const HQV bad = static_cast<HQV>(hQV + 1);
    EXPECT_EQ(qvPreparePlayBuffers(bad, 0), QVERR_BAD_HANDLE);
    EXPECT_EQ(qvStartPlayRec(bad, 0), QVERR_BAD_HANDLE);
    EXPECT_EQ(qvStopPlayRec(bad), QVERR_BAD_HANDLE);
    EXPECT_EQ(qvStartPlayRec(bad, -1), QVERR_BAD_HANDLE) << "the handle before the location";
    // Below the first location, the first one past the last, and both ends of the 32-bit range.
    // The time line's end is itself out of range: kEnd - 1 is the last location taken.
    for (LONG lLoc : {LONG{-1}, kEnd, LONG{0x7FFFFFFF}, static_cast<LONG>(0x80000000u)}) {
        SCOPED_TRACE(lLoc);
        EXPECT_EQ(qvPreparePlayBuffers(hQV, lLoc), QVERR_BAD_PARAM);
        EXPECT_EQ(qvStartPlayRec(hQV, lLoc), QVERR_BAD_PARAM);
        // Handle 0 addresses every open card and has its location checked in the same way.
        EXPECT_EQ(qvPreparePlayBuffers(0, lLoc), QVERR_BAD_PARAM);
    }
    EXPECT_EQ(Sent(), Strings{});
    EXPECT_EQ(Rec()->BusyStat, 0);
    EXPECT_EQ(qvPreparePlayBuffers(hQV, kEnd - 1), QV_OK) << "the last location of the time line";
    EXPECT_EQ(Sent(), Strings{"prepare 2147419646"});
}

TEST_F(TransportTest, StartFromThePreparedLocationSendsNoSecondPrepare) {
    ASSERT_EQ(qvPreparePlayBuffers(hQV, 22050), QV_OK);
    EXPECT_EQ(Sent(), Strings{"prepare 22050"});
    EXPECT_EQ(Rec()->lCurLoc, 22050);
    EXPECT_EQ(Rec()->fPreFilledBufs, 1);
    // The location equals the prepared one and fPreFilledBufs is set, so the start goes out alone.
    // It uses the buffers up and clears the flag.
    ASSERT_EQ(qvStartPlayRec(hQV, 22050), QV_OK);
    EXPECT_EQ(Sent(), Strings{kFreeStart}) << "nothing armed: no record start or end before the time line's end";
    EXPECT_EQ(Rec()->BusyStat, QVERR_BUSY_PLAYREC);
    EXPECT_EQ(Rec()->fPreFilledBufs, 0);
    ASSERT_EQ(qvStopPlayRec(hQV), QV_OK);
    // The locator is read after the stop, which gives lCurLoc the place where the card came to
    // rest.
    EXPECT_EQ(Sent(), (Strings{"stop", "locator"}));
    EXPECT_EQ(Rec()->BusyStat, 0);

    ASSERT_EQ(qvPreparePlayBuffers(hQV, 1000), QV_OK);
    ASSERT_EQ(qvStartPlayRec(hQV, 2000), QV_OK);
    EXPECT_EQ(Sent(), (Strings{"prepare 1000", "prepare 2000", kFreeStart})) << "another location prepares again";
    EXPECT_EQ(Rec()->lCurLoc, 2000);
    ASSERT_EQ(qvStopPlayRec(hQV), QV_OK);
    const LONG lStopped = Rec()->lCurLoc;
    Sent();
    ASSERT_EQ(qvStartPlayRec(hQV, lStopped), QV_OK);
    EXPECT_EQ(Sent(), (Strings{"prepare " + std::to_string(lStopped), kFreeStart}))
        << "a stop leaves no prepared buffers, even at the stop location";
    ASSERT_EQ(qvStopPlayRec(hQV), QV_OK);
}

// A command the card did not take changes no state and is reported: buffers not prepared
// are prepared by the start, a card that did not start is not running, one that did not stop
// still is.
TEST_F(TransportTest, CommandsNotTakenAreReportedAndChangeNothing) {
    QV_VIRTUAL_CLOCK_ONLY();
    // At a limit of 0 the card takes no command and the calls time out; -1 lifts the limit.
    Card().Config().vector_limit = 0;
    EXPECT_EQ(qvPreparePlayBuffers(hQV, 1000), QVERR_DSP_TIMEOUT);
    EXPECT_EQ(Rec()->fPreFilledBufs, 0);
    EXPECT_EQ(qvStartPlayRec(hQV, 1000), QVERR_DSP_TIMEOUT) << "the prepare not taken";
    EXPECT_EQ(Rec()->BusyStat, 0);
    Card().Config().vector_limit = -1;
    ASSERT_EQ(qvPreparePlayBuffers(hQV, 1000), QV_OK);
    Card().Config().vector_limit = 0;
    EXPECT_EQ(qvStartPlayRec(hQV, 1000), QVERR_DSP_TIMEOUT) << "the start not taken";
    EXPECT_EQ(Rec()->BusyStat, 0) << "not running";
    Card().Config().vector_limit = -1;
    // The start that timed out left the card idle but gave up the prepared buffers, so the next
    // start from 1000 prepares again. The trace up to here is dropped first.
    Sent();
    ASSERT_EQ(qvStartPlayRec(hQV, 1000), QV_OK);
    EXPECT_EQ(Sent(), (Strings{"prepare 1000", kFreeStart})) << "the used buffers are prepared again";
    Card().Config().vector_limit = 0;
    EXPECT_EQ(qvStopPlayRec(hQV), QVERR_DSP_TIMEOUT);
    EXPECT_EQ(Rec()->BusyStat, QVERR_BUSY_PLAYREC) << "still running";
    // A failed stop keeps BusyStat set, so the stop can be called again once the card answers;
    // with BusyStat cleared it would send nothing.
    Card().Config().vector_limit = -1;
    EXPECT_EQ(qvStopPlayRec(hQV), QV_OK);
    EXPECT_EQ(Rec()->BusyStat, 0);
}

TEST_F(TransportTest, ChangesBetweenPrepareAndStartPrepareAgain) {
    const tagSTAMP st = Create(1, 4096);
    const QVPLAYLIST seg = MakeSegment(0, 4096, st);
    const int16_t samples[256] = {};
    // Each change alters what the prepared buffers should hold, so audio filled in before it would
    // be out of date. The location stays 100 throughout, which leaves the change as the only cause
    // of a second prepare.
    const struct {
        const char *what;
        std::function<QVRESULT()> change;
    } changes[] = {
        {"playlist", [&] { return qvSetPlayList(hQV, 0, &seg, 1); }},
        {"playlist reset", [&] { return qvResetPlayList(hQV, 0); }},
        {"take audio",
         [&] {
             int32_t lSize = 256;
             return qvTakeWrite(hQV, &st, 0, samples, &lSize);
         }},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(qvPreparePlayBuffers(hQV, 100), QV_OK);
        ASSERT_EQ(c.change(), QV_OK);
        Sent();
        ASSERT_EQ(qvStartPlayRec(hQV, 100), QV_OK);
        EXPECT_EQ(Sent(), (Strings{"prepare 100", kFreeStart}));
        ASSERT_EQ(qvStopPlayRec(hQV), QV_OK);
    }
}

TEST_F(TransportTest, ArmedStartRecordsTheRange) {
    Range(32000, 48000);
    Arm(0, -1);
    // An armed start goes from the earlier of lFrom and the record start 32000. Prepared at 40000
    // and started there, it moves back to 32000 and the buffers no longer fit, so a second prepare
    // follows; prepared at 32000 and started from 40000, it moves back to the prepared location
    // and none is sent.
    const struct {
        LONG lPrepared; // -1: none
        LONG lFrom;
        Strings sent;
        LONG lCurLoc;
    } cases[] = {
        {-1, 22050, {"prepare 22050", "start 32000 48000"}, 22050},
        // After the record start the whole range is still recorded: the start goes from there.
        {-1, 40000, {"prepare 32000", "start 32000 48000"}, 32000},
        {-1, 60000, {"prepare 32000", "start 32000 48000"}, 32000},
        {40000, 40000, {"prepare 40000", "prepare 32000", "start 32000 48000"}, 32000},
        {32000, 40000, {"prepare 32000", "start 32000 48000"}, 32000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "prepared " << c.lPrepared << ", from " << c.lFrom);
        if (c.lPrepared >= 0) {
            ASSERT_EQ(qvPreparePlayBuffers(hQV, c.lPrepared), QV_OK);
        }
        ASSERT_EQ(qvStartPlayRec(hQV, c.lFrom), QV_OK);
        EXPECT_EQ(Sent(), c.sent);
        EXPECT_EQ(Rec()->lCurLoc, c.lCurLoc);
        EXPECT_EQ(Rec()->BusyStat, QVERR_BUSY_PLAYREC);
        ASSERT_EQ(qvStopPlayRec(hQV), QV_OK);
        Sent();
    }
}

TEST_F(TransportTest, TracksArmedWithoutARangePlayFromTheStartAndRecordNothing) {
    Arm(1, 4);
    // An empty range: start and end are equal. The armed tracks then change nothing, and the start
    // is not moved back to the range either, so lCurLoc stays 5000.
    ASSERT_EQ(Rec()->lRecLoc, Rec()->lRecEndLoc);
    ASSERT_EQ(qvStartPlayRec(hQV, 5000), QV_OK);
    EXPECT_EQ(Sent(), (Strings{"prepare 5000", kFreeStart}));
    EXPECT_EQ(Rec()->lCurLoc, 5000);
    ASSERT_EQ(qvStopPlayRec(hQV), QV_OK);
    const tagSTAMP st[2] = {MakeStamp(1), MakeStamp(2)};
    EXPECT_EQ(qvSaveRecordedTracks(hQV, st), QVERR_NOTHING_RECORDED);
}

TEST_F(TransportTest, RunningCardRefusesAnotherStartAndAStoppedOneIsLeftAlone) {
    ASSERT_EQ(qvStartPlayRec(hQV, 0), QV_OK);
    Sent();
    EXPECT_EQ(qvStartPlayRec(hQV, 0), QVERR_BUSY_PLAYREC);
    EXPECT_EQ(qvStartPlayRec(0, 0), QVERR_BUSY_PLAYREC);
    EXPECT_EQ(qvPreparePlayBuffers(hQV, 100), QVERR_BUSY_PLAYREC);
    EXPECT_EQ(Sent(), Strings{});
    EXPECT_EQ(qvStopPlayRec(hQV), QV_OK);
    EXPECT_EQ(Sent(), (Strings{"stop", "locator"}));
    // A stop is allowed on a stopped card: it returns QV_OK without a command, for one handle as
    // for handle 0.
    EXPECT_EQ(qvStopPlayRec(hQV), QV_OK);
    EXPECT_EQ(qvStopPlayRec(0), QV_OK);
    EXPECT_EQ(Sent(), Strings{}) << "a stopped card is not stopped again";
}

TEST_F(TransportTest, StatesOfOtherWorkAreReportedAndLeaveTheCardAlone) {
    // A disk state goes before a busy state: the last case sets both and gets QVERR_BAD_TAT. The
    // stop reports these states too instead of clearing BusyStat, as the work under way is not a
    // running transport.
    const struct {
        LONG lDisk, lBusy, r;
    } cases[] = {
        {0, QVERR_BUSY_FORMAT, QVERR_BUSY_FORMAT},
        {0, QVERR_BUSY_DEFRAG, QVERR_BUSY_DEFRAG},
        {QVERR_NOT_FORMATTED, 0, QVERR_NOT_FORMATTED},
        {QVERR_BAD_TAT, QVERR_BUSY_FORMAT, QVERR_BAD_TAT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.r);
        Rec()->SDiskStat = c.lDisk;
        Rec()->BusyStat = c.lBusy;
        EXPECT_EQ(qvPreparePlayBuffers(hQV, 10), c.r);
        EXPECT_EQ(qvStartPlayRec(hQV, 10), c.r);
        EXPECT_EQ(qvStopPlayRec(hQV), c.r);
        EXPECT_EQ(qvStopPlayRec(0), c.r);
        EXPECT_EQ(Sent(), Strings{});
        EXPECT_EQ(Rec()->BusyStat, c.lBusy);
        EXPECT_EQ(Rec()->fPreFilledBufs, 0);
    }
    Rec()->SDiskStat = 0;
    Rec()->BusyStat = 0;
}

TEST_F(TransportTest, StopBeforeTheRecordStartLeavesNothingToSave) {
    Range(32000, 48000);
    Arm(0, -1);
    ASSERT_EQ(qvStartPlayRec(hQV, 22050), QV_OK);
    ASSERT_EQ(qvStopPlayRec(hQV), QV_OK);
    // The record start is 9950 samples on, about 226 ms, and the stop comes right after the start.
    // A stopped location of 0 means that no recording waits to be saved.
    EXPECT_LT(Rec()->lCurLoc, 32000);
    EXPECT_EQ(Rec()->lRecStoppedLoc, 0);
}

TEST_F(TransportTest, LocatorMovesWhileRunningAndHoldsAtTheStop) {
    ASSERT_EQ(qvStartPlayRec(hQV, 1000), QV_OK);
    Spend(100);
    int32_t lLoc = 0;
    ASSERT_EQ(qvGetCurrentLocator(hQV, &lLoc), QV_OK);
    EXPECT_GE(lLoc, 1000 + 4410) << "a tenth of a second at 44100 Hz";
    ASSERT_EQ(qvStopPlayRec(hQV), QV_OK);
    EXPECT_EQ(Sent(), (Strings{"prepare 1000", kFreeStart, "locator", "stop", "locator"}));
    EXPECT_GE(Rec()->lCurLoc, lLoc);
    // A card still running would move on by 2205 samples in these 50 ms.
    Spend(50);
    ASSERT_EQ(qvGetCurrentLocator(hQV, &lLoc), QV_OK);
    EXPECT_EQ(lLoc, Rec()->lCurLoc) << "the stop was taken";
}

TEST_F(TransportTest, StopPastTheRecordStartLeavesTheRecordingToSave) {
    QV_VIRTUAL_CLOCK_ONLY();
    const tagSTAMP st[2] = {MakeStamp(1), tagSTAMP{}};
    const struct {
        DWORD dwRunMs;
        bool fRecorded;
        LONG lTakeLen;
    } cases[] = {
        {200, false, 0},     // stopped at 30870, before the record start
        {500, true, 12100},  // at 44100, inside the range
        {1000, true, 16000}, // at 66150, past its end: the whole range
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dwRunMs);
        Range(32000, 48000);
        Arm(0, -1);
        ASSERT_EQ(qvStartPlayRec(hQV, 22050), QV_OK);
        // At 44100 samples a second, 500 ms add 22050 to the start at 22050, which gives 44100,
        // 12100 past the record start.
        PlatClockAdvance(c.dwRunMs);
        ASSERT_EQ(qvStopPlayRec(hQV), QV_OK);
        const LONG lStopped = Rec()->lCurLoc;
        EXPECT_NEAR(lStopped, 22050 + 44100 * static_cast<LONG>(c.dwRunMs) / 1000, 2);
        // A stop past the range keeps its own location, 66150 in the last case; it is the save
        // that ends the take at 48000, with 16000 samples.
        EXPECT_EQ(Rec()->lRecStoppedLoc, c.fRecorded ? lStopped : 0);
        if (!c.fRecorded) {
            EXPECT_EQ(qvSaveRecordedTracks(hQV, st), QVERR_NOTHING_RECORDED);
            continue;
        }
        ASSERT_EQ(qvSaveRecordedTracks(hQV, st), QV_OK);
        int32_t lLen = 0;
        ASSERT_EQ(qvTakeExist(hQV, &st[0], &lLen), QV_OK);
        EXPECT_NEAR(lLen, c.lTakeLen, 2);
        // The next case saves under the same stamp.
        ASSERT_EQ(qvTakeDelete(hQV, &st[0]), QV_OK);
    }
}

TEST_F(TransportTest, MasterSendsItsTimeBaseBeforeEveryPrepare) {
    SyncMode(1, tagSMPTE{0, 0, 1, 0, 0}, 1); // one second: 44100 samples at 25 frames
    ASSERT_EQ(qvPreparePlayBuffers(hQV, 0), QV_OK);
    // 441 samples make a quarter frame: 44100 / 25 / 4. Location 0 plus the offset of 44100
    // samples falls on a frame's start, so the first number, the samples until the next frame, is
    // 0.
    EXPECT_EQ(Sent(), (Strings{"master 0 441 0 100 20000100", "prepare 0"}));
    ASSERT_EQ(qvStartPlayRec(hQV, 0), QV_OK);
    EXPECT_EQ(Sent(), Strings{kFreeStart}) << "prepared with its time base already";
    ASSERT_EQ(qvStopPlayRec(hQV), QV_OK);
    Sent();
    // 45100 samples into 00:00:01:01 at 1764 samples a frame: the next frame 764 samples on.
    ASSERT_EQ(qvStartPlayRec(hQV, 1000), QV_OK);
    // Location 1000 plus the offset is 45100, or 25 whole frames and 1000 samples; 1764 - 1000
    // leaves 764. Another location moves the time code too, so the time base is sent afresh with
    // the prepare.
    EXPECT_EQ(Sent(), (Strings{"master 764 441 0 100 20000101", "prepare 1000", kFreeStart}));
    ASSERT_EQ(qvStopPlayRec(hQV), QV_OK);
    EXPECT_EQ(Sent(), (Strings{"stop", "locator"})) << "nothing of the time code at a stop";
}

TEST_F(TransportTest, TimeBaseChangesAfterAPreparePrepareAgain) {
    const tagSMPTE offs{0, 0, 1, 0, 0};
    ASSERT_EQ(qvPreparePlayBuffers(hQV, 0), QV_OK);
    SyncMode(1, offs, 1);
    ASSERT_EQ(qvStartPlayRec(hQV, 0), QV_OK);
    EXPECT_EQ(Sent(), (Strings{"master 0 441 0 100 20000100", "prepare 0", kFreeStart}))
        << "a card made master after the prepare still sends its time code";
    ASSERT_EQ(qvStopPlayRec(hQV), QV_OK);

    ASSERT_EQ(qvPreparePlayBuffers(hQV, 0), QV_OK);
    ASSERT_EQ(qvSetSampleRate(hQV, 48000), QV_OK);
    Sent();
    ASSERT_EQ(qvStartPlayRec(hQV, 0), QV_OK);
    // A quarter frame is now 48000 / 25 / 4 = 480 samples. The offset of one second is worth 48000
    // samples at this rate and still falls on a frame's start.
    EXPECT_EQ(Sent(), (Strings{"master 0 480 0 100 20000100", "prepare 0", kFreeStart}))
        << "quarter frames at the new rate";
    ASSERT_EQ(qvStopPlayRec(hQV), QV_OK);

    ASSERT_EQ(qvPreparePlayBuffers(hQV, 0), QV_OK);
    // Two calls that must not cost a prepare: if either cleared fPreFilledBufs, the start below
    // would send the time base and the prepare again.
    EXPECT_EQ(qvSetMTCSync(hQV, 0, &offs, 7), QVERR_BAD_PARAM);
    ASSERT_EQ(qvSetTrkVolume(hQV, 0, 100), QV_OK);
    Sent();
    ASSERT_EQ(qvStartPlayRec(hQV, 0), QV_OK);
    EXPECT_EQ(Sent(), Strings{kFreeStart}) << "neither a refused sync setting nor the mixer touch the buffers";
    ASSERT_EQ(qvStopPlayRec(hQV), QV_OK);
}

TEST_F(TransportTest, SlavesWaitForTheTimeCodeWithTheirRecordWindow) {
    const tagSMPTE offs{0, 0, 2, 0, 0}; // 88200 samples at 44100 Hz
    // The last two numbers of a slave's start are the offset in samples, two seconds at 44100, and
    // 0 for mode 2 or 1 for mode 3. Before them stand the record locations: all at the time line's
    // end with nothing armed, otherwise the window from 32000 to 48000.
    const struct {
        int16_t nMode;
        bool fArmed;
        std::string start;
    } cases[] = {
        {2, false, "slave 2147419647 2147419647 2147419647 88200 0"},
        {3, false, "slave 2147419647 2147419647 2147419647 88200 1"},
        {3, true, "slave 32000 32000 48000 88200 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.nMode << (c.fArmed ? " armed" : ""));
        SyncMode(c.nMode, offs, 1);
        // The range and the armed tracks stay set for the cases that follow, so the armed case has
        // to come last.
        if (c.fArmed) {
            Range(32000, 48000);
            Arm(2, 3);
        }
        ASSERT_EQ(qvStartPlayRec(hQV, 22050), QV_OK);
        EXPECT_EQ(Sent(), (Strings{"prepare 22050", c.start}));
        EXPECT_EQ(Rec()->BusyStat, QVERR_BUSY_PLAYREC) << "waiting for time code counts as running";
        ASSERT_EQ(qvStopPlayRec(hQV), QV_OK);
        EXPECT_EQ(Sent(), (Strings{"stop", "locator"}));
    }
}

TEST_F(TransportTest, TimerAndPollFollowARunningTransport) {
    QV_VIRTUAL_CLOCK_ONLY();
    Card().Config().digital_input = 48000;
    ASSERT_EQ(qvSelectMasterClock(hQV, 1), QV_OK);
    ASSERT_EQ(qvStartPlayRec(hQV, 0), QV_OK);
    PlatRunFor(1000);
    EXPECT_EQ(Rec()->wDigRcvSrate, 48000) << "the timer reads the input's rate while the card runs";
    int32_t lRate = 0;
    EXPECT_EQ(qvPollStatus(hQV, &lRate), QVERR_BUSY_PLAYREC);
    EXPECT_EQ(lRate, 48000);
    int32_t lLoc = 0;
    ASSERT_EQ(qvGetCurrentLocator(hQV, &lLoc), QV_OK);
    EXPECT_GE(lLoc, 44100) << "and the transport moves meanwhile";

    // A low buffer takes the place of QVERR_BUSY_PLAYREC in the poll's result, while the input's
    // rate is still passed out.
    Card().Config().low_audio_buffer = true;
    PlatRunFor(500);
    EXPECT_EQ(qvPollStatus(hQV, &lRate), QVERR_BUFFER_LOW);
    EXPECT_EQ(lRate, 48000);
    Card().Config().low_audio_buffer = false;
    Card().Config().digital_input = 0;
    PlatRunFor(2000);
    EXPECT_EQ(Rec()->wDigRcvSrate, 0) << "four polls without signal";
    EXPECT_EQ(Rec()->BusyStat, QVERR_BUSY_PLAYREC) << "the timer never stops the transport";
    EXPECT_EQ(qvPollStatus(hQV, &lRate), QVERR_BUSY_PLAYREC);
    EXPECT_EQ(lRate, 0);

    ASSERT_EQ(qvStopPlayRec(hQV), QV_OK);
    Card().Config().low_audio_buffer = true;
    PlatClockAdvance(500);
    EXPECT_EQ(qvPollStatus(hQV, &lRate), QV_OK) << "a stopped card's buffer is not checked";
    Card().Config().low_audio_buffer = false;
}

// ---- every open card at once ----------------------------------------------------------------

namespace {

// In front of a card on the bus: notes in a log shared by all taps which card each host
// command went to, so that the cards' traces can be merged in the order of the bus.
class VectorTap : public PlatPortDevice {
  public:
    VectorTap(qvemu::Card &card, int id, std::vector<int> &log) : card_(card), id_(id), log_(log) {}
    uint8_t In8(uint16_t o) override { return card_.In8(o); }
    void Out8(uint16_t o, uint8_t v) override {
        // A byte with the top bit set, written to offset 1, gives the card a host command, so the
        // log gets one entry a command; the access itself goes on to the card unchanged.
        if (o == 1 && (v & 0x80))
            log_.push_back(id_);
        card_.Out8(o, v);
    }
    uint16_t In16(uint16_t o) override { return card_.In16(o); }
    void Out16(uint16_t o, uint16_t v) override { card_.Out16(o, v); }

  private:
    qvemu::Card &card_;
    int id_;
    std::vector<int> &log_;
};

} // namespace

class AllCardsTest : public TransportTest {
  protected:
    // Card 0x300 opened as ID 5 and 0x340 as ID 2, so that slot order is not open order.
    void SetUp() override {
        TransportTest::SetUp();
        // The base fixture has opened this card already; it is closed so that it can be opened
        // again as ID 5.
        CloseCard();
        ASSERT_EQ(qvOpen(5, static_cast<int16_t>(kPort), &hQV), QV_OK);
        qvemu::Card &b = SecondCard();
        ASSERT_EQ(qvOpen(2, 0x340, &hB), QV_OK);
        // The index is the slot order, ID 2 before ID 5, and also the id each tap writes to the
        // log.
        cards_[0] = &b;
        cards_[1] = &Card();
        for (int i = 0; i < 2; ++i) {
            taps_[i] = std::make_unique<VectorTap>(*cards_[i], i, log_);
            // The card leaves the bus first, so that the tap can take its port range and be the
            // one that gets each access.
            qvemu::Detach(*cards_[i]);
            ASSERT_TRUE(PlatBusAttach(cards_[i]->Port(), 8, taps_[i].get()));
        }
        Clear();
    }
    void TearDown() override {
        // A tap may be missing if SetUp stopped early. The cards are back on the bus before hB is
        // closed and the base teardown runs.
        for (int i = 0; i < 2; ++i)
            if (taps_[i]) {
                PlatBusDetach(taps_[i].get());
                qvemu::Attach(*cards_[i]);
            }
        if (hB) {
            EXPECT_EQ(qvClose(hB), QV_OK);
        }
        TransportTest::TearDown();
    }
    void Clear() {
        // Log and traces are emptied together, or their entries would no longer match one for one.
        log_.clear();
        for (qvemu::Card *c : cards_)
            c->ClearTrace();
    }
    // Both cards' exchanges in bus order, each as "<card> <description>" (card B first in
    // slot order, then A), status reads as "<card> status busy" or "<card> status idle".
    Strings Merged() {
        // A command's last words may wait in the interface until the card is next touched.
        for (qvemu::Card *c : cards_)
            _inp(static_cast<uint16_t>(c->Port() + 2));
        std::vector<TraceCmd> traces[2];
        // true keeps the status reads in, since the taps log them as well.
        for (int i = 0; i < 2; ++i)
            traces[i] = ParseTrace(cards_[i]->TraceLines(), true);
        size_t next[2] = {0, 0};
        Strings out;
        // Each log entry takes the next command of its card: a log of 0, 0, 1 gives B's first and
        // second, then A's first.
        for (int id : log_) {
            EXPECT_LT(next[id], traces[id].size()) << "a command without its trace line";
            if (next[id] >= traces[id].size())
                break;
            const TraceCmd &c = traces[id][next[id]++];
            std::string name = id == 0 ? "B " : "A ";
            // Any of the low six bits set in the status reply means a busy card; an empty reply
            // counts as idle.
            if (c.vector == kStatusVector)
                out.push_back(name + (!c.card.empty() && (c.card[0] & 0x3F) ? "status busy" : "status idle"));
            else
                out.push_back(name + DescribeCmd(c));
        }
        EXPECT_EQ(next[0], traces[0].size());
        EXPECT_EQ(next[1], traces[1].size());
        Clear();
        return out;
    }
    static Strings WithoutBusyReads(Strings s) {
        s.erase(
            std::remove_if(s.begin(), s.end(), [](const std::string &x) { return x.find("status busy") != x.npos; }),
            s.end());
        return s;
    }
    static Strings WithoutStatus(Strings s) {
        s.erase(std::remove_if(s.begin(), s.end(), [](const std::string &x) { return x.find("status") != x.npos; }),
                s.end());
        return s;
    }
    HQV hB = 0;
    qvemu::Card *cards_[2] = {nullptr, nullptr};
    std::unique_ptr<VectorTap> taps_[2];
    std::vector<int> log_;
};

TEST_F(AllCardsTest, HandleZeroPreparesBothThenWaitsForBothThenStartsBoth) {
    // Card A (the later slot) takes the longer to fill its buffers, so a start before both
    // are idle shows. A card that is waited for reads busy first; only the reads that find
    // a card idle are compared, since on the real clock a card may be idle at its first read.
    Card().Config().prepare_ms = 60;
    cards_[0]->Config().prepare_ms = 10;
    ASSERT_EQ(qvStartPlayRec(0, 1000), QV_OK);
    // Each card's status is read before its prepare. Then both are waited for, and only after that
    // do the two starts go out, with no wait between them.
    EXPECT_EQ(WithoutBusyReads(Merged()), (Strings{
                                              "B status idle",
                                              "B prepare 1000",
                                              "A status idle",
                                              "A prepare 1000",
                                              "B status idle",
                                              "A status idle",
                                              "B " + kFreeStart,
                                              "A " + kFreeStart,
                                          }));
    EXPECT_EQ(QvRecord(hQV)->BusyStat, QVERR_BUSY_PLAYREC);
    EXPECT_EQ(QvRecord(hB)->BusyStat, QVERR_BUSY_PLAYREC);

    EXPECT_EQ(qvStartPlayRec(hB, 0), QVERR_BUSY_PLAYREC);
    EXPECT_EQ(qvStopPlayRec(0), QV_OK);
    // Compared without a filter: a stop goes out with no status read before it, and B's locator is
    // read before A is stopped.
    EXPECT_EQ(Merged(), (Strings{"B stop", "B locator", "A stop", "A locator"}));
    EXPECT_EQ(QvRecord(hQV)->BusyStat, 0);
    EXPECT_EQ(QvRecord(hB)->BusyStat, 0);
}

TEST_F(AllCardsTest, HandleZeroPreparesEveryCardAndStartsFromThere) {
    ASSERT_EQ(qvPreparePlayBuffers(0, 4410), QV_OK);
    EXPECT_EQ(QvRecord(hQV)->fPreFilledBufs, 1);
    EXPECT_EQ(QvRecord(hB)->fPreFilledBufs, 1);
    EXPECT_EQ(WithoutStatus(Merged()), (Strings{"B prepare 4410", "A prepare 4410"}));

    // One card started on its own is not prepared again; the other stays prepared.
    ASSERT_EQ(qvStartPlayRec(hQV, 4410), QV_OK);
    // A sends no second prepare, since the prepare through handle 0 set its flag just as one
    // through its own handle would.
    EXPECT_EQ(WithoutStatus(Merged()), Strings{"A " + kFreeStart});
    EXPECT_EQ(QvRecord(hB)->BusyStat, 0);
    EXPECT_EQ(QvRecord(hB)->fPreFilledBufs, 1);
    EXPECT_EQ(qvStartPlayRec(0, 4410), QVERR_BUSY_PLAYREC) << "one card running refuses the start of all";
    EXPECT_EQ(qvPreparePlayBuffers(0, 0), QVERR_BUSY_PLAYREC);
    // B comes first in slot order, yet not even a status read reaches it: the running A is found
    // before the first command goes out.
    EXPECT_EQ(Merged(), Strings{}) << "and nothing is sent to either";
    EXPECT_EQ(qvStopPlayRec(0), QV_OK);
    EXPECT_EQ(Merged(), (Strings{"A stop", "A locator"})) << "only the running card is stopped";
}
