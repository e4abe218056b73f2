// libFuzzer target: the library against a hostile card (tests/support/hostilecard.h): no
// crash, every call within the bounded waits, and the disk image changed only where a chosen
// command may write; anything else is a crash.
#include <cstdio>
#include <string>

#include "fuzzrig.h"
#include "hostilecard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string e = FuzzRig<HostileCardRig>("qvfuzzcard").Check(data, size);
    if (!e.empty()) {
        std::fprintf(stderr, "hostile card: %s\n", e.c_str());
        std::abort();
    }
    return 0;
}
