// Locations, durations and stamps as people write them on the command line and in sessions.
#ifndef QVTOOL_LOC_H
#define QVTOOL_LOC_H

#include <cstdint>
#include <string>
#include <vector>

#include <qv117b.h>

namespace qvtool {

// The last location the transport and record calls accept.
constexpr int64_t kLastLoc = 2147419646;

// How locations are counted: the card's sample rate and the frames per second of time codes.
struct TimeBase {
    uint32_t rate = 44100;
    unsigned fps = 25;
};

// The largest offset into a take: the longest take there can be.
constexpr int64_t kLastTakeOffset = 2147483646;

// "12345" (samples), "12.5s" (seconds), "500ms", "[hh:]mm:ss[.frac]" or "hh:mm:ss:ff" (a time
// code at tb.fps). Throws std::invalid_argument with a message for people; the result is 0 to
// limit (the time line's last location unless told).
int64_t ParseLoc(const std::string &text, const TimeBase &tb, int64_t limit = kLastLoc);
// A time code's fields as written.
struct Timecode {
    unsigned h = 0, m = 0, s = 0, f = 0;
};
// "hh:mm:ss:ff" at tb.fps, each field one to nine digits: false when text has another form;
// throws std::invalid_argument with a message for people when minutes, seconds or frames are out
// of range.
bool ParseTimecode(const std::string &text, const TimeBase &tb, Timecode *tc);
// The first sample of a time code's frame.
int64_t TimecodeToSamples(unsigned h, unsigned m, unsigned s, unsigned f, const TimeBase &tb);
// "hh:mm:ss:ff" of a location (frames rounded down).
std::string FormatTimecode(int64_t samples, const TimeBase &tb);
// "m:ss.mmm" of a number of samples at rate; "h:mm:ss.mmm" from an hour on.
std::string FormatDuration(int64_t samples, uint32_t rate);

// A stamp as 16 hexadecimal digits, its bytes in order (day first).
std::string StampHex(const tagSTAMP &st);
// True when text is 16 hexadecimal digits; the stamp they spell goes to *st.
bool ParseStampHex(const std::string &text, tagSTAMP *st);

// Sample rate of a take's rate id (0 when the id names none).
uint32_t RateOfId(int id);
// The rates a card runs at: those the rate ids name.
std::vector<uint32_t> CardRates();
// "22050, 32000, ... or 48000" for messages.
std::string CardRateList();

} // namespace qvtool

#endif
