// Transport and sync commands on the scripted DSP: run commands with their locations, the
// master time code and song position words, the slave type and the recalibration duration.
#include <vector>

#include "scriptdsp.h"

namespace {

using DspTransportTest = ScriptDspTest;

TEST_F(DspTransportTest, RunCommandsSendTheirLocationsAsSL) {
    EXPECT_EQ(1, Dsp1PrepPlayBufs(kBase, 0x12345678));
    EXPECT_EQ(1, dsp.StatusReads()) << "preparing waits for idle";
    EXPECT_EQ(1, Dsp1StartPlayRec(kBase, 100, -1));
    EXPECT_EQ(1, Dsp1SlavePlayRec(kBase, 1, 0x01000000, -1, -2, 1));
    EXPECT_EQ(1, Dsp1SlavePlayRec(kBase, 0, 0, 0, 0, -1));
    EXPECT_EQ(1, dsp.StatusReads()) << "the start commands do not wait";
    EXPECT_EQ((std::vector<SentCommand>{
                  {0x1A, {0, 0x345678, 0x12}},
                  {0x1A, {1, 100, 0, 0xFFFFFF, 0xFFFFFF}},
                  {0x1A, {2, 1, 0, 0, 1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFE, 0xFFFFFF, 1}},
                  {0x1A, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFF}},
              }),
              dsp.Commands());
}

TEST_F(DspTransportTest, MasterTimeCodeQuarterFrameLengths) {
    struct Case {
        int16_t nFrate;
        WORD wSrate;
        uint32_t a2, a3, a4, type;
    } cases[] = {
        {24, 48000, 500, 0, 96, 0},      {25, 44100, 441, 0, 100, 1},
        {28, 44100, 367, 2601, 2997, 3}, // 25 * 44100 = 367 * 2997 + 2601
        {29, 44100, 367, 2601, 2997, 2}, {30, 32000, 266, 80, 120, 3},
        {31, 48000, 400, 0, 120, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.nFrate << " at " << c.wSrate);
        dsp.Clear();
        DWORD spent = TimeOf([&] { EXPECT_EQ(1, Dsp1SetMasterMTC(kBase, 0, 0, c.wSrate, c.nFrate)); });
        EXPECT_EQ((SentCommand{0x19, {7, 0, c.a2, c.a3, c.a4, 0, c.type << 5}}), dsp.OnlyCommand())
            << "location 0 is 00:00:00:00, a frame start";
        EXPECT_EQ(1, dsp.StatusReads());
        EXPECT_GE(spent, 50u) << "the firmware gets 50 ms after a new master time base";
    }
}

TEST_F(DspTransportTest, MasterTimeCodeNamesTheFirstWholeFrameAtOrAfterTheLocation) {
    // 48000 Hz, 25 frames per second: 1920 samples a frame.
    struct Case {
        LONG lLoc, lOffset;
        uint32_t a1, tc;
    } cases[] = {
        {19200, 0, 0, 0x00000A},                  // frame 10 begins here
        {19201, 0, 1919, 0x00000B},               // one sample in: frame 11 begins 1919 later
        {48000 * 3661 + 1, 0, 1919, 0x010101},    // 01:01:01:00 plus a sample
        {0, 48000 * 59 + 1920 * 24, 0, 0x003B18}, // the offset alone: 00:00:59:24
        {1, 48000 * 59 + 1920 * 24, 1919, 0x010000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "location " << c.lLoc << " offset " << c.lOffset);
        dsp.Clear();
        EXPECT_EQ(1, Dsp1SetMasterMTC(kBase, c.lLoc, c.lOffset, 48000, 25));
        SentCommand cmd = dsp.OnlyCommand();
        ASSERT_EQ(7u, cmd.words.size());
        EXPECT_EQ(c.a1, cmd.words[1]);
        uint32_t hr = c.lLoc == 48000 * 3661 + 1 ? 1 : 0;
        EXPECT_EQ(c.tc, cmd.words[5]) << "minutes, seconds, frames";
        EXPECT_EQ(hr | (1u << 5), cmd.words[6]) << "hours and the MTC type";
    }
}

