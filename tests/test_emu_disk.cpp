// The Sounddisk behind the emulated card: sector transfers through the ports and their image
// layout, failing and bad sectors, background disk-buffer work with its busy bits, the buffer,
// drive start-up, and the image file itself.
#include <sys/stat.h>

#include <algorithm>
#include <numeric>

#include "emucard.h"

namespace {

class EmuDiskTest : public EmuCardTest {
  protected:
    // Words of one sector whose bytes in memory order are `bytes`.
    static std::vector<uint32_t> SectorWords(const std::vector<uint8_t> &bytes) {
        std::vector<uint32_t> w(256);
        for (size_t i = 0; i < 256; ++i)
            w[i] = static_cast<uint32_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        return w;
    }
    static std::vector<uint8_t> Pattern(uint32_t seed) {
        std::vector<uint8_t> b(512);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<uint8_t>(i * 7 + seed * 13 + 1);
        return b;
    }
    static std::vector<uint32_t> Words256() {
        std::vector<uint32_t> w(256);
        std::iota(w.begin(), w.end(), 0u);
        return w;
    }
    // Disk error read: status and sector.
    std::pair<uint32_t, uint32_t> DiskError() {
        std::vector<uint32_t> r;
        EXPECT_TRUE(Command(24, {1}, 2, &r));
        return r.size() == 2 ? std::make_pair(r[0], r[1]) : std::make_pair(0xFFFFFFu, 0xFFFFFFu);
    }
    // Status polls until the busy bits clear; the time that took in ms, -1 when they never do.
    long WaitIdle(unsigned limitMs = 10000) {
        uint64_t start = PlatClockMicros();
        while (PlatClockMicros() - start < limitMs * 1000ull) {
            long s = Status();
            if (s < 0)
                return -1;
            if ((s & 0x3F) == 0)
                return static_cast<long>((PlatClockMicros() - start) / 1000);
            PlatClockAdvance(1);
        }
        return -1;
    }
};

TEST_F(EmuDiskTest, SectorWriteLandsInTheImageInMemoryOrder) {
    LoadFirmware();
    std::vector<uint8_t> bytes = Pattern(1);
    bytes[0] = 0x12;
    bytes[1] = 0x34;
    std::vector<uint32_t> r;
    ASSERT_TRUE(Command(27, {3, 5, 1}, 1, &r)) << "ready word";
    ASSERT_TRUE(SendWords(SectorWords(bytes)));
    ASSERT_EQ(ReadWords(1), std::vector<uint32_t>{1}) << "sector status";
    EXPECT_EQ(ReadImageSector(5), bytes);
    // Read back: the first word carries 0x12 in bits 15..8.
    ASSERT_TRUE(Command(27, {2, 5, 1}, 258, &r));
    EXPECT_EQ(r[1], 0x1234u);
    EXPECT_EQ(std::vector<uint32_t>(r.begin() + 1, r.begin() + 257), SectorWords(bytes));
    EXPECT_EQ(r[257], 1u) << "sector status";
}

// Sectors move between the image and the card in runs, yet every sector is in the image file
// itself (read here behind the card's back) by the time the transfer's last status comes; a
// transfer that the next vector cuts short leaves the sectors it acknowledged; a read sees
// every write before it.
TEST_F(EmuDiskTest, HostTransfersReachTheImageFileByTheirLastStatus) {
    LoadFirmware();
    auto fileSector = [&](uint32_t n) {
        std::vector<uint8_t> b(512, 0xEE);
        std::FILE *f = std::fopen(DiskPath().c_str(), "rb");
        EXPECT_TRUE(f);
        if (f) {
            std::fseek(f, static_cast<long>(n) * 512, SEEK_SET);
            EXPECT_EQ(std::fread(b.data(), 1, b.size(), f), b.size());
            std::fclose(f);
        }
        return b;
    };
    std::vector<uint32_t> r;
    const uint32_t kCount = 130; // past one run of the image
    ASSERT_TRUE(Command(27, {3, 100, kCount}, 1, &r));
    for (uint32_t i = 0; i < kCount; ++i) {
        ASSERT_TRUE(SendWords(SectorWords(Pattern(i))));
        ASSERT_EQ(ReadWords(1), std::vector<uint32_t>{1}) << "sector " << i;
    }
    for (uint32_t i = 0; i < kCount; ++i)
        ASSERT_EQ(fileSector(100 + i), Pattern(i)) << "sector " << 100 + i << " in the file";

    ASSERT_TRUE(Command(27, {3, 300, 3}, 1, &r));
    for (uint32_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(SendWords(SectorWords(Pattern(50 + i))));
        ASSERT_EQ(ReadWords(1), std::vector<uint32_t>{1});
    }
    ASSERT_NE(Status(), -1) << "the next vector cuts the transfer";
    EXPECT_EQ(fileSector(300), Pattern(50));
    EXPECT_EQ(fileSector(301), Pattern(51));
    EXPECT_EQ(fileSector(302), std::vector<uint8_t>(512, 0)) << "never sent";

    const size_t kTwoSectors = 1 + 2 * 257; // ready, then each sector's words and status
    ASSERT_TRUE(Command(27, {2, 300, 2}, kTwoSectors, &r));
    ASSERT_TRUE(Command(27, {3, 301, 1}, 1, &r));
    ASSERT_TRUE(SendWords(SectorWords(Pattern(77))));
    ASSERT_EQ(ReadWords(1), std::vector<uint32_t>{1});
    ASSERT_TRUE(Command(27, {2, 300, 2}, kTwoSectors, &r));
    EXPECT_EQ(std::vector<uint32_t>(r.begin() + 258, r.begin() + 514), SectorWords(Pattern(77)))
        << "a read after a write sees it";
}

TEST_F(EmuDiskTest, ReadOfNoSectorsIsTheReadyWordOnly) {
    LoadFirmware();
    std::vector<uint32_t> r;
    ASSERT_TRUE(Command(27, {2, 0, 0}, 1, &r));
    PlatClockAdvance(1);
    EXPECT_FALSE(ReplyWaiting());
    EXPECT_EQ(Status(), 0);
}

TEST_F(EmuDiskTest, FailingSectorEndsTheTransferAndIsReportedOnce) {
    config_.failing_sectors = {{12, 12}};
    ReattachCard();
    LoadFirmware();
    for (uint32_t i = 0; i < 5; ++i)
        WriteImageSector(10 + i, Pattern(i));
    std::vector<uint32_t> r;
    ASSERT_TRUE(Command(27, {2, 10, 5}, 1 + 3 * 257, &r));
    EXPECT_EQ(r[257], 1u);
    EXPECT_EQ(r[514], 1u);
    EXPECT_EQ(r[771], 0u) << "the third sector fails";
    PlatClockAdvance(1);
    EXPECT_FALSE(ReplyWaiting()) << "nothing more after a status of 0";
    EXPECT_EQ(DiskError().second, 12u);
    EXPECT_EQ(DiskError().first, 0u) << "reported once";
    // A write stops there too: the card takes no sector after it.
    ASSERT_TRUE(Command(27, {3, 11, 3}, 1, &r));
    ASSERT_TRUE(SendWords(SectorWords(Pattern(9))));
    EXPECT_EQ(ReadWords(1), std::vector<uint32_t>{1});
    ASSERT_TRUE(SendWords(SectorWords(Pattern(9))));
    EXPECT_EQ(ReadWords(1), std::vector<uint32_t>{0});
    EXPECT_TRUE(SendWord(0));
    EXPECT_EQ(_inp(kPort + 2) & 0x02, 0) << "a word after the failing sector is not taken";
    EXPECT_EQ(ReadImageSector(12), Pattern(2)) << "the failing sector kept its data";
}

TEST_F(EmuDiskTest, SectorsOutsideTheDriveOrBeforeInitFail) {
    LoadFirmware(false);
    std::vector<uint32_t> r;
    ASSERT_TRUE(Command(27, {2, 0, 1}, 258, &r));
    EXPECT_EQ(r[257], 0u) << "the drive was never started";
    ASSERT_TRUE(Command(27, {0}, 1, &r, 1000));
    ASSERT_TRUE(Command(27, {2, kSectors, 1}, 258, &r));
    EXPECT_EQ(r[257], 0u) << "sector past the end of the drive";
    ASSERT_TRUE(Command(27, {2, kSectors - 1, 1}, 258, &r));
    EXPECT_EQ(r[257], 1u) << "the last sector";
}

TEST_F(EmuDiskTest, DiskToBufferRunsInTheBackground) {
    LoadFirmware();
    for (uint32_t i = 0; i < 4; ++i)
        WriteImageSector(200 + i, Pattern(i));
    ASSERT_TRUE(Command(27, {4, 200, 4}, 0, nullptr));
    EXPECT_EQ(Status() & 0x3F, 0) << "without a drive speed the work is done at once";
    for (uint32_t i = 0; i < 4; ++i) {
        std::vector<uint32_t> want = SectorWords(Pattern(i));
        std::vector<uint32_t> got(Card().SectorBuffer().begin() + i * 256,
                                  Card().SectorBuffer().begin() + i * 256 + 256);
        EXPECT_EQ(got, want) << "buffer sector " << i;
    }
    ASSERT_TRUE(Command(27, {7, 300, 4}, 0, nullptr));
    EXPECT_GE(WaitIdle(), 0);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(ReadImageSector(300 + i), Pattern(i)) << "sector " << 300 + i;
    EXPECT_EQ(DiskError().first, 0u);
}

// The busy bit holds for the bytes moved at the drive's speed: 100 sectors at 2 MB/s are
// 51200 bytes in 25.6 ms; a write from the buffer queues behind the read.
TEST_F(EmuDiskTest, DriveSpeedSetsTheBusyTime) {
    config_.disk_mb_per_s = 2;
    ReattachCard();
    LoadFirmware();
    ASSERT_TRUE(Command(27, {4, 200, 100}, 0, nullptr));
    ASSERT_TRUE(Command(27, {7, 400, 100}, 0, nullptr));
    PlatClockAdvance(50);
    EXPECT_NE(Status() & 0x3F, 0) << "the write still runs after 50 ms";
    PlatClockAdvance(2);
    EXPECT_EQ(Status() & 0x3F, 0) << "both done after 51.2 ms and a little";
    ASSERT_TRUE(Command(27, {4, 200, 100}, 0, nullptr));
    PlatClockAdvance(25);
    EXPECT_NE(Status() & 0x3F, 0);
    PlatClockAdvance(1);
    EXPECT_EQ(Status() & 0x3F, 0);
}

// A format reads every sector into the buffer and writes it back: zeros over a hole of the
// image stay a hole, data goes back where it was, and zeros over data are written.
TEST_F(EmuDiskTest, ZeroSectorsOverAHoleKeepTheImageSparse) {
    LoadFirmware();
    WriteImageSector(1000, Pattern(1));
    WriteImageSector(2000, Pattern(2));
    WriteImageSector(2001, Pattern(3));
    struct stat before {};
    ASSERT_EQ(stat(DiskPath().c_str(), &before), 0);
    for (uint32_t s = 0; s < kSectors; s += 248) {
        const uint32_t n = std::min<uint32_t>(248, kSectors - s);
        ASSERT_TRUE(Command(27, {4, s, n}, 0, nullptr));
        ASSERT_TRUE(Command(27, {7, s, n}, 0, nullptr));
    }
    EXPECT_GE(WaitIdle(), 0);
    EXPECT_EQ(DiskError().first, 0u);
    struct stat after {};
    ASSERT_EQ(stat(DiskPath().c_str(), &after), 0);
    EXPECT_EQ(after.st_blocks, before.st_blocks) << "blocks allocated by writing back zeros";
    EXPECT_EQ(ReadImageSector(1000), Pattern(1));
    EXPECT_EQ(ReadImageSector(2001), Pattern(3));
    // Zeros over data are written, whether the data is alone or next to a hole.
    std::vector<uint32_t> r;
    ASSERT_TRUE(Command(27, {3, 2000, 1}, 1, &r));
    ASSERT_TRUE(SendWords(std::vector<uint32_t>(256, 0)));
    ASSERT_EQ(ReadWords(1), std::vector<uint32_t>{1});
    EXPECT_EQ(ReadImageSector(2000), std::vector<uint8_t>(512, 0));
    EXPECT_EQ(ReadImageSector(2001), Pattern(3));
    // A data sector written into a hole is found again after the hole was looked at.
    ASSERT_TRUE(Command(27, {3, 5000, 2}, 1, &r));
    ASSERT_TRUE(SendWords(std::vector<uint32_t>(256, 0)));
    ASSERT_EQ(ReadWords(1), std::vector<uint32_t>{1});
    ASSERT_TRUE(SendWords(SectorWords(Pattern(4))));
    ASSERT_EQ(ReadWords(1), std::vector<uint32_t>{1});
    ASSERT_TRUE(Command(27, {3, 5001, 1}, 1, &r));
    ASSERT_TRUE(SendWords(std::vector<uint32_t>(256, 0)));
    ASSERT_EQ(ReadWords(1), std::vector<uint32_t>{1});
    EXPECT_EQ(ReadImageSector(5001), std::vector<uint8_t>(512, 0)) << "zeros over the new data";
    // Data the host puts into a buffer that a hole had filled with zeros goes to the disk.
    ASSERT_TRUE(Command(27, {4, 7000, 4}, 0, nullptr));
    ASSERT_TRUE(Command(27, {6, 256}, 0, nullptr));
    ASSERT_TRUE(SendWords(SectorWords(Pattern(5))));
    ASSERT_TRUE(Command(27, {7, 7100, 2}, 0, nullptr));
    EXPECT_GE(WaitIdle(), 0);
    EXPECT_EQ(ReadImageSector(7100), Pattern(5));
    EXPECT_EQ(ReadImageSector(7101), std::vector<uint8_t>(512, 0));
}

TEST_F(EmuDiskTest, BadSectorShowsInTheSurfaceRead) {
    config_.bad_sectors = {{500, 502}, {900, 900}};
    ReattachCard();
    LoadFirmware();
    ASSERT_TRUE(Command(27, {4, 400, 248}, 0, nullptr));
    ASSERT_TRUE(Command(27, {7, 400, 248}, 0, nullptr)) << "taken while the read runs";
    EXPECT_GE(WaitIdle(), 0);
    auto e = DiskError();
    EXPECT_NE(e.first, 0u);
    EXPECT_EQ(e.second, 500u) << "the first bad sector of the range";
    EXPECT_EQ(DiskError().first, 0u) << "reported once";
    ASSERT_TRUE(Command(27, {4, 503, 248}, 0, nullptr));
    EXPECT_GE(WaitIdle(), 0);
    EXPECT_EQ(DiskError().first, 0u) << "the sectors after the bad run are good";
    // Host transfers of a bad sector work: only the surface read reports it.
    std::vector<uint32_t> r;
    ASSERT_TRUE(Command(27, {2, 900, 1}, 258, &r));
    EXPECT_EQ(r[257], 1u);
}

TEST_F(EmuDiskTest, BufferRoundTripOfOneHundredSectors) {
    LoadFirmware();
    std::vector<uint32_t> words(25600);
    std::iota(words.begin(), words.end(), 0u);
    for (auto &w : words)
        w &= 0xFFFF;
    ASSERT_TRUE(Command(27, {6, 25600}, 0, nullptr));
    ASSERT_TRUE(SendWords(words));
    std::vector<uint32_t> r;
    ASSERT_TRUE(Command(27, {5, 25600}, 25600, &r));
    EXPECT_EQ(r, words);
    PlatClockAdvance(1);
    EXPECT_FALSE(ReplyWaiting());
}

TEST_F(EmuDiskTest, ChangedReadBackWord) {
    config_.changed_readback_word = 17;
    ReattachCard();
    LoadFirmware(false);
    ASSERT_TRUE(Command(27, {6, 256}, 0, nullptr));
    ASSERT_TRUE(SendWords(Words256()));
    std::vector<uint32_t> r;
    ASSERT_TRUE(Command(27, {5, 256}, 256, &r));
    for (uint32_t i = 0; i < 256; ++i) {
        if (i == 17) {
            EXPECT_NE(r[i], i) << "the changed word";
        } else {
            EXPECT_EQ(r[i], i) << "word " << i;
        }
    }
}

TEST_F(EmuDiskTest, DriveStartUpTime) {
    struct {
        uint32_t startupMs;
        bool absent;
        uint32_t size;
    } cases[] = {{300, false, kSectors}, {15000, false, kSectors}, {25000, false, kSectors}, {300, true, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE("start-up " + std::to_string(c.startupMs) + " ms" + (c.absent ? ", no drive" : ""));
        Card().Config().drive_startup_ms = c.startupMs;
        Card().Config().drive_absent = c.absent;
        LoadFirmware(false);
        ASSERT_TRUE(SendVector(27));
        ASSERT_TRUE(SendWord(0));
        uint32_t w = 0;
        EXPECT_FALSE(ReadWord(&w, c.startupMs - 50)) << "answered before the drive started";
        EXPECT_TRUE(ReadWord(&w, 100)) << "no answer once started";
        EXPECT_EQ(w, c.size);
    }
}

TEST_F(EmuDiskTest, RecalibrationStatus) {
    LoadFirmware();
    std::vector<uint32_t> r;
    ASSERT_TRUE(Command(24, {2}, 1, &r));
    EXPECT_EQ(r[0], 0u) << "never recalibrated";
    ASSERT_TRUE(Command(27, {1}, 0, nullptr));
    ASSERT_TRUE(Command(24, {2}, 1, &r));
    EXPECT_EQ(r[0], 2u) << "running";
    EXPECT_NE(Status() & 0x3F, 0);
    EXPECT_GE(WaitIdle(), 0);
    ASSERT_TRUE(Command(24, {2}, 1, &r));
    EXPECT_EQ(r[0], 1u) << "done";
}

TEST_F(EmuDiskTest, ImageIsSparseSizedAndLocked) {
    struct stat st {};
    ASSERT_EQ(stat(DiskPath().c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), uint64_t{kSectors} * 512);
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{kSectors} * 512 / 4) << "not sparse";
    std::string error;
    qvemu::CardConfig second = config_;
    second.port = 0x310;
    EXPECT_FALSE(qvemu::Card::Create(second, &error)) << "two cards on one image";
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    second.disk = TempDir() + "/missing-dir/disk.img";
    EXPECT_FALSE(qvemu::Card::Create(second, &error));
    EXPECT_NE(error.find("cannot"), std::string::npos) << error;
}

TEST_F(EmuDiskTest, StatusWordCarriesTheDigitalInput) {
    LoadFirmware(false);
    struct {
        unsigned rate;
        long status;
    } cases[] = {{44100, 0x000}, {48000, 0x080}, {32000, 0x0C0}, {0, 0x140}};
    for (const auto &c : cases) {
        SCOPED_TRACE("digital input " + std::to_string(c.rate));
        Card().Config().digital_input = c.rate;
        EXPECT_EQ(Status(), c.status);
    }
}

TEST_F(EmuDiskTest, AudioBufferMinimum) {
    LoadFirmware(false);
    std::vector<uint32_t> r;
    ASSERT_TRUE(Command(24, {13}, 1, &r));
    EXPECT_GE(r[0], 44100u / 16) << "enough buffered";
    Card().Config().low_audio_buffer = true;
    ASSERT_TRUE(Command(24, {13}, 1, &r));
    EXPECT_LT(r[0], 22050u / 16) << "low buffer below a sixteenth of any rate";
}

} // namespace

