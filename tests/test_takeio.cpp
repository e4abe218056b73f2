// Take audio on an emulated card: what reaches the disk image and which sector transfers the
// card received, for reads and writes in chunks, partly covered sectors, the byte order and
// the failures.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "takecard.h"

namespace {

// Counted in samples. Divided by 256 it gives sector 128, the number that the expected transfers
// below start from.
constexpr LONG kArea = QV_TAKE_AREA_START;

// The multiplier is odd, so the low 16 bits repeat only after 65536 samples. Data shifted by a
// sector or a chunk therefore cannot match by chance. Sample 0 is 0x1234 and sample 1 is 0x3123.
int16_t Pattern(LONG k) { return static_cast<int16_t>(k * 7919 + 0x1234); }

// Values depend on the index and not on the position in the vector, so Patterned(200, 300) equals
// that stretch of a longer pattern. A salt other than 0 changes each value, which tells new data
// from the pattern it replaces.
std::vector<int16_t> Patterned(LONG lFrom, LONG lCount, int16_t nSalt = 0) {
    std::vector<int16_t> v;
    for (LONG k = lFrom; k < lFrom + lCount; ++k)
        v.push_back(static_cast<int16_t>(Pattern(k) ^ nSalt));
    return v;
}

// Shorthand for the expected trace: the first sector and the number of sectors, with the flag
// telling reads from writes.
DiskCmd Rd(uint32_t first, uint32_t count) { return {false, first, count}; }
DiskCmd Wr(uint32_t first, uint32_t count) { return {true, first, count}; }

} // namespace

class TakeIoTest : public TakeCardTest {
  protected:
    // One take at the start of the take area, its sectors and the next ones patterned.
    tagSTAMP MakeTake(LONG lLen) {
        const tagSTAMP st = Create(1, lLen);
        // Covers at least one sector behind the take, so a write past its end shows. For 1000
        // samples it is five sectors, of which the take uses four.
        PutDiskSamples(kArea, Patterned(0, (lLen / 256 + 2) * 256));
        // Comes last, so that the trace a test looks at holds none of the transfers made by the
        // setup.
        Card().ClearTrace();
        return st;
    }
};

TEST_F(TakeIoTest, SampleByteOrder) {
    const tagSTAMP st = MakeTake(1000);
    auto sect = ReadImageSector(128);
    // Two different bytes, put straight into the image, so swapped bytes would read as 0x3412.
    sect[0] = 0x12;
    sect[1] = 0x34;
    WriteImageSector(128, sect);

    int16_t s = 0;
    int32_t n = 1;
    ASSERT_EQ(qvTakeRead(hQV, &st, 0, &s, &n), QV_OK);
    EXPECT_EQ(static_cast<uint16_t>(s), 0x1234);
    EXPECT_EQ(n, 1);
    // Even a single sample is fetched as a whole sector.
    EXPECT_EQ(DiskCmds(), (std::vector<DiskCmd>{Rd(128, 1)})) << Describe(DiskCmds());

    const int16_t w = 0x5678;
    n = 1;
    // Sample 1 occupies bytes 2 and 3 of the sector. The rest of the sector has to be read first
    // and written back, or sample 0 would be lost.
    ASSERT_EQ(qvTakeWrite(hQV, &st, 1, &w, &n), QV_OK);
    sect = ReadImageSector(128);
    EXPECT_EQ(sect[2], 0x56) << "high byte first on the disk";
    EXPECT_EQ(sect[3], 0x78);
    EXPECT_EQ(sect[0], 0x12) << "the sample before was kept";
}

TEST_F(TakeIoTest, ReadWithinAndAcrossSectors) {
    const tagSTAMP st = MakeTake(1000);
    std::vector<int16_t> buf(300, 0);
    int32_t n = 300;
    // Samples 200 to 499 lie in the take's first two sectors, which are fetched with one command
    // although both are used in part.
    ASSERT_EQ(qvTakeRead(hQV, &st, 200, buf.data(), &n), QV_OK);
    EXPECT_EQ(n, 300);
    EXPECT_EQ(buf, Patterned(200, 300));
    EXPECT_EQ(DiskCmds(), (std::vector<DiskCmd>{Rd(128, 2)})) << "one chunk: " << Describe(DiskCmds());
}

