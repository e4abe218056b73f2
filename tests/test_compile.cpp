// The compile of a track: silence, cuts, merges, the record range, overflow, and the work
// buffer.
#include <algorithm>
#include <map>
#include <random>

#include "playlist_fixture.h"

namespace {

constexpr LONG kT1 = 40000;   // take 1 on the disk
constexpr LONG kT2 = 300000;  // take 2
constexpr LONG kT3 = 600000;  // take 3
constexpr LONG kRec = 900000; // space reserved for the recording
constexpr LONG kEnd = QV_LIST_TOTAL;

DspRun RecordRun(LONG len) { return {kRec, len, 0, 0}; }

class CompileTrack : public PlantedCard {
  protected:
    void SetUp() override {
        PlantedCard::SetUp();
        SetTakes({{1, kT1, 200000}, {2, kT2, 200000}, {3, kT3, 200000}});
    }
    // Compiles track 2 from the entries given and expects the runs given.
    void Expect(const std::vector<QVPLAYLIST> &entries, const std::vector<DspRun> &expected, LONG lResult = QV_OK) {
        Install(2, entries);
        LONG r = 1;
        std::vector<DspRun> runs = CompileRuns(2, &r);
        EXPECT_EQ(lResult, r);
        EXPECT_EQ(expected, runs);
    }
};

TEST_F(CompileTrack, EmptyTrackIsOneSilentRun) { Expect({}, {Silence(kEnd)}); }

TEST_F(CompileTrack, ArmedEmptyTrackHoldsOnlyTheRecordRange) {
    Arm(2, 32000, 48000, kRec);
    Expect({}, {Silence(32000), RecordRun(16000), Silence(kEnd - 48000)});
}

// Silence as long as the record run's disk address: the run still starts its own entry.
TEST_F(CompileTrack, RecordRunAfterSilenceAsLongAsItsAddress) {
    Arm(2, kRec, kRec + 16000, kRec);
    Expect({}, {Silence(kRec), RecordRun(16000), Silence(kEnd - kRec - 16000)});
    // A take played at its own disk address on the time line: no merge either.
    pQV->lRecSS[0] = 0;
    Expect({Seg(kT1, 100, 1)}, {Silence(kT1), Flat(kT1, 100, 32768), Silence(kEnd - kT1 - 100)});
}

TEST_F(CompileTrack, RecordRangeOfAnotherTrackOrChannelWithoutSpaceIsIgnored) {
    Arm(3, 32000, 48000, kRec);
    Expect({}, {Silence(kEnd)});
    Arm(2, 32000, 48000, 0); // channel 0 names the track but has no space
    Expect({}, {Silence(kEnd)});
    Arm(2, 32000, 48000, kRec, 1); // the second channel does
    Expect({}, {Silence(32000), RecordRun(16000), Silence(kEnd - 48000)});
}

TEST_F(CompileTrack, LeadingSilenceOnlyBeforeALaterStart) {
    Expect({Seg(0, 5000, 1, 10)}, {Flat(kT1 + 10, 5000, 32768), Silence(kEnd - 5000)});
    Expect({Seg(1000, 5000, 1)}, {Silence(1000), Flat(kT1, 5000, 32768), Silence(kEnd - 6000)});
}

TEST_F(CompileTrack, AdjoiningFlatRunsMerge) {
    struct Case {
        const char *what;
        LONG vol1, vol2;
        unsigned phase1, phase2, curve1, curve2;
        bool fMerged;
    };
    const Case cases[] = {
        {"same volume, curves differ", 32768, 32768, 0, 0, 0, 5, true},
        {"same volume and phase inverted", 20000, 20000, 1, 1, 3, 3, true},
        {"volumes differ only below the gain's step", 20001, 20003, 0, 0, 0, 0, true},
        {"phase differs", 32768, 32768, 0, 1, 0, 0, false},
        {"phase differs below gain 4", 3, 3, 0, 1, 0, 0, true},
        {"volume differs", 32768, 32760, 0, 0, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<QVPLAYLIST> list = {Seg(0, 1000, 1, 0, c.vol1, c.vol1, c.phase1, c.curve1),
                                        Seg(1000, 1000, 1, 1000, c.vol2, c.vol2, c.phase2, c.curve2)};
        const DspRun first = Active(kT1, 1000, WORD(c.vol1), WORD(c.vol1), BYTE(c.phase1), BYTE(c.curve1));
        if (c.fMerged)
            Expect(list, {{kT1, 2000, first.begvfc, first.endvfc}, Silence(kEnd - 2000)});
        else
            Expect(list, {first, Active(kT1 + 1000, 1000, WORD(c.vol2), WORD(c.vol2), BYTE(c.phase2), BYTE(c.curve2)),
                          Silence(kEnd - 2000)});
    }
}

TEST_F(CompileTrack, RunsThatDoNotContinueOnTheDiskStayApart) {
    Expect({Seg(0, 1000, 1, 0), Seg(1000, 1000, 1, 1001)},
           {Flat(kT1, 1000, 32768), Flat(kT1 + 1001, 1000, 32768), Silence(kEnd - 2000)});
    // A fade has no flat gain to share.
    Expect({Seg(0, 1000, 1, 0, 0, 32768), Seg(1000, 1000, 1, 1000, 32768, 32768)},
           {Active(kT1, 1000, 0, 32768, 0, 0), Flat(kT1 + 1000, 1000, 32768), Silence(kEnd - 2000)});
}

TEST_F(CompileTrack, GapsAroundAMissingTakeBecomeOneSilentRun) {
    Expect({Seg(0, 1000, 1), Seg(2000, 1000, 99), Seg(4000, 1000, 2, 5000)},
           {Flat(kT1, 1000, 32768), Silence(3000), Flat(kT2 + 5000, 1000, 32768), Silence(kEnd - 5000)});
    // Trailing silence folds into the terminating run.
    Expect({Seg(0, 1000, 1), Seg(5000, 100, 99)}, {Flat(kT1, 1000, 32768), Silence(kEnd - 1000)});
}

TEST_F(CompileTrack, OverlappingEntryLosesItsCoveredFront) {
    QVPLAYLIST e2 = Seg(900, 1000, 2, 0, 0, 32768, 0, 0);
    ASSERT_EQ(3276, GetPartVolumeAtOffset(100, &e2)) << "linear fade at a tenth";
    Expect({Seg(0, 1000, 1), e2},
           {Flat(kT1, 1000, 32768), Active(kT2 + 100, 900, 3276, 32768, 0, 0), Silence(kEnd - 1900)});
    // An entry wholly inside its predecessor adds nothing.
    Expect({Seg(0, 1000, 1), Seg(100, 500, 2), Seg(1000, 10, 3)},
           {Flat(kT1, 1000, 32768), Flat(kT3, 10, 32768), Silence(kEnd - 1010)});
    // Equal starts: the first one plays.
    Expect({Seg(0, 1000, 2), Seg(0, 1500, 3)},
           {Flat(kT2, 1000, 32768), Flat(kT3 + 1000, 500, 32768), Silence(kEnd - 1500)});
}

TEST_F(CompileTrack, RecordRangeAtAnEntrysStartComesFirst) {
    Arm(2, 10000, 12000, kRec);
    Expect({Seg(10000, 5000, 1)},
           {Silence(10000), RecordRun(2000), Flat(kT1 + 2000, 3000, 32768), Silence(kEnd - 15000)});
}

TEST_F(CompileTrack, RecordRangeInsideAnEntryCutsIt) {
    QVPLAYLIST e = Seg(10000, 5000, 1, 0, 0, 32768, 0, 1);
    const LONG v1 = GetPartVolumeAtOffset(1000, &e), v2 = GetPartVolumeAtOffset(2000, &e);
    ASSERT_LT(0, v1);
    ASSERT_LT(v1, v2);
    Arm(2, 11000, 12000, kRec);
    Expect({e}, {Silence(10000), Active(kT1, 1000, 0, WORD(v1), 0, 1), RecordRun(1000),
                 Active(kT1 + 2000, 3000, WORD(v2), 32768, 0, 1), Silence(kEnd - 15000)});
}

TEST_F(CompileTrack, RecordRangeSwallowsTheEntriesInside) {
    Arm(2, 1500, 4000, kRec);
    Expect({Seg(0, 1000, 1), Seg(2000, 500, 1, 3000), Seg(3000, 500, 1, 4000), Seg(6000, 1000, 1, 10000)},
           {Flat(kT1, 1000, 32768), Silence(500), RecordRun(2500), Silence(2000), Flat(kT1 + 10000, 1000, 32768),
            Silence(kEnd - 7000)});
}

TEST_F(CompileTrack, RecordRangeAfterEverything) {
    Arm(2, 50000, 60000, kRec);
    Expect({Seg(0, 1000, 1)}, {Flat(kT1, 1000, 32768), Silence(49000), RecordRun(10000), Silence(kEnd - 60000)});
    // Starting where the last entry ends: no silence between.
    Arm(2, 1000, 2000, kRec);
    Expect({Seg(0, 1000, 1)}, {Flat(kT1, 1000, 32768), RecordRun(1000), Silence(kEnd - 2000)});
}

// The record range starts inside an entry that overlaps an earlier one: the head begins where
// the earlier material ends, and a further entry spanning the start does not place the record
// run a second time.
TEST_F(CompileTrack, RecordRangeInsideAnOverlappingEntryPlaysNothingTwice) {
    QVPLAYLIST e2 = Seg(500, 2000, 2, 0, 0, 32768, 0, 2);
    const LONG v500 = GetPartVolumeAtOffset(500, &e2), v1000 = GetPartVolumeAtOffset(1000, &e2),
               v1300 = GetPartVolumeAtOffset(1300, &e2);
    Arm(2, 1500, 1800, kRec);
    Expect({Seg(0, 1000, 1), e2, Seg(600, 3000, 3)},
           {Flat(kT1, 1000, 32768), Active(kT2 + 500, 500, WORD(v500), WORD(v1000), 0, 2), RecordRun(300),
            Active(kT2 + 1300, 700, WORD(v1300), 32768, 0, 2), Flat(kT3 + 1900, 1100, 32768), Silence(kEnd - 3600)});
    // Starting right where the earlier material ends, the head is empty.
    Arm(2, 1000, 1200, kRec);
    const LONG v700 = GetPartVolumeAtOffset(700, &e2);
    Expect({Seg(0, 1000, 1), e2}, {Flat(kT1, 1000, 32768), RecordRun(200),
                                   Active(kT2 + 700, 1300, WORD(v700), 32768, 0, 2), Silence(kEnd - 2500)});
}

// n entries of 1000 samples, each followed by a gap of 1000; fLeadingGap starts with a gap.
std::vector<QVPLAYLIST> Alternating(int n, bool fLeadingGap) {
    std::vector<QVPLAYLIST> list;
    for (int i = 0; i < n; ++i)
        list.push_back(Seg((fLeadingGap ? 1000 : 0) + 2000 * i, 1000, 1, 1500 * i));
    return list;
}

TEST_F(CompileTrack, ExactlyTwoHundredFiftyFiveRunsFit) {
    Install(2, Alternating(128, false)); // 128 entries and 127 gaps
    LONG r = 1;
    std::vector<DspRun> runs = CompileRuns(2, &r);
    EXPECT_EQ(QV_OK, r);
    ASSERT_EQ(256u, runs.size()) << "255 runs and the terminating one";
    EXPECT_EQ(Flat(kT1 + 1500 * 127, 1000, 32768), runs[254]);
    EXPECT_EQ(Silence(kEnd - 255000), runs[255]);
}

TEST_F(CompileTrack, OverflowKeepsTheFirst255RunsWhenNotArmed) {
    for (int n : {128, 200}) { // 256 runs needed, and many more
        SCOPED_TRACE(testing::Message() << n << " entries after a gap");
        Install(2, Alternating(n, true));
        LONG r = 1;
        std::vector<DspRun> runs = CompileRuns(2, &r);
        EXPECT_EQ(QVERR_DSP_PLAYLIST_FULL, r);
        // Runs 0..254 are gap, entry, ..., gap; the last gap takes in the rest of the time
        // line.
        ASSERT_EQ(255u, runs.size());
        for (int i = 0; i < 127; ++i) {
            ASSERT_EQ(Silence(1000), runs[2 * i]) << "run " << 2 * i;
            ASSERT_EQ(Flat(kT1 + 1500 * i, 1000, 32768), runs[2 * i + 1]) << "run " << 2 * i + 1;
        }
        EXPECT_EQ(Silence(kEnd - 254000), runs[254]);
    }
}

TEST_F(CompileTrack, OverflowKeepsOnlyTheRecordRangeWhenArmed) {
    Arm(2, 500000, 550000, kRec); // after all entries
    for (int n : {128, 200}) {
        SCOPED_TRACE(testing::Message() << n << " entries after a gap");
        Expect(Alternating(n, true), {Silence(500000), RecordRun(50000), Silence(kEnd - 550000)},
               QVERR_DSP_PLAYLIST_FULL);
    }
    // A range among the entries swallows some, and the rest still overflow.
    Arm(2, 100000, 110000, kRec);
    Expect(Alternating(200, true), {Silence(100000), RecordRun(10000), Silence(kEnd - 110000)},
           QVERR_DSP_PLAYLIST_FULL);
    Arm(2, 0, 1000, kRec); // no silence before a range at 0
    Expect(Alternating(200, true), {RecordRun(1000), Silence(kEnd - 1000)}, QVERR_DSP_PLAYLIST_FULL);
}

TEST_F(CompileTrack, ArmedListOverflowsWhenTheRecordRunNoLongerFits) {
    // 254 runs from the walk; silence and the record run after it would need 256 with the end.
    std::vector<QVPLAYLIST> list = Alternating(127, true);
    list.pop_back();
    list.push_back(Seg(1000 + 2000 * 126, 1000, 1, 1500 * 126));
    Arm(2, 500000, 501000, kRec);
    Install(2, list);
    LONG r = 1;
    std::vector<DspRun> runs = CompileRuns(2, &r);
    EXPECT_EQ(QVERR_DSP_PLAYLIST_FULL, r);
    EXPECT_EQ((std::vector<DspRun>{Silence(500000), RecordRun(1000), Silence(kEnd - 501000)}), runs);
}

// ---- the property over random playlists ------------------------------------------

struct Model {
    // What plays at time-line location x: the first entry (in list order, take present)
    // covering x, unless the record range covers it.
    const std::vector<QVPLAYLIST> &list;
    const std::map<int, TestTake> &takes;
    LONG recLoc, recEnd;

    const QVPLAYLIST *EntryAt(LONG x) const {
        for (const QVPLAYLIST &e : list)
            if (takes.count(TakeOf(e)) && e.lSloc <= x && x < e.lSloc + e.lLen)
                return &e;
        return nullptr;
    }
    // Disk address at x: the record space, an entry's sample, or 0 for silence.
    LONG SampleAt(LONG x) const {
        if (recLoc <= x && x < recEnd)
            return kRec + (x - recLoc);
        const QVPLAYLIST *e = EntryAt(x);
        return e ? takes.at(TakeOf(*e)).ss + e->lTkOffs + (x - e->lSloc) : 0;
    }
};

void CheckAgainstModel(const std::vector<DspRun> &runs, const Model &m, LONG lUpTo) {
    LONG x = 0;
    for (size_t i = 0; i < runs.size() && x < lUpTo; ++i) {
        const DspRun &r = runs[i];
        SCOPED_TRACE(testing::Message() << "run " << i << " " << r << " at " << x);
        // Every location of a run plays the sample the model says; check at each boundary of
        // the model inside the run and at its ends.
        std::vector<LONG> probes = {x, x + r.len - 1};
        for (const QVPLAYLIST &e : m.list)
            for (LONG b : {e.lSloc, e.lSloc + e.lLen, e.lSloc - 1, e.lSloc + e.lLen - 1, m.recLoc, m.recEnd - 1})
                if (b > x && b < x + r.len)
                    probes.push_back(b);
        for (LONG p : probes) {
            LONG want = m.SampleAt(p);
            LONG got = r.ss == 0 ? 0 : r.ss + (p - x);
            ASSERT_EQ(want, got) << "sample at location " << p;
        }
        if (r.ss != 0 && r.ss != kRec) {
            const QVPLAYLIST *eb = m.EntryAt(x), *ee = m.EntryAt(x + r.len - 1);
            ASSERT_TRUE(eb && ee);
            LONG vb = GetPartVolumeAtOffset(x - eb->lSloc, eb), ve = GetPartVolumeAtOffset(x + r.len - ee->lSloc, ee);
            ASSERT_EQ(MakeBegVFC(WORD(vb), WORD(ve), eb->fPhase, eb->uFCurv) & ~3u, r.begvfc & ~3u) << "begin gain";
            ASSERT_EQ(MakeEndVFC(WORD(vb), WORD(ve), ee->fPhase, ee->uFCurv) & ~3u, r.endvfc & ~3u) << "end gain";
        }
        x += r.len;
    }
}

TEST_F(CompileTrack, RandomPlaylistsTileTheTimeLineAndPlayWhatTheyName) {
    std::mt19937 rng(117);
    auto uni = [&](LONG lo, LONG hi) { return std::uniform_int_distribution<LONG>(lo, hi)(rng); };
    std::map<int, TestTake> takes;
    std::vector<TestTake> takeList;
    for (int t = 1; t <= 12; ++t) {
        TestTake s{t, static_cast<LONG>(QV_TAKE_AREA_START + 100000 * t), uni(2000, 60000)};
        takes[t] = s;
        takeList.push_back(s);
    }
    SetTakes(takeList);
    const LONG vols[] = {0, 2, 3, 4, 100, 16384, 32768};
    int nOverflows = 0, nArmed = 0;
    for (int iter = 0; iter < 400; ++iter) {
        SCOPED_TRACE(testing::Message() << "iteration " << iter);
        const int n = iter % 10 == 9 ? uni(200, 500) : uni(0, 40);
        std::vector<QVPLAYLIST> list;
        LONG sloc = uni(0, 3) == 0 ? 0 : uni(0, 5000);
        for (int i = 0; i < n; ++i) {
            int t = uni(1, 14); // 13 and 14 name no take
            QVPLAYLIST e;
            if (!list.empty() && uni(0, 3) == 0 && takes.count(TakeOf(list.back()))) {
                // continue the previous entry on the disk and on the time line
                const QVPLAYLIST &p = list.back();
                const TestTake &tk = takes[TakeOf(p)];
                if (p.lTkOffs + p.lLen >= tk.len)
                    continue;
                LONG len = uni(1, tk.len - p.lTkOffs - p.lLen);
                e = Seg(p.lSloc + p.lLen, len, TakeOf(p), p.lTkOffs + p.lLen, p.lEVol, p.lEVol, p.fPhase, uni(0, 7));
            } else {
                LONG tlen = takes.count(t) ? takes[t].len : 50000;
                LONG offs = uni(0, tlen - 1);
                LONG len = uni(1, std::min<LONG>(tlen - offs, 8000));
                LONG bv = vols[uni(0, 6)], ev = uni(0, 1) ? bv : vols[uni(0, 6)];
                e = Seg(sloc, len, t, offs, bv, ev, uni(0, 1), uni(0, 7));
            }
            list.push_back(e);
            // next start: a gap, adjoining, or an overlap (sometimes a whole one)
            sloc = e.lSloc + e.lLen + (uni(0, 2) ? uni(0, 3000) : 0) - (uni(0, 3) == 0 ? uni(0, 2 * e.lLen) : 0);
            sloc = std::max(sloc, e.lSloc);
        }
        bool fArmed = uni(0, 2) != 0;
        LONG recLoc = -1, recEnd = -1;
        pQV->nRecTrk[0] = pQV->nRecTrk[1] = 0;
        pQV->lRecSS[0] = pQV->lRecSS[1] = 0;
        if (fArmed) {
            recLoc = uni(0, sloc + 2000);
            recEnd = recLoc + uni(1, 20000);
            Arm(2, recLoc, recEnd, kRec, uni(0, 1));
            ++nArmed;
        }
        Install(2, list);
        LONG r = 1;
        std::vector<DspRun> runs = CompileRuns(2, &r);
        ASSERT_TRUE(r == QV_OK || r == QVERR_DSP_PLAYLIST_FULL) << "result " << r;
        ASSERT_LE(runs.size(), 256u);
        ASSERT_FALSE(runs.empty());
        int64_t total = 0;
        int nRec = 0;
        LONG x = 0;
        for (size_t i = 0; i < runs.size(); ++i) {
            const DspRun &run = runs[i];
            ASSERT_GE(run.len, 0) << "run " << i;
            total += run.len;
            if (i > 0) {
                ASSERT_FALSE(run.ss == 0 && runs[i - 1].ss == 0) << "adjacent silent runs at " << i;
            }
            if (run.ss == kRec) {
                ++nRec;
                EXPECT_EQ(recLoc, x) << "record run placed at its start";
                EXPECT_EQ(recEnd - recLoc, run.len);
                EXPECT_EQ(0, run.begvfc | run.endvfc);
            } else if (run.ss != 0) {
                bool fInside = false;
                for (auto &[id, tk] : takes)
                    fInside |= tk.ss <= run.ss && run.ss + run.len <= tk.ss + tk.len;
                EXPECT_TRUE(fInside) << "run " << i << " " << run << " lies inside a take";
            }
            x += run.len;
        }
        ASSERT_EQ(QV_LIST_TOTAL, total);
        EXPECT_EQ(0, runs.back().ss) << "the last run is silent";
        EXPECT_EQ(fArmed ? 1 : 0, nRec) << "record runs";
        if (r == QV_OK) {
            CheckAgainstModel(runs, Model{list, takes, recLoc, recEnd}, kEnd);
        } else {
            ++nOverflows;
            if (fArmed)
                EXPECT_LE(runs.size(), 3u) << "only the record range stays";
            else
                CheckAgainstModel(runs, Model{list, takes, -1, -1}, kEnd - runs.back().len);
        }
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(nOverflows, 10) << "the cases include overflows";
    EXPECT_GT(nArmed, 100) << "the cases include armed tracks";
}

// ---- the whole compile: buffer, state, upload ------------------------------------------

TEST_F(CompileTrack, CardReceivesTheCompiledListOfItsTrack) {
    Install(2, {Seg(0, 1000, 1, 0, 32768, 0, 1, 2), Seg(500, 3000, 2, 70000, 100, 20000, 0, 7), Seg(9000, 10, 3)});
    Arm(2, 2000, 2500, kRec);
    const std::vector<DspRun> runs = CompileRuns(2);
    ASSERT_EQ(7u, runs.size()); // entry, head, record run, rest, gap, entry, end
    pQV->fPreFilledBufs = 1;
    const int nLive = PlatLocalLiveBlocks();
    EXPECT_EQ(QV_OK, MakeDspYYTrkPlayList(pQV, 2));
    EXPECT_EQ((std::vector<Upload>{{3, 0, runs}}), Uploads()) << "track 3 on the card, whole list from index 0";
    EXPECT_EQ(nLive, PlatLocalLiveBlocks()) << "work buffer freed";
    EXPECT_EQ(0, pQV->fPreFilledBufs) << "prepared play buffers no longer match";
    EXPECT_TRUE(RecordTrackCommands().empty());
}

TEST_F(CompileTrack, ShortenedListStillReachesTheCard) {
    Install(5, Alternating(200, true));
    EXPECT_EQ(QVERR_DSP_PLAYLIST_FULL, MakeDspYYTrkPlayList(pQV, 5));
    std::vector<Upload> up = Uploads();
    ASSERT_EQ(1u, up.size());
    EXPECT_EQ(6, up[0].wTrk);
    EXPECT_EQ(255u, up[0].runs.size());
    EXPECT_EQ(CompileRuns(5), up[0].runs);
}

// The card would play its stale list: the compile must not report success.
TEST_F(CompileTrack, UploadFailureIsReported) {
    dsp.acceptWords = 10; // the card stops taking words in the middle of the list
    Install(2, {Seg(0, 1000, 1), Seg(5000, 1000, 2)});
    EXPECT_EQ(QVERR_DSP_TIMEOUT, MakeDspYYTrkPlayList(pQV, 2));
    EXPECT_EQ(0, pQV->fPreFilledBufs);
}

TEST_F(CompileTrack, NoWorkBufferDisarmsRecording) {
    Install(2, {Seg(0, 1000, 1)});
    for (LONG lBusy : {0, QVERR_BUSY_PLAYREC}) {
        SCOPED_TRACE(testing::Message() << "busy state " << lBusy);
        dsp.Clear();
        Arm(2, 1000, 2000, kRec, 0);
        pQV->nRecTrk[1] = 5;
        pQV->lRecSS[1] = kRec + 5000;
        pQV->fPreFilledBufs = 1;
        pQV->BusyStat = lBusy;
        const int nLive = PlatLocalLiveBlocks();
        PlatFailLocalAlloc(1, 0);
        EXPECT_EQ(QVERR_NO_LOCAL_MEM, MakeDspYYTrkPlayList(pQV, 2));
        EXPECT_EQ(0, pQV->nRecTrk[0]);
        EXPECT_EQ(0, pQV->nRecTrk[1]);
        EXPECT_EQ(0, pQV->lRecSS[0]);
        EXPECT_EQ(0, pQV->lRecSS[1]);
        EXPECT_EQ(0, pQV->fPreFilledBufs);
        EXPECT_EQ(nLive, PlatLocalLiveBlocks());
        EXPECT_EQ(1000, pQV->lRecLoc) << "the range itself stays; only the arming is gone";
        EXPECT_EQ(2000, pQV->lRecEndLoc);
        EXPECT_TRUE(Uploads().empty()) << "the card keeps its list for the track";
        if (lBusy == 0)
            EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}}), RecordTrackCommands())
                << "an idle card is told that no track records";
        else
            EXPECT_TRUE(dsp.Commands().empty()) << "a running card is not disturbed:\n" << Describe(dsp.Commands());
    }
}

} // namespace

// On the largest drives a take may lie past the last sample address the card can be given:
// that part plays as silence, the rest as usual.
TEST_F(CompileTrack, PiecesPastTheLastCardAddressAreSilent) {
    constexpr LONG kHigh = INT32_MAX - 255; // the last sector the card can address
    SetTakes({{1, kHigh, 4096}});
    Expect({Seg(0, 1024, 1)}, {Flat(kHigh, 256, 32768), Silence(kEnd - 256)});
    Expect({Seg(10, 1000, 1, 300)}, {Silence(kEnd)});
    // A fade cut where the addressable part ends: the head ends at the envelope's level there.
    const QVPLAYLIST fade = Seg(0, 512, 1, 0, 32768, 0);
    Expect({fade}, {Active(kHigh, 256, 32768, static_cast<WORD>(GetPartVolumeAtOffset(256, &fade)), 0, 0),
                    Silence(kEnd - 256)});
}
