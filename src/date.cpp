// Stamps: the local date and time of a take's making, the tick and a counter.
#include "qvint.h"

namespace {

// Each card's own, under its lock; 0 when the library is loaded.
WORD Cnt[QV_MAX_CARDS] = {};

BYTE Bcd(int v) { return static_cast<BYTE>(((v / 10) % 10) << 4 | (v % 10)); }

} // namespace

void QvResetStampCounter(void) {
    for (WORD &c : Cnt)
        c = 0;
}

/* SysDateTime: bytes 0 to 5 of the stamp from the local date and time, as two-digit BCD, the
   year then overwritten with year - 1900 as a plain number. Bytes 6 and 7 are kept. */
void SysDateTime(tagSTAMP *pStamp) {
    PLATDATETIME dt;
    PlatGetLocalDateTime(&dt);
    pStamp->btDay = Bcd(dt.day);
    pStamp->btMonth = Bcd(dt.month);
    pStamp->btHour = Bcd(dt.hour);
    pStamp->btMin = Bcd(dt.minute);
    pStamp->btSec = Bcd(dt.second);
    pStamp->btYear = static_cast<BYTE>(dt.year - 1900);
}

/* GetStamp: a new stamp for card nQVID. After every sixteenth stamp it waits 100 ms, so the
   next sixteen cannot repeat these even within one tick byte. */
tagSTAMP GetStamp(int16_t nQVID) {
    tagSTAMP s{};
    SysDateTime(&s);
    s.btTick = static_cast<BYTE>((ElapsedTimeSince(0) / 55) & 0xFF);
    WORD &cnt = Cnt[nQVID & (QV_MAX_CARDS - 1)];
    s.btXtra = static_cast<BYTE>((nQVID * 16 + cnt % 16) & 0xFF);
    cnt = static_cast<WORD>(cnt + 1);
    if (cnt % 16 == 0)
        Wait(100);
    return s;
}
