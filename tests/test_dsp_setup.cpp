// Setup, mixer, meter and playlist-upload commands on the scripted DSP: the exact words each
// sends, and the conversions of the values on the way.
#include <functional>
#include <vector>

#include "scriptdsp.h"

namespace {

using DspSetupTest = ScriptDspTest;

// One call with the single command it must produce: the vector, then its words in order. The call
// takes no arguments, so the values under test sit inside the lambda.
struct WireCase {
    const char *name;
    std::function<int16_t()> call;
    SentCommand expected;
    int statusReads; // 1 for the commands that wait for idle
};

// Compares the whole list of commands with a list of one, so a missing, repeated or additional
// command fails the case as much as a wrong word does.
void RunWireCases(ScriptDsp &dsp, const std::vector<WireCase> &cases) {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the case before it sent. Without this the commands and status reads would add
        // up across the table.
        dsp.Clear();
        EXPECT_EQ(1, c.call());
        EXPECT_EQ(std::vector<SentCommand>{c.expected}, dsp.Commands());
        // Status reads are counted apart because Commands leaves them out. A command that starts
        // or stops waiting for idle is caught here.
        EXPECT_EQ(c.statusReads, dsp.StatusReads());
    }
}

constexpr int16_t B = 0x300;

TEST_F(DspSetupTest, SettingsGoOutAsTheirWords) {
    // The first word selects the setting. A volume goes out negated and shifted up by 8 bits: 1
    // becomes -256, which is 0xFFFF00 in 24 bits, and 32768 becomes 0x800000. The deglitch value
    // -1 is sent as 16 bits without sign extension, so 0xFFFF and not 0xFFFFFF.
    RunWireCases(dsp, {
                          {"deglitch on", [] { return Dsp14SetDeglitchStat(B, 1); }, {0x19, {0, 1}}, 0},
                          {"deglitch -1 unchanged", [] { return Dsp14SetDeglitchStat(B, -1); }, {0x19, {0, 0xFFFF}}, 0},
                          {"volume 0", [] { return Dsp14SetTrackVol(B, 3, 0); }, {0x19, {2, 3, 0x000000}}, 0},
                          {"volume 1", [] { return Dsp14SetTrackVol(B, 3, 1); }, {0x19, {2, 3, 0xFFFF00}}, 0},
                          {"volume 32768", [] { return Dsp14SetTrackVol(B, 8, 32768); }, {0x19, {2, 8, 0x800000}}, 0},
                          {"pan centre", [] { return Dsp14SetTrackPan(B, 1, 64); }, {0x19, {3, 1, 64}}, 0},
                          {"record tracks", [] { return Dsp1SetRecordTracks(B, 1, 8); }, {0x19, {4, 1, 8}}, 1},
                          {"mix mode", [] { return Dsp14Set8TrkMixMode(B, 1); }, {0x19, {20, 1}}, 0},
                          {"mix input", [] { return Dsp1Set8TrkMixInpStat(B, 1); }, {0x19, {21, 1}}, 0},
                      });
}

TEST_F(DspSetupTest, SampleRateCodesAndVarispeed) {
    // The words after the 5 are the channel status flag, the rate code and the varispeed. The flag
    // is 1 for the argument 7, so it tells only that a status is wanted. Varispeed is scaled by
    // 838.8608: -1 gives -838, and 0x1000000 - 838 is 0xFFFCBA. Rounding in place of truncating
    // would give -839.
    RunWireCases(
        dsp,
        {
            {"22050", [] { return DspYYSetSrate(B, 22050, 0, 0); }, {0x19, {5, 0, 0x60, 0}}, 0},
            {"32000", [] { return DspYYSetSrate(B, 32000, 0, 0); }, {0x19, {5, 0, 0xC0, 0}}, 0},
            {"44056", [] { return DspYYSetSrate(B, 44056, 0, 0); }, {0x19, {5, 0, 0x20, 0}}, 0},
            {"44100", [] { return DspYYSetSrate(B, 44100, 0, 0); }, {0x19, {5, 0, 0x00, 0}}, 0},
            {"47952", [] { return DspYYSetSrate(B, 47952, 0, 0); }, {0x19, {5, 0, 0xA0, 0}}, 0},
            {"48000 with channel status", [] { return DspYYSetSrate(B, 48000, 0, 7); }, {0x19, {5, 1, 0x80, 0}}, 0},
            // -838.8608 and 838860.8 truncated toward zero.
            {"varispeed -1", [] { return DspYYSetSrate(B, 44100, -1, 0); }, {0x19, {5, 0, 0, 0xFFFCBA}}, 0},
            {"varispeed 1000", [] { return DspYYSetSrate(B, 44100, 1000, 0); }, {0x19, {5, 0, 0, 838860}}, 0},
            {"varispeed -1000",
             [] { return DspYYSetSrate(B, 44100, -1000, 0); },
             {0x19, {5, 0, 0, 0x1000000 - 838860}},
             0},
        });
}

