// Track playlists: the fade curves, the volume/fade codes of a run, the envelope of a segment,
// the two run appenders of the compile and the check of a stored playlist.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "qvint.h"

extern "C" {

/* glFadeTables: the eight fade curves the card evaluates run envelopes with, 16 points each as
   24-bit fractions (-8388608 is -1.0); point k holds -trunc(2^23 y(k/16)). Curve 0 is linear, 1
   a raised cosine, 2/4/6 ln(1 + a x)/ln(1 + a) for a = 4, 16, 128, and 3/5/7 their mirror
   images 1 - y(1 - x). */
const LONG glFadeTables[8][16] = {
    {-524288, -1048576, -1572864, -2097152, -2621440, -3145728, -3670016, -4194304, -4718592, -5242880, -5767168,
     -6291456, -6815744, -7340032, -7864320, -8388608},
    {-80592, -319272, -706867, -1228483, -1864073, -2589213, -3376035, -4194304, -5012572, -5799394, -6524534, -7160124,
     -7681740, -8069335, -8308015, -8388608},
    {-1163054, -2113338, -2916793, -3612776, -4226677, -4775831, -5272600, -5726115, -6143309, -6529569, -6889170,
     -7225553, -7541537, -7839454, -8121260, -8388608},
    {-267347, -549153, -847070, -1163054, -1499437, -1859038, -2245298, -2662492, -3116007, -3612776, -4161930,
     -4775831, -5471814, -6275269, -7225553, -8388608},
    {-2052277, -3252782, -4104554, -4765240, -5305060, -5761471, -6156832, -6505565, -6817518, -7099713, -7357337,
     -7594329, -7813748, -8018023, -8209109, -8388608},
    {-179498, -370584, -574859, -794278, -1031270, -1288894, -1571089, -1883042, -2231775, -2627136, -3083547, -3623367,
     -4284053, -5135825, -6336330, -8388608},
    {-3792668, -4890459, -5556158, -6035383, -6410062, -6717739, -6978782, -7205483, -7405837, -7585336, -7747914,
     -7896489, -8033283, -8160027, -8278098, -8388608},
    {-110509, -228580, -355324, -492118, -640693, -803271, -982770, -1183124, -1409825, -1670868, -1978545, -2353224,
     -2832449, -3498148, -4595939, -8388608},
};

} // extern "C"