TEST_F(TakeIoTest, ReadInChunksOf127Sectors) {
    // 157 sectors, one chunk of 127 and a rest of 30. The take is a sector longer because the read
    // starts at sample 256, so it ends exactly at the take's end.
    const LONG kLen = 157 * 256;
    const tagSTAMP st = MakeTake(kLen + 256);
    std::vector<int16_t> buf(kLen, 0);
    int32_t n = kLen;
    ASSERT_EQ(qvTakeRead(hQV, &st, 256, buf.data(), &n), QV_OK);
    EXPECT_EQ(n, kLen);
    EXPECT_EQ(buf, Patterned(256, kLen));
    EXPECT_EQ(DiskCmds(), (std::vector<DiskCmd>{Rd(129, 127), Rd(256, 30)})) << Describe(DiskCmds());

    // A failing sector in the second chunk: the count tells the first chunk was delivered.
    Card().ClearTrace();
    // The second chunk covers sectors 256 to 285, so sector 260 fails after the first chunk is
    // complete.
    Card().Config().failing_sectors.push_back({260, 260});
    const int nBlocks = PlatGlobalLiveBlocks();
    std::vector<int16_t> buf2(kLen, 0);
    n = kLen;
    EXPECT_EQ(qvTakeRead(hQV, &st, 256, buf2.data(), &n), QVERR_DISK_IO);
    // On a disk error the count is not cleared but tells how many samples at the start of the
    // buffer are good.
    EXPECT_EQ(n, 127 * 256);
    EXPECT_EQ(std::vector<int16_t>(buf2.begin(), buf2.begin() + 127 * 256), Patterned(256, 127 * 256));
    EXPECT_EQ(PlatGlobalLiveBlocks(), nBlocks) << "the bounce buffer was not freed";
}

TEST_F(TakeIoTest, ReadFromMidSectorInChunks) {
    // 70000 samples from sample 100 of a sector: 274 sectors, chunks of 127, 127 and 20.
    const tagSTAMP st = MakeTake(80000);
    std::vector<int16_t> buf(70000, 0);
    int32_t n = 70000;
    // 356 is one sector and 100 samples, so the first chunk starts at sector 129. It yields 100
    // samples fewer than its 127 sectors hold, and the later chunks start on sector boundaries.
    ASSERT_EQ(qvTakeRead(hQV, &st, 356, buf.data(), &n), QV_OK);
    EXPECT_EQ(n, 70000);
    EXPECT_EQ(buf, Patterned(356, 70000));
    EXPECT_EQ(DiskCmds(), (std::vector<DiskCmd>{Rd(129, 127), Rd(256, 127), Rd(383, 20)})) << Describe(DiskCmds());
}