TEST_F(DspSetupTest, InputAndClockSelectionCodes) {
    // The codes do not follow the order of the arguments, since 0, 1, 2, 3 give 0xC0, 0x00, 0x80,
    // 0x40, so all four are checked.
    RunWireCases(dsp, {
                          {"0", [] { return Dsp124SetInputAndMClk(B, 0); }, {0x19, {6, 0xC0}}, 0},
                          {"1", [] { return Dsp124SetInputAndMClk(B, 1); }, {0x19, {6, 0x00}}, 0},
                          {"2", [] { return Dsp124SetInputAndMClk(B, 2); }, {0x19, {6, 0x80}}, 0},
                          {"3", [] { return Dsp124SetInputAndMClk(B, 3); }, {0x19, {6, 0x40}}, 0},
                      });
}

TEST_F(DspSetupTest, FadeCurveTableIsNumberedFromOne) {
    LONG al[16];
    for (int i = 0; i < 16; ++i)
        al[i] = i * 0x10000;
    // The lowest value that 24 bits can hold, sent as 0x800000.
    al[15] = -8388608;
    al[0] = 0x7F123456; // bits 31..24 are not sent
    ASSERT_EQ(1, Dsp14SetFadeCurvTable(kBase, 7, al));
    const auto w = dsp.OnlyCommand().words;
    // The selecting word, the table number and 16 values. Entry i is therefore word i + 2, and
    // w[7] holds al[5] = 0x050000.
    ASSERT_EQ(18u, w.size());
    EXPECT_EQ(11u, w[0]);
    EXPECT_EQ(8u, w[1]) << "table index 7 is table 8";
    EXPECT_EQ(0x123456u, w[2]);
    EXPECT_EQ(0x050000u, w[7]);
    EXPECT_EQ(0x800000u, w[17]);
}

TEST_F(DspSetupTest, PlayListUploadSendsEachRunAsSixHighWords) {
    // Each 16-bit half sits in the upper bits of a 24-bit word: 0x12345678 goes out as 0x567800
    // and then 0x123400. Two runs give 4 + 2 * 6 = 16 words. The second run has negative and
    // extreme values, whose halves must not be sign-extended.
    DSPYYTAKE runs[2] = {{0x12345678, 0x00010002, 0xAAAA, 0xBBBB}, {-1, 0x7FFFFFFF, 0x0001, 0x8000}};
    ASSERT_EQ(1, DspYYSetPlayList(kBase, 4, 0, 2, runs));
    EXPECT_EQ((std::vector<SentCommand>{{0x19,
                                         {12, 4, 0, 2,                                                // header
                                          0x567800, 0x123400, 0x000200, 0x000100, 0xAAAA00, 0xBBBB00, // run 0
                                          0xFFFF00, 0xFFFF00, 0xFFFF00, 0x7FFF00, 0x000100, 0x800000}}}),
              dsp.Commands())
        << "low half of each long first, end code before begin code";
}

