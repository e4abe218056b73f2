// libFuzzer target: arbitrary bytes through toolinputs::CheckCardsIni.
#include <cstdio>
#include <cstdlib>

#include "tool_inputs.h"

// Aborts on a non-empty finding so that libFuzzer keeps the input; a parse error naming the file
// is none.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string finding = toolinputs::CheckCardsIni(data, size);
    if (!finding.empty()) {
        std::fprintf(stderr, "%s\n", finding.c_str());
        std::abort();
    }
    return 0;
}
