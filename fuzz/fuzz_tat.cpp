// libFuzzer target: arbitrary label and table bytes on an opened card, loaded and checked as
// the open does, then changed; any result other than the table's own is a crash.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qvint.h"
#include "tatimage.h"

namespace {

TatImageRig &Rig() {
    static TatImageRig *rig = [] {
        PlatClockSetMode(PLAT_CLOCK_VIRTUAL);
        PlatResetAll();
        PlatBusSkipConfiguration();
        QvLibReset();
        PlatAddSearchDir(QV_BUILD_FIRMWARE_DIR);
        const char *tmp = std::getenv("TMPDIR");
        static std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvfuzz-XXXXXX";
        if (!mkdtemp(dir.data()))
            std::abort();
        return new TatImageRig(dir);
    }();
    return *rig;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string e = Rig().Check(data, size);
    if (!e.empty()) {
        std::fprintf(stderr, "table check: %s\n", e.c_str());
        std::abort();
    }
    return 0;
}
