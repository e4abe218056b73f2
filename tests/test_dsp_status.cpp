// The common commands on the scripted DSP: status, locator, serial number, disk error, debug
// values and stop; the idle wait; and how every command behaves when the card stops taking
// vectors.
#include <functional>
#include <string>

#include "scriptdsp.h"

namespace {

using DspStatusTest = ScriptDspTest;

TEST_F(DspStatusTest, StatusIsOneVectorAndOneReplyWord) {
    // Turns off the scripted status answers, so the word queued by Reply is the one that the
    // status read gets.
    dsp.answerStatus = false;
    dsp.Reply({0x123456});
    EXPECT_EQ(0x123456, DspXXGetStatus(kBase));
    // The list sent holds status vectors too, which Commands leaves out.
    EXPECT_EQ((std::vector<SentCommand>{{0x17, {}}}), dsp.sent);
}

TEST_F(DspStatusTest, LocatorIsJoinedFromItsTwoWords) {
    // The first word gives bits 0 to 23 and the low byte of the second bits 24 to 31: 0x345678 and
    // 0x12 join to 0x12345678. With 0xFF on top the result is negative, so the locator is a signed
    // 32-bit value.
    struct Case {
        uint32_t w0, w1;
        LONG expected;
    } cases[] = {
        {0xFFFFFF, 0xFFFFFF, -1},
        {0x000000, 0x000001, 1 << 24},
        {0x000001, 0xFFFF00, 1}, // only the low byte of the second word counts
        {0x345678, 0x000012, 0x12345678},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "words " << c.w0 << ", " << c.w1);
        // Removes the command of the case before, as the check below expects just one.
        dsp.Clear();
        dsp.Reply({c.w0, c.w1});
        EXPECT_EQ(c.expected, DspYYGetCloc(kBase));
        EXPECT_EQ((std::vector<SentCommand>{{0x16, {}}}), dsp.Commands());
    }
}

TEST_F(DspStatusTest, SerialNumberPrintsTheSecondWordFirst) {
    dsp.Reply({1, 2});
    // The text takes 12 digits and the closing zero, 13 bytes in all, so a caller's buffer must
    // hold at least that.
    char sz[16] = "untouched";
    EXPECT_EQ(1, Dsp1GetSerialNumber(kBase, sz));
    EXPECT_STREQ("000002000001", sz);
    EXPECT_EQ((std::vector<SentCommand>{{0x18, {0}}}), dsp.Commands());

    // The digits A to F and the leading 0 of the second word show a format of six upper-case
    // digits for each word, which the small numbers above cannot.
    dsp.Reply({0xABCDEF, 0x0A1B2C});
    EXPECT_EQ(1, Dsp1GetSerialNumber(kBase, sz));
    EXPECT_STREQ("0A1B2CABCDEF", sz) << "upper-case digits with leading zeros";
}

TEST_F(DspStatusTest, SerialNumberLeavesTheBufferAloneWhenTheReplyIsShort) {
    // Both words have to be in before the text is written, so a caller that ignores the result
    // still has its old text and not half a number.
    dsp.Reply({1}); // the second word never comes
    char sz[16] = "untouched";
    EXPECT_EQ(0, Dsp1GetSerialNumber(kBase, sz));
    EXPECT_STREQ("untouched", sz);
}

TEST_F(DspStatusTest, DiskErrorStatusStoresBothValuesEitherWay) {
    struct Case {
        uint32_t status;
        int16_t result;
    } cases[] = {{0, 0}, {1, 1}, {0x8001, 1}};
    // The result is 1 for a status other than 0 and not the status itself. 0x8001 is stored as the
    // negative int16_t -32767 and still gives 1, so the test inside the library is for nonzero and
    // not for positive.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.status);
        dsp.Clear();
        dsp.Reply({c.status, 0xABCDEF});
        // Values that no case delivers, so each of the two must have been stored by this call,
        // also when the status is 0.
        int16_t nStat = -1;
        LONG lSect = -1;
        EXPECT_EQ(c.result, DspYYGetDiskErrorStat(kBase, &nStat, &lSect));
        EXPECT_EQ(static_cast<int16_t>(c.status), nStat);
        EXPECT_EQ(0xABCDEF, lSect) << "the sector is stored zero-extended";
        EXPECT_EQ((std::vector<SentCommand>{{0x18, {1}}}), dsp.Commands());
    }
}

