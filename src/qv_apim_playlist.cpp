// The playlist functions: replacing one track's playlist, emptying tracks. Each change is
// compiled and uploaded at once; the transport may be running meanwhile.
#include <cstring>

#include "qvint.h"

namespace {

void FreeTrkPlayList(PQVD pQV, int16_t nTrk) {
    if (pQV->hTrkPList[nTrk] != 0)
        GlobalFree(pQV->hTrkPList[nTrk]);
    pQV->hTrkPList[nTrk] = 0;
}

} // namespace

/* qvSetPlayList: replaces the playlist of track nTrk with a copy of the lLength entries at
   aplList (0 empties it). A list that fails the check leaves the previous one in place and
   nothing goes to the card. Returns the compile's result once the list is stored. */
QVRESULT qvSetPlayList(HQV hQV, int16_t nTrk, const QVPLAYLIST *aplList, int32_t lLength) {
    QvCardGuard card(hQV);
    PQVD pQV;
    QVRESULT r = QvEnter(hQV, QV_RULE_DISK, &pQV);
    if (r != QV_OK)
        return r;
    if (nTrk < 0 || nTrk >= QV_TRACKS || lLength < 0)
        return QVERR_BAD_PARAM;
    if (lLength > QV_PLAYLIST_MAX)
        return QVERR_PLAYLIST_TOO_LONG;

    HGLOBAL hNew = 0;
    if (lLength > 0) {
        // At most QV_PLAYLIST_MAX entries here: far below what a DWORD counts.
        const DWORD dwBytes =
            static_cast<DWORD>(static_cast<size_t>(lLength) * sizeof(QVPLAYLIST) + offsetof(TRKPLIST, qvp));
        hNew = GlobalAlloc(GHND, dwBytes);
        if (hNew == 0)
            return QVERR_NO_GLOBAL_MEM;
        TRKPLIST *pList = static_cast<TRKPLIST *>(GlobalLock(hNew));
        pList->cnt = static_cast<WORD>(lLength);
        std::memcpy(pList->qvp, aplList, static_cast<size_t>(lLength) * sizeof(QVPLAYLIST));
        GlobalUnlock(hNew);

        // The check reads the track's installed list; the new one stands there only for it.
        const HGLOBAL hOld = pQV->hTrkPList[nTrk];
        pQV->hTrkPList[nTrk] = hNew;
        r = CheckTrkPlayList(pQV, nTrk);
        pQV->hTrkPList[nTrk] = hOld;
        if (r != QV_OK) {
            GlobalFree(hNew);
            return r;
        }
    }
    FreeTrkPlayList(pQV, nTrk);
    pQV->hTrkPList[nTrk] = hNew;
    return MakeDspYYTrkPlayList(pQV, nTrk);
}

/* qvResetPlayList: empties track nTrk, or all eight for a negative nTrk, compiling each.
   Returns 0, or the result of the last compile that failed. */
QVRESULT qvResetPlayList(HQV hQV, int16_t nTrk) {
    QvCardGuard card(hQV);
    PQVD pQV;
    QVRESULT r = QvEnter(hQV, QV_RULE_DISK, &pQV);
    if (r != QV_OK)
        return r;
    if (nTrk >= QV_TRACKS)
        return QVERR_BAD_PARAM;
    const int16_t nFirst = nTrk < 0 ? 0 : nTrk;
    const int16_t nLast = nTrk < 0 ? QV_TRACKS - 1 : nTrk;
    QVRESULT result = QV_OK;
    for (int16_t t = nFirst; t <= nLast; ++t) {
        FreeTrkPlayList(pQV, t);
        LONG rc = MakeDspYYTrkPlayList(pQV, t);
        if (rc != QV_OK)
            result = rc;
    }
    return result;
}
