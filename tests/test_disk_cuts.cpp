// Defragmenting a fragmented disk and formatting, cut by a drive that stops writing after
// every count of sector writes (as at a power loss): after a restart on the image the disk
// opens, the table's judge does not call it damaged, no take lost or changed a sample, and
// none is there twice.
// The suite cuts at a sample of the counts; QV_ALL_CUTS=1 cuts at every one
// (scripts/cut_loops.sh).
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cardstate.h"
#include "tablecheck.h"
#include "takecard.h"

namespace {

bool AllCuts() {
    const char *v = std::getenv("QV_ALL_CUTS");
    return v && *v && std::strcmp(v, "0") != 0;
}

// A take on the disk: first sector, sectors, stamp tag; a bad-sector run when tag is 0.
struct Placed {
    LONG first, sects;
    BYTE tag;
};

class DiskCutTest : public TakeCardTest {
  protected:
    static constexpr uint32_t kDrive = 1024;
    void Configure(qvemu::CardConfig &c) override {
        c.sectors = kDrive;
        c.drive_startup_ms = 0;
    }

    static std::vector<int16_t> Audio(const Placed &p) {
        std::vector<int16_t> v(static_cast<size_t>(p.sects * 256));
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<int16_t>(i * 13 + p.tag * 4099 + i / 256);
        return v;
    }

    // A fresh image holding these takes in chain order, with their audio, opened.
    void Lay(const std::vector<Placed> &takes) {
        CloseCard();
        FormatImage();
        for (uint32_t s = 128; s < kDrive; ++s)
            WriteImageSector(s, std::vector<uint8_t>(512, 0x5A));
        std::vector<TAKE> entries;
        for (size_t i = 0; i < takes.size(); ++i) {
            TAKE tk{};
            tk.ss = 256 * takes[i].first;
            tk.len = 256 * takes[i].sects;
            szStr2Str(tk.idstr, takes[i].tag ? ("t" + std::to_string(takes[i].tag)).c_str() : "Bad Sectors", 13);
            tk.ActSt = takes[i].tag ? 0 : 2;
            if (takes[i].tag) {
                tk.Stmp = MakeStamp(takes[i].tag);
                PutDiskSamples(tk.ss, Audio(takes[i]));
            }
            tk.nxt = i + 1 < takes.size() ? static_cast<WORD>(i + 1) : QV_TAKE_NONE;
            entries.push_back(tk);
        }
        WriteDiskTable(0, entries);
        OpenCard();
    }

    // Sector writes the drive makes for the work, counted without a cut.
    template <typename F> uint64_t WritesOf(F work) {
        constexpr int64_t kPlenty = 1 << 30;
        Card().Config().write_limit = kPlenty;
        work();
        const auto &st = Card().Internal();
        const uint64_t n = static_cast<uint64_t>(kPlenty - st.drive.FaultCounts().writesLeft);
        Card().Config().write_limit = -1;
        return n;
    }

    void Restart(QVRESULT want) {
        CloseCard();
        ReattachCard();
        expectOpen = want;
        OpenCard();
        expectOpen = QV_OK;
    }

    qvdisk::Verdict DiskVerdict() {
        std::vector<uint8_t> img;
        for (uint32_t s = 1; s <= QV_TAT_MAX_SECTORS; ++s) {
            const auto b = ReadImageSector(s);
            img.insert(img.end(), b.begin(), b.end());
        }
        const uint16_t cnt = static_cast<uint16_t>(img[0] | img[1] << 8);
        return qvdisk::CheckTable(img.data(), cnt, kDrive).verdict;
    }

