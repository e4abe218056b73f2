// The library's resources: its string table (and, with the disk dialogs, their templates).
#ifndef QVRES_H
#define QVRES_H

#include "qvplat.h"

#define IDS_SDISK_LABEL 1
#define IDS_ABORT_DEFRAG 2
#define IDS_APP_CLASS_FIRST 3
#define IDS_APP_CLASS_LAST 6

#ifdef __cplusplus
extern "C" {
#endif
extern const PLATSTRINGRES gQvStrings[];
extern const int gQvStringCount;
#ifdef __cplusplus
}
#endif

#endif
