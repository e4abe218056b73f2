// The compile of a track: its stored playlist, the take list and the armed record range become
// the card's run list, which tiles the whole time line, and go to the card.
#include <algorithm>
#include <cstdint>

#include "qv_compile.h"

namespace {

constexpr UINT kWorkBufBytes = QV_DSP_LIST_MAX * sizeof(DSPYYTAKE);
static_assert(kWorkBufBytes == 3072, "the work buffer holds 256 runs");

/* The list being built: its runs, their count, and the time-line location where they end. Once
   all 256 entries are in use every further append is dropped, so sloc stays the sum of the runs
   in the list. */
struct RunList {
    DSPYYTAKE *p;
    int16_t cnt;
    LONG sloc;
    bool Full() const { return cnt >= QV_DSP_LIST_MAX; }
};

/* The runs end to end cover the whole time line, as the card plays them. */
[[maybe_unused]] bool TilesTimeLine(const DSPYYTAKE *p, int16_t cnt) {
    int64_t llTotal = 0;
    for (int16_t i = 0; i < cnt; ++i) {
        if (p[i].len < 0)
            return false;
        llTotal += p[i].len;
    }
    return llTotal == QV_LIST_TOTAL;
}

/* The record range of a track: the first channel that has space reserved and records it. */
struct RecRange {
    bool fArmed;
    LONG lLoc;
    LONG lLen;
    LONG lSs;
};

RecRange FindRecRange(const QVD *pQV, int16_t nTrk) {
    for (int k = 0; k < 2; ++k)
        if (pQV->lRecSS[k] != 0 && pQV->nRecTrk[k] == nTrk + 1)
            return {true, pQV->lRecLoc, pQV->lRecEndLoc - pQV->lRecLoc, pQV->lRecSS[k]};
    return {false, -1, 0, 0};
}

void SilenceTo(RunList &runs, LONG lLoc) {
    if (lLoc <= runs.sloc || runs.Full())
        return;
    runs.cnt = AddSilentDspYYTake(runs.p, runs.cnt, lLoc - runs.sloc);
    runs.sloc = lLoc;
}

void AppendRun(RunList &runs, LONG lSs, LONG lLen, LONG lBegVol, LONG lEndVol, WORD fPhase, WORD uFCurv) {
    if (lLen <= 0 || runs.Full())
        return;
    runs.cnt = AddActiveDspYYTake(runs.p, runs.cnt, lSs, lLen, lBegVol, lEndVol, fPhase, uFCurv);
    runs.sloc += lLen;
}

/* The record run, after silence up to its start; the track is silent while it records. */
void PlaceRecord(RunList &runs, const RecRange &rec) {
    SilenceTo(runs, rec.lLoc);
    AppendRun(runs, rec.lSs, rec.lLen, 0, 0, 0, 0);
}

/* Samples lFrom to lTo of entry E (offsets from its start), at the envelope's levels there. The
   card addresses the disk with a signed 32-bit sample address: on the largest drives the part
   of a piece past the last address it holds plays as silence. */
void AppendPiece(RunList &runs, const QVPLAYLIST &e, const TAKE &take, LONG lFrom, LONG lTo) {
    const int64_t llSs = static_cast<int64_t>(take.ss) + e.lTkOffs + lFrom;
    const LONG lPlay = static_cast<LONG>(std::clamp<int64_t>(int64_t{INT32_MAX} - llSs + 1, 0, lTo - lFrom));
    if (lPlay > 0)
        AppendRun(runs, static_cast<LONG>(llSs), lPlay, GetPartVolumeAtOffset(lFrom, &e),
                  GetPartVolumeAtOffset(lFrom + lPlay, &e), e.fPhase, e.uFCurv);
    if (lPlay < lTo - lFrom)
        SilenceTo(runs, runs.sloc + (lTo - lFrom - lPlay));
}

/* Where overlapping entries meet, the earlier one wins: each entry plays only what lies after
   the material placed so far. The record range cuts into the entry it starts in; when that
   entry overlaps an earlier one, its head starts where the earlier material ends, so nothing
   plays twice and the record run is placed exactly once. */
void WalkPlayList(RunList &runs, const TRKPLIST &list, const TKLIST *pTkList, const RecRange &rec, bool &fRecPlaced) {
    for (WORD i = 0; i < list.cnt && !runs.Full(); ++i) {
        const QVPLAYLIST &e = list.qvp[i];
        WORD wTake = pTkList != nullptr ? FindTakeByStamp(pTkList, &e.stTkStamp) : QV_TAKE_NONE;
        if (wTake == QV_TAKE_NONE)
            continue; // plays as silence, filled in before the next run
        const TAKE &take = pTkList->tk[wTake];
        // Material past the end of the time line is never played.
        const LONG lEnd = static_cast<LONG>(std::min<int64_t>(static_cast<int64_t>(e.lSloc) + e.lLen, QV_LIST_TOTAL));
        if (!fRecPlaced && runs.sloc <= rec.lLoc && rec.lLoc <= e.lSloc) {
            PlaceRecord(runs, rec);
            fRecPlaced = true;
        } else if (!fRecPlaced && e.lSloc < rec.lLoc && rec.lLoc < lEnd) {
            SilenceTo(runs, e.lSloc);
            AppendPiece(runs, e, take, runs.sloc - e.lSloc, rec.lLoc - e.lSloc);
            PlaceRecord(runs, rec);
            fRecPlaced = true;
        }
        SilenceTo(runs, e.lSloc);
        if (lEnd > runs.sloc)
            AppendPiece(runs, e, take, runs.sloc - e.lSloc, lEnd - e.lSloc);
    }
}

} // namespace

