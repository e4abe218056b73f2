/*
 * qv117b.h - programming interface of the QV117B hard-disk recording card library.
 *
 * Usable from C and C++. Every function returns a QVRESULT: 0 for success or one of the
 * negative codes below. Functions are declared by their source names and bound to the
 * upper-case names under which the library exports them (qvOpen is QVOPEN).
 *
 * Structures are packed as the library and the Sounddisk store them.
 *
 * Threads
 *   Every function may be called from any thread. Calls on one card (one handle) are
 *   serialized: the library holds the card's lock for the whole call, so a second thread's
 *   call on the same card waits for the first to return. Calls on different cards run side
 *   by side. qvOpen and qvClose also hold the library's lock over what all cards share (the
 *   card table and the status timer), so opens and closes are serialized with each other,
 *   but never wait for another card's call.
 *   qvFormatSDisk and qvDefragmentSDisk run a modal dialog on the calling thread: the card's
 *   lock is held until the dialog ends, and the dialog's window procedures run on that
 *   thread. Windows, messages and timers belong to the thread that makes them; a thread's
 *   message loop dispatches its own alone.
 *   The status timer (every 500 ms, started by the first qvOpen) belongs to the thread that
 *   made it and runs when that thread pumps messages, also inside a modal dialog. It never
 *   waits: a card in a call on another thread is skipped until the next tick.
 */
#ifndef QV117B_H
#define QV117B_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QV_EXPORT __attribute__((visibility("default")))
#define QV_NAME(n) __asm__(#n)
#else
#error "a compiler with GNU attributes and asm labels is needed"
#endif

typedef int32_t QVRESULT;
typedef uint16_t HQV; /* card handle; never 0 */

/* Result codes. */
#define QV_OK 0
#define QVERR_ID_IN_USE (-1)
#define QVERR_PORT_IN_USE (-2)
#define QVERR_NO_TIMER (-3)
#define QVERR_BAD_PARAM (-4)
#define QVERR_BAD_HANDLE (-5)
#define QVERR_BAD_PLAYLIST (-6)
#define QVERR_NO_LOCAL_MEM (-7)
#define QVERR_NO_GLOBAL_MEM (-8)
#define QVERR_DSP_FILE (-9)
#define QVERR_NO_DSP (-10)
#define QVERR_APP_RUNNING (-11)
#define QVERR_DSP_TIMEOUT (-12)
#define QVERR_NO_DRIVE (-13)
#define QVERR_DISK_IO (-14)
#define QVERR_NOT_FORMATTED (-15)
#define QVERR_BAD_TAT (-16)
#define QVERR_TAKE_BEYOND_DISK (-17)
#define QVERR_BUSY_PLAYREC (-18)
#define QVERR_BUSY_FORMAT (-19)
#define QVERR_BUSY_DEFRAG (-20)
#define QVERR_TAKE_EXISTS (-21)
#define QVERR_TAKE_NOT_FOUND (-22)
#define QVERR_DISK_FULL (-23)
#define QVERR_TAT_FULL (-24)
#define QVERR_PLAYLIST_TOO_LONG (-25)
#define QVERR_DSP_PLAYLIST_FULL (-26)
#define QVERR_NOTHING_RECORDED (-27)
#define QVERR_MTC_CLOCK_CONFLICT (-28)
#define QVERR_CLOCK_MTC_CONFLICT (-29)
#define QVERR_BUFFER_LOW (-30)

#pragma pack(push, 1)

/* A take's name for applications: 8 bytes, equal when all eight are equal. */
typedef struct tagSTAMP {
    uint8_t btDay;   /* +0 day, BCD */
    uint8_t btMonth; /* +1 month, BCD */
    uint8_t btYear;  /* +2 year - 1900 */
    uint8_t btHour;  /* +3 hour, BCD */
    uint8_t btMin;   /* +4 minute, BCD */
    uint8_t btSec;   /* +5 second, BCD */
    uint8_t btTick;  /* +6 milliseconds / 55 */
    uint8_t btXtra;  /* +7 card ID << 4 | counter */
} tagSTAMP;

/* A SMPTE time code. */
typedef struct tagSMPTE {
    uint8_t hr;   /* +0 */
    uint8_t min;  /* +1 */
    uint8_t sec;  /* +2 */
    uint8_t frm;  /* +3 */
    uint16_t smp; /* +4 samples into the frame */
} tagSMPTE;

