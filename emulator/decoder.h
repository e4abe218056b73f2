// decoder.h - the firmware's command decoder: the program that runs, the decoder's stage and
// the exchange it is in, with the steps that touch nothing else. What a command does reaches
// every part of the card; that is the card's (cardstate.h, the command handlers).
#ifndef QVEMU_DECODER_H
#define QVEMU_DECODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qvemu.h"

namespace qvemu {

struct CommandEntry;

// The card's side of the wire: these numbers and the command table (cmdtable.cpp) are the
// firmware's own. The library defines its side apart (src/qv_dspcmd.h) on purpose: the two
// agree only through the exchanges, so a wrong number on either side fails a test on the wire
// instead of being shared into both.

// Host command vectors that the decoder treats apart from the command table.
constexpr uint8_t kVecLoad = 0x12;        // boot ROM: program 0 follows
constexpr uint8_t kVecModule = 0x13;      // program 0: a module follows
constexpr uint8_t kVecNumberedFirst = 24; // get, set, run, disk: a command number follows
constexpr uint8_t kVecNumberedLast = 27;

// Not a word: words are 24-bit.
constexpr uint32_t kNoWord = 0xFFFFFFFFu;

// The words of a data stage, taken one at a time at the pace of the bus: appending is a store
// while there is room, and the growing lies out of the way.
class WordBuffer {
  public:
    size_t Room() const { return v_.size() - n_; }
    void Append(uint32_t w) { v_[n_++] = w; } // Room() first
    void push_back(uint32_t w) {
        if (Room() == 0)
            v_.resize(v_.empty() ? 256 : 2 * v_.size());
        Append(w);
    }
    size_t size() const { return n_; }
    uint32_t operator[](size_t i) const { return v_[i]; }
    void clear() { n_ = 0; }
    const uint32_t *begin() const { return v_.data(); }
    const uint32_t *end() const { return v_.data() + n_; }

  private:
    std::vector<uint32_t> v_;
    size_t n_ = 0;
};

// One exchange: a vector and everything that belongs to it.
struct Exchange {
    const CommandEntry *command = nullptr; // null: a vector without a command (loads, ignored)
    uint8_t vector = 0;
    int number = -1;       // the W16L after vectors 24 to 27; -1 before it or for others
    bool live = false;     // the running program implements the command
    bool sentBusy = false; // an idle-wait command that came while the card was busy
    uint64_t startUs = 0;
    std::vector<uint32_t> in; // host words after the number (24-bit raw)

    // A data stage (sector or buffer words, program bytes): words still wanted and the step
    // that takes them once dataWant words have arrived.
    size_t dataWant = 0;
    WordBuffer data;
    // Words the next host accesses may append without a test: while it is above 0 the stage is
    // a data stage, the buffer has room for them and none completes the stage. DataWordSlow
    // sets it; whatever leaves the data stage clears it.
    size_t fastRoom = 0;
    void (*onData)(Card::State &, Exchange &) = nullptr;
    // A reply stream: called when the host has read every queued word, to queue the next part.
    void (*onDrain)(Card::State &, Exchange &) = nullptr;
    uint32_t cursor = 0; // stream position: next sector, next buffer word
    uint32_t left = 0;   // stream sectors still to move

    // Trace text so far.
    std::string hostText, cardText;
    size_t hostData = 0, cardData = 0; // data words not yet written to the text (host: always counted)

    uint32_t W(size_t i) const { return in.at(i) & 0xFFFFFF; }
    uint16_t L(size_t i) const { return static_cast<uint16_t>(in.at(i) & 0xFFFF); }
    uint16_t H(size_t i) const { return static_cast<uint16_t>((in.at(i) >> 8) & 0xFFFF); }
    int32_t SL(size_t i) const { return static_cast<int32_t>(W(i) | ((in.at(i + 1) & 0xFFu) << 24)); }
    // A W24 argument as the signed 24-bit value it carries.
    int32_t S24(size_t i) const { return static_cast<int32_t>(W(i) << 8) >> 8; }
};

// The vector of the status read (DspXXGetStatus), which a host polls while the card is busy.
constexpr uint8_t kStatusVector = 23;

// Decoder stages; see decoder.cpp for the transitions.
enum class Stage {
    Idle,   // no exchange open
    Number, // vectors 24-27: waiting for the command number
    Args,   // taking the command's argument words
    Data,   // taking a data stage (sector, buffer or program words)
    Reply,  // input complete; reply words wait to be read
    Ignore, // a vector the running program does not take: no word is taken
};

struct Decoder {
    bool program0 = false;         // program 0 runs (else the boot ROM)
    int module = 0;                // the module that runs (0: none)
    uint64_t loadQuietUntilUs = 0; // boot ROM clears memory: host words dropped until then
    Stage stage = Stage::Idle;
    Exchange ex;
    bool exOpen = false;
    uint64_t commandsTaken = 0;
    uint64_t statusTaken = 0; // of them, status reads (vector 23)

    bool Accepting() const { return stage == Stage::Number || stage == Stage::Args || stage == Stage::Data; }
    // A data word the stage has room for (fastRoom above 0). Counted for the trace whether or
    // not one is kept, so that tracing never picks the way.
    void TakeDataWord(uint32_t word) {
        --ex.fastRoom;
        ++ex.hostData;
        ex.data.Append(word);
    }
    // A new exchange for vector, begun at card time nowUs.
    void Open(uint8_t vector, uint64_t nowUs) {
        ex = Exchange{};
        ex.vector = vector;
        ex.startUs = nowUs;
        exOpen = true;
        stage = Stage::Idle;
    }
    // The exchange is over (its line traced): nothing of it acts any more.
    void Close() {
        ex.fastRoom = 0;
        exOpen = false;
        stage = Stage::Idle;
        ex.onDrain = nullptr;
        ex.onData = nullptr;
    }
};

} // namespace qvemu

#endif
