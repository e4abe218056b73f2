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

// Incoming time code as a receiver follows it, on a clock of ticks at tickHz (card
// microseconds off line, server frames live). It makes no allocation and no call, so the
// live process callback runs the same decoder and decisions as the off-line card.
//
// Eight pieces in order give a time code; from then on each piece in order moves the position
// on by a quarter frame, and the position at piece 7 of the cycle that began at frame F is
// F + 7/4 frames. Speed is measured over the last cycles. Positions are in 1 / kFix sample,
// speeds in 1 / kFix of the card's rate.
class MtcSlave {
  public:
    static constexpr int64_t kFix = 65536;
    // What the transport does on a position heard: nothing more, start at Pos() while waiting,
    // or jump there while locked (too far off to steer).
    enum Step { Stay, Begin, Jump };

    void Reset(const FrameRate &rate, uint32_t sampleHz, uint64_t tickHz, int32_t offset, int32_t prepLoc);
    // One incoming message at tick t; true when it made the position known.
    bool Hear(const uint8_t *b, size_t n, uint64_t t);
    // The position just heard at tick t: a start now, a start predicted (StartDue), or, while
    // locked, the locked motion steered onto the code.
    Step Heard(uint64_t t, bool waiting, bool locked);
    // The predicted start has come by tick t (then it is taken).
    bool TakeStart(uint64_t t);
    bool Predicted() const { return predicted_; }
    uint64_t StartAt() const { return startAt_; }
    // The locked motion from pos at tick t, at speed.
    void Lock(int64_t pos, uint64_t t, int64_t speed);
    // Where the locked motion is at tick t: extrapolated from where it was last steered, at
    // the speed it was given then (from that moment, so no rounding accumulates).
    int64_t LockedAt(uint64_t t) const;
    int64_t LockSpeed() const { return lockSpeed_; }
    int64_t Pos() const { return Pos(qfIndex_); }
    int64_t Prep() const { return prep_; }
    int64_t Speed() const;
    // A locked card freewheels from the last piece heard until this tick, then stops.
    uint64_t FreewheelEnd() const { return lastTick_ + tickHz_; }
    // Every tick moved on by d (a card's copy taken up at another time).
    void Shift(uint64_t d);

  private:
    int64_t Pos(int64_t quarterFrame) const;
    FrameRate rate_;
    uint32_t sampleHz_ = 44100;
    uint64_t tickHz_ = 1000000;
    int32_t offset_ = 0;
    int64_t prep_ = 0;
    int expect_ = 0;   // the piece that comes next in order
    int gathered_ = 0; // pieces of this cycle gathered in order from piece 0
    uint8_t nibbles_[8] = {};
    bool locked_ = false; // a full time code was decoded and pieces follow in order
    int64_t qfIndex_ = 0; // quarter frames since 00:00:00:00 at the last piece
    uint64_t lastTick_ = 0;
    // Full time codes of the last cycles, (tick, quarter frame), oldest first.
    static constexpr size_t kAnchors = 9;
    std::pair<uint64_t, int64_t> anchors_[kAnchors] = {};
    size_t anchorCount_ = 0;
    bool predicted_ = false; // a start at startAt_ is expected
    uint64_t startAt_ = 0;
    int64_t lockPos_ = 0, lockSpeed_ = kFix;
    uint64_t lockTick_ = 0;
};

// Following incoming time code off line (slave modes), from the midi_in file.
struct SlaveInput {
    std::vector<MidiEvent> events; // from midi_in, times already card microseconds
    size_t nextEvent = 0;
    uint64_t startUs = 0; // the slave start was taken then
    FrameRate rate;       // from the slave type word
    MtcSlave code;
};

struct Transport {
    enum Motion { Stopped, Waiting, Running } motion = Stopped;
    int mode = 0;         // 0 free running; 2 locked to time code; 3 triggered by it
    uint64_t startUs = 0; // a free start moves from then on (the play buffers are ready)
    uint64_t frac = 0;    // the locator's fraction of a sample, in 1 / kFracUnit
    int32_t rendered = 0; // samples before this location went to the audio engine
    Repeater mtc;         // quarter frames as master
    TimeCode mtcStart;    // the time code of the first cycle
    Repeater clock;       // MIDI clocks after a song position
    SlaveInput slave;
};

} // namespace qvemu

#endif
