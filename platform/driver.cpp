// The driver of the cards a configuration describes: the emulated card library, loaded only
// when QV117B_CARDS names a configuration, from the directory of this library first (build and
// installed trees keep them side by side), then from the system's library path. A program
// that links the emulated card itself registers it instead.
//
// The loaded library reaches this layer only through the plain C host table below: its
// devices are wrapped as devices of the bus, its clock and file calls forwarded.
#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "cardhost.h"
#include "platstate.h"

namespace {

constexpr const char *kDriverLibrary = "libqvemu.so.1";

PLATCARDDRIVER &Driver() {
    static PLATCARDDRIVER driver = nullptr;
    return driver;
}

// A device of the loaded driver on the bus.
class HostedDevice : public PlatPortDevice {
  public:
    explicit HostedDevice(const QVCARDPORTS &p) : p_(p) {}
    uint8_t In8(uint16_t offset) override { return p_.in8(p_.ctx, offset); }
    void Out8(uint16_t offset, uint8_t value) override { p_.out8(p_.ctx, offset, value); }
    uint16_t In16(uint16_t offset) override { return p_.in16(p_.ctx, offset); }
    void Out16(uint16_t offset, uint16_t value) override { p_.out16(p_.ctx, offset, value); }
    uint64_t UnchangedUntil(uint64_t nowUs) override {
        return p_.unchanged_until ? p_.unchanged_until(p_.ctx, nowUs) : 0;
    }
    size_t PolledOut16(uint16_t status, uint8_t ready, uint16_t data, const uint16_t *words, size_t n) override {
        return p_.polled_out16 ? p_.polled_out16(p_.ctx, status, ready, data, words, n) : 0;
    }
    size_t PolledIn16(uint16_t status, uint8_t ready, uint16_t data, uint16_t *words, size_t n) override {
        return p_.polled_in16 ? p_.polled_in16(p_.ctx, status, ready, data, words, n) : 0;
    }

  private:
    QVCARDPORTS p_;
};

std::map<void *, std::unique_ptr<HostedDevice>> &Hosted() {
    static auto *m = new std::map<void *, std::unique_ptr<HostedDevice>>();
    return *m;
}

int HostAttach(uint16_t base, uint16_t count, const QVCARDPORTS *ports) {
    if (!ports || !ports->in8 || !ports->out8 || !ports->in16 || !ports->out16 || Hosted().count(ports->ctx))
        return 0;
    auto dev = std::make_unique<HostedDevice>(*ports);
    if (!PlatBusAttach(base, count, dev.get()))
        return 0;
    Hosted()[ports->ctx] = std::move(dev);
    return 1;
}

void HostDetach(void *ctx) {
    auto it = Hosted().find(ctx);
    if (it == Hosted().end())
        return;
    PlatBusDetach(it->second.get());
    Hosted().erase(it);
}

void HostReport(const char *text) { PlatReport("%s", text); }

const QVCARDHOST kHost = {sizeof(QVCARDHOST), HostAttach,       HostDetach, PlatClockMicros,
                          PlatClockSetMode,   PlatAddSearchDir, HostReport};

void *gLoaded = nullptr;

void AttachLoaded() {
    auto entry = reinterpret_cast<QVCARDDRIVERENTRY>(dlsym(gLoaded, QV_CARD_DRIVER_ENTRY));
    if (entry)
        entry(&kHost);
    else
        PlatReport("%s has no %s", kDriverLibrary, QV_CARD_DRIVER_ENTRY);
}

PLATCARDDRIVER LoadDriver() {
    std::string here;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&PlatSetCardDriver), &info) && info.dli_fname) {
        here = info.dli_fname;
        size_t slash = here.rfind('/');
        here = slash == std::string::npos ? std::string() : here.substr(0, slash + 1);
    }
    if (!here.empty())
        gLoaded = dlopen((here + kDriverLibrary).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!gLoaded)
        gLoaded = dlopen(kDriverLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!gLoaded) {
        PlatReport("QV117B_CARDS is set, but the card emulator cannot be loaded: %s", dlerror());
        return nullptr;
    }
    return AttachLoaded;
}

} // namespace

void PlatSetCardDriver(PLATCARDDRIVER attach) { Driver() = attach; }

namespace plat {
void AttachConfiguredCards() {
    const char *path = std::getenv("QV117B_CARDS");
    if (!path || !*path)
        return;
    if (!Driver())
        Driver() = LoadDriver();
    if (Driver())
        Driver()();
}
} // namespace plat
