// Auxiliary commands: module 1 read-backs, the preview equaliser and merging; backup and
// restore (module 2); off-line processing (module 3); scrubbing (module 4). The modules beyond
// 1 must be loaded first. Why commands no export sends are kept: qvint.h, "the command set".
#include <cstring>

#include "qv_dspcmd.h"
#include "qvint.h"

namespace {

enum {
    GET_RESTORESTAT = 3,
    GET_BACKUPINFO = 4,
    GET_BACKUPSONG = 5,
    GET_PLAYLIST = 6,
    GET_STATICLOCS = 7,
    GET_ENVELOPES = 8,
    GET_MAXPEAK = 9,
    GET_NGONLIST = 10,
    GET_TRACKVOL = 11,
    GET_TRACKPAN = 12,
};
enum {
    SET_BACKUPINFO = 13,
    SET_BACKUPSONG = 14,
    SET_FREESPACE = 15,
    SET_SCRUBLOC = 16,
    SET_EQCOEF = 17,
    SET_PVWEQON = 18,
    SET_PVWEQOFF = 19,
};
enum {
    RUN_BACKUP = 3,
    RUN_RESTORE = 4,
    RUN_BYPASS = 5,
    RUN_MERGE = 6,
    RUN_NORM = 7,
    RUN_EQ = 8,
    RUN_NGSCAN = 9,
    RUN_PREPSCRUB = 10,
    RUN_SCRUB = 11,
};
constexpr WORD kBackupInfoWords = 64;
constexpr WORD kNgonWords = 4;       /* one tagNGON as W16H words */
constexpr WORD kNgonMaxCount = 8191; /* the list size n * 8 + 2 is a 16-bit count */

/* A get item whose head is one group of W16L and whose reply is wNof W24. */
bool GetItemW24(int16_t nPortBase, const WORD *pwHead, WORD nHead, LONG *plReply, WORD wNof) {
    return DspCmdHead(nPortBase, DSP_VEC_GET, false, pwHead, nHead) && DspRecvW24(nPortBase, plReply, wNof);
}

/* A run command with only its number; every run command waits for idle. */
int16_t RunOnly(int16_t nPortBase, WORD wCmd) { return DspCmdW16L(nPortBase, DSP_VEC_RUN, true, &wCmd, 1); }

/* A run command over a range of locations: its number, then start and end as SL and the
   further words, one group. */
int16_t RunRange(int16_t nPortBase, WORD wCmd, LONG lStartLoc, LONG lEndLoc, const LONG *plMore, WORD nMore) {
    LONG alWords[7];
    SLSplit(lStartLoc, alWords);
    SLSplit(lEndLoc, alWords + 2);
    for (WORD i = 0; i < nMore; ++i)
        alWords[4 + i] = plMore[i];
    return DspCmdW24(nPortBase, DSP_VEC_RUN, true, &wCmd, 1, alWords, static_cast<WORD>(4 + nMore));
}

} // namespace

/* Dsp1GetEnvelopes: waits for idle, asks for wNofEnvs envelope values (low 14 bits) of the
   audio from lSs on, lSmpPerEnv samples each, with the volume/fade codes of the run in bits
   23..8; the values come nPos before nNeg. The firmware may take its time reading the disk:
   the reply is bounded by QV_REPLY_WAIT_MS. */
int16_t Dsp1GetEnvelopes(int16_t nPortBase, WORD wNofEnvs, LONG lSmpPerEnv, LONG lSs, WORD wBegVol, WORD wEndVol,
                         BYTE btPhInv, BYTE btFCurv, tagENV *pBuf) {
    const WORD awHead[2] = {GET_ENVELOPES, wNofEnvs};
    LONG alWords[5];
    alWords[0] = lSmpPerEnv;
    SLSplit(lSs, alWords + 1);
    alWords[3] = static_cast<int16_t>(MakeBegVFC(wBegVol, wEndVol, btPhInv, btFCurv)) * 256;
    alWords[4] = static_cast<int16_t>(MakeEndVFC(wBegVol, wEndVol, btPhInv, btFCurv)) * 256;
    WORD wWords = static_cast<WORD>((wNofEnvs & 0x3FFF) * 2);
    return DspCmdW24(nPortBase, DSP_VEC_GET, true, awHead, 2, alWords, 5) &&
                   DspRecvW16L(nPortBase, reinterpret_cast<WORD *>(pBuf), wWords,
                               QV_REPLY_WAIT_MS) // bound: QV_REPLY_WAIT_MS
               ? 1
               : 0;
}

