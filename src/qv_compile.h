// The compile of one track's run list into a caller's buffer, without the upload: what
// MakeDspYYTrkPlayList sends, for tools and tests that look at the runs themselves.
#ifndef QV_COMPILE_H
#define QV_COMPILE_H

#include "qvint.h"

/* Fills pDPList (room for QV_DSP_LIST_MAX runs) with the compiled list of track nTrk and its
   count at *pnCnt. Returns 0, or -26 when the list was shortened to fit. */
LONG CompileTrkRuns(PQVD pQV, int16_t nTrk, DSPYYTAKE *pDPList, int16_t *pnCnt);

#endif
