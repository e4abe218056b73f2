// String table of the library module.
#include "qv117b.h"
#include "qvres.h"

// LibMain registers this table; EnumQuorvelaneAppWndProc steps through IDs 3 to 6 as window class
// names, so those must stay consecutive.
extern "C" const PLATSTRINGRES gQvStrings[] = {
    {IDS_SDISK_LABEL, QV_SDISK_LABEL},
    {IDS_ABORT_DEFRAG, "Aborting Sounddisk(s) defragmentation..."},
    {3, "QV4116MainWnd_WC"},
    {4, "QV8116MainWnd_WC"},
    {5, "QV4_WC117"},
    {6, "QV8_WC117"},
};
extern "C" const int gQvStringCount = sizeof(gQvStrings) / sizeof(gQvStrings[0]);
