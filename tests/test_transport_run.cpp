// The transport as an application runs it, through the exported functions on an emulated
// card: the locator after a start at a rate and varispeed, a varispeed change while running,
// the end of the time line, and MIDI time code sent as master and followed as slave.
#include <fstream>
#include <string>
#include <vector>

#include "miditest.h"
#include "takecard.h"

namespace {

constexpr LONG kEnd = QV_TIMELINE_END;

class TransportRunTest : public TakeCardTest {
  protected:
    void Configure(qvemu::CardConfig &c) override {
        c.prepare_ms = kPrepareMs;
        c.midi_out = TempDir() + "/mtc-out.txt";
        c.midi_in = TempDir() + "/mtc-in.txt";
    }
    LONG Loc() {
        int32_t l = -1;
        EXPECT_EQ(qvGetCurrentLocator(hQV, &l), QV_OK);
        return l;
    }
    static constexpr uint32_t kPrepareMs = 40;
};

TEST_F(TransportRunTest, LocatorAfterTenSecondsAtVarispeedAndAChangeWhileRunning) {
    ASSERT_EQ(qvSetSampleRate(hQV, 44100), QV_OK);
    ASSERT_EQ(qvSetVariSpeed(hQV, 1000), QV_OK);
    uint64_t t0 = PlatClockMicros();
    ASSERT_EQ(qvStartPlayRec(hQV, 0), QV_OK);
    PlatClockAdvance(10000);
    LONG loc = Loc();
    uint64_t t1 = PlatClockMicros();
    EXPECT_GE(loc, 485100) << "ten seconds at 44100 Hz and +10 %";
    // The start went out after the prepare; only the bus time of the calls adds to the ten seconds.
    EXPECT_LE(loc, static_cast<LONG>((t1 - t0 - kPrepareMs * 1000) * 44100 * 11000 / 10000000000ull));

    ASSERT_EQ(qvSetVariSpeed(hQV, -1000), QV_OK) << "varispeed changes while running";
    PlatClockAdvance(5000);
    LONG later = Loc();
    EXPECT_NEAR(loc + 5 * 44100 * 9 / 10, later, 3);
    ASSERT_EQ(qvStopPlayRec(hQV), QV_OK);
    EXPECT_GE(Rec()->lCurLoc, later);
    EXPECT_LE(Rec()->lCurLoc, later + 3);
    PlatClockAdvance(1000);
    EXPECT_EQ(Rec()->lCurLoc, Loc()) << "stopped where the stop found it";
}

TEST_F(TransportRunTest, RunsToTheEndOfTheTimeLineAndStaysThere) {
    ASSERT_EQ(qvStartPlayRec(hQV, kEnd - 22050), QV_OK);
    PlatClockAdvance(2000);
    EXPECT_EQ(kEnd, Loc());
    EXPECT_EQ(Rec()->BusyStat, QVERR_BUSY_PLAYREC) << "running for the library until it is stopped";
    ASSERT_EQ(qvStopPlayRec(hQV), QV_OK);
    EXPECT_EQ(Rec()->lCurLoc, kEnd);
}

// Master at 29.97 drop-frame with an offset of an hour, from inside a frame ten frames before
// 01:10:00:00: every cycle names the frame where it starts.
TEST_F(TransportRunTest, MasterTimeCodeFromTheSyncSetting) {
    const tagSMPTE offset = MakeSmpte(1, 0, 0, 0), from = MakeSmpte(1, 9, 59, 20);
    ASSERT_EQ(qvSetMTCSync(hQV, 1, &offset, 3), QV_OK);
    LONG off = Smpte2Loc(&offset, 0, 44100, 29);
    LONG loc = Smpte2Loc(&from, off, 44100, 29) + 5;
    ASSERT_EQ(qvStartPlayRec(hQV, loc), QV_OK);
    PlatClockAdvance(1000);
    ASSERT_EQ(qvStopPlayRec(hQV), QV_OK);

    auto lines = ReadMidi(Config().midi_out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ((std::vector<int>{0xF0, 0x7F, 0x7F, 0x01, 0x01, 1 | 2 << 5, 9, 59, 21, 0xF7}), lines[0].bytes)
        << "the full frame of the first whole frame";
    std::vector<int64_t> pieces;
    auto cycles = DecodeQuarterFrames(lines, &pieces);
    ASSERT_GE(cycles.size(), 10u);
    const tagSMPTE first = MakeSmpte(1, 9, 59, 21);
    EXPECT_EQ(Smpte2Loc(&first, off, 44100, 29), pieces[0]) << "the first piece where 01:09:59:21 starts";
    bool crossed = false;
    for (const auto &cy : cycles) {
        tagSMPTE s;
        Loc2Smpte(&s, static_cast<LONG>(cy.loc), off, 44100, 29);
        ASSERT_TRUE(s.hr == cy.hr && s.min == cy.min && s.sec == cy.sec && s.frm == cy.frm && cy.type == 2)
            << "cycle at " << cy.loc << " names " << cy.hr << ":" << cy.min << ":" << cy.sec << ":" << cy.frm;
        crossed = crossed || cy.min == 10;
    }
    EXPECT_TRUE(crossed);
}

// Triggered slave: the card waits at the start location until the incoming code (from
// 01:00:01:00 on, an hour of offset) reaches it, then runs.
TEST_F(TransportRunTest, TriggeredSlaveStartsWhenTheCodeArrives) {
    std::ofstream(Config().midi_in) << QuarterFrameStream(25 * 3601, 100, 500, 1.0);
    const tagSMPTE offset = MakeSmpte(1, 0, 0, 0);
    ASSERT_EQ(qvSetMTCSync(hQV, 3, &offset, 1), QV_OK);
    ASSERT_EQ(qvStartPlayRec(hQV, 88200), QV_OK);
    uint64_t t0 = PlatClockMicros(); // the slave start was taken just before
    auto at = [&](uint64_t s) { PlatClockAdvanceMicros(t0 + s * 1000000 / 44100 - PlatClockMicros()); };
    at(44000);
    EXPECT_EQ(88200, Loc()) << "waiting for the code";
    at(88200);
    EXPECT_NEAR(88200 + 88200 - 44600, Loc(), 2) << "started when the code reached 88200";
    ASSERT_EQ(qvStopPlayRec(hQV), QV_OK);
}

} // namespace

// The real clock, as users run it: a fraction of a second of play moves the locator by the
// time that passed, and the stop is taken and holds it.
class TransportRealClockTest : public TransportRunTest {
  protected:
    void Configure(qvemu::CardConfig &c) override {
        TransportRunTest::Configure(c);
        PlatClockSetMode(PLAT_CLOCK_REAL);
        c.drive_startup_ms = 10;
    }
};

TEST_F(TransportRealClockTest, LocatorMovesAndTheStopIsTaken) {
    ASSERT_EQ(PLAT_CLOCK_REAL, PlatClockMode());
    uint64_t t0 = PlatClockMicros();
    ASSERT_EQ(qvStartPlayRec(hQV, 1000), QV_OK);
    uint64_t started = PlatClockMicros();
    LONG seen = 1000;
    while (PlatClockMicros() - started < 150000) {
        LONG loc = Loc();
        ASSERT_GE(loc, seen) << "the locator never goes back";
        seen = loc;
    }
    uint64_t beforeStop = PlatClockMicros();
    ASSERT_EQ(qvStopPlayRec(hQV), QV_OK);
    uint64_t t1 = PlatClockMicros();
    LONG stopped = Rec()->lCurLoc;
    EXPECT_GE(stopped - 1000, static_cast<LONG>((beforeStop - started) * 44100 / 1000000));
    EXPECT_LE(stopped - 1000, static_cast<LONG>((t1 - t0) * 44100 / 1000000));
    while (PlatClockMicros() - t1 < 20000) {
    }
    EXPECT_EQ(stopped, Loc()) << "stopped";
}