/* One segment of a track playlist, 30 bytes. */
typedef struct tagQVPLAYLIST {
    int32_t lSloc;       /* +0 start on the time line, samples */
    int32_t lLen;        /* +4 length, samples, above 0 */
    int32_t lBVol;       /* +8 volume at the start, 0..32768 */
    int32_t lEVol;       /* +12 volume at the end */
    uint16_t fPhase : 1; /* +16 bit 0: phase inverted */
    uint16_t uFCurv : 3; /*     bits 1-3: fade curve 0..7 */
    uint16_t : 12;
    tagSTAMP stTkStamp; /* +18 the take played */
    int32_t lTkOffs;    /* +26 offset into the take, samples */
} tagQVPLAYLIST, QVPLAYLIST, *LPQVPLAYLIST;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(tagSTAMP) == 8, "tagSTAMP is 8 bytes");
static_assert(sizeof(tagSMPTE) == 6, "tagSMPTE is 6 bytes");
static_assert(sizeof(QVPLAYLIST) == 30, "QVPLAYLIST is 30 bytes");
#else
_Static_assert(sizeof(tagSTAMP) == 8, "tagSTAMP is 8 bytes");
_Static_assert(sizeof(tagSMPTE) == 6, "tagSMPTE is 6 bytes");
_Static_assert(sizeof(QVPLAYLIST) == 30, "QVPLAYLIST is 30 bytes");
#endif

/* Opening and closing a card. */
QV_EXPORT QVRESULT qvOpen(int16_t nQVID, int16_t nPortBase, HQV *phQV) QV_NAME(QVOPEN);
QV_EXPORT QVRESULT qvClose(HQV hQV) QV_NAME(QVCLOSE);

/* Status, locator, meters, serial number. */
QV_EXPORT QVRESULT qvPollStatus(HQV hQV, int32_t *plDRcvSRate) QV_NAME(QVPOLLSTATUS);
QV_EXPORT QVRESULT qvGetCurrentLocator(HQV hQV, int32_t *plCurLoc) QV_NAME(QVGETCURRENTLOCATOR);
QV_EXPORT QVRESULT qvGetInputMeters(HQV hQV, int32_t *alInMeters) QV_NAME(QVGETINPUTMETERS);
QV_EXPORT QVRESULT qvGetOutputMeters(HQV hQV, int32_t *alOutMeters) QV_NAME(QVGETOUTPUTMETERS);
QV_EXPORT QVRESULT qvGetSerialNr(HQV hQV, char *pszSerialNr, int16_t nSerNrLength) QV_NAME(QVGETSERIALNR);

/* Takes. */
QV_EXPORT QVRESULT qvIsSDiskFormatted(HQV hQV) QV_NAME(QVISSDISKFORMATTED);
/* Format and defragment in modal progress dialogs owned by the window hParent (0: none). */
QV_EXPORT QVRESULT qvFormatSDisk(HQV hQV, uint16_t hParent) QV_NAME(QVFORMATSDISK);
QV_EXPORT QVRESULT qvDefragmentSDisk(HQV hQV, uint16_t hParent) QV_NAME(QVDEFRAGMENTSDISK);
QV_EXPORT QVRESULT qvGetNthLargestFreeSpace(HQV hQV, int16_t nN, int32_t *plFreeSpSize)
    QV_NAME(QVGETNTHLARGESTFREESPACE);
QV_EXPORT QVRESULT qvTakeDelete(HQV hQV, const tagSTAMP *pstTkStamp) QV_NAME(QVTAKEDELETE);
QV_EXPORT QVRESULT qvTakeCreate(HQV hQV, const tagSTAMP *pstTkStamp, int32_t lLength) QV_NAME(QVTAKECREATE);
QV_EXPORT QVRESULT qvTakeRead(HQV hQV, const tagSTAMP *pstTkStamp, int32_t lTkOffset, int16_t *psBuf, int32_t *plSize)
    QV_NAME(QVTAKEREAD);
QV_EXPORT QVRESULT qvTakeWrite(HQV hQV, const tagSTAMP *pstTkStamp, int32_t lTkOffset, const int16_t *psBuf,
                               int32_t *plSize) QV_NAME(QVTAKEWRITE);
QV_EXPORT QVRESULT qvTakeExist(HQV hQV, const tagSTAMP *pstTkStamp, int32_t *plLength) QV_NAME(QVTAKEEXIST);
QV_EXPORT QVRESULT qvGetUniqueTakeStamp(HQV hQV, tagSTAMP *pstTkStamp) QV_NAME(QVGETUNIQUETAKESTAMP);
QV_EXPORT QVRESULT qvGetTakeCount(HQV hQV, int32_t *plCount) QV_NAME(QVGETTAKECOUNT);
QV_EXPORT QVRESULT qvGetTakeStamp(HQV hQV, int32_t lIndex, tagSTAMP *pstTkStamp) QV_NAME(QVGETTAKESTAMP);
QV_EXPORT QVRESULT qvGetTakeName(HQV hQV, const tagSTAMP *pstTkStamp, char *pszName, int16_t nLength)
    QV_NAME(QVGETTAKENAME);