// write_limit: after the given number of further sector writes the drive writes nothing more,
// from the host or from the buffer, as at a power loss; reads go on.
TEST_F(EmuDiskTest, WriteLimitStopsEveryWriteOfTheDrive) {
    LoadFirmware();
    for (uint32_t s = 20; s < 26; ++s)
        WriteImageSector(s, Pattern(s));
    Card().Config().write_limit = 2;
    std::vector<uint32_t> r;
    ASSERT_TRUE(Command(27, {3, 20, 3}, 1, &r));
    const uint32_t statuses[3] = {1, 1, 0};
    for (uint32_t st : statuses) {
        ASSERT_TRUE(SendWords(SectorWords(Pattern(99))));
        EXPECT_EQ(ReadWords(1), std::vector<uint32_t>{st});
        if (st == 0)
            break;
    }
    EXPECT_EQ(ReadImageSector(21), Pattern(99));
    EXPECT_EQ(ReadImageSector(22), Pattern(22)) << "the third write never reached the image";
    ASSERT_TRUE(Command(27, {7, 24, 2}, 0, nullptr)) << "buffer to disk";
    EXPECT_EQ(ReadImageSector(24), Pattern(24)) << "nor any write from the buffer";
    ASSERT_TRUE(Command(27, {2, 23, 1}, 258, &r));
    EXPECT_EQ(r[257], 1u) << "reads go on";
    WriteImageSector(25, Pattern(7));
    EXPECT_EQ(ReadImageSector(25), Pattern(7)) << "the image itself stays writable for tests";
}

// failing_transfer: the Nth sector transfer after the key is set fails, once, read or write.
TEST_F(EmuDiskTest, FailingTransferFailsTheNthOnce) {
    LoadFirmware();
    Card().Config().failing_transfer = 3;
    std::vector<uint32_t> r;
    ASSERT_TRUE(Command(27, {2, 30, 2}, 1 + 2 * 257, &r));
    EXPECT_EQ(r[257], 1u);
    EXPECT_EQ(r[514], 1u);
    ASSERT_TRUE(Command(27, {3, 30, 1}, 1, &r));
    ASSERT_TRUE(SendWords(SectorWords(Pattern(5))));
    EXPECT_EQ(ReadWords(1), std::vector<uint32_t>{0}) << "the third transfer";
    EXPECT_NE(ReadImageSector(30), Pattern(5));
    ASSERT_TRUE(Command(27, {3, 30, 1}, 1, &r));
    ASSERT_TRUE(SendWords(SectorWords(Pattern(5))));
    EXPECT_EQ(ReadWords(1), std::vector<uint32_t>{1}) << "the fourth goes through";
    EXPECT_EQ(ReadImageSector(30), Pattern(5));
}