/* Dsp13GetMaxPeak: the maximum peak as a magnitude; 0 on failure. */
LONG Dsp13GetMaxPeak(int16_t nPortBase) {
    const WORD wItem = GET_MAXPEAK;
    LONG lPeak = 0;
    return GetItemW24(nPortBase, &wItem, 1, &lPeak, 1) ? PeakMagnitude(lPeak) : 0;
}

/* Dsp1GetMergedPeaks: the four output peaks, then the maximum peak; all five converted only
   once all have arrived. */
int16_t Dsp1GetMergedPeaks(int16_t nPortBase, LONG *plPeaks) {
    const WORD wItem = GET_MAXPEAK;
    if (!DspCmdBegin(nPortBase, DSP_VEC_OUTPEAKS, false) || !DspRecvW24(nPortBase, plPeaks, 4) ||
        !GetItemW24(nPortBase, &wItem, 1, plPeaks + 4, 1))
        return 0;
    for (int i = 0; i < 5; ++i)
        plPeaks[i] = PeakMagnitude(plPeaks[i]);
    return 1;
}

/* Dsp1GetTrackVol: bits 23..8 negated in 16 bits, undoing the volume encoding. */
WORD Dsp1GetTrackVol(int16_t nPortBase, WORD wTrk) {
    const WORD awHead[2] = {GET_TRACKVOL, RerouteTrkIfPreview(wTrk)};
    LONG lWord = 0;
    if (!GetItemW24(nPortBase, awHead, 2, &lWord, 1))
        return 0;
    return static_cast<WORD>(0u - ((static_cast<DWORD>(lWord) >> 8) & 0xFFFFu));
}

/* Dsp1GetTrackPan: the pan value; 0 on failure. */
WORD Dsp1GetTrackPan(int16_t nPortBase, WORD wTrk) {
    const WORD awHead[2] = {GET_TRACKPAN, RerouteTrkIfPreview(wTrk)};
    WORD wPan = 0;
    return DspCmdHead(nPortBase, DSP_VEC_GET, false, awHead, 2) && DspRecvW16L(nPortBase, &wPan, 1) ? wPan : 0;
}

/* Dsp12GetPlayList: wNofUpdates entries, six W16H each, into pBuf in memory order. */
int16_t Dsp12GetPlayList(int16_t nPortBase, WORD wTrk, WORD wIndex, WORD wNofUpdates, DSPYYTAKE *pBuf) {
    const WORD awHead[4] = {GET_PLAYLIST, RerouteTrkIfPreview(wTrk), wIndex, wNofUpdates};
    return DspCmdHead(nPortBase, DSP_VEC_GET, false, awHead, 4) &&
                   DspRecvW16H(nPortBase, reinterpret_cast<WORD *>(pBuf), static_cast<WORD>(wNofUpdates * 6))
               ? 1
               : 0;
}

/* Dsp12GetStaticLocs: location wLocIndex (0 to 2) of the three the firmware sends. */
LONG Dsp12GetStaticLocs(int16_t nPortBase, WORD wLocIndex) {
    const WORD wItem = GET_STATICLOCS;
    LONG alWords[6];
    if (!GetItemW24(nPortBase, &wItem, 1, alWords, 6) || wLocIndex > 2)
        return 0;
    return SLJoin(alWords[2 * wLocIndex], alWords[2 * wLocIndex + 1]);
}

int16_t Dsp13SetEQCoefficients(int16_t nPortBase, WORD wEQFilterID, const tagEQCOEF *pEQCoef) {
    const WORD awHead[2] = {SET_EQCOEF, wEQFilterID};
    const LONG alCoef[4] = {pEQCoef->Alpha, pEQCoef->Beta, pEQCoef->Gamma, pEQCoef->gain};
    return DspCmdW24(nPortBase, DSP_VEC_SET, false, awHead, 2, alCoef, 4);
}

/* Dsp1SetPVWEQOn: x and y mark tracks 1 to 4 for the first and second preview track; the
   group word is (x | y) + 1, the output word 4 in eight-track mix mode, else
   ((x ^ 1) | (y ^ 2)) + 1. */
