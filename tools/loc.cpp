/*
 * Turns what people type as positions, time codes and stamps into samples and bytes, and turns
 * those back into text. ParseLoc picks a form by the look of the text, converts it at the
 * TimeBase's rate and lets InRange enforce the upper limit; time codes go through ParseTimecode
 * and then TimecodeToSamples. A bad location ends in std::invalid_argument, while a bad stamp only
 * gives false. No state is kept between calls.
 */
#include "loc.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "timecode.h"

namespace qvtool {

namespace {

// Empty text fails, as do signs, spaces and points, so text that passes holds at least one digit
// for std::stoll and its kin. The cast matters because isdigit is undefined for negative char
// values.
bool AllDigits(const std::string &s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Checks only the upper end, since ParseLoc turns away a leading '-' beforehand. The comparison
// comes before the cast because converting a long double too large for int64_t is undefined.
int64_t InRange(long double v, const std::string &text, int64_t limit) {
    if (v > static_cast<long double>(limit))
        throw std::invalid_argument("location " + text + " lies beyond " +
                                    (limit == kLastLoc ? "the end of the time line" : "the longest take") + " (" +
                                    std::to_string(limit) + " samples)");
    return static_cast<int64_t>(v);
}

// "12", "12.5" or ".5" as a number; false for anything else. Nine whole digits at most, so
// that no form overflows on its way to samples.
bool Decimal(const std::string &s, long double *v) {
    // A second point lands in frac and fails AllDigits there. "12." fails because a point needs
    // digits after it, while ".5" passes and is read as "0.5".
    size_t dot = s.find('.');
    std::string whole = s.substr(0, dot), frac = dot == std::string::npos ? "" : s.substr(dot + 1);
    if ((whole.empty() && frac.empty()) || (!whole.empty() && !AllDigits(whole)) ||
        (!frac.empty() && !AllDigits(frac)) || (dot != std::string::npos && frac.empty()) || whole.size() > 9 ||
        frac.size() > 18)
        return false;
    *v = std::stold("0" + s);
    return true;
}

// The fields of a text split at ':'.
std::vector<std::string> Fields(const std::string &text) {
    // Starts with one field, so text without ':' gives one and "1::2" gives three with an empty
    // middle, which the callers' digit checks then refuse.
    std::vector<std::string> f(1);
    for (char c : text)
        if (c == ':')
            f.emplace_back();
        else
            f.back() += c;
    return f;
}

} // namespace

bool ParseTimecode(const std::string &text, const TimeBase &tb, Timecode *tc) {
    std::vector<std::string> f = Fields(text);
    if (f.size() != 4)
        return false;
    // Nine digits at most keep std::stoul's result within a 32-bit unsigned.
    for (const std::string &field : f)
        if (!AllDigits(field) || field.size() > 9)
            return false;
    *tc = {static_cast<unsigned>(std::stoul(f[0])), static_cast<unsigned>(std::stoul(f[1])),
           static_cast<unsigned>(std::stoul(f[2])), static_cast<unsigned>(std::stoul(f[3]))};
    // Hours have no bound here; TimecodeToSamples and the limit in ParseLoc deal with large ones.
    if (tc->m > 59 || tc->s > 59 || tc->f >= tb.fps)
        throw std::invalid_argument("time code " + text + " out of range: minutes and seconds 0 to 59, frames 0 to " +
                                    std::to_string(tb.fps - 1));
    return true;
}

int64_t TimecodeToSamples(unsigned h, unsigned m, unsigned s, unsigned f, const TimeBase &tb) {
    // Past 255 hours is past the time line at every rate.
    if (h > 255)
        return INT32_MAX;
    const tagSMPTE tc{static_cast<uint8_t>(h), static_cast<uint8_t>(m), static_cast<uint8_t>(s),
                      static_cast<uint8_t>(f), 0};
    return Smpte2Loc(&tc, 0, static_cast<uint16_t>(tb.rate), static_cast<int16_t>(tb.fps));
}

int64_t ParseLoc(const std::string &text, const TimeBase &tb, int64_t limit) {
    const std::string bad = "bad location '" + text +
                            "': give samples (48000), seconds (12.5s), milliseconds (500ms), minutes and seconds "
                            "([HH:]MM:SS[.frac]) or a time code (HH:MM:SS:FF)";
    if (text.empty() || text[0] == '-')
        throw std::invalid_argument(text.empty() ? bad : "location " + text + " is negative");
    // Plain digits are samples already and take no part in the rate conversion.
    if (AllDigits(text)) {
        if (text.size() > 12)
            return InRange(1e13L, text, limit);
        return InRange(std::stoll(text), text, limit);
    }
    long double v = 0;
    // Tested before the plain 's' ending, because "500ms" ends in 's' too and would leave "500m",
    // which Decimal refuses. At 44100, "500ms" gives 500 * 44100 / 1000 = 22050.
    if (text.size() > 2 && text.compare(text.size() - 2, 2, "ms") == 0) {
        if (!Decimal(text.substr(0, text.size() - 2), &v))
            throw std::invalid_argument(bad);
        return InRange(std::llround(v * tb.rate / 1000), text, limit);
    }
    if (text.back() == 's') {
        if (!Decimal(text.substr(0, text.size() - 1), &v))
            throw std::invalid_argument(bad);
        // Rounded to the nearest sample: "12.5s" at 44100 gives 551250.
        return InRange(std::llround(v * tb.rate), text, limit);
    }
    std::vector<std::string> f = Fields(text);
    // The last field is left out because it may carry a fraction; Decimal or ParseTimecode checks
    // it below.
    for (size_t i = 0; i + 1 < f.size(); ++i)
        if (!AllDigits(f[i]) || f[i].size() > 9)
            throw std::invalid_argument(bad);
    if (f.size() == 4) {
        Timecode tc;
        if (!ParseTimecode(text, tb, &tc))
            throw std::invalid_argument(bad);
        if (tc.h > 99999)
            return InRange(1e13L, text, limit);
        return InRange(static_cast<long double>(TimecodeToSamples(tc.h, tc.m, tc.s, tc.f, tb)), text, limit);
    }
    if (f.size() == 2 || f.size() == 3) {
        long double secs = 0;
        if (!Decimal(f.back(), &secs))
            throw std::invalid_argument(bad);
        // The minutes are the last field but one in both forms. Only the form with hours caps them
        // at 59, so "90:00" is accepted as ninety minutes.
        long double mins = std::stold(f[f.size() - 2]);
        long double hours = f.size() == 3 ? std::stold(f[0]) : 0;
        if (secs >= 60 || (f.size() == 3 && mins > 59))
            throw std::invalid_argument("time " + text + " out of range: minutes and seconds 0 to 59");
        // "1:02:03.5" becomes (1 * 60 + 2) * 60 + 3.5 = 3723.5 seconds, which at 44100 is sample
        // 164206350.
        return InRange(std::llround(((hours * 60 + mins) * 60 + secs) * tb.rate), text, limit);
    }
    // Reached by text with no ':' and no known ending, and by text with five fields or more.
    throw std::invalid_argument(bad);
}

std::string FormatTimecode(int64_t samples, const TimeBase &tb) {
    tagSMPTE tc{};
    // Loc2Smpte is handed a 32-bit location, so the value is clamped before the cast: negative
    // locations show as 0 and larger ones as INT32_MAX.
    Loc2Smpte(&tc, static_cast<int32_t>(std::clamp<int64_t>(samples, 0, INT32_MAX)), 0, static_cast<uint16_t>(tb.rate),
              static_cast<int16_t>(tb.fps));
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u:%02u", tc.hr, tc.min, tc.sec, tc.frm);
    return buf;
}

std::string FormatDuration(int64_t samples, uint32_t rate) {
    if (rate == 0)
        return "?";
    // The division drops any part of a millisecond: 100000 samples at 44100 are 2267.57 ms and
    // print as "0:02.267".
    int64_t ms = samples * 1000 / rate;
    char buf[48];
    if (ms >= 3600000)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                      static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                      static_cast<long long>(ms % 1000));
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                      static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return buf;
}

std::string StampHex(const tagSTAMP &st) {
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&st);
    char buf[17];
    // Each snprintf writes two digits and a terminator that the next round overwrites; the last
    // terminator lands in buf[16].
    for (int i = 0; i < 8; ++i)
        std::snprintf(buf + 2 * i, 3, "%02X", b[i]);
    return buf;
}

