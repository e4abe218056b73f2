// Dialog templates of the library module: the two disk dialogs, in dialog units.
#include "qvint.h"
#include "qvres.h"

namespace {

// Lays out the two disk dialogs as constant item tables and gathers them in one exported array,
// which LibMain registers; QvRunDiskDialog then opens one by its template name.
constexpr DWORD kDiskDialogStyle = DS_MODALFRAME | WS_POPUP | WS_CAPTION;
constexpr DWORD kText = SS_LEFT;
constexpr DWORD kCancelButton = BS_DEFPUSHBUTTON | WS_TABSTOP;

// Both item tables give the progress bar the same control ID, so the same code can address it in
// either dialog.
const PLATDLGITEM kFormatItems[] = {
    {"STATIC", "Formatting Sounddisk(s)...", PLAT_NO_ID, kText, 12, 9, 192, 8},
    {"STATIC", "Total disksize:", PLAT_NO_ID, kText, 12, 18, 192, 8},
    {"STATIC", "", IDC_SDISK_SIZE, kText, 62, 18, 192, 8},
    {szDEZidWndClass, nullptr, IDC_PROGRESS_BAR, 0, 12, 30, 192, 12},
    {"STATIC", "", IDC_SDISK_BADSECT, kText, 12, 50, 132, 8},
    {"BUTTON", "Cancel", IDCANCEL, kCancelButton, 156, 50, 48, 15},
};

// The heading has a control ID here, unlike the formatting one, so its text can be changed at run
// time.
const PLATDLGITEM kDefragItems[] = {
    {"STATIC", "Defragmenting Sounddisk(s)...", IDC_DEFRAG_TEXT, kText, 12, 8, 192, 8},
    {szDEZidWndClass, nullptr, IDC_PROGRESS_BAR, 0, 12, 22, 192, 12},
    {"STATIC", "Moving Take", PLAT_NO_ID, kText, 12, 45, 80, 8},
    {"STATIC", "", IDC_DEFRAG_TAKE, kText, 58, 45, 80, 8},
    {"BUTTON", "Cancel", IDCANCEL, kCancelButton, 156, 42, 48, 15},
};

} // namespace

// Each item count is computed from its array, so adding a row needs no second edit.
extern "C" const PLATDLGTEMPLATE gQvDialogs[] = {
    {QV_DLG_FORMAT_SDISK, kDiskDialogStyle, 114, 48, 217, 72, "Quorvelane Formatting", 8, kFormatItems,
     sizeof(kFormatItems) / sizeof(kFormatItems[0])},
    {QV_DLG_DEFRAGMENT_SDISK, kDiskDialogStyle, 0, 0, 217, 64, "Quorvelane Defragmenting", 8, kDefragItems,
     sizeof(kDefragItems) / sizeof(kDefragItems[0])},
};
extern "C" const int gQvDialogCount = sizeof(gQvDialogs) / sizeof(gQvDialogs[0]);
