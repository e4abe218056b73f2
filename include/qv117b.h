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

/* The label in sector 0 of a formatted Sounddisk, NUL-terminated there. */
#define QV_SDISK_LABEL "RUVU1.1 Quorvelane Sounddisk"

/* The sample rates of the take rate ids 0 to 6 (qvGetTakeOSrateID); id 0 is any other rate. */
#define QV_TAKE_RATE_IDS 7
#define QV_TAKE_RATES                                                                                                  \
    { 0, 22050, 32000, 44056, 44100, 47952, 48000 }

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

/*
 * Conventions of the functions below.
 *
 *   hQV        the handle qvOpen gave; any other value gives QVERR_BAD_HANDLE (-5).
 *   Locations  samples on the time line from 0, at the card's sample rate; 2147419647 is the
 *              end of the time line. Lengths and offsets are samples too.
 *   Tracks     0 to 7 here (1 to 8 on the card and in the trace).
 *   Volumes    0 (silent) to 32768 (unity), linear.
 *   Rate ids   a take's sample-rate id: 0 the card's rate at the time, 1 22050 Hz, 2 32000 Hz,
 *              3 44056 Hz, 4 44100 Hz, 5 47952 Hz, 6 48000 Hz (7 is stored by nothing here).
 *   Entry      a function that "needs the disk" first returns the card's Sounddisk state when it
 *              is not 0 (QVERR_NOT_FORMATTED -15, QVERR_BAD_TAT -16, QVERR_TAKE_BEYOND_DISK -17,
 *              QVERR_DISK_IO -14, QVERR_NO_GLOBAL_MEM -8 from the open); one that "needs the card
 *              idle" returns its busy state when it is not 0 (QVERR_BUSY_PLAYREC -18 while the
 *              transport runs, -19 while formatting, -20 while defragmenting). Either leaves
 *              everything as it was.
 *   QVERR_DSP_TIMEOUT (-12)  the card did not take a command or did not answer in time; where a
 *              function stores a setting, it is stored all the same.
 *   Wire       what each function sends is named by the card's commands; the emulated card's
 *              trace (trace = FILE in its configuration) shows every exchange.
 */

/* ---- opening and closing ------------------------------------------------------------------ */

/* qvOpen: opens card nQVID (0 to 15) at base port nPortBase. Loads program 0 and module 1
   (QV8117b0.l56, QV8117b1.l56, found on the firmware search path), runs the bus-width test
   (first card only) and the response test (100 sectors to the card's buffer and back),
   starts the drive (up to 20 s), sends the eight fade curves, the MIDI configuration and the
   settings of an opened card (44100 Hz, no varispeed, deglitch on, unity volume and centre
   pan on all tracks, no armed tracks, mixing mode 1), checks the Sounddisk's label and take
   table, starts the 500 ms status timer with the first card and compiles eight empty
   playlists. *phQV is written exactly when the card stays open.
   Results: 0; -11 the maker's application runs; -4 nQVID out of range; -1 the ID is open; -2
   another open card uses the port; -7 no local heap; -9 a program file not found or not one
   (the message procedure hears the file and every folder searched); -10 no card answers at
   the port; -12 the card did not take a program or failed the response test; -13 the drive
   reports no size; -14 the label cannot be read; -3 no timer. The card stays open (handle
   written) with -15 (no label: format it), -8, -14, -16, -17 (the table cannot be used:
   format it) and -7, -26 (a track's playlist could not be compiled in full). */
QV_EXPORT QVRESULT qvOpen(int16_t nQVID, int16_t nPortBase, HQV *phQV) QV_NAME(QVOPEN);
/* qvClose: stops the card, disarms recording (an unsaved recording is lost), frees what the
   library holds for it and the ID; the last close stops the status timer.
   Results: 0; -5; -19 or -20 while its format or defragment dialog runs (nothing done). */
QV_EXPORT QVRESULT qvClose(HQV hQV) QV_NAME(QVCLOSE);

/* ---- status, locator, meters, serial number (none needs the disk or the card idle) --------- */

/* qvPollStatus: *plDRcvSRate receives the rate the status timer last found at the digital input
   (32000, 44100 or 48000 Hz; 0 without signal or unless the clock follows that input). Reads
   the input peaks to see the card answer; at most every 500 ms asks the disk error status and,
   while the transport runs, the audio buffer minimum.
   Results: the Sounddisk state when not 0; -14 the card reports a disk error; -30 the buffer
   held less than 1/16 s; else the busy state (0 idle, -18, -19, -20); -5; -12. */