bool ParseStampHex(const std::string &text, tagSTAMP *st) {
    if (text.size() != 16)
        return false;
    // The bytes are gathered here first, so *st stays untouched when a later digit turns out bad.
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) {
        unsigned v = 0;
        for (int k = 0; k < 2; ++k) {
            char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[2 * i + k])));
            if (c >= '0' && c <= '9')
                v = v * 16 + static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v = v * 16 + static_cast<unsigned>(c - 'a' + 10);
            else
                return false;
        }
        b[i] = static_cast<uint8_t>(v);
    }
    static_assert(sizeof(tagSTAMP) == 8);
    for (int i = 0; i < 8; ++i)
        reinterpret_cast<uint8_t *>(st)[i] = b[i];
    return true;
}

uint32_t RateOfId(int id) {
    static constexpr uint32_t kRates[] = QV_TAKE_RATES;
    // The bounds are tested before indexing, so any int may be passed.
    return id >= 0 && id < QV_TAKE_RATE_IDS ? kRates[id] : 0;
}

std::vector<uint32_t> CardRates() {
    std::vector<uint32_t> rates;
    // Starts at 1, so id 0 is left out of the list.
    for (int id = 1; id < QV_TAKE_RATE_IDS; ++id)
        rates.push_back(RateOfId(id));
    return rates;
}

std::string CardRateList() {
    const std::vector<uint32_t> rates = CardRates();
    std::string list;
    // The last rate is joined with " or ", those between with ", ". Testing i == 0 first keeps a
    // single rate free of a separator.
    for (size_t i = 0; i < rates.size(); ++i)
        list += (i == 0 ? "" : i + 1 == rates.size() ? " or " : ", ") + std::to_string(rates[i]);
    return list;
}

} // namespace qvtool
