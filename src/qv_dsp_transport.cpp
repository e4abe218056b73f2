// Transport and sync commands of module 1: preparing and starting play and record, free or as
// an MTC slave, and the time code or song position the card sends as master.
#include <cmath>

#include "qv_dspcmd.h"
#include "qvint.h"

namespace {

enum { RUN_PREP = 0, RUN_START = 1, RUN_SLAVE = 2 };
enum { SET_MASTERMTC = 7, SET_MASTERSPP = 8, SET_SLAVETYPE = 9, SET_RECALDURAT = 10 };

/* The firmware needs time to take up a new master time base before anything else comes. */
constexpr DWORD kMasterPauseMs = 50;

struct FrateInfo {
    int16_t nFrate;
    LONG lQfMul; /* quarter frame = lQfMul * wSrate / wQfDiv samples */
    WORD wQfDiv;
    BYTE btMtcType; /* bits 6..5 of the packed hour word */
    LONG lSlaveType;
};

const FrateInfo kFrates[] = {
    {24, 1, 96, 0, 0x00},    {25, 1, 100, 1, 0x20}, {28, 25, 2997, 3, 0x61},
    {29, 25, 2997, 2, 0x40}, {30, 1, 120, 3, 0x60}, {31, 1, 120, 2, 0x42},
};

/* The row of a frame-rate code; the callers pass only the six codes, others get code 25's. */
const FrateInfo &Frate(int16_t nFrate) {
    for (const auto &f : kFrates)
        if (f.nFrate == nFrate)
            return f;
    return kFrates[1];
}

/* A run command: its number, then one group of words. */
int16_t RunCmd(int16_t nPortBase, WORD wCmd, bool fIdle, const LONG *plWords, WORD n) {
    return DspCmdW24(nPortBase, DSP_VEC_RUN, fIdle, &wCmd, 1, plWords, n);
}

/* A master time base: item, a1..a4 and the words after them, then the pause. */
int16_t SetMaster(int16_t nPortBase, const WORD *pwHead, const LONG *plWords, WORD n) {
    if (!DspCmdW24(nPortBase, DSP_VEC_SET, false, pwHead, 5, plWords, n))
        return 0;
    Wait(kMasterPauseMs);
    return 1;
}

/* A sample count rounded up: a value with a fraction gets 1 added before it is truncated. */
LONG RoundUpSamples(double d) {
    LONG l = static_cast<LONG>(d);
    return d != static_cast<double>(l) ? static_cast<LONG>(d + 1) : l;
}

} // namespace

/* Dsp1PrepPlayBufs: waits for idle, then has the firmware fill the play buffers at lLoc. */
int16_t Dsp1PrepPlayBufs(int16_t nPortBase, LONG lLoc) {
    LONG alWords[2];
    SLSplit(lLoc, alWords);
    return RunCmd(nPortBase, RUN_PREP, true, alWords, 2);
}

/* Dsp1StartPlayRec: starts free; the caller has seen the firmware idle. */
int16_t Dsp1StartPlayRec(int16_t nPortBase, LONG lRecLoc, LONG lEndLoc) {
    LONG alWords[4];
    SLSplit(lRecLoc, alWords);
    SLSplit(lEndLoc, alWords + 2);
    return RunCmd(nPortBase, RUN_START, false, alWords, 4);
}

/* Dsp1SlavePlayRec: starts under incoming time code. */
int16_t Dsp1SlavePlayRec(int16_t nPortBase, LONG lMinPlayLoc, LONG lRecLoc, LONG lEndLoc, LONG lMTCOffset,
                         int16_t fTriggerLockOnly) {
    const LONG alLocs[4] = {lMinPlayLoc, lRecLoc, lEndLoc, lMTCOffset};
    LONG alWords[9];
    for (WORD i = 0; i < 4; ++i)
        SLSplit(alLocs[i], alWords + 2 * i);
    alWords[8] = fTriggerLockOnly; // sign-extended; its 24 low bits go out
    return RunCmd(nPortBase, RUN_SLAVE, false, alWords, 9);
}