QV_EXPORT QVRESULT qvPollStatus(HQV hQV, int32_t *plDRcvSRate) QV_NAME(QVPOLLSTATUS);
/* qvGetCurrentLocator: *plCurLoc receives the card's location in samples (0 when the card does
   not answer). Results: 0; -5. */
QV_EXPORT QVRESULT qvGetCurrentLocator(HQV hQV, int32_t *plCurLoc) QV_NAME(QVGETCURRENTLOCATOR);
/* qvGetInputMeters, qvGetOutputMeters: the peak magnitudes since the last read of the two inputs into alInMeters[2] or
   the four outputs into alOutMeters[4]. Results: 0; -5; -12. */
QV_EXPORT QVRESULT qvGetInputMeters(HQV hQV, int32_t *alInMeters) QV_NAME(QVGETINPUTMETERS);
QV_EXPORT QVRESULT qvGetOutputMeters(HQV hQV, int32_t *alOutMeters) QV_NAME(QVGETOUTPUTMETERS);
/* qvGetSerialNr: the serial number, 12 upper-case hexadecimal digits, into pszSerialNr of
   nSerNrLength characters with its NUL (13 takes it whole; less cuts it). Results: 0; -5; -12. */
QV_EXPORT QVRESULT qvGetSerialNr(HQV hQV, char *pszSerialNr, int16_t nSerNrLength) QV_NAME(QVGETSERIALNR);

/* ---- the Sounddisk and its takes ------------------------------------------------------------ */

/* qvIsSDiskFormatted: the Sounddisk state: 0 usable, -15 no label (or being formatted), -16,
   -17, -14, -8 as the open found it. */
QV_EXPORT QVRESULT qvIsSDiskFormatted(HQV hQV) QV_NAME(QVISSDISKFORMATTED);
/* qvFormatSDisk: formats the drive in the modal dialog FORMAT_SDISK owned by the window
   hParent (0: none), dispatching every window's messages meanwhile (the card is busy, -19).
   Reads and writes back every sector, records each run of bad sectors as a hidden take,
   writes an empty take table and the label; the record space is reserved anew and every track
   compiled again. Needs the card idle, not the disk.
   Results: 0; -5; the busy state; -15 cancelled (the disk keeps no label); -14 a disk error
   (also a bad sector in the label and table area, below sector 128); -8 the dialog or memory
   cannot be made. */
QV_EXPORT QVRESULT qvFormatSDisk(HQV hQV, uint16_t hParent) QV_NAME(QVFORMATSDISK);
/* qvDefragmentSDisk: moves the takes down in disk order in the modal dialog DEFRAGMENT_SDISK
   (busy -20 meanwhile), in pieces of up to 248 sectors inside the card, asking the disk error
   status after each; bad-sector runs stay where they are. Cancel finishes the take being moved.
   Needs the disk and the card idle. Results: 0 (also when cancelled); -5; the Sounddisk and busy
   states; -14 a disk error; -8; -24 the table could not take a moved entry. */
QV_EXPORT QVRESULT qvDefragmentSDisk(HQV hQV, uint16_t hParent) QV_NAME(QVDEFRAGMENTSDISK);
/* qvGetNthLargestFreeSpace: *plFreeSpSize receives the size in samples of the nN-th largest
   free gap, counting from 1 (1 the largest), nN 1 to 16380; 0 when there are fewer gaps.
   Needs the disk. Results: 0; -5; -4 nN out of range; -8. */
QV_EXPORT QVRESULT qvGetNthLargestFreeSpace(HQV hQV, int16_t nN, int32_t *plFreeSpSize)
    QV_NAME(QVGETNTHLARGESTFREESPACE);
/* qvTakeDelete: deletes the take (its table entries written at once) and compiles every track
   again. Needs the disk and the card idle. Results: 0; -5; -22 no such take; -14; the last
   failing compilation's -7 or -26 (the take is deleted all the same). */
QV_EXPORT QVRESULT qvTakeDelete(HQV hQV, const tagSTAMP *pstTkStamp) QV_NAME(QVTAKEDELETE);
/* qvTakeCreate: a take of lLength samples (at least 1) under the stamp, in the smallest gap
   that holds it, its table entry written. Its audio is what the disk held: write it with
   qvTakeWrite. Needs the disk and the card idle. Results: 0; -5; -4 lLength below 1; -21 a take
   has the stamp; -23 no gap large enough; -24 the table is full (2031 entries); -8; -14. */
