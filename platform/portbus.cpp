// The port bus: byte and 16-bit port I/O, devices attached to port ranges. An unclaimed
// port reads 0xFF and ignores writes, as an empty ISA slot does.
#include "platstate.h"

namespace {

struct Claim {
    uint16_t base;
    uint16_t count;
    PlatPortDevice *dev;
};

struct Bus {
    std::vector<Claim> claims;
    const Claim *last = nullptr; // the claim of the last access: accesses come in runs
    bool configured = false;
    uint64_t accesses = 0;
};

// Constant-initialised, so that it is ready before any static constructor runs.
Bus *gBus = nullptr;

Bus &B() {
    if (!gBus)
        gBus = new Bus();
    return *gBus;
}

inline const Claim *Lookup(unsigned short port) {
    Bus &b = B();
    if (!b.configured)
        plat::EnsureConfigured();
    ++b.accesses;
    plat::BusCycle();
    if (b.last && port - b.last->base < b.last->count && port >= b.last->base)
        return b.last;
    for (const auto &c : b.claims)
        if (port >= c.base && port - c.base < c.count)
            return b.last = &c;
    return nullptr;
}

} // namespace

namespace plat {
// The machine the configuration describes (its cards, clock and firmware directory) is set up
// before the first port access or file search, whichever comes first.
void EnsureConfigured() {
    Bus &b = B();
    if (!b.configured) {
        b.configured = true;
        AttachConfiguredCards();
    }
}

void ResetBus() {
    B().claims.clear();
    B().last = nullptr;
    B().configured = true;
}
} // namespace plat

uint16_t PlatPortDevice::In16(uint16_t offset) {
    uint8_t lo = In8(offset);
    uint8_t hi = In8(static_cast<uint16_t>(offset + 1));
    return static_cast<uint16_t>(lo | (hi << 8));
}

void PlatPortDevice::Out16(uint16_t offset, uint16_t value) {
    Out8(offset, static_cast<uint8_t>(value & 0xFF));
    Out8(static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}

/* _inp: reads one byte from a port. */
int _inp(unsigned short port) {
    const Claim *c = Lookup(port);
    return c ? c->dev->In8(static_cast<uint16_t>(port - c->base)) : 0xFF;
}

/* _outp: writes one byte to a port; returns the byte. */
int _outp(unsigned short port, int databyte) {
    const Claim *c = Lookup(port);
    if (c)
        c->dev->Out8(static_cast<uint16_t>(port - c->base), static_cast<uint8_t>(databyte));
    return databyte & 0xFF;
}

/* _inpw: reads 16 bits from a port (the low byte from the port, the high from port + 1). */
unsigned short _inpw(unsigned short port) {
    const Claim *c = Lookup(port);
    return c ? c->dev->In16(static_cast<uint16_t>(port - c->base)) : 0xFFFF;
}

unsigned short _outpw(unsigned short port, unsigned short dataword) {
    const Claim *c = Lookup(port);
    if (c)
        c->dev->Out16(static_cast<uint16_t>(port - c->base), dataword);
    return dataword;
}

uint64_t PlatPortAccesses(void) { return B().accesses; }

bool PlatBusAttach(uint16_t base, uint16_t count, PlatPortDevice *device) {
    Bus &b = B();
    plat::EnsureConfigured();
    if (count == 0 || !device || static_cast<uint32_t>(base) + count > 0x10000)
        return false;
    for (const auto &c : b.claims)
        if (base < c.base + c.count && c.base < base + count)
            return false;
    b.claims.push_back(Claim{base, count, device});
    b.last = nullptr;
    return true;
}

void PlatBusDetach(PlatPortDevice *device) {
    auto &cl = B().claims;
    for (auto it = cl.begin(); it != cl.end();)
        it = it->dev == device ? cl.erase(it) : it + 1;
    B().last = nullptr;
}

void PlatBusDetachAll() {
    B().claims.clear();
    B().last = nullptr;
}
void PlatBusSkipConfiguration() { B().configured = true; }
