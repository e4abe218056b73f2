// Test support: the emulated card's MIDI files as a test reads and writes them, with a MIDI
// time code receiver and sender of the test's own, so that what the card sends or follows is
// checked against an independent reading of the time code.
#ifndef MIDITEST_H
#define MIDITEST_H

#include <cstdint>
#include <string>
#include <vector>

#include "qv117b.h"

// One line of a MIDI file: its location (or card samples) and the message bytes.
struct MidiLine {
    int64_t loc;
    std::vector<int> bytes;
};

std::vector<MidiLine> ReadMidi(const std::string &path);

// A receiver's view of the quarter frames: each cycle of eight pieces, from piece 0 on.
struct Cycle {
    int64_t loc; // where piece 0 went out
    int hr, min, sec, frm, type;
};

// The cycles of the quarter frames among the lines, and where each piece went out. Fails the
// test unless the pieces come in order; a cycle the stop cut short is left out.
std::vector<Cycle> DecodeQuarterFrames(const std::vector<MidiLine> &lines, std::vector<int64_t> *pieceLocs);

// Time code at fps frames a second (24, 25 or 30, none dropped) for a card at rate Hz: quarter
// frames every rate / (4 fps) samples divided by speed from sample t0 on (loc: the sample a
// piece goes out at), the cycle that starts at frame F naming F.
std::vector<MidiLine> QuarterFrames(int64_t firstFrame, int cycles, uint64_t t0, double speed, int fps = 25,
                                    unsigned rate = 44100);

// The same at 25 fps and 44100 Hz as a midi_in stream.
std::string QuarterFrameStream(int64_t firstFrame, int cycles, uint64_t t0, double speed);

// A SMPTE time with no samples into the frame.
tagSMPTE MakeSmpte(int hr, int min, int sec, int frm);

#endif
