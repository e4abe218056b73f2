// The fuzz target's check on the kept corpus and on every finding: each label and table opens
// with the result its bytes call for, and the changes after it reach the disk intact.

#include "qvtest.h"
#include "tatimage.h"

class TatImageTest : public QvDirTest {};

TEST_F(TatImageTest, CorpusAndFindingsOpenAsTheirTablesSay) {
    PlatAddSearchDir(QV_BUILD_FIRMWARE_DIR);
    TatImageRig rig(dir);
    const int nFiles = ForEachKeptInput({"corpus", "regressions"}, [&](const std::string &path, const std::string &b) {
        EXPECT_EQ(rig.Check(reinterpret_cast<const uint8_t *>(b.data()), b.size()), "") << path;
    });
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
