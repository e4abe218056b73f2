// MIDI time code on the emulated card, driven by the library's command functions: as master
// it writes the full frame and the quarter frames to its midi_out file, each cycle naming the
// frame where it starts; as slave it reads a midi_in stream and starts (mode 3) or stays
// locked (mode 2) on it.
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cardstate.h"
#include "miditest.h"
#include "takecard.h"

namespace {

constexpr int16_t kBase = static_cast<int16_t>(0x300);
constexpr LONG kEnd = qvemu::kTimeLineEnd;

std::string Tc(int hr, int min, int sec, int frm) {
    char b[32];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d:%02d", hr, min, sec, frm);
    return b;
}

class EmuMtcTest : public TakeCardTest {
  protected:
    void Configure(qvemu::CardConfig &c) override {
        c.prepare_ms = 25;
        c.midi_out = TempDir() + "/mtc-out.txt";
        c.midi_in = TempDir() + "/mtc-in.txt";
    }
    void Prepare(LONG loc) {
        ASSERT_EQ(1, Dsp1PrepPlayBufs(kBase, loc));
        DspIdleWait(kBase);
    }
    void Start() { ASSERT_EQ(1, Dsp1StartPlayRec(kBase, kEnd, kEnd)); }
    LONG Loc() { return DspYYGetCloc(kBase); }
    std::vector<MidiLine> MidiOut() { return ReadMidi(Config().midi_out); }
};

TEST_F(EmuMtcTest, MasterSendsTheFullFrameThenQuarterFramesOfEachCycleStart) {
    struct Case {
        const char *name;
        WORD wSrate;
        int16_t nFrate;
        int type; // MTC type in the hours
        tagSMPTE offset, from;
        LONG inFrame; // samples after the frame start
    } cases[] = {
        {"25 fps over a minute, inside a frame", 44100, 25, 1, MakeSmpte(0, 0, 0, 0), MakeSmpte(0, 0, 59, 20), 100},
        {"25 fps over ten minutes on a frame start, with an offset", 48000, 25, 1, MakeSmpte(1, 0, 0, 0),
         MakeSmpte(1, 9, 59, 15), 0},
        {"29.97 drop-frame over a minute", 48000, 29, 2, MakeSmpte(0, 0, 0, 0), MakeSmpte(0, 0, 59, 20), 0},
        {"29.97 drop-frame over ten minutes, inside a frame", 44100, 29, 2, MakeSmpte(1, 0, 0, 0),
         MakeSmpte(1, 9, 59, 22), 7},
        {"30 fps over a minute", 32000, 30, 3, MakeSmpte(0, 0, 0, 0), MakeSmpte(0, 0, 59, 25), 0},
        {"30 fps over ten minutes, inside a frame", 44100, 30, 3, MakeSmpte(0, 30, 0, 0), MakeSmpte(0, 39, 59, 20),
         1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CloseCard();
        ReattachCard(); // a new card writes its midi_out file afresh
        OpenCard();
        ASSERT_EQ(1, DspYYSetSrate(kBase, c.wSrate, 0, 0));
        LONG off = Smpte2Loc(&c.offset, 0, c.wSrate, c.nFrate);
        LONG loc = Smpte2Loc(&c.from, off, c.wSrate, c.nFrate) + c.inFrame;
        ASSERT_EQ(1, Dsp1SetMasterMTC(kBase, loc, off, c.wSrate, c.nFrate));
        Prepare(loc);
        Start();
        PlatClockAdvance(1500);
        ASSERT_EQ(1, DspYYStop(kBase));
        LONG stopped = Loc();
        size_t sent = MidiOut().size();
        PlatClockAdvance(1000);
        auto lines = MidiOut();
        EXPECT_EQ(sent, lines.size()) << "nothing after the stop";
        ASSERT_FALSE(lines.empty());

        // The frame the time code starts with: the first at or after the start location.
        tagSMPTE first = c.from;
        if (c.inFrame > 0) {
            ++first.frm;
            FormatSmpte(&first, c.nFrate);
        }
        LONG a1 = Smpte2Loc(&first, off, c.wSrate, c.nFrate) - loc;
        EXPECT_EQ((std::vector<int>{0xF0, 0x7F, 0x7F, 0x01, 0x01, first.hr | c.type << 5, first.min, first.sec,
                                    first.frm, 0xF7}),
                  lines[0].bytes)
            << "the full frame of the locate";

        std::vector<int64_t> pieces;
        auto cycles = DecodeQuarterFrames(lines, &pieces);
        ASSERT_GE(cycles.size(), 15u);
        EXPECT_EQ(loc + a1, pieces[0]) << "the first piece a1 samples after the prepared location";
        EXPECT_LE(pieces.back(), stopped);
        // Quarter frames one exact quarter-frame length apart, to the sample.
        double quarter = c.wSrate * 100.0 / (c.nFrate == 29 ? 2997.0 : c.nFrate * 100.0) / 4;
        for (size_t i = 0; i < pieces.size(); ++i)
            ASSERT_LT(std::fabs(static_cast<double>(pieces[i] - pieces[0]) - static_cast<double>(i) * quarter), 1.0)
                << "piece " << i;
        bool crossed = false;
        for (const auto &cy : cycles) {
            tagSMPTE s;
            Loc2Smpte(&s, static_cast<LONG>(cy.loc), off, c.wSrate, c.nFrate);
            ASSERT_EQ(Tc(s.hr % 24, s.min, s.sec, s.frm), Tc(cy.hr, cy.min, cy.sec, cy.frm)) << "cycle at " << cy.loc;
            ASSERT_EQ(c.type, cy.type);
            crossed = crossed || cy.min != c.from.min;
        }
        EXPECT_TRUE(crossed) << "the run crossed the minute";
    }
}

TEST_F(EmuMtcTest, APrepareWithoutMasterSetupSendsNoTimeCode) {
    ASSERT_EQ(1, Dsp1SetMasterMTC(kBase, 44100, 0, 44100, 25));
    Prepare(44100);
    Start();
    PlatClockAdvance(500);
    ASSERT_EQ(1, DspYYStop(kBase));
    size_t first = MidiOut().size();
    EXPECT_GT(first, 40u);
    Prepare(88200);
    Start();
    PlatClockAdvance(500);
    ASSERT_EQ(1, DspYYStop(kBase));
    EXPECT_EQ(first, MidiOut().size()) << "a card that was master once does not go on sending";
}

TEST_F(EmuMtcTest, SongPositionThenMidiClocks) {
    // 48000 Hz at 120 bpm: a clock every 1000 samples; from 24001 the next sixteenth (5) is
    // 5999 samples on.
    ASSERT_EQ(1, DspYYSetSrate(kBase, 48000, 0, 0));
    ASSERT_EQ(1, Dsp1SetMasterSPPandClk(kBase, 24001, 48000, 12000));
    Prepare(24001);
    Start();
    PlatClockAdvance(500);
    ASSERT_EQ(1, DspYYStop(kBase));
    auto lines = MidiOut();
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ((std::vector<int>{0xF2, 5, 0}), lines[0].bytes);
    for (size_t i = 1; i < lines.size(); ++i) {
        ASSERT_EQ(std::vector<int>{0xF8}, lines[i].bytes);
        ASSERT_EQ(24001 + 5999 + 1000 * static_cast<int64_t>(i - 1), lines[i].loc) << "clock " << i;
    }
}

TEST_F(EmuMtcTest, AMalformedMidiInFileIsReportedWithItsLine) {
    qvemu::CardConfig c = Config();
    c.disk = TempDir() + "/other.img";
    std::ofstream(c.midi_in) << "# time code\n100 F1 00\n200 F1 1\n";
    std::string error;
    EXPECT_EQ(nullptr, qvemu::Card::Create(c, &error));
    EXPECT_EQ(c.midi_in + ":3: ", error.substr(0, c.midi_in.size() + 4)) << error;
    std::ofstream(c.midi_in) << "300 F1 00\n200 F1 10\n";
    EXPECT_EQ(nullptr, qvemu::Card::Create(c, &error)) << "times go forward";
    EXPECT_NE(std::string::npos, error.find(":2: ")) << error;
}

class EmuMtcSlaveTest : public EmuMtcTest {
  protected:
    // Slave start in mode 3 or 2 from the prepared location 88200, with a SMPTE offset of one
    // hour; the stream begins at 01:00:01:00, that is location 44100.
    void SlaveStart(int mode, double speed) {
        std::ofstream(Config().midi_in) << QuarterFrameStream(25 * 3601, kCycles, kFirstAt, speed);
        ASSERT_EQ(1, Dsp1SetSlaveMTCType(kBase, 25));
        Prepare(88200);
        ASSERT_EQ(1, Dsp1SlavePlayRec(kBase, kEnd, kEnd, kEnd, 3600 * 44100, mode == 3 ? 1 : 0));
        t0 = PlatClockMicros();
    }
    // Card time advanced to the sample s of the stream's time.
    void At(uint64_t s) { PlatClockAdvanceMicros(t0 + s * 1000000 / 44100 - PlatClockMicros()); }
    static double Incoming(uint64_t s, double speed) { return 44100 + (static_cast<double>(s) - kFirstAt) * speed; }

    static constexpr int kCycles = 100; // 200 frames, 8 s
    static constexpr uint64_t kFirstAt = 500;
    uint64_t t0 = 0;
};

TEST_F(EmuMtcSlaveTest, TriggeredStartsWhereTheCodeReachesThePreparedLocationThenRunsFree) {
    SlaveStart(3, 1.0);
    At(44000);
    EXPECT_EQ(88200, Loc()) << "waiting: the code is at 87600";
    At(54600);
    EXPECT_NEAR(88200 + 10000, Loc(), 2) << "started when the code reached 88200";
    At(500000);
    EXPECT_NEAR(88200 + 500000 - 44600, Loc(), 2) << "runs on its own clock after the code ended";
}

TEST_F(EmuMtcSlaveTest, LockedFollowsAFasterCodeThenFreewheelsAndStops) {
    const double speed = 1.001;
    SlaveStart(2, speed);
    At(44000);
    EXPECT_EQ(88200, Loc());
    for (uint64_t s = 50000; s <= 340000; s += 29000) {
        At(s);
        EXPECT_NEAR(Incoming(s, speed), Loc(), 3) << "at card sample " << s;
    }
    uint64_t last = kFirstAt + static_cast<uint64_t>((kCycles * 8 - 1) * 441.0 / speed);
    At(last + 22050);
    EXPECT_NEAR(Incoming(last + 22050, speed), Loc(), 10) << "freewheels at the code's speed";
    At(last + 3 * 44100);
    LONG stopped = Loc();
    EXPECT_NEAR(Incoming(last + 44100, speed), stopped, 20) << "stopped a second after the code";
    At(last + 4 * 44100);
    EXPECT_EQ(stopped, Loc());
}

// A copy of a card waiting for time code, taken up ten seconds later, waits on the later time
// line: it starts where the code (moved on with it) reaches the prepared location, not at once.
class EmuMtcSlaveCopyTest : public EmuMtcSlaveTest {
  protected:
    void Configure(qvemu::CardConfig &c) override {
        EmuMtcSlaveTest::Configure(c);
        c.midi_out.clear(); // an open file cannot be copied
    }
};

TEST_F(EmuMtcSlaveCopyTest, AWaitingSlaveTakenUpLaterStartsOnTheLaterTimeLine) {
    SlaveStart(3, 1.0);
    At(30000);
    ASSERT_EQ(88200, Loc()) << "waiting, the start predicted";
    qvemu::CardSnapshot snap;
    qvemu::Result r = Card().Save(snap);
    ASSERT_TRUE(r) << r.Error();
    PlatClockAdvanceMicros(10000000);
    r = Card().Restore(snap);
    ASSERT_TRUE(r) << r.Error();
    t0 += 10000000;
    At(44000);
    EXPECT_EQ(88200, Loc()) << "still waiting: the code is at 87600";
    At(54600);
    EXPECT_NEAR(88200 + 10000, Loc(), 2) << "started when the code reached 88200";
}

} // namespace
