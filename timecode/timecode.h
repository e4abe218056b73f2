// timecode.h - SMPTE time codes and sample locations, as the library counts them. One home for
// the library and the tool; the emulated card keeps its own, since its firmware is the other
// side of the wire.
#ifndef QV_TIMECODE_H
#define QV_TIMECODE_H

#include <cstdint>

#include "qv117b.h"

// Frame rate codes: 24, 25, 30 and any other count without drops; 28 is 29.97 frames a second,
// 29 the same with drop-frame numbers, 31 is 30 frames a second with drop-frame numbers.

// The time code of loc + offset, with the samples past the frame's start in smp. The hour is
// not reduced modulo 24.
void Loc2Smpte(tagSMPTE *s, int32_t loc, int32_t offset, uint16_t wSrate, int16_t nFrate);
// The location of the time code minus offset, held to 0 .. 2147483647; the upper end marks a
// time beyond the time line. Fields are not range-checked.
int32_t Smpte2Loc(const tagSMPTE *s, int32_t offset, uint16_t wSrate, int16_t nFrate);
// Carries a time code that was advanced by one frame.
void FormatSmpte(tagSMPTE *s, int16_t nFrate);

#endif
