// The take functions for applications: the disk state, free space, creating and deleting
// takes, finding, counting and enumerating them, new stamps, and a take's name and
// sample-rate id. Applications know a take only by its stamp; the take ID stays inside.
#include <algorithm>
#include <cstring>

#include "qvint.h"

namespace {

constexpr int16_t kMaxRateId = QV_TAKE_RATE_IDS - 1;

/* Calls f on each take that applications see, in chain order, until f returns true. */
template <typename F> void ForVisibleTakes(const TKLIST *pTkList, F f) {
    for (WORD i = pTkList->head; i != QV_TAKE_NONE && i < pTkList->cnt; i = pTkList->tk[i].nxt) {
        // The open's check let only chains through valid entries in; changes keep them so.
        QV_ASSERT(pTkList->tk[i].nxt == QV_TAKE_NONE || pTkList->tk[i].nxt < pTkList->cnt);
        if (pTkList->tk[i].ActSt != kBadSectorRun && f(pTkList->tk[i]))
            return;
    }
}

/* The common start of the functions that act on one take: the entry rule, then the
   argument test (fBadParam: -4), then the take by its stamp (-22); f then works on the take
   in the locked take list. */
template <typename F>
QVRESULT WithTake(HQV hQV, enum QvEntryRule rule, const tagSTAMP *pstTkStamp, bool fBadParam, F f) {
    PQVD pQV;
    if (fBadParam) {
        const QVRESULT r = QvEnter(hQV, rule, &pQV);
        return r != QV_OK ? r : QVERR_BAD_PARAM;
    }
    WORD wID;
    const QVRESULT r = QvEnterTake(hQV, rule, pstTkStamp, &pQV, &wID);
    if (r != QV_OK)
        return r;
    LockedTakes tl(pQV);
    return f(pQV, tl.get(), wID);
}

/* Writes a changed take to the table on disk; 0 or -14 (the change stays in memory). */
QVRESULT WriteTakeEntry(PQVD pQV) { return SyncSDiskTAT(pQV); }

} // namespace

/* Str2szStr: the first `length` characters of the name field s as a string in sz, without
   its trailing blanks; leading and inner blanks stay. Writes at most length + 1 bytes. */
void Str2szStr(char *sz, const char *s, int16_t length) {
    if (length < 0)
        length = 0;
    std::memcpy(sz, s, static_cast<size_t>(length));
    int16_t i = length;
    while (i > 0 && sz[i - 1] == ' ')
        sz[--i] = '\0';
    if (i == length)
        sz[length] = '\0';
}

/* szStr2Str: the string sz into the name field s of `length` characters, cut to that length
   and padded with blanks; no NUL is written. */
void szStr2Str(char *s, const char *sz, int16_t length) {
    int16_t i = 0;
    for (; i < length && sz[i] != '\0'; ++i)
        s[i] = sz[i];
    for (; i < length; ++i)
        s[i] = ' ';
}

/* MakeDefaultTakeName: slot number + 1, left-aligned in 12 characters, and a blank. */
void MakeDefaultTakeName(char *idstr, WORD nSlot) {
    char buf[32];
    wsprintf(buf, "%-12d", nSlot + 1);
    std::memcpy(idstr, buf, kTakeNameLen - 1);
    idstr[kTakeNameLen - 1] = ' ';
}

/* AddNewTake: an ordinary take at lSs of lLen samples under *pStamp, with the card's rate id
   and the default name of the slot it goes into; added with the table written to disk. */
LONG AddNewTake(PQVD pQV, LONG lSs, LONG lLen, const tagSTAMP *pStamp) {
    TAKE tk{};
    tk.ss = lSs;
    tk.len = lLen;
    tk.ActSt = 0;
    tk.TkOS = Srate2TkOS(pQV->wSrate) & 7;
    tk.Stmp = *pStamp;
    tk.nxt = QV_TAKE_NONE;
    {
        LockedTakes tl(pQV);
        MakeDefaultTakeName(tk.idstr, NextTakeSlot(tl.get()));
    }
    WORD wID;
    return AddTake(pQV, &tk, &wID, 1);
}