QV_EXPORT QVRESULT qvTakeCreate(HQV hQV, const tagSTAMP *pstTkStamp, int32_t lLength) QV_NAME(QVTAKECREATE);
/* qvTakeRead, qvTakeWrite: move *plSize samples (16-bit, at least 1) between psBuf and the take
   from sample lTkOffset (0 or more; offset + count at most the take's length), through the
   card's sector buffer. *plSize receives the samples moved: after -14 those moved before the
   failing chunk, after any other failure 0. Needs the disk and the card idle.
   Results: 0; -5; -22; -4; -8 no memory for the bounce buffer; -14 a transfer failed. */
QV_EXPORT QVRESULT qvTakeRead(HQV hQV, const tagSTAMP *pstTkStamp, int32_t lTkOffset, int16_t *psBuf, int32_t *plSize)
    QV_NAME(QVTAKEREAD);
QV_EXPORT QVRESULT qvTakeWrite(HQV hQV, const tagSTAMP *pstTkStamp, int32_t lTkOffset, const int16_t *psBuf,
                               int32_t *plSize) QV_NAME(QVTAKEWRITE);
/* qvTakeExist: *plLength receives the take's length in samples. Needs the disk.
   Results: 0; -5; -22. */
QV_EXPORT QVRESULT qvTakeExist(HQV hQV, const tagSTAMP *pstTkStamp, int32_t *plLength) QV_NAME(QVTAKEEXIST);
/* qvGetUniqueTakeStamp: a new stamp for the card's ID from the date, the tick and a counter of
   this process (stamps of two processes started in one tick can repeat: check with
   qvTakeExist). Works whatever the disk's state. Results: 0; -5. */
QV_EXPORT QVRESULT qvGetUniqueTakeStamp(HQV hQV, tagSTAMP *pstTkStamp) QV_NAME(QVGETUNIQUETAKESTAMP);
/* qvGetTakeCount: *plCount receives the number of takes (bad-sector runs are left out).
   Needs the disk. Results: 0; -5. */
QV_EXPORT QVRESULT qvGetTakeCount(HQV hQV, int32_t *plCount) QV_NAME(QVGETTAKECOUNT);
/* qvGetTakeStamp: the stamp of the take at lIndex, 0 to the count - 1, in disk order. Needs the
   disk. Results: 0; -5; -22 lIndex out of range. */
QV_EXPORT QVRESULT qvGetTakeStamp(HQV hQV, int32_t lIndex, tagSTAMP *pstTkStamp) QV_NAME(QVGETTAKESTAMP);
/* qvGetTakeName: the name (at most 13 characters, trailing blanks left out) into pszName of
   nLength bytes with its NUL (at least 1; 14 takes any name whole). Needs the disk.
   Results: 0; -5; -22. */
QV_EXPORT QVRESULT qvGetTakeName(HQV hQV, const tagSTAMP *pstTkStamp, char *pszName, int16_t nLength)
    QV_NAME(QVGETTAKENAME);
/* qvSetTakeName: the name from pszName, cut to 13 bytes, written to the table at once. Needs the
   disk and the card idle. Results: 0; -5; -22; -14. */
QV_EXPORT QVRESULT qvSetTakeName(HQV hQV, const tagSTAMP *pstTkStamp, const char *pszName) QV_NAME(QVSETTAKENAME);
/* qvGetTakeOSrateID, qvSetTakeOSrateID: the take's sample-rate id (see Rate ids; set: 0 to 6),
   written to the table at once. Get needs the disk; set the disk and the card idle.
   Results: 0; -5; -22; set also -4 idOSrate out of range, -14. */
QV_EXPORT QVRESULT qvGetTakeOSrateID(HQV hQV, const tagSTAMP *pstTkStamp, int16_t *pidOSrate)
    QV_NAME(QVGETTAKEOSRATEID);
QV_EXPORT QVRESULT qvSetTakeOSrateID(HQV hQV, const tagSTAMP *pstTkStamp, int16_t idOSrate) QV_NAME(QVSETTAKEOSRATEID);

/* ---- track playlists (need the disk; allowed while the transport runs) ----------------------- */

/* qvSetPlayList: replaces track nTrk's (0 to 7) playlist with a copy of the lLength entries
   (0 to 2047; 0 empties it) at aplList, checks them against the takes, compiles the track into
   the card's run list (the gaps between segments as silence, volumes and fade curves as begin
   and end codes, the armed record range cut in) and uploads it.
   Results: 0; -5; -4 nTrk or lLength out of range; -6 an entry names no take, has a length
   below 1, runs past its take or the time line, or a volume above 32768; -25 too many
   entries; -7, -8; -26 the compiled list reached 256 runs (the track plays what fitted). */
