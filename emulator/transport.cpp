// The transport: prepare, start, stop and the locator's motion. Elapsed card time becomes
// samples here and nowhere else (see transport.h for what the audio engine is handed).
//
//            prepare                 start                  stop, end of time line
//   Stopped ----------> Stopped -----------------> Running ------------------------> Stopped
//      |   (locator set,             slave start      ^  (mode 3 then runs free, mode 2
//      |    play buffers fill)  ---------> Waiting ---+   follows the incoming code)
//      |                                   (for time code to reach the prepared location)
//
// Free motion is exact: the locator is the whole part of a sum of elapsed microseconds times
// rate x (10000 + varispeed), kept with its remainder, so no rounding accumulates across
// accesses, hours or varispeed changes.
#include <algorithm>

#include "cardstate.h"

namespace qvemu {

namespace {
// The locator's fraction of a sample counts in this unit: a microsecond at 1 Hz at speed 1.
constexpr uint64_t kFracUnit = 1000000ull * 10000ull;
// Elapsed time per step, so that the product with the speed stays within 64 bits.
constexpr uint64_t kStepUs = 1000000000ull;
} // namespace

// The varispeed word is a 24-bit fraction of 2^23; the host means hundredths of a percent.
int32_t State::VarispeedHundredths() const {
    int64_t x = static_cast<int64_t>(set.varispeed) * 10000;
    int64_t h = (x >= 0 ? x + (1 << 22) : x - (1 << 22)) / (1 << 23);
    return static_cast<int32_t>(std::max<int64_t>(h, -10000));
}

void State::TransportAdvance(uint64_t toUs) {
    uint64_t t = now;
    for (;;) {
        uint64_t ev = SlaveNextEventUs();
        if (ev > toUs)
            break;
        TransportMove(t, std::max(t, ev));
        t = std::max(t, ev);
        SlaveEvent(t);
    }
    TransportMove(t, toUs);
}

void State::TransportMove(uint64_t fromUs, uint64_t toUs) {
    if (live && tp.motion != Transport::Stopped) {
        LiveFollow();
        return;
    }
    if (tp.motion != Transport::Running)
        return;
    if (tp.mode == 2) {
        SlaveMove(toUs);
        return;
    }
    fromUs = std::max(fromUs, tp.startUs);
    if (toUs <= fromUs)
        return;
    uint64_t speed = static_cast<uint64_t>(SampleRateHz()) * static_cast<uint64_t>(10000 + VarispeedHundredths());
    int64_t loc = locator;
    for (uint64_t dt = toUs - fromUs; dt > 0 && loc < kTimeLineEnd;) {
        uint64_t step = std::min(dt, kStepUs);
        uint64_t n = step * speed + tp.frac;
        loc += static_cast<int64_t>(n / kFracUnit);
        tp.frac = n % kFracUnit;
        dt -= step;
    }
    Passed(loc);
}

// The locator has moved on to loc: what lies before it goes out.
void State::Passed(int64_t loc) {
    bool end = loc >= kTimeLineEnd;
    locator = static_cast<int32_t>(std::min<int64_t>(loc, kTimeLineEnd));
    MidiPassed();
    while (static_cast<uint32_t>(locator - tp.rendered) >= kAudioBlockMin)
        Render();
    if (end)
        TransportStop();
}

// One block of what has passed, at most kAudioBlockMax samples.
void State::Render() {
    uint32_t n = std::min(static_cast<uint32_t>(locator - tp.rendered), kAudioBlockMax);
    AudioBlock(tp.rendered, n);
    tp.rendered += static_cast<int32_t>(n);
}

void State::TransportFlush() {
    if (tp.motion != Transport::Running)
        return;
    while (locator > tp.rendered)
        Render();
}

void State::TransportPrepare(int32_t loc) {
    TransportStop();
    locator = loc;
    tp.rendered = loc;
    tp.frac = 0;
    MidiPrepare(loc);
    SetBusy(kBusyPlayBuffers, static_cast<uint64_t>(cfg.prepare_ms) * 1000);
}

// A free start moves once the play buffers are filled.
void State::TransportStart() {
    if (tp.motion == Transport::Running && tp.mode != 2)
        return; // a new record window only
    // A live card locked to time code starts again to run free.
    if (tp.motion == Transport::Running && !live)
        TransportFlush();
    else
        RunFrom(locator);
    tp.motion = Transport::Running;
    tp.mode = 0;
    tp.startUs = std::max(now, BusyUntil(kBusyPlayBuffers));
    tp.frac = 0;
}

void State::RunFrom(int32_t loc) {
    locator = loc;
    tp.rendered = loc;
    tp.motion = Transport::Running;
    AudioStart(loc);
    MidiPassed();
}

void State::TransportStop() {
    if (tp.motion == Transport::Running) {
        TransportFlush();
        tp.motion = Transport::Stopped;
        AudioStop();
    } else if (live) {
        AudioStop(); // a live slave waiting for time code
    }
    tp.motion = Transport::Stopped;
    tp.mtc.on = false;
    tp.clock.on = false;
}

} // namespace qvemu
