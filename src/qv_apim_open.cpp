// Opening and closing a card, the response test of the open sequence, and the status timer
// that watches the digital input of every open card whose clock follows it.
#include "qvint.h"

namespace {

constexpr UINT kTimerPeriodMs = 500;
constexpr WORD kResponseSectors = 100;
constexpr UINT kResponseBytes = kResponseSectors * kSectBytes;

int OpenCardCount() {
    int n = 0;
    QvForOpenCards([&](PQVD) { ++n; });
    return n;
}

// Giving up: the record is freed and the ID is free again; nothing is undone on the card.
QVRESULT GiveUp(int16_t nQVID, QVRESULT r) {
    LocalFree(gpQV[nQVID]);
    QvSetCard(nQVID, 0);
    return r;
}

// The settings a freshly loaded module 1 gets, and their mirror in the record; false when the
// card did not take one of them, since the record would then describe another card.
bool SendDefaults(PQVD pQV) {
    const int16_t port = pQV->nPortBase;
    bool fSent = true;
    const auto Took = [&](int16_t fTaken) { fSent = fSent && fTaken; };
    for (WORD i = 0; i < 8; ++i)
        Took(Dsp14SetFadeCurvTable(port, i, glFadeTables[i]));
    Took(Dsp1SetMidiCfg(port, &gstMidiCfg));
    pQV->hTkList = 0;
    for (HGLOBAL &h : pQV->hTrkPList)
        h = 0;
    pQV->fDeglitch = 1;
    Took(Dsp14SetDeglitchStat(port, 1));
    pQV->nRecTrk[0] = pQV->nRecTrk[1] = 0;
    pQV->lRecSS[0] = pQV->lRecSS[1] = 0;
    Took(Dsp1SetRecordTracks(port, 0, 0));
    pQV->wSrate = 44100;
    pQV->nVariSpeed = 0;
    pQV->fXmtProCS = 0;
    Took(DspYYSetSrate(port, 44100, 0, 0));
    pQV->nInpAndMClk = 0;
    Took(Dsp124SetInputAndMClk(port, 0));
    pQV->f8TrkMixMode = 0;
    Took(Dsp14Set8TrkMixMode(port, 0));
    pQV->f8TrkMixInp = 0;
    Took(Dsp1Set8TrkMixInpStat(port, 0));
    for (WORD i = 0; i < QV_TRACKS; ++i) {
        pQV->wTrkVol[i] = DSP_VOLUME_UNITY;
        Took(Dsp14SetTrackVol(port, static_cast<WORD>(i + 1), DSP_VOLUME_UNITY));
        pQV->nTrkPan[i] = 0;
        Took(Dsp14SetTrackPan(port, static_cast<WORD>(i + 1), DSP_PAN_CENTRE));
        pQV->fTrkMute[i] = 0;
    }
    pQV->BusyStat = 0;
    pQV->nFrate = 25;
    pQV->SmpteOffset = tagSMPTE{};
    pQV->lCurLoc = pQV->lRecLoc = pQV->lRecEndLoc = pQV->lRecStoppedLoc = 0;
    pQV->nMTCMode = 0;
    pQV->fPreFilledBufs = 0;
    pQV->nNoDigInpCnt = 0;
    pQV->wDigRcvSrate = 0;
    pQV->dwLastPollTm = 0;
    return fSent;
}

} // namespace

/* CheckDsp1Response: writes 100 sectors of counting words to the card's sector buffer and
   reads them back. 0 when all came back, -7 without local heap, -12 otherwise. */
QVRESULT CheckDsp1Response(int16_t nPortBase) {
    HLOCAL h = LocalAlloc(LPTR, kResponseBytes);
    if (!h)
        return QVERR_NO_LOCAL_MEM;
    auto *w = static_cast<WORD *>(LocalLock(h));
    for (UINT i = 0; i < kResponseBytes / 2; ++i)
        w[i] = static_cast<WORD>(i);
    QVRESULT r = QV_OK;
    if (!Dsp1WriteBuf(nPortBase, kResponseSectors, reinterpret_cast<int16_t *>(w)) ||
        !Dsp1ReadBuf(nPortBase, kResponseSectors, reinterpret_cast<int16_t *>(w)))
        r = QVERR_DSP_TIMEOUT;
    for (UINT i = 0; r == QV_OK && i < kResponseBytes / 2; ++i)
        if (w[i] != static_cast<WORD>(i))
            r = QVERR_DSP_TIMEOUT;
    LocalUnlock(h);
    LocalFree(h);
    return r;
}

/* qvOpen: loads and tests the firmware, sets the card up, tests the Sounddisk, starts the
   status timer, hands out the handle and compiles the eight tracks. The handle is written
   exactly when the card is left open. */