QV_EXPORT QVRESULT qvSetPlayList(HQV hQV, int16_t nTrk, const QVPLAYLIST *aplList, int32_t lLength)
    QV_NAME(QVSETPLAYLIST);
/* qvResetPlayList: empties track nTrk (0 to 7), or all eight for a negative nTrk, and compiles
   each. Results: 0; -5; -4 nTrk above 7; -7, -8, -26 as qvSetPlayList. */
QV_EXPORT QVRESULT qvResetPlayList(HQV hQV, int16_t nTrk) QV_NAME(QVRESETPLAYLIST);

/* ---- recording (need the disk and the card idle) --------------------------------------------- */

/* qvSetRecordRange: records from lFromLoc up to lThruLoc (0 <= from < thru <= 2147419647),
   renewing the space reserved for the armed channels and compiling their tracks.
   Results: 0; -5; -4; -23 no gap holds the range; -24; -7, -8, -14, -26. */
QV_EXPORT QVRESULT qvSetRecordRange(HQV hQV, int32_t lFromLoc, int32_t lThruLoc) QV_NAME(QVSETRECORDRANGE);
/* qvSetRecordTracks: arms input channel 1 and 2 on the tracks anRecTrks[0] and anRecTrks[1]
   (0 to 7, -1 for none; both may name one track), renewing the reservations.
   Results: 0; -5; -4 a value below -1 or above 7; -23, -24, -7, -8, -14, -26. */
QV_EXPORT QVRESULT qvSetRecordTracks(HQV hQV, const int16_t *anRecTrks) QV_NAME(QVSETRECORDTRACKS);
/* qvSaveRecordedTracks: what each armed channel recorded (up to where the transport stopped,
   at most the record end) becomes a take under astTkStamps[0] and [1]; an all-zero stamp
   discards that channel's recording. Disarms both channels; the range stays.
   Results: 0; -5; -27 nothing recorded since the setup last changed; -4 both channels given
   one stamp; -21 a take has the stamp; -24, -8, -14. */
QV_EXPORT QVRESULT qvSaveRecordedTracks(HQV hQV, const tagSTAMP *astTkStamps) QV_NAME(QVSAVERECORDEDTRACKS);

/* ---- transport: hQV 0 acts on every open card, in card ID order ------------------------------ */

/* qvPreparePlayBuffers: fills the card's play buffers from lFromLoc (0 to 2147419646), waiting
   until every selected card has finished. Results: 0; -5; -4; each card's Sounddisk or busy
   state. */
QV_EXPORT QVRESULT qvPreparePlayBuffers(HQV hQV, int32_t lFromLoc) QV_NAME(QVPREPAREPLAYBUFFERS);
/* qvStartPlayRec: starts from lFromLoc, preparing again unless the buffers were prepared from
   there with nothing changed since; with MIDI time code as master sends its setup first, as a
   triggered slave waits for the code. With tracks armed and a range set, a start before the
   range plays up to it and records it; one from inside or after it starts at its first
   location. The card is busy (-18) until stopped. Results: 0; -5; -4; each card's Sounddisk or
   busy state (-18: it runs already). */
QV_EXPORT QVRESULT qvStartPlayRec(HQV hQV, int32_t lFromLoc) QV_NAME(QVSTARTPLAYREC);
/* qvStopPlayRec: stops each selected card that runs and notes where it stopped (and where
   recording stopped, for qvSaveRecordedTracks). Results: 0; -5. */
QV_EXPORT QVRESULT qvStopPlayRec(HQV hQV) QV_NAME(QVSTOPPLAYREC);

/* ---- clock, sync and mixer settings ---------------------------------------------------------- */

/* qvSelectMasterClock: the card's own clock (0) or the digital input's (non-zero); the input
   choice kept. Needs the card idle. Results: 0; -5; -18..-20; -29 non-zero while the MIDI time
   code mode is 2; -12. */
QV_EXPORT QVRESULT qvSelectMasterClock(HQV hQV, int16_t nSelect) QV_NAME(QVSELECTMASTERCLOCK);
/* qvSelectInput: the analog (0) or digital (non-zero) input; the clock choice kept. Needs the
   card idle. Results: 0; -5; -18..-20; -12. */
QV_EXPORT QVRESULT qvSelectInput(HQV hQV, int16_t nSelect) QV_NAME(QVSELECTINPUT);
/* qvSelectDigXmtCS: consumer (0) or professional (non-zero) channel status at the digital
   output, sent with the sample rate. Needs the card idle. Results: 0; -5; -18..-20; -12. */
