/*
 * Turns the text lines of a trace into commands that a test can compare. A line is first split
 * into a TraceCmd, which is then put into words by its vector and number. DescribeTrace does both
 * for a list, leaving out the status reads in between and keeping the order of the rest. Nothing
 * is remembered from one call to the next.
 */
#include "tracecmds.h"

#include <cstdio>
#include <sstream>

// A line must be a whole exchange: a blank line, or a token that is no number where one is due,
// ends in an exception from the standard library.
TraceCmd ParseTraceLine(const std::string &line) {
    TraceCmd c;
    std::istringstream in(line);
    std::string tok;
    in >> c.ms >> tok >> tok; // ms, port, v<vector>
    c.vector = std::stoi(tok.substr(1));
    // Null until the first > or <. Only before that is an n token taken as the number, and other
    // tokens there are dropped.
    std::vector<uint32_t> *side = nullptr;
    while (in >> tok) {
        if (tok[0] == 'n' && side == nullptr)
            c.number = std::stoi(tok.substr(1));
        else if (tok == ">")
            side = &c.host;
        else if (tok == "<")
            side = &c.card;
        else if (tok[0] == '[' || tok[0] == '(')
            in.ignore(1000, tok[0] == '[' ? ']' : ')'); // a data run or a note
        else if (side != nullptr)
            side->push_back(static_cast<uint32_t>(std::stoul(tok, nullptr, 16)));
    }
    return c;
}

std::vector<TraceCmd> ParseTrace(const std::vector<std::string> &lines, bool withStatus) {
    std::vector<TraceCmd> out;
    for (const std::string &l : lines) {
        TraceCmd c = ParseTraceLine(l);
        if (withStatus || c.vector != kStatusVector)
            out.push_back(c);
    }
    return out;
}

// For example, 0xFFFFFE with 0xFF gives 0xFFFFFFFE, which is -2.
int32_t SLValue(uint32_t low24, uint32_t high) {
    return static_cast<int32_t>((low24 & 0xFFFFFFu) | ((high & 0xFFu) << 24));
}

namespace {
// Moves bit 23 up to the sign bit and back, so 0xFFFFFF becomes 0xFFFFFF00 and then -1.
int32_t Signed24(uint32_t w) { return static_cast<int32_t>(w << 8) >> 8; }
} // namespace

std::string DescribeCmd(const TraceCmd &c) {
    // A word that was not sent reads as 0xDEAD, so a short exchange shows up in the text instead
    // of reading past the end.
    auto w = [&](size_t i) { return i < c.host.size() ? c.host[i] : 0xDEADu; };
    auto sl = [&](size_t i) { return SLValue(w(i), w(i + 1)); };
    char b[128];
    // Without a number this is one less than the vector's hundred: vector 28 gives 2799 and so
    // reaches the default.
    const int item = c.vector * 100 + c.number;
    switch (item) {
    case 2600:
        std::snprintf(b, sizeof b, "prepare %d", sl(0));
        break;
    case 2601:
        std::snprintf(b, sizeof b, "start %d %d", sl(0), sl(2));
        break;
    case 2602:
        std::snprintf(b, sizeof b, "slave %d %d %d %d %d", sl(0), sl(2), sl(4), sl(6), Signed24(w(8)));
        break;
    case 2507:
        std::snprintf(b, sizeof b, "master %u %u %u %u %08X", w(0), w(1), w(2), w(3), static_cast<uint32_t>(sl(4)));
        break;
    case 2500:
        std::snprintf(b, sizeof b, "deglitch %u", w(0));
        break;
    case 2502: // the negated volume in bits 23..8
        // 0x800000 gives 0x8000, printed as 32768; 0 gives 0x10000, which the mask brings back to
        // 0.
        std::snprintf(b, sizeof b, "vol %u %u", w(0), (0x10000u - (w(1) >> 8)) & 0xFFFFu);
        break;
    case 2503:
        std::snprintf(b, sizeof b, "pan %u %u", w(0), w(1));
        break;
    case 2505:
        std::snprintf(b, sizeof b, "srate %u %02X %d", w(0), w(1), Signed24(w(2)));
        break;
    case 2506:
        std::snprintf(b, sizeof b, "inpclk %02X", w(0));
        break;
    case 2509:
        std::snprintf(b, sizeof b, "slavetype %02X", w(0));
        break;
    case 2520:
        std::snprintf(b, sizeof b, "mixmode %u", w(0));
        break;
    case 2521:
        std::snprintf(b, sizeof b, "mixinp %u", w(0));
        break;
    default:
        if (c.vector == 28)
            return "stop";
        if (c.vector == 22)
            return "locator";
        std::snprintf(b, sizeof b, "v%d n%d", c.vector, c.number);
    }
    return b;
}

std::vector<std::string> DescribeTrace(const std::vector<std::string> &lines) {
    std::vector<std::string> out;
    for (const TraceCmd &c : ParseTrace(lines))
        out.push_back(DescribeCmd(c));
    return out;
}
