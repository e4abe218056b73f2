/*
 * qvint.h - the library's internal types, data and functions.
 *
 * Modules: dllentry (load, library-wide data), qv_apim_* (exported functions), qv_apif_*
 * (handles, take store, playlists, record setup, time code), qv_dsp_* (one function per
 * firmware command), qv_dspio (word exchange, presence test, program loader), rwdsp
 * (block transfers), util (clock and byte swap), date (stamps' date and time).
 *
 * Conventions: internal functions of the take store, playlists and record setup return 0
 * or a negative result code as LONG; command functions return 1/0 or the value they read,
 * never a negative code.
 */
#ifndef QVINT_H
#define QVINT_H

#ifdef __cplusplus
#include <mutex>
#endif

#include "qv117b.h"
#include "qvplat.h"
#include "timecode.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The build relies on these; a host where they fail stops here. */
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the take list is the on-disk table image and needs a little-endian host"
#endif

#define QV_MAX_CARDS 16
#define QV_TRACKS 8

/* Bounds on the waits the firmware protocol leaves open, so that a card that stops answering
   never hangs the application. Generous next to anything the firmware takes. */
#define QV_BLOCK_WAIT_MS 10000u    /* flag wait before a block of data words */
#define QV_IDLE_WAIT_MS 60000u     /* idle wait: busy bits of background disk work */
#define QV_REPLY_WAIT_MS 10000u    /* replies the firmware may take any time for */
#define QV_STEP_TIMEOUT_MS 2000u   /* every ordinary exchange step */
#define QV_DRIVE_TIMEOUT_MS 20000u /* the drive's start-up reply */

/* A command's result says whether the card took it: every caller must look at it. */
#ifdef __cplusplus
#define QV_NODISCARD [[nodiscard]]
#else
#define QV_NODISCARD
#endif

/* QV_ASSERT: a check of what the code keeps true (the take chain, run lists, buffer bounds),
   so that a fault stops where it is made rather than as wrong data on the disk. Active unless
   NDEBUG is set (release builds), so in the debug and sanitizer builds and the test suite. */
#ifdef NDEBUG
#define QV_ASSERT(c) ((void)0)
#else
#define QV_ASSERT(c) ((c) ? (void)0 : QvAssertFailed(#c, __FILE__, __LINE__))
#endif
#ifdef __cplusplus
[[noreturn]]
#endif
void QvAssertFailed(const char *szCond, const char *szFile, int nLine);

/* ---- records ---------------------------------------------------------------------------- */

typedef struct tagMIDICFG {
    WORD wFlags;
    int8_t sbVolCh[8];
    int8_t sbVolCtr[8];
    int8_t sbPanCh[8];
    int8_t sbPanCtr[8];
} tagMIDICFG;

/* The per-card record, allocated from the local heap; its handle is its offset there. */
typedef struct tagQVD {
    int16_t nPortBase;
    LONG lSDiskEndSect;
    LONG SDiskStat;
    LONG BusyStat;
    HGLOBAL hTkList;
    HGLOBAL hTrkPList[QV_TRACKS];
    WORD wSrate;
    int16_t nVariSpeed;
    int16_t nInpAndMClk;
    int16_t fDeglitch;
    int16_t fXmtProCS;
    int16_t f8TrkMixMode;
    int16_t f8TrkMixInp;
    WORD wTrkVol[QV_TRACKS];
    int16_t nTrkPan[QV_TRACKS];
    int16_t fTrkMute[QV_TRACKS];
    int16_t nMTCMode;
    int16_t nFrate;
    tagSMPTE SmpteOffset;
    LONG lCurLoc;
    LONG lRecLoc;
    LONG lRecEndLoc;
    LONG lRecStoppedLoc;
    int16_t nRecTrk[2];
    LONG lRecSS[2];
    int16_t fPreFilledBufs;
    int16_t nNoDigInpCnt;
    WORD wDigRcvSrate;
    DWORD dwLastPollTm;
    int16_t fAbort;
    /* The table as the disk holds it, as far as the library knows: the take list's twin
       (same size), from which every table write is built. */
    HGLOBAL hTkDisk;
    /* Table sectors (bit n: sector n + 1) whose last write failed, so their content on disk
       is unknown; they are written again at the next change. */
    BYTE abTatUnsure[16];
} tagQVD, QVD, *PQVD;