/* Dsp1SetMasterMTC: the first whole frame at or after lLoc, a1 samples after it, and the
   quarter-frame length Q / D = a2 + a3 / a4. a1 is the distance to where that frame starts on
   the time line; a time code at or past 24 hours is then sent reduced modulo 24, on both
   paths, since MIDI time code has no hours beyond 23 (reducing first would make a1 a day
   off). */
int16_t Dsp1SetMasterMTC(int16_t nPortBase, LONG lLoc, LONG lOffset, WORD wSrate, int16_t nFrate) {
    DspIdleWait(nPortBase);
    const FrateInfo &fr = Frate(nFrate);
    LONG lQ = fr.lQfMul * wSrate;
    WORD awHead[5] = {SET_MASTERMTC, 0, static_cast<WORD>(lQ / fr.wQfDiv), static_cast<WORD>(lQ % fr.wQfDiv),
                      fr.wQfDiv};
    tagSMPTE s;
    Loc2Smpte(&s, lLoc, lOffset, wSrate, nFrate);
    s.smp = 0;
    if (Smpte2Loc(&s, lOffset, wSrate, nFrate) < lLoc) {
        ++s.frm;
        FormatSmpte(&s, nFrate);
        awHead[1] = static_cast<WORD>(Smpte2Loc(&s, lOffset, wSrate, nFrate) - lLoc);
    }
    s.hr %= 24;
    LONG lPacked = static_cast<LONG>((static_cast<DWORD>(s.hr | (fr.btMtcType << 5)) << 24) |
                                     (static_cast<DWORD>(s.min) << 16) | (static_cast<DWORD>(s.sec) << 8) | s.frm);
    LONG alWords[2];
    SLSplit(lPacked, alWords);
    return SetMaster(nPortBase, awHead, alWords, 2);
}

/* Dsp1SetMasterSPPandClk: the sixteenth note at or after lLoc as a song position, a1 samples
   after lLoc, and the MIDI clock length a2 + a3 / a4; nTempo in hundredths of a beat per
   minute, positive. */
int16_t Dsp1SetMasterSPPandClk(int16_t nPortBase, LONG lLoc, WORD wSrate, int16_t nTempo) {
    DspIdleWait(nPortBase);
    LONG lClk = 250L * wSrate;
    WORD awHead[5] = {SET_MASTERSPP, 0, static_cast<WORD>(lClk / nTempo), static_cast<WORD>(lClk % nTempo),
                      static_cast<WORD>(nTempo)};
    const double dUnit = wSrate * 1500.0;
    WORD p = static_cast<WORD>(static_cast<LONG>(lLoc * static_cast<double>(nTempo) / dUnit));
    WORD pNext = static_cast<WORD>(p + 1);
    // The product first: it is exact, so a sixteenth that starts on a whole sample is not
    // pushed a sample later by the rounding of a per-sixteenth length.
    LONG lPrev = RoundUpSamples(p * dUnit / nTempo);
    LONG lNext = RoundUpSamples(pNext * dUnit / nTempo);
    WORD wSongPos = p;
    if (lPrev < lLoc) {
        awHead[1] = static_cast<WORD>(lNext - lLoc);
        wSongPos = pNext;
    }
    LONG lMsg = static_cast<LONG>(0xF20000u | ((wSongPos & 0x7Fu) << 8) | ((wSongPos >> 7) & 0x7Fu));
    return SetMaster(nPortBase, awHead, &lMsg, 1);
}

/* Dsp1SetSlaveMTCType: the kind of time code the card is to follow. */
int16_t Dsp1SetSlaveMTCType(int16_t nPortBase, int16_t nFrate) {
    const WORD wItem = SET_SLAVETYPE;
    return DspCmdW24(nPortBase, DSP_VEC_SET, false, &wItem, 1, &Frate(nFrate).lSlaveType, 1);
}

/* Dsp1SetSlvMTCRecalDurat: nTime ms as samples at wSrate, an SL. */
int16_t Dsp1SetSlvMTCRecalDurat(int16_t nPortBase, int16_t nTime, WORD wSrate) {
    const WORD wItem = SET_RECALDURAT;
    LONG alWords[2];
    SLSplit(static_cast<LONG>(nTime) * static_cast<LONG>(wSrate) / 1000, alWords);
    return DspCmdW24(nPortBase, DSP_VEC_SET, false, &wItem, 1, alWords, 2);
}
