// The emulated card's modules 2 to 4, driven through the library's command functions: backup
// information and song data read back as written, the noise-gate list is what the last scan
// of the disk audio found, and commands of a module that is not running change nothing.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cardstate.h"
#include "emucard.h"
#include "imagesamples.h"

namespace {

constexpr int16_t kBase = static_cast<int16_t>(0x300);
constexpr uint32_t kBusyOffline = 0x08;

class EmuModulesTest : public EmuCardTest {
  protected:
    // Program 0, the drive started by module 1, then module n.
    void Run(int n) {
        LoadFirmware();
        if (n != 1) {
            ASSERT_TRUE(LoadModuleFile(FirmwarePath(n)));
        }
        ASSERT_EQ(n, Card().Module()) << "module running";
    }
    // The noise-gate list as (start, length) pairs; the block is freed.
    std::vector<std::pair<LONG, LONG>> NoiseGateList() {
        int16_t nErr = 0;
        HGLOBAL h = Dsp3GetNoiseGateOnList(kBase, &nErr);
        EXPECT_NE(0, h) << "no list, error " << nErr;
        std::vector<std::pair<LONG, LONG>> out;
        if (!h)
            return out;
        auto *p = static_cast<const tagNGONLIST *>(GlobalLock(h));
        for (WORD i = 0; i < p->cnt; ++i)
            out.emplace_back(LONG{p->ngon[i].sloc}, LONG{p->ngon[i].len}); // packed: copied, never bound
        GlobalUnlock(h);
        GlobalFree(h);
        return out;
    }
};

TEST_F(EmuModulesTest, BackupInformationAndSongDataReadBackAsWritten) {
    Run(2);
    char szInfo[128], szBack[128];
    for (size_t i = 0; i < sizeof szInfo; ++i)
        szInfo[i] = static_cast<char>(i * 7 + 1);
    ASSERT_EQ(1, Dsp2SetBackupInfo(kBase, szInfo));
    std::memset(szBack, 0, sizeof szBack);
    ASSERT_EQ(1, Dsp2GetBackupInfo(kBase, szBack));
    EXPECT_EQ(0, std::memcmp(szInfo, szBack, sizeof szInfo)) << "backup information changed on its way back";

    const WORD awSong[5] = {0x1234, 0xFFFF, 0, 0x8001, 42};
    ASSERT_EQ(1, Dsp2SetBackupSongData(kBase, 10, 5, awSong));
    WORD aw[9];
    std::memset(aw, 0xEE, sizeof aw);
    ASSERT_EQ(1, Dsp2GetBackupSongData(kBase, 8, 9, aw));
    EXPECT_EQ((std::vector<WORD>{0, 0, 0x1234, 0xFFFF, 0, 0x8001, 42, 0, 0}), std::vector<WORD>(aw, aw + 9))
        << "words 8 to 16: never written, written at 10 to 14, never written";
    const WORD wOver = 7;
    ASSERT_EQ(1, Dsp2SetBackupSongData(kBase, 11, 1, &wOver));
    ASSERT_EQ(1, Dsp2GetBackupSongData(kBase, 10, 3, aw));
    EXPECT_EQ((std::vector<WORD>{0x1234, 7, 0}), std::vector<WORD>(aw, aw + 3)) << "one word overwritten";
}

// A range of 1000 samples on the disk with four stretches above the on threshold of 5000,
// the off threshold 1000 and a hold of 50 samples.
class EmuNoiseGateTest : public EmuModulesTest {
  protected:
    static constexpr uint32_t kAt = 50 * 256;
    void SetUp() override {
        EmuModulesTest::SetUp();
        Run(3);
        std::vector<int16_t> a(1000, 0);
        auto fill = [&](size_t from, size_t to, int16_t level) {
            for (size_t i = from; i < to; ++i)
                a[i] = static_cast<int16_t>(i % 2 ? -level : level); // the magnitude counts
        };
        fill(100, 300, 10000);
        fill(180, 200, 500);  // a dip shorter than the hold: the stretch goes on
        fill(400, 500, 3000); // above off but never above on: no stretch
        fill(600, 650, 8000);
        fill(750, 800, 8000); // after 100 samples of silence: a new stretch
        fill(990, 1000, 9000);
        PutImageSamples(Card(), kAt, a);
    }
};

TEST_F(EmuNoiseGateTest, TheListHoldsTheStretchesOfTheLastScan) {
    EXPECT_TRUE(NoiseGateList().empty()) << "no scan yet";
    ASSERT_EQ(1, Dsp3NoiseGateScan(kBase, kAt, kAt + 1000, 5000, 1000, 50));
    EXPECT_EQ(kBusyOffline, DspXXGetStatus(kBase) & 0x3F) << "the scan runs in the background";
    using P = std::pair<LONG, LONG>;
    const std::vector<P> want = {
        {kAt + 100, 250}, // to the last loud sample 299, then the hold
        {kAt + 600, 100},
        {kAt + 750, 100},
        {kAt + 990, 10}, // cut at the end of the range
    };
    EXPECT_EQ(want, NoiseGateList()); // the list read waits for the scan to end
    EXPECT_EQ(0, DspXXGetStatus(kBase) & 0x3F);

    ASSERT_EQ(1, Dsp3NoiseGateScan(kBase, kAt + 300, kAt + 600, 5000, 1000, 50));
    EXPECT_TRUE(NoiseGateList().empty()) << "a scan that finds nothing empties the list";
    ASSERT_EQ(1, Dsp3NoiseGateScan(kBase, kAt + 350, kAt + 700, 2000, 1000, 0));
    EXPECT_EQ((std::vector<P>{{kAt + 400, 100}, {kAt + 600, 50}}), NoiseGateList()) << "no hold, a lower on threshold";
}

// Each module but the one named runs in turn; every command of the others takes its words,
// answers zeros and leaves the settings, the disk and the status as they were.
TEST_F(EmuModulesTest, CommandsOfAModuleNotRunningChangeNothing) {
    const uint32_t kAudio = 20 * 256, kDest = 40 * 256;
    for (int running : {1, 2, 3, 4}) {
        SCOPED_TRACE("module " + std::to_string(running) + " running");
        Run(running);
        PutImageSamples(Card(), kAudio, std::vector<int16_t>(600, 12000));
        PutImageSamples(Card(), kDest, std::vector<int16_t>(600, 0x1111));
        const DSPYYTAKE runs[] = {{static_cast<LONG>(kAudio), 600, 0x8000, 0x8000}, {0, 2147483647 - 600, 0, 0}};
        ASSERT_EQ(1, DspYYSetPlayList(kBase, 1, 0, 2, runs)) << "common to every module";
        char szInfo[128];
        std::memset(szInfo, 'x', sizeof szInfo);
        const WORD awSong[2] = {1, 2};
        if (running != 1) {
            EXPECT_EQ(1, Dsp1Merge(kBase, 0, 600, kDest, 32768, 0x01));
            tagENV env[2] = {{7, 7}, {7, 7}};
            EXPECT_EQ(1, Dsp1GetEnvelopes(kBase, 2, 300, kAudio, 32768, 32768, 0, 0, env));
            EXPECT_EQ(0, env[0].nPos) << "the envelope read answers zeros";
        }
        if (running != 2) {
            EXPECT_EQ(1, Dsp2SetBackupInfo(kBase, szInfo));
            EXPECT_EQ(1, Dsp2SetBackupSongData(kBase, 0, 2, awSong));
            EXPECT_EQ(1, Dsp2StartRestore(kBase, 1));
        }
        if (running != 3) {
            EXPECT_EQ(1, Dsp3NoiseGateScan(kBase, kAudio, kAudio + 600, 100, 100, 0));
        }
        if (running != 4) {
            EXPECT_EQ(1, Dsp4SetScrubLoc(kBase, 1234));
        }
        const qvemu::Settings &set = Card().Internal().set;
        EXPECT_EQ(0, DspXXGetStatus(kBase) & 0x3F) << "no background work started";
        EXPECT_EQ(std::vector<int16_t>(600, 0x1111), ImageSamples(Card(), kDest, 600)) << "the disk unchanged";
        EXPECT_EQ(decltype(set.backupInfo){}, set.backupInfo);
        EXPECT_TRUE(set.backupSong.empty());
        EXPECT_EQ(0, set.restoreFlag);
        EXPECT_TRUE(set.noiseGateOn.empty());
        EXPECT_EQ(0, set.scrubLoc);
    }
}

} // namespace
