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
};

// Constant-initialised, so that it is ready before any static constructor runs.
Bus *gBus = nullptr;

Bus &B() {
    if (!gBus)
        gBus = new Bus();
    return *gBus;
}

// What every access reads: accesses come in runs at one device, so the claim of the last one
// is kept here and tested first. Constant-initialised like gBus.
struct Hot {
    uint16_t base = 0;
    uint16_t count = 0; // 0: no claim kept
    PlatPortDevice *dev = nullptr;
    bool configured = false;
    uint64_t accesses = 0;
};
constinit Hot gHot;

void Forget() { gHot.count = 0; }

[[gnu::noinline]] PlatPortDevice *LookupSlow(unsigned short port, uint16_t *offset) {
    for (const auto &c : B().claims)
        if (port >= c.base && port - c.base < c.count) {
            gHot.base = c.base;
            gHot.count = c.count;
            gHot.dev = c.dev;
            *offset = static_cast<uint16_t>(port - c.base);
            return c.dev;
        }
    return nullptr;
}

// The device that claims port and the offset in its range; null when none does.
inline PlatPortDevice *Lookup(unsigned short port, uint16_t *offset) {
    if (!gHot.configured) [[unlikely]]
        plat::EnsureConfigured();
    ++gHot.accesses;
    plat::BusCycle();
    uint16_t off = static_cast<uint16_t>(port - gHot.base);
    if (off < gHot.count) [[likely]] {
        *offset = off;
        return gHot.dev;
    }
    return LookupSlow(port, offset);
}

} // namespace

namespace plat {
// The machine the configuration describes (its cards, clock and firmware directory) is set up
// before the first port access or file search, whichever comes first.
void EnsureConfigured() {
    if (!gHot.configured) {
        gHot.configured = true;
        AttachConfiguredCards();
    }
}

void ResetBus() {
    B().claims.clear();
    Forget();
    gHot.configured = true;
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
    uint16_t off;
    PlatPortDevice *d = Lookup(port, &off);
    return d ? d->In8(off) : 0xFF;
}

/* _outp: writes one byte to a port; returns the byte. */
int _outp(unsigned short port, int databyte) {
    uint16_t off;
    if (PlatPortDevice *d = Lookup(port, &off))
        d->Out8(off, static_cast<uint8_t>(databyte));
    return databyte & 0xFF;
}

/* _inpw: reads 16 bits from a port (the low byte from the port, the high from port + 1). */
unsigned short _inpw(unsigned short port) {
    uint16_t off;
    PlatPortDevice *d = Lookup(port, &off);
    return d ? d->In16(off) : 0xFFFF;
}

unsigned short _outpw(unsigned short port, unsigned short dataword) {
    uint16_t off;
    if (PlatPortDevice *d = Lookup(port, &off))
        d->Out16(off, dataword);
    return dataword;
}

uint64_t PlatPortAccesses(void) { return gHot.accesses; }

bool PlatBusAttach(uint16_t base, uint16_t count, PlatPortDevice *device) {
    Bus &b = B();
    plat::EnsureConfigured();
    if (count == 0 || !device || static_cast<uint32_t>(base) + count > 0x10000)
        return false;
    for (const auto &c : b.claims)
        if (base < c.base + c.count && c.base < base + count)
            return false;
    b.claims.push_back(Claim{base, count, device});
    Forget();
    return true;
}

void PlatBusDetach(PlatPortDevice *device) {
    auto &cl = B().claims;
    for (auto it = cl.begin(); it != cl.end();)
        it = it->dev == device ? cl.erase(it) : it + 1;
    Forget();
}

void PlatBusDetachAll() {
    B().claims.clear();
    Forget();
}
void PlatBusSkipConfiguration() { gHot.configured = true; }
