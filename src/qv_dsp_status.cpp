// Commands every program answers: status, locator, disk error, debug values, serial number and
// stop; the idle wait built on the status; and the module loader, which polls it.
#include "qv_dspcmd.h"
#include "qvint.h"

/* DspIdleWait: reads the status until its busy bits are clear. A status read that fails
   yields 0 and ends the wait; a firmware that stays busy is given up on after
   QV_IDLE_WAIT_MS, and the command then goes ahead. */
void DspIdleWait(int16_t nPortBase) {
    DWORD dwStart = ElapsedTimeSince(0);
    while (DspXXGetStatus(nPortBase) & DSP_STATUS_BUSY) {
        if (TimeIsUp(dwStart, QV_IDLE_WAIT_MS)) // bound: QV_IDLE_WAIT_MS
            return;
    }
}

/* DspXXGetStatus: the status word, 0 to 0xFFFFFF; 0 on failure. */
LONG DspXXGetStatus(int16_t nPortBase) {
    LONG lStatus = 0;
    if (!DspCmdBegin(nPortBase, DSP_VEC_STATUS, false) || !DspRecvW24(nPortBase, &lStatus, 1))
        return 0;
    return lStatus;
}

/* DspYYGetCloc: the current location, an SL; 0 on failure. */
LONG DspYYGetCloc(int16_t nPortBase) {
    LONG alWords[2];
    if (!DspCmdBegin(nPortBase, DSP_VEC_CLOC, false) || !DspRecvW24(nPortBase, alWords, 2))
        return 0;
    return SLJoin(alWords[0], alWords[1]);
}

/* DspYYGetDiskErrorStat: stores the error status and its sector, then returns 1 when the
   status is non-zero; 0 when it is zero or the exchange failed. */
int16_t DspYYGetDiskErrorStat(int16_t nPortBase, int16_t *pnSDiskErrStat, LONG *plSDiskErrSect) {
    const WORD wItem = 1;
    WORD wStat = 0;
    if (!DspCmdHead(nPortBase, DSP_VEC_GET, false, &wItem, 1) || !DspRecvW16L(nPortBase, &wStat, 1))
        return 0;
    *pnSDiskErrStat = static_cast<int16_t>(wStat);
    if (!DspRecvW24(nPortBase, plSDiskErrSect, 1))
        return 0;
    return wStat != 0 ? 1 : 0;
}

/* DspYYGetDebugVal: wNofVal firmware values into plBuf; 1 when all came. */
int16_t DspYYGetDebugVal(int16_t nPortBase, WORD wNofVal, LONG *plBuf) {
    const WORD awHead[2] = {14, wNofVal};
    return DspCmdHead(nPortBase, DSP_VEC_GET, false, awHead, 2) && DspRecvW24(nPortBase, plBuf, wNofVal) ? 1 : 0;
}

/* Dsp1GetSerialNumber: twelve hexadecimal digits, the second reply word first; the buffer
   is left alone on failure. */
int16_t Dsp1GetSerialNumber(int16_t nPortBase, char *szSerialNr) {
    const WORD wItem = 0;
    LONG alWords[2];
    if (!DspCmdHead(nPortBase, DSP_VEC_GET, false, &wItem, 1) || !DspRecvW24(nPortBase, alWords, 2))
        return 0;
    wsprintf(szSerialNr, "%06lX%06lX", static_cast<unsigned long>(alWords[1]), static_cast<unsigned long>(alWords[0]));
    return 1;
}

/* DspYYStop: stops playback and recording; 1 when the vector was taken. The stop has no
   words after it, so only the card taking the vector says that it stops. */
int16_t DspYYStop(int16_t nPortBase) {
    return DspCmdBegin(nPortBase, DSP_VEC_STOP, false) && DspVectorTaken(nPortBase, QV_STEP_TIMEOUT_MS) ? 1 : 0;
}

/* DspReloadModule: loads a program module into the running program 0: idle wait, vector
   0x13, the module bytes one per word. Returns 0, -9, -7 or -12. */
int16_t DspReloadModule(int16_t nPortBase, LPCSTR szFileName, WORD wTime) {
    DSPPROG prog;
    int16_t nResult = DspReadProgram(szFileName, false, &prog);
    if (nResult != 0)
        return nResult;
    DspIdleWait(nPortBase);
    bool fSent = DspComVector(nPortBase, DSP_VEC_MODULE, wTime) && DspSendProgramBytes(nPortBase, &prog, wTime);
    DspFreeProgram(&prog);
    return fSent ? 0 : QVERR_DSP_TIMEOUT;
}