/* qvIsSDiskFormatted: the Sounddisk state, 0 when the disk is usable. */
QVRESULT qvIsSDiskFormatted(HQV hQV) {
    QvCardGuard card(hQV);
    PQVD pQV;
    const QVRESULT r = QvEnter(hQV, QV_RULE_HANDLE, &pQV);
    return r != QV_OK ? r : pQV->SDiskStat;
}

/* qvGetNthLargestFreeSpace: the size of the nN-th largest gap, 0 when there are fewer. */
QVRESULT qvGetNthLargestFreeSpace(HQV hQV, int16_t nN, int32_t *plFreeSpSize) {
    QvCardGuard card(hQV);
    *plFreeSpSize = 0;
    PQVD pQV;
    const QVRESULT r = QvEnter(hQV, QV_RULE_DISK, &pQV);
    return r != QV_OK ? r : GetNthLargestFreeSpace(pQV, nN, plFreeSpSize);
}

QVRESULT QvEnterTake(HQV hQV, enum QvEntryRule rule, const tagSTAMP *pstTkStamp, PQVD *ppQV, WORD *pwID) {
    const QVRESULT r = QvEnter(hQV, rule, ppQV);
    if (r != QV_OK)
        return r;
    *pwID = GetTakeID((*ppQV)->hTkList, pstTkStamp);
    return *pwID == QV_TAKE_NONE ? QVERR_TAKE_NOT_FOUND : QV_OK;
}

/* qvTakeDelete: deletes the take and recompiles every track, since playlists may name it.
   A failed compile is reported although the take is gone. */
QVRESULT qvTakeDelete(HQV hQV, const tagSTAMP *pstTkStamp) {
    QvCardGuard card(hQV);
    PQVD pQV;
    WORD wID;
    QVRESULT r = QvEnterTake(hQV, QV_RULE_DISK_BUSY, pstTkStamp, &pQV, &wID);
    if (r != QV_OK)
        return r;
    r = DeleteTake(pQV, wID, 1);
    return r != QV_OK ? r : QvCompileAllTracks(pQV);
}

/* qvTakeCreate: a take of lLength samples in the smallest gap that holds it, named after
   its slot. Reserved record space is not in the take list, so the record setup is given up
   before the gap is used. */
QVRESULT qvTakeCreate(HQV hQV, const tagSTAMP *pstTkStamp, int32_t lLength) {
    QvCardGuard card(hQV);
    PQVD pQV;
    QVRESULT r = QvEnter(hQV, QV_RULE_DISK_BUSY, &pQV);
    if (r != QV_OK)
        return r;
    // A take below one sample would break the table at the next open.
    if (lLength < 1)
        return QVERR_BAD_PARAM;
    if (GetTakeID(pQV->hTkList, pstTkStamp) != QV_TAKE_NONE)
        return QVERR_TAKE_EXISTS;
    LONG lSs = 0;
    r = GetSmallestFreeSpace(pQV, lLength, &lSs);
    if (r != QV_OK)
        return r;
    pQV->lRecStoppedLoc = 0;
    r = CancelRecordSetup(pQV);
    if (r != QV_OK)
        return r;
    return AddNewTake(pQV, lSs, lLength, pstTkStamp);
}

/* qvTakeExist: the take's length in samples. */
QVRESULT qvTakeExist(HQV hQV, const tagSTAMP *pstTkStamp, int32_t *plLength) {
    QvCardGuard card(hQV);
    *plLength = 0;
    return WithTake(hQV, QV_RULE_DISK, pstTkStamp, false, [&](PQVD, PTKLIST pTkList, WORD wID) {
        *plLength = pTkList->tk[wID].len;
        return QV_OK;
    });
}

/* qvGetUniqueTakeStamp: a new stamp made for the card's ID, whatever the disk's state. */
QVRESULT qvGetUniqueTakeStamp(HQV hQV, tagSTAMP *pstTkStamp) {
    QvCardGuard card(hQV);
    const int16_t id = QvCardID(hQV);
    if (id < 0)
        return QVERR_BAD_HANDLE;
    *pstTkStamp = GetStamp(id);
    return QV_OK;
}

