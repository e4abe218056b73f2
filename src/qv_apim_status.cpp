// Status poll, locator, meters and serial number.
#include "qvint.h"

namespace {

constexpr DWORD kPollIntervalMs = 500;

// The meters go straight into the caller's array; a card that does not answer gives -12.
QVRESULT ReadMeters(HQV hQV, int16_t (*read)(int16_t, LONG *), int32_t *alMeters) {
    PQVD pQV;
    QVRESULT r = QvEnter(hQV, QV_RULE_HANDLE, &pQV);
    if (r != QV_OK)
        return r;
    return read(pQV->nPortBase, alMeters) ? QV_OK : QVERR_DSP_TIMEOUT;
}

} // namespace

/* qvPollStatus: the digital input rate the timer found (when the clock follows it), a disk
   error or a low audio buffer at most every 500 ms, else the busy state. */
QVRESULT qvPollStatus(HQV hQV, int32_t *plDRcvSRate) {
    QvCardGuard card(hQV);
    *plDRcvSRate = 0;
    if (CheckQVValidHandle(hQV) != QV_OK)
        return QVERR_BAD_HANDLE;
    PQVD pQV = QvRecord(hQV);
    LONG peaks[2];
    if (!Dsp1GetInpPeaks(pQV->nPortBase, peaks))
        return QVERR_DSP_TIMEOUT;
    if (pQV->SDiskStat != 0)
        return pQV->SDiskStat;
    QVRESULT r = QV_OK;
    if (ElapsedTimeSince(pQV->dwLastPollTm) >= kPollIntervalMs) {
        pQV->dwLastPollTm = ElapsedTimeSince(0);
        int16_t errStat = 0;
        LONG errSect = 0;
        // A disk dialog's run reads the card's disk error after each of its steps; taken here,
        // its failure would pass unseen there.
        const bool fDialogRuns = pQV->BusyStat == QVERR_BUSY_FORMAT || pQV->BusyStat == QVERR_BUSY_DEFRAG;
        if (!fDialogRuns && DspYYGetDiskErrorStat(pQV->nPortBase, &errStat, &errSect))
            r = QVERR_DISK_IO;
        if (r == QV_OK && pQV->BusyStat == QVERR_BUSY_PLAYREC &&
            Dsp124GetAudioBufMinimum(pQV->nPortBase) < static_cast<LONG>(pQV->wSrate / 16))
            r = QVERR_BUFFER_LOW;
    }
    if (QvClockFollowsDigitalInput(pQV))
        *plDRcvSRate = pQV->wDigRcvSrate;
    return r != QV_OK ? r : pQV->BusyStat;
}

/* qvGetCurrentLocator: the card's locator; a read that fails gives 0 and still succeeds. */
QVRESULT qvGetCurrentLocator(HQV hQV, int32_t *plCurLoc) {
    QvCardGuard card(hQV);
    PQVD pQV;
    QVRESULT r = QvEnter(hQV, QV_RULE_HANDLE, &pQV);
    if (r != QV_OK)
        return r;
    *plCurLoc = DspYYGetCloc(pQV->nPortBase);
    return QV_OK;
}

/* qvGetInputMeters: the two input peaks as magnitudes. */
QVRESULT qvGetInputMeters(HQV hQV, int32_t *alInMeters) {
    QvCardGuard card(hQV);
    return ReadMeters(hQV, Dsp1GetInpPeaks, alInMeters);
}

/* qvGetOutputMeters: the four output peaks as magnitudes. */
QVRESULT qvGetOutputMeters(HQV hQV, int32_t *alOutMeters) {
    QvCardGuard card(hQV);
    return ReadMeters(hQV, Dsp14GetOutPeaks, alOutMeters);
}

/* qvGetSerialNr: the twelve hex digits, cut to the buffer's size less the terminating zero. */
QVRESULT qvGetSerialNr(HQV hQV, char *pszSerialNr, int16_t nSerNrLength) {
    QvCardGuard card(hQV);
    PQVD pQV;
    QVRESULT r = QvEnter(hQV, QV_RULE_HANDLE, &pQV);
    if (r != QV_OK)
        return r;
    char szSerial[256]; // the call's own: another card's call may run meanwhile
    if (!Dsp1GetSerialNumber(pQV->nPortBase, szSerial))
        return QVERR_DSP_TIMEOUT;
    lstrcpyn(pszSerialNr, szSerial, nSerNrLength);
    return QV_OK;
}