TEST_F(DspStatusTest, DiskErrorStatusWithoutItsSectorFailsButKeepsTheStatus) {
    dsp.Reply({7});
    int16_t nStat = 0;
    LONG lSect = -1;
    // The status is stored before the sector is read. The result 0 matches that of a card without
    // an error, and only the 7 left in nStat tells the two apart.
    EXPECT_EQ(0, DspYYGetDiskErrorStat(kBase, &nStat, &lSect));
    EXPECT_EQ(7, nStat);
    EXPECT_EQ(-1, lSect);
}

TEST_F(DspStatusTest, DebugValuesAsManyAsAsked) {
    // The marks of -1 show which elements a call has written.
    LONG al[3] = {-1, -1, -1};
    EXPECT_EQ(1, DspYYGetDebugVal(kBase, 0, al));
    // The count travels as the second word even when it is 0, so the card knows how many values to
    // give.
    EXPECT_EQ((std::vector<SentCommand>{{0x18, {14, 0}}}), dsp.Commands());
    EXPECT_EQ(-1, al[0]) << "no value is read for a count of 0";

    dsp.Clear();
    dsp.Reply({5, 6, 0xFFFFFF});
    EXPECT_EQ(1, DspYYGetDebugVal(kBase, 3, al));
    EXPECT_EQ((std::vector<SentCommand>{{0x18, {14, 3}}}), dsp.Commands());
    EXPECT_EQ(5, al[0]);
    EXPECT_EQ(6, al[1]);
    // Debug values are zero-extended, so 0xFFFFFF stays 16777215 and does not become -1.
    EXPECT_EQ(0xFFFFFF, al[2]);

    // One value short is a failure of the whole call, although the first two words did arrive.
    dsp.Reply({1, 2});
    EXPECT_EQ(0, DspYYGetDebugVal(kBase, 3, al)) << "two of three values";
}

TEST_F(DspStatusTest, StopIsTheBareVector) {
    EXPECT_EQ(1, DspYYStop(kBase));
    // Checked on the full list, so this also proves that a stop does not wait for idle first. It
    // has to work while the card is busy.
    EXPECT_EQ((std::vector<SentCommand>{{0x1C, {}}}), dsp.sent);
}

TEST_F(DspStatusTest, IdleWaitReadsStatusUntilTheBusyBitsClear) {
    // Bits 6-8 (input rate, no input signal) do not count as busy.
    dsp.statuses = {0x01, 0x20, 0x1C0};
    dsp.idleStatus = 0x3F; // would never end if the wait went past the third
    EXPECT_EQ(1, Dsp1RecalibrateDrive(kBase));
    // Exactly three reads: fewer would mean a busy bit was missed, more that bits 6 to 8 were
    // taken as busy.
    EXPECT_EQ(3, dsp.StatusReads());
    EXPECT_EQ((std::vector<uint32_t>{0x17, 0x17, 0x17, 0x1B}), dsp.Vectors());
}

TEST_F(DspStatusTest, IdleWaitGivesUpOnAFirmwareThatStaysBusy) {
    // The card answers every status read but never becomes idle, which would hold the caller
    // forever without a bound.
    dsp.idleStatus = 0x01;
    // Each status read costs a second, so the wait can pass its bound by one read, and the upper
    // limit below allows 1000 ms for that and 100 ms more.
    dsp.msPerStatus = 1000;
    DWORD spent = TimeOf([&] { EXPECT_EQ(1, Dsp1RecalibrateDrive(kBase)); });
    EXPECT_GE(spent, QV_IDLE_WAIT_MS);
    EXPECT_LE(spent, QV_IDLE_WAIT_MS + 1100);
    EXPECT_EQ((std::vector<SentCommand>{{0x1B, {1}}}), dsp.Commands()) << "the command goes ahead after the bound";
}

