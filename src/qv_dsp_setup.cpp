// Setup, mixer, meter and playlist-upload commands of module 1 (vector 25 settings, the
// meter vectors 20 and 21, and the buffer minimum).
#include "qv_dspcmd.h"
#include "qvint.h"

namespace {

enum {
    SET_DEGLITCH = 0,
    SET_MIDICFG = 1,
    SET_TRACKVOL = 2,
    SET_TRACKPAN = 3,
    SET_RECTRACKS = 4,
    SET_SRATE = 5,
    SET_INPMCLK = 6,
    SET_FADECURVE = 11,
    SET_PLAYLIST = 12,
    SET_MIXMODE = 20,
    SET_MIXINP = 21,
};
constexpr WORD kGetAudioBufMin = 13;
constexpr WORD kFadeTableLen = 16;

/* 2^23 / 10000: varispeed in hundredths of a percent to the firmware's 24-bit fraction. */
constexpr double kVarispeedScale = 838.8608;

int16_t SetItemW16L(int16_t nPortBase, WORD wItem, WORD wValue) {
    const WORD aw[2] = {wItem, wValue};
    return DspCmdW16L(nPortBase, DSP_VEC_SET, false, aw, 2);
}

/* Item and track (2 W16L), then one more group of a single word in the given form. */
int16_t SetTrackItem(int16_t nPortBase, WORD wItem, WORD wTrk, WORD wValue, bool fW16H) {
    const WORD aw[2] = {wItem, RerouteTrkIfPreview(wTrk)};
    if (!DspCmdHead(nPortBase, DSP_VEC_SET, false, aw, 2))
        return 0;
    return (fW16H ? DspSendW16H(nPortBase, &wValue, 1) : DspSendW16L(nPortBase, &wValue, 1)) ? 1 : 0;
}

/* A controller word: the control-change status byte of the channel, then the controller. */
WORD MidiCtrlWord(int8_t sbCh, int8_t sbCtr) {
    BYTE btStatus = static_cast<BYTE>((sbCh - 1) | 0xB0);
    return static_cast<WORD>((btStatus << 8) | static_cast<BYTE>(sbCtr));
}

WORD SrateCode(WORD wSrate) {
    switch (wSrate) {
    case 22050:
        return 0x60;
    case 32000:
        return 0xC0;
    case 44056:
        return 0x20;
    case 47952:
        return 0xA0;
    case 48000:
        return 0x80;
    default: // 44100; the callers send no other rate
        return 0x00;
    }
}

/* Meter words into plPeaks as magnitudes; false when fewer arrived (raw words may remain). */
bool RecvPeaks(int16_t nPortBase, WORD wVector, LONG *plPeaks, WORD n) {
    if (!DspCmdBegin(nPortBase, wVector, false) || !DspRecvW24(nPortBase, plPeaks, n))
        return false;
    for (WORD i = 0; i < n; ++i)
        plPeaks[i] = PeakMagnitude(plPeaks[i]);
    return true;
}

} // namespace

/* RerouteTrkIfPreview: the track number as it goes on the wire; unchanged. */
WORD RerouteTrkIfPreview(WORD Trk) { return Trk; }

int16_t Dsp14SetDeglitchStat(int16_t nPortBase, int16_t fStat) {
    return SetItemW16L(nPortBase, SET_DEGLITCH, static_cast<WORD>(fStat));
}

/* Dsp1SetMidiCfg: the flags, then the eight volume and the eight pan controller words. */
int16_t Dsp1SetMidiCfg(int16_t nPortBase, const tagMIDICFG *pMidiCfg) {
    const WORD awHead[2] = {SET_MIDICFG, pMidiCfg->wFlags};
    WORD awVol[QV_TRACKS], awPan[QV_TRACKS];
    for (WORD i = 0; i < QV_TRACKS; ++i) {
        WORD t = static_cast<WORD>(RerouteTrkIfPreview(static_cast<WORD>(i + 1)) - 1);
        awVol[i] = MidiCtrlWord(pMidiCfg->sbVolCh[t], pMidiCfg->sbVolCtr[t]);
        awPan[i] = MidiCtrlWord(pMidiCfg->sbPanCh[t], pMidiCfg->sbPanCtr[t]);
    }
    return DspCmdHead(nPortBase, DSP_VEC_SET, false, awHead, 2) && DspSendW16H(nPortBase, awVol, QV_TRACKS) &&
                   DspSendW16H(nPortBase, awPan, QV_TRACKS)
               ? 1
               : 0;
}

/* Dsp14SetTrackVol: the volume negated in 16 bits, so that 32768 is the firmware's -1.0. */
int16_t Dsp14SetTrackVol(int16_t nPortBase, WORD wTrk, WORD wVol) {
    return SetTrackItem(nPortBase, SET_TRACKVOL, wTrk, static_cast<WORD>(0u - wVol), true);
}

