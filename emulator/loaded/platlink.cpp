// The platform calls of the emulated card when it is its own library, loaded by the platform
// layer: each goes through the host table the layer hands over at attach time, so that the
// library binds to no symbol of the layer (and an application's own names cannot reach it).
#include <cstdarg>
#include <cstdio>

#include "cardhost.h"
#include "qvemu.h"
#include "qvplat.h"

namespace {

const QVCARDHOST *gHost = nullptr;

uint8_t In8(void *ctx, uint16_t offset) { return static_cast<PlatPortDevice *>(ctx)->In8(offset); }
void Out8(void *ctx, uint16_t offset, uint8_t value) { static_cast<PlatPortDevice *>(ctx)->Out8(offset, value); }
uint16_t In16(void *ctx, uint16_t offset) { return static_cast<PlatPortDevice *>(ctx)->In16(offset); }
void Out16(void *ctx, uint16_t offset, uint16_t value) { static_cast<PlatPortDevice *>(ctx)->Out16(offset, value); }
uint64_t UnchangedUntil(void *ctx, uint64_t nowUs) { return static_cast<PlatPortDevice *>(ctx)->UnchangedUntil(nowUs); }
size_t PolledOut16(void *ctx, uint16_t status, uint8_t ready, uint16_t data, const uint16_t *words, size_t n) {
    return static_cast<PlatPortDevice *>(ctx)->PolledOut16(status, ready, data, words, n);
}
size_t PolledIn16(void *ctx, uint16_t status, uint8_t ready, uint16_t data, uint16_t *words, size_t n) {
    return static_cast<PlatPortDevice *>(ctx)->PolledIn16(status, ready, data, words, n);
}

// The emulated card's own handlers, called directly rather than through its table of virtual
// functions: every port access already crosses the host's device and this table.
qvemu::Card &AsCard(void *ctx) { return static_cast<qvemu::Card &>(*static_cast<PlatPortDevice *>(ctx)); }
uint8_t CardIn8(void *ctx, uint16_t offset) { return AsCard(ctx).qvemu::Card::In8(offset); }
void CardOut8(void *ctx, uint16_t offset, uint8_t value) { AsCard(ctx).qvemu::Card::Out8(offset, value); }
uint16_t CardIn16(void *ctx, uint16_t offset) { return AsCard(ctx).qvemu::Card::In16(offset); }
void CardOut16(void *ctx, uint16_t offset, uint16_t value) { AsCard(ctx).qvemu::Card::Out16(offset, value); }

} // namespace

bool PlatBusAttach(uint16_t base, uint16_t count, PlatPortDevice *device) {
    QVCARDPORTS ports{device, In8, Out8, In16, Out16, UnchangedUntil, PolledOut16, PolledIn16};
    if (dynamic_cast<qvemu::Card *>(device))
        ports = {device, CardIn8, CardOut8, CardIn16, CardOut16, UnchangedUntil, PolledOut16, PolledIn16};
    return gHost && gHost->attach(base, count, &ports);
}

void PlatBusDetach(PlatPortDevice *device) {
    if (gHost)
        gHost->detach(device);
}

uint64_t PlatClockMicros(void) { return gHost ? gHost->clock_micros() : 0; }

void PlatClockSetMode(int mode) {
    if (gHost)
        gHost->clock_set_mode(mode);
}

void PlatAddSearchDir(const char *dir) {
    if (gHost)
        gHost->add_search_dir(dir);
}

void PlatReport(const char *fmt, ...) {
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (gHost)
        gHost->report(text);
}

extern "C" void QvEmuAttachConfigured(void);

extern "C" __attribute__((visibility("default"))) void QvEmuAttachHost(const QVCARDHOST *host) {
    if (!host || host->cbSize < sizeof(QVCARDHOST))
        return;
    gHost = host;
    QvEmuAttachConfigured();
}