TEST_F(DspSetupTest, MidiControllerWords) {
    tagMIDICFG cfg = {};
    EXPECT_EQ(1, Dsp1SetMidiCfg(kBase, &cfg));
    std::vector<uint32_t> zero = {1, 0};
    // Eight volume words and then eight pan words. The status byte is 0xB0 plus the channel less
    // one, so channel 0 wraps to 0xFF.
    zero.insert(zero.end(), 16, 0xFF0000); // channel 0 makes status byte 0xFF
    EXPECT_EQ((std::vector<SentCommand>{{0x19, zero}}), dsp.Commands());

    // The second upload is then looked at on its own.
    dsp.Clear();
    cfg.wFlags = 0x1234;
    cfg.sbVolCh[0] = 10;
    cfg.sbVolCtr[0] = 7;
    cfg.sbPanCh[7] = 16;
    cfg.sbPanCtr[7] = 10;
    cfg.sbVolCh[1] = 1;
    cfg.sbVolCtr[1] = 127;
    EXPECT_EQ(1, Dsp1SetMidiCfg(kBase, &cfg));
    const auto w = dsp.OnlyCommand().words;
    ASSERT_EQ(18u, w.size());
    EXPECT_EQ(0x1234u, w[1]);
    // Channel 10 gives 0xB0 + 9 = 0xB9, controller 7 fills the middle byte, and the low byte stays
    // 0. Volumes start at w[2] and pans at w[10], so the pan of track 8 is w[17].
    EXPECT_EQ(0xB90700u, w[2]) << "channel 10 controller 7 for the volume of track 1";
    EXPECT_EQ(0xB07F00u, w[3]);
    EXPECT_EQ(0xBF0A00u, w[17]) << "channel 16 controller 10 for the pan of track 8";
}

TEST_F(DspSetupTest, PeakMetersAreStoredAsMagnitudes) {
    // The replies are signed 24-bit values: 0xFFFFFF is -1 and is stored as 1. 0x800000 is
    // -8388608, whose magnitude needs more than 24 signed bits but fits in a LONG.
    dsp.Reply({0xFFFFFF, 0x800000});
    LONG alIn[2] = {};
    EXPECT_EQ(1, Dsp1GetInpPeaks(kBase, alIn));
    EXPECT_EQ(1, alIn[0]);
    EXPECT_EQ(8388608, alIn[1]);

    dsp.Reply({0, 0x7FFFFF, 0xFFFFFE, 0x000001});
    LONG alOut[4] = {};
    EXPECT_EQ(1, Dsp14GetOutPeaks(kBase, alOut));
    EXPECT_EQ((std::vector<LONG>{0, 0x7FFFFF, 2, 1}), std::vector<LONG>(alOut, alOut + 4));
    // Nothing was cleared between the two calls, so the list holds both, each a bare vector.
    EXPECT_EQ((std::vector<SentCommand>{{0x14, {}}, {0x15, {}}}), dsp.Commands());

    dsp.Reply({0xFFFFFF, 0xFFFFFF});
    EXPECT_EQ(0, Dsp14GetOutPeaks(kBase, alOut)) << "two of four words";
}

TEST_F(DspSetupTest, AudioBufferMinimumIsZeroExtended) {
    dsp.Reply({0xFFFFFF});
    // The same word that counts as -1 for a peak meter is 16777215 here.
    EXPECT_EQ(0xFFFFFF, Dsp124GetAudioBufMinimum(kBase));
    EXPECT_EQ((std::vector<SentCommand>{{0x18, {13}}}), dsp.Commands());
    EXPECT_EQ(0, Dsp124GetAudioBufMinimum(kBase)) << "no reply";
}

TEST_F(DspSetupTest, WordsNotTakenFailTheCommand) {
    // The command has three words, so the card stops at the last of them, and a loss that late
    // must still turn the result to 0.
    dsp.acceptWords = 2; // the item and the track, not the value
    EXPECT_EQ(0, Dsp14SetTrackVol(kBase, 1, 100));
    dsp.Clear();
    // The upload has 4 + 12 = 16 words and the card takes 15, so even the final word of a long
    // transfer is checked.
    dsp.acceptWords = 4 + 11; // the header and 11 of 12 run words
    DSPYYTAKE runs[2] = {};
    EXPECT_EQ(0, DspYYSetPlayList(kBase, 1, 0, 2, runs));
}

} // namespace
