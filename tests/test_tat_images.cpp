// The fuzz target's check on the kept corpus and on every finding: each label and table opens
// with the result its bytes call for, and the changes after it reach the disk intact.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "qvtest.h"
#include "tatimage.h"

class TatImageTest : public QvDirTest {};

TEST_F(TatImageTest, CorpusAndFindingsOpenAsTheirTablesSay) {
    PlatAddSearchDir(QV_BUILD_FIRMWARE_DIR);
    TatImageRig rig(dir);
    int nFiles = 0;
    for (const char *sub : {"corpus", "regressions"}) {
        const std::filesystem::path at = std::filesystem::path(QV_SOURCE_DIR) / "fuzz" / sub;
        for (const auto &f : std::filesystem::directory_iterator(at)) {
            if (!f.is_regular_file() || f.path().filename().string()[0] == '.')
                continue;
            std::ifstream in(f.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(rig.Check(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), "") << f.path();
            ++nFiles;
        }
    }
    EXPECT_GE(nFiles, 10) << "the kept corpus";
}

// A rig's first input with no table bytes: the empty table the rig began with must not stay
// on the disk, or the open reads that table instead of the input's.
TEST_F(TatImageTest, ShortFirstInputReplacesTheStartingTable) {
    PlatAddSearchDir(QV_BUILD_FIRMWARE_DIR);
    TatImageRig rig(dir);
    const uint8_t labelOnly[] = {0xDF};
    EXPECT_EQ(rig.Check(labelOnly, sizeof labelOnly), "");
}