int16_t Dsp14SetTrackPan(int16_t nPortBase, WORD wTrk, WORD wPan) {
    return SetTrackItem(nPortBase, SET_TRACKPAN, wTrk, wPan, false);
}

/* Dsp1SetRecordTracks: waits for idle; 0 names no track. */
int16_t Dsp1SetRecordTracks(int16_t nPortBase, WORD wCh1Trk, WORD wCh2Trk) {
    const WORD aw[3] = {SET_RECTRACKS, wCh1Trk, wCh2Trk};
    return DspCmdW16L(nPortBase, DSP_VEC_SET, true, aw, 3);
}

/* DspYYSetSrate: the rate code and the varispeed as a 24-bit fraction. */
int16_t DspYYSetSrate(int16_t nPortBase, WORD wSrate, int16_t nVarispeed, int16_t fXmtProChStat) {
    const WORD awHead[2] = {SET_SRATE, static_cast<WORD>(fXmtProChStat ? 1 : 0)};
    const LONG alVal[2] = {SrateCode(wSrate), static_cast<LONG>(nVarispeed * kVarispeedScale)};
    return DspCmdW24(nPortBase, DSP_VEC_SET, false, awHead, 2, alVal, 2);
}

/* Dsp124SetInputAndMClk: selections 0 to 3 as the firmware's codes. */
int16_t Dsp124SetInputAndMClk(int16_t nPortBase, WORD wInpMClkSelect) {
    static const WORD awCode[4] = {0xC0, 0x00, 0x80, 0x40};
    const WORD wItem = SET_INPMCLK;
    WORD wCode = awCode[wInpMClkSelect & 3]; // the callers send 0 to 3 only
    return DspCmdHead(nPortBase, DSP_VEC_SET, false, &wItem, 1) && DspSendW16L(nPortBase, &wCode, 1) ? 1 : 0;
}

/* Dsp14SetFadeCurvTable: table wTableIndex + 1, sixteen 24-bit values. */
int16_t Dsp14SetFadeCurvTable(int16_t nPortBase, WORD wTableIndex, const LONG *plTable) {
    const WORD awHead[2] = {SET_FADECURVE, static_cast<WORD>(wTableIndex + 1)};
    return DspCmdW24(nPortBase, DSP_VEC_SET, false, awHead, 2, plTable, kFadeTableLen);
}

/* DspYYSetPlayList: the entries go out as their 16-bit halves in memory order, six W16H each,
   which on this little-endian host is the memory of pBuf word by word. */
int16_t DspYYSetPlayList(int16_t nPortBase, WORD wTrk, WORD wIndex, WORD wNofUpdates, const DSPYYTAKE *pBuf) {
    const WORD awHead[4] = {SET_PLAYLIST, RerouteTrkIfPreview(wTrk), wIndex, wNofUpdates};
    WORD wWords = static_cast<WORD>(wNofUpdates * 6);
    return DspCmdHead(nPortBase, DSP_VEC_SET, false, awHead, 4) &&
                   DspSendW16H(nPortBase, reinterpret_cast<const WORD *>(pBuf), wWords)
               ? 1
               : 0;
}

int16_t Dsp14Set8TrkMixMode(int16_t nPortBase, int16_t f8TrkMixMode) {
    return SetItemW16L(nPortBase, SET_MIXMODE, static_cast<WORD>(f8TrkMixMode));
}

int16_t Dsp1Set8TrkMixInpStat(int16_t nPortBase, int16_t f8TrkMixInpStat) {
    return SetItemW16L(nPortBase, SET_MIXINP, static_cast<WORD>(f8TrkMixInpStat));
}

/* Dsp1GetInpPeaks: the two input peaks as magnitudes. */
int16_t Dsp1GetInpPeaks(int16_t nPortBase, LONG *lInpPeak) {
    return RecvPeaks(nPortBase, DSP_VEC_INPEAKS, lInpPeak, 2) ? 1 : 0;
}

/* Dsp14GetOutPeaks: the four output peaks as magnitudes. */
int16_t Dsp14GetOutPeaks(int16_t nPortBase, LONG *lOutPeak) {
    return RecvPeaks(nPortBase, DSP_VEC_OUTPEAKS, lOutPeak, 4) ? 1 : 0;
}

/* Dsp124GetAudioBufMinimum: the firmware's audio buffer minimum; 0 on failure. */
LONG Dsp124GetAudioBufMinimum(int16_t nPortBase) {
    const WORD wItem = kGetAudioBufMin;
    LONG lMin = 0;
    if (!DspCmdHead(nPortBase, DSP_VEC_GET, false, &wItem, 1) || !DspRecvW24(nPortBase, &lMin, 1))
        return 0;
    return lMin;
}
