// The library's resources: its string table and the templates of the two disk dialogs.
#ifndef QVRES_H
#define QVRES_H

#include "qvplat.h"

#define IDS_SDISK_LABEL 1
#define IDS_ABORT_DEFRAG 2
#define IDS_APP_CLASS_FIRST 3
#define IDS_APP_CLASS_LAST 6

/* The disk dialogs: template names and control IDs. */
#define QV_DLG_FORMAT_SDISK "FORMAT_SDISK"
#define QV_DLG_DEFRAGMENT_SDISK "DEFRAGMENT_SDISK"
#define IDC_PROGRESS_BAR 100
#define IDC_SDISK_SIZE 101
#define IDC_SDISK_BADSECT 102
#define IDC_DEFRAG_TAKE 103
#define IDC_DEFRAG_TEXT 104

#ifdef __cplusplus
extern "C" {
#endif
extern const PLATSTRINGRES gQvStrings[];
extern const int gQvStringCount;
extern const PLATDLGTEMPLATE gQvDialogs[];
extern const int gQvDialogCount;
#ifdef __cplusplus
}
#endif

#endif