namespace {

/* A volume/fade code holds the gain in bits 15-2 and curve bits in bits 1-0. */
WORD GainBits(WORD wVfc) { return static_cast<WORD>(wVfc & 0xFFFCu); }

/* The gain bits of a code: -v for normal phase, +v (at most 32767) inverted, the magnitude cut
   down to a multiple of 4 either way. */
WORD VfcGain(WORD wVol, BYTE btPhInv) {
    WORD m;
    if (btPhInv != 0) {
        m = wVol < 32767 ? wVol : 32767;
    } else {
        m = static_cast<WORD>(-wVol);
        if (m & 3)
            m = static_cast<WORD>(m + 4);
    }
    return GainBits(m);
}

/* A fade down traces the fade up of its curve backwards: curves 2 to 7 swap with their mirror
   image (bit 0) when the volume falls. Curves 0 and 1 are their own mirrors. */
unsigned EffectiveCurve(unsigned uFCurv, bool fFallsDown) { return (uFCurv > 1 && fFallsDown) ? uFCurv ^ 1u : uFCurv; }

/* Wrapping 32-bit sum and difference of the 32-bit integer steps; never undefined. */
LONG Sum32(LONG a, LONG b) { return static_cast<LONG>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
LONG Diff32(LONG a, LONG b) { return static_cast<LONG>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

} // namespace

/* MakeBegVFC: begin code of a run: the gain at its start in bits 15-2, bit 2 of the effective
   curve in bit 0. */
WORD MakeBegVFC(WORD BegVol, WORD EndVol, BYTE PhInv, BYTE FCurv) {
    unsigned e = EffectiveCurve(FCurv, EndVol < BegVol);
    return static_cast<WORD>(VfcGain(BegVol, PhInv) | ((e >> 2) & 1u));
}

/* MakeEndVFC: end code of a run: the gain at its end in bits 15-2, bits 1-0 of the effective
   curve in bits 1-0. */
WORD MakeEndVFC(WORD BegVol, WORD EndVol, BYTE PhInv, BYTE FCurv) {
    unsigned e = EffectiveCurve(FCurv, EndVol < BegVol);
    return static_cast<WORD>(VfcGain(EndVol, PhInv) | (e & 3u));
}

/* GetPartVolumeAtOffset: the segment's envelope lOffset samples into it, interpolated between
   the 16 points of its curve the way the card does, so that the pieces of a cut segment join at
   the level the whole segment would have had there. */
LONG GetPartVolumeAtOffset(LONG lOffset, const QVPLAYLIST *segment) {
    const LONG lBVol = segment->lBVol;
    const LONG lEVol = segment->lEVol;
    if (lBVol == lEVol || lOffset <= 0)
        return lBVol;
    if (lOffset >= segment->lLen)
        return lEVol;
    unsigned e = EffectiveCurve(segment->uFCurv, lBVol > lEVol);
    double d = 16.0 * static_cast<double>(lOffset) / static_cast<double>(segment->lLen);
    int i = static_cast<int>(d);
    double r = d - i;
    LONG lNext = std::abs(glFadeTables[e][i]);
    LONG lPrev = i > 0 ? std::abs(glFadeTables[e][i - 1]) : 0;
    double y = (lPrev + Diff32(lNext, lPrev) * r) * Diff32(lEVol, lBVol) * std::ldexp(1.0, -23);
    return static_cast<LONG>(static_cast<int64_t>(lBVol) + static_cast<int64_t>(std::floor(y)));
}

/* AddSilentDspYYTake: appends lLen samples of silence at Indx, folding them into a silent run
   just before. Returns the new entry count. */
int16_t AddSilentDspYYTake(DSPYYTAKE *pDPList, int16_t Indx, LONG lLen) {
    QV_ASSERT(Indx >= 0 && Indx < QV_DSP_LIST_MAX); // the work buffer holds 256 runs
    DSPYYTAKE *p = &pDPList[Indx];
    p->ss = 0;
    p->len = lLen;
    p->begvfc = 0;
    p->endvfc = 0;
    if (Indx > 0 && pDPList[Indx - 1].ss == 0) {
        pDPList[Indx - 1].len += lLen;
        return Indx;
    }
    return static_cast<int16_t>(Indx + 1);
}

/* AddActiveDspYYTake: appends a run of disk samples at Indx. A run that continues the previous
   active run on the disk at the same flat gain and phase extends it instead; the curve bits do
   not matter on a flat run. A silent run is never continued: its 0 is no disk position, and a
   record run after silence as long as its disk address would vanish into it. Returns the new
   entry count. */
int16_t AddActiveDspYYTake(DSPYYTAKE *pDPList, int16_t Indx, LONG lSs, LONG lLen, LONG lBegVol, LONG lEndVol,
                           WORD fPhase, WORD uFCurv) {
    QV_ASSERT(Indx >= 0 && Indx < QV_DSP_LIST_MAX);
    const WORD wBeg = static_cast<WORD>(lBegVol);
    const WORD wEnd = static_cast<WORD>(lEndVol);
    const BYTE btPh = static_cast<BYTE>(fPhase);
    const BYTE btCurv = static_cast<BYTE>(uFCurv);
    DSPYYTAKE *p = &pDPList[Indx];
    p->ss = lSs;
    p->len = lLen;
    p->begvfc = MakeBegVFC(wBeg, wEnd, btPh, btCurv);
    p->endvfc = MakeEndVFC(wBeg, wEnd, btPh, btCurv);
    if (Indx > 0) {
        DSPYYTAKE *prev = &pDPList[Indx - 1];
        const LONG lPrevEnd = Sum32(prev->ss, prev->len);
        const WORD wGain = GainBits(p->begvfc);
        if (prev->ss != 0 && lPrevEnd > 0 && lPrevEnd == lSs && GainBits(p->endvfc) == wGain &&
            GainBits(prev->begvfc) == wGain && GainBits(prev->endvfc) == wGain) {
            prev->len += lLen;
            return Indx;
        }
    }
    return static_cast<int16_t>(Indx + 1);
}

/* CheckTrkPlayList: 0 when the track's stored playlist keeps the invariants of every stored
   list, -25 for a count above 2047, -6 at the first entry that breaks one. */
LONG CheckTrkPlayList(PQVD pQV, int16_t nTrk) {
    HGLOBAL hList = pQV->hTrkPList[nTrk];
    if (hList == 0)
        return QV_OK;
    const TRKPLIST *pList = static_cast<const TRKPLIST *>(GlobalLock(hList));
    const TKLIST *pTkList = pQV->hTkList != 0 ? static_cast<const TKLIST *>(GlobalLock(pQV->hTkList)) : nullptr;
    LONG result = QV_OK;
    if (pList->cnt > QV_PLAYLIST_MAX) {
        result = QVERR_PLAYLIST_TOO_LONG;
    } else {
        LONG lPrevSloc = 0;
        for (WORD i = 0; i < pList->cnt && result == QV_OK; ++i) {
            const QVPLAYLIST &e = pList->qvp[i];
            WORD wTake = pTkList != nullptr ? FindTakeByStamp(pTkList, &e.stTkStamp) : QV_TAKE_NONE;
            // The bound is summed in 64 bits: a wrapped sum would let an entry run past its
            // take.
            if (e.lTkOffs < 0 || e.lLen <= 0 || e.lSloc < lPrevSloc ||
                (wTake != QV_TAKE_NONE &&
                 static_cast<int64_t>(e.lTkOffs) + e.lLen > static_cast<int64_t>(pTkList->tk[wTake].len)))
                result = QVERR_BAD_PLAYLIST;
            lPrevSloc = e.lSloc;
        }
    }
    if (pTkList != nullptr)
        GlobalUnlock(pQV->hTkList);
    GlobalUnlock(hList);
    return result;
}
