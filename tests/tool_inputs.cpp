// The kept fuzz corpora and findings of the tool's inputs, replayed through the checks the fuzz
// targets make (fuzz/tool_inputs.h), so that a fixed finding stays fixed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../fuzz/tool_inputs.h"

namespace fs = std::filesystem;

namespace {

using Check = std::string (*)(const uint8_t *, size_t);

const struct {
    const char *input;
    Check check;
} kInputs[] = {
    {"cardsini", toolinputs::CheckCardsIni},
    {"session", toolinputs::CheckSession},
    {"soundfile", toolinputs::CheckSoundFile},
};

} // namespace

TEST(ToolInputs, KeptCorporaAndFindingsPassTheirChecks) {
    for (const auto &in : kInputs) {
        size_t files = 0;
        for (const char *kind : {"corpus-", "regressions-"}) {
            fs::path d = fs::path(QV_SOURCE_DIR) / "fuzz" / (std::string(kind) + in.input);
            if (!fs::exists(d))
                continue;
            for (const fs::directory_entry &e : fs::directory_iterator(d)) {
                std::ifstream f(e.path(), std::ios::binary);
                std::stringstream s;
                s << f.rdbuf();
                const std::string bytes = s.str();
                EXPECT_EQ("", in.check(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size())) << e.path();
                ++files;
            }
        }
        EXPECT_GT(files, 0u) << in.input << ": no corpus";
    }
}
