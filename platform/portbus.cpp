// The port bus: byte and 16-bit port I/O, devices attached to port ranges. An unclaimed
// port reads 0xFF and ignores writes, as an empty ISA slot does.
#include <atomic>
#include <mutex>

#include "platstate.h"

namespace {

struct Claim {
    uint16_t base;
    uint16_t count;
    PlatPortDevice *dev;
};

struct Bus {
    std::mutex m; // the claims; never held while a device runs
    std::vector<Claim> claims;
};

// Constant-initialised, so that it is ready before any static constructor runs.
Bus *gBus = nullptr;

Bus &B() {
    static std::once_flag once;
    std::call_once(once, [] { gBus = new Bus(); });
    return *gBus;
}

// Constant-initialised: ready before any static constructor makes a port access.
constinit std::atomic<bool> gConfigured = false;

// Every thread's kept device is looked up again at its next access.
void Forget() {
    gPlatBusHot.count = 0;
    __atomic_add_fetch(&gPlatBusGeneration, 1, __ATOMIC_RELEASE);
}

} // namespace

__thread PlatBusHot gPlatBusHot = {0, 0, 0, nullptr, 0};
uint32_t gPlatBusGeneration = 0;

// The inline port functions, also as functions for C callers.
[[gnu::used]] static const void *const kPortFunctions[] = {
    reinterpret_cast<const void *>(&_inp), reinterpret_cast<const void *>(&_outp),
    reinterpret_cast<const void *>(&_inpw), reinterpret_cast<const void *>(&_outpw)};

PlatPortDevice *PlatBusLookup(unsigned short port, uint16_t *offset) {
    if (!gConfigured)
        plat::EnsureConfigured();
    Bus &b = B();
    std::lock_guard<std::mutex> lock(b.m);
    for (const auto &c : b.claims)
        if (port >= c.base && port - c.base < c.count) {
            gPlatBusHot.base = c.base;
            gPlatBusHot.count = c.count;
            gPlatBusHot.generation = __atomic_load_n(&gPlatBusGeneration, __ATOMIC_ACQUIRE);
            gPlatBusHot.dev = c.dev;
            *offset = static_cast<uint16_t>(port - c.base);
            return c.dev;
        }
    return nullptr;
}

namespace plat {
// The machine the configuration describes (its cards, clock and firmware directory) is set up
// before the first port access or file search, whichever comes first.
void EnsureConfigured() {
    static std::once_flag once;
    if (!gConfigured)
        std::call_once(once, [] {
            gConfigured = true;
            AttachConfiguredCards();
        });
}

void ResetBus() {
    {
        std::lock_guard<std::mutex> lock(B().m);
        B().claims.clear();
    }
    Forget();
    gConfigured = true;
}
} // namespace plat

uint64_t PlatPortAccesses(void) { return gPlatBusHot.accesses; }

namespace {
// The device claiming both ports of a polled block: the kept one, else looked up once.
PlatPortDevice *BlockDevice(unsigned short status, unsigned short data, uint16_t *so, uint16_t *dof) {
    if (!PlatBusKept(status, so) && !PlatBusLookup(status, so))
        return nullptr;
    return PlatBusKept(data, dof) ? gPlatBusHot.dev : nullptr;
}
} // namespace

size_t PlatPortPolledOut16(unsigned short status, uint8_t ready, unsigned short data, const uint16_t *words, size_t n) {
    uint16_t so, dof;
    PlatPortDevice *d = BlockDevice(status, data, &so, &dof);
    size_t moved = d ? d->PolledOut16(so, ready, dof, words, n) : 0;
    gPlatBusHot.accesses += 2 * moved;
    return moved;
}

size_t PlatPortPolledIn16(unsigned short status, uint8_t ready, unsigned short data, uint16_t *words, size_t n) {
    uint16_t so, dof;
    PlatPortDevice *d = BlockDevice(status, data, &so, &dof);
    size_t moved = d ? d->PolledIn16(so, ready, dof, words, n) : 0;
    gPlatBusHot.accesses += 2 * moved;
    return moved;
}

bool PlatBusAttach(uint16_t base, uint16_t count, PlatPortDevice *device) {
    Bus &b = B();
    plat::EnsureConfigured();
    if (count == 0 || !device || static_cast<uint32_t>(base) + count > 0x10000)
        return false;
    std::lock_guard<std::mutex> lock(b.m);
    for (const auto &c : b.claims)
        if (base < c.base + c.count && c.base < base + count)
            return false;
    b.claims.push_back(Claim{base, count, device});
    Forget();
    return true;
}

void PlatBusDetach(PlatPortDevice *device) {
    std::lock_guard<std::mutex> lock(B().m);
    auto &cl = B().claims;
    for (auto it = cl.begin(); it != cl.end();)
        it = it->dev == device ? cl.erase(it) : it + 1;
    Forget();
}

void PlatBusSkipConfiguration() { gConfigured = true; }