// Each case writes a run of new samples into a 600-sample take whose sectors and the ones
// after it are patterned; everything outside the run must stay as it was.
TEST_F(TakeIoTest, WriteKeepsSamplesOutsideTheRange) {
    struct Case {
        const char *name;
        LONG off, count;
        std::vector<DiskCmd> cmds;
    };
    // A sector that is partly covered is read first, to keep its other samples; a fully covered
    // one is not. Samples 100 to 355 cover part of two sectors, so there are two single reads, but
    // the result goes out in one write. In the last case the samples behind the take's end in
    // sector 130 are kept too.
    const std::vector<Case> cases = {
        {"inside one sector", 10, 100, {Rd(128, 1), Wr(128, 1)}},
        {"a sector's start", 0, 100, {Rd(128, 1), Wr(128, 1)}},
        {"a sector's end", 156, 100, {Rd(128, 1), Wr(128, 1)}},
        {"across two sectors", 100, 256, {Rd(128, 1), Rd(129, 1), Wr(128, 2)}},
        {"two whole sectors", 0, 512, {Wr(128, 2)}},
        {"one whole sector", 256, 256, {Wr(129, 1)}},
        {"up to the take's end, inside its last sector", 500, 100, {Rd(129, 1), Rd(130, 1), Wr(129, 2)}},
    };
    const tagSTAMP st = MakeTake(600);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, because the writes of earlier cases stay on the disk. Four
        // sectors are one more than the take uses.
        const std::vector<int16_t> before = DiskSamples(kArea, 4 * 256);
        const std::vector<int16_t> data = Patterned(c.off, c.count, 0x7FFF);
        Card().ClearTrace();
        int32_t n = c.count;
        ASSERT_EQ(qvTakeWrite(hQV, &st, c.off, data.data(), &n), QV_OK);
        EXPECT_EQ(n, c.count);
        EXPECT_EQ(DiskCmds(), c.cmds) << Describe(DiskCmds());
        std::vector<int16_t> want = before;
        std::copy(data.begin(), data.end(), want.begin() + c.off);
        EXPECT_EQ(DiskSamples(kArea, 4 * 256), want);
    }
}

TEST_F(TakeIoTest, CountAndOffsetChecks) {
    const tagSTAMP st = MakeTake(1000);
    std::vector<int16_t> buf(2000, 0);
    struct Case {
        const char *name;
        int32_t off, count;
        QVRESULT want;
    };
    // The end of the range may equal the take's length but not pass it: 900 + 100 is 1000, 900 +
    // 101 is 1001. In the last case a 32-bit sum of offset and count would overflow to a negative
    // number and seem to lie within the take.
    const Case cases[] = {
        {"count 0", 0, 0, QVERR_BAD_PARAM},
        {"ends at the take's end", 900, 100, QV_OK},
        {"one past the take's end", 900, 101, QVERR_BAD_PARAM},
        {"offset at the end", 1000, 1, QVERR_BAD_PARAM},
        {"negative offset", -1, 10, QVERR_BAD_PARAM},
        {"negative count", 10, -10, QVERR_BAD_PARAM},
        {"sum beyond 32 bits", 500, INT32_MAX, QVERR_BAD_PARAM},
    };
    for (const Case &c : cases) {
        for (bool write : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (write ? ", writing" : ", reading"));
            Card().ClearTrace();
            // The count goes in as the request and comes out as the samples moved, so it has to be
            // set before each call.
            int32_t n = c.count;
            const QVRESULT r =
                write ? qvTakeWrite(hQV, &st, c.off, buf.data(), &n) : qvTakeRead(hQV, &st, c.off, buf.data(), &n);
            EXPECT_EQ(r, c.want);
            if (r != QV_OK) {
                // A refused call reports 0 samples and starts no transfer, so a caller that looks
                // at the count alone is not misled.
                EXPECT_EQ(n, 0);
                EXPECT_TRUE(DiskCmds().empty()) << Describe(DiskCmds());
            } else {
                EXPECT_EQ(n, c.count);
            }
        }
    }
}

