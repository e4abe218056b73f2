// Take allocation: free space between the takes of the chain, adding and deleting takes, and
// finding a take by its stamp.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "qvint.h"

namespace {

constexpr LONG kSectMask = ~(kSectSamples - 1);
/* The largest whole-sector sample address a signed 32-bit value holds. */
constexpr int64_t kMaxAreaEnd = INT32_MAX & kSectMask;
constexpr int16_t kMaxNthGap = 16380;

/* One pass over the gaps between the takes of a locked take list, in disk order; the gap
   after the last take is the last one. Gaps start on a sector and end at the sector where
   the next take starts; a take's partly used last sector belongs to it. */
struct GapWalk {
    const TKLIST *pTkList;
    WORD wNext;      // next take of the chain, QV_TAKE_NONE after the last
    LONG lFreeStart; // first sample after the previous take, rounded up to a sector
    LONG lAreaEnd;   // end of the take area
    bool fDone;      // the last gap has been given
};

GapWalk StartGapWalk(const PQVD pQV, const TKLIST *pTkList) {
    const int64_t llEnd = std::min<int64_t>(static_cast<int64_t>(pQV->lSDiskEndSect) * kSectSamples, kMaxAreaEnd);
    return GapWalk{pTkList, pTkList->head, QV_TAKE_AREA_START, static_cast<LONG>(llEnd), false};
}

/* The next gap's start and size (which may be 0 or negative); false after the last. */
bool NextGap(GapWalk &w, LONG &lStart, LONG &lSize) {
    if (w.fDone)
        return false;
    lStart = w.lFreeStart;
    if (w.wNext == QV_TAKE_NONE) {
        lSize = w.lAreaEnd - w.lFreeStart;
        w.fDone = true;
        return true;
    }
    const TAKE &tk = w.pTkList->tk[w.wNext];
    lSize = (tk.ss & kSectMask) - w.lFreeStart;
    // On the largest drives the last take may end past the last address a LONG holds.
    // A take that the table lets start below the take area never opens a gap there.
    const int64_t llFree = ((static_cast<int64_t>(tk.ss) + tk.len - 1) & kSectMask) + kSectSamples;
    w.lFreeStart = static_cast<LONG>(std::clamp<int64_t>(llFree, QV_TAKE_AREA_START, w.lAreaEnd));
    w.wNext = tk.nxt;
    return true;
}

} // namespace

/* GetSmallestFreeSpace: the start of the smallest gap that holds lNofSamples, the lowest of
   equal ones, in *plFreeSpaceSs. 0, or -23 with 0 stored when no gap is large enough. */
LONG GetSmallestFreeSpace(PQVD pQV, LONG lNofSamples, LONG *plFreeSpaceSs) {
    auto *pTkList = static_cast<const TKLIST *>(GlobalLock(pQV->hTkList));
    GapWalk w = StartGapWalk(pQV, pTkList);
    // The start value is larger than any gap, so the first one that fits always wins.
    LONG lBestSize = w.lAreaEnd;
    LONG lBestStart = 0;
    LONG lStart, lSize;
    while (NextGap(w, lStart, lSize))
        if (lSize >= lNofSamples && lSize < lBestSize) {
            lBestSize = lSize;
            lBestStart = lStart;
        }
    GlobalUnlock(pQV->hTkList);
    *plFreeSpaceSs = lBestStart;
    return lBestStart == 0 ? QVERR_DISK_FULL : QV_OK;
}

/* GetNthLargestFreeSpace: the size of the nN-th largest gap, 0 when there are fewer gaps.
   0, -4 (nN outside 1 to 16380) or -8; *pNthLargestSpace is written only on 0. */
LONG GetNthLargestFreeSpace(PQVD pQV, int16_t nN, LONG *pNthLargestSpace) {
    if (nN < 1 || nN > kMaxNthGap)
        return QVERR_BAD_PARAM;
    const HGLOBAL hSizes = GlobalAlloc(GHND, static_cast<DWORD>(nN) * sizeof(LONG));
    if (!hSizes)
        return QVERR_NO_GLOBAL_MEM;
    auto *plSizes = static_cast<LONG *>(GlobalLock(hSizes));
    auto *pTkList = static_cast<const TKLIST *>(GlobalLock(pQV->hTkList));
    // The nN largest so far, in descending order; the smallest drops out at the end.
    GapWalk w = StartGapWalk(pQV, pTkList);
    LONG lStart, lSize;
    while (NextGap(w, lStart, lSize)) {
        if (lSize <= 0)
            continue;
        LONG *plAt = std::find_if(plSizes, plSizes + nN, [lSize](LONG l) { return l < lSize; });
        if (plAt == plSizes + nN)
            continue;
        std::copy_backward(plAt, plSizes + nN - 1, plSizes + nN);
        *plAt = lSize;
    }
    GlobalUnlock(pQV->hTkList);
    *pNthLargestSpace = plSizes[nN - 1];
    GlobalUnlock(hSizes);
    GlobalFree(hSizes);
    return QV_OK;
}

/* NextTakeSlot: the lowest empty entry, or cnt when the table has none. */
WORD NextTakeSlot(const TKLIST *pTkList) {
    for (WORD i = 0; i < pTkList->cnt; ++i)
        if (pTkList->tk[i].ss == -1)
            return i;
    return pTkList->cnt;
}

