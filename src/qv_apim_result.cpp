// Result codes as people read them, and the messages the library has for the application.
#include <cstdio>

#include "qvint.h"

namespace {

struct ResultEntry {
    QVRESULT code;
    const char *text;
};

// The symbolic name, the number and the meaning, in one string each so that callers can keep
// the pointer for the life of the process.
constexpr ResultEntry kResults[] = {
    {QV_OK, "QV_OK (0): success"},
    {QVERR_ID_IN_USE, "QVERR_ID_IN_USE (-1): the card ID is already open"},
    {QVERR_PORT_IN_USE, "QVERR_PORT_IN_USE (-2): another open card uses this base port"},
    {QVERR_NO_TIMER, "QVERR_NO_TIMER (-3): the periodic status timer cannot be created"},
    {QVERR_BAD_PARAM, "QVERR_BAD_PARAM (-4): an argument is out of range"},
    {QVERR_BAD_HANDLE, "QVERR_BAD_HANDLE (-5): the handle is not that of an open card"},
    {QVERR_BAD_PLAYLIST, "QVERR_BAD_PLAYLIST (-6): an entry of a track playlist is invalid"},
    {QVERR_NO_LOCAL_MEM, "QVERR_NO_LOCAL_MEM (-7): the library's local heap has no room"},
    {QVERR_NO_GLOBAL_MEM, "QVERR_NO_GLOBAL_MEM (-8): a global memory block cannot be allocated or enlarged"},
    {QVERR_DSP_FILE, "QVERR_DSP_FILE (-9): a DSP program file cannot be opened or does not begin with the magic bytes"},
    {QVERR_NO_DSP, "QVERR_NO_DSP (-10): no DSP host interface answers at the base port"},
    {QVERR_APP_RUNNING, "QVERR_APP_RUNNING (-11): a window of the maker's application exists"},
    {QVERR_DSP_TIMEOUT,
     "QVERR_DSP_TIMEOUT (-12): the DSP did not take a command or did not answer in time, or the response test "
     "failed"},
    {QVERR_NO_DRIVE, "QVERR_NO_DRIVE (-13): the Sounddisk drive did not initialise"},
    {QVERR_DISK_IO, "QVERR_DISK_IO (-14): a Sounddisk read or write failed, or the card reports a disk error"},
    {QVERR_NOT_FORMATTED, "QVERR_NOT_FORMATTED (-15): the Sounddisk does not carry the label"},
    {QVERR_BAD_TAT, "QVERR_BAD_TAT (-16): the take allocation table read from the disk is inconsistent"},
    {QVERR_TAKE_BEYOND_DISK, "QVERR_TAKE_BEYOND_DISK (-17): a take of the table ends beyond the end of the drive"},
    {QVERR_BUSY_PLAYREC, "QVERR_BUSY_PLAYREC (-18): busy: playback or recording runs"},
    {QVERR_BUSY_FORMAT, "QVERR_BUSY_FORMAT (-19): busy: the formatting dialog runs"},
    {QVERR_BUSY_DEFRAG, "QVERR_BUSY_DEFRAG (-20): busy: the defragmenting dialog runs"},
    {QVERR_TAKE_EXISTS, "QVERR_TAKE_EXISTS (-21): a take with this stamp exists already"},
    {QVERR_TAKE_NOT_FOUND, "QVERR_TAKE_NOT_FOUND (-22): no take with this stamp, or no take at this index"},
    {QVERR_DISK_FULL, "QVERR_DISK_FULL (-23): no free space on the Sounddisk is large enough"},
    {QVERR_TAT_FULL, "QVERR_TAT_FULL (-24): the take list already holds 2031 entries"},
    {QVERR_PLAYLIST_TOO_LONG, "QVERR_PLAYLIST_TOO_LONG (-25): a track playlist would have more than 2047 entries"},
    {QVERR_DSP_PLAYLIST_FULL, "QVERR_DSP_PLAYLIST_FULL (-26): a compiled track playlist reached 256 segments"},
    {QVERR_NOTHING_RECORDED, "QVERR_NOTHING_RECORDED (-27): there is no recording waiting to be saved"},
    {QVERR_MTC_CLOCK_CONFLICT,
     "QVERR_MTC_CLOCK_CONFLICT (-28): MIDI time code mode 2 asked for while the master clock choice is non-zero"},
    {QVERR_CLOCK_MTC_CONFLICT,
     "QVERR_CLOCK_MTC_CONFLICT (-29): a non-zero master clock choice asked for while the MIDI time code mode is 2"},
    {QVERR_BUFFER_LOW, "QVERR_BUFFER_LOW (-30): the card's audio buffer held less than a sixteenth of a second"},
};

} // namespace

/* qvResultText: "NAME (code): meaning" for every result code; for any other value a text
   saying so, in a buffer of the calling thread (valid until its next call with such a value). */
const char *qvResultText(QVRESULT result) {
    for (const ResultEntry &e : kResults)
        if (e.code == result)
            return e.text;
    thread_local char unknown[64];
    std::snprintf(unknown, sizeof unknown, "unknown result (%ld): not a result code of the library",
                  static_cast<long>(result));
    return unknown;
}

/* qvSetMessageProc: where the library's messages go (configuration errors, a program file not
   found and where it was looked for, audio files the card cannot use); NULL: nowhere. */
QVRESULT qvSetMessageProc(QVMESSAGEPROC lpfnMessage, void *lpContext) {
    PlatSetMessageSink(lpfnMessage, lpContext);
    return QV_OK;
}