TEST_F(DspStatusTest, IdleWaitEndsWhenTheStatusReadFails) {
    dsp.answerStatus = false; // the status vector is taken but nothing comes back
    // The time is that of a single reply time-out of 2000 ms. A failed read ends the wait at once
    // and is not tried again until the idle bound, and the command still goes out and succeeds.
    DWORD spent = TimeOf([&] { EXPECT_EQ(1, Dsp1RecalibrateDrive(kBase)); });
    EXPECT_GE(spent, 2000u);
    EXPECT_LE(spent, 2100u);
}

// Every command against a card whose vector register stays busy.
struct StuckCase {
    const char *name;
    // True for commands that read the status before they send their own vector. On a stuck card
    // that read costs a time-out of its own, so a wrong value here shows up as a wrong duration.
    bool idle;
    // Takes the port base and gives a LONG, so that commands with different result types fit in
    // one table.
    std::function<LONG(int16_t)> call;
};

// Widens the 16-bit results to the common LONG and keeps their sign.
LONG L(int16_t v) { return v; }

const std::vector<StuckCase> &StuckCases() {
    // The buffers are static so that the lambdas can use them without a capture and after this
    // function has returned. The cases share them, which does no harm because only the results are
    // compared. Each must be large enough for the counts passed below: one sector, for example, is
    // 256 of the 512 words of anSect.
    static LONG alBuf[16];
    static WORD awBuf[64];
    static int16_t anSect[512];
    static DSPYYTAKE stTakes[2];
    static char sz[130];
    static const tagMIDICFG stMidi = {};
    static const tagEQCOEF stEq = {};
    // Built on the first call and kept. A new command belongs in this list, with the flag set if
    // it waits for idle.
    static const std::vector<StuckCase> cases = {
        {"DspXXGetStatus", false, [](int16_t b) { return DspXXGetStatus(b); }},
        {"DspYYGetCloc", false, [](int16_t b) { return DspYYGetCloc(b); }},
        {"DspYYGetDiskErrorStat", false,
         [](int16_t b) {
             // A place for the status that the call demands. Its content is not looked at.
             int16_t n;
             return L(DspYYGetDiskErrorStat(b, &n, alBuf));
         }},
        {"DspYYGetDebugVal", false, [](int16_t b) { return L(DspYYGetDebugVal(b, 1, alBuf)); }},
        {"Dsp1GetSerialNumber", false, [](int16_t b) { return L(Dsp1GetSerialNumber(b, sz)); }},
        {"DspYYStop", false, [](int16_t b) { return L(DspYYStop(b)); }},
        {"Dsp1InitDrive", true, [](int16_t b) { return static_cast<LONG>(Dsp1InitDrive(b)); }},
        {"Dsp1RecalibrateDrive", true, [](int16_t b) { return static_cast<LONG>(Dsp1RecalibrateDrive(b)); }},
        {"Dsp1GetDiskRecalStat", false, [](int16_t b) { return L(Dsp1GetDiskRecalStat(b)); }},
        {"Dsp1DiskReadSect", true, [](int16_t b) { return static_cast<LONG>(Dsp1DiskReadSect(b, 0, 1, anSect)); }},
        {"Dsp1DiskWriteSect", true, [](int16_t b) { return static_cast<LONG>(Dsp1DiskWriteSect(b, 0, 1, anSect)); }},
        {"Dsp1DiskReadSect2Buf", true, [](int16_t b) { return L(Dsp1DiskReadSect2Buf(b, 0, 1)); }},
        {"Dsp1ReadBuf", true, [](int16_t b) { return L(Dsp1ReadBuf(b, 1, anSect)); }},
        {"Dsp1WriteBuf", true, [](int16_t b) { return L(Dsp1WriteBuf(b, 1, anSect)); }},
        {"Dsp1DiskWriteSectFromBuf", true, [](int16_t b) { return L(Dsp1DiskWriteSectFromBuf(b, 0, 1)); }},
        {"Dsp14SetDeglitchStat", false, [](int16_t b) { return L(Dsp14SetDeglitchStat(b, 1)); }},
        {"Dsp1SetMidiCfg", false, [](int16_t b) { return L(Dsp1SetMidiCfg(b, &stMidi)); }},
        {"Dsp14SetTrackVol", false, [](int16_t b) { return L(Dsp14SetTrackVol(b, 1, 32768)); }},
        {"Dsp14SetTrackPan", false, [](int16_t b) { return L(Dsp14SetTrackPan(b, 1, 64)); }},
        {"Dsp1SetRecordTracks", true, [](int16_t b) { return L(Dsp1SetRecordTracks(b, 0, 0)); }},
        {"DspYYSetSrate", false, [](int16_t b) { return L(DspYYSetSrate(b, 44100, 0, 0)); }},
        {"Dsp124SetInputAndMClk", false, [](int16_t b) { return L(Dsp124SetInputAndMClk(b, 0)); }},
        {"Dsp14SetFadeCurvTable", false, [](int16_t b) { return L(Dsp14SetFadeCurvTable(b, 0, alBuf)); }},
        {"DspYYSetPlayList", false, [](int16_t b) { return L(DspYYSetPlayList(b, 1, 0, 2, stTakes)); }},
        {"Dsp14Set8TrkMixMode", false, [](int16_t b) { return L(Dsp14Set8TrkMixMode(b, 0)); }},
        {"Dsp1Set8TrkMixInpStat", false, [](int16_t b) { return L(Dsp1Set8TrkMixInpStat(b, 0)); }},
        {"Dsp1GetInpPeaks", false, [](int16_t b) { return L(Dsp1GetInpPeaks(b, alBuf)); }},
        {"Dsp14GetOutPeaks", false, [](int16_t b) { return L(Dsp14GetOutPeaks(b, alBuf)); }},
        {"Dsp124GetAudioBufMinimum", false, [](int16_t b) { return Dsp124GetAudioBufMinimum(b); }},
        {"Dsp1PrepPlayBufs", true, [](int16_t b) { return L(Dsp1PrepPlayBufs(b, 0)); }},
        {"Dsp1StartPlayRec", false, [](int16_t b) { return L(Dsp1StartPlayRec(b, 0, 100)); }},
        {"Dsp1SlavePlayRec", false, [](int16_t b) { return L(Dsp1SlavePlayRec(b, 0, 0, 100, 0, 0)); }},
        {"Dsp1SetMasterMTC", true, [](int16_t b) { return L(Dsp1SetMasterMTC(b, 0, 0, 44100, 25)); }},
        {"Dsp1SetMasterSPPandClk", true, [](int16_t b) { return L(Dsp1SetMasterSPPandClk(b, 0, 44100, 12000)); }},
        {"Dsp1SetSlaveMTCType", false, [](int16_t b) { return L(Dsp1SetSlaveMTCType(b, 25)); }},
        {"Dsp1SetSlvMTCRecalDurat", false, [](int16_t b) { return L(Dsp1SetSlvMTCRecalDurat(b, 500, 44100)); }},
        {"Dsp13GetMaxPeak", false, [](int16_t b) { return Dsp13GetMaxPeak(b); }},
        {"Dsp1GetMergedPeaks", false, [](int16_t b) { return L(Dsp1GetMergedPeaks(b, alBuf)); }},
        {"Dsp1GetTrackVol", false, [](int16_t b) { return L(Dsp1GetTrackVol(b, 1)); }},
        {"Dsp1GetTrackPan", false, [](int16_t b) { return L(Dsp1GetTrackPan(b, 1)); }},
        {"Dsp12GetPlayList", false, [](int16_t b) { return L(Dsp12GetPlayList(b, 1, 0, 2, stTakes)); }},
        {"Dsp12GetStaticLocs", false, [](int16_t b) { return Dsp12GetStaticLocs(b, 0); }},
        {"Dsp13SetEQCoefficients", false, [](int16_t b) { return L(Dsp13SetEQCoefficients(b, 0, &stEq)); }},
        {"Dsp1SetPVWEQOn", false, [](int16_t b) { return L(Dsp1SetPVWEQOn(b, 1, 1, 2, 7, 0)); }},
        {"Dsp1SetPVWEQOff", false, [](int16_t b) { return L(Dsp1SetPVWEQOff(b)); }},
        {"Dsp1Merge", true, [](int16_t b) { return L(Dsp1Merge(b, 0, 10, 0, 32768, 3)); }},
        {"Dsp2GetRestoreStat", false, [](int16_t b) { return L(Dsp2GetRestoreStat(b)); }},
        {"Dsp2GetBackupInfo", false, [](int16_t b) { return L(Dsp2GetBackupInfo(b, sz)); }},
        {"Dsp2GetBackupSongData", false, [](int16_t b) { return L(Dsp2GetBackupSongData(b, 0, 4, awBuf)); }},
        {"Dsp2SetBackupInfo", true, [](int16_t b) { return L(Dsp2SetBackupInfo(b, sz)); }},
        {"Dsp2SetBackupSongData", true, [](int16_t b) { return L(Dsp2SetBackupSongData(b, 0, 4, awBuf)); }},
        {"Dsp2SetFreeSpaceList", true, [](int16_t b) { return L(Dsp2SetFreeSpaceList(b, 2, awBuf)); }},
        {"Dsp2StartBackup", true, [](int16_t b) { return L(Dsp2StartBackup(b)); }},
        {"Dsp2StartRestore", true, [](int16_t b) { return L(Dsp2StartRestore(b, 1)); }},
        {"Dsp2StartBypass", true, [](int16_t b) { return L(Dsp2StartBypass(b)); }},
        {"Dsp3GetNoiseGateOnList", true,
         [](int16_t b) {
             // As with the disk error status above, the error word only has to have somewhere to
             // go.
             int16_t nErr = 0;
             return static_cast<LONG>(Dsp3GetNoiseGateOnList(b, &nErr));
         }},
        {"Dsp3NORMProcess", true, [](int16_t b) { return L(Dsp3NORMProcess(b, 0, 10, 100, 0)); }},
        {"Dsp3EQProcess", true, [](int16_t b) { return L(Dsp3EQProcess(b, 0, 10, 100, 2, 0)); }},
        {"Dsp3NoiseGateScan", true, [](int16_t b) { return L(Dsp3NoiseGateScan(b, 0, 10, 1, 2, 3)); }},
        {"Dsp4SetScrubLoc", false, [](int16_t b) { return L(Dsp4SetScrubLoc(b, 5)); }},
        {"Dsp4PrepScrubBufs", true, [](int16_t b) { return L(Dsp4PrepScrubBufs(b, 0, 5, 10)); }},
        {"Dsp4StartScrub", true, [](int16_t b) { return L(Dsp4StartScrub(b)); }},
    };
    // The reference stays valid because the list is static.
    return cases;
}