int16_t Dsp1SetPVWEQOn(int16_t nPortBase, WORD wTrk1EQs, WORD wTrk2EQs, WORD wTrk1, WORD wTrk2, int16_t f8TrkMixMode) {
    WORD x = wTrk1 <= 4 ? 1 : 0;
    WORD y = wTrk2 <= 4 ? 2 : 0;
    WORD wGroup = static_cast<WORD>((x | y) + 1);
    WORD wOutput = f8TrkMixMode ? 4 : static_cast<WORD>(((x ^ 1) | (y ^ 2)) + 1);
    const WORD aw[5] = {SET_PVWEQON, wTrk1EQs, wTrk2EQs, wGroup, wOutput};
    return DspCmdW16L(nPortBase, DSP_VEC_SET, false, aw, 5);
}

int16_t Dsp1SetPVWEQOff(int16_t nPortBase) {
    const WORD wItem = SET_PVWEQOFF;
    return DspCmdW16L(nPortBase, DSP_VEC_SET, false, &wItem, 1);
}

/* Dsp1Merge: the range, the destination on the disk and the volume as the track volume word
   (negated, times 256), one group; the channel mask after it on its own. */
int16_t Dsp1Merge(int16_t nPortBase, LONG lStartLoc, LONG lEndLoc, LONG lDestSs, WORD wVol, WORD wChMask) {
    LONG alMore[3];
    SLSplit(lDestSs, alMore);
    alMore[2] = ScaleNegate256(wVol);
    return RunRange(nPortBase, RUN_MERGE, lStartLoc, lEndLoc, alMore, 3) && DspSendW16L(nPortBase, &wChMask, 1) ? 1 : 0;
}

/* ---- module 2: backup and restore ---------------------------------------------------------- */

WORD Dsp2GetRestoreStat(int16_t nPortBase) {
    const WORD wItem = GET_RESTORESTAT;
    WORD wStat = 0;
    return DspCmdHead(nPortBase, DSP_VEC_GET, false, &wItem, 1) && DspRecvW16L(nPortBase, &wStat, 1) ? wStat : 0;
}

/* Dsp2GetBackupInfo: 128 bytes as 64 little-endian words; the buffer need not be aligned.
   A reply cut short still leaves the words that came, as a direct receipt would. */
int16_t Dsp2GetBackupInfo(int16_t nPortBase, char *szBackupInfo) {
    const WORD wItem = GET_BACKUPINFO;
    WORD aw[kBackupInfoWords];
    if (!DspCmdHead(nPortBase, DSP_VEC_GET, false, &wItem, 1))
        return 0;
    WORD wGot = DspInp16(nPortBase, aw, kBackupInfoWords, 0, QV_STEP_TIMEOUT_MS);
    std::memcpy(szBackupInfo, aw, wGot * sizeof(WORD));
    return wGot == kBackupInfoWords ? 1 : 0;
}

int16_t Dsp2GetBackupSongData(int16_t nPortBase, WORD wWordOffset, WORD wNofWords, WORD *pwBuf) {
    const WORD awHead[3] = {GET_BACKUPSONG, wWordOffset, wNofWords};
    return DspCmdHead(nPortBase, DSP_VEC_GET, false, awHead, 3) && DspRecvW16L(nPortBase, pwBuf, wNofWords) ? 1 : 0;
}

int16_t Dsp2SetBackupInfo(int16_t nPortBase, const char *szBackupInfo) {
    const WORD wItem = SET_BACKUPINFO;
    WORD aw[kBackupInfoWords];
    std::memcpy(aw, szBackupInfo, sizeof(aw));
    return DspCmdHead(nPortBase, DSP_VEC_SET, true, &wItem, 1) && DspSendW16L(nPortBase, aw, kBackupInfoWords) ? 1 : 0;
}

int16_t Dsp2SetBackupSongData(int16_t nPortBase, WORD wWordOffset, WORD wNofWords, const WORD *pwBuf) {
    const WORD awHead[3] = {SET_BACKUPSONG, wWordOffset, wNofWords};
    return DspCmdHead(nPortBase, DSP_VEC_SET, true, awHead, 3) && DspSendW16L(nPortBase, pwBuf, wNofWords) ? 1 : 0;
}

int16_t Dsp2SetFreeSpaceList(int16_t nPortBase, WORD wNofEntries, const WORD *pwBuf) {
    const WORD awHead[2] = {SET_FREESPACE, wNofEntries};
    return DspCmdHead(nPortBase, DSP_VEC_SET, true, awHead, 2) &&
                   DspSendW16H(nPortBase, pwBuf, static_cast<WORD>(4 * wNofEntries))
               ? 1
               : 0;
}

int16_t Dsp2StartBackup(int16_t nPortBase) { return RunOnly(nPortBase, RUN_BACKUP); }

