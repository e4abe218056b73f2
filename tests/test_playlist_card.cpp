// Playlists on the emulated card: the lists that the card holds after opening, setting and
// resetting, read back from the card itself.
#include <cstring>
#include <sstream>
#include <vector>

#include "emucard.h"
#include "qv_compile.h"

namespace {

// Runs the playlist functions against the emulated card and reads the lists back from it, so the
// whole way from entry to card memory is tested. The fixture formats the disk image before opening
// the card and closes the handle before the base fixture is torn down. Tests create takes, set or
// reset lists, and compare the card's runs with values worked out by hand or with a fresh compile
// of the same track.
constexpr LONG kEnd = QV_LIST_TOTAL;

bool SameRun(const DSPYYTAKE &a, const DSPYYTAKE &b) {
    return a.ss == b.ss && a.len == b.len && a.begvfc == b.begvfc && a.endvfc == b.endvfc;
}

// A run from its begin and end codes (the entry holds them the other way round).
DSPYYTAKE CardRun(LONG ss, LONG len, WORD begvfc, WORD endvfc) { return {ss, len, endvfc, begvfc}; }

std::string Show(const std::vector<DSPYYTAKE> &runs) {
    std::ostringstream s;
    for (const DSPYYTAKE &r : runs)
        s << "{" << r.ss << " " << r.len << " " << r.begvfc << " " << r.endvfc << "} ";
    return s.str();
}

class PlayListOnCard : public EmuCardTest {
  protected:
    HQV hQV = 0;
    PQVD pQV = nullptr;

    void SetUp() override {
        EmuCardTest::SetUp();
        FormatImage();
        ASSERT_EQ(QV_OK, qvOpen(0, kPort, &hQV));
        pQV = QvRecord(hQV);
    }
    void TearDown() override {
        // The handle is still 0 if the open failed, and then there is nothing to close.
        if (hQV != 0)
            qvClose(hQV);
        EmuCardTest::TearDown();
    }