LONG CompileTrkRuns(PQVD pQV, int16_t nTrk, DSPYYTAKE *pDPList, int16_t *pnCnt) {
    const RecRange rec = FindRecRange(pQV, nTrk);
    RunList runs{pDPList, 0, 0};
    bool fRecPlaced = !rec.fArmed;

    HGLOBAL hList = pQV->hTrkPList[nTrk];
    if (hList != 0) {
        const TRKPLIST *pList = static_cast<const TRKPLIST *>(GlobalLock(hList));
        const TKLIST *pTkList = pQV->hTkList != 0 ? static_cast<const TKLIST *>(GlobalLock(pQV->hTkList)) : nullptr;
        WalkPlayList(runs, *pList, pTkList, rec, fRecPlaced);
        if (pTkList != nullptr)
            GlobalUnlock(pQV->hTkList);
        GlobalUnlock(hList);
    }
    if (!fRecPlaced)
        PlaceRecord(runs, rec);

    LONG result = QV_OK;
    if (runs.Full()) {
        result = QVERR_DSP_PLAYLIST_FULL;
        if (!rec.fArmed) {
            runs.cnt = QV_DSP_LIST_MAX - 1;
            runs.sloc -= pDPList[runs.cnt].len;
        } else {
            // An armed track must still record: it keeps only its record range.
            runs.cnt = 0;
            runs.sloc = 0;
            PlaceRecord(runs, rec);
        }
    }
    // Always a silent run last, even an empty one, padding the list to the whole time line.
    runs.cnt = AddSilentDspYYTake(pDPList, runs.cnt, QV_LIST_TOTAL - runs.sloc);
    QV_ASSERT(TilesTimeLine(pDPList, runs.cnt));
    *pnCnt = runs.cnt;
    return result;
}

/* MakeDspYYTrkPlayList: compiles track nTrk and uploads its whole run list. Returns 0, -26 when
   the list was shortened to fit the card, -12 when the card did not take the upload (it keeps
   its previous list; the next compile sends the list again), -7 when no work buffer could be
   had: recording is then disarmed and the card keeps its previous list for the track. */
LONG MakeDspYYTrkPlayList(PQVD pQV, int16_t nTrk) {
    pQV->fPreFilledBufs = 0; // prepared play buffers no longer match the list
    HLOCAL hBuf = LocalAlloc(LPTR, kWorkBufBytes);
    if (hBuf == 0) {
        pQV->nRecTrk[0] = pQV->nRecTrk[1] = 0;
        pQV->lRecSS[0] = pQV->lRecSS[1] = 0;
        // -7 is the result whether or not the card took the disarming.
        if (pQV->BusyStat == 0)
            (void)Dsp1SetRecordTracks(pQV->nPortBase, 0, 0);
        return QVERR_NO_LOCAL_MEM;
    }
    DSPYYTAKE *pDPList = static_cast<DSPYYTAKE *>(LocalLock(hBuf));
    int16_t nCnt = 0;
    LONG result = CompileTrkRuns(pQV, nTrk, pDPList, &nCnt);
    if (!DspYYSetPlayList(pQV->nPortBase, static_cast<WORD>(nTrk + 1), 0, static_cast<WORD>(nCnt), pDPList))
        result = QVERR_DSP_TIMEOUT;
    LocalUnlock(hBuf);
    LocalFree(hBuf);
    return result;
}
