// libFuzzer target: the library against a hostile card (tests/support/hostilecard.h): no
// crash, every call within the bounded waits, and the disk image changed only where a chosen
// command may write; anything else is a crash.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hostilecard.h"
#include "qvint.h"

namespace {

HostileCardRig &Rig() {
    static HostileCardRig *rig = [] {
        PlatClockSetMode(PLAT_CLOCK_VIRTUAL);
        PlatResetAll();
        PlatBusSkipConfiguration();
        QvLibReset();
        PlatAddSearchDir(QV_BUILD_FIRMWARE_DIR);
        const char *tmp = std::getenv("TMPDIR");
        static std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvfuzzcard-XXXXXX";
        if (!mkdtemp(dir.data()))
            std::abort();
        return new HostileCardRig(dir);
    }();
    return *rig;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string e = Rig().Check(data, size);
    if (!e.empty()) {
        std::fprintf(stderr, "hostile card: %s\n", e.c_str());
        std::abort();
    }
    return 0;
}
