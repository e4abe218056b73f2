// The take allocation table's checks and sample-rate ids, on take lists built in memory.
#include <algorithm>
#include <string>
#include <vector>

#include "takelist.h"

namespace {

// Runs the two checks of an in-memory take list, and the small conversions beside them, over
// tables of cases. The chain check and the drive size check share a pattern: the fixture puts a
// list into the card record, SDiskStat is cleared, and the check's result, SDiskStat and the list
// handle are compared. A failed check drops the list, so each case builds its own. The sector
// count and rate id tests need no record. Positions and lengths are in samples, 256 to a sector.
constexpr LONG kSect = 256;
constexpr LONG kArea = QV_TAKE_AREA_START;

// nxt is the slot number of the following take, not a position, so slots can be in any order on
// the disk.
TAKE Linked(LONG ss, LONG len, WORD nxt) {
    TAKE tk = MakeTake(ss, len);
    tk.nxt = nxt;
    return tk;
}

} // namespace

class TatCheckTest : public TakeListTest {};

TEST_F(TatCheckTest, ConsistencyOfTheChain) {
    // cnt and head are given apart from the entries, so a case can hold a head or link that points
    // outside the table.
    struct Case {
        const char *name;
        WORD cnt;
        WORD head;
        std::vector<TAKE> entries;
        LONG lResult;
    };
    const WORD N = QV_TAKE_NONE;
    // Takes may touch but not overlap: with slot 1 at kArea and 300 long, slot 0 may start at
    // kArea + 300 but not at kArea + 299. In the last case the empty slot 1 has nxt 7 in a table
    // of 4 and still passes, as links count only for entries in the chain.
    const std::vector<Case> cases = {
        {"empty table", 0, N, {}, QV_OK},
        {"one empty entry", 1, N, {Linked(-1, 0, N)}, QV_OK},
        // What an interrupted change leaves: read as empty.
        {"an entry neither in the chain nor empty", 1, N, {Linked(kArea, 1, N)}, QV_OK},
        {"a take written but not linked, beside the chain",
         3,
         1,
         {Linked(kArea + 4 * kSect, 9, N), Linked(kArea, 5, 2), Linked(kArea + kSect, 7, N)},
         QV_OK},
        {"an unlinked entry that would break the chain's order",
         2,
         0,
         {Linked(kArea, kSect, N), Linked(kArea, 1, 0)},
         QV_OK},
        // More than the one entry a change works on at a time: the table is damaged.
        {"two entries neither in the chain nor empty",
         3,
         0,
         {Linked(kArea, 5, N), Linked(kArea + kSect, 5, N), Linked(kArea + 2 * kSect, 5, N)},
         QVERR_BAD_TAT},
        {"the head's link cut in front of the other takes",
         4,
         0,
         {Linked(kArea, 5, N), Linked(kArea + kSect, 5, 2), Linked(kArea + 2 * kSect, 5, 3),
          Linked(kArea + 3 * kSect, 5, N)},
         QVERR_BAD_TAT},
        {"one take", 1, 0, {Linked(kArea, 1, N)}, QV_OK},
        {"a take at sample 0", 1, 0, {Linked(0, 1, N)}, QV_OK},
        {"a take before sample 0", 1, 0, {Linked(-2, 1, N)}, QVERR_BAD_TAT},
        {"a take of length 0", 1, 0, {Linked(kArea, 0, N)}, QVERR_BAD_TAT},
        {"a take of negative length", 1, 0, {Linked(kArea, -5, N)}, QVERR_BAD_TAT},
        {"the second starts at the end of the first", 2, 1, {Linked(kArea + 300, 10, N), Linked(kArea, 300, 0)}, QV_OK},
        {"the second starts one sample before the end of the first",
         2,
         1,
         {Linked(kArea + 299, 10, N), Linked(kArea, 300, 0)},
         QVERR_BAD_TAT},
        {"head equal to cnt", 1, 1, {Linked(kArea, 1, N)}, QVERR_BAD_TAT},
        {"nxt past the table", 2, 0, {Linked(kArea, 1, 2), Linked(-1, 0, N)}, QVERR_BAD_TAT},
        {"a chain in a circle", 2, 0, {Linked(kArea, 1, 1), Linked(kArea + kSect, 1, 0)}, QVERR_BAD_TAT},
        {"a take that links to itself", 1, 0, {Linked(kArea, 1, 0)}, QVERR_BAD_TAT},
        {"an empty entry in the chain", 2, 0, {Linked(kArea, 1, 1), Linked(-1, 5, N)}, QVERR_BAD_TAT},
        {"takes and empty entries mixed",
         4,
         2,
         {Linked(kArea + 2 * kSect, 1, N), Linked(-1, 0, 7), Linked(kArea, kSect, 0), Linked(-1, 0, 0)},
         QV_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetRawTakes(c.cnt, c.head, c.entries);
        pQV->SDiskStat = 0;
        // Counted once the list is in place, so dropping it must give exactly one block less.
        const int live = PlatGlobalLiveBlocks();
        ASSERT_EQ(CheckTakeList(pQV), c.lResult);
        if (c.lResult == QV_OK) {
            EXPECT_NE(pQV->hTkList, 0) << "a good take list is kept";
            EXPECT_EQ(pQV->SDiskStat, 0);
            const std::vector<WORD> chain = Chain();
            for (WORD i = 0; i < c.cnt; ++i) {
                const bool fInChain = std::find(chain.begin(), chain.end(), i) != chain.end();
                // An entry outside the chain must end with ss -1, whether it was empty before or
                // the check freed it.
                EXPECT_EQ(Entry(i).ss, fInChain ? c.entries[i].ss : -1)
                    << "entry " << i << (fInChain ? " kept" : " freed");
            }
        } else {
            EXPECT_EQ(pQV->hTkList, 0) << "a bad take list is dropped";
            EXPECT_EQ(pQV->SDiskStat, QVERR_BAD_TAT);
            EXPECT_EQ(PlatGlobalLiveBlocks(), live - 1) << "and its block freed";
        }
    }
}

TEST_F(TatCheckTest, TakesWithinTheDrive) {
    pQV->lSDiskEndSect = 1000;
    // The end sector as a sample position: 1000 * 256 = 256000, the first sample past the drive.
    const LONG kEnd = 1000 * kSect;
    struct Case {
        const char *name;
        std::vector<TAKE> entries;
        LONG lResult;
    };
    // From kEnd - 300, a length of 300 ends at 256000 and fits, while 301 ends at 256001 and
    // fails. The entry with ss -1 passes despite its huge length.
    const std::vector<Case> cases = {
        {"a take ending exactly at the end of the drive", {MakeTake(kEnd - 300, 300)}, QV_OK},
        {"one sample further", {MakeTake(kEnd - 300, 301)}, QVERR_TAKE_BEYOND_DISK},
        {"a take starting past the end", {MakeTake(kArea, 1), MakeTake(kEnd, 1)}, QVERR_TAKE_BEYOND_DISK},
        {"an empty entry is not looked at", {MakeTake(kArea, 1), MakeTake(-1, 2 * kEnd)}, QV_OK},
        {"no takes", {}, QV_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetTakes(c.entries);
        pQV->SDiskStat = 0;
        ASSERT_EQ(CheckSDiskSize(pQV), c.lResult);
        EXPECT_EQ(pQV->SDiskStat, c.lResult);
        EXPECT_EQ(pQV->hTkList == 0, c.lResult != QV_OK) << "the take list is dropped only on failure";
    }
}

TEST(TatSectors, CountFromTheEntries) {
    // A 4-byte header and 32-byte entries in 512-byte sectors: 15 entries take 484 bytes, 16 take
    // 516 and need a second sector. The full table of 2031 takes 64996 bytes, so 127 sectors.
    const std::pair<WORD, WORD> cases[] = {{0, 1}, {15, 1}, {16, 2}, {31, 2}, {32, 3}, {2031, 127}};
    for (auto [cnt, sects] : cases)
        EXPECT_EQ(TatSectorCount(cnt), sects) << cnt << " entries";
}

TEST(TakeRateId, BothDirections) {
    const std::pair<WORD, BYTE> rates[] = {{22050, 1}, {32000, 2}, {44056, 3}, {44100, 4}, {47952, 5}, {48000, 6}};
    for (auto [srate, id] : rates) {
        SCOPED_TRACE("rate " + std::to_string(srate));
        EXPECT_EQ(Srate2TkOS(srate), id);
        EXPECT_EQ(TkOS2Srate(id), srate);
    }
    // Only exact rates have an id: 44099 and 48001 are one off a known rate and still give 0,
    // which is no valid id.
    for (WORD srate : {WORD(0), WORD(8000), WORD(44099), WORD(48001), WORD(65535)})
        EXPECT_EQ(Srate2TkOS(srate), 0) << "rate " << srate << " has no id";
    // 0 and 7 lie just outside the ids 1 to 6.
    for (BYTE id : {BYTE(0), BYTE(7), BYTE(8), BYTE(255)})
        EXPECT_EQ(TkOS2Srate(id), 0) << "id " << int(id) << " has no rate";
}
