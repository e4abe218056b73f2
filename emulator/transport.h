// transport.h - the transport's state: its motion, the locator's fraction of a sample, the
// audio handed to the engine, and the MIDI time code it sends as master and follows as slave.
//
// Card time becomes samples in one place, State::TransportAdvance; its contract with the audio
// engine is with the engine's calls in cardstate.h.
#ifndef QVEMU_TRANSPORT_H
#define QVEMU_TRANSPORT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace qvemu {

// The last location of the time line: a transport that reaches it stops by itself.
constexpr int32_t kTimeLineEnd = 2147419647;
constexpr uint32_t kAudioBlockMin = 1024;
constexpr uint32_t kAudioBlockMax = 8192;

// A SMPTE time as MIDI time code carries it; type: 0 24 fps, 1 25 fps, 2 30 drop-frame, 3 30.
struct TimeCode {
    uint8_t hr = 0, min = 0, sec = 0, frm = 0, type = 0;
};

// Frame numbering and real rate of one kind of time code.
struct FrameRate {
    int fps = 25;           // frame numbers per second
    bool drop = false;      // numbers 0 and 1 skipped in minutes not divisible by ten
    int64_t real100 = 2500; // real frames per 100 s
};

FrameRate RateOfType(uint8_t type); // 29.97 for drop-frame, the nominal rate otherwise
int64_t FrameIndex(const TimeCode &tc, const FrameRate &fr);
TimeCode TimeCodeAt(int64_t frame, const FrameRate &fr, uint8_t type); // hours modulo 24
// The data byte of quarter frame i (piece i % 8 of cycle i / 8) of time code from start on.
uint8_t QuarterFrame(const TimeCode &start, uint64_t i);

// One line of a MIDI file: the time field and the message bytes.
struct MidiEvent {
    uint64_t at = 0;
    std::vector<uint8_t> bytes;
};
// Reads a MIDI file: one message a line, "<number> <bytes in hex>"; blank lines and lines
// starting with '#' are skipped. False with "file:line: message" on the first bad line.
bool ReadMidiFile(const std::string &path, std::vector<MidiEvent> *out, std::string *error);

// A message stream that repeats at a length of q / d samples from location base + a1.
struct Repeater {
    bool armed = false; // set up since the last prepare
    bool on = false;    // sending in this run
    uint16_t a1 = 0;
    uint64_t q = 0, d = 1; // the length as a fraction, q = a2 * a4 + a3, d = a4
    int64_t base = 0;      // the prepared location
    uint64_t next = 0;     // index of the next message
    // Location of message i: the first sample at or after base + a1 + i * q / d.
    int64_t At(uint64_t i) const { return base + a1 + static_cast<int64_t>((i * q + d - 1) / d); }
};

// Following incoming time code (slave modes).
struct SlaveInput {
    std::vector<MidiEvent> events; // from midi_in, times already card microseconds
    size_t nextEvent = 0;
    uint64_t startUs = 0; // the slave start was taken then
    FrameRate rate;       // from the slave type word
    // The quarter-frame decoder.
    int expect = 0;   // the piece that comes next in order
    int gathered = 0; // pieces of this cycle gathered in order from piece 0
    uint8_t nibbles[8] = {};
    bool locked = false; // a full time code was decoded and pieces follow in order
    int64_t qfIndex = 0; // quarter frames since 00:00:00:00 at the last piece
    uint64_t lastUs = 0; // the last piece came then
    // Incoming speed from the full time codes of the last cycles: (card us, quarter frame).
    std::vector<std::pair<uint64_t, int64_t>> anchors;
    bool predicted = false; // a start at startAtUs is expected
    uint64_t startAtUs = 0;
};

struct Transport {
    enum Motion { Stopped, Waiting, Running } motion = Stopped;
    int mode = 0;         // 0 free running; 2 locked to time code; 3 triggered by it
    uint64_t startUs = 0; // a free start moves from then on (the play buffers are ready)
    uint64_t frac = 0;    // the locator's fraction of a sample, in 1 / kFracUnit
    int32_t rendered = 0; // samples before this location went to the audio engine
    // Locked motion: position and speed in 1 / 65536 sample and sample per card sample.
    int64_t lockPos = 0, lockSpeed = 65536;
    uint64_t lockUs = 0;
    Repeater mtc;      // quarter frames as master
    TimeCode mtcStart; // the time code of the first cycle
    Repeater clock;    // MIDI clocks after a song position
    SlaveInput slave;
};

} // namespace qvemu

#endif
