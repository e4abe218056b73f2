// A card record planted in the card table with a take list of the test's making, for the
// playlist, compile and check tests; and readable forms of compiled runs.
#ifndef PLAYLIST_FIXTURE_H
#define PLAYLIST_FIXTURE_H

#include <cstring>
#include <ostream>
#include <vector>

#include "qv_compile.h"
#include "scriptdsp.h"
#include "takelist.h"

// A run as the compile writes it, comparable and printable.
struct DspRun {
    LONG ss, len;
    WORD begvfc, endvfc;
    bool operator==(const DspRun &o) const {
        return ss == o.ss && len == o.len && begvfc == o.begvfc && endvfc == o.endvfc;
    }
};
inline std::ostream &operator<<(std::ostream &os, const DspRun &r) {
    return os << "{ss " << r.ss << " len " << r.len << std::hex << " beg 0x" << r.begvfc << " end 0x" << r.endvfc
              << std::dec << "}";
}
inline DspRun Silence(LONG len) { return {0, len, 0, 0}; }
// A flat run at volume v, normal phase, curve 0.
inline DspRun Flat(LONG ss, LONG len, WORD v) { return {ss, len, MakeBegVFC(v, v, 0, 0), MakeEndVFC(v, v, 0, 0)}; }
inline DspRun Active(LONG ss, LONG len, WORD beg, WORD end, BYTE ph, BYTE curv) {
    return {ss, len, MakeBegVFC(beg, end, ph, curv), MakeEndVFC(beg, end, ph, curv)};
}

// A segment of take number `take` (the stamp of MakeStamp(take)).
inline QVPLAYLIST Seg(LONG sloc, LONG len, int take, LONG offs = 0, LONG bvol = 32768, LONG evol = 32768,
                      unsigned phase = 0, unsigned curve = 0) {
    return MakeSegment(sloc, len, MakeStamp(static_cast<BYTE>(take)), offs, bvol, evol, phase, curve);
}
inline int TakeOf(const QVPLAYLIST &e) { return e.stTkStamp.btDay; }

struct TestTake {
    int stamp;
    LONG ss, len;
};

// A track list as it reached the card: the playlist command's track, start index and runs.
struct Upload {
    WORD wTrk, wIndex;
    std::vector<DspRun> runs;
    bool operator==(const Upload &o) const { return wTrk == o.wTrk && wIndex == o.wIndex && runs == o.runs; }
};
inline std::ostream &operator<<(std::ostream &os, const Upload &u) {
    os << "track " << u.wTrk << " index " << u.wIndex << ":";
    for (const DspRun &r : u.runs)
        os << " " << r;
    return os;
}

constexpr uint32_t kVecSet = 25;
constexpr uint32_t kItemPlayList = 12;
constexpr uint32_t kItemRecordTracks = 4;

// The take list's card record, open in the card table as card 0, with the scripted DSP on its
// ports.
class PlantedCard : public TakeListTest {
  protected:
    HQV hQV = 0;
    ScriptDsp dsp;

    void SetUp() override {
        TakeListTest::SetUp();
        hQV = hQVRec;
        gpQV[0] = hQV;
        ASSERT_TRUE(PlatBusAttach(static_cast<uint16_t>(pQV->nPortBase), 8, &dsp));
    }
    void TearDown() override {
        PlatBusDetach(&dsp);
        TakeListTest::TearDown();
    }

    // The playlist commands the card received, decoded from their words: 4 W16L, then six
    // W16H per run (ss low and high half, len low and high half, end code, begin code).
    std::vector<Upload> Uploads() const {
        std::vector<Upload> out;
        for (const SentCommand &c : dsp.Commands()) {
            if (c.vector != kVecSet || c.words.empty() || c.words[0] != kItemPlayList)
                continue;
            EXPECT_GE(c.words.size(), 4u);
            Upload u{WORD(c.words[1]), WORD(c.words[2]), {}};
            const size_t n = c.words[3];
            EXPECT_EQ(4 + 6 * n, c.words.size()) << "words of a list of " << n;
            for (size_t i = 0; i < n && 4 + 6 * i + 5 < c.words.size(); ++i) {
                auto h = [&](size_t k) { return static_cast<uint32_t>(c.words[4 + 6 * i + k] >> 8); };
                u.runs.push_back({static_cast<LONG>(h(0) | h(1) << 16), static_cast<LONG>(h(2) | h(3) << 16),
                                  WORD(h(5)), WORD(h(4))});
            }
            out.push_back(u);
        }
        return out;
    }
    // The record-track commands the card received, as their two channel words.
    std::vector<std::pair<uint32_t, uint32_t>> RecordTrackCommands() const {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const SentCommand &c : dsp.Commands())
            if (c.vector == kVecSet && c.words.size() == 3 && c.words[0] == kItemRecordTracks)
                out.push_back({c.words[1], c.words[2]});
        return out;
    }

    void SetTakes(const std::vector<TestTake> &takes) {
        std::vector<TAKE> entries;
        for (const TestTake &t : takes)
            entries.push_back(MakeTake(t.ss, t.len, static_cast<BYTE>(t.stamp)));
        TakeListTest::SetTakes(entries);
    }

    // Installs a stored playlist directly, as a successful set leaves it.
    void Install(int16_t nTrk, const std::vector<QVPLAYLIST> &entries) {
        if (pQV->hTrkPList[nTrk] != 0)
            GlobalFree(pQV->hTrkPList[nTrk]);
        pQV->hTrkPList[nTrk] = 0;
        if (entries.empty())
            return;
        HGLOBAL h = GlobalAlloc(GHND, static_cast<DWORD>(2 + sizeof(QVPLAYLIST) * entries.size()));
        TRKPLIST *p = static_cast<TRKPLIST *>(GlobalLock(h));
        p->cnt = static_cast<WORD>(entries.size());
        std::memcpy(p->qvp, entries.data(), sizeof(QVPLAYLIST) * entries.size());
        GlobalUnlock(h);
        pQV->hTrkPList[nTrk] = h;
    }

    void Arm(int16_t nTrk, LONG lFrom, LONG lTo, LONG lSs, int nChannel = 0) {
        pQV->nRecTrk[nChannel] = static_cast<int16_t>(nTrk + 1);
        pQV->lRecSS[nChannel] = lSs;
        pQV->lRecLoc = lFrom;
        pQV->lRecEndLoc = lTo;
    }

    // The runs the compile makes for the track, and its result at *pResult.
    std::vector<DspRun> CompileRuns(int16_t nTrk, LONG *pResult = nullptr) {
        DSPYYTAKE buf[QV_DSP_LIST_MAX];
        std::memset(buf, 0xA5, sizeof(buf));
        int16_t n = -1;
        LONG r = CompileTrkRuns(pQV, nTrk, buf, &n);
        if (pResult != nullptr)
            *pResult = r;
        std::vector<DspRun> runs;
        for (int i = 0; i < n; ++i)
            runs.push_back({buf[i].ss, buf[i].len, buf[i].begvfc, buf[i].endvfc});
        return runs;
    }
};

#endif
