// libFuzzer target: arbitrary label and table bytes on an opened card, loaded and checked as
// the open does, then changed; any result other than the table's own is a crash.
#include <cstdio>
#include <string>

#include "fuzzrig.h"
#include "tatimage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string e = FuzzRig<TatImageRig>("qvfuzz").Check(data, size);
    if (!e.empty()) {
        std::fprintf(stderr, "table check: %s\n", e.c_str());
        std::abort();
    }
    return 0;
}
