// Formatting a Sounddisk: the label and the table header are wiped, every sector of the drive
// is read into the card's buffer and written back where it was (a surface scan that never
// crosses the PC bus), each run of bad sectors becomes a hidden take, and the fresh table and
// the label are written last, so that an interrupted format leaves a disk without a label.
#include <cstdint>
#include <cstring>

#include "qvint.h"
#include "qvres.h"

namespace {

/* A bad-sector run starting nowhere: all runs share the name and the all-zero stamp. */
TAKE EmptyBadRun() {
    TAKE tk{};
    szStr2Str(tk.idstr, "Bad Sectors", sizeof(tk.idstr));
    tk.ActSt = kBadSectorRun;
    tk.TkOS = 0;
    tk.nxt = QV_TAKE_NONE;
    return tk;
}

/* Whether a run over sector lSect still lies where a take can be addressed: below the largest
   whole-sector sample address of a signed 32-bit value. Bad sectors above it are reported but
   need no run, since no take is ever placed there. */
bool RunAddressable(LONG lSect) { return (int64_t{lSect} + 1) * kSectSamples <= INT32_MAX; }

/* Writes one sector of the given bytes; true when it was written. */
bool WriteSector(int16_t nPortBase, DWORD dwSect, const BYTE *pbSect) {
    return Dsp1DiskWriteSect(nPortBase, dwSect, 1, reinterpret_cast<const int16_t *>(pbSect)) == 1;
}

/* The empty take list the scan fills with bad-sector runs; false without memory. */
bool NewTakeList(PQVD pQV) {
    pQV->hTkList = GlobalAlloc(GHND, kSectBytes);
    if (!pQV->hTkList)
        return false;
    auto *pTkList = static_cast<PTKLIST>(GlobalLock(pQV->hTkList));
    pTkList->cnt = 0;
    pTkList->head = QV_TAKE_NONE;
    GlobalUnlock(pQV->hTkList);
    return true;
}

/* The surface scan of the format: every sector read into the card's buffer and written back
   from it, 248 at a time, the bad ones the drive reports gathered into runs. Ends with fAbort set on cancel or failure
   (SDiskStat says which); otherwise the last run, which may be empty, is left in *pRun. */
void ScanDrive(HWND hDlg, PQVD pQV, TAKE *pRun) {
    const int16_t nPort = pQV->nPortBase;
    LONG s = 0, r = pQV->lSDiskEndSect;
    int16_t b = 0;
    while (r > 0 && !pQV->fAbort) {
        LONG n = r < kCardBufSects ? r : kCardBufSects;
        // A buffer command the card did not take leaves the step unscanned.
        if (!Dsp1DiskReadSect2Buf(nPort, static_cast<DWORD>(s), static_cast<WORD>(n)) ||
            !Dsp1DiskWriteSectFromBuf(nPort, static_cast<DWORD>(s), static_cast<WORD>(n)) || !QvWaitDiskWork(pQV, 1)) {
            pQV->SDiskStat = QVERR_DISK_IO;
            pQV->fAbort = 1;
            return;
        }
        int16_t nErr = 0;
        LONG lErrSect = 0;
        if (DspYYGetDiskErrorStat(nPort, &nErr, &lErrSect)) {
            const LONG e = lErrSect;
            // A failure outside this step cannot be placed in the scan: the drive is not sound.
            if (e < kTakeAreaSect || e < s || e >= s + n) {
                pQV->SDiskStat = QVERR_DISK_IO;
                pQV->fAbort = 1;
                return;
            }
            ++b;
            char szText[64];
            wsprintf(szText, "%d bad sector(s) found at %ld", b, static_cast<long>(e));
            SetDlgItemText(hDlg, IDC_SDISK_BADSECT, szText);
            if (RunAddressable(e)) {
                if (pRun->len != 0 && pRun->ss + pRun->len == kSectSamples * e) {
                    pRun->len += kSectSamples;
                } else {
                    if (pRun->len != 0) {
                        WORD wID;
                        const LONG lAdd = AddTake(pQV, pRun, &wID, 0);
                        if (lAdd != QV_OK) {
                            pQV->SDiskStat = lAdd;
                            pQV->fAbort = 1;
                            return;
                        }
                    }
                    pRun->ss = kSectSamples * e;
                    pRun->len = kSectSamples;
                }
            }
            n = e - s + 1; // the rest of this step is scanned again
        }
        s += n;
        SendDlgItemMessage(hDlg, IDC_PROGRESS_BAR, QV_PSB_SETPOS, 0, s);
        r -= n;
    }
}

/* The format run, on the dialog's work message. Ends the dialog with 1 when formatted. */
void FormatRun(HWND hDlg) {
    PQVD pQV = QvDiskDialogCard(hDlg);
    if (!pQV)
        return;
    const int16_t nPort = pQV->nPortBase;
    FreeTakeList(pQV);
    QvClearDiskError(nPort);
    BYTE abSect[kSectBytes] = {};
    if (!WriteSector(nPort, 0, abSect) || !WipeTatHeader(nPort)) {
        pQV->SDiskStat = QVERR_DISK_IO;
        EndDialog(hDlg, 0);
        return;
    }
    pQV->SDiskStat = QVERR_NOT_FORMATTED;
    char szSize[32];
    wsprintf(szSize, "%ldMb", static_cast<long>(QV_SECTS_TO_MB(pQV->lSDiskEndSect)));
    SetDlgItemText(hDlg, IDC_SDISK_SIZE, szSize);
    SendDlgItemMessage(hDlg, IDC_PROGRESS_BAR, QV_PSB_SETRANGE, 0, pQV->lSDiskEndSect);
    if (!NewTakeList(pQV)) {
        pQV->SDiskStat = QVERR_NO_GLOBAL_MEM;
        EndDialog(hDlg, 0);
        return;
    }
    TAKE stRun = EmptyBadRun();
    ScanDrive(hDlg, pQV, &stRun);
    if (pQV->fAbort) {
        EndDialog(hDlg, 0); // SDiskStat: -15 after a cancel, else the failure's code
        return;
    }
    if (stRun.len != 0) {
        WORD wID;
        const LONG lAdd = AddTake(pQV, &stRun, &wID, 0);
        if (lAdd != QV_OK) {
            pQV->SDiskStat = lAdd;
            EndDialog(hDlg, 0);
            return;
        }
    }
    // -8: the table was written, but nothing is left to follow it with.
    const LONG lTat = TakeList2DiskTAT(pQV);
    if (lTat != QV_OK) {
        pQV->SDiskStat = lTat;
        EndDialog(hDlg, 0);
        return;
    }
    LoadString(ghInstance, IDS_SDISK_LABEL, reinterpret_cast<LPSTR>(abSect), kSectBytes);
    if (!WriteSector(nPort, 0, abSect)) {
        pQV->SDiskStat = QVERR_DISK_IO;
        EndDialog(hDlg, 0);
        return;
    }
    pQV->SDiskStat = QV_OK;
    QvRenewAfterTakesMoved(pQV);
    EndDialog(hDlg, 1);
}

/* The Cancel command: the button stays enabled; the scan stops at its next test. */
void CancelFormat(HWND, PQVD pQV) { pQV->fAbort = 1; }

} // namespace

