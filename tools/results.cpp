#include "results.h"

namespace qvtool {

namespace {
struct Entry {
    QVRESULT code;
    ResultText text;
};
constexpr Entry kResults[] = {
    {QV_OK, {"QV_OK", "success"}},
    {QVERR_ID_IN_USE, {"QVERR_ID_IN_USE", "the card ID is already open"}},
    {QVERR_PORT_IN_USE, {"QVERR_PORT_IN_USE", "another open card uses this base port"}},
    {QVERR_NO_TIMER, {"QVERR_NO_TIMER", "the periodic status timer cannot be created"}},
    {QVERR_BAD_PARAM, {"QVERR_BAD_PARAM", "an argument is out of range"}},
    {QVERR_BAD_HANDLE, {"QVERR_BAD_HANDLE", "the handle is not that of an open card"}},
    {QVERR_BAD_PLAYLIST, {"QVERR_BAD_PLAYLIST", "an entry of a track playlist is invalid"}},
    {QVERR_NO_LOCAL_MEM, {"QVERR_NO_LOCAL_MEM", "the library's local heap has no room"}},
    {QVERR_NO_GLOBAL_MEM, {"QVERR_NO_GLOBAL_MEM", "a global memory block cannot be allocated or enlarged"}},
    {QVERR_DSP_FILE, {"QVERR_DSP_FILE", "a DSP program file cannot be opened or does not begin with the magic bytes"}},
    {QVERR_NO_DSP, {"QVERR_NO_DSP", "no DSP host interface answers at the base port"}},
    {QVERR_APP_RUNNING, {"QVERR_APP_RUNNING", "a window of the maker's application exists"}},
    {QVERR_DSP_TIMEOUT,
     {"QVERR_DSP_TIMEOUT", "the DSP did not take a command or did not answer in time, or the response test failed"}},
    {QVERR_NO_DRIVE, {"QVERR_NO_DRIVE", "the Sounddisk drive did not initialise"}},
    {QVERR_DISK_IO, {"QVERR_DISK_IO", "a Sounddisk read or write failed, or the card reports a disk error"}},
    {QVERR_NOT_FORMATTED, {"QVERR_NOT_FORMATTED", "the Sounddisk does not carry the label"}},
    {QVERR_BAD_TAT, {"QVERR_BAD_TAT", "the take allocation table read from the disk is inconsistent"}},
    {QVERR_TAKE_BEYOND_DISK, {"QVERR_TAKE_BEYOND_DISK", "a take of the table ends beyond the end of the drive"}},
    {QVERR_BUSY_PLAYREC, {"QVERR_BUSY_PLAYREC", "busy: playback or recording runs"}},
    {QVERR_BUSY_FORMAT, {"QVERR_BUSY_FORMAT", "busy: the formatting dialog runs"}},
    {QVERR_BUSY_DEFRAG, {"QVERR_BUSY_DEFRAG", "busy: the defragmenting dialog runs"}},
    {QVERR_TAKE_EXISTS, {"QVERR_TAKE_EXISTS", "a take with this stamp exists already"}},
    {QVERR_TAKE_NOT_FOUND, {"QVERR_TAKE_NOT_FOUND", "no take with this stamp, or no take at this index"}},
    {QVERR_DISK_FULL, {"QVERR_DISK_FULL", "no free space on the Sounddisk is large enough"}},
    {QVERR_TAT_FULL, {"QVERR_TAT_FULL", "the take list already holds 2031 entries"}},
    {QVERR_PLAYLIST_TOO_LONG, {"QVERR_PLAYLIST_TOO_LONG", "a track playlist would have more than 2047 entries"}},
    {QVERR_DSP_PLAYLIST_FULL, {"QVERR_DSP_PLAYLIST_FULL", "a compiled track playlist reached 256 segments"}},
    {QVERR_NOTHING_RECORDED, {"QVERR_NOTHING_RECORDED", "there is no recording waiting to be saved"}},
    {QVERR_MTC_CLOCK_CONFLICT,
     {"QVERR_MTC_CLOCK_CONFLICT", "MIDI time code mode 2 asked for while the master clock choice is non-zero"}},
    {QVERR_CLOCK_MTC_CONFLICT,
     {"QVERR_CLOCK_MTC_CONFLICT", "a non-zero master clock choice asked for while the MIDI time code mode is 2"}},
    {QVERR_BUFFER_LOW, {"QVERR_BUFFER_LOW", "the card's audio buffer held less than a sixteenth of a second"}},
};
} // namespace

ResultText DescribeResult(QVRESULT r) {
    for (const Entry &e : kResults)
        if (e.code == r)
            return e.text;
    return {nullptr, "not a result code of the library"};
}

std::string ResultString(QVRESULT r) {
    ResultText t = DescribeResult(r);
    return std::string(t.name ? t.name : "unknown result") + " (" + std::to_string(r) + "): " + t.meaning;
}

void Check(QVRESULT r, const std::string &doing) {
    if (r != QV_OK)
        throw Error(doing + ": " + ResultString(r));
}

} // namespace qvtool
