// Clock, sync and mixer settings. The card record is the one copy of every setting: each
// setter stores its value first and then sends the command that carries it, so a command the
// card did not take (-12) leaves the record holding what the caller asked for.
#include "qvint.h"

namespace {

constexpr int16_t kVariSpeedMax = 1000;
constexpr LONG kVolumeMax = 32768;
constexpr LONG kPanMax = 64;

/* The two independent choices each input and clock code stands for, by code. */
struct InpClk {
    bool fInput;
    bool fClock;
};
constexpr InpClk kInpClk[4] = {{false, false}, {true, true}, {false, true}, {true, false}};

int16_t InpClkCode(bool fInput, bool fClock) {
    for (int16_t code = 0; code < 4; ++code)
        if (kInpClk[code].fInput == fInput && kInpClk[code].fClock == fClock)
            return code;
    return 0;
}

bool IsInpClkCode(int16_t code) { return code >= 0 && code < 4; }

QVRESULT Sent(int16_t fTaken) { return fTaken ? QV_OK : QVERR_DSP_TIMEOUT; }

/* The clock or the input choice set from nSelect, the other kept; a code outside the table
   stays as it is. */
QVRESULT SetInpClk(HQV hQV, bool fClockChoice, int16_t nSelect) {
    PQVD pQV;
    const QVRESULT r = QvEnter(hQV, QV_RULE_BUSY, &pQV);
    if (r != QV_OK)
        return r;
    if (fClockChoice && nSelect != 0 && pQV->nMTCMode == 2)
        return QVERR_CLOCK_MTC_CONFLICT;
    if (IsInpClkCode(pQV->nInpAndMClk)) {
        InpClk c = kInpClk[pQV->nInpAndMClk];
        (fClockChoice ? c.fClock : c.fInput) = nSelect != 0;
        pQV->nInpAndMClk = InpClkCode(c.fInput, c.fClock);
    }
    return Sent(Dsp124SetInputAndMClk(pQV->nPortBase, static_cast<WORD>(pQV->nInpAndMClk)));
}

int16_t SendSrate(const QVD *pQV) {
    return DspYYSetSrate(pQV->nPortBase, pQV->wSrate, pQV->nVariSpeed, pQV->fXmtProCS);
}

bool IsTrack(int16_t nTrk) { return nTrk >= 0 && nTrk < QV_TRACKS; }

WORD CardTrack(int16_t nTrk) { return static_cast<WORD>(nTrk + 1); }

/* The frame-rate code of each interface frame type. */
constexpr int16_t kFrates[] = {24, 25, 28, 29, 30, 31};

} // namespace

bool QvClockFollowsDigitalInput(const QVD *pQV) {
    return IsInpClkCode(pQV->nInpAndMClk) && kInpClk[pQV->nInpAndMClk].fClock;
}

/* qvSelectMasterClock: the card's own clock (0) or the digital input's (non-zero); the
   input's clock is refused while locked to incoming time code. */
QVRESULT qvSelectMasterClock(HQV hQV, int16_t nSelect) {
    QvCardGuard card(hQV);
    return SetInpClk(hQV, true, nSelect);
}

/* qvSelectInput: one of the two input sources, the clock choice kept. */
QVRESULT qvSelectInput(HQV hQV, int16_t nSelect) {
    QvCardGuard card(hQV);
    return SetInpClk(hQV, false, nSelect);
}

/* qvSelectDigXmtCS: professional (non-zero) or consumer channel status at the digital output. */
QVRESULT qvSelectDigXmtCS(HQV hQV, int16_t nChannelStat) {
    QvCardGuard card(hQV);
    PQVD pQV;
    const QVRESULT r = QvEnter(hQV, QV_RULE_BUSY, &pQV);
    if (r != QV_OK)
        return r;
    pQV->fXmtProCS = nChannelStat != 0 ? 1 : 0;
    return Sent(SendSrate(pQV));
}

/* qvSetSampleRate: one of the card's six rates. Locations count samples and stay as they are;
   prepared buffers are prepared again at the next start. */
QVRESULT qvSetSampleRate(HQV hQV, int32_t lRate) {
    QvCardGuard card(hQV);
    PQVD pQV;
    const QVRESULT r = QvEnter(hQV, QV_RULE_BUSY, &pQV);
    if (r != QV_OK)
        return r;
    // The card runs at the rates a take's rate id names.
    if (lRate < 0 || lRate > 0xFFFF || Srate2TkOS(static_cast<WORD>(lRate)) == 0)
        return QVERR_BAD_PARAM;
    pQV->wSrate = static_cast<WORD>(lRate);
    pQV->fPreFilledBufs = 0; // a master time base prepared at the old rate is wrong now
    return Sent(SendSrate(pQV));
}

/* qvSetVariSpeed: the speed deviation in hundredths of a percent, -10 % to +10 %; also while
   the transport runs. */
QVRESULT qvSetVariSpeed(HQV hQV, int16_t nVariSpeed) {
    QvCardGuard card(hQV);
    PQVD pQV;
    const QVRESULT r = QvEnter(hQV, QV_RULE_HANDLE, &pQV);
    if (r != QV_OK)
        return r;
    if (nVariSpeed < -kVariSpeedMax || nVariSpeed > kVariSpeedMax)
        return QVERR_BAD_PARAM;
    pQV->nVariSpeed = nVariSpeed;
    return Sent(SendSrate(pQV));
}

/* qvSetMixingMode: bit 0 clear mixes the inputs into the eight-track mix, bit 1 set selects
   the eight-track mix mode; the mode goes first and a failure of it sends nothing more. */