#pragma pack(push, 1)

/* A take entry of the take allocation table, 32 bytes, little-endian, as on disk. */
typedef struct tagTAKE {
    LONG ss;        /* +0 first sample address; -1 = empty entry */
    LONG len;       /* +4 length in samples */
    char idstr[13]; /* +8 name, blank-padded, no NUL */
    BYTE ActSt : 2; /* +21 bits 0-1: 0 take, 2 bad-sector run */
    BYTE TkOS : 3;  /*     bits 2-4: sample-rate id */
    BYTE : 3;
    tagSTAMP Stmp; /* +22 */
    WORD nxt;      /* +30 next take in the chain; 0xFFFF after the last */
} tagTAKE, TAKE;

/* The take list: the table image from sector 1 on. */
typedef struct tagTKLIST {
    WORD cnt;     /* +0 entries, 0..2031 */
    WORD head;    /* +2 first take; 0xFFFF for none */
    tagTAKE tk[]; /* +4 cnt entries */
} tagTKLIST, TKLIST, *PTKLIST;

/* A stored track playlist. */
typedef struct tagTRKPLIST {
    WORD cnt;         /* +0 entries, 0..2047 */
    QVPLAYLIST qvp[]; /* +2 cnt entries */
} tagTRKPLIST, TRKPLIST;

/* One envelope value read back from the disk. */
typedef struct tagENV {
    int16_t nPos;
    int16_t nNeg;
} tagENV;

typedef struct tagNGON {
    LONG sloc;
    LONG len;
} tagNGON;

typedef struct tagNGONLIST {
    WORD cnt;
    tagNGON ngon[]; /* cnt entries */
} tagNGONLIST;

#pragma pack(pop)

/* One run of a compiled track list, 12 bytes; the work buffer holds 256. */
typedef struct tagDSPYYTAKE {
    LONG ss;
    LONG len;
    WORD endvfc;
    WORD begvfc;
} tagDSPYYTAKE, DSPYYTAKE;

typedef struct tagEQCOEF {
    LONG Alpha;
    LONG Beta;
    LONG Gamma;
    LONG gain;
} tagEQCOEF;

/* The digital input's state in the firmware's status word. */
#define DSP_STATUS_NO_DIGITAL 0x100
#define DSP_STATUS_DIGRATE_MASK 0xC0
#define DSP_STATUS_DIGRATE_44100 0x00
#define DSP_STATUS_DIGRATE_48000 0x80
#define DSP_STATUS_DIGRATE_32000 0xC0

/* The track settings a freshly loaded module gets: unity volume (the firmware's -1.0) and the
   pan code of the centre. */
#define DSP_VOLUME_UNITY 32768
#define DSP_PAN_CENTRE 64

/* Bytes in millions (as drive sizes are given) of a count of 512-byte sectors. */
#define QV_SECTS_TO_MB(s) ((s)*8 / 15625)

#define QV_TAKE_NONE 0xFFFFu
#define QV_TAT_MAX_ENTRIES 2031
#define QV_TAT_MAX_SECTORS 127
#define QV_TAKE_AREA_START 32768L
#define QV_PLAYLIST_MAX 2047
#define QV_DSP_LIST_MAX 256
#define QV_TIMELINE_END 2147419647L
#define QV_LIST_TOTAL 2147483647L

/* ---- library-wide data (dllentry) -------------------------------------------------------- */

extern HQV gpQV[QV_MAX_CARDS];
extern HINSTANCE ghInstance;
extern UINT uTimerID;
extern FARPROC lpfnTimerProc;
extern tagMIDICFG gstMidiCfg;
extern const char gszDsp0FileName[];
extern const char gszDsp1FileName[];
extern const char szDEZidWndClass[];
extern const LONG glFadeTables[8][16];
/* The bus-width flag of the card at nPortBase (0 until its width test), and its setting. */
int16_t Qv16bIO(int16_t nPortBase);
void QvSet16bIO(int16_t nPortBase, int16_t f16bIO);
void QvReset16bIO(void);

/* The card record behind a handle that CheckQVValidHandle accepted. */
PQVD QvRecord(HQV hQV);

/* ---- library frame (dllentry, qv_apif_handle) -------------------------------------------- */

