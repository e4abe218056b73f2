// The millisecond tick and the local date and time. One clock serves everything: in the
// real mode it is the monotonic clock; in the virtual mode time moves only by the bus cycle
// that every port access and tick read costs, and by explicit advances, so waits and
// time-outs finish at once in wall time and runs repeat exactly.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "platstate.h"

namespace {

struct ClockState {
    int mode = PLAT_CLOCK_REAL;
    DWORD tickBase = 0; // tick = tickBase + elapsed ms, modulo 2^32
    uint64_t reads = 0;
    uint64_t accessesAtLook = 0; // port accesses at the last look at the device
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool fixedDate = false;
    PLATDATETIME fixed{};
};

ClockState &C() {
    static ClockState *c = new ClockState();
    return *c;
}

uint64_t RealMicros() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - C().start).count());
}

// A host that polled a device between the last look and this one while the device says it
// shows nothing new until `until` has nothing to do before then, or before the next tick (its
// own deadlines are ticks): it sleeps, and every wait ends when it did, without a core spinning.
void IdleWhilePolling(ClockState &c) {
    const PlatBusHot &hot = gPlatBusHot;
    if (hot.accesses == c.accessesAtLook || hot.count == 0) {
        c.accessesAtLook = hot.accesses;
        return;
    }
    c.accessesAtLook = hot.accesses;
    uint64_t now = RealMicros();
    uint64_t until = std::min(hot.dev->UnchangedUntil(now), (now / 1000 + 1) * 1000);
    if (until > now)
        std::this_thread::sleep_until(c.start + std::chrono::microseconds(until));
}

} // namespace

uint64_t PlatClockMicros(void) {
    return plat::gVirtualClock ? gPlatBusHot.accesses + plat::gVirtualOffsetUs : RealMicros();
}

/* GetTickCount: milliseconds since start-up, wrapping at 2^32. On the virtual clock each
   read costs one bus cycle, so a loop that only reads the tick still sees time pass. */
DWORD GetTickCount(void) {
    ClockState &c = C();
    if (++c.reads % PLAT_IDLE_CHECK_READS == 0 && !plat::gVirtualClock) [[unlikely]]
        IdleWhilePolling(c);
    plat::BusCycle();
    return static_cast<DWORD>(c.tickBase + PlatClockMicros() / 1000);
}

void PlatSleepToNextTick(void) {
    uint64_t next = (PlatClockMicros() / 1000 + 1) * 1000;
    if (plat::gVirtualClock)
        plat::gVirtualOffsetUs += next - PlatClockMicros();
    else
        std::this_thread::sleep_until(C().start + std::chrono::microseconds(next));
}

void PlatClockSetMode(int mode) {
    ClockState &c = C();
    if (mode == c.mode)
        return;
    DWORD now = static_cast<DWORD>(c.tickBase + PlatClockMicros() / 1000);
    uint64_t us = PlatClockMicros();
    c.mode = mode;
    plat::gVirtualClock = mode == PLAT_CLOCK_VIRTUAL;
    if (mode == PLAT_CLOCK_VIRTUAL)
        plat::gVirtualOffsetUs = us - gPlatBusHot.accesses; // time goes on from where it stood
    c.tickBase = static_cast<DWORD>(now - PlatClockMicros() / 1000);
}

int PlatClockMode(void) { return C().mode; }

void PlatClockAdvanceMicros(uint64_t us) {
    if (plat::gVirtualClock)
        plat::gVirtualOffsetUs += us;
}

void PlatClockAdvance(DWORD ms) { PlatClockAdvanceMicros(static_cast<uint64_t>(ms) * 1000); }

void PlatClockSetTick(DWORD tick) { C().tickBase = static_cast<DWORD>(tick - PlatClockMicros() / 1000); }

namespace plat {
bool gVirtualClock = false;
uint64_t gVirtualOffsetUs = 0;
} // namespace plat

uint64_t PlatClockTickReads(void) { return C().reads; }

void PlatGetLocalDateTime(PLATDATETIME *pdt) {
    if (C().fixedDate) {
        *pdt = C().fixed;
        return;
    }
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    pdt->year = tm.tm_year + 1900;
    pdt->month = tm.tm_mon + 1;
    pdt->day = tm.tm_mday;
    pdt->hour = tm.tm_hour;
    pdt->minute = tm.tm_min;
    pdt->second = tm.tm_sec;
}

void PlatSetFixedDateTime(const PLATDATETIME *pdt) {
    C().fixedDate = pdt != nullptr;
    if (pdt)
        C().fixed = *pdt;
}
