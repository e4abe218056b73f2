// Reading a Sounddisk image without a card: the label, the table, and every inconsistency.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "diskimage.h"
#include "qvtest.h"

using namespace qvtool;

namespace {

// Builds small Sounddisk images byte by byte and checks what the image reader makes of them. An
// Entry describes one table row, Image writes the rows behind an optional label, and the tests
// read the file back into an ImageTable. That table is then either checked, which gives a list of
// complaints, or judged, which gives a verdict and the entries worth saving. The rows form a chain
// through their next fields, starting at the head, so table order and play order on the disk can
// differ. The last test looks at locking and at a file that is not there.
struct Entry {
    // Start and length count samples; a start of -1 marks an empty entry.
    int32_t ss, len;
    // Index of the next entry in the chain; 0xFFFF ends it.
    uint16_t next;
    const char *name = "take";
    // Fills all eight stamp bytes, so tag 7 reads back as 0707070707070707. Entries with equal
    // tags have the same stamp.
    uint8_t stampTag = 1;
    // The rate id sits above the two lowest bits, so this byte is 16.
    uint8_t flags = 4 << 2; // rate id 4
};

class ToolDiskImage : public QvDirTest {
  protected:
    // A label (when labelled) and a table of the entries, linked as given.
    std::string Image(bool labelled, uint16_t cnt, uint16_t head, const std::vector<Entry> &entries) {
        // 200 zeroed sectors, far fewer than the 1024 the checks are told of: the drive's size is
        // passed in, not taken from the file. Even the 2100 rows of the largest count would end at
        // byte 67716 of these 102400.
        std::vector<uint8_t> img(512 * 200);
        if (labelled)
            std::strcpy(reinterpret_cast<char *>(img.data()), kDiskLabel);
        // The table starts at the second sector with the count and the head, low byte first: a
        // count of 2100 (0x0834) is stored as 0x34, 0x08.
        uint8_t *t = img.data() + 512;
        t[0] = static_cast<uint8_t>(cnt);
        t[1] = static_cast<uint8_t>(cnt >> 8);
        t[2] = static_cast<uint8_t>(head);
        t[3] = static_cast<uint8_t>(head >> 8);
        for (size_t i = 0; i < entries.size(); ++i) {
            // Rows of 32 bytes follow the 4-byte header, so entry 2 starts 68 bytes into the
            // table. In a row the start is at 0, the length at 4, the name at 8, the flags at 21,
            // the stamp at 22 and the next index at 30.
            uint8_t *e = t + 4 + 32 * i;
            std::memcpy(e, &entries[i].ss, 4);
            std::memcpy(e + 4, &entries[i].len, 4);
            // Names are padded with spaces and have no closing zero. One longer than 13 characters
            // would run into the flags byte.
            std::memset(e + 8, ' ', 13);
            std::memcpy(e + 8, entries[i].name, std::strlen(entries[i].name));
            e[21] = entries[i].flags;
            std::memset(e + 22, entries[i].stampTag, 8);
            e[30] = static_cast<uint8_t>(entries[i].next);
            e[31] = static_cast<uint8_t>(entries[i].next >> 8);
        }
        return Put("disk.img", std::string(img.begin(), img.end()));
    }
    // The default of 1024 sectors at 256 samples each puts the end of the drive at sample 262144.
    std::vector<std::string> Problems(const std::string &path, uint32_t sectors = 1024) {
        ImageTable table;
        std::string err;
        EXPECT_TRUE(ReadImageTable(path, &table, &err)) << err;
        return CheckImageTable(table, sectors);
    }
};

} // namespace

TEST_F(ToolDiskImage, ReadsTheTakesOfAGoodDisk) {
    // The chain runs from entry 2 to entry 0, against table order, and skips the empty entry 1.
    // The first take ends at 32768 + 256 = 33024, just where the second starts, which is no
    // overlap.
    std::string path = Image(true, 3, 2, {{33024, 1000, 0xFFFF, "second", 2}, {-1, 0, 0}, {32768, 256, 0, "first", 3}});
    ImageTable table;
    std::string err;
    ASSERT_TRUE(ReadImageTable(path, &table, &err)) << err;
    EXPECT_TRUE(table.labelled);
    ASSERT_EQ(3u, table.entries.size());
    EXPECT_EQ("second", table.entries[0].name);
    EXPECT_EQ(4u, table.entries[0].rateId);
    EXPECT_EQ(33024, table.entries[0].ss);
    EXPECT_TRUE(table.entries[1].Empty());
    EXPECT_EQ(3, table.entries[2].stamp.btDay);
    EXPECT_EQ(std::vector<std::string>{}, CheckImageTable(table, 1024));
    // An empty table, with its head at 0xFFFF, is consistent too.
    EXPECT_EQ(std::vector<std::string>{}, Problems(Image(true, 0, 0xFFFF, {})));
}