QV_EXPORT QVRESULT qvSelectDigXmtCS(HQV hQV, int16_t nChannelStat) QV_NAME(QVSELECTDIGXMTCS);
/* qvSetSampleRate: 22050, 32000, 44056, 44100, 47952 or 48000 Hz. Locations count samples and
   stay as they are. Needs the card idle. Results: 0; -5; -18..-20; -4 any other rate; -12. */
QV_EXPORT QVRESULT qvSetSampleRate(HQV hQV, int32_t lRate) QV_NAME(QVSETSAMPLERATE);
/* qvSetVariSpeed: the speed deviation in hundredths of a percent, -1000 to 1000 (-10 % to
   +10 %), also while the transport runs. Results: 0; -5; -4; -12. */
QV_EXPORT QVRESULT qvSetVariSpeed(HQV hQV, int16_t nVariSpeed) QV_NAME(QVSETVARISPEED);
/* qvSetMixingMode: bit 0 clear adds the inputs to outputs 1-2; bit 1 clear sends tracks 1-4 to
   outputs 1-2 and 5-8 to 3-4, set sends all eight to 1-2 (and 3-4 the same); other bits are
   ignored. Needs the card idle. Results: 0; -5; -18..-20; -12. */
QV_EXPORT QVRESULT qvSetMixingMode(HQV hQV, int16_t fMixMode) QV_NAME(QVSETMIXINGMODE);
/* qvSetDeglitchStat: deglitching on (non-zero) or off, sent as given. Results: 0; -5; -12. */
QV_EXPORT QVRESULT qvSetDeglitchStat(HQV hQV, int16_t fDeglitch) QV_NAME(QVSETDEGLITCHSTAT);
/* qvSetMTCSync: MIDI time code mode nMode (0 none, 1 master, 2 locked slave, 3 triggered slave),
   the frame type frType (0 to 5: 24, 25, 29.97, 29.97 drop-frame, 30, 30 drop-frame
   frames a second) and the time code at location 0, *sOffset. Needs the disk and the card idle.
   Results: 0; -5; the states; -4 frType above 5, nMode out of range or an offset beyond the
   time line (the mode and frame type are set then); -28 mode 2 while the master clock choice is
   non-zero. */
QV_EXPORT QVRESULT qvSetMTCSync(HQV hQV, int16_t nMode, const tagSMPTE *sOffset, int16_t frType) QV_NAME(QVSETMTCSYNC);
/* qvSetTrkVolume: track nTrk's (0 to 7) volume, 0 to 32768; a muted track's is only stored.
   Also while the transport runs. Results: 0; -5; -4; -12. */
QV_EXPORT QVRESULT qvSetTrkVolume(HQV hQV, int16_t nTrk, int32_t lVolume) QV_NAME(QVSETTRKVOLUME);
/* qvSetTrkPan: track nTrk's pan, -64 (left) to 64 (right), constant power, sent as 0 to 128.
   Results: 0; -5; -4; -12. */
QV_EXPORT QVRESULT qvSetTrkPan(HQV hQV, int16_t nTrk, int32_t lPanning) QV_NAME(QVSETTRKPAN);
/* qvTrkMute: mutes track nTrk (fMute non-zero: volume 0 on the card) or sends its stored volume
   again. Results: 0; -5; -4; -12. */
QV_EXPORT QVRESULT qvTrkMute(HQV hQV, int16_t nTrk, int16_t fMute) QV_NAME(QVTRKMUTE);

/* ---- additions of this library (ordinals 103 and 104) ------------------------------------ */

/* qvResultText: "NAME (code): meaning" for any result code, e.g. "QVERR_DISK_FULL (-23): no free
   space on the Sounddisk is large enough"; a text that says so for any other value. The string
   lives as long as the process (for an unknown value: until the thread's next such call).
   Needs no card; returns the text, not a QVRESULT. */
QV_EXPORT const char *qvResultText(QVRESULT result) QV_NAME(QVRESULTTEXT);
/* qvSetMessageProc: the procedure that receives what the library has to say (a configuration
   error with its file and line, a program file not found with every folder searched, an audio
   file the emulated card cannot use), with lpContext, on the thread where it arises; NULL:
   nowhere (the default). The library never writes to the process's streams. Results: 0. */
typedef void (*QVMESSAGEPROC)(void *lpContext, const char *lpszText);
QV_EXPORT QVRESULT qvSetMessageProc(QVMESSAGEPROC lpfnMessage, void *lpContext) QV_NAME(QVSETMESSAGEPROC);

#ifdef __cplusplus
}
#endif

#endif
