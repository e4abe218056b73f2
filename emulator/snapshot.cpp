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
    bool program0 = false;
    int module = 0;
    uint64_t loadQuietUntilUs = 0;
    Stage stage = Stage::Idle;
    Exchange ex;
    bool exOpen = false;
    uint64_t commandsTaken = 0, statusTaken = 0;
    State::HostView lastView;
    std::array<uint64_t, 4> busyUntilUs{};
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
        for (uint64_t *t : {&now, &deadlineUs, &regs.cvrWrittenUs, &regs.replyReadyUs, &loadQuietUntilUs, &ex.startUs,
                            &drive.readyAtUs, &tp.startUs, &tp.slave.startUs})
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
    else if (s.tp.midiOut)
        why = "it sends time code to the MIDI output " + s.cfg.midi_out;
    else if (s.audio)
        why = "its transport runs with its sound files open";
    return why.empty() ? Result::Ok() : Result::Fail(std::string("the card cannot be ") + what + ": " + why);
}
} // namespace

Result Card::Save(CardSnapshot &into) const {
    const State &s = *s_;
    if (Result r = Movable(s, "saved"); !r)
        return r;
    auto v = std::make_unique<CardSnapshot::Impl>();
    v->savedAtUs = PlatClockMicros();
    v->cfg = s.cfg;
    v->now = s.now;
    v->deadlineUs = s.deadlineUs;
    v->regs = s.regs;
    v->program0 = s.program0;
    v->module = s.module;
    v->loadQuietUntilUs = s.loadQuietUntilUs;
    v->stage = s.stage;
    v->ex = s.ex;
    v->exOpen = s.exOpen;
    v->commandsTaken = s.commandsTaken;
    v->statusTaken = s.statusTaken;
    v->lastView = s.lastView;
    std::copy(std::begin(s.busyUntilUs), std::end(s.busyUntilUs), v->busyUntilUs.begin());
    v->drive = s.drive.Save();
    if (Result r = s.drive.SaveImage(v->image); !r)
        return r;
    v->locator = s.locator;
    v->tp = s.tp;
    v->meters = s.meters;
    v->audioProblem = s.audioProblem;
    v->buffer = s.buffer;
    v->bufferZeroSectors = s.bufferZeroSectors;
    v->set = s.set;
    into.impl_ = std::move(v);
    return Result::Ok();
}

Result Card::Restore(const CardSnapshot &from) {
    State &s = *s_;
    if (from.Empty())
        return Result::Fail("the snapshot is empty");
    if (Result r = Movable(s, "restored"); !r)
        return r;
    CardSnapshot::Impl v = *from.impl_;
    if (uint64_t clock = PlatClockMicros(); clock > v.savedAtUs)
        v.Shift(clock - v.savedAtUs);
    if (s.exOpen)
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
    if (Result r = s.drive.RestoreImage(v.image); !r)
        return r;
    s.drive.Restore(v.drive); // after the image: the read-ahead holds its bytes
    s.now = v.now;
    s.deadlineUs = v.deadlineUs;
    s.regs = std::move(v.regs);
    s.program0 = v.program0;
    s.module = v.module;
    s.loadQuietUntilUs = v.loadQuietUntilUs;
    s.stage = v.stage;
    s.ex = std::move(v.ex);
    s.exOpen = v.exOpen;
    s.commandsTaken = v.commandsTaken;
    s.statusTaken = v.statusTaken;
    s.lastView = v.lastView;
    std::copy(v.busyUntilUs.begin(), v.busyUntilUs.end(), std::begin(s.busyUntilUs));
    s.locator = v.locator;
    s.tp = std::move(v.tp);
    s.tp.midiOut = nullptr; // neither card has one open
    s.meters = v.meters;
    s.audioProblem = std::move(v.audioProblem);
    s.buffer = std::move(v.buffer);
    s.bufferZeroSectors = v.bufferZeroSectors;
    s.set = std::move(v.set);
    return Result::Ok();
}

} // namespace qvemu
