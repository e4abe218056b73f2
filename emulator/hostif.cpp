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
constexpr uint8_t kIsrRxdf = 0x01;
constexpr uint8_t kIsrTxde = 0x02;
constexpr uint8_t kIsrTrdy = 0x04;
} // namespace

// A word complete in the transmit registers and taken by the firmware; while the boot ROM
// clears program memory it drains the registers and drops the word.
void State::HostWord(uint32_t word) {
    if (stage == Stage::Data) {
        if (ex.vector == 0x12 && now < loadQuietUntilUs)
            return;
        DataWord(word & 0xFFFFFF);
        return;
    }
    Decode(word & 0xFFFFFF);
}

// The initialise bit: the interface starts empty both ways; the firmware drops the exchange
// it was in, since its words are gone.
void State::InitInterface() {
    txFull = false;
    txAfterVector = false;
    reply.clear();
    replyReadyUs = 0;
    if (exOpen)
        FinishExchange("incomplete");
    ex.fastRoom = 0;
    stage = Stage::Idle;
}

// The accesses of a block transfer (a status read, then a data word) take short ways when
// the card is quiet: no deadline ahead and no host word waiting, so Sync has nothing to do.
// Each does what the registers below do, in the same order. The long ways are functions of
// their own, so that the short ones stay small.
namespace {

[[gnu::noinline]] uint8_t In8Slow(State &s, uint16_t offset) {
    s.Sync();
    return s.ReadRegister(offset);
}

// A 16-bit access at base+6 moves both data bytes (+6 low, +7 high) in one bus access, so the
// card is brought up to the present once. Without the 16-bit data path only the low byte
// reaches +6 and the high data lines float.
[[gnu::noinline]] uint16_t In16Slow(State &s) {
    if (s.cfg.bus_8bit)
        return static_cast<uint16_t>(In8Slow(s, 6) | 0xFF00);
    s.Sync();
    uint8_t lo = s.ReadRegister(6);
    return static_cast<uint16_t>(lo | (s.ReadRegister(7) << 8));
}

[[gnu::noinline]] void Out16Slow(State &s, uint16_t value) {
    s.Sync();
    s.WriteRegister(6, static_cast<uint8_t>(value & 0xFF));
    if (!s.cfg.bus_8bit)
        s.WriteRegister(7, static_cast<uint8_t>(value >> 8));
}

} // namespace

uint8_t Card::In8(uint16_t offset) {
    State &s = *s_;
    if (s.live) [[unlikely]] {
        std::lock_guard g(LiveHost::Lock(*s.live));
        return In8Slow(s, offset);
    }
    if (offset == 2 && s.Quiet()) [[likely]]
        return static_cast<uint8_t>((s.ReplyReady() ? kIsrRxdf : 0) | kIsrTxde | kIsrTrdy);
    return In8Slow(s, offset);
}

void Card::Out8(uint16_t offset, uint8_t value) {
    std::unique_lock<std::mutex> g;
    if (s_->live) [[unlikely]]
        g = std::unique_lock(LiveHost::Lock(*s_->live));
    s_->Sync();
    s_->WriteRegister(offset, value);
}

uint16_t Card::In16(uint16_t offset) {
    State &s = *s_;
    if (s.live && offset == 6) [[unlikely]] { // other offsets come back through In8
        std::lock_guard g(LiveHost::Lock(*s.live));
        return In16Slow(s);
    }
    if (offset == 6 && s.Quiet() && s.ReplyReady() && !s.cfg.bus_8bit) [[likely]] {
        uint32_t w = s.reply.front();
        s.rxh = static_cast<uint8_t>(w >> 16);
        s.rxm = static_cast<uint8_t>(w >> 8);
        s.rxl = static_cast<uint8_t>(w);
        s.reply.pop_front();
        s.replyReadyUs = 0;
        s.Read();
        return static_cast<uint16_t>((w >> 8 & 0xFF) | (w & 0xFF) << 8);
    }
    if (offset != 6)
        return PlatPortDevice::In16(offset);
    return In16Slow(s);
}

void Card::Out16(uint16_t offset, uint16_t value) {
    State &s = *s_;
    if (s.live && offset == 6) [[unlikely]] { // other offsets come back through Out8
        std::lock_guard g(LiveHost::Lock(*s.live));
        Out16Slow(s, value);
        return;
    }
    if (offset == 6 && s.ex.fastRoom > 0 && s.Quiet() && !s.cfg.bus_8bit) [[likely]] {
        // Quiet: no host command pending (the word is not one after a vector) and the boot
        // ROM is not clearing memory. The firmware takes the word at once, so the transmit
        // registers stay empty (txWord and txAfterVector count only while they are full).
        s.txm = static_cast<uint8_t>(value & 0xFF);
        s.txl = static_cast<uint8_t>(value >> 8);
        --s.ex.fastRoom; // a data stage with room: see Exchange::fastRoom
        s.ex.data.Append((static_cast<uint32_t>(s.txh) << 16) | (static_cast<uint32_t>(value & 0xFF) << 8) |
                         static_cast<uint32_t>(value >> 8));
        return;
    }
    if (offset != 6)
        PlatPortDevice::Out16(offset, value);
    else
        Out16Slow(s, value);
}

uint8_t State::ReadRegister(uint16_t offset) {
    bool rxdf = ReplyReady();
    if (rxdf && offset >= 5) {
        uint32_t w = reply.front();
        rxh = static_cast<uint8_t>(w >> 16);
        rxm = static_cast<uint8_t>(w >> 8);
        rxl = static_cast<uint8_t>(w);
    }
    switch (offset) {
    case 0: // interface control
        return icr;
    case 1: // command vector
        return cvr;
    case 2: // interface status
        return static_cast<uint8_t>((rxdf ? kIsrRxdf : 0) | (txFull ? 0 : kIsrTxde | kIsrTrdy));
    case 3: // vector register position
        return ivr;
    case 5: // data bits 23-16
        return rxh;
    case 6: // data bits 15-8
        return rxm;
    case 7: // data bits 7-0: ends the receipt of a word
        if (rxdf) {
            reply.pop_front();
            replyReadyUs = 0;
            Read();
        }
        return rxl;
    default: // +4: unused
        return 0;
    }
}

void State::WriteRegister(uint16_t offset, uint8_t value) {
    switch (offset) {
    case 0: // interface control
        icr = value & 0x7F;
        if (value & kIcrInit)
            InitInterface();
        break;
    case 1: // command vector
        cvr = value & 0x9F;
        if (value & 0x80) {
            // An idle card's time may lag: the command is taken from the present on.
            AdvanceTo(PlatClockMicros());
            cvrWrittenUs = now;
        }
        break;
    case 3: // vector register position
        ivr = value;
        break;
    case 5: // data bits 23-16
        txh = value;
        break;
    case 6: // data bits 15-8
        txm = value;
        break;
    case 7: // data bits 7-0: ends the sending of a word
        txl = value;
        txWord = (static_cast<uint32_t>(txh) << 16) | (static_cast<uint32_t>(txm) << 8) | txl;
        txFull = true;
        txAfterVector = (cvr & 0x80) != 0;
        TakeHostWord();
        break;
    default: // +2 interface status is read only; +4 unused
        break;
    }
}

} // namespace qvemu
