// The library fuzz targets' rigs on their kept corpora and findings: whatever the card answers,
// the library returns within its bounded waits and writes only where it was asked to; whatever
// playlist an application hands over, the card plays only inside takes.
#include <cstring>
#include <fstream>
#include <vector>

#include "hostilecard.h"
#include "playlistrig.h"
#include "qvtest.h"

class FuzzInputsTest : public QvDirTest {};

TEST_F(FuzzInputsTest, CorpusAndFindingsKeepTheDiskAndTheWaitsBounded) {
    QV_VIRTUAL_CLOCK_ONLY(); // the card's answers run out the waits
    PlatAddSearchDir(QV_BUILD_FIRMWARE_DIR);
    HostileCardRig rig(dir);
    const int nFiles =
        ForEachKeptInput({"corpus-card", "regressions-card"}, [&](const std::string &path, const std::string &b) {
            EXPECT_EQ(rig.Check(reinterpret_cast<const uint8_t *>(b.data()), b.size()), "") << path;
        });
    EXPECT_GE(nFiles, 9) << "the kept corpus";
}

// With no instruction the card answers honestly, and the chosen operations do their work on
// the image: the rig drives the library through them.
TEST_F(FuzzInputsTest, HonestCardRunsTheChosenOperations) {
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

// The playlist fuzz target's corpus: every list gives a documented result, and every list the
// card took plays the whole time line and disk samples only from inside takes.
TEST_F(FuzzInputsTest, PlaylistCorpusPlaysOnlyInsideTakes) {
    PlatAddSearchDir(QV_BUILD_FIRMWARE_DIR);
    PlaylistRig rig(dir);
    const int nFiles = ForEachKeptInput(
        {"corpus-playlist", "regressions-playlist"}, [&](const std::string &path, const std::string &b) {
            EXPECT_EQ(rig.Check(reinterpret_cast<const uint8_t *>(b.data()), b.size()), "") << path;
        });
    EXPECT_GE(nFiles, 7) << "the kept corpus";
}