int16_t LibEntry(HINSTANCE hInst, WORD wDataSel, WORD cbHeap, LPSTR lpszCmdLine);
int16_t LibMain(HINSTANCE hInst, WORD wDataSel, WORD cbHeap, LPSTR lpszCmdLine);
QV_EXPORT int16_t WEP(WORD wSystemExit) QV_NAME(WEP);
/* Runs the load once, for the static library; the shared library runs it when loaded. */
void QvEnsureLoaded(void);
/* Back to the state of a freshly loaded library (no card open, counters at 0); for tests. */
void QvLibReset(void);
/* The stamp counter back to its load value 0. */
void QvResetStampCounter(void);

QVRESULT CheckQVValidHandle(HQV hQV);
/* The ID under which hQV is open; -1 for a handle of no open card (0 never is one). */
int16_t QvCardID(HQV hQV);
int16_t IsQuorvelaneAppRunning(void);
QV_EXPORT int16_t EnumQuorvelaneAppWndProc(HWND hwnd, LPARAM lParam) QV_NAME(ENUMQUORVELANEAPPWNDPROC);
int16_t Str2RscStrCmp(LPCSTR szStr, WORD wRscStrId);

/* Entry rules of the exported functions: the handle, then the states of the rule's row. */
enum QvEntryRule { QV_RULE_HANDLE = 0, QV_RULE_DISK = 1, QV_RULE_BUSY = 2, QV_RULE_DISK_BUSY = 3 };
QVRESULT QvEnter(HQV hQV, enum QvEntryRule rule, PQVD *ppQV);

/* ---- host link (util, qv_dspio, rwdsp) --------------------------------------------------- */

DWORD ElapsedTimeSince(DWORD dwStart);
bool TimeIsUp(DWORD dwStart, DWORD dwLimit);
void Wait(DWORD time);
void swapb(void *pDst, const void *pSrc, WORD wCount);

int16_t DspComVector(int16_t nPortBase, WORD wVectorNr, WORD wTime);
QV_NODISCARD int16_t DspVectorTaken(int16_t nPortBase, WORD wTime);
WORD DspInp16(int16_t nPortBase, WORD *pwBuf, WORD wBufSize, WORD wAlign, WORD wTime);
WORD DspOut16(int16_t nPortBase, const WORD *pwBuf, WORD wBufSize, WORD wAlign, WORD wTime);
WORD DspInp24(int16_t nPortBase, LONG *plBuf, WORD wBufSize, WORD wTime);
WORD DspOut24(int16_t nPortBase, const LONG *plBuf, WORD wBufSize, WORD wTime);
/* Block transfers: each returns the number of blocks moved, fewer when the interface flag did
   not come within QV_BLOCK_WAIT_MS. */
WORD DspBlock16bRead(int16_t nPortBase, WORD *pwBuf, WORD wBlockSize, WORD wBlocks);
WORD DspBlock8bRead(int16_t nPortBase, WORD *pwBuf, WORD wBlockSize, WORD wBlocks);
WORD DspBlock16bWrite(int16_t nPortBase, const WORD *pwBuf, WORD wBlockSize, WORD wBlocks);
WORD DspBlock8bWrite(int16_t nPortBase, const WORD *pwBuf, WORD wBlockSize, WORD wBlocks);

/* ---- program loading (qv_dspio, qv_dsp) -------------------------------------------------- */

void DspReset(int16_t nPortBase);
int16_t DspPresent(int16_t nPortBase);
QV_NODISCARD int16_t DspLoadBin(int16_t nPortBase, LPCSTR szFileName, int16_t fAbsolute, WORD wTime);
QV_NODISCARD int16_t DspReloadModule(int16_t nPortBase, LPCSTR szFileName, WORD wTime);

/* ---- the command set ---------------------------------------------------------------------

   One function per firmware command, the whole set, also the commands no export sends: most
   of qv_dsp_aux (read-backs, equaliser, merge, backup, off-line processing, scrubbing),
   Dsp1SetMasterSPPandClk, DspYYGetDebugVal and the recalibration pair. They are kept on
   purpose, since the set is the firmware's whole interface, and each is tested on the wire
   against the emulated card. */

/* ---- command set: status (qv_dsp_status) ------------------------------------------------- */

