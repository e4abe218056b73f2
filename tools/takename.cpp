/*
 * Checks, cuts and cleans text that may hold any bytes, walking it one UTF-8 character at a time.
 * One decoder judges each position and returns the character's length or 0; the name check stops
 * at the first 0, while the two output functions replace that single byte and try again at the
 * next. So one bad byte never swallows the good characters after it. Cutting looks only at byte
 * patterns and does not decode.
 */
#include "takename.h"

#include <cstdint>
#include <cstdio>

#include "unfinished.h"

namespace qvtool {

namespace {

// Length of the printable UTF-8 character at s[at], 0 when the bytes there are none.
size_t PrintableAt(const std::string &s, size_t at) {
    auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    uint8_t c = b(at);
    if (c < 0x80)
        return c >= 0x20 && c != 0x7F ? 1 : 0;
    size_t n = c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c <= 0xF4 ? 4 : 0;
    if (n == 0 || at + n > s.size())
        return 0;
    // The mask drops the length bits of the lead byte. E2 82 AC has n = 3, so E2 & 0F gives 2, and
    // the two loop steps give 0x82 and then 0x20AC, above the 0x800 minimum for three bytes.
    uint32_t cp = c & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((b(at + i) & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (b(at + i) & 0x3F);
    }
    // Overlong forms, surrogates, beyond Unicode, and the C1 controls are no printable text.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || (cp >= 0x80 && cp < 0xA0))
        return 0;
    return n;
}

} // namespace

std::string TakeNameProblem(const std::string &name) {
    if (name.empty())
        return "a take's name must not be empty";
    if (name == kUnfinishedName)
        return "take name '" + name + "' marks a take whose audio is not complete: choose another";
    if (name.size() > kTakeNameChars)
        return "take name '" + Escaped(name) + "' is longer than " + std::to_string(kTakeNameChars) + " bytes";
    for (size_t at = 0; at < name.size();) {
        size_t n = PrintableAt(name, at);
        if (n == 0)
            return "take name '" + Escaped(name) + "' holds a control character or bytes that are not UTF-8";
        // Testing the first byte is enough, since every later byte of a UTF-8 character is 0x80 or
        // above.
        if (name[at] == '/')
            return "take name '" + name + "' holds a '/': names become file names on export";
        at += n;
    }
    return "";
}

std::string CutUtf8(const std::string &text, size_t bytes) {
    if (text.size() <= bytes)
        return text;
    // text[end] is the first byte left out. Cutting 61 C3 A9 to 2 bytes starts at A9, backs up to
    // C3 and keeps only 61.
    size_t end = bytes;
    // Back up over continuation bytes to the start of the character that does not fit.
    while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string Escaped(const std::string &text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t n = PrintableAt(text, at);
        if (n == 0) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", static_cast<uint8_t>(text[at]));
            out += b;
            ++at;
        } else if (text[at] == '\\') {
            out += "\\\\";
            ++at;
        } else {
            out.append(text, at, n);
            at += n;
        }
    }
    return out;
}

std::string Printable(const std::string &text, char with) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t n = PrintableAt(text, at);
        out.append(n ? text.substr(at, n) : std::string(1, with));
        at += n ? n : 1;
    }
    return out;
}

} // namespace qvtool
