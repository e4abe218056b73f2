// The playlist check and the two playlist functions: what they accept, what they keep, and
// what reaches the card.
#include <vector>

#include "playlist_fixture.h"

namespace {

// Drives CheckTrkPlayList, qvSetPlayList and qvResetPlayList on a planted card and records what
// would be sent to it. Lists go in either through Install, which lets the check meet bad entries,
// or through qvSetPlayList, which checks, stores, compiles and uploads. The tests then compare the
// stored block, the live block count and the captured uploads with expected values. Tracks are
// counted from 0 in the library and from 1 in the uploads. dsp.Clear separates the uploads of one
// step from those of the step before.
constexpr LONG kTakeLen = 10000;
constexpr LONG kEnd = QV_LIST_TOTAL;

class PlayList : public PlantedCard {
  protected:
    void SetUp() override {
        PlantedCard::SetUp();
        // Take 1 covers sample addresses 40000 to 49999 and take 2 covers 80000 to 89999. Take 77,
        // used further down, does not exist.
        SetTakes({{1, 40000, kTakeLen}, {2, 80000, kTakeLen}});
    }
    // The entries stored for a track, read from its block.
    std::vector<QVPLAYLIST> Stored(int16_t nTrk) {
        std::vector<QVPLAYLIST> out;
        // A zero handle is how an empty track is stored, so it yields an empty vector.
        HGLOBAL h = pQV->hTrkPList[nTrk];
        if (h == 0)
            return out;
        const TRKPLIST *p = static_cast<const TRKPLIST *>(GlobalLock(h));
        // The entries are copied while the block is locked, since the pointer may not be used
        // after the unlock.
        out.assign(p->qvp, p->qvp + p->cnt);
        GlobalUnlock(h);
        return out;
    }
};

bool SameEntries(const std::vector<QVPLAYLIST> &a, const std::vector<QVPLAYLIST> &b) {
    // The sizes are compared first, so memcmp does not read past the shorter list.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(QVPLAYLIST)) == 0;
}

TEST_F(PlayList, CheckKeepsTheInvariantsOfAStoredList) {
    struct Case {
        const char *what;
        std::vector<QVPLAYLIST> list;
        LONG lExpected;
    };
    // Offset 10000 - 4000 = 6000 plus length 4000 ends exactly at the take's 10000 samples, while
    // 4001 passes it by one. 0x7FFFFFFF + 2 does not fit a 32-bit LONG, so a plain sum would turn
    // negative and look small. Starts may repeat or overlap but not go back, as 499 after 500
    // does. A take that does not exist sets no upper bound, yet its length must be positive and
    // its offset not negative.
    const Case cases[] = {
        {"two entries at one start", {Seg(0, 100, 1), Seg(0, 200, 2)}, QV_OK},
        {"overlapping entries", {Seg(0, 1000, 1), Seg(500, 1000, 2)}, QV_OK},
        {"a missing take bounds nothing", {Seg(0, 100, 1), Seg(10, 2000000000, 77, 2000000000)}, QV_OK},
        {"offset and length reach the take's end", {Seg(0, 4000, 1, kTakeLen - 4000)}, QV_OK},
        {"one sample past the take's end", {Seg(0, 4001, 1, kTakeLen - 4000)}, QVERR_BAD_PLAYLIST},
        {"a sum that wraps still runs past the take", {Seg(0, 2, 1, 0x7FFFFFFF)}, QVERR_BAD_PLAYLIST},
        {"negative first start", {Seg(-1, 100, 1)}, QVERR_BAD_PLAYLIST},
        {"start going back", {Seg(0, 100, 1), Seg(500, 100, 1), Seg(499, 100, 2)}, QVERR_BAD_PLAYLIST},
        {"zero length", {Seg(0, 100, 1), Seg(100, 0, 2)}, QVERR_BAD_PLAYLIST},
        {"negative length of a missing take", {Seg(0, -5, 77)}, QVERR_BAD_PLAYLIST},
        {"negative offset of a missing take", {Seg(0, 100, 77, -1)}, QVERR_BAD_PLAYLIST},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Install puts the entries on the track even when qvSetPlayList would refuse them, so the
        // check itself is tested.
        Install(3, c.list);
        EXPECT_EQ(c.lExpected, CheckTrkPlayList(pQV, 3));
    }
    Install(3, {});
    EXPECT_EQ(QV_OK, CheckTrkPlayList(pQV, 3)) << "an empty track";
}

TEST_F(PlayList, CheckRefusesAStoredCountAbove2047) {
    // The entries are alike and name a take that does not exist, so nothing but their number can
    // cause the refusal.
    std::vector<QVPLAYLIST> list(2047, Seg(0, 1, 77));
    Install(4, list);
    EXPECT_EQ(QV_OK, CheckTrkPlayList(pQV, 4));
    list.push_back(Seg(0, 1, 77));
    Install(4, list);
    EXPECT_EQ(QVERR_PLAYLIST_TOO_LONG, CheckTrkPlayList(pQV, 4));
}

TEST_F(PlayList, SetStoresACopyCompilesAndUploads) {
    std::vector<QVPLAYLIST> list = {Seg(0, 1000, 1), Seg(3000, 500, 2, 100, 0, 32768, 1, 4)};
    pQV->BusyStat = QVERR_BUSY_PLAYREC; // a playlist may change while the card plays
    const int nGlobal = PlatGlobalLiveBlocks();
    ASSERT_EQ(QV_OK, qvSetPlayList(hQV, 6, list.data(), static_cast<int32_t>(list.size())));
    EXPECT_EQ(nGlobal + 1, PlatGlobalLiveBlocks());
    // A stored block is a 2-byte count followed by 30 bytes for each entry, here 62 bytes.
    EXPECT_EQ(2 + 30 * list.size(), GlobalSize(pQV->hTrkPList[6]));
    EXPECT_TRUE(SameEntries(list, Stored(6)));
    list[0].lLen = 5; // the caller's array stays its own
    EXPECT_EQ(1000, Stored(6)[0].lLen);
    // The first entry ends at 1000 and the second starts at 3000, which leaves 2000 samples of
    // silence. Offset 100 into take 2 gives address 80100, and 3000 + 500 leaves kEnd - 3500 to
    // fill. Track 6 is number 7 on the card.
    const std::vector<DspRun> expected = {Flat(40000, 1000, 32768), Silence(2000), Active(80100, 500, 0, 32768, 1, 4),
                                          Silence(kEnd - 3500)};
    EXPECT_EQ((std::vector<Upload>{{7, 0, expected}}), Uploads());

    // Replacing frees the previous block.
    dsp.Clear();
    // The caller's first entry now has length 5, so the new upload is a run of 5 samples and
    // silence for the rest.
    ASSERT_EQ(QV_OK, qvSetPlayList(hQV, 6, list.data(), 1));
    EXPECT_EQ(nGlobal + 1, PlatGlobalLiveBlocks());
    EXPECT_EQ((std::vector<Upload>{{7, 0, {Flat(40000, 5, 32768), Silence(kEnd - 5)}}}), Uploads());
}

TEST_F(PlayList, EmptyListFreesTheBlockAndStillUploads) {
    std::vector<QVPLAYLIST> list = {Seg(0, 1000, 1)};
    const int nGlobal = PlatGlobalLiveBlocks();
    ASSERT_EQ(QV_OK, qvSetPlayList(hQV, 0, list.data(), 1));
    // The armed range 32000 to 48000 must still appear in the compiled list of an empty track:
    // 16000 samples at address 900000 between two silences.
    Arm(0, 32000, 48000, 900000);
    dsp.Clear();
    // The call counter also catches a block that is taken and freed again, which the live count
    // would miss.
    const long nAllocs = PlatGlobalAllocCalls();
    EXPECT_EQ(QV_OK, qvSetPlayList(hQV, 0, nullptr, 0));
    EXPECT_EQ(0, pQV->hTrkPList[0]);
    EXPECT_EQ(nGlobal, PlatGlobalLiveBlocks());
    EXPECT_EQ(nAllocs, PlatGlobalAllocCalls()) << "no memory taken for an empty list";
    EXPECT_EQ((std::vector<Upload>{{1, 0, {Silence(32000), {900000, 16000, 0, 0}, Silence(kEnd - 48000)}}}), Uploads());
}

TEST_F(PlayList, SetAcceptsTheLongestList) {
    // 2047 entries playing one take straight through merge into a single run.
    std::vector<QVPLAYLIST> list;
    // Each entry starts where the one before ended, both on the time line and in the take. The
    // last ends at 4 * 2047 = 8188, within the take's 10000 samples.
    for (int i = 0; i < 2047; ++i)
        list.push_back(Seg(4 * i, 4, 1, 4 * i));
    ASSERT_EQ(QV_OK, qvSetPlayList(hQV, 1, list.data(), 2047));
    EXPECT_EQ(2047u, Stored(1).size());
    EXPECT_EQ((std::vector<Upload>{{2, 0, {Flat(40000, 4 * 2047, 32768), Silence(kEnd - 4 * 2047)}}}), Uploads());
}

// Refusals: the previous list stays, no memory is left behind, nothing reaches the card.
TEST_F(PlayList, RefusedSetChangesNothing) {
    std::vector<QVPLAYLIST> before = {Seg(0, 1000, 1)};
    ASSERT_EQ(QV_OK, qvSetPlayList(hQV, 2, before.data(), 1));
    const HGLOBAL hBefore = pQV->hTrkPList[2];
    std::vector<QVPLAYLIST> good = {Seg(0, 10, 2)};
    // The second entry is one sample longer than take 1, so the list is refused although its first
    // entry is valid.
    std::vector<QVPLAYLIST> bad = {Seg(0, 10, 2), Seg(5, kTakeLen + 1, 1)};
    std::vector<QVPLAYLIST> longest(2048, Seg(0, 1, 77));
    struct Case {
        const char *what;
        HQV h;
        int16_t nTrk;
        const std::vector<QVPLAYLIST> *list;
        int32_t lLength;
        int nFailGlobal;
        QVRESULT expected;
    };
    const Case cases[] = {
        {"bad handle", HQV(hQV + 2), 2, &good, 1, 0, QVERR_BAD_HANDLE},
        {"track below 0", hQV, -1, &good, 1, 0, QVERR_BAD_PARAM},
        {"track 8", hQV, 8, &good, 1, 0, QVERR_BAD_PARAM},
        {"negative length", hQV, 2, &good, -1, 0, QVERR_BAD_PARAM},
        {"2048 entries", hQV, 2, &longest, 2048, 0, QVERR_PLAYLIST_TOO_LONG},
        {"an entry past its take", hQV, 2, &bad, 2, 0, QVERR_BAD_PLAYLIST},
        {"no global memory", hQV, 2, &good, 1, 1, QVERR_NO_GLOBAL_MEM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dsp.Clear();
        const int nGlobal = PlatGlobalLiveBlocks();
        const long nAllocs = PlatGlobalAllocCalls();
        const uint64_t nPorts = PlatPortAccesses();
        // The fault is set just before the call, so the count of 1 hits the first global
        // allocation inside qvSetPlayList.
        if (c.nFailGlobal)
            PlatFailGlobalAlloc(c.nFailGlobal, 0);
        EXPECT_EQ(c.expected, qvSetPlayList(c.h, c.nTrk, c.list->data(), c.lLength));
        EXPECT_EQ(hBefore, pQV->hTrkPList[2]);
        EXPECT_TRUE(SameEntries(before, Stored(2)));
        EXPECT_EQ(nGlobal, PlatGlobalLiveBlocks());
        EXPECT_EQ(nPorts, PlatPortAccesses()) << "sent:\n" << Describe(dsp.sent);
        // These two results may come after memory has been asked for, so only the live block count
        // is held to them, not the number of calls.
        if (c.expected != QVERR_BAD_PLAYLIST && c.expected != QVERR_NO_GLOBAL_MEM) {
            EXPECT_EQ(nAllocs, PlatGlobalAllocCalls()) << "refused before any memory is taken";
        }
        // A fault that did not strike would otherwise carry over into the next case.
        PlatResetAllocFaults();
    }
}

TEST_F(PlayList, SounddiskStateComesBeforeEverythingElse) {
    pQV->SDiskStat = QVERR_NOT_FORMATTED;
    std::vector<QVPLAYLIST> list = {Seg(0, 10, 1)};
    EXPECT_EQ(QVERR_NOT_FORMATTED, qvSetPlayList(hQV, 2, list.data(), 1));
    // Track 99 and length -1 are both bad parameters, yet the Sounddisk state is what gets
    // reported.
    EXPECT_EQ(QVERR_NOT_FORMATTED, qvSetPlayList(hQV, 99, list.data(), -1));
    EXPECT_EQ(QVERR_NOT_FORMATTED, qvResetPlayList(hQV, 2));
    EXPECT_EQ(QVERR_NOT_FORMATTED, qvResetPlayList(hQV, 8));
    EXPECT_EQ(0, pQV->hTrkPList[2]);
    EXPECT_TRUE(dsp.sent.empty());
}

TEST_F(PlayList, CompileFailuresStillStoreTheList) {
    // Overflow: the card gets the shortened list.
    std::vector<QVPLAYLIST> many;
    // Each entry follows a gap, so 200 entries need 400 runs and a closing silence, 401 in all,
    // while the upload holds 255. The last entry reads the take up to 20 * 199 + 10 = 3990, so the
    // list itself is valid.
    for (int i = 0; i < 200; ++i)
        many.push_back(Seg(1000 + 2000 * i, 10, 1, 20 * i));
    EXPECT_EQ(QVERR_DSP_PLAYLIST_FULL, qvSetPlayList(hQV, 3, many.data(), 200));
    EXPECT_EQ(200u, Stored(3).size());
    ASSERT_EQ(1u, Uploads().size());
    EXPECT_EQ(255u, Uploads()[0].runs.size());

    // No work buffer: recording disarmed, list stored, the card keeps its old list.
    dsp.Clear();
    Arm(3, 0, 100, 900000);
    std::vector<QVPLAYLIST> one = {Seg(0, 10, 2)};
    // The first local allocation in the call is the work buffer, so the compile fails after the
    // list has been stored.
    PlatFailLocalAlloc(1, 0);
    EXPECT_EQ(QVERR_NO_LOCAL_MEM, qvSetPlayList(hQV, 3, one.data(), 1));
    EXPECT_TRUE(SameEntries(one, Stored(3)));
    EXPECT_EQ(0, pQV->nRecTrk[0]);
    EXPECT_EQ(0, pQV->lRecSS[0]);
    EXPECT_TRUE(Uploads().empty());
}

TEST_F(PlayList, ResetEmptiesOneTrackOrAll) {
    std::vector<QVPLAYLIST> list = {Seg(0, 1000, 1)};
    const int nGlobal = PlatGlobalLiveBlocks();
    for (int16_t t = 0; t < QV_TRACKS; ++t)
        ASSERT_EQ(QV_OK, qvSetPlayList(hQV, t, list.data(), 1));
    EXPECT_EQ(nGlobal + 8, PlatGlobalLiveBlocks());

    dsp.Clear();
    EXPECT_EQ(QV_OK, qvResetPlayList(hQV, 5));
    EXPECT_EQ(0, pQV->hTrkPList[5]);
    EXPECT_NE(0, pQV->hTrkPList[4]);
    EXPECT_EQ((std::vector<Upload>{{6, 0, {Silence(kEnd)}}}), Uploads());

    dsp.Clear();
    EXPECT_EQ(QVERR_BAD_PARAM, qvResetPlayList(hQV, 8));
    EXPECT_TRUE(dsp.sent.empty());
    EXPECT_NE(0, pQV->hTrkPList[4]);

    pQV->BusyStat = QVERR_BUSY_PLAYREC;
    // Track -1 means all tracks, and a card that is playing does not prevent the reset.
    EXPECT_EQ(QV_OK, qvResetPlayList(hQV, -1));
    EXPECT_EQ(nGlobal, PlatGlobalLiveBlocks());
    std::vector<Upload> expected;
    for (WORD t = 1; t <= 8; ++t) {
        EXPECT_EQ(0, pQV->hTrkPList[t - 1]);
        expected.push_back({t, 0, {Silence(kEnd)}});
    }
    EXPECT_EQ(expected, Uploads()) << "every track in ascending order";
    EXPECT_EQ(QVERR_BAD_HANDLE, qvResetPlayList(HQV(hQV + 2), -1));
}

TEST_F(PlayList, ResetReportsTheLastFailingCompileAndGoesOn) {
    // Each track takes one work buffer, so the third allocation belongs to track index 2. Its card
    // number, 3, is the one absent from the uploads below.
    PlatFailLocalAlloc(3, 0); // the work buffer of track 2
    EXPECT_EQ(QVERR_NO_LOCAL_MEM, qvResetPlayList(hQV, -1));
    std::vector<WORD> tracks;
    for (const Upload &u : Uploads())
        tracks.push_back(u.wTrk);
    EXPECT_EQ((std::vector<WORD>{1, 2, 4, 5, 6, 7, 8}), tracks) << "the other tracks still compiled";
}

} // namespace
