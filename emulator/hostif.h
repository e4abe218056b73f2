// hostif.h - the host interface as a register file: the eight ports' registers and the words
// that wait for the host, with the register steps that touch nothing else. What an access sets
// going in the firmware (a word taken, a reply word read) is the card's (cardstate.h).
#ifndef QVEMU_HOSTIF_H
#define QVEMU_HOSTIF_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvemu {

// Words for the host in the order they go. The read position moves, not the words; the queue
// starts over once it is drained, so a sector's words cost no allocation.
struct ReplyQueue {
    std::vector<uint32_t> words; // storage: [head, tail) waits
    size_t head = 0, tail = 0;
    bool empty() const { return head == tail; }
    uint32_t front() const { return words[head]; }
    void pop_front() {
        if (++head == tail)
            clear();
    }
    void clear() { head = tail = 0; }
    void push_back(uint32_t w) { *Extend(1) = w; }
    // Room for n more words at the end, to be written at once.
    uint32_t *Extend(size_t n) {
        if (tail + n > words.size())
            words.resize(std::max<size_t>(512, 2 * (tail + n)));
        uint32_t *p = words.data() + tail;
        tail += n;
        return p;
    }
    std::vector<uint32_t>::const_iterator begin() const { return words.begin() + static_cast<ptrdiff_t>(head); }
    std::vector<uint32_t>::const_iterator end() const { return words.begin() + static_cast<ptrdiff_t>(tail); }
};

struct HostInterface {
    static constexpr uint8_t kCommandPending = 0x80; // +1: a host command waits
    static constexpr uint8_t kIsrRxdf = 0x01, kIsrTxde = 0x02, kIsrTrdy = 0x04;

    uint8_t icr = 0x00;                // +0 interface control
    uint8_t cvr = 0x12;                // +1 command vector
    uint8_t ivr = 0x0F;                // +3 vector register position
    uint8_t txh = 0, txm = 0, txl = 0; // +5..+7 transmit bytes written by the host
    bool txFull = false;               // a complete host word waits in the transmit registers
    bool txAfterVector = false;        // it came while a host command was pending: it belongs
                                       // to the exchange that command starts
    uint32_t txWord = 0;
    uint8_t rxh = 0, rxm = 0, rxl = 0; // +5..+7 bytes the host last read
    uint64_t cvrWrittenUs = 0;
    uint64_t wordsMoved = 0; // host words written and reply words read: the host's own progress

    // Words for the host, the first one available from replyReadyUs on.
    ReplyQueue reply;
    uint64_t replyReadyUs = 0;

    bool CommandPending() const { return (cvr & kCommandPending) != 0; }
    bool ReplyReady(uint64_t nowUs) const { return !reply.empty() && nowUs >= replyReadyUs; }
    uint8_t StatusRegister(uint64_t nowUs) const {
        return static_cast<uint8_t>((ReplyReady(nowUs) ? kIsrRxdf : 0) | (txFull ? 0 : kIsrTxde | kIsrTrdy));
    }
    // The front reply word into the receive registers.
    void LatchReply() {
        uint32_t w = reply.front();
        rxh = static_cast<uint8_t>(w >> 16);
        rxm = static_cast<uint8_t>(w >> 8);
        rxl = static_cast<uint8_t>(w);
    }
    // The host has read the last byte of the front reply word.
    void PopReply() {
        reply.pop_front();
        replyReadyUs = 0;
    }
    void DropReplies() {
        reply.clear();
        replyReadyUs = 0;
    }
    uint32_t TransmitWord() const {
        return (static_cast<uint32_t>(txh) << 16) | (static_cast<uint32_t>(txm) << 8) | txl;
    }
};

} // namespace qvemu

#endif
