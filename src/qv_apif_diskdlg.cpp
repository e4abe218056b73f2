// What the formatting and defragmenting dialogs share: running a dialog for a card with its
// busy state, the start-up that hands the work to a posted message, the wait for the card's
// disk work while other windows keep running, and bringing the card's playlists and record
// setup in line with a disk whose takes changed.
#include "qv_dspcmd.h"
#include "qvint.h"
#include "qvres.h"

namespace {
constexpr WORD kRecordProp = 0; // indexed property of a disk dialog holding the card's handle

/* The creation message of a disk dialog: centred, the card's handle kept as indexed property
   0, and the work posted, so that it starts once the dialog shows. */
void StartDiskDialog(HWND hDlg, LPARAM lParam, UINT uWorkMessage) {
    const HQV hQV = static_cast<HQV>(lParam);
    ScreenCenterWindow(hDlg);
    QvRecord(hQV)->fAbort = 0;
    SetIndexedProp(hDlg, kRecordProp, hQV);
    PostMessage(hDlg, uWorkMessage, 0, 0);
}

} // namespace

/* QvRunDiskDialog: runs the dialog modally with the card in busy state lBusy and the card's
   handle as its creation parameter. The dialog's end value, or -1 when it could not be made
   (then nothing was done). */
int QvRunDiskDialog(HQV hQV, HWND hParent, LPCSTR szTemplate, DLGPROC lpDlgProc, LONG lBusy) {
    PQVD pQV = QvRecord(hQV);
    pQV->BusyStat = lBusy;
    const int nResult = DialogBoxParam(ghInstance, szTemplate, hParent, lpDlgProc, static_cast<LPARAM>(hQV));
    pQV->BusyStat = 0;
    return nResult;
}

/* QvDiskDialogCard: the card record of a disk dialog; null once it is being destroyed. */
PQVD QvDiskDialogCard(HWND hDlg) {
    const HANDLE hQV = GetIndexedProp(hDlg, kRecordProp);
    return hQV ? QvRecord(hQV) : nullptr;
}

/* QvDiskDialogProc: what both disk dialog procedures do. Creation hands the work to the
   posted uWorkMessage, which runs pfnWork; the Cancel command calls pfnCancel; destruction
   stops the work at its next test. TRUE for the messages it handles. */
BOOL QvDiskDialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam, UINT uWorkMessage, void (*pfnWork)(HWND),
                      void (*pfnCancel)(HWND, PQVD)) {
    if (message == WM_INITDIALOG) {
        StartDiskDialog(hDlg, lParam, uWorkMessage);
        return TRUE;
    }
    if (message == WM_COMMAND && wParam == IDCANCEL) {
        if (PQVD pQV = QvDiskDialogCard(hDlg))
            pfnCancel(hDlg, pQV);
        return TRUE;
    }
    if (message == WM_DESTROY) {
        if (PQVD pQV = QvDiskDialogCard(hDlg))
            pQV->fAbort = 1;
        RemoveIndexedProp(hDlg, kRecordProp);
        return TRUE;
    }
    if (message == uWorkMessage) {
        pfnWork(hDlg);
        return TRUE;
    }
    return FALSE;
}

/* QvDispatchOneMessage: removes one pending message of any window, if there is one, and
   translates and dispatches it, so that Cancel, the status timer and the application run
   while the card works. */
void QvDispatchOneMessage(void) {
    MSG msg;
    if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

/* QvWaitDiskWork: dispatches messages until the card's busy bits clear, or (fStopOnAbort) the
   dialog is told to stop. 0 when the card stayed busy for QV_IDLE_WAIT_MS: its disk work
   cannot be trusted then. */
int16_t QvWaitDiskWork(PQVD pQV, int16_t fStopOnAbort) {
    const DWORD dwStart = ElapsedTimeSince(0);
    while (DspXXGetStatus(pQV->nPortBase) & DSP_STATUS_BUSY) {
        if (fStopOnAbort && pQV->fAbort)
            return 1;
        if (TimeIsUp(dwStart, QV_IDLE_WAIT_MS)) // bound: QV_IDLE_WAIT_MS
            return 0;
        QvDispatchOneMessage();
    }
    return 1;
}

/* QvClearDiskError: the card keeps the first disk error of a failed transfer until it is read;
   one left from work before a dialog's run would be read as the failure of its first step. */
void QvClearDiskError(int16_t nPortBase) {
    int16_t nErr = 0;
    LONG lErrSect = 0;
    (void)DspYYGetDiskErrorStat(nPortBase, &nErr, &lErrSect);
}

/* QvRenewAfterTakesMoved: after a format, or a defragmentation that moved takes, the card must
   not play positions of takes that are gone or moved, nor record into space that a moved take
   now fills: the record space is reserved anew (a recording still waiting to be saved lay in
   the old space and is given up) and all eight tracks are compiled again. */
LONG QvRenewAfterTakesMoved(PQVD pQV) {
    pQV->lRecStoppedLoc = 0;
    return UpdateRecordSetup(pQV);
}