TEST_F(TakeIoTest, RefusedWithoutTouchingTheDisk) {
    const tagSTAMP st = MakeTake(1000);
    std::vector<int16_t> buf(100, 0);
    const tagSTAMP none = MakeStamp(9);
    int32_t n = 100;
    EXPECT_EQ(qvTakeRead(hQV, &none, 0, buf.data(), &n), QVERR_TAKE_NOT_FOUND);
    EXPECT_EQ(n, 0);
    n = 100;
    EXPECT_EQ(qvTakeWrite(0, &st, 0, buf.data(), &n), QVERR_BAD_HANDLE);
    EXPECT_EQ(n, 0);

    // Reading is refused on a busy card just as writing is, and both clear the count.
    Rec()->BusyStat = QVERR_BUSY_PLAYREC;
    n = 100;
    EXPECT_EQ(qvTakeWrite(hQV, &st, 0, buf.data(), &n), QVERR_BUSY_PLAYREC);
    EXPECT_EQ(n, 0);
    n = 100;
    EXPECT_EQ(qvTakeRead(hQV, &st, 0, buf.data(), &n), QVERR_BUSY_PLAYREC);
    EXPECT_EQ(n, 0);
    Rec()->BusyStat = 0;

    const int nBlocks = PlatGlobalLiveBlocks();
    for (bool write : {false, true}) {
        SCOPED_TRACE(write ? "writing" : "reading");
        // Armed again for each direction. The transfer needs a global buffer, and without one it
        // has to give up before the disk is touched and leave no block behind.
        PlatFailGlobalAlloc(1, 0);
        n = 100;
        const QVRESULT r = write ? qvTakeWrite(hQV, &st, 0, buf.data(), &n) : qvTakeRead(hQV, &st, 0, buf.data(), &n);
        EXPECT_EQ(r, QVERR_NO_GLOBAL_MEM);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(PlatGlobalLiveBlocks(), nBlocks);
    }
    // Ends the fault injection, so that later allocations are not affected.
    PlatResetAllocFaults();
    EXPECT_TRUE(DiskCmds().empty()) << Describe(DiskCmds());
}

TEST_F(TakeIoTest, FailedWriteCountsTheChunksWritten) {
    const LONG kLen = 200 * 256;
    const tagSTAMP st = MakeTake(kLen);
    // This is sector 258. The first chunk ends at sector 254, so the failure falls into the
    // second, which has 73 sectors.
    Card().Config().failing_sectors.push_back({128 + 130, 128 + 130});
    const std::vector<int16_t> data = Patterned(0, kLen, 0x5555);
    int32_t n = kLen;
    EXPECT_EQ(qvTakeWrite(hQV, &st, 0, data.data(), &n), QVERR_DISK_IO);
    // The count stands for whole chunks: sectors 255 to 257 lie before the failing one but are not
    // counted.
    EXPECT_EQ(n, 127 * 256);
    Card().Config().failing_sectors.clear();
    // The samples counted must really be on the disk, in the take's first 127 sectors.
    EXPECT_EQ(DiskSamples(kArea, 127 * 256), std::vector<int16_t>(data.begin(), data.begin() + 127 * 256));
}

// Buffers filled ahead of playing may hold samples that a write has just replaced, so a write
// resets the flag. A read leaves it alone, and reading first shows that the reset comes from the
// write.
TEST_F(TakeIoTest, WriteDropsPreparedPlayBuffers) {
    const tagSTAMP st = MakeTake(1000);
    int16_t s = 1;
    int32_t n = 1;
    Rec()->fPreFilledBufs = 1;
    ASSERT_EQ(qvTakeRead(hQV, &st, 0, &s, &n), QV_OK);
    EXPECT_EQ(Rec()->fPreFilledBufs, 1) << "a read changes nothing the card plays";
    n = 1;
    ASSERT_EQ(qvTakeWrite(hQV, &st, 0, &s, &n), QV_OK);
    EXPECT_EQ(Rec()->fPreFilledBufs, 0);
}

