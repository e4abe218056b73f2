// The millisecond tick and the local date and time. One clock serves everything: in the
// real mode it is the monotonic clock; in the virtual mode time moves only by the bus cycle
// that every port access and tick read costs, and by explicit advances, so waits and
// time-outs finish at once in wall time and runs repeat exactly. Each thread counts its own
// port accesses, so on the virtual clock a thread's time is its own bus cycles on top of the
// shared offset that advances and tick reads move.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <sys/prctl.h>
#include <thread>

#include "platstate.h"

namespace {

struct ClockState {
    std::atomic<int> mode = PLAT_CLOCK_REAL;
    std::atomic<DWORD> tickBase = 0; // tick = tickBase + elapsed ms, modulo 2^32
    std::atomic<uint64_t> reads = 0;
    std::atomic<uint64_t> sleeps = 0;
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

// Counts the messages posted, so that a sleeping host wakes at the one it waits for.
struct Posts {
    std::mutex m;
    std::condition_variable posted;
    uint64_t count = 0;
};
Posts &P() {
    static Posts *p = new Posts();
    return *p;
}
uint64_t PostsSoFar() {
    std::lock_guard<std::mutex> l(P().m);
    return P().count;
}

// Sleeps until `us` of the real clock, or until a message is posted when `seen` is the count of
// posts before the wait was decided. The thread's timer slack is made as small as it goes
// first: the default lets a sleep run 50 us late, which a host waking at every busy end of its
// card would add up into seconds.
void SleepUntilMicros(uint64_t us, const uint64_t *seen = nullptr) {
    static thread_local bool tight = false;
    if (!tight) {
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        tight = true;
    }
    C().sleeps.fetch_add(1, std::memory_order_relaxed);
    auto at = C().start + std::chrono::microseconds(us);
    if (!seen) {
        std::this_thread::sleep_until(at);
        return;
    }
    plat::WindowCallOut out; // a poster needs the window lock
    std::unique_lock<std::mutex> l(P().m);
    P().posted.wait_until(l, at, [&] { return P().count != *seen; });
}

// A sleep shorter than this is not worth its wake-up: the thread would wake later than the
// device changed.
constexpr uint64_t kShortestSleepUs = 100;
// A thread asleep for milliseconds wakes tens of microseconds late (the processor rests
// deeper); a sleep until the device changes ends this much early, and the host polls the rest.
constexpr uint64_t kWakeEarlyUs = 100;

// A host that polled a device between the last look and this one while the device says it
// shows nothing new until then has nothing to do before `until` (what else may wake it): it
// sleeps, and every wait ends when it did, without a core spinning. The look is the thread's
// own: its hot record names the device it polled.
void IdleWhilePolling(uint64_t now, uint64_t until, const uint64_t *seen = nullptr) {
    static thread_local uint64_t accessesAtLook = 0;
    const PlatBusHot &hot = gPlatBusHot;
    bool polled = hot.accesses != accessesAtLook;
    accessesAtLook = hot.accesses;
    if (!polled || hot.count == 0 || hot.generation != __atomic_load_n(&gPlatBusGeneration, __ATOMIC_ACQUIRE))
        return;
    uint64_t change = hot.dev->UnchangedUntil(now);
    if (change < until)
        until = change > kWakeEarlyUs ? change - kWakeEarlyUs : 0;
    if (until >= now + kShortestSleepUs)
        SleepUntilMicros(until, seen);
}
// Of a loop's statements of when it gives up, one in this many takes a look at the device: a
// look is a status comparison, and a loop moving data states its time-out at every word.
constexpr unsigned kLookEveryStatements = 4;

} // namespace

uint64_t PlatClockMicros(void) {
    return plat::gVirtualClock.load(std::memory_order_relaxed)
               ? gPlatBusHot.accesses + plat::gVirtualOffsetUs.load(std::memory_order_relaxed)
               : RealMicros();
}

/* GetTickCount: milliseconds since start-up, wrapping at 2^32. On the virtual clock each
   read costs one bus cycle, so a loop that only reads the tick still sees time pass. */
DWORD GetTickCount(void) {
    ClockState &c = C();
    if ((c.reads.fetch_add(1, std::memory_order_relaxed) + 1) % PLAT_IDLE_CHECK_READS == 0 &&
        !plat::gVirtualClock.load(std::memory_order_relaxed)) [[unlikely]] {
        // A loop that does not say when it gives up may do so at any tick.
        uint64_t now = RealMicros();
        IdleWhilePolling(now, (now / 1000 + 1) * 1000);
    }
    plat::BusCycle();
    return static_cast<DWORD>(c.tickBase + PlatClockMicros() / 1000);
}

void PlatPollingUntil(DWORD tick) {
    static thread_local unsigned statements = 0;
    if (++statements % kLookEveryStatements != 0 || plat::gVirtualClock.load(std::memory_order_relaxed))
        return;
    uint64_t seen = PostsSoFar();
    uint64_t now = RealMicros();
    auto ahead = static_cast<int32_t>(tick - static_cast<DWORD>(C().tickBase + now / 1000));
    if (ahead <= 0)
        return;
    // Something for the thread's message loop already: a loop that dispatches sees it at once,
    // one that does not may wait on as a loop without a time-out would.
    uint64_t loop = plat::ThreadWakesAt(now);
    if (loop <= now)
        loop = (now / 1000 + 1) * 1000;
    IdleWhilePolling(now, std::min((now / 1000 + static_cast<uint64_t>(ahead)) * 1000, loop), &seen);
}

void PlatSleepToNextTick(void) {
    uint64_t next = (PlatClockMicros() / 1000 + 1) * 1000;
    if (plat::gVirtualClock.load(std::memory_order_relaxed))
        plat::gVirtualOffsetUs.fetch_add(next - PlatClockMicros(), std::memory_order_relaxed);
    else
        SleepUntilMicros(next);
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
        plat::gVirtualOffsetUs.fetch_add(us, std::memory_order_relaxed);
}

void PlatClockAdvance(DWORD ms) { PlatClockAdvanceMicros(static_cast<uint64_t>(ms) * 1000); }

void PlatClockSetTick(DWORD tick) { C().tickBase = static_cast<DWORD>(tick - PlatClockMicros() / 1000); }

namespace plat {
void WakeSleepers() {
    {
        std::lock_guard<std::mutex> l(P().m);
        ++P().count;
    }
    P().posted.notify_all();
}

std::atomic<bool> gVirtualClock = false;
std::atomic<uint64_t> gVirtualOffsetUs = 0;
} // namespace plat

uint64_t PlatClockTickReads(void) { return C().reads; }
uint64_t PlatClockSleeps(void) { return C().sleeps; }

void PlatGetLocalDateTime(PLATDATETIME *pdt) {
    plat::MemoryGuard guard;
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
    plat::MemoryGuard guard;
    C().fixedDate = pdt != nullptr;
    if (pdt)
        C().fixed = *pdt;
}
