// The record setup: free space reserved for each armed record channel, and compiling every
// track after the setup changed. A reservation lives only in the card record (lRecSS); the
// take list learns of it only when the recording is saved.
#include <algorithm>

#include "qvint.h"

namespace {

WORD TakeListCount(PQVD pQV) {
    auto *pTkList = static_cast<const TKLIST *>(GlobalLock(pQV->hTkList));
    const WORD wCnt = pTkList->cnt;
    GlobalUnlock(pQV->hTkList);
    return wCnt;
}

/* Removes the channels' temporary takes. A removed head entry is not cut from the table, so
   the count is set back as well: the table must count only what the disk's table counts, or
   a later take in such a slot would be written without the header that counts it. */
void DropHeldSpace(PQVD pQV, const WORD *awHeld, WORD wCnt) {
    for (int k = 0; k < kRecChannels; ++k)
        if (awHeld[k] != QV_TAKE_NONE)
            DeleteTake(pQV, awHeld[k], 0);
    auto *pTkList = static_cast<PTKLIST>(GlobalLock(pQV->hTkList));
    pTkList->cnt = std::min(pTkList->cnt, wCnt);
    GlobalUnlock(pQV->hTkList);
}

} // namespace

/* QvCompileAllTracks: compiles tracks 0 to 7, all of them even after a failure; the result
   of the last compile that failed, or 0. */
LONG QvCompileAllTracks(PQVD pQV) {
    LONG lResult = QV_OK;
    for (int16_t nTrk = 0; nTrk < QV_TRACKS; ++nTrk) {
        const LONG r = MakeDspYYTrkPlayList(pQV, nTrk);
        if (r != QV_OK)
            lResult = r;
    }
    return lResult;
}

/* UpdateRecordSetup: reserves for each armed channel the smallest free space that holds the
   record range, then compiles every track. Channel 1's space is entered into the take list
   for the length of channel 2's search, so that the two never overlap. A failed search or
   entry cancels the whole setup and returns its code (-23, -24, -8). */
LONG UpdateRecordSetup(PQVD pQV) {
    const bool fRange = pQV->lRecLoc < pQV->lRecEndLoc && pQV->lRecLoc >= 0 && pQV->lRecEndLoc >= 0;
    const LONG lLen = pQV->lRecEndLoc - pQV->lRecLoc;
    WORD awHeld[kRecChannels] = {QV_TAKE_NONE, QV_TAKE_NONE};
    const WORD wCnt = TakeListCount(pQV);
    for (int k = 0; k < kRecChannels; ++k) {
        if (!fRange || pQV->nRecTrk[k] == 0) {
            pQV->lRecSS[k] = 0;
            continue;
        }
        LONG lSs = 0;
        LONG r = GetSmallestFreeSpace(pQV, lLen, &lSs);
        if (r == QV_OK) {
            TAKE tk{};
            tk.ss = lSs;
            tk.len = lLen;
            tk.nxt = QV_TAKE_NONE;
            r = AddTake(pQV, &tk, &awHeld[k], 0);
        }
        if (r != QV_OK) {
            DropHeldSpace(pQV, awHeld, wCnt);
            CancelRecordSetup(pQV); // the search's code is what the caller needs
            return r;
        }
        pQV->lRecSS[k] = lSs;
    }
    DropHeldSpace(pQV, awHeld, wCnt);
    return QvCompileAllTracks(pQV);
}

/* CancelRecordSetup: disarms both channels and drops their reservations; the record range
   stays. Nothing is sent or compiled when nothing was armed or reserved. */
LONG CancelRecordSetup(PQVD pQV) {
    if (pQV->nRecTrk[0] == 0 && pQV->nRecTrk[1] == 0 && pQV->lRecSS[0] == 0 && pQV->lRecSS[1] == 0)
        return QV_OK;
    for (int k = 0; k < kRecChannels; ++k) {
        pQV->nRecTrk[k] = 0;
        pQV->lRecSS[k] = 0;
    }
    const bool fSent = Dsp1SetRecordTracks(pQV->nPortBase, 0, 0);
    const LONG r = QvCompileAllTracks(pQV);
    return r != QV_OK ? r : fSent ? QV_OK : QVERR_DSP_TIMEOUT;
}