int16_t Dsp2StartRestore(int16_t nPortBase, int16_t fBUFV18) {
    const WORD aw[2] = {RUN_RESTORE, static_cast<WORD>(fBUFV18 ? 1 : 0)};
    return DspCmdW16L(nPortBase, DSP_VEC_RUN, true, aw, 2);
}

int16_t Dsp2StartBypass(int16_t nPortBase) { return RunOnly(nPortBase, RUN_BYPASS); }

/* ---- module 3: off-line processing ------------------------------------------------------- */

/* Dsp3GetNoiseGateOnList: the stretches the last scan found, as a new zero-filled global
   block the caller frees; 0 with -12 (no answer) or -8 (no memory) in *pnErrorCode. A count
   too large for the list's 16-bit size means the exchange is out of step: -12. */
HGLOBAL Dsp3GetNoiseGateOnList(int16_t nPortBase, int16_t *pnErrorCode) {
    const WORD wItem = GET_NGONLIST;
    WORD n = 0;
    if (!DspCmdHead(nPortBase, DSP_VEC_GET, true, &wItem, 1) || !DspRecvW16L(nPortBase, &n, 1) || n > kNgonMaxCount) {
        *pnErrorCode = QVERR_DSP_TIMEOUT;
        return 0;
    }
    HGLOBAL hList = GlobalAlloc(GHND, static_cast<WORD>(n * sizeof(tagNGON) + sizeof(WORD)));
    if (!hList) {
        *pnErrorCode = QVERR_NO_GLOBAL_MEM;
        return 0;
    }
    auto *pList = static_cast<tagNGONLIST *>(GlobalLock(hList));
    // The entries follow the 16-bit count, so they are word-aligned in the block.
    WORD *pwEntries = reinterpret_cast<WORD *>(reinterpret_cast<BYTE *>(pList) + sizeof(WORD));
    if (n != 0 && !DspRecvW16H(nPortBase, pwEntries, static_cast<WORD>(kNgonWords * n))) {
        GlobalUnlock(hList);
        GlobalFree(hList);
        *pnErrorCode = QVERR_DSP_TIMEOUT;
        return 0;
    }
    pList->cnt = n;
    GlobalUnlock(hList);
    return hList;
}

/* Dsp3NORMProcess: the level negated without scaling. */
int16_t Dsp3NORMProcess(int16_t nPortBase, LONG lStartLoc, LONG lEndLoc, LONG lVol, int16_t fSkipDiskWrite) {
    const LONG alMore[2] = {NegateWord(lVol), fSkipDiskWrite};
    return RunRange(nPortBase, RUN_NORM, lStartLoc, lEndLoc, alMore, 2);
}

int16_t Dsp3EQProcess(int16_t nPortBase, LONG lStartLoc, LONG lEndLoc, LONG lVol, WORD wNofEQs,
                      int16_t fSkipDiskWrite) {
    const LONG alMore[3] = {ScaleNegate256(lVol), wNofEQs, fSkipDiskWrite};
    return RunRange(nPortBase, RUN_EQ, lStartLoc, lEndLoc, alMore, 3);
}

int16_t Dsp3NoiseGateScan(int16_t nPortBase, LONG lStartLoc, LONG lEndLoc, LONG lOnThreshold, LONG lOffThreshold,
                          LONG lHoldTime) {
    const LONG alMore[3] = {ScaleNegate256(lOnThreshold), ScaleNegate256(lOffThreshold), lHoldTime};
    return RunRange(nPortBase, RUN_NGSCAN, lStartLoc, lEndLoc, alMore, 3);
}

/* ---- module 4: scrubbing ----------------------------------------------------------------- */

int16_t Dsp4SetScrubLoc(int16_t nPortBase, LONG lScrubLoc) {
    const WORD wItem = SET_SCRUBLOC;
    LONG alWords[2];
    SLSplit(lScrubLoc, alWords);
    return DspCmdW24(nPortBase, DSP_VEC_SET, false, &wItem, 1, alWords, 2);
}

int16_t Dsp4PrepScrubBufs(int16_t nPortBase, LONG lMinLoc, LONG lScrubLoc, LONG lMaxLoc) {
    LONG alMore[2];
    SLSplit(lMaxLoc, alMore);
    return RunRange(nPortBase, RUN_PREPSCRUB, lMinLoc, lScrubLoc, alMore, 2);
}

int16_t Dsp4StartScrub(int16_t nPortBase) { return RunOnly(nPortBase, RUN_SCRUB); }