/* FormatSDiskDlgProc: the formatting dialog; TRUE for the messages it handles. */
BOOL FormatSDiskDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
    return QvDiskDialogProc(hDlg, message, wParam, lParam, QV_WM_FORMAT_RUN, FormatRun, CancelFormat);
}

/* qvFormatSDisk: formats the card's drive in the modal dialog FORMAT_SDISK owned by hParent.
   0 when formatted; -5, the busy state, -15 (cancelled), -14, -8 or -24. */
QVRESULT qvFormatSDisk(HQV hQV, HWND hParent) {
    QvCardGuard card(hQV);
    PQVD pQV;
    const QVRESULT r = QvEnter(hQV, QV_RULE_BUSY, &pQV);
    if (r != QV_OK)
        return r;
    // A dialog that cannot be made has done nothing; the system makes dialogs in global memory.
    if (QvRunDiskDialog(hQV, hParent, QV_DLG_FORMAT_SDISK, FormatSDiskDlgProc, QVERR_BUSY_FORMAT) == -1)
        return QVERR_NO_GLOBAL_MEM;
    const QVRESULT lStat = pQV->SDiskStat;
    if (lStat == QVERR_NO_GLOBAL_MEM)
        pQV->SDiskStat = QVERR_NOT_FORMATTED;
    return lStat;
}
