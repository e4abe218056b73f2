// Snapshots of a whole card: every part's state copied out and back. Card times are absolute
// (microseconds of the platform clock), so a restore moves each of them by the time that passed
// since the save: a busy bit, a reply's delay or a drive's start-up has as long to go as it had.
#include <algorithm>

#include "cardstate.h"

namespace qvemu {

struct CardSnapshot::Impl {
    uint64_t savedAtUs = 0;
    CardConfig cfg;
    uint64_t now = 0, deadlineUs = 0;
    HostInterface regs;
    Decoder dec;
    State::HostView lastView;
    uint64_t busyUntilUs[4] = {0, 0, 0, 0};
    Drive::Saved drive;
    std::vector<Drive::Extent> image;
    int32_t locator = 0;
    Transport tp;
    Meters meters;
    std::string audioProblem;
    std::vector<uint16_t> buffer;
    uint32_t bufferZeroSectors = 0;
    Settings set;

    // Every card time moved on by d microseconds.
    void Shift(uint64_t d) {
        for (uint64_t *t : {&now, &deadlineUs, &regs.cvrWrittenUs, &regs.replyReadyUs, &dec.loadQuietUntilUs,
                            &dec.ex.startUs, &drive.readyAtUs, &tp.startUs, &tp.slave.startUs})
            *t += d;
        for (uint64_t &t : busyUntilUs)
            t += d;
        tp.slave.code.Shift(d);
        for (auto &e : tp.slave.events)
            e.at += d;
    }
};

CardSnapshot::CardSnapshot() = default;
CardSnapshot::~CardSnapshot() = default;
CardSnapshot::CardSnapshot(CardSnapshot &&) noexcept = default;
CardSnapshot &CardSnapshot::operator=(CardSnapshot &&) noexcept = default;

namespace {
// What ties a card to the world outside it, which no copy can hold.
Result Movable(const State &s, const char *what) {
    std::string why;
    if (s.live)
        why = "it is live on a JACK server (its client and callback belong to the server)";
    else if (s.midiOut)
        why = "it sends time code to the MIDI output " + s.cfg.midi_out;
    else if (s.audio)
        why = "its transport runs with its sound files open";
    return why.empty() ? Result::Ok() : Result::Fail(std::string("the card cannot be ") + what + ": " + why);
}
} // namespace

namespace {
// The state a snapshot copies as it is, both ways (to is a snapshot or a card, from the other).
template <class To, class From> void CopyCardState(To &to, From &&from) {
    to.now = from.now;
    to.deadlineUs = from.deadlineUs;
    to.regs = std::forward<From>(from).regs;
    to.dec = std::forward<From>(from).dec;
    to.lastView = from.lastView;
    std::copy(std::begin(from.busyUntilUs), std::end(from.busyUntilUs), std::begin(to.busyUntilUs));
    to.locator = from.locator;
    to.tp = std::forward<From>(from).tp;
    to.meters = from.meters;
    to.audioProblem = std::forward<From>(from).audioProblem;
    to.buffer = std::forward<From>(from).buffer;
    to.bufferZeroSectors = from.bufferZeroSectors;
    to.set = std::forward<From>(from).set;
}
} // namespace

Result Card::Save(CardSnapshot &into) const {
    const State &s = *s_;
    if (Result r = Movable(s, "saved"); !r)
        return r;
    auto v = std::make_unique<CardSnapshot::Impl>();
    v->savedAtUs = PlatClockMicros();
    if (Result r = s.drive.SaveImage(v->image); !r)
        return r;
    v->drive = s.drive.Save();
    v->cfg = s.cfg;
    CopyCardState(*v, s);
    into.impl_ = std::move(v);
    return Result::Ok();
}

// The image goes first: when it cannot be written, the rest of the card is left as it was (the
// image itself then holds what was written of it, and the error says so).
Result Card::Restore(const CardSnapshot &from) {
    State &s = *s_;
    if (from.Empty())
        return Result::Fail("the snapshot is empty");
    if (Result r = Movable(s, "restored"); !r)
        return r;
    CardSnapshot::Impl v = *from.impl_;
    if (uint64_t clock = PlatClockMicros(); clock > v.savedAtUs)
        v.Shift(clock - v.savedAtUs);
    if (Result r = s.drive.RestoreImage(v.image); !r)
        return r;
    s.drive.Restore(v.drive); // after the image: the read-ahead holds its bytes
    if (s.dec.exOpen)
        s.TraceLine("left for a snapshot");
    // The card's own: where it sits on the bus and what it has open.
    const CardConfig own = s.cfg;
    s.cfg = v.cfg;
    s.cfg.port = own.port;
    s.cfg.disk = own.disk;
    s.cfg.trace = own.trace;
    s.cfg.jack = own.jack;
    s.cfg.jack_connect = own.jack_connect;
    s.cfg.midi_out = own.midi_out;
    s.cfg.midi_in = own.midi_in;
    CopyCardState(s, std::move(v));
    return Result::Ok();
}

} // namespace qvemu
