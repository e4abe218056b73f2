// What every libFuzzer target of the library starts from: a fresh platform on the virtual
// clock, a freshly loaded library, the firmware of the build on the search path, and a new
// temporary directory for its disk image; then the rig made there, once per process.
#ifndef QV_FUZZRIG_H
#define QV_FUZZRIG_H

#include <cstdlib>
#include <string>

#include "qvint.h"

template <typename R> R &FuzzRig(const char *name) {
    static R *rig = [name] {
        PlatClockSetMode(PLAT_CLOCK_VIRTUAL);
        PlatResetAll();
        PlatBusSkipConfiguration();
        QvLibReset();
        PlatAddSearchDir(QV_BUILD_FIRMWARE_DIR);
        const char *tmp = std::getenv("TMPDIR");
        static std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
        if (!mkdtemp(dir.data()))
            std::abort();
        return new R(dir);
    }();
    return *rig;
}

#endif
