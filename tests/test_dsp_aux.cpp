// Auxiliary commands on the scripted DSP: read-backs and their conversions, the preview
// equaliser words, merging, backup and restore, off-line processing and scrubbing.
#include <cstring>
#include <vector>

#include "scriptdsp.h"

namespace {

using DspAuxTest = ScriptDspTest;

// Peaks arrive as signed 24-bit words and come back as magnitudes. 0xFFFFFF is -1 and gives 1, and
// 0x800000 gives 8388608, which no signed 24-bit word can hold, so the negation has to happen in
// the wider LONG.
TEST_F(DspAuxTest, MaxPeakIsAMagnitude) {
    struct Case {
        uint32_t word;
        LONG expected;
    } cases[] = {{0xFFFFFF, 1}, {0x800000, 8388608}, {0x7FFFFF, 0x7FFFFF}, {0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        dsp.Clear();
        dsp.Reply({c.word});
        EXPECT_EQ(c.expected, Dsp13GetMaxPeak(kBase));
        // dsp.sent keeps the status requests that Commands() leaves out, so this comparison also
        // shows that no idle wait precedes the read.
        EXPECT_EQ((std::vector<SentCommand>{{0x18, {9}}}), dsp.sent);
    }
}

// Vector 0x15 brings four peaks, and the fifth comes from the same request that Dsp13GetMaxPeak
// sends. In 24 bits the replies are -1, -8388608, 2, -2 and -3, each turned into its magnitude.
TEST_F(DspAuxTest, MergedPeaksAreConvertedOnlyWhenAllFiveCame) {
    dsp.Reply({0xFFFFFF, 0x800000, 2, 0xFFFFFE, 0xFFFFFD});
    LONG al[5] = {};
    EXPECT_EQ(1, Dsp1GetMergedPeaks(kBase, al));
    EXPECT_EQ((std::vector<LONG>{1, 8388608, 2, 2, 3}), std::vector<LONG>(al, al + 5));
    EXPECT_EQ((std::vector<SentCommand>{{0x15, {}}, {0x18, {9}}}), dsp.sent);

    // The fifth read fails here, so no conversion may have run by then: al[0] must hold 0xFFFFFF
    // and not 1.
    dsp.Reply({0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}); // no maximum peak
    EXPECT_EQ(0, Dsp1GetMergedPeaks(kBase, al));
    EXPECT_EQ(0xFFFFFF, al[0]) << "the raw words stay when the fifth is missing";
}

// A volume v travels negated in bits 23..8, so 1 is 0xFFFF00 and 32768 is 0x800000. Bits 7..0 must
// go before the negation: 0xC000AB gives 0x10000 - 0xC000 = 16384, while negating all 24 bits
// first and then shifting would give 16383.
TEST_F(DspAuxTest, TrackVolumeReadBackUndoesTheVolumeWord) {
    struct Case {
        uint32_t word;
        WORD expected;
    } cases[] = {{0x800000, 32768}, {0, 0}, {0xFFFF00, 1}, {0xC000AB, 16384}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        dsp.Clear();
        dsp.Reply({c.word});
        EXPECT_EQ(c.expected, Dsp1GetTrackVol(kBase, 5));
        EXPECT_EQ((std::vector<SentCommand>{{0x18, {11, 5}}}), dsp.sent);
    }
    // The pan word is returned as it came, with neither the shift nor the negation of the volume.
    // Clearing first keeps the volume requests out of the comparison below.
    dsp.Clear();
    dsp.Reply({64});
    EXPECT_EQ(64, Dsp1GetTrackPan(kBase, 2));
    EXPECT_EQ((std::vector<SentCommand>{{0x18, {12, 2}}}), dsp.sent);
}

// Each LONG comes as two words with the value in bits 23..8, low half first: 0x5678 then 0x1234
// make ss 0x12345678. The end code precedes the beginning code, so exchanging the last two reads
// would swap the fades.
TEST_F(DspAuxTest, PlayListReadBackFillsRunsInMemoryOrder) {
    dsp.Reply({0x567800, 0x123400, 0x000200, 0x000100, 0xAAAA00, 0xBBBBFF});
    DSPYYTAKE run = {};
    EXPECT_EQ(1, Dsp12GetPlayList(kBase, 3, 7, 1, &run));
    EXPECT_EQ((std::vector<SentCommand>{{0x18, {6, 3, 7, 1}}}), dsp.sent);
    EXPECT_EQ(0x12345678, run.ss);
    EXPECT_EQ(0x00010002, run.len);
    EXPECT_EQ(0xAAAA, run.endvfc);
    EXPECT_EQ(0xBBBB, run.begvfc) << "bits 7..0 of a W16H word are dropped";
}

// A location takes two words, the low 24 bits and then the high 8, so 0x345678 and 0x12 make
// 0x12345678. All six words are read whatever the index, because any left over would be taken as
// the answer to the next request.
TEST_F(DspAuxTest, StaticLocationsPickOneOfThree) {
    for (WORD i = 0; i < 3; ++i) {
        SCOPED_TRACE(testing::Message() << "index " << i);
        dsp.Reply({0x000010, 0, 0xFFFFFF, 0xFFFFFF, 0x345678, 0x12});
        const LONG expected[3] = {16, -1, 0x12345678};
        EXPECT_EQ(expected[i], Dsp12GetStaticLocs(kBase, i));
        EXPECT_TRUE(dsp.replies.empty()) << "all three are read";
    }
}

// The low 14 bits of 0xC003 give three values, hence six reply words, while the command still
// carries the two upper bits. The negative peaks are sign-extended from 16 bits: 0xFFFF is -1 and
// 0x8000 is -32768. The seventh reply is there to catch a read too many.
TEST_F(DspAuxTest, EnvelopesSendTheRunAndReadTwoWordsPerValue) {
    dsp.Reply({1, 0xFFFF, 2, 0xFFFE, 3, 0x8000, 0x999});
    tagENV env[3] = {};
    EXPECT_EQ(1, Dsp1GetEnvelopes(kBase, 0xC003, 512, -2, 32768, 0, 1, 3, env));
    EXPECT_EQ(1, dsp.StatusReads());
    const auto w = dsp.OnlyCommand().words;
    ASSERT_EQ(7u, w.size());
    EXPECT_EQ(8u, w[0]);
    EXPECT_EQ(0xC003u, w[1]) << "the count goes out whole";
    EXPECT_EQ(512u, w[2]);
    // The start -2 is split into its low 24 bits and its sign-extended high part.
    EXPECT_EQ(0xFFFFFEu, w[3]);
    EXPECT_EQ(0xFFFFFFu, w[4]);
    // The expected codes come from the library's own helpers, so these lines check where the codes
    // sit in the words and their order, beginning before end, but not how a code is built.
    WORD beg = MakeBegVFC(32768, 0, 1, 3), end = MakeEndVFC(32768, 0, 1, 3);
    EXPECT_EQ((static_cast<uint32_t>(beg) << 8) & 0xFFFFFF, w[5]) << "the code in bits 23..8";
    EXPECT_EQ((static_cast<uint32_t>(end) << 8) & 0xFFFFFF, w[6]);
    EXPECT_EQ(1, env[0].nPos);
    EXPECT_EQ(-1, env[0].nNeg);
    EXPECT_EQ(3, env[2].nPos);
    EXPECT_EQ(-32768, env[2].nNeg);
    EXPECT_EQ(1u, dsp.replies.size()) << "six words for three values, counted from the low 14 bits";
}

// Two values need four words and only two come. The upper limit shows that the first missing word
// ends the call, since waiting for both would take twice QV_REPLY_WAIT_MS.
TEST_F(DspAuxTest, EnvelopeReplyIsBoundedToo) {
    dsp.Reply({1, 2});
    tagENV env[2] = {};
    DWORD spent = TimeOf([&] { EXPECT_EQ(0, Dsp1GetEnvelopes(kBase, 2, 512, 0, 0, 0, 0, 0, env)); });
    EXPECT_GE(spent, QV_REPLY_WAIT_MS);
    EXPECT_LT(spent, QV_REPLY_WAIT_MS + 100);
}

// The last row repeats the first with mix set: the group stays 2 while the output moves from 3 to
// 4, so mix affects the output word alone.
TEST_F(DspAuxTest, PreviewEqualiserWords) {
    struct Case {
        WORD trk1, trk2;
        int16_t mix;
        uint32_t group, output;
    } cases[] = {
        {2, 7, 0, 2, 3}, {1, 4, 0, 4, 1}, {5, 8, 0, 1, 4}, {6, 3, 0, 3, 2}, {2, 7, 1, 2, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.trk1 << ", " << c.trk2 << ", mix " << c.mix);
        dsp.Clear();
        EXPECT_EQ(1, Dsp1SetPVWEQOn(kBase, 10, 11, c.trk1, c.trk2, c.mix));
        EXPECT_EQ((std::vector<SentCommand>{{0x19, {18, 10, 11, c.group, c.output}}}), dsp.sent);
    }
    dsp.Clear();
    EXPECT_EQ(1, Dsp1SetPVWEQOff(kBase));
    // Coefficients go out as their low 24 bits without clamping: -1 becomes 0xFFFFFF, -8388608
    // becomes 0x800000, and 0x7F000001 loses its top byte and becomes 1.
    tagEQCOEF eq = {0x123456, -1, 0x7F000001, -8388608};
    EXPECT_EQ(1, Dsp13SetEQCoefficients(kBase, 3, &eq));
    EXPECT_EQ((std::vector<SentCommand>{{0x19, {19}}, {0x19, {17, 3, 0x123456, 0xFFFFFF, 1, 0x800000}}}), dsp.sent);
}

// The three LONGs go out as low 24 bits then high part, so 0x01000002 becomes 2, 1. The volume is
// negated in bits 23..8: 32768 gives 0x800000, 1 gives 0xFFFF00 and 0 stays 0. The mask follows in
// a word of its own, so it cannot disturb the volume.
TEST_F(DspAuxTest, MergeSendsTheVolumeWordThenTheMaskOnItsOwn) {
    EXPECT_EQ(1, Dsp1Merge(kBase, 100, -1, 0x01000002, 32768, 0x0F));
    EXPECT_EQ(1, Dsp1Merge(kBase, 0, 0, 0, 0, 0));
    EXPECT_EQ(1, Dsp1Merge(kBase, 0, 0, 0, 1, 0));
    EXPECT_EQ((std::vector<SentCommand>{
                  {0x1A, {6, 100, 0, 0xFFFFFF, 0xFFFFFF, 2, 1, 0x800000, 0x0F}},
                  {0x1A, {6, 0, 0, 0, 0, 0, 0, 0, 0}},
                  {0x1A, {6, 0, 0, 0, 0, 0, 0, 0xFFFF00, 0}},
              }),
              dsp.Commands());
    EXPECT_EQ(3, dsp.StatusReads());
}

// The two locations are split as in a merge, but the levels differ by command. Normalising sends
// -1 unchanged as 0xFFFFFF, whereas the noise gate negates and shifts its two levels: 256 becomes
// 0xFF0000 and 1 becomes 0xFFFF00. Its last argument, 4410, goes out unscaled.
TEST_F(DspAuxTest, OfflineProcessingWords) {
    EXPECT_EQ(1, Dsp3NORMProcess(kBase, 1, 2, 8388608, -1));
    EXPECT_EQ(1, Dsp3EQProcess(kBase, 1, 2, 32768, 3, 1));
    EXPECT_EQ(1, Dsp3NoiseGateScan(kBase, 1, 2, 256, 1, 4410));
    EXPECT_EQ((std::vector<SentCommand>{
                  {0x1A, {7, 1, 0, 2, 0, 0x800000, 0xFFFFFF}},
                  {0x1A, {8, 1, 0, 2, 0, 0x800000, 3, 1}},
                  {0x1A, {9, 1, 0, 2, 0, 0xFF0000, 0xFFFF00, 4410}},
              }),
              dsp.Commands());
    EXPECT_EQ(3, dsp.StatusReads());
}

// A count of zero is a success with a valid block, not a null handle. The block is just the 2-byte
// count, and the second reply must stay queued because there are no entries to read. The caller
// owns the block and frees it.
TEST_F(DspAuxTest, NoiseGateListOfNoEntriesReadsNothingMore) {
    int live = PlatGlobalLiveBlocks();
    dsp.Reply({0, 0x123456});
    int16_t nErr = 55;
    HGLOBAL h = Dsp3GetNoiseGateOnList(kBase, &nErr);
    ASSERT_NE(0, h);
    EXPECT_EQ(55, nErr) << "the error code is written only on failure";
    EXPECT_EQ(1u, dsp.replies.size());
    EXPECT_EQ(2u, GlobalSize(h));
    auto *p = static_cast<tagNGONLIST *>(GlobalLock(h));
    EXPECT_EQ(0, p->cnt);
    GlobalUnlock(h);
    GlobalFree(h);
    EXPECT_EQ(live, PlatGlobalLiveBlocks());
}

// An entry takes four words, two for each LONG, with the value in bits 23..8. 0xFFFF then 0x7FFF
// make 0x7FFFFFFF, which would come out wrong if the low half were sign-extended into the high
// one.
TEST_F(DspAuxTest, NoiseGateListEntriesComeLowHalfFirst) {
    dsp.Reply({2, 0x567800, 0x123400, 0x000A00, 0x000000, 0xFFFF00, 0x7FFF00, 0x000100, 0x000000});
    int16_t nErr = 0;
    HGLOBAL h = Dsp3GetNoiseGateOnList(kBase, &nErr);
    ASSERT_NE(0, h);
    EXPECT_EQ((std::vector<SentCommand>{{0x18, {10}}}), dsp.Commands());
    EXPECT_EQ(1, dsp.StatusReads());
    auto *p = static_cast<tagNGONLIST *>(GlobalLock(h));
    EXPECT_EQ(2, p->cnt);
    // Entries of the packed list are read by value: they are not 4-byte aligned.
    const LONG got[4] = {p->ngon[0].sloc, p->ngon[0].len, p->ngon[1].sloc, p->ngon[1].len};
    EXPECT_EQ((std::vector<LONG>{0x12345678, 10, 0x7FFFFFFF, 1}), std::vector<LONG>(got, got + 4));
    GlobalUnlock(h);
    GlobalFree(h);
}

// Each failure returns a null handle and leaves the number of live blocks as it was, even when the
// words stop after the count. In the last case 8192 entries of 8 bytes and the 2-byte count need
// 65538 bytes, more than 16 bits can express; 8191 entries would need 65530.
TEST_F(DspAuxTest, NoiseGateListFailuresLeaveNoBlock) {
    int live = PlatGlobalLiveBlocks();
    struct Case {
        const char *name;
        std::vector<uint32_t> replies;
        bool failAlloc;
        int16_t err;
    } cases[] = {
        {"no count", {}, false, -12},
        {"no memory", {1, 0, 0, 0, 0}, true, -8},
        {"three of four entry words", {1, 1, 2, 3}, false, -12},
        {"a count the list size cannot hold", {8192}, false, -12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A case may end with replies unread, and these would otherwise be taken as the count of
        // the next one.
        dsp.replies.clear();
        dsp.Reply(c.replies);
        if (c.failAlloc)
            PlatFailGlobalAlloc(1, 0);
        int16_t nErr = 0;
        EXPECT_EQ(0, Dsp3GetNoiseGateOnList(kBase, &nErr));
        EXPECT_EQ(c.err, nErr);
        EXPECT_EQ(live, PlatGlobalLiveBlocks());
        // An armed allocation fault must not reach the next case.
        PlatResetAllocFaults();
    }
}

TEST_F(DspAuxTest, BackupAndRestoreWords) {
    char info[128];
    for (int i = 0; i < 128; ++i)
        info[i] = static_cast<char>(i);
    EXPECT_EQ(1, Dsp2SetBackupInfo(kBase, info));
    WORD aw[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    // Only three of the four words may go out, and they travel unshifted, unlike the free-space
    // list below, where 0x1111 becomes 0x111100.
    EXPECT_EQ(1, Dsp2SetBackupSongData(kBase, 5, 3, aw));
    EXPECT_EQ(1, Dsp2SetFreeSpaceList(kBase, 1, aw)); // one entry: four W16H words
    EXPECT_EQ(1, Dsp2StartBackup(kBase));
    // The argument is reduced to a flag: 9 is sent as 1, and 0 stays 0.
    EXPECT_EQ(1, Dsp2StartRestore(kBase, 9));
    EXPECT_EQ(1, Dsp2StartRestore(kBase, 0));
    EXPECT_EQ(1, Dsp2StartBypass(kBase));
    auto cmds = dsp.Commands();
    ASSERT_EQ(7u, cmds.size());
    ASSERT_EQ(65u, cmds[0].words.size());
    EXPECT_EQ(13u, cmds[0].words[0]);
    EXPECT_EQ(0x0100u, cmds[0].words[1]) << "bytes 0 and 1 as a little-endian word";
    EXPECT_EQ(0x7F7Eu, cmds[0].words[64]);
    EXPECT_EQ((std::vector<uint32_t>{14, 5, 3, 0x1111, 0x2222, 0x3333}), cmds[1].words);
    EXPECT_EQ(15u, cmds[2].words[0]);
    EXPECT_EQ(6u, cmds[2].words.size());
    EXPECT_EQ(0x111100u, cmds[2].words[2]);
    EXPECT_EQ((std::vector<uint32_t>{3}), cmds[3].words);
    EXPECT_EQ((std::vector<uint32_t>{4, 1}), cmds[4].words);
    EXPECT_EQ((std::vector<uint32_t>{4, 0}), cmds[5].words);
    EXPECT_EQ((std::vector<uint32_t>{5}), cmds[6].words);
    EXPECT_EQ(7, dsp.StatusReads()) << "every module 2 setting and run waits for idle";
}

TEST_F(DspAuxTest, BackupReadBacks) {
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < 64; ++i)
        words.push_back(0x4100 + i);
    dsp.Reply(words);
    // One byte more than the library may fill, so that the last one shows a write past the end.
    char info[129];
    info[128] = 'x';
    EXPECT_EQ(1, Dsp2GetBackupInfo(kBase, info + 0));
    EXPECT_EQ(0x00, info[0]);
    EXPECT_EQ(0x41, info[1]);
    EXPECT_EQ(0x3F, info[126]);
    EXPECT_EQ('x', info[128]) << "128 bytes exactly";
    // One queue serves two calls: the song data takes the first two words and the restore status
    // the 9, so a read too many in the first would break the second.
    dsp.Reply({0x0102, 0x0304, 9});
    WORD aw[2] = {};
    EXPECT_EQ(1, Dsp2GetBackupSongData(kBase, 10, 2, aw));
    EXPECT_EQ(0x0102, aw[0]);
    EXPECT_EQ(0x0304, aw[1]);
    EXPECT_EQ(9, Dsp2GetRestoreStat(kBase));
    EXPECT_EQ((std::vector<SentCommand>{{0x18, {4}}, {0x18, {5, 10, 2}}, {0x18, {3}}}), dsp.sent);
}

// Each word is stored low byte first as it arrives, so 0x4302 gives 02 43 in memory. A result of 0
// therefore does not mean an untouched buffer: here its first six bytes are new.
TEST_F(DspAuxTest, BackupInfoCutShortKeepsTheWordsThatCame) {
    dsp.Reply({0x4100, 0x4302, 0x4504}); // three of the 64 words, then silence
    char info[128];
    std::memset(info, 'x', sizeof info);
    EXPECT_EQ(0, Dsp2GetBackupInfo(kBase, info));
    EXPECT_EQ(0, std::memcmp(info, "\x00\x41\x02\x43\x04\x45", 6)) << "the words received stay received";
    EXPECT_EQ('x', info[6]) << "nothing is stored past them";
    EXPECT_EQ('x', info[127]);
}

// Locations are split into low 24 bits and high part: -5 gives 0xFFFFFB, 0xFFFFFF. The status
// count is checked right after the first call, since the later two each add an idle wait and would
// hide one made here.
TEST_F(DspAuxTest, ScrubbingWords) {
    EXPECT_EQ(1, Dsp4SetScrubLoc(kBase, -5));
    EXPECT_EQ(0, dsp.StatusReads()) << "the scrub location does not wait";
    EXPECT_EQ(1, Dsp4PrepScrubBufs(kBase, 1, 2, 0x01000003));
    EXPECT_EQ(1, Dsp4StartScrub(kBase));
    EXPECT_EQ((std::vector<SentCommand>{
                  {0x19, {16, 0xFFFFFB, 0xFFFFFF}},
                  {0x1A, {10, 1, 0, 2, 0, 3, 1}},
                  {0x1A, {11}},
              }),
              dsp.Commands());
    EXPECT_EQ(2, dsp.StatusReads());
}

} // namespace