QVRESULT qvOpen(int16_t nQVID, int16_t nPortBase, HQV *phQV) {
    if (IsQuorvelaneAppRunning())
        return QVERR_APP_RUNNING;
    if (nQVID < 0 || nQVID >= QV_MAX_CARDS)
        return QVERR_BAD_PARAM;
    std::lock_guard<std::recursive_mutex> card(QvCardLock(nQVID));
    std::lock_guard<std::recursive_mutex> lib(QvLibLock());
    if (gpQV[nQVID] != 0)
        return QVERR_ID_IN_USE;
    if (QvFindCard([&](int16_t, HQV h) { return QvRecord(h)->nPortBase == nPortBase; }) >= 0)
        return QVERR_PORT_IN_USE;

    HLOCAL hRec = LocalAlloc(LPTR, sizeof(QVD));
    if (!hRec)
        return QVERR_NO_LOCAL_MEM;
    QvSetCard(nQVID, hRec);
    PQVD pQV = QvRecord(hRec);
    pQV->nPortBase = nPortBase;

    QVRESULT r = DspLoadBin(nPortBase, gszDsp0FileName, 0, QV_STEP_TIMEOUT_MS);
    if (r != 0)
        return GiveUp(nQVID, r);
    r = DspReloadModule(nPortBase, gszDsp1FileName, QV_STEP_TIMEOUT_MS);
    if (r != 0)
        return GiveUp(nQVID, r);
    (void)CheckPC16To8bIO(nPortBase); // every card's own width; its result is the width it chose
    r = CheckDsp1Response(nPortBase);
    if (r != 0)
        return GiveUp(nQVID, r);
    pQV->lSDiskEndSect = static_cast<LONG>(Dsp1InitDrive(nPortBase));
    if (pQV->lSDiskEndSect == 0)
        return GiveUp(nQVID, QVERR_NO_DRIVE);

    if (!SendDefaults(pQV))
        return GiveUp(nQVID, QVERR_DSP_TIMEOUT);

    QVRESULT disk = CheckSDiskInfo(pQV);
    if (disk == QVERR_DISK_IO)
        return GiveUp(nQVID, QVERR_DISK_IO);
    if (uTimerID == 0) {
        lpfnTimerProc = MakeProcInstance(reinterpret_cast<FARPROC>(TimerProc), ghInstance);
        uTimerID = SetTimer(0, 0, kTimerPeriodMs, reinterpret_cast<TIMERPROC>(lpfnTimerProc));
        if (uTimerID == 0) {
            FreeProcInstance(lpfnTimerProc);
            lpfnTimerProc = nullptr;
            return GiveUp(nQVID, QVERR_NO_TIMER);
        }
    }
    *phQV = hRec;
    if (disk != 0)
        return disk;

    if ((r = DiskTAT2List(pQV)) != 0 || (r = CheckTakeList(pQV)) != 0 || (r = CheckSDiskSize(pQV)) != 0)
        return r;
    return QvCompileAllTracks(pQV);
}

/* qvClose: stops the card, frees its record and blocks, and stops the timer with the last
   card. Refused (-19, -20) while a disk dialog runs on the card. */
QVRESULT qvClose(HQV hQV) {
    QvCardGuard card(hQV);
    std::lock_guard<std::recursive_mutex> lib(QvLibLock());
    const int16_t id = QvCardID(hQV);
    if (id < 0)
        return QVERR_BAD_HANDLE;
    PQVD pQV = QvRecord(hQV);
    if (pQV->BusyStat == QVERR_BUSY_FORMAT || pQV->BusyStat == QVERR_BUSY_DEFRAG)
        return pQV->BusyStat;
    // The handle goes either way: a card that does not take these cannot be made to by waiting.
    (void)DspYYStop(pQV->nPortBase);
    (void)Dsp1SetRecordTracks(pQV->nPortBase, 0, 0);
    FreeTakeList(pQV);
    for (HGLOBAL h : pQV->hTrkPList)
        if (h)
            GlobalFree(h);
    LocalFree(hQV);
    QvSetCard(id, 0);
    if (OpenCardCount() == 0) {
        KillTimer(0, uTimerID);
        FreeProcInstance(lpfnTimerProc);
        lpfnTimerProc = nullptr;
        uTimerID = 0;
    }
    return QV_OK;
}

namespace {

/* One poll of the digital input of a card whose clock follows it; the rate drops to 0 only
   after four polls in a row without signal. */
void WatchDigitalInput(PQVD pQV) {
    if (!QvClockFollowsDigitalInput(pQV)) {
        pQV->nNoDigInpCnt = 0;
        return;
    }
    LONG status = DspXXGetStatus(pQV->nPortBase);
    if (status & DSP_STATUS_NO_DIGITAL) {
        if (++pQV->nNoDigInpCnt >= 4) {
            pQV->wDigRcvSrate = 0;
            pQV->nNoDigInpCnt = 0;
        }
        return;
    }
    pQV->nNoDigInpCnt = 0;
    switch (status & DSP_STATUS_DIGRATE_MASK) {
    case DSP_STATUS_DIGRATE_44100:
        pQV->wDigRcvSrate = 44100;
        break;
    case DSP_STATUS_DIGRATE_48000:
        pQV->wDigRcvSrate = 48000;
        break;
    case DSP_STATUS_DIGRATE_32000:
        pQV->wDigRcvSrate = 32000;
        break;
    default:
        break; // 0x40 names no rate
    }
}

} // namespace

/* TimerProc: every 500 ms, the digital input rate of each card whose clock follows the
   digital input. */
void TimerProc(HWND /*hwnd*/, UINT /*message*/, UINT /*idTimer*/, DWORD /*dwTime*/) {
    // It may run inside a modal loop of an export that holds a card's lock, on any thread
    // that pumps messages: it never waits for a lock. A card in a call of another thread, or
    // the card table while a card opens or closes, waits for the next tick.
    std::unique_lock<std::recursive_mutex> lib(QvLibLock(), std::try_to_lock);
    if (!lib)
        return;
    QvFindCard([](int16_t id, HQV h) {
        std::unique_lock<std::recursive_mutex> card(QvCardLock(id), std::try_to_lock);
        if (card)
            WatchDigitalInput(QvRecord(h));
        return false;
    });
}