TEST_F(TakeIoTest, RandomWritesReadBackEqual) {
    // The length is no multiple of 256, so the last sector belongs to the take with its first 77
    // samples only.
    const LONG kLen = 300 * 256 + 77;
    const tagSTAMP st = MakeTake(kLen);
    // Starts as a copy of the disk and gets each write as well, so it is what the take should hold
    // at any step.
    std::vector<int16_t> model = DiskSamples(kArea, kLen);
    // A fixed seed gives the same generator sequence on each run, so a failing step can be
    // repeated.
    std::mt19937 rng(20240611);
    auto pick = [&](LONG lo, LONG hi) { return std::uniform_int_distribution<LONG>(lo, hi)(rng); };
    for (int i = 0; i < 60; ++i) {
        const LONG off = pick(0, kLen - 1);
        // The count is cut so that the range ends within the take. Up to 700 samples touch a few
        // sectors; each tenth step may reach 40000, which is more than one chunk of 127 sectors.
        // Those steps have even numbers, so the long ones are writes.
        const LONG count = pick(1, std::min<LONG>(kLen - off, i % 10 == 0 ? 40000 : 700));
        SCOPED_TRACE("step " + std::to_string(i) + ": offset " + std::to_string(off) + " count " +
                     std::to_string(count));
        int32_t n = count;
        if (i % 2 == 0) {
            std::vector<int16_t> data(count);
            for (auto &s : data)
                s = static_cast<int16_t>(rng());
            ASSERT_EQ(qvTakeWrite(hQV, &st, off, data.data(), &n), QV_OK);
            std::copy(data.begin(), data.end(), model.begin() + off);
        } else {
            std::vector<int16_t> got(count, 0);
            ASSERT_EQ(qvTakeRead(hQV, &st, off, got.data(), &n), QV_OK);
            ASSERT_TRUE(std::equal(got.begin(), got.end(), model.begin() + off))
                << "read differs from what was written";
        }
        EXPECT_EQ(n, count);
    }
    // Compares the whole take, including parts that no read happened to visit.
    EXPECT_EQ(DiskSamples(kArea, kLen), model);
    // The last 179 samples of the take's last sector are outside it and must still hold the
    // pattern.
    EXPECT_EQ(DiskSamples(kArea + kLen, 256 - 77), Patterned(kLen, 256 - 77)) << "after the take's end";
}

// The largest drive the card reports: a take whose samples run on past the largest signed
// 32-bit sample address, so that its sectors from 0x800000 on lie behind that address.
class HugeDriveTakeIoTest : public TakeIoTest {
  protected:
    // Sample 0x10000 of the take is address 0x80000000, one more than a signed 32-bit number can
    // hold. Half of the take lies on each side of it.
    static constexpr LONG kSs = 0x7FFF0000;
    static constexpr LONG kLen = 0x20000;
    void Configure(qvemu::CardConfig &c) override { c.sectors = 16777215; }
    void PrepareImage() override {
        // The entry is written by hand because a creation would put the take at the start of the
        // empty area.
        TAKE tk{};
        tk.ss = kSs;
        tk.len = kLen;
        std::memset(tk.idstr, ' ', sizeof(tk.idstr));
        tk.Stmp = MakeStamp(1);
        tk.nxt = QV_TAKE_NONE;
        WriteDiskTable(0, {tk});
    }
};

TEST_F(HugeDriveTakeIoTest, SamplesBehindTheLargestAddress) {
    const tagSTAMP st = MakeStamp(1);
    const uint32_t kSect = 0x800000; // sample address 2^31
    std::vector<uint8_t> sect(512);
    // Neighbouring bytes differ, so a swapped or shifted sample would show.
    for (size_t i = 0; i < sect.size(); ++i)
        sect[i] = static_cast<uint8_t>(i * 3 + 1);
    WriteImageSector(kSect, sect);
    Card().ClearTrace();

    // From 16 samples before that address to 16 after it: two sectors in one chunk.
    std::vector<int16_t> buf(32, 0);
    int32_t n = 32;
    // The range straddles the boundary: the last 16 samples of sector 0x7FFFFF and the first 16 of
    // sector 0x800000.
    ASSERT_EQ(qvTakeRead(hQV, &st, 0x10000 - 16, buf.data(), &n), QV_OK);
    EXPECT_EQ(n, 32);
    EXPECT_EQ(DiskCmds(), (std::vector<DiskCmd>{Rd(kSect - 1, 2)})) << Describe(DiskCmds());
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(static_cast<uint16_t>(buf[16 + k]), sect[2 * k] << 8 | sect[2 * k + 1]) << "sample " << k;

    // Writing the take's last sample reads and writes its last sector only.
    Card().ClearTrace();
    const int16_t s = 0x4321;
    n = 1;
    ASSERT_EQ(qvTakeWrite(hQV, &st, kLen - 1, &s, &n), QV_OK);
    // The sum is 0x8000FFFF, too large for a signed 32-bit number, so it is formed in 64 bits.
    // Divided by 256 it gives sector 0x8000FF.
    const uint32_t kLast = static_cast<uint32_t>((static_cast<int64_t>(kSs) + kLen - 1) / 256);
    EXPECT_EQ(DiskCmds(), (std::vector<DiskCmd>{Rd(kLast, 1), Wr(kLast, 1)})) << Describe(DiskCmds());
    const std::vector<uint8_t> last = ReadImageSector(kLast);
    // The last sample sits in the last two bytes of the sector, high byte first.
    EXPECT_EQ(last[510], 0x43);
    EXPECT_EQ(last[511], 0x21);
}

