#include "loc.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace qvtool {

namespace {

bool AllDigits(const std::string &s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

int64_t InRange(long double v, const std::string &text) {
    if (v > static_cast<long double>(kLastLoc))
        throw std::invalid_argument("location " + text + " lies beyond the end of the time line (" +
                                    std::to_string(kLastLoc) + " samples)");
    return static_cast<int64_t>(v);
}

} // namespace

int64_t ParseLoc(const std::string &text, const TimeBase &tb) {
    const std::string bad =
        "bad location '" + text + "': give samples (48000), seconds (12.5s) or a time code (00:01:02:03)";
    if (text.empty() || text[0] == '-')
        throw std::invalid_argument(text.empty() ? bad : "location " + text + " is negative");
    if (AllDigits(text)) {
        if (text.size() > 12)
            return InRange(1e13L, text);
        return InRange(std::stoll(text), text);
    }
    if (text.back() == 's') {
        std::string num = text.substr(0, text.size() - 1);
        size_t dot = num.find('.');
        std::string whole = num.substr(0, dot), frac = dot == std::string::npos ? "" : num.substr(dot + 1);
        if ((whole.empty() && frac.empty()) || (!whole.empty() && !AllDigits(whole)) ||
            (!frac.empty() && !AllDigits(frac)) || (dot != std::string::npos && frac.empty()) || whole.size() > 9)
            throw std::invalid_argument(bad);
        long double secs = std::stold("0" + num);
        return InRange(std::llround(secs * tb.rate), text);
    }
    unsigned h, m, s, f;
    char tail;
    if (std::sscanf(text.c_str(), "%u:%u:%u:%u%c", &h, &m, &s, &f, &tail) == 4 && AllDigits(text.substr(0, 1))) {
        if (m > 59 || s > 59 || f >= tb.fps)
            throw std::invalid_argument("time code " + text +
                                        " out of range: minutes and seconds 0 to 59, frames 0 to " +
                                        std::to_string(tb.fps - 1));
        long double frames = ((static_cast<long double>(h) * 60 + m) * 60 + s) * tb.fps + f;
        // A frame starts on the first whole sample at or after its time.
        return InRange(std::ceil(frames * tb.rate / tb.fps), text);
    }
    throw std::invalid_argument(bad);
}

std::string FormatTimecode(int64_t samples, const TimeBase &tb) {
    int64_t frames = samples * tb.fps / tb.rate;
    int64_t f = frames % tb.fps, secs = frames / tb.fps;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld:%02lld", static_cast<long long>(secs / 3600),
                  static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60), static_cast<long long>(f));
    return buf;
}

std::string FormatDuration(int64_t samples, uint32_t rate) {
    if (rate == 0)
        return "?";
    int64_t ms = samples * 1000 / rate;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return buf;
}

std::string StampHex(const tagSTAMP &st) {
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&st);
    char buf[17];
    for (int i = 0; i < 8; ++i)
        std::snprintf(buf + 2 * i, 3, "%02X", b[i]);
    return buf;
}

bool ParseStampHex(const std::string &text, tagSTAMP *st) {
    if (text.size() != 16)
        return false;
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
    return id >= 0 && id < QV_TAKE_RATE_IDS ? kRates[id] : 0;
}

} // namespace qvtool
