// SMPTE time code and sample locations: both directions and the one-frame carry.
//
// Frame counts come from real frame rates (R, frames per second times 100; 29.97 for codes
// 28 and 29) in double precision; drop-frame numbering (codes 29 and 31) skips frame numbers
// 0 and 1 at each minute not divisible by ten, 17982 frames per ten-minute block. Rounding is
// chosen so that converting a location there and back gives the location exactly.
#include <cmath>

#include "timecode.h"

namespace {

constexpr int32_t kDropBlockFrames = 17982; /* ten minutes of drop-frame numbers */
constexpr int32_t kDropFirstMinute = 1800;  /* the ten-minute block's first minute keeps 0 and 1 */
constexpr int32_t kDropMinute = 1798;

struct Rate {
    int32_t fps; /* frame numbers per second */
    int32_t R;   /* real frames per second times 100 */
    bool fDrop;
};

/* Any code but the six named ones counts as that many frames per second, without drops; a
   code below 1 counts as 1 so that no division is by zero. */
Rate RateOf(int16_t nFrate) {
    switch (nFrate) {
    case 28:
        return {30, 2997, false};
    case 29:
        return {30, 2997, true};
    case 31:
        return {30, 3000, true};
    default: {
        int32_t v = nFrate < 1 ? 1 : nFrate;
        return {v, 100 * v, false};
    }
    }
}

} // namespace

/* Loc2Smpte: the time code of loc + offset, with the samples past the frame's start in smp.
   The hour is not reduced modulo 24. */
void Loc2Smpte(tagSMPTE *s, int32_t loc, int32_t offset, uint16_t wSrate, int16_t nFrate) {
    const Rate r = RateOf(nFrate);
    const double L = static_cast<double>(offset) + static_cast<double>(loc);
    const double dSrate100 = wSrate * 100.0;
    // An unnamed code of many frames a second counts more frames than 32 bits hold.
    const int64_t F = static_cast<int64_t>(std::floor((r.R * L) / dSrate100));
    s->smp = static_cast<uint16_t>(static_cast<int32_t>(L - std::ceil((static_cast<double>(F) * dSrate100) / r.R)));
    if (!r.fDrop) {
        const int64_t S = F / r.fps;
        s->hr = static_cast<uint8_t>(S / 3600);
        s->min = static_cast<uint8_t>((S / 60) % 60);
        s->sec = static_cast<uint8_t>(S % 60);
        s->frm = static_cast<uint8_t>(F % r.fps);
        return;
    }
    const int64_t T = F / kDropBlockFrames;
    int64_t f = F % kDropBlockFrames;
    int64_t m = 0;
    if (f >= kDropFirstMinute) {
        m = (f - kDropFirstMinute) / kDropMinute + 1;
        f -= kDropMinute * m;
    }
    s->hr = static_cast<uint8_t>(T / 6);
    s->min = static_cast<uint8_t>((T % 6) * 10 + m);
    s->sec = static_cast<uint8_t>(f / 30);
    s->frm = static_cast<uint8_t>(f % 30);
}

/* Smpte2Loc: the location of the time code minus offset, held to 0 .. 2147483647; the
   upper end marks a time beyond the time line. Fields are not range-checked. */
int32_t Smpte2Loc(const tagSMPTE *s, int32_t offset, uint16_t wSrate, int16_t nFrate) {
    const Rate r = RateOf(nFrate);
    int64_t F; // as in Loc2Smpte, more than 32 bits at an unnamed code of many frames
    if (!r.fDrop)
        F = ((s->hr * int64_t{60} + s->min) * 60 + s->sec) * r.fps + s->frm;
    else
        F = (int64_t{6} * s->hr + s->min / 10) * kDropBlockFrames + kDropMinute * (s->min % 10) + 30 * s->sec + s->frm;
    const double x =
        std::ceil((static_cast<double>(F) * (wSrate * 100.0)) / r.R + s->smp) - static_cast<double>(offset);
    if (x <= 0)
        return 0;
    if (x >= 2147483647.0)
        return 2147483647L;
    return static_cast<int32_t>(x);
}

/* FormatSmpte: carries a time code that was advanced by one frame; the hour holds at 99, and
   drop-frame codes skip the frame numbers a new minute does not have. */
void FormatSmpte(tagSMPTE *s, int16_t nFrate) {
    const int fps = (nFrate == 28 || nFrate == 29 || nFrate == 31) ? 30 : nFrate;
    if (s->frm > fps - 1) {
        s->frm = 0;
        ++s->sec;
    }
    if (s->sec > 59) {
        s->sec = 0;
        ++s->min;
    }
    if (s->min > 59) {
        s->min = 0;
        ++s->hr;
    }
    if (s->hr > 99)
        s->hr = 99;
    if ((nFrate == 29 || nFrate == 31) && s->min % 10 != 0 && s->sec == 0 && s->frm < 2)
        s->frm = static_cast<uint8_t>(s->frm + 2);
}
