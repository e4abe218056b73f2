// The command set against the emulated card: the firmware files of the build load over the
// ports, and the card then answers the common commands, moves sectors both ways in both bus
// widths, starts its drive within the library's patience or not, and reads back settings.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "emucard.h"

namespace {

constexpr int16_t kBase = static_cast<int16_t>(0x300);

// Each test loads the firmware through LoadByLibrary before it sends commands, after any change to
// the card's configuration, so a setting such as the bus width is in place from the first word on.
class DspEmuTest : public EmuCardTest {
  protected:
    // Program 0 and module 1 by the library's own loaders.
    void LoadByLibrary() {
        // A failed ASSERT leaves only this helper, not the test that called it, so the first
        // failure reported is the one to read.
        ASSERT_EQ(0, DspLoadBin(kBase, gszDsp0FileName, 0, 2000));
        ASSERT_EQ(0, DspReloadModule(kBase, gszDsp1FileName, 2000));
        // The emulator itself is asked here. A load that the library reports as 0 but that the
        // card did not take fails at this point and not in a later command.
        ASSERT_TRUE(Card().ProgramRunning());
        ASSERT_EQ(1, Card().Module());
    }
    // A pattern unique to each byte of n sectors from sector `first`.
    static std::vector<int16_t> Pattern(uint32_t first, uint32_t n) {
        // A sector is 512 bytes, so 256 words of 16 bits.
        std::vector<int16_t> buf(n * 256);
        auto *b = reinterpret_cast<uint8_t *>(buf.data());
        // The low byte of i * 31 is mixed with the sector number, so a sector starts with the low
        // byte of its own number: for first = 100, byte 0 is 100, and byte 512 is 0 ^ 101 = 101.
        // Swapped or shifted sectors therefore compare unequal.
        for (size_t i = 0; i < n * 512; ++i)
            b[i] = static_cast<uint8_t>((i * 31) ^ (first + i / 512));
        return buf;
    }
};

TEST_F(DspEmuTest, FirmwareLoadsAndTheCardAnswersTheCommonCommands) {
    LoadByLibrary();
    // The mask keeps bits 0 to 5, the ones the library's idle wait takes as busy.
    EXPECT_EQ(0, DspXXGetStatus(kBase) & 0x3F) << "idle after loading";
    EXPECT_EQ(0, DspYYGetCloc(kBase));
    char sz[16] = {};
    ASSERT_EQ(1, Dsp1GetSerialNumber(kBase, sz));
    EXPECT_STREQ("0A1B2C3D4E5F", sz);
    // Both start at -1, so a 0 found afterwards was stored by the call. The result alone would not
    // tell, as 0 also comes back when the reply fails.
    int16_t nStat = -1;
    LONG lSect = -1;
    EXPECT_EQ(0, DspYYGetDiskErrorStat(kBase, &nStat, &lSect));
    EXPECT_EQ(0, nStat) << "no disk error yet";
    EXPECT_EQ(1, DspYYStop(kBase));
    EXPECT_EQ(0, DspXXGetStatus(kBase) & 0x3F) << "the card still answers after the stop";
    // The trace shows each exchange: the two loads, then every command with its reply words.
    std::vector<std::string> seen;
    // Cutting after the first space drops the time, which would differ with the pace of the run. A
    // line without a space stays whole, since npos + 1 is 0.
    for (const auto &l : Trace())
        seen.push_back(l.substr(l.find(' ') + 1)); // without the time
    // Vectors are printed in decimal: v18 is 0x12, v19 is 0x13, v23 is 0x17. The v23 before v19 is
    // the idle check that precedes a module load. The list must match in full and in order, so one
    // extra status read in the library fails the test.
    const std::vector<std::string> expected = {"0x300 v18 > [104 data] <",
                                               "0x300 v23 > < 000000",
                                               "0x300 v19 > [248 data] <",
                                               "0x300 v23 > < 000000",
                                               "0x300 v22 > < 000000 000000",
                                               "0x300 v24 n0 > < 3D4E5F 0A1B2C",
                                               "0x300 v24 n1 > < 000000 000000",
                                               "0x300 v28 > <",
                                               "0x300 v23 > < 000000"};
    EXPECT_EQ(expected, seen);
}

TEST_F(DspEmuTest, SectorsRoundTripInBothBusWidths) {
    for (bool bus8 : {false, true}) {
        SCOPED_TRACE(bus8 ? "8-bit bus" : "16-bit bus");
        Card().Config().bus_8bit = bus8;
        LoadByLibrary();
        ASSERT_EQ(kSectors, Dsp1InitDrive(kBase));
        EXPECT_EQ(bus8 ? 0 : 1, CheckPC16To8bIO(kBase));
        // The two runs use different sectors, 100 to 102 and 300 to 302, so the second cannot pass
        // on data the first left on the disk.
        const uint32_t first = bus8 ? 300 : 100;
        std::vector<int16_t> out = Pattern(first, 3);
        ASSERT_EQ(3u, Dsp1DiskWriteSect(kBase, first, 3, out.data()));
        // The middle sector is read straight from the image, past the library. A byte swap made
        // both on writing and on reading would cancel out in the round trip below, but it shows
        // here.
        auto img = ReadImageSector(first + 1);
        EXPECT_EQ(0, std::memcmp(img.data(), reinterpret_cast<const uint8_t *>(out.data()) + 512, 512))
            << "the disk holds the bytes in memory order";
        std::vector<int16_t> in(3 * 256, 0);
        ASSERT_EQ(3u, Dsp1DiskReadSect(kBase, first, 3, in.data()));
        EXPECT_EQ(out, in);
    }
}

TEST_F(DspEmuTest, FailingSectorEndsTheTransfer) {
    // The range includes both ends, so sector 502 alone fails. Transfers of five sectors from 500
    // move 500 and 501 and then stop, hence the result 2 both ways.
    Card().Config().failing_sectors = {{502, 502}};
    LoadByLibrary();
    ASSERT_EQ(kSectors, Dsp1InitDrive(kBase));
    (void)CheckPC16To8bIO(kBase);
    std::vector<int16_t> buf(5 * 256);
    EXPECT_EQ(2u, Dsp1DiskReadSect(kBase, 500, 5, buf.data()));
    EXPECT_EQ(2u, Dsp1DiskWriteSect(kBase, 500, 5, buf.data()));
    EXPECT_EQ(0, DspXXGetStatus(kBase) & 0x3F) << "the exchange ended in step";
    // The neighbour of the failing sector still transfers, so the error does not stick to the next
    // command.
    EXPECT_EQ(1u, Dsp1DiskReadSect(kBase, 501, 1, buf.data()));
}

TEST_F(DspEmuTest, BufferRoundTripAndTheDiskBehindIt) {
    LoadByLibrary();
    ASSERT_EQ(kSectors, Dsp1InitDrive(kBase));
    ASSERT_EQ(1, CheckPC16To8bIO(kBase));
    std::vector<int16_t> out = Pattern(7, 100);
    ASSERT_EQ(1, Dsp1WriteBuf(kBase, 100, out.data()));
    ASSERT_EQ(1, Dsp1DiskWriteSectFromBuf(kBase, 1000, 100));
    // Zeros replace the pattern in the card's buffer, so the pattern can only come back from the
    // disk. Without this step the test would pass even if neither disk command did a thing.
    std::vector<int16_t> zero(100 * 256, 0);
    ASSERT_EQ(1, Dsp1WriteBuf(kBase, 100, zero.data()));
    ASSERT_EQ(1, Dsp1DiskReadSect2Buf(kBase, 1000, 100)); // waits for the write first
    std::vector<int16_t> in(100 * 256, 0);
    ASSERT_EQ(1, Dsp1ReadBuf(kBase, 100, in.data())); // waits for the read
    EXPECT_EQ(out, in);
    int16_t nStat = -1;
    LONG lSect = -1;
    EXPECT_EQ(0, DspYYGetDiskErrorStat(kBase, &nStat, &lSect));
}

TEST_F(DspEmuTest, ChangedReadBackChoosesEightBits) {
    // One word that reads back changed is enough to turn the choice from 1, the result on the
    // unchanged card, to 0. Qv16bIO then reports the same choice.
    Card().Config().changed_readback_word = 17;
    LoadByLibrary();
    EXPECT_EQ(0, CheckPC16To8bIO(kBase));
    EXPECT_EQ(0, Qv16bIO(kBase));
}

TEST_F(DspEmuTest, DriveStartUpWithinTwentySecondsOnly) {
    struct Case {
        // 15000 ms lies inside the limit and 20500 ms just past it. A drive that is too late gives
        // 0 in place of the sector count.
        uint32_t startupMs;
        DWORD expected;
    } cases[] = {{15000, kSectors}, {20500, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "start-up " << c.startupMs << " ms");
        Config().drive_startup_ms = c.startupMs;
        // The new start-up time is set before the card is attached again, and the firmware is then
        // loaded anew for each case.
        ReattachCard();
        LoadByLibrary();
        EXPECT_EQ(c.expected, Dsp1InitDrive(kBase));
    }
}

TEST_F(DspEmuTest, SettingsReadBack) {
    LoadByLibrary();
    struct Case {
        // The volumes cover both ends of the range, 0 and 32768, and the smallest step, 1. The
        // last needs all 16 bits of the WORD, so it must not come back as a negative number.
        WORD trk, vol, pan;
    } cases[] = {{1, 32768, 0}, {4, 0, 64}, {8, 1, 128}, {2, 12345, 100}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "track " << c.trk);
        ASSERT_EQ(1, Dsp14SetTrackVol(kBase, c.trk, c.vol));
        ASSERT_EQ(1, Dsp14SetTrackPan(kBase, c.trk, c.pan));
        EXPECT_EQ(c.vol, Dsp1GetTrackVol(kBase, c.trk));
        EXPECT_EQ(c.pan, Dsp1GetTrackPan(kBase, c.trk));
    }
    // The three lengths add up to 1000 + 2000 + 2147480647 = 2147483647, the largest LONG. The
    // start -1 and the code 0x8001 have their top bits set and must return unchanged through the
    // 24-bit words.
    DSPYYTAKE runs[3] = {{-1, 1000, 0, 0}, {40000, 2000, 0x1234, 0x8001}, {-1, 2147480647, 0, 0}};
    ASSERT_EQ(1, DspYYSetPlayList(kBase, 3, 0, 3, runs));
    DSPYYTAKE back[3] = {};
    ASSERT_EQ(1, Dsp12GetPlayList(kBase, 3, 0, 3, back));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(testing::Message() << "run " << i);
        EXPECT_EQ(runs[i].ss, back[i].ss);
        EXPECT_EQ(runs[i].len, back[i].len);
        EXPECT_EQ(runs[i].endvfc, back[i].endvfc);
        EXPECT_EQ(runs[i].begvfc, back[i].begvfc);
    }
}

TEST_F(DspEmuTest, StuckCardFailsTheLoadAndEveryCommand) {
    Card().Config().stuck_vector = true;
    EXPECT_NE(0, DspLoadBin(kBase, gszDsp0FileName, 0, 2000));
    // A failed status read gives 0, the same value as an idle card, so a caller cannot tell the
    // two apart by this result.
    EXPECT_EQ(0, DspXXGetStatus(kBase));
    EXPECT_EQ(0u, Dsp1InitDrive(kBase));
}

} // namespace