    // The card's list for track nTrk (0..7): its runs up to the one that completes the time
    // line, read back with the playlist read command.
    std::vector<DSPYYTAKE> CardList(int16_t nTrk) {
        std::vector<DSPYYTAKE> buf(QV_DSP_LIST_MAX);
        EXPECT_EQ(1, Dsp12GetPlayList(pQV->nPortBase, static_cast<WORD>(nTrk + 1), 0, QV_DSP_LIST_MAX, buf.data()));
        // The read returns a full table, but entries after the run that reaches kEnd are not part
        // of the list and are cut off. The 64-bit sum cannot wrap if a length is wrong.
        int64_t total = 0;
        size_t n = 0;
        while (n < buf.size() && total < kEnd)
            total += buf[n++].len;
        buf.resize(n);
        return buf;
    }
    // What the library compiles for the track now.
    std::vector<DSPYYTAKE> Compiled(int16_t nTrk) {
        std::vector<DSPYYTAKE> buf(QV_DSP_LIST_MAX);
        int16_t n = 0;
        CompileTrkRuns(pQV, nTrk, buf.data(), &n);
        buf.resize(static_cast<size_t>(n));
        return buf;
    }
    void ExpectCardHolds(int16_t nTrk, const std::vector<DSPYYTAKE> &expected) {
        std::vector<DSPYYTAKE> got = CardList(nTrk);
        bool same = got.size() == expected.size();
        // The loop starts only when the sizes match, so both vectors can be indexed by i.
        for (size_t i = 0; same && i < got.size(); ++i)
            same = SameRun(got[i], expected[i]);
        EXPECT_TRUE(same) << "track " << nTrk << "\n expected " << Show(expected) << "\n card has " << Show(got);
    }
    // A new take of lLen samples; its first sample address at *plSs.
    tagSTAMP NewTake(LONG lLen, LONG *plSs) {
        tagSTAMP st{};
        EXPECT_EQ(QV_OK, qvGetUniqueTakeStamp(hQV, &st));
        EXPECT_EQ(QV_OK, qvTakeCreate(hQV, &st, lLen));
        // qvTakeCreate returns only a result code, so the address is looked up by stamp in the
        // locked take list. A stamp that is not found gives -1, which a caller can test for.
        const TKLIST *tk = static_cast<const TKLIST *>(GlobalLock(pQV->hTkList));
        WORD id = FindTakeByStamp(tk, &st);
        *plSs = id != QV_TAKE_NONE ? tk->tk[id].ss : -1;
        GlobalUnlock(pQV->hTkList);
        return st;
    }
};

QVPLAYLIST Seg(LONG sloc, LONG len, const tagSTAMP &st, LONG offs, LONG bvol, LONG evol, unsigned phase,
               unsigned curve) {
    return MakeSegment(sloc, len, st, offs, bvol, evol, phase, curve);
}

TEST_F(PlayListOnCard, OpenLeavesSilenceOnEveryTrack) {
    for (int16_t t = 0; t < QV_TRACKS; ++t)
        ExpectCardHolds(t, {{0, kEnd, 0, 0}});
}

TEST_F(PlayListOnCard, CardHoldsTheCompiledList) {
    LONG ssA = 0, ssB = 0;
    tagSTAMP a = NewTake(20000, &ssA), b = NewTake(30000, &ssB);
    ASSERT_GT(ssA, 0);
    ASSERT_GT(ssB, 0);
    // The first entry plays to 10000 and cuts 1000 samples off the second, which starts at 9000.
    // The second therefore begins at ssB + 100 + 1000 and keeps 4000 samples, up to 14000. Silence
    // of 6000 leads to the third at 20000, which ends at 20100 and uses the last 100 samples of
    // its take.
    std::vector<QVPLAYLIST> list = {Seg(0, 10000, a, 0, 32768, 32768, 0, 0), Seg(9000, 5000, b, 100, 0, 32768, 1, 6),
                                    Seg(20000, 100, a, 19900, 500, 0, 0, 3)};
    ASSERT_EQ(QV_OK, qvSetPlayList(hQV, 4, list.data(), 3));
    QVPLAYLIST cut = list[1];
    // The cut entry must start at the volume its fade has reached after 1000 samples, not at 0, or
    // the level would jump.
    const LONG v = GetPartVolumeAtOffset(1000, &cut);
    ExpectCardHolds(4, {CardRun(ssA, 10000, MakeBegVFC(32768, 32768, 0, 0), MakeEndVFC(32768, 32768, 0, 0)),
                        CardRun(ssB + 1100, 4000, MakeBegVFC(WORD(v), 32768, 1, 6), MakeEndVFC(WORD(v), 32768, 1, 6)),
                        CardRun(0, 6000, 0, 0),
                        CardRun(ssA + 19900, 100, MakeBegVFC(500, 0, 0, 3), MakeEndVFC(500, 0, 0, 3)),
                        CardRun(0, kEnd - 20100, 0, 0)});
    ExpectCardHolds(4, Compiled(4));
    ExpectCardHolds(3, {{0, kEnd, 0, 0}});
}

TEST_F(PlayListOnCard, RefusedListLeavesTheCardAlone) {
    LONG ss = 0;
    tagSTAMP a = NewTake(1000, &ss);
    std::vector<QVPLAYLIST> good = {Seg(500, 1000, a, 0, 32768, 32768, 0, 0)};
    ASSERT_EQ(QV_OK, qvSetPlayList(hQV, 2, good.data(), 1));
    const std::vector<DSPYYTAKE> before = CardList(2);
    // Reading the list back is itself traffic with the card, so the trace is measured after
    // CardList and compared before the next read.
    const size_t nTrace = Trace().size();
    // 1001 samples are one more than the take holds.
    std::vector<QVPLAYLIST> bad = {Seg(0, 1001, a, 0, 32768, 32768, 0, 0)};
    EXPECT_EQ(QVERR_BAD_PLAYLIST, qvSetPlayList(hQV, 2, bad.data(), 1));
    EXPECT_EQ(nTrace, Trace().size()) << "no exchange with the card";
    ExpectCardHolds(2, before);
}

TEST_F(PlayListOnCard, ResetSilencesTheTracks) {
    LONG ss = 0;
    tagSTAMP a = NewTake(1000, &ss);
    std::vector<QVPLAYLIST> list = {Seg(0, 1000, a, 0, 32768, 32768, 0, 0)};
    for (int16_t t : {1, 6})
        ASSERT_EQ(QV_OK, qvSetPlayList(hQV, t, list.data(), 1));
    // Shows that the list was on the card before the reset; otherwise the silence found afterwards
    // would prove nothing.
    ExpectCardHolds(6, Compiled(6));
    ASSERT_EQ(QV_OK, qvResetPlayList(hQV, -1));
    for (int16_t t = 0; t < QV_TRACKS; ++t)
        ExpectCardHolds(t, {{0, kEnd, 0, 0}});
}

} // namespace