/* The idle wait that commands marked so begin with. */
void DspIdleWait(int16_t nPortBase);
QV_NODISCARD LONG DspXXGetStatus(int16_t nPortBase);
QV_NODISCARD LONG DspYYGetCloc(int16_t nPortBase);
QV_NODISCARD int16_t DspYYGetDiskErrorStat(int16_t nPortBase, int16_t *pnSDiskErrStat, LONG *plSDiskErrSect);
QV_NODISCARD int16_t DspYYGetDebugVal(int16_t nPortBase, WORD wNofVal, LONG *plBuf);
QV_NODISCARD int16_t Dsp1GetSerialNumber(int16_t nPortBase, char *szSerialNr);
QV_NODISCARD int16_t DspYYStop(int16_t nPortBase);

/* ---- command set: disk and buffer (qv_dsp_disk) ------------------------------------------ */

QV_NODISCARD DWORD Dsp1InitDrive(int16_t nPortBase);
QV_NODISCARD DWORD Dsp1RecalibrateDrive(int16_t nPortBase);
QV_NODISCARD int16_t Dsp1GetDiskRecalStat(int16_t nPortBase);
QV_NODISCARD DWORD Dsp1DiskReadSect(int16_t nPortBase, DWORD dwStartSect, DWORD dwSectCnt, int16_t *pnBuf);
QV_NODISCARD DWORD Dsp1DiskWriteSect(int16_t nPortBase, DWORD dwStartSect, DWORD dwSectCnt, const int16_t *pnBuf);
QV_NODISCARD int16_t Dsp1DiskReadSect2Buf(int16_t nPortBase, DWORD dwStartSect, WORD wSectCnt);
QV_NODISCARD int16_t Dsp1ReadBuf(int16_t nPortBase, WORD wSectCnt, int16_t *pnBuf);
QV_NODISCARD int16_t Dsp1WriteBuf(int16_t nPortBase, WORD wSectCnt, const int16_t *pnBuf);
QV_NODISCARD int16_t Dsp1DiskWriteSectFromBuf(int16_t nPortBase, DWORD dwStartSect, WORD wSectCnt);
QV_NODISCARD int16_t CheckPC16To8bIO(int16_t nPortBase);

/* ---- command set: setup, mixer, meters, playlist upload (qv_dsp_setup) -------------------- */

WORD RerouteTrkIfPreview(WORD Trk);
QV_NODISCARD int16_t Dsp14SetDeglitchStat(int16_t nPortBase, int16_t fStat);
QV_NODISCARD int16_t Dsp1SetMidiCfg(int16_t nPortBase, const tagMIDICFG *pMidiCfg);
QV_NODISCARD int16_t Dsp14SetTrackVol(int16_t nPortBase, WORD wTrk, WORD wVol);
QV_NODISCARD int16_t Dsp14SetTrackPan(int16_t nPortBase, WORD wTrk, WORD wPan);
QV_NODISCARD int16_t Dsp1SetRecordTracks(int16_t nPortBase, WORD wCh1Trk, WORD wCh2Trk);
QV_NODISCARD int16_t DspYYSetSrate(int16_t nPortBase, WORD wSrate, int16_t nVarispeed, int16_t fXmtProChStat);
QV_NODISCARD int16_t Dsp124SetInputAndMClk(int16_t nPortBase, WORD wInpMClkSelect);
QV_NODISCARD int16_t Dsp14SetFadeCurvTable(int16_t nPortBase, WORD wTableIndex, const LONG *plTable);
QV_NODISCARD int16_t DspYYSetPlayList(int16_t nPortBase, WORD wTrk, WORD wIndex, WORD wNofUpdates,
                                      const DSPYYTAKE *pBuf);
QV_NODISCARD int16_t Dsp14Set8TrkMixMode(int16_t nPortBase, int16_t f8TrkMixMode);
QV_NODISCARD int16_t Dsp1Set8TrkMixInpStat(int16_t nPortBase, int16_t f8TrkMixInpStat);
QV_NODISCARD int16_t Dsp1GetInpPeaks(int16_t nPortBase, LONG *lInpPeak);
QV_NODISCARD int16_t Dsp14GetOutPeaks(int16_t nPortBase, LONG *lOutPeak);
QV_NODISCARD LONG Dsp124GetAudioBufMinimum(int16_t nPortBase);

