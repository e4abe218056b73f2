// The hostile card's fuzz target on its kept corpus and on every finding: whatever the card
// answers, the library returns within its bounded waits and writes only where it was asked to.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "hostilecard.h"
#include "qvtest.h"

class HostileCardTest : public QvDirTest {};

TEST_F(HostileCardTest, CorpusAndFindingsKeepTheDiskAndTheWaitsBounded) {
    QV_VIRTUAL_CLOCK_ONLY(); // the card's answers run out the waits
    PlatAddSearchDir(QV_BUILD_FIRMWARE_DIR);
    HostileCardRig rig(dir);
    int nFiles = 0;
    for (const char *sub : {"corpus-card", "regressions-card"}) {
        const std::filesystem::path at = std::filesystem::path(QV_SOURCE_DIR) / "fuzz" / sub;
        if (!std::filesystem::exists(at))
            continue;
        for (const auto &f : std::filesystem::directory_iterator(at)) {
            if (!f.is_regular_file() || f.path().filename().string()[0] == '.')
                continue;
            std::ifstream in(f.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(rig.Check(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), "") << f.path();
            ++nFiles;
        }
    }
    EXPECT_GE(nFiles, 9) << "the kept corpus";
}

// With no instruction the card answers honestly, and the chosen operations do their work on
// the image: the rig drives the library through them.
TEST_F(HostileCardTest, HonestCardRunsTheChosenOperations) {
    QV_VIRTUAL_CLOCK_ONLY();
    PlatAddSearchDir(QV_BUILD_FIRMWARE_DIR);
    HostileCardRig rig(dir);
    auto tableSector = [&] {
        std::ifstream in(dir + "/hostile.img", std::ios::binary);
        std::vector<char> b(1024);
        in.read(b.data(), 1024);
        return std::vector<uint8_t>(b.begin() + 512, b.end());
    };
    const uint8_t defrag[] = {0x08};
    ASSERT_EQ(rig.Check(defrag, sizeof defrag), "");
    std::vector<uint8_t> t = tableSector();
    int32_t ss = 0;
    std::memcpy(&ss, t.data() + 4 + 32, 4);
    EXPECT_EQ(ss, 132 * 256) << "the second take packed behind the first";
    const uint8_t everything[] = {0x1f};
    ASSERT_EQ(rig.Check(everything, sizeof everything), "");
    t = tableSector();
    EXPECT_EQ(t[0] | t[1] << 8, 0) << "formatted: an empty table";
    EXPECT_EQ(t[2] | t[3] << 8, 0xFFFF);
}
