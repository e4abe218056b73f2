// Host interface registers: eight ports from the base port, laid out as the host interface
// of the DSP family the card carries. Each access first brings the card up to the present.
//
//   +0 interface control  bit 7 initialise (reads back 0); other bits read back
//   +1 command vector     bit 7 host command, bits 0-4 vector; bit 7 clears when taken
//   +2 interface status   bit 0 receive full, bit 1 transmit empty, bit 2 transmitter ready
//   +3 vector register    read and written, no effect
//   +4 unused             reads 0
//   +5..+7 data           bits 23-16, 15-8, 7-0; +7 ends a word, read or written
#include <mutex>

#include "audio_live.h"
#include "cardstate.h"

namespace qvemu {

namespace {
constexpr uint8_t kIcrInit = 0x80;

// The short ways of the 16-bit data accesses, for single accesses and polled blocks alike.
bool ShortRead16(const Card::State &s) { return s.Quiet() && s.ReplyReady() && !s.cfg.bus_8bit; }

// Quiet, so ReadRegister(6) then ReadRegister(7) would latch the front word and end it.
uint16_t ReadShort16(Card::State &s) {
    s.regs.LatchReply();
    uint16_t v = static_cast<uint16_t>(s.regs.rxm | s.regs.rxl << 8);
    s.EndReplyWord();
    return v;
}

bool ShortWrite16(const Card::State &s) { return s.dec.ex.fastRoom > 0 && s.Quiet() && !s.cfg.bus_8bit; }

// Quiet: no host command pending (the word is not one after a vector) and the boot ROM is not
// clearing memory. The firmware takes the word at once, so the transmit registers stay empty
// (txWord and txAfterVector count only while they are full), and the room left guarantees the
// word neither completes the stage nor grows the buffer.
void WriteShort16(Card::State &s, uint16_t value) {
    s.regs.txm = static_cast<uint8_t>(value & 0xFF);
    s.regs.txl = static_cast<uint8_t>(value >> 8);
    ++s.regs.wordsMoved;
    s.dec.TakeDataWord(s.regs.TransmitWord());
}
} // namespace

// A word complete in the transmit registers and taken by the firmware; while the boot ROM
// clears program memory it drains the registers and drops the word.
void State::HostWord(uint32_t word) {
    if (dec.stage == Stage::Data) {
        if (dec.ex.vector == kVecLoad && now < dec.loadQuietUntilUs)
            return;
        DataWord(word & 0xFFFFFF);
        return;
    }
    Decode(word & 0xFFFFFF);
}

// The initialise bit: the interface starts empty both ways; the firmware drops the exchange
// it was in, since its words are gone.
void State::InitInterface() {
    regs.txFull = false;
    regs.txAfterVector = false;
    regs.DropReplies();
    if (dec.exOpen)
        FinishExchange("incomplete");
    dec.ex.fastRoom = 0;
    dec.stage = Stage::Idle;
}

// The accesses of a block transfer (a status read, then a data word) take short ways when
// the card is quiet: no deadline ahead and no host word waiting, so Sync has nothing to do.
// Each is made of the same register steps as the long ways, so the two cannot drift apart;
// tracing only writes lines and never picks the way. The long ways are functions of their
// own, so that the short ones stay small.
[[gnu::noinline]] uint8_t State::PortIn8(uint16_t offset) {
    Sync();
    return ReadRegister(offset);
}

[[gnu::noinline]] void State::PortOut8(uint16_t offset, uint8_t value) {
    Sync();
    WriteRegister(offset, value);
}

// A 16-bit access at base+6 moves both data bytes (+6 low, +7 high) in one bus access, so the
// card is brought up to the present once. Without the 16-bit data path only the low byte
// reaches +6 and the high data lines float. Elsewhere it is two byte accesses, as on any device.
[[gnu::noinline]] uint16_t State::PortIn16(uint16_t offset) {
    if (offset != 6) {
        uint8_t lo = PortIn8(offset);
        return static_cast<uint16_t>(lo | (PortIn8(static_cast<uint16_t>(offset + 1)) << 8));
    }
    if (cfg.bus_8bit)
        return static_cast<uint16_t>(PortIn8(6) | 0xFF00);
    Sync();
    uint8_t lo = ReadRegister(6);
    return static_cast<uint16_t>(lo | (ReadRegister(7) << 8));
}

[[gnu::noinline]] void State::PortOut16(uint16_t offset, uint16_t value) {
    if (offset != 6) {
        PortOut8(offset, static_cast<uint8_t>(value & 0xFF));
        PortOut8(static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
        return;
    }
    Sync();
    WriteRegister(6, static_cast<uint8_t>(value & 0xFF));
    if (!cfg.bus_8bit)
        WriteRegister(7, static_cast<uint8_t>(value >> 8));
}

// A live card's butler works on the disk beside the host: every host access holds the card's lock.
uint8_t Card::In8(uint16_t offset) {
    State &s = *s_;
    if (s.live) [[unlikely]] {
        std::lock_guard g(LiveHost::Lock(*s.live));
        return s.PortIn8(offset);
    }
    if (offset == 2 && s.Quiet()) [[likely]]
        return s.StatusRegister();
    return s.PortIn8(offset);
}

void Card::Out8(uint16_t offset, uint8_t value) {
    if (s_->live) [[unlikely]] {
        std::lock_guard g(LiveHost::Lock(*s_->live));
        s_->PortOut8(offset, value);
        return;
    }
    s_->PortOut8(offset, value);
}

uint16_t Card::In16(uint16_t offset) {
    State &s = *s_;
    if (s.live) [[unlikely]] {
        std::lock_guard g(LiveHost::Lock(*s.live));
        return s.PortIn16(offset);
    }
    if (offset == 6 && ShortRead16(s)) [[likely]]
        return ReadShort16(s);
    return s.PortIn16(offset);
}

void Card::Out16(uint16_t offset, uint16_t value) {
    State &s = *s_;
    if (s.live) [[unlikely]] {
        std::lock_guard g(LiveHost::Lock(*s.live));
        s.PortOut16(offset, value);
        return;
    }
    if (offset == 6 && ShortWrite16(s)) [[likely]] {
        WriteShort16(s, value);
        return;
    }
    s.PortOut16(offset, value);
}

// A polled block moves its words by the short ways only: a quiet card reads no clock, so the
// bus may count the block's accesses after it. Each word's status read is the short way's too
// (a quiet card's status has no side effect), and it is tested before the word's data access.
size_t Card::PolledOut16(uint16_t status, uint8_t ready, uint16_t data, const uint16_t *words, size_t n) {
    State &s = *s_;
    if (s.live || status != 2 || data != 6)
        return 0;
    size_t i = 0;
    for (; i < n && ShortWrite16(s) && (s.StatusRegister() & ready) == ready; ++i)
        WriteShort16(s, words[i]);
    return i;
}

size_t Card::PolledIn16(uint16_t status, uint8_t ready, uint16_t data, uint16_t *words, size_t n) {
    State &s = *s_;
    if (s.live || status != 2 || data != 6)
        return 0;
    size_t i = 0;
    for (; i < n && ShortRead16(s) && (s.StatusRegister() & ready) == ready; ++i)
        words[i] = ReadShort16(s);
    return i;
}

uint8_t State::ReadRegister(uint16_t offset) {
    bool rxdf = ReplyReady();
    if (rxdf && offset >= 5)
        regs.LatchReply();
    switch (offset) {
    case 0: // interface control
        return regs.icr;
    case 1: // command vector
        return regs.cvr;
    case 2: // interface status
        return StatusRegister();
    case 3: // vector register position
        return regs.ivr;
    case 5: // data bits 23-16
        return regs.rxh;
    case 6: // data bits 15-8
        return regs.rxm;
    case 7: // data bits 7-0: ends the receipt of a word
        if (rxdf)
            EndReplyWord();
        return regs.rxl;
    default: // +4: unused
        return 0;
    }
}

void State::WriteRegister(uint16_t offset, uint8_t value) {
    switch (offset) {
    case 0: // interface control
        regs.icr = value & 0x7F;
        if (value & kIcrInit)
            InitInterface();
        break;
    case 1: // command vector
        regs.cvr = value & 0x9F;
        if (value & 0x80) {
            // An idle card's time may lag: the command is taken from the present on.
            AdvanceTo(PlatClockMicros());
            regs.cvrWrittenUs = now;
        }
        break;
    case 3: // vector register position
        regs.ivr = value;
        break;
    case 5: // data bits 23-16
        regs.txh = value;
        break;
    case 6: // data bits 15-8
        regs.txm = value;
        break;
    case 7: // data bits 7-0: ends the sending of a word
        regs.txl = value;
        regs.txWord = regs.TransmitWord();
        regs.txFull = true;
        ++regs.wordsMoved;
        regs.txAfterVector = regs.CommandPending();
        TakeHostWord();
        break;
    default: // +2 interface status is read only; +4 unused
        break;
    }
}

} // namespace qvemu