    // The counts to cut at: all of them, or the first few, every step-th and the last few.
    static std::vector<uint64_t> Cuts(uint64_t total, uint64_t step) {
        std::vector<uint64_t> v;
        for (uint64_t n = 0; n < total; ++n)
            if (AllCuts() || n < 6 || n % step == 0 || n + 6 >= total)
                v.push_back(n);
        return v;
    }
};

// Overlapping moves (by way of free space), moves apart, a bad-sector run to pack around.
const std::vector<Placed> kFragmented = {{130, 4, 1}, {150, 6, 2}, {160, 2, 0}, {170, 30, 3}, {400, 10, 4}};

TEST_F(DiskCutTest, DefragmentCutAtAnyWriteLosesNoTake) {
    Lay(kFragmented);
    const uint64_t total = WritesOf([&] { ASSERT_EQ(qvDefragmentSDisk(hQV, 0), QV_OK); });
    ASSERT_GT(total, 40u) << "the run copies the takes' sectors";
    RecordProperty("writes", static_cast<int>(total));
    size_t nTrials = 0;
    for (uint64_t n : Cuts(total, 2)) {
        SCOPED_TRACE(testing::Message() << "cut after " << n << " of " << total << " writes");
        Lay(kFragmented);
        ++nTrials;
        Card().Config().write_limit = static_cast<int64_t>(n);
        const QVRESULT r = qvDefragmentSDisk(hQV, 0);
        EXPECT_TRUE(r == QV_OK || r == QVERR_DISK_IO) << r;
        Restart(QV_OK);
        EXPECT_NE(DiskVerdict(), qvdisk::Verdict::Damaged);
        // A move cut between entering the new place and dropping the old leaves no second take.
        int32_t lCount = -1;
        EXPECT_EQ(qvGetTakeCount(hQV, &lCount), QV_OK);
        EXPECT_EQ(lCount, 4);
        for (const Placed &p : kFragmented) {
            if (!p.tag)
                continue;
            const tagSTAMP st = MakeStamp(p.tag);
            std::vector<int16_t> got(static_cast<size_t>(p.sects * 256));
            int32_t lSize = static_cast<int32_t>(got.size());
            ASSERT_EQ(qvTakeRead(hQV, &st, 0, got.data(), &lSize), QV_OK) << "take " << int(p.tag);
            EXPECT_EQ(lSize, p.sects * 256);
            EXPECT_TRUE(got == Audio(p)) << "the audio of take " << int(p.tag);
        }
        if (HasFailure())
            break;
    }
    EXPECT_GE(nTrials, AllCuts() ? total : total / 2);
}

// The scan moves every sector inside the card back to its own place, and the table and label
// come last: a cut leaves an unformatted disk or a formatted empty one, never a label over a
// table that does not open, and the audio area as it was.
TEST_F(DiskCutTest, FormatCutAtAnyWriteLeavesNoHalfFormattedDisk) {
    Lay(kFragmented);
    std::vector<std::vector<uint8_t>> area;
    for (uint32_t s = 128; s < kDrive; ++s)
        area.push_back(ReadImageSector(s));
    const uint64_t total = WritesOf([&] { ASSERT_EQ(qvFormatSDisk(hQV, 0), QV_OK); });
    ASSERT_GT(total, 2u);
    RecordProperty("writes", static_cast<int>(total));
    for (uint64_t n : Cuts(total, 97)) {
        SCOPED_TRACE(testing::Message() << "cut after " << n << " of " << total << " writes");
        Lay(kFragmented);
        Card().Config().write_limit = static_cast<int64_t>(n);
        const QVRESULT r = qvFormatSDisk(hQV, 0);
        EXPECT_TRUE(r == QVERR_DISK_IO || r == QVERR_NOT_FORMATTED) << r;
        CloseCard();
        ReattachCard();
        HQV h = 0;
        const QVRESULT rOpen = qvOpen(0, static_cast<int16_t>(kPort), &h);
        hQV = h;
        EXPECT_TRUE(rOpen == QV_OK || rOpen == QVERR_NOT_FORMATTED) << rOpen;
        if (rOpen == QV_OK) {
            // Either nothing was written yet, or the label came last, over the fresh table.
            int32_t lCount = -1;
            EXPECT_EQ(qvGetTakeCount(hQV, &lCount), QV_OK);
            EXPECT_TRUE(lCount == 0 || (n == 0 && lCount == 4)) << lCount << " takes";
        }
        for (uint32_t s = 128; s < kDrive; s += 37)
            EXPECT_EQ(ReadImageSector(s), area[s - 128]) << "sector " << s;
        if (HasFailure())
            break;
    }
}

} // namespace