// A table the open accepts with takes that start in the table area: one wholly inside it, one
// that runs on into the take area. Their audio may be read, never written below the take area,
// and no new take lands there.
class LowTakeIoTest : public TakeIoTest {
  protected:
    static constexpr LONG kInsideSs = 512, kInsideLen = 300; // sectors 2 and 3
    // The first 100 samples lie below the take area, so sample 100 is the first one that may be
    // written.
    static constexpr LONG kAcrossSs = kArea - 100, kAcrossLen = 400;
    void PrepareImage() override {
        TAKE tk[2] = {};
        for (int i = 0; i < 2; ++i) {
            tk[i].ss = i == 0 ? kInsideSs : kAcrossSs;
            tk[i].len = i == 0 ? kInsideLen : kAcrossLen;
            std::memset(tk[i].idstr, ' ', sizeof(tk[i].idstr));
            tk[i].Stmp = MakeStamp(static_cast<BYTE>(i + 1));
            // Links the takes in disk order, slot 0 and then slot 1, which ends the list.
            tk[i].nxt = i == 0 ? 1 : QV_TAKE_NONE;
        }
        WriteDiskTable(0, {tk[0], tk[1]});
    }
};

TEST_F(LowTakeIoTest, NeverWrittenBelowTheTakeArea) {
    const tagSTAMP inside = MakeStamp(1), across = MakeStamp(2);
    std::vector<int16_t> buf(64, 0x5555);
    // Each write has two samples. At offset 99 one of them lies below the take area and the other
    // inside, and the whole write is refused. The offset 298 is the very end of the inside take,
    // so no part of that take can be written.
    const struct {
        const tagSTAMP *st;
        int32_t lOffs;
    } refused[] = {{&inside, 0}, {&inside, kInsideLen - 2}, {&across, 0}, {&across, 99}};
    for (const auto &c : refused) {
        SCOPED_TRACE(c.lOffs);
        int32_t n = 2;
        EXPECT_EQ(qvTakeWrite(hQV, c.st, c.lOffs, buf.data(), &n), QVERR_BAD_PARAM);
        EXPECT_EQ(n, 0);
    }
    EXPECT_TRUE(DiskCmds().empty()) << "refused before anything moves: " << Describe(DiskCmds());
    int32_t n = 64;
    // Starts exactly at the boundary, one sample after the last refused offset.
    EXPECT_EQ(qvTakeWrite(hQV, &across, 100, buf.data(), &n), QV_OK) << "its part in the take area is written";
    n = 64;
    EXPECT_EQ(qvTakeRead(hQV, &inside, 0, buf.data(), &n), QV_OK) << "and every part read";

    // The gap after the inside take would start in the table: the next take goes after the
    // take that runs into the take area.
    Create(3, 100);
    // The take that runs into the area ends before sample 33068, in sector 129. The next free
    // sector is 130, which starts at 33280, or 512 samples into the area.
    EXPECT_EQ(DiskEntry(2).ss, kArea + 512) << "the new take follows the last sector of the other";
}
