/*
 * Plays the card's side of the host port from a script, so that a test can compare exactly what
 * the host sent. Port accesses of either width are logged once and then broken into byte accesses,
 * which ReadByte and WriteByte turn into register effects. A write to the command register opens a
 * new entry in sent, and completed data words are appended to the latest entry. Replies leave
 * through the same data registers, and polls that find nothing move the clock on so that the
 * host's time-outs can expire.
 */
#include "scriptdsp.h"

#include <cstdio>

namespace {
constexpr uint8_t kHostCommand = 0x80;
// A vector of this value is answered from the status script, and Commands and OnlyCommand leave it
// out.
constexpr uint32_t kStatusVector = 0x17;
} // namespace

// Once replyWords have been handed out, words still queued stay there but no longer show; a
// negative limit never stops them.
bool ScriptDsp::RxFull() const { return !replies.empty() && (replyWords < 0 || repliesGiven_ < replyWords); }

bool ScriptDsp::TxEmpty() const { return acceptWords < 0 || wordsTaken_ < acceptWords; }

// Joins the three bytes with the first one highest: 12, 34, 56 becomes 0x123456. Clearing them
// makes a byte the host leaves out of the next word count as 0. A word that comes before any
// vector is counted but not recorded.
void ScriptDsp::TakeWord() {
    uint32_t w = (uint32_t{tx_[0]} << 16) | (uint32_t{tx_[1]} << 8) | tx_[2];
    tx_[0] = tx_[1] = tx_[2] = 0;
    ++wordsTaken_;
    if (!sent.empty())
        sent.back().words.push_back(w);
}

uint8_t ScriptDsp::ReadByte(uint16_t offset) {
    switch (offset) {
    case 0: // interface control: the initialise bit reads back 0
        return icr_;
    case 1: // command vector
        if (!stuck)
            return cvr_;
        // Without this step a host that waits for the bit on the virtual clock would never reach
        // its time-out.
        PlatClockAdvanceMicros(idlePollUs);
        return static_cast<uint8_t>(cvr_ | kHostCommand);
    case 2: // interface status
        if (!RxFull())
            PlatClockAdvanceMicros(idlePollUs);
        return static_cast<uint8_t>((RxFull() ? 0x01 : 0) | (TxEmpty() ? 0x02 : 0));
    case 5:
    case 6:
    case 7: {
        if (!RxFull())
            return 0;
        uint32_t w = replies.front();
        // Offsets 5, 6 and 7 shift by 16, 8 and 0, so 0x123456 reads as 12, 34, 56. Only offset 7
        // removes the word; the other two can be read again.
        uint8_t v = static_cast<uint8_t>(w >> (8 * (7 - offset)));
        if (offset == 7) {
            replies.pop_front();
            ++repliesGiven_;
        }
        return v;
    }
    default:
        return 0;
    }
}

void ScriptDsp::WriteByte(uint16_t offset, uint8_t value) {
    switch (offset) {
    case 0:
        icr_ = static_cast<uint8_t>(value & 0x7F);
        break;
    case 1:
        // The write is dropped, so no vector is recorded while ReadByte goes on showing the bit as
        // set.
        if (stuck)
            break;
        cvr_ = value;
        if (value & kHostCommand) {
            // Taken at once: the host-command bit clears and the vector's words follow.
            cvr_ = static_cast<uint8_t>(value & 0x7F);
            // The low five bits are the vector: writing 0x99 sends vector 0x19.
            uint32_t vector = value & 0x1F;
            sent.push_back({vector, {}});
            if (vector == kStatusVector && answerStatus) {
                uint32_t st = idleStatus;
                if (!statuses.empty()) {
                    st = statuses.front();
                    statuses.pop_front();
                }
                // The status goes ahead of data replies already queued, because the host reads it
                // next. It counts towards replyWords like any other word.
                replies.push_front(st);
                if (msPerStatus)
                    PlatClockAdvance(msPerStatus);
            }
        }
        break;
    case 5:
    case 6:
    case 7:
        // Past the acceptWords limit the bytes are lost, and offset 7 completes no word.
        if (!TxEmpty())
            break;
        tx_[offset - 5] = value;
        if (offset == 7)
            TakeWord();
        break;
    default:
        break;
    }
}

uint8_t ScriptDsp::In8(uint16_t offset) {
    uint8_t v = ReadByte(offset);
    accesses.push_back({false, 8, offset, v});
    return v;
}

void ScriptDsp::Out8(uint16_t offset, uint8_t value) {
    accesses.push_back({true, 8, offset, value});
    WriteByte(offset, value);
}

uint16_t ScriptDsp::In16(uint16_t offset) {
    // The low byte must be read first: at offset 6 the second read is offset 7, which removes the
    // word. Word 0x123456 gives 0x34, then 0x56, so the result is 0x5634.
    uint8_t lo = ReadByte(offset);
    uint8_t hi = ReadByte(static_cast<uint16_t>(offset + 1));
    uint16_t v = static_cast<uint16_t>(lo | (hi << 8));
    accesses.push_back({false, 16, offset, v});
    return v;
}

void ScriptDsp::Out16(uint16_t offset, uint16_t value) {
    // One 16-bit access is logged although two registers are written. At offset 6 the high byte
    // lands on offset 7 and so ends the word.
    accesses.push_back({true, 16, offset, value});
    WriteByte(offset, static_cast<uint8_t>(value & 0xFF));
    WriteByte(static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}

std::vector<SentCommand> ScriptDsp::Commands() const {
    std::vector<SentCommand> out;
    for (const auto &c : sent)
        if (c.vector != kStatusVector)
            out.push_back(c);
    return out;
}

std::vector<uint32_t> ScriptDsp::Vectors() const {
    std::vector<uint32_t> out;
    for (const auto &c : sent)
        out.push_back(c.vector);
    return out;
}

SentCommand ScriptDsp::OnlyCommand() const {
    auto cmds = Commands();
    // The expectation does not stop the test, so the empty case below still needs a value to
    // return.
    EXPECT_EQ(1u, cmds.size()) << "commands sent:\n" << Describe(cmds);
    return cmds.empty() ? SentCommand{} : cmds.front();
}

int ScriptDsp::StatusReads() const {
    int n = 0;
    for (const auto &c : sent)
        n += c.vector == kStatusVector;
    return n;
}

std::vector<uint16_t> ScriptDsp::WritesTo(uint16_t offset) const {
    std::vector<uint16_t> out;
    // Accesses are matched by their starting offset, so a 16-bit write at 6 is not listed under 7.
    for (const auto &a : accesses)
        if (a.write && a.offset == offset)
            out.push_back(a.value);
    return out;
}

long ScriptDsp::DataAccesses(uint8_t width) const {
    long n = 0;
    for (const auto &a : accesses)
        n += a.offset == 6 && a.width == width;
    return n;
}

// The script itself stays: queued replies, statuses and limits still apply, as do the register
// contents.
void ScriptDsp::Clear() {
    accesses.clear();
    sent.clear();
    wordsTaken_ = 0;
    repliesGiven_ = 0;
}

void PrintTo(const SentCommand &c, std::ostream *os) { *os << Describe({c}); }

std::string Describe(const std::vector<SentCommand> &cmds) {
    std::string s;
    char buf[16];
    for (const auto &c : cmds) {
        std::snprintf(buf, sizeof buf, "v%02X:", static_cast<unsigned>(c.vector));
        s += buf;
        for (uint32_t w : c.words) {
            std::snprintf(buf, sizeof buf, " %06X", static_cast<unsigned>(w));
            s += buf;
        }
        s += "\n";
    }
    return s;
}
