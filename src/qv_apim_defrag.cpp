// Defragmenting a Sounddisk: takes move towards the start of the take area, in disk order,
// until the free space is one gap at the end. The data moves inside the card, through its
// sector buffer; a take's table entry is written once its data has been copied, and never is
// the only whole copy of a take overwritten, so that a cut at any point loses nothing.
// Bad-sector runs stay where they are and the other takes are packed around them.
#include <algorithm>
#include <cstdint>

#include "qvint.h"
#include "qvres.h"

namespace {

LONG FirstSect(const TAKE &tk) { return tk.ss / kSectSamples; }
LONG LastSect(const TAKE &tk) { return static_cast<LONG>((int64_t{tk.ss} + tk.len - 1) / kSectSamples); }
LONG SectCount(const TAKE &tk) { return LastSect(tk) - FirstSect(tk) + 1; }

/* The first sector from lDest on where lCount sectors fit before the next bad-sector run.
   A take's own place always qualifies, so a take never moves up. */
LONG PackingPlace(const TKLIST *pTkList, LONG lDest, LONG lCount) {
    for (WORD i = pTkList->head; i != QV_TAKE_NONE; i = pTkList->tk[i].nxt) {
        const TAKE &tk = pTkList->tk[i];
        if (tk.ActSt != kBadSectorRun || LastSect(tk) < lDest)
            continue;
        if (FirstSect(tk) >= lDest + lCount)
            break;
        lDest = LastSect(tk) + 1;
    }
    return lDest;
}

/* Where the run would move the take of chain position wID with the packing point at *plDest;
   advances the packing point past it. The point never goes back: a take that lies before the
   take area stays there and packs nothing below the area, where the table grows. */
LONG PlanMove(const TKLIST *pTkList, WORD wID, LONG *plDest) {
    const TAKE &tk = pTkList->tk[wID];
    const LONG lTo = std::min(PackingPlace(pTkList, *plDest, SectCount(tk)), FirstSect(tk));
    *plDest = std::max(*plDest, lTo + SectCount(tk));
    return lTo;
}

/* Whether a move to lTo overwrites the take's own sectors. */
bool Overlaps(const TAKE &tk, LONG lTo) { return lTo + SectCount(tk) > FirstSect(tk); }

/* The sectors the run will copy, twice for a take that goes by way of free space: the
   progress bar's range. */
LONG SectorsToMove(PQVD pQV) {
    LockedTakes tl(pQV);
    LONG d = kTakeAreaSect, t = 0;
    for (WORD i = tl->head; i != QV_TAKE_NONE; i = tl->tk[i].nxt) {
        const TAKE &tk = tl->tk[i];
        if (tk.ActSt == kBadSectorRun)
            continue;
        const LONG lTo = PlanMove(tl.get(), i, &d);
        if (lTo < FirstSect(tk))
            t += (Overlaps(tk, lTo) ? 2 : 1) * SectCount(tk);
    }
    return t;
}

/* Whether the disk error the card reports (none when the read fails) names a sector of the
   piece of k sectors read at lFrom and written at lTo; errors were cleared when the run began,
   so one elsewhere belongs to no piece of it. */
bool PieceFailed(int16_t nPort, LONG lFrom, LONG lTo, LONG k) {
    int16_t nErr = 0;
    LONG lErrSect = 0;
    if (!DspYYGetDiskErrorStat(nPort, &nErr, &lErrSect))
        return false;
    return (lErrSect >= lFrom && lErrSect < lFrom + k) || (lErrSect >= lTo && lErrSect < lTo + k);
}

/* Copies lCount sectors from lFrom to lTo in pieces through the card's buffer, ascending, so
   that a destination below the source never overwrites sectors not yet copied. After each
   piece the disk error status is asked and one message is dispatched. The sectors copied;
   fewer than lCount after a failure. */
LONG CopySectors(HWND hDlg, PQVD pQV, LONG lFrom, LONG lTo, LONG lCount, LONG *plMoved) {
    const int16_t nPort = pQV->nPortBase;
    LONG lDone = 0;
    while (lDone < lCount) {
        const LONG k = std::min(lCount - lDone, kCardBufSects);
        if (!Dsp1DiskReadSect2Buf(nPort, static_cast<DWORD>(lFrom + lDone), static_cast<WORD>(k)) ||
            !Dsp1DiskWriteSectFromBuf(nPort, static_cast<DWORD>(lTo + lDone), static_cast<WORD>(k)))
            return lDone;
        if (!QvWaitDiskWork(pQV, 0) || PieceFailed(nPort, lFrom + lDone, lTo + lDone, k))
            return lDone;
        lDone += k;
        QvDispatchOneMessage();
        *plMoved += k;
        SendDlgItemMessage(hDlg, IDC_PROGRESS_BAR, QV_PSB_SETPOS, 0, *plMoved);
    }
    return lDone;
}

/* Moves take wID down to sector lTo in its place in the chain, the places apart: the take
   list names the new place while the data moves, the table on disk the old one until the copy
   is complete, so a cut at any point leaves the take whole where the disk names it. 0; -14
   (also in SDiskStat); or -8 when the table's record of the disk could not grow. */
LONG MoveInChain(HWND hDlg, PQVD pQV, WORD wID, LONG lTo, LONG *plMoved) {
    TAKE tk;
    {
        LockedTakes tl(pQV);
        tk = tl->tk[wID];
    }
    const LONG lFrom = FirstSect(tk), lCount = SectCount(tk);
    const auto SetPlace = [&](LONG lSect) {
        LockedTakes tl(pQV);
        tl->tk[wID].ss = tk.ss + kSectSamples * (lSect - lFrom);
    };
    SetPlace(lTo);
    if (CopySectors(hDlg, pQV, lFrom, lTo, lCount, plMoved) != lCount) {
        SetPlace(lFrom);
        pQV->SDiskStat = QVERR_DISK_IO;
        return QVERR_DISK_IO;
    }
    const LONG r = SyncSDiskTAT(pQV);
    if (r == QVERR_DISK_IO)
        pQV->SDiskStat = QVERR_DISK_IO;
    return r;
}

/* Moves take wID to sector lTo, a place apart from its own, wherever that lies in the chain:
   the data is copied whole, the take entered at the new place and then deleted at the old
   one, each through the table functions; the old place stays complete until its entry is
   gone. The new entry's ID in *pwNew. 0; -14 (also in SDiskStat); or -8 or -24 when the table
   could not take the new entry, which changed nothing. */
LONG MoveApart(HWND hDlg, PQVD pQV, WORD wID, LONG lTo, LONG *plMoved, WORD *pwNew) {
    TAKE tk;
    {
        LockedTakes tl(pQV);
        tk = tl->tk[wID];
    }
    const LONG lFrom = FirstSect(tk), lCount = SectCount(tk);
    if (CopySectors(hDlg, pQV, lFrom, lTo, lCount, plMoved) != lCount) {
        pQV->SDiskStat = QVERR_DISK_IO;
        return QVERR_DISK_IO;
    }
    tk.ss += kSectSamples * (lTo - lFrom);
    tk.nxt = QV_TAKE_NONE;
    LONG r = AddTake(pQV, &tk, pwNew, 1);
    if (r == QV_OK)
        r = DeleteTake(pQV, wID, 1);
    if (r == QVERR_DISK_IO)
        pQV->SDiskStat = QVERR_DISK_IO;
    return r;
}

/* A take whose new place overlaps its old one cannot be copied there without overwriting the
   only whole copy before the table names the new one. It goes by way of free space apart
   from both: there first, then to its place, each a move apart. Without such space it stays
   where it is (false). */
bool ScratchFor(PQVD pQV, LONG lFrom, LONG lTo, LONG lCount, LONG *plSect) {
    LONG lSs = 0;
    if (GetSmallestFreeSpace(pQV, lCount * kSectSamples, &lSs) != QV_OK)
        return false;
    *plSect = lSs / kSectSamples;
    return *plSect + lCount <= lTo || *plSect >= lFrom + lCount;
}

LONG MoveByScratch(HWND hDlg, PQVD pQV, WORD wID, LONG lTo, LONG lScratch, LONG *plMoved) {
    WORD wAtScratch = QV_TAKE_NONE, wFinal = QV_TAKE_NONE;
    const LONG r = MoveApart(hDlg, pQV, wID, lScratch, plMoved, &wAtScratch);
    return r != QV_OK ? r : MoveApart(hDlg, pQV, wAtScratch, lTo, plMoved, &wFinal);
}

/* Whether a bad-sector run lies between sector lTo and take wID. */
bool BadRunBetween(const TKLIST *pTkList, LONG lTo, WORD wID) {
    for (WORD i = pTkList->head; i != wID && i != QV_TAKE_NONE; i = pTkList->tk[i].nxt)
        if (pTkList->tk[i].ActSt == kBadSectorRun && FirstSect(pTkList->tk[i]) >= lTo)
            return true;
    return false;
}

/* The defragmentation run, on the dialog's work message. Ends the dialog with 1 when it ran
   to the end. */
void DefragmentRun(HWND hDlg) {
    PQVD pQV = QvDiskDialogCard(hDlg);
    if (!pQV)
        return;
    SendDlgItemMessage(hDlg, IDC_PROGRESS_BAR, QV_PSB_SETRANGE, 0, SectorsToMove(pQV));
    QvClearDiskError(pQV->nPortBase);
    LONG d = kTakeAreaSect, m = 0;
    LONG lFailed = QV_OK;
    bool fMoved = false;
    WORD wID;
    {
        LockedTakes tl(pQV);
        wID = tl->head;
    }
    while (wID != QV_TAKE_NONE && !pQV->fAbort) {
        LONG lTo;
        WORD wNext;
        bool fAcross;
        TAKE tk;
        {
            LockedTakes tl(pQV);
            tk = tl->tk[wID];
            wNext = tk.nxt;
            if (tk.ActSt == kBadSectorRun) {
                wID = wNext;
                continue;
            }
            lTo = PlanMove(tl.get(), wID, &d);
            fAcross = BadRunBetween(tl.get(), lTo, wID);
        }
        LONG lScratch = 0;
        if (lTo < FirstSect(tk) && Overlaps(tk, lTo) &&
            !ScratchFor(pQV, FirstSect(tk), lTo, SectCount(tk), &lScratch)) {
            d = LastSect(tk) + 1; // no room to move it safely: it stays, and packing goes on after it
            lTo = FirstSect(tk);
        }
        if (lTo < FirstSect(tk)) {
            char szName[kTakeNameLen + 1];
            Str2szStr(szName, tk.idstr, kTakeNameLen);
            SetDlgItemText(hDlg, IDC_DEFRAG_TAKE, szName);
            WORD wNew = QV_TAKE_NONE;
            lFailed = Overlaps(tk, lTo) ? MoveByScratch(hDlg, pQV, wID, lTo, lScratch, &m)
                      : fAcross         ? MoveApart(hDlg, pQV, wID, lTo, &m, &wNew)
                                        : MoveInChain(hDlg, pQV, wID, lTo, &m);
            fMoved = true;
            if (lFailed != QV_OK)
                pQV->fAbort = 1;
        }
        wID = wNext;
    }
    if (fMoved)
        QvRenewAfterTakesMoved(pQV);
    // A table that could not take a moved entry is no disk error: its code is the end value.
    EndDialog(hDlg, lFailed != QV_OK && lFailed != QVERR_DISK_IO ? lFailed : pQV->fAbort ? 0 : 1);
}

/* The Cancel command: the button is disabled and the text says that the run ends; the take
   being moved is finished first. */
void CancelDefragment(HWND hDlg, PQVD pQV) {
    EnableWindow(GetDlgItem(hDlg, IDCANCEL), FALSE);
    char szText[256];
    LoadString(ghInstance, IDS_ABORT_DEFRAG, szText, sizeof(szText));
    SetDlgItemText(hDlg, IDC_DEFRAG_TEXT, szText);
    pQV->fAbort = 1;
}

} // namespace

/* DefragmentSDiskDlgProc: the defragmenting dialog; TRUE for the messages it handles. */
BOOL DefragmentSDiskDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
    return QvDiskDialogProc(hDlg, message, wParam, lParam, QV_WM_DEFRAG_RUN, DefragmentRun, CancelDefragment);
}

/* qvDefragmentSDisk: packs the takes of the card's disk in the modal dialog DEFRAGMENT_SDISK
   owned by hParent. 0 (also after a cancel), -14 after a disk error, -5, the disk state or
   the busy state. */
QVRESULT qvDefragmentSDisk(HQV hQV, HWND hParent) {
    QvCardGuard card(hQV);
    PQVD pQV;
    const QVRESULT r = QvEnter(hQV, QV_RULE_DISK_BUSY, &pQV);
    if (r != QV_OK)
        return r;
    const int nEnd = QvRunDiskDialog(hQV, hParent, QV_DLG_DEFRAGMENT_SDISK, DefragmentSDiskDlgProc, QVERR_BUSY_DEFRAG);
    if (nEnd == -1)
        return QVERR_NO_GLOBAL_MEM; // no dialog, nothing done
    return nEnd < 0 ? nEnd : pQV->SDiskStat;
}