/* ---- command set: transport and sync (qv_dsp_transport) ---------------------------------- */

QV_NODISCARD int16_t Dsp1PrepPlayBufs(int16_t nPortBase, LONG lLoc);
QV_NODISCARD int16_t Dsp1StartPlayRec(int16_t nPortBase, LONG lRecLoc, LONG lEndLoc);
QV_NODISCARD int16_t Dsp1SlavePlayRec(int16_t nPortBase, LONG lMinPlayLoc, LONG lRecLoc, LONG lEndLoc, LONG lMTCOffset,
                                      int16_t fTriggerLockOnly);
QV_NODISCARD int16_t Dsp1SetMasterMTC(int16_t nPortBase, LONG lLoc, LONG lOffset, WORD wSrate, int16_t nFrate);
QV_NODISCARD int16_t Dsp1SetMasterSPPandClk(int16_t nPortBase, LONG lLoc, WORD wSrate, int16_t nTempo);
QV_NODISCARD int16_t Dsp1SetSlaveMTCType(int16_t nPortBase, int16_t nFrate);
QV_NODISCARD int16_t Dsp1SetSlvMTCRecalDurat(int16_t nPortBase, int16_t nTime, WORD wSrate);

/* ---- command set: auxiliary (qv_dsp_aux) ------------------------------------------------- */

QV_NODISCARD int16_t Dsp1GetEnvelopes(int16_t nPortBase, WORD wNofEnvs, LONG lSmpPerEnv, LONG lSs, WORD wBegVol,
                                      WORD wEndVol, BYTE btPhInv, BYTE btFCurv, tagENV *pBuf);
QV_NODISCARD LONG Dsp13GetMaxPeak(int16_t nPortBase);
QV_NODISCARD int16_t Dsp1GetMergedPeaks(int16_t nPortBase, LONG *plPeaks);
QV_NODISCARD WORD Dsp1GetTrackVol(int16_t nPortBase, WORD wTrk);
QV_NODISCARD WORD Dsp1GetTrackPan(int16_t nPortBase, WORD wTrk);
QV_NODISCARD int16_t Dsp12GetPlayList(int16_t nPortBase, WORD wTrk, WORD wIndex, WORD wNofUpdates, DSPYYTAKE *pBuf);
QV_NODISCARD LONG Dsp12GetStaticLocs(int16_t nPortBase, WORD wLocIndex);
QV_NODISCARD int16_t Dsp13SetEQCoefficients(int16_t nPortBase, WORD wEQFilterID, const tagEQCOEF *pEQCoef);
QV_NODISCARD int16_t Dsp1SetPVWEQOn(int16_t nPortBase, WORD wTrk1EQs, WORD wTrk2EQs, WORD wTrk1, WORD wTrk2,
                                    int16_t f8TrkMixMode);
QV_NODISCARD int16_t Dsp1SetPVWEQOff(int16_t nPortBase);
QV_NODISCARD int16_t Dsp1Merge(int16_t nPortBase, LONG lStartLoc, LONG lEndLoc, LONG lDestSs, WORD wVol, WORD wChMask);
QV_NODISCARD WORD Dsp2GetRestoreStat(int16_t nPortBase);
QV_NODISCARD int16_t Dsp2GetBackupInfo(int16_t nPortBase, char *szBackupInfo);
QV_NODISCARD int16_t Dsp2GetBackupSongData(int16_t nPortBase, WORD wWordOffset, WORD wNofWords, WORD *pwBuf);
QV_NODISCARD int16_t Dsp2SetBackupInfo(int16_t nPortBase, const char *szBackupInfo);
QV_NODISCARD int16_t Dsp2SetBackupSongData(int16_t nPortBase, WORD wWordOffset, WORD wNofWords, const WORD *pwBuf);
QV_NODISCARD int16_t Dsp2SetFreeSpaceList(int16_t nPortBase, WORD wNofEntries, const WORD *pwBuf);
QV_NODISCARD int16_t Dsp2StartBackup(int16_t nPortBase);
QV_NODISCARD int16_t Dsp2StartRestore(int16_t nPortBase, int16_t fBUFV18);
QV_NODISCARD int16_t Dsp2StartBypass(int16_t nPortBase);
/* Returns a global block holding a tagNGONLIST (the caller frees it), or 0 with the error
   code set to -12 or -8. */
