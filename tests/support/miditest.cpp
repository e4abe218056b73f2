/*
 * Converts MIDI time code between text lines, messages and times. ReadMidi parses a location and
 * hex bytes from a line, DecodeQuarterFrames gathers eight pieces into one time, and QuarterFrames
 * goes the other way, from a frame number to messages. QuarterFrameStream prints those messages in
 * the text form ReadMidi parses.
 */
#include "miditest.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

std::vector<MidiLine> ReadMidi(const std::string &path) {
    std::vector<MidiLine> out;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        MidiLine m;
        in >> m.loc;
        std::string b;
        while (in >> b)
            m.bytes.push_back(std::stoi(b, nullptr, 16));
        // A line that does not begin with a number, such as the # line of QuarterFrameStream, is
        // kept with no bytes; DecodeQuarterFrames passes over it.
        out.push_back(m);
    }
    return out;
}

std::vector<Cycle> DecodeQuarterFrames(const std::vector<MidiLine> &lines, std::vector<int64_t> *pieceLocs) {
    std::vector<Cycle> cycles;
    int nib[8] = {};
    int next = 0;
    for (const auto &m : lines) {
        if (m.bytes.size() != 2 || m.bytes[0] != 0xF1)
            continue;
        int piece = m.bytes[1] >> 4;
        EXPECT_EQ(next, piece) << "pieces in order, at " << m.loc;
        // Going on from the piece just seen, not the one expected, lets a single gap fail once and
        // not at each later piece.
        next = (piece + 1) % 8;
        nib[piece] = m.bytes[1] & 0xF;
        pieceLocs->push_back(m.loc);
        if (piece == 0)
            cycles.push_back({m.loc, 0, 0, 0, 0, 0});
        if (piece == 7 && !cycles.empty()) {
            Cycle &c = cycles.back();
            // Frame 24 is 0x18: piece 0 carries 8 and piece 1 carries 1, so 8 | 1 << 4 gives 24.
            c.frm = nib[0] | (nib[1] & 1) << 4;
            c.sec = nib[2] | (nib[3] & 3) << 4;
            c.min = nib[4] | (nib[5] & 3) << 4;
            c.hr = nib[6] | (nib[7] & 1) << 4;
            c.type = (nib[7] >> 1) & 3;
        }
    }
    if (next != 0 && !cycles.empty())
        cycles.pop_back(); // cut short by the stop
    return cycles;
}

std::vector<MidiLine> QuarterFrames(int64_t firstFrame, int cycles, uint64_t t0, double speed, int fps, unsigned rate) {
    std::vector<MidiLine> out;
    int type = fps == 24 ? 0 : fps == 25 ? 1 : 3;
    double quarter = rate / (4.0 * fps);
    for (int i = 0; i < cycles * 8; ++i) {
        // Eight quarter frames last two frames, so each cycle names a time two frames on.
        int64_t f = firstFrame + 2 * (i / 8);
        int64_t s = f / fps;
        int piece = i % 8;
        auto value = static_cast<int>(piece < 2 ? f % fps : piece < 4 ? s % 60 : piece < 6 ? s / 60 % 60 : s / 3600);
        // Hour 17 at 25 fps: piece 7 joins 17 >> 4 = 1 with type 1 shifted left, giving nibble 3
        // and byte 0x73.
        int nib = piece % 2 ? (value >> 4) | (piece == 7 ? type << 1 : 0) : value & 0xF;
        out.push_back({std::llround(static_cast<double>(t0) + i * quarter / speed), {0xF1, piece << 4 | nib}});
    }
    return out;
}

std::string QuarterFrameStream(int64_t firstFrame, int cycles, uint64_t t0, double speed) {
    std::ostringstream out;
    out << "# 25 fps from frame " << firstFrame << "\n";
    for (const MidiLine &m : QuarterFrames(firstFrame, cycles, t0, speed)) {
        char b[32];
        std::snprintf(b, sizeof b, "%lld F1 %02X\n", static_cast<long long>(m.loc), m.bytes[1]);
        out << b;
    }
    return out.str();
}

tagSMPTE MakeSmpte(int hr, int min, int sec, int frm) {
    tagSMPTE s{};
    s.hr = static_cast<uint8_t>(hr);
    s.min = static_cast<uint8_t>(min);
    s.sec = static_cast<uint8_t>(sec);
    s.frm = static_cast<uint8_t>(frm);
    return s;
}
