// The millisecond clock, the busy wait, the byte-swapping copy and the stop at a broken
// invariant.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qvint.h"

/* ElapsedTimeSince: milliseconds from dwStart to now, modulo 2^32. The tick is read until two
   reads agree, so a tick that changes between reads is never half taken. */
DWORD ElapsedTimeSince(DWORD dwStart) {
    DWORD a = GetTickCount();
    for (;;) {
        DWORD b = GetTickCount();
        if (a == b)
            return static_cast<DWORD>(a - dwStart);
        a = b;
    }
}

/* TimeIsUp: whether dwLimit ms have passed since dwStart, for a loop that polls the card until
   then: the platform is told when the loop gives up, so that the thread may sleep while the
   card shows nothing new. */
bool TimeIsUp(DWORD dwStart, DWORD dwLimit) {
    PlatPollingUntil(static_cast<DWORD>(dwStart + dwLimit));
    return ElapsedTimeSince(dwStart) >= dwLimit;
}

/* Wait: at least `time` ms, until the tick says so; dispatches no messages. It sleeps between
   ticks rather than spin. */
void Wait(DWORD time) {
    DWORD start = ElapsedTimeSince(0);
    while (ElapsedTimeSince(start) < time)
        PlatSleepToNextTick();
}

/* swapb: copies wCount 16-bit words, exchanging the two bytes of each. Source and
   destination may be the same buffer. */
void swapb(void *pDst, const void *pSrc, WORD wCount) {
    auto *d = static_cast<uint8_t *>(pDst);
    const auto *s = static_cast<const uint8_t *>(pSrc);
    for (WORD i = 0; i < wCount; ++i) {
        uint8_t lo = s[2 * i];
        uint8_t hi = s[2 * i + 1];
        d[2 * i] = hi;
        d[2 * i + 1] = lo;
    }
}

void QvAssertFailed(const char *szCond, const char *szFile, int nLine) {
    std::fprintf(stderr, "%s:%d: broken invariant: %s\n", szFile, nLine, szCond);
    std::abort();
}