TEST_F(DspTransportTest, MasterTimeCodeAtTwentyFourHoursIsSentReducedOnBothPaths) {
    // 22050 Hz, 25 frames per second: 882 samples a frame, 24 hours = 1905120000 samples.
    const LONG kDay = 1905120000;
    struct Case {
        const char *name;
        LONG lLoc, lOffset;
        uint32_t tc, hr;
        WORD a1;
    } cases[] = {
        {"a frame start at 24:00:00:00", kDay, 0, 0x000000, 0, 0},
        {"stepping into 24:00:00:01", kDay + 1, 0, 0x000001, 0, 881},
        {"25:00:00:10 through the offset", 882 * 10, kDay + 3600 * 22050, 0x00000A, 1, 0},
        {"23:59:59:24 stepping over midnight", kDay - 100, 0, 0x000000, 0, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dsp.Clear();
        EXPECT_EQ(1, Dsp1SetMasterMTC(kBase, c.lLoc, c.lOffset, 22050, 25));
        SentCommand cmd = dsp.OnlyCommand();
        ASSERT_EQ(7u, cmd.words.size());
        EXPECT_EQ(c.tc, cmd.words[5]);
        EXPECT_EQ(c.hr | (1u << 5), cmd.words[6]) << "the hour goes out modulo 24";
        EXPECT_EQ(c.a1, cmd.words[1]) << "a1 reaches the start of the frame that is sent";
    }
}

TEST_F(DspTransportTest, SongPositionAndMidiClock) {
    // 48000 Hz at 120 beats per minute: a MIDI clock is 1000 samples, a sixteenth 6000.
    struct Case {
        LONG lLoc;
        uint32_t a1, msg;
    } cases[] = {
        {24000, 0, 0xF20400},    // half a second: sixteenth 4 exactly
        {24001, 5999, 0xF20500}, // one sample later: the next sixteenth
        {0, 0, 0xF20000},
        {200 * 6000, 0, 0xF24801}, // song position 200: low seven bits first
        {200 * 6000 - 1, 1, 0xF24801},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "location " << c.lLoc);
        dsp.Clear();
        DWORD spent = TimeOf([&] { EXPECT_EQ(1, Dsp1SetMasterSPPandClk(kBase, c.lLoc, 48000, 12000)); });
        EXPECT_EQ((SentCommand{0x19, {8, c.a1, 1000, 0, 12000, c.msg}}), dsp.OnlyCommand());
        EXPECT_EQ(1, dsp.StatusReads());
        EXPECT_GE(spent, 50u);
    }
    dsp.Clear();
    // 44100 Hz at 97 bpm: 250 * 44100 = 1136 * 9700 + 5800; a sixteenth is 6819.587... samples,
    // sixteenth 3 begins at 20458.76..., rounded up.
    EXPECT_EQ(1, Dsp1SetMasterSPPandClk(kBase, 20000, 44100, 9700));
    EXPECT_EQ((SentCommand{0x19, {8, 459, 1136, 5800, 9700, 0xF20300}}), dsp.OnlyCommand());
    dsp.Clear();
    // 44100 Hz at 62.3 bpm: sixteenth 89 begins at exactly 89 * 66150000 / 6230 = 945000, a
    // whole sample, so it is not rounded up; one sample before it a1 is 1.
    EXPECT_EQ(1, Dsp1SetMasterSPPandClk(kBase, 944999, 44100, 6230));
    EXPECT_EQ((SentCommand{0x19, {8, 1, 1769, 4130, 6230, 0xF25900}}), dsp.OnlyCommand());
}

TEST_F(DspTransportTest, SlaveTypeAndRecalibrationDuration) {
    struct Case {
        int16_t nFrate;
        uint32_t type;
    } cases[] = {{24, 0x00}, {25, 0x20}, {28, 0x61}, {29, 0x40}, {30, 0x60}, {31, 0x42}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.nFrate);
        dsp.Clear();
        EXPECT_EQ(1, Dsp1SetSlaveMTCType(kBase, c.nFrate));
        EXPECT_EQ((SentCommand{0x19, {9, c.type}}), dsp.OnlyCommand());
    }
    dsp.Clear();
    EXPECT_EQ(1, Dsp1SetSlvMTCRecalDurat(kBase, 500, 44100));
    EXPECT_EQ(1, Dsp1SetSlvMTCRecalDurat(kBase, 32767, 48000));
    EXPECT_EQ((std::vector<SentCommand>{{0x19, {10, 0x005622, 0}}, {0x19, {10, 1572816 & 0xFFFFFF, 0}}}),
              dsp.Commands());
    EXPECT_EQ(0, dsp.StatusReads());
}

TEST_F(DspTransportTest, NoPauseAfterAMasterCommandThatFailed) {
    dsp.acceptWords = 5; // the header, not the time code
    DWORD spent = TimeOf([&] { EXPECT_EQ(0, Dsp1SetMasterMTC(kBase, 0, 0, 48000, 25)); });
    EXPECT_GE(spent, 2000u);
    EXPECT_LT(spent, 2040u) << "the 50 ms pause does not follow a failure";
}

} // namespace