/* AddTake: puts a copy of *take into the lowest empty entry (or a new one at the end) and
   links it into the chain after every take that starts at or before it; with fUpdateDiskTAT
   the table on disk follows at once. 0 with the new ID in *pTkListEntry, -24 (table full), -8
   (the table cannot grow; nothing changed) or -14 (a write failed; the take list keeps the
   new take, the disk every take it had). */
LONG AddTake(PQVD pQV, const TAKE *take, WORD *pTkListEntry, int16_t fUpdateDiskTAT) {
    const TAKE stNew = *take;
    auto *pTkList = static_cast<PTKLIST>(GlobalLock(pQV->hTkList));
    const WORD wSlot = NextTakeSlot(pTkList);
    if (wSlot == pTkList->cnt) {
        if (pTkList->cnt >= QV_TAT_MAX_ENTRIES) {
            GlobalUnlock(pQV->hTkList);
            return QVERR_TAT_FULL;
        }
        const WORD wCnt = static_cast<WORD>(pTkList->cnt + 1);
        GlobalUnlock(pQV->hTkList);
        if (!FitTakeList(pQV, wCnt))
            return QVERR_NO_GLOBAL_MEM;
        pTkList = static_cast<PTKLIST>(GlobalLock(pQV->hTkList));
        pTkList->cnt = wCnt;
    }

    TAKE *aTk = pTkList->tk;
    const bool fHead = pTkList->head == QV_TAKE_NONE || aTk[pTkList->head].ss > stNew.ss;
    WORD wPrev = pTkList->head;
    if (!fHead)
        while (aTk[wPrev].nxt != QV_TAKE_NONE && aTk[aTk[wPrev].nxt].ss <= stNew.ss)
            wPrev = aTk[wPrev].nxt;
    aTk[wSlot] = stNew;
    if (fHead) {
        aTk[wSlot].nxt = pTkList->head;
        pTkList->head = wSlot;
    } else {
        aTk[wSlot].nxt = aTk[wPrev].nxt;
        aTk[wPrev].nxt = wSlot;
    }
    GlobalUnlock(pQV->hTkList);
    if (fUpdateDiskTAT && SyncSDiskTAT(pQV) != QV_OK)
        return QVERR_DISK_IO;
    *pTkListEntry = wSlot;
    return QV_OK;
}

/* DeleteTake: unlinks take TkListEntry and marks its entry empty; deleting the last entry
   also drops the empty entries before it from the table (the block keeps its size). 0, -22
   (not in the chain; nothing changed) or -14 (a write failed; the take stays deleted). */
LONG DeleteTake(PQVD pQV, WORD TkListEntry, int16_t fUpdateDiskTAT) {
    auto *pTkList = static_cast<PTKLIST>(GlobalLock(pQV->hTkList));
    TAKE *aTk = pTkList->tk;
    // An ID past the table, 0xFFFF above all, would match the end of the chain.
    WORD wPrev = QV_TAKE_NONE;
    bool fFound = pTkList->head != QV_TAKE_NONE && TkListEntry < pTkList->cnt;
    if (fFound && pTkList->head != TkListEntry) {
        wPrev = pTkList->head;
        while (wPrev != QV_TAKE_NONE && aTk[wPrev].nxt != TkListEntry)
            wPrev = aTk[wPrev].nxt;
        fFound = wPrev != QV_TAKE_NONE;
    }
    if (!fFound) {
        GlobalUnlock(pQV->hTkList);
        return QVERR_TAKE_NOT_FOUND;
    }
    if (wPrev == QV_TAKE_NONE)
        pTkList->head = aTk[TkListEntry].nxt;
    else
        aTk[wPrev].nxt = aTk[TkListEntry].nxt;
    aTk[TkListEntry].ss = -1;
    // A deleted head keeps its entry in the table; any other last entry shortens it.
    if (wPrev != QV_TAKE_NONE && TkListEntry == pTkList->cnt - 1)
        while (pTkList->cnt > 0 && aTk[pTkList->cnt - 1].ss == -1)
            --pTkList->cnt;
    GlobalUnlock(pQV->hTkList);
    return fUpdateDiskTAT && SyncSDiskTAT(pQV) != QV_OK ? QVERR_DISK_IO : QV_OK;
}

/* FindTakeByStamp: the first take of the chain whose stamp equals *pTkStamp byte for byte,
   or QV_TAKE_NONE. */
WORD FindTakeByStamp(const TKLIST *pTkList, const tagSTAMP *pTkStamp) {
    for (WORD i = pTkList->head; i != QV_TAKE_NONE && i < pTkList->cnt; i = pTkList->tk[i].nxt)
        if (std::memcmp(&pTkList->tk[i].Stmp, pTkStamp, sizeof(tagSTAMP)) == 0)
            return i;
    return QV_TAKE_NONE;
}

/* GetTakeID: FindTakeByStamp on the take list behind hTkList; QV_TAKE_NONE without one. */
WORD GetTakeID(HGLOBAL hTkList, const tagSTAMP *pTkStamp) {
    auto *pTkList = static_cast<const TKLIST *>(GlobalLock(hTkList));
    if (!pTkList)
        return QV_TAKE_NONE;
    const WORD wID = FindTakeByStamp(pTkList, pTkStamp);
    GlobalUnlock(hTkList);
    return wID;
}