QVRESULT qvSetMixingMode(HQV hQV, int16_t fMixMode) {
    QvCardGuard card(hQV);
    PQVD pQV;
    const QVRESULT r = QvEnter(hQV, QV_RULE_BUSY, &pQV);
    if (r != QV_OK)
        return r;
    pQV->f8TrkMixInp = (fMixMode & 1) ? 0 : 1;
    pQV->f8TrkMixMode = (fMixMode & 2) ? 1 : 0;
    if (!Dsp14Set8TrkMixMode(pQV->nPortBase, pQV->f8TrkMixMode))
        return QVERR_DSP_TIMEOUT;
    return Sent(Dsp1Set8TrkMixInpStat(pQV->nPortBase, pQV->f8TrkMixInp));
}

/* qvSetDeglitchStat: the flag is kept and sent as the caller gave it. */
QVRESULT qvSetDeglitchStat(HQV hQV, int16_t fDeglitch) {
    QvCardGuard card(hQV);
    PQVD pQV;
    const QVRESULT r = QvEnter(hQV, QV_RULE_HANDLE, &pQV);
    if (r != QV_OK)
        return r;
    pQV->fDeglitch = fDeglitch;
    return Sent(Dsp14SetDeglitchStat(pQV->nPortBase, fDeglitch));
}

/* qvSetMTCSync: the sync mode (0 free, 1 master, 2 locked slave, 3 triggered slave), the
   frame-rate type and the SMPTE time of location 0. The frame rate and mode are taken before
   the offset is checked, so an offset beyond the time line (-4) leaves them set and the old
   offset in place. The commands' results are not looked at. Prepared buffers are prepared
   again at the next start. */
QVRESULT qvSetMTCSync(HQV hQV, int16_t nMode, const tagSMPTE *sOffset, int16_t frType) {
    QvCardGuard card(hQV);
    PQVD pQV;
    const QVRESULT r = QvEnter(hQV, QV_RULE_DISK_BUSY, &pQV);
    if (r != QV_OK)
        return r;
    if (static_cast<WORD>(frType) >= sizeof(kFrates) / sizeof(kFrates[0]))
        return QVERR_BAD_PARAM;
    pQV->nFrate = kFrates[frType];
    // Buffers prepared before carry no time base, or one of another rate or offset: the
    // next start prepares again, with the master time base when the card is master.
    pQV->fPreFilledBufs = 0;
    if (nMode < 0 || nMode > 3)
        return QVERR_BAD_PARAM;
    if (nMode == 2 && QvClockFollowsDigitalInput(pQV))
        return QVERR_MTC_CLOCK_CONFLICT;
    bool fSent = SendSrate(pQV);
    if (nMode >= 2)
        fSent = Dsp1SetSlaveMTCType(pQV->nPortBase, pQV->nFrate) && fSent;
    pQV->nMTCMode = nMode;
    if (Smpte2Loc(sOffset, 0, pQV->wSrate, pQV->nFrate) == QV_LIST_TOTAL)
        return QVERR_BAD_PARAM;
    pQV->SmpteOffset = *sOffset;
    return Sent(fSent);
}

/* qvSetTrkVolume: 0 (silent) to 32768 (unity). A muted track's volume is only stored; the
   card hears it when the mute is lifted. */
QVRESULT qvSetTrkVolume(HQV hQV, int16_t nTrk, int32_t lVolume) {
    QvCardGuard card(hQV);
    PQVD pQV;
    const QVRESULT r = QvEnter(hQV, QV_RULE_HANDLE, &pQV);
    if (r != QV_OK)
        return r;
    if (!IsTrack(nTrk) || lVolume < 0 || lVolume > kVolumeMax)
        return QVERR_BAD_PARAM;
    pQV->wTrkVol[nTrk] = static_cast<WORD>(lVolume);
    if (pQV->fTrkMute[nTrk] != 0)
        return QV_OK;
    return Sent(Dsp14SetTrackVol(pQV->nPortBase, CardTrack(nTrk), pQV->wTrkVol[nTrk]));
}

/* qvSetTrkPan: -64 (left) to 64 (right), sent as 0 to 128. */
QVRESULT qvSetTrkPan(HQV hQV, int16_t nTrk, int32_t lPanning) {
    QvCardGuard card(hQV);
    PQVD pQV;
    const QVRESULT r = QvEnter(hQV, QV_RULE_HANDLE, &pQV);
    if (r != QV_OK)
        return r;
    if (!IsTrack(nTrk) || lPanning < -kPanMax || lPanning > kPanMax)
        return QVERR_BAD_PARAM;
    pQV->nTrkPan[nTrk] = static_cast<int16_t>(lPanning);
    return Sent(Dsp14SetTrackPan(pQV->nPortBase, CardTrack(nTrk), static_cast<WORD>(lPanning + kPanMax)));
}

/* qvTrkMute: a muted track gets volume 0 on the card; unmuting sends the stored volume. */
QVRESULT qvTrkMute(HQV hQV, int16_t nTrk, int16_t fMute) {
    QvCardGuard card(hQV);
    PQVD pQV;
    const QVRESULT r = QvEnter(hQV, QV_RULE_HANDLE, &pQV);
    if (r != QV_OK)
        return r;
    if (!IsTrack(nTrk))
        return QVERR_BAD_PARAM;
    pQV->fTrkMute[nTrk] = fMute;
    return Sent(Dsp14SetTrackVol(pQV->nPortBase, CardTrack(nTrk), fMute != 0 ? 0 : pQV->wTrkVol[nTrk]));
}