QV_NODISCARD HGLOBAL Dsp3GetNoiseGateOnList(int16_t nPortBase, int16_t *pnErrorCode);
QV_NODISCARD int16_t Dsp3NORMProcess(int16_t nPortBase, LONG lStartLoc, LONG lEndLoc, LONG lVol,
                                     int16_t fSkipDiskWrite);
QV_NODISCARD int16_t Dsp3EQProcess(int16_t nPortBase, LONG lStartLoc, LONG lEndLoc, LONG lVol, WORD wNofEQs,
                                   int16_t fSkipDiskWrite);
QV_NODISCARD int16_t Dsp3NoiseGateScan(int16_t nPortBase, LONG lStartLoc, LONG lEndLoc, LONG lOnThreshold,
                                       LONG lOffThreshold, LONG lHoldTime);
QV_NODISCARD int16_t Dsp4SetScrubLoc(int16_t nPortBase, LONG lScrubLoc);
QV_NODISCARD int16_t Dsp4PrepScrubBufs(int16_t nPortBase, LONG lMinLoc, LONG lScrubLoc, LONG lMaxLoc);
QV_NODISCARD int16_t Dsp4StartScrub(int16_t nPortBase);

/* ---- Sounddisk and take store (qv_apif_tat, qv_apif_takealloc, date) ---------------------- */

LONG CheckSDiskInfo(PQVD pQV);
LONG DiskTAT2List(PQVD pQV);
LONG CheckTakeList(PQVD pQV);
LONG CheckSDiskSize(PQVD pQV);
LONG TakeList2DiskTAT(PQVD pQV);
BYTE Srate2TkOS(WORD wSrate);
WORD TkOS2Srate(BYTE btTkOS);
int16_t WrTkEntry2SDiskTAT(int16_t nPortBase, const TKLIST *pTkList, WORD TkListEntry);
/* Zeroes the table's first sector, so that a format interrupted later leaves no table; true
   when written. */
bool WipeTatHeader(int16_t nPortBase);
/* Sectors of a table of wCnt entries, at least one. */
WORD TatSectorCount(WORD wCnt);
/* Brings the table on disk to the take list in an order in which every prefix of its sector
   writes leaves a table that opens with every take complete before. 0 or -14. Every change of
   the take list reaches the disk this way. */
LONG SyncSDiskTAT(PQVD pQV);
/* Grows the take list and its disk twin to hold wCnt entries; false (nothing changed) when
   there is no memory. Both blocks are unlocked. */
bool FitTakeList(PQVD pQV, WORD wCnt);
/* Frees the take list and its disk twin. */
void FreeTakeList(PQVD pQV);

LONG GetSmallestFreeSpace(PQVD pQV, LONG lNofSamples, LONG *plFreeSpaceSs);
LONG GetNthLargestFreeSpace(PQVD pQV, int16_t nN, LONG *pNthLargestSpace);
LONG AddTake(PQVD pQV, const TAKE *take, WORD *pTkListEntry, int16_t fUpdateDiskTAT);
LONG DeleteTake(PQVD pQV, WORD TkListEntry, int16_t fUpdateDiskTAT);
WORD GetTakeID(HGLOBAL hTkList, const tagSTAMP *pTkStamp);
/* The chain walk behind every search by stamp, on a locked take list. */
WORD FindTakeByStamp(const TKLIST *pTkList, const tagSTAMP *pTkStamp);
tagSTAMP GetStamp(int16_t nQVID);
void SysDateTime(tagSTAMP *pStamp);

/* ---- take API helpers (qv_apim_takes) ---------------------------------------------------- */

void Str2szStr(char *sz, const char *s, int16_t length);
void szStr2Str(char *s, const char *sz, int16_t length);
/* The default name of a new take in slot nSlot: "%-12d" of nSlot + 1 and a blank. */
void MakeDefaultTakeName(char *idstr, WORD nSlot);
/* A new ordinary take at lSs of lLen samples: the card's rate id, the default name of its
   slot, added with the table written to disk. AddTake's result. */
LONG AddNewTake(PQVD pQV, LONG lSs, LONG lLen, const tagSTAMP *pStamp);
/* The start of a function that acts on one take: the entry rule, then the take by its stamp.
   0 with the card record and the take ID, else the rule's code or -22. */