QV_EXPORT QVRESULT qvSetTakeName(HQV hQV, const tagSTAMP *pstTkStamp, const char *pszName) QV_NAME(QVSETTAKENAME);
QV_EXPORT QVRESULT qvGetTakeOSrateID(HQV hQV, const tagSTAMP *pstTkStamp, int16_t *pidOSrate)
    QV_NAME(QVGETTAKEOSRATEID);
QV_EXPORT QVRESULT qvSetTakeOSrateID(HQV hQV, const tagSTAMP *pstTkStamp, int16_t idOSrate) QV_NAME(QVSETTAKEOSRATEID);

/* Track playlists. */
QV_EXPORT QVRESULT qvSetPlayList(HQV hQV, int16_t nTrk, const QVPLAYLIST *aplList, int32_t lLength)
    QV_NAME(QVSETPLAYLIST);
QV_EXPORT QVRESULT qvResetPlayList(HQV hQV, int16_t nTrk) QV_NAME(QVRESETPLAYLIST);

/* Recording. */
QV_EXPORT QVRESULT qvSetRecordRange(HQV hQV, int32_t lFromLoc, int32_t lThruLoc) QV_NAME(QVSETRECORDRANGE);
QV_EXPORT QVRESULT qvSetRecordTracks(HQV hQV, const int16_t *anRecTrks) QV_NAME(QVSETRECORDTRACKS);
QV_EXPORT QVRESULT qvSaveRecordedTracks(HQV hQV, const tagSTAMP *astTkStamps) QV_NAME(QVSAVERECORDEDTRACKS);

/* Transport: hQV 0 acts on every open card. */
QV_EXPORT QVRESULT qvPreparePlayBuffers(HQV hQV, int32_t lFromLoc) QV_NAME(QVPREPAREPLAYBUFFERS);
QV_EXPORT QVRESULT qvStartPlayRec(HQV hQV, int32_t lFromLoc) QV_NAME(QVSTARTPLAYREC);
QV_EXPORT QVRESULT qvStopPlayRec(HQV hQV) QV_NAME(QVSTOPPLAYREC);

/* Clock, sync and mixer settings. */
QV_EXPORT QVRESULT qvSelectMasterClock(HQV hQV, int16_t nSelect) QV_NAME(QVSELECTMASTERCLOCK);
QV_EXPORT QVRESULT qvSelectInput(HQV hQV, int16_t nSelect) QV_NAME(QVSELECTINPUT);
QV_EXPORT QVRESULT qvSelectDigXmtCS(HQV hQV, int16_t nChannelStat) QV_NAME(QVSELECTDIGXMTCS);
QV_EXPORT QVRESULT qvSetSampleRate(HQV hQV, int32_t lRate) QV_NAME(QVSETSAMPLERATE);
QV_EXPORT QVRESULT qvSetVariSpeed(HQV hQV, int16_t nVariSpeed) QV_NAME(QVSETVARISPEED);
QV_EXPORT QVRESULT qvSetMixingMode(HQV hQV, int16_t fMixMode) QV_NAME(QVSETMIXINGMODE);
QV_EXPORT QVRESULT qvSetDeglitchStat(HQV hQV, int16_t fDeglitch) QV_NAME(QVSETDEGLITCHSTAT);
QV_EXPORT QVRESULT qvSetMTCSync(HQV hQV, int16_t nMode, const tagSMPTE *sOffset, int16_t frType) QV_NAME(QVSETMTCSYNC);
QV_EXPORT QVRESULT qvSetTrkVolume(HQV hQV, int16_t nTrk, int32_t lVolume) QV_NAME(QVSETTRKVOLUME);
QV_EXPORT QVRESULT qvSetTrkPan(HQV hQV, int16_t nTrk, int32_t lPanning) QV_NAME(QVSETTRKPAN);
QV_EXPORT QVRESULT qvTrkMute(HQV hQV, int16_t nTrk, int16_t fMute) QV_NAME(QVTRKMUTE);

/* Additions to the card's interface. */
QV_EXPORT const char *qvResultText(QVRESULT result) QV_NAME(QVRESULTTEXT);
typedef void (*QVMESSAGEPROC)(void *lpContext, const char *lpszText);
QV_EXPORT QVRESULT qvSetMessageProc(QVMESSAGEPROC lpfnMessage, void *lpContext) QV_NAME(QVSETMESSAGEPROC);

#ifdef __cplusplus
}
#endif

#endif