TEST_F(DspStatusTest, StuckVectorFailsEveryCommandAfterItsTimeOuts) {
    // Set once for the whole loop, which relies on Clear in each round to empty the records but
    // leave the card stuck.
    dsp.stuck = true;
    for (const auto &c : StuckCases()) {
        SCOPED_TRACE(c.name);
        dsp.Clear();
        // Starts at -1, so the 0 checked below has to come from the command. 0 is the failure
        // value for all of them, whether they give a flag, a count or a reading.
        LONG lResult = -1;
        DWORD spent = TimeOf([&] { lResult = c.call(kBase); });
        EXPECT_EQ(0, lResult);
        // One 2000 ms vector time-out, and one more for the status read of an idle wait.
        DWORD expected = c.idle ? 4000 : 2000;
        // A command with an idle wait takes 2000 ms for the status vector and 2000 ms for its own,
        // 4000 in all. A retry would add another 2000 ms and break the upper limit, which leaves
        // just 100 ms.
        EXPECT_GE(spent, expected);
        EXPECT_LT(spent, expected + 100) << "no pause or further wait after the failed vector";
        EXPECT_TRUE(dsp.WritesTo(1).empty()) << "a vector that is not taken is not written";
        EXPECT_TRUE(dsp.WritesTo(7).empty()) << "no word follows a vector that was not taken";
    }
}

} // namespace