QVRESULT QvEnterTake(HQV hQV, enum QvEntryRule rule, const tagSTAMP *pstTkStamp, PQVD *ppQV, WORD *pwID);
/* The slot AddTake will use: the lowest empty entry, or cnt. */
WORD NextTakeSlot(const TKLIST *pTkList);

/* ---- playlists (qv_apif_playlist, qv_apif_compile) --------------------------------------- */

WORD MakeBegVFC(WORD BegVol, WORD EndVol, BYTE PhInv, BYTE FCurv);
WORD MakeEndVFC(WORD BegVol, WORD EndVol, BYTE PhInv, BYTE FCurv);
LONG GetPartVolumeAtOffset(LONG lOffset, const QVPLAYLIST *segment);
int16_t AddSilentDspYYTake(DSPYYTAKE *pDPList, int16_t Indx, LONG lLen);
int16_t AddActiveDspYYTake(DSPYYTAKE *pDPList, int16_t Indx, LONG lSs, LONG lLen, LONG lBegVol, LONG lEndVol,
                           WORD fPhase, WORD uFCurv);
LONG MakeDspYYTrkPlayList(PQVD pQV, int16_t nTrk);
LONG CheckTrkPlayList(PQVD pQV, int16_t nTrk);

/* ---- recording (qv_apif_recsetup) -------------------------------------------------------- */

LONG UpdateRecordSetup(PQVD pQV);
LONG CancelRecordSetup(PQVD pQV);
/* Compiles tracks 0 to 7; the result of the last compile that failed, or 0. */
LONG QvCompileAllTracks(PQVD pQV);

/* ---- time code: Loc2Smpte, Smpte2Loc, FormatSmpte (timecode.h, shared with the tool) ------- */

/* ---- settings (qv_apim_settings) -------------------------------------------------------- */

/* True when the input and clock code runs the card on the digital input's clock (1 and 2). */
bool QvClockFollowsDigitalInput(const QVD *pQV);

/* ---- progress bar and disk dialogs (qv_apif_progress, qv_apif_diskdlg, qv_apim_format,
   qv_apim_defrag) ------------------------------------------------------------------------- */

/* The bar's private messages (lParam: the new range or position), and the work messages the
   disk dialogs post to themselves. */
#define QV_PSB_SETRANGE (WM_USER + 100)
#define QV_PSB_SETPOS (WM_USER + 101)
#define QV_WM_FORMAT_RUN (WM_USER + 102)
#define QV_WM_DEFRAG_RUN (WM_USER + 103)

ATOM RegisterDEZidWnd(void);
QV_EXPORT LRESULT DEZidWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) QV_NAME(PSBARWNDPROC);
int16_t SetIndexedProp(HWND hWnd, WORD wIndex, HANDLE hData);
HANDLE GetIndexedProp(HWND hWnd, WORD wIndex);
HANDLE RemoveIndexedProp(HWND hWnd, WORD wIndex);
void ScreenCenterWindow(HWND hWnd);
/* The bars' count and brush back to their load values. */
void QvResetProgressBars(void);

QV_EXPORT BOOL FormatSDiskDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) QV_NAME(FORMATSDISKDLGPROC);
QV_EXPORT BOOL DefragmentSDiskDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
    QV_NAME(DEFRAGMENTSDISKDLGPROC);
int QvRunDiskDialog(HQV hQV, HWND hParent, LPCSTR szTemplate, DLGPROC lpDlgProc, LONG lBusy);
BOOL QvDiskDialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam, UINT uWorkMessage, void (*pfnWork)(HWND),
                      void (*pfnCancel)(HWND, PQVD));
PQVD QvDiskDialogCard(HWND hDlg);
void QvDispatchOneMessage(void);
int16_t QvWaitDiskWork(PQVD pQV, int16_t fStopOnAbort);
void QvClearDiskError(int16_t nPortBase);
LONG QvRenewAfterTakesMoved(PQVD pQV);

/* ---- opening (qv_apim_open) -------------------------------------------------------------- */

QVRESULT CheckDsp1Response(int16_t nPortBase);
QV_EXPORT void TimerProc(HWND hwnd, UINT message, UINT idTimer, DWORD dwTime) QV_NAME(TIMERPROC);

#ifdef __cplusplus
}