/* qvGetTakeCount: the takes applications see; bad-sector runs are left out. */
QVRESULT qvGetTakeCount(HQV hQV, int32_t *plCount) {
    QvCardGuard card(hQV);
    *plCount = 0;
    PQVD pQV;
    const QVRESULT r = QvEnter(hQV, QV_RULE_DISK, &pQV);
    if (r != QV_OK)
        return r;
    LockedTakes tl(pQV);
    int32_t lCount = 0;
    ForVisibleTakes(tl.get(), [&](const TAKE &) {
        ++lCount;
        return false;
    });
    *plCount = lCount;
    return QV_OK;
}

/* qvGetTakeStamp: the stamp of the visible take at lIndex, in disk order. */
QVRESULT qvGetTakeStamp(HQV hQV, int32_t lIndex, tagSTAMP *pstTkStamp) {
    QvCardGuard card(hQV);
    PQVD pQV;
    const QVRESULT r = QvEnter(hQV, QV_RULE_DISK, &pQV);
    if (r != QV_OK)
        return r;
    if (lIndex < 0)
        return QVERR_TAKE_NOT_FOUND;
    LockedTakes tl(pQV);
    int32_t lAt = 0;
    const TAKE *pFound = nullptr;
    ForVisibleTakes(tl.get(), [&](const TAKE &tk) {
        if (lAt++ != lIndex)
            return false;
        pFound = &tk;
        return true;
    });
    if (!pFound)
        return QVERR_TAKE_NOT_FOUND;
    *pstTkStamp = pFound->Stmp;
    return QV_OK;
}

/* qvGetTakeName: the name without trailing blanks, cut to fit nLength bytes with its NUL;
   a buffer without room for the NUL is refused. */
QVRESULT qvGetTakeName(HQV hQV, const tagSTAMP *pstTkStamp, char *pszName, int16_t nLength) {
    QvCardGuard card(hQV);
    return WithTake(hQV, QV_RULE_DISK, pstTkStamp, nLength < 1, [&](PQVD, PTKLIST pTkList, WORD wID) {
        Str2szStr(pszName, pTkList->tk[wID].idstr, std::min<int16_t>(static_cast<int16_t>(nLength - 1), kTakeNameLen));
        return QV_OK;
    });
}

/* qvSetTakeName: the name from a string, cut to 13 characters, written to the table. */
QVRESULT qvSetTakeName(HQV hQV, const tagSTAMP *pstTkStamp, const char *pszName) {
    QvCardGuard card(hQV);
    return WithTake(hQV, QV_RULE_DISK_BUSY, pstTkStamp, false, [&](PQVD pQV, PTKLIST pTkList, WORD wID) {
        szStr2Str(pTkList->tk[wID].idstr, pszName, kTakeNameLen);
        return WriteTakeEntry(pQV);
    });
}

/* qvGetTakeOSrateID: the take's sample-rate id, 0 to 7. */
QVRESULT qvGetTakeOSrateID(HQV hQV, const tagSTAMP *pstTkStamp, int16_t *pidOSrate) {
    QvCardGuard card(hQV);
    return WithTake(hQV, QV_RULE_DISK, pstTkStamp, false, [&](PQVD, PTKLIST pTkList, WORD wID) {
        *pidOSrate = pTkList->tk[wID].TkOS;
        return QV_OK;
    });
}

/* qvSetTakeOSrateID: sets the sample-rate id (0 to 6) and writes the entry to the table. */
QVRESULT qvSetTakeOSrateID(HQV hQV, const tagSTAMP *pstTkStamp, int16_t idOSrate) {
    QvCardGuard card(hQV);
    const bool fBad = idOSrate < 0 || idOSrate > kMaxRateId;
    return WithTake(hQV, QV_RULE_DISK_BUSY, pstTkStamp, fBad, [&](PQVD pQV, PTKLIST pTkList, WORD wID) {
        pTkList->tk[wID].TkOS = static_cast<BYTE>(idOSrate) & 7;
        return WriteTakeEntry(pQV);
    });
}