TEST_F(ToolDiskImage, ReportsEveryInconsistency) {
    const struct {
        const char *what;
        bool labelled;
        uint16_t cnt, head;
        std::vector<Entry> entries;
        // Fragments to look for, so a message may say more. For the take beyond the drive, the end
        // is 32768 + 1024 * 256 = 294912.
        std::vector<const char *> problems;
    } cases[] = {
        {"no label", false, 0, 0xFFFF, {}, {"not formatted"}},
        {"head beyond the table", true, 1, 1, {{-1, 0, 0}}, {"the table's first take is entry 1, beyond"}},
        {"zero length and overlap, both reported",
         true,
         2,
         0,
         {{32768, 0, 1, "a"}, {32700, 512, 0xFFFF, "b", 2}},
         {"take 0 ('a') has length 0", "take 1 ('b') starts at sample 32700, before the take area",
          "take 1 ('b') starts at sample 32700, inside the take before it"}},
        {"circle", true, 2, 0, {{32768, 256, 1, "a"}, {33024, 256, 0, "b", 2}}, {"the chain runs in a circle"}},
        {"orphan",
         true,
         2,
         1,
         {{40000, 256, 0xFFFF, "a"}, {32768, 256, 0xFFFF, "b", 2}},
         {"take 0 ('a') is neither in the chain nor marked empty"}},
        {"beyond the drive",
         true,
         1,
         0,
         {{32768, 1024 * 256, 0xFFFF}},
         {"ends at sample 294912, beyond the end of the drive (262144)"}},
        {"one stamp twice",
         true,
         2,
         0,
         {{32768, 256, 1, "a", 7}, {33024, 256, 0xFFFF, "b", 7}},
         {"take 1 ('b') has the stamp 0707070707070707 of another take"}},
        {"a take twice but for its place",
         true,
         2,
         0,
         {{32768, 256, 1, "a", 7}, {40000, 256, 0xFFFF, "a", 7}},
         {"take 1 ('a') is take 0 ('a') again at another place: what an interrupted move leaves"}},
        {"two such takes: no repair",
         true,
         4,
         0,
         {{32768, 256, 1, "a", 7}, {33024, 256, 2, "b", 8}, {40000, 256, 3, "a", 7}, {50000, 256, 0xFFFF, "b", 8}},
         {"take 2 ('a') is take 0 ('a') again at another place", "take 3 ('b') is take 1 ('b') again"}},
        {"count above the largest", true, 2100, 0xFFFF, {}, {"the table counts 2100 entries, more than 2031"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> got = Problems(Image(c.labelled, c.cnt, c.head, c.entries));
        // Gathers every message, so that a failure shows what was reported instead.
        std::string all;
        for (const std::string &p : got)
            all += "\n  " + p;
        for (const char *want : c.problems) {
            bool found = false;
            for (const std::string &p : got)
                found |= p.find(want) != std::string::npos;
            EXPECT_TRUE(found) << c.what << ": no problem says '" << want << "'; got:" << all;
        }
        if (std::string(c.what) != "count above the largest") { // entries beyond cnt read as empty otherwise
            // Equal numbers mean that a complaint nobody expected fails the case as well.
            EXPECT_EQ(c.problems.size(), got.size()) << c.what << all;
        }
    }
}

// A move cut between entering the copy and dropping the old entry: the open drops the later
// copy, so only the first is saved from the disk; an unchained entry takes the repair first.
TEST_F(ToolDiskImage, ATakeTwiceFromACutMoveOpensOnce) {
    const struct {
        const char *what;
        uint16_t cnt;
        std::vector<Entry> entries;
        // A take counts as doubled only if name, length and stamp all agree. Two entries sharing
        // just the stamp are judged consistent here, although CheckImageTable complains of them.
        DiskJudgement::Verdict verdict;
        // Table indexes of the entries to be saved. The copy kept is the first in the chain, not
        // in the table: with head 1 leading to entry 0, entry 1 stays. With an unchained entry
        // present, that entry is dropped and both copies remain.
        std::vector<uint16_t> saved;
        // Comes last so that chains starting at entry 0 can leave it out.
        uint16_t head = 0;
    } cases[] = {
        {"the copy after the old place",
         2,
         {{32768, 256, 1, "a", 7}, {40000, 256, 0xFFFF, "a", 7}},
         DiskJudgement::Repaired,
         {0}},
        {"the copy before the old place",
         2,
         {{40000, 256, 0xFFFF, "a", 7}, {33024, 256, 0, "a", 7}},
         DiskJudgement::Repaired,
         {1},
         1},
        {"another name: two takes",
         2,
         {{32768, 256, 1, "a", 7}, {40000, 256, 0xFFFF, "b", 7}},
         DiskJudgement::Consistent,
         {0, 1}},
        {"another length: two takes",
         2,
         {{32768, 256, 1, "a", 7}, {40000, 512, 0xFFFF, "a", 7}},
         DiskJudgement::Consistent,
         {0, 1}},
        {"and an unchained entry",
         3,
         {{32768, 256, 1, "a", 7}, {40000, 256, 0xFFFF, "a", 7}, {60000, 256, 0xFFFF, "c", 9}},
         DiskJudgement::Repaired,
         {0, 1}},
    };
    for (const auto &c : cases) {
        ImageTable table;
        std::string err;
        ASSERT_TRUE(ReadImageTable(Image(true, c.cnt, c.head, c.entries), &table, &err)) << err;
        const DiskJudgement j = JudgeImageTable(table, 1024);
        EXPECT_EQ(c.verdict, j.verdict) << c.what;
        EXPECT_EQ(c.saved, j.salvageable) << c.what;
    }
}

TEST_F(ToolDiskImage, SeesADiskHeldByAnotherOpenFile) {
    std::string path = Image(true, 0, 0xFFFF, {});
    EXPECT_FALSE(ImageInUse(path));
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // A flock belongs to the open file, not to the process, so this descriptor can stand in for
    // another program. LOCK_NB makes the call fail at once instead of waiting.
    ASSERT_EQ(0, ::flock(fd, LOCK_EX | LOCK_NB));
    EXPECT_TRUE(ImageInUse(path));
    ::close(fd);
    // Closing the only descriptor released the lock.
    EXPECT_FALSE(ImageInUse(path));
    ImageTable t;
    std::string err;
    // A missing file is an error that names it, not an empty table.
    EXPECT_FALSE(ReadImageTable(dir + "/missing.img", &t, &err));
    EXPECT_NE(std::string::npos, err.find("missing.img")) << err;
}