/* A Sounddisk sector: 256 words of 16 bits (of take audio: 256 samples), 512 bytes. The
   label and the take table fill the sectors below the take area. */
constexpr WORD kSectWords = 256;
constexpr LONG kSectSamples = kSectWords;
constexpr WORD kSectBytes = 2 * kSectWords;
constexpr LONG kTakeAreaSect = static_cast<LONG>(QV_TAKE_AREA_START / kSectSamples);
/* Sectors the card's buffer holds: the step of the drive scan and of moving takes. */
constexpr LONG kCardBufSects = 248;
/* A take entry's name field, and the activity of an entry that hides a bad-sector run. */
constexpr int16_t kTakeNameLen = sizeof(TAKE::idstr);
constexpr BYTE kBadSectorRun = 2;
/* The two record channels. */
constexpr int kRecChannels = 2;

/* The scan of the card table: f(id, hQV) for each open card in ID order until f returns true.
   The ID it stopped at, or -1. The table is read without a lock (only qvOpen and qvClose
   change it, under the library lock), so any thread may look a handle up. */
template <typename F> int16_t QvFindCard(F f) {
    for (int16_t id = 0; id < QV_MAX_CARDS; ++id) {
        const HQV h = __atomic_load_n(&gpQV[id], __ATOMIC_ACQUIRE);
        if (h != 0 && f(id, h))
            return id;
    }
    return -1;
}

/* Sets entry id of the card table, for the readers of QvFindCard on other threads. */
inline void QvSetCard(int16_t id, HQV h) { __atomic_store_n(&gpQV[id], h, __ATOMIC_RELEASE); }

/* The library's locks. The library lock guards what all cards share (the card table and the
   status timer): qvOpen and qvClose hold it. A card's lock guards its record, its blocks and
   its port: every export on a handle holds it for the call (qvOpen the lock of the ID it
   opens), so calls on one card are serialized and calls on different cards run side by side.
   Order: a card's lock before the library's; both are recursive, for the dialog and window
   procedures an export runs on its own thread, which may call exports again. The platform's
   locks are never held while library code runs. */
std::recursive_mutex &QvLibLock();
std::recursive_mutex &QvCardLock(int16_t id);

/* Holds the lock of the card open under hQV for the scope; holds nothing for a handle of
   no open card (the export then refuses it). */
class QvCardGuard {
  public:
    explicit QvCardGuard(HQV hQV);
    ~QvCardGuard();
    QvCardGuard(const QvCardGuard &) = delete;
    QvCardGuard &operator=(const QvCardGuard &) = delete;

  private:
    int16_t id_ = -1;
};

/* f(pQV) for the record of each open card, in ID order. */
template <typename F> void QvForOpenCards(F f) {
    QvFindCard([&](int16_t, HQV h) {
        f(QvRecord(h));
        return false;
    });
}

/* The take list of a card whose disk state is 0, locked for one look or change. */
class LockedTakes {
  public:
    explicit LockedTakes(PQVD pQV) : h_(pQV->hTkList), p_(static_cast<PTKLIST>(GlobalLock(h_))) {}
    ~LockedTakes() { GlobalUnlock(h_); }
    LockedTakes(const LockedTakes &) = delete;
    LockedTakes &operator=(const LockedTakes &) = delete;
    PTKLIST operator->() const { return p_; }
    PTKLIST get() const { return p_; }

  private:
    HGLOBAL h_;
    PTKLIST p_;
};

#include <cstddef>
static_assert(sizeof(TAKE) == 32 && offsetof(TAKE, idstr) == 8 && offsetof(TAKE, Stmp) == 22 &&
                  offsetof(TAKE, nxt) == 30,
              "the take entry is the 32-byte table entry");
static_assert(offsetof(TKLIST, tk) == 4, "the take list is the table image");
static_assert(offsetof(TRKPLIST, qvp) == 2, "a stored playlist is its count and its entries");
static_assert(sizeof(DSPYYTAKE) == 12, "256 runs fill the 3072-byte work buffer");
static_assert(sizeof(tagNGON) == 8 && offsetof(tagNGONLIST, ngon) == 2, "a noise-gate list is n * 8 + 2 bytes");
static_assert(sizeof(tagMIDICFG) == 34, "the MIDI configuration is its flags and 32 bytes");
#endif

#endif
