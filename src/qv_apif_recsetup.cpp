// The record setup: free space reserved for each armed record channel, and compiling every
// track after the setup changed. A reservation lives only in the card record (lRecSS); the
// take list learns of it only when the recording is saved.
#include "qvint.h"

namespace {

constexpr int kChannels = 2;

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
    WORD awHeld[kChannels] = {QV_TAKE_NONE, QV_TAKE_NONE};
    for (int k = 0; k < kChannels; ++k) {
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
            if (awHeld[0] != QV_TAKE_NONE)
                DeleteTake(pQV, awHeld[0], 0);
            CancelRecordSetup(pQV); // the search's code is what the caller needs
            return r;
        }
        pQV->lRecSS[k] = lSs;
    }
    for (WORD wHeld : awHeld)
        if (wHeld != QV_TAKE_NONE)
            DeleteTake(pQV, wHeld, 0);
    return QvCompileAllTracks(pQV);
}

/* CancelRecordSetup: disarms both channels and drops their reservations; the record range
   stays. Nothing is sent or compiled when nothing was armed or reserved. */
LONG CancelRecordSetup(PQVD pQV) {
    if (pQV->nRecTrk[0] == 0 && pQV->nRecTrk[1] == 0 && pQV->lRecSS[0] == 0 && pQV->lRecSS[1] == 0)
        return QV_OK;
    for (int k = 0; k < kChannels; ++k) {
        pQV->nRecTrk[k] = 0;
        pQV->lRecSS[k] = 0;
    }
    Dsp1SetRecordTracks(pQV->nPortBase, 0, 0);
    return QvCompileAllTracks(pQV);
}
