// Take allocation on a take list in memory: free space, adding and deleting takes, and the
// search by stamp. No card is needed: every change here stays in memory.
#include <cstring>
#include <string>
#include <vector>

#include "takelist.h"

namespace {

constexpr LONG kSect = 256;
// The area starts at sector 128, so kArea + 2 * kSect is sector 130.
constexpr LONG kArea = QV_TAKE_AREA_START;

std::string Ids(const std::vector<WORD> &ids) {
    std::string s;
    for (WORD id : ids)
        s += std::to_string(id) + " ";
    return s;
}

} // namespace

class FreeSpaceTest : public TakeListTest {};

// Each case: takes on a 4096-sector disk, a request, and the gap start it must get (0 for none).
TEST_F(FreeSpaceTest, SmallestGapThatFits) {
    // The disk size is not set here; the cases rely on the fixture giving a disk of 4096 sectors.
    const LONG kEnd = 4096 * kSect;
    struct Case {
        const char *name;
        std::vector<TAKE> takes;
        LONG lWant;
        LONG lStart;
    };
    // Gaps are measured in whole sectors: 300 samples at kArea use two sectors, so the next gap
    // starts at kArea + 512. In the best-fit cases, takes at sectors 3, 5 and 8 of the area leave
    // gaps of 3, 1 and 2 sectors and a long tail, so one sector goes to sector 4 and two go to
    // sector 6.
    const std::vector<Case> cases = {
        {"empty disk, one sample", {}, 1, kArea},
        {"empty disk, the whole take area", {}, kEnd - kArea, kArea},
        {"empty disk, one sample more than the take area", {}, kEnd - kArea + 1, 0},
        {"a whole-sector take ends on its sector", {MakeTake(kArea, 256)}, 1, kArea + 256},
        {"a partly used last sector belongs to the take", {MakeTake(kArea, 300)}, 1, kArea + 512},
        {"a take at sector 200 of 100 samples: the gap before it fits exactly",
         {MakeTake(200 * kSect, 100)},
         200 * kSect - kArea,
         kArea},
        {"a take at sector 200 of 100 samples: one more goes after it",
         {MakeTake(200 * kSect, 100)},
         200 * kSect - kArea + 1,
         201 * kSect},
        {"a take inside a sector ends the gap before it at the sector start",
         {MakeTake(200 * kSect + 17, 10)},
         200 * kSect - kArea,
         kArea},
        {"best fit: the one-sector gap of three for one sector",
         {MakeTake(kArea + 3 * kSect, kSect), MakeTake(kArea + 5 * kSect, kSect), MakeTake(kArea + 8 * kSect, kSect)},
         kSect,
         kArea + 4 * kSect},
        {"best fit: the two-sector gap for two sectors, not the larger first one",
         {MakeTake(kArea + 3 * kSect, kSect), MakeTake(kArea + 5 * kSect, kSect), MakeTake(kArea + 8 * kSect, kSect)},
         2 * kSect,
         kArea + 6 * kSect},
        {"equal gaps: the lower one",
         {MakeTake(kArea + 2 * kSect, kSect), MakeTake(kArea + 5 * kSect, kSect), MakeTake(kArea + 9 * kSect, kSect)},
         2 * kSect,
         kArea},
        {"zero samples take the empty gap before a take at the area start", {MakeTake(kArea, kSect)}, 0, kArea},
        {"a full disk", {MakeTake(kArea, kEnd - kArea)}, 1, 0},
        {"the last gap counts",
         {MakeTake(kArea, kSect), MakeTake(kArea + kSect, 10 * kSect)},
         5 * kSect,
         kArea + 11 * kSect},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetTakes(c.takes);
        // A value that is no valid answer shows that the start is written on failure too, where it
        // must become 0.
        LONG lStart = 12345;
        const LONG r = GetSmallestFreeSpace(pQV, c.lWant, &lStart);
        EXPECT_EQ(r, c.lStart ? QV_OK : QVERR_DISK_FULL) << "request of " << c.lWant << " samples";
        EXPECT_EQ(lStart, c.lStart) << "gap start for " << c.lWant << " samples";
    }
}

TEST_F(FreeSpaceTest, NthLargestGap) {
    // Takes at sectors 130, 136, 137 (two sectors) and 144 leave gaps of 2, 5, 0, 5 and, at
    // the end of a 146-sector disk, 1 sector.
    pQV->lSDiskEndSect = 146;
    // The 200 samples fill sector 130, and the 257 samples at 137 spill into 138. Free are
    // 128-129, 131-135, nothing between 136 and 137, 139-143, and 145 alone.
    SetTakes({MakeTake(kArea + 2 * kSect, 200), MakeTake(kArea + 8 * kSect, kSect),
              MakeTake(kArea + 9 * kSect, kSect + 1), MakeTake(kArea + 16 * kSect, 1)});
    // Equal gaps each keep their own rank, so 5 sectors appear twice. The fifth answer is the real
    // empty gap between sectors 136 and 137; the sixth is 0 because no gap is left.
    const LONG expect[] = {5 * kSect, 5 * kSect, 2 * kSect, 1 * kSect, 0, 0};
    for (int16_t n = 1; n <= 6; ++n) {
        SCOPED_TRACE("nN " + std::to_string(n));
        LONG lSize = -1;
        EXPECT_EQ(GetNthLargestFreeSpace(pQV, n, &lSize), QV_OK);
        EXPECT_EQ(lSize, expect[n - 1]);
    }
    const int live = PlatGlobalLiveBlocks();
    LONG lSize = -1;
    // 16380 is the largest nN accepted; 16381 is refused in NthLargestRefusals. A rank far beyond
    // the number of gaps is still a success with size 0.
    EXPECT_EQ(GetNthLargestFreeSpace(pQV, 16380, &lSize), QV_OK);
    EXPECT_EQ(lSize, 0) << "16380th largest of five gaps";
    EXPECT_EQ(PlatGlobalLiveBlocks(), live) << "the table of sizes is freed";
}

TEST_F(FreeSpaceTest, NthLargestOnEmptyDisk) {
    SetTakes({});
    LONG lSize = -1;
    ASSERT_EQ(GetNthLargestFreeSpace(pQV, 1, &lSize), QV_OK);
    // With no takes the whole area from sector 128 to the end of the disk is one gap.
    EXPECT_EQ(lSize, 256 * (pQV->lSDiskEndSect - 128));
    ASSERT_EQ(GetNthLargestFreeSpace(pQV, 2, &lSize), QV_OK);
    EXPECT_EQ(lSize, 0);
}

TEST_F(FreeSpaceTest, NthLargestRefusals) {
    SetTakes({MakeTake(kArea, kSect)});
    for (int16_t n : {int16_t(0), int16_t(-1), int16_t(16381), int16_t(-32768)}) {
        SCOPED_TRACE("nN " + std::to_string(n));
        LONG lSize = 77;
        EXPECT_EQ(GetNthLargestFreeSpace(pQV, n, &lSize), QVERR_BAD_PARAM);
        EXPECT_EQ(lSize, 77) << "the result is written only on success";
    }
    const int live = PlatGlobalLiveBlocks();
    // When memory runs out the call must report it, leave lSize alone and leave no block behind.
    PlatFailGlobalAlloc(1, 0);
    LONG lSize = 77;
    EXPECT_EQ(GetNthLargestFreeSpace(pQV, 3, &lSize), QVERR_NO_GLOBAL_MEM);
    EXPECT_EQ(lSize, 77);
    EXPECT_EQ(PlatGlobalLiveBlocks(), live);
}

// The largest drive the card reports holds more samples than a signed 32-bit address reaches.
// A table whose last take ends past that address passes the open's checks, and the free-space
// walk must still see no room after it.
TEST_F(FreeSpaceTest, LastTakeEndingPastTheLargestAddress) {
    pQV->lSDiskEndSect = 16777215;
    // The take ends at 0x7FFF0000 + 0x20000 = 0x80010000, which is negative as a signed 32-bit
    // value. The drive reaches 0xFFFFFF00, so the take does lie on it, but a free-space walk using
    // a wrapped end would find a huge false gap.
    const LONG lSs = 0x7FFF0000;
    SetTakes({MakeTake(lSs, 0x20000)});
    ASSERT_EQ(CheckTakeList(pQV), QV_OK);
    ASSERT_EQ(CheckSDiskSize(pQV), QV_OK) << "the take ends within the drive";
    // This is the only usable gap, so a request one sample larger must fail even though the drive
    // has sectors behind the take.
    const LONG lBefore = lSs - kArea;
    LONG lStart = -1;
    EXPECT_EQ(GetSmallestFreeSpace(pQV, 1, &lStart), QV_OK);
    EXPECT_EQ(lStart, kArea) << "the gap before the take";
    EXPECT_EQ(GetSmallestFreeSpace(pQV, lBefore + 1, &lStart), QVERR_DISK_FULL) << "nothing fits after the take";
    EXPECT_EQ(lStart, 0);
    LONG lSize = -1;
    EXPECT_EQ(GetNthLargestFreeSpace(pQV, 1, &lSize), QV_OK);
    EXPECT_EQ(lSize, lBefore);
    EXPECT_EQ(GetNthLargestFreeSpace(pQV, 2, &lSize), QV_OK);
    EXPECT_EQ(lSize, 0) << "no second gap";
}

class AddTakeTest : public TakeListTest {
  protected:
    // n takes of one sector each, one sector apart, in slots 0 to n - 1.
    std::vector<TAKE> Spaced(int n) {
        // Three takes land on sectors 128, 130 and 132. The stamp seed is cut to a BYTE, so stamps
        // repeat in tables of more than 256 takes; the tests with 2031 takes do not search by
        // stamp.
        std::vector<TAKE> v;
        for (int i = 0; i < n; ++i)
            v.push_back(MakeTake(kArea + 2 * i * kSect, kSect, static_cast<BYTE>(i + 1)));
        return v;
    }
};

TEST_F(AddTakeTest, ReusesTheLowestEmptySlot) {
    std::vector<TAKE> v = Spaced(10);
    // A start of -1 marks an entry as empty. It stays in the table and in the count but is left
    // out of the chain.
    v[3].ss = -1;
    v[6].ss = -1;
    SetTakes(v);
    // Sector 7 of the area lies between entry 2 at sector 4 and entry 4 at sector 8, so the reused
    // slot 3 must be linked in front of entry 4.
    TAKE tk = MakeTake(kArea + 7 * kSect, 10, 0x77);
    tk.nxt = 5; // ignored
    const TAKE before = tk;
    WORD wID = 999;
    ASSERT_EQ(AddTake(pQV, &tk, &wID, 0), QV_OK);
    EXPECT_EQ(wID, 3);
    EXPECT_EQ(Cnt(), 10) << "an empty entry is reused before the table grows";
    EXPECT_EQ(std::memcmp(&tk, &before, sizeof(TAKE)), 0) << "the caller's take is not changed";
    EXPECT_EQ(Ids(Chain()), "0 1 2 3 4 5 7 8 9 ");
    const TAKE placed = Entry(3);
    EXPECT_EQ(placed.ss, kArea + 7 * kSect);
    EXPECT_EQ(std::memcmp(&placed.Stmp, &before.Stmp, sizeof(tagSTAMP)), 0);
    EXPECT_EQ(placed.nxt, 4);
    EXPECT_EQ(CheckTakeList(pQV), QV_OK) << "the table stays consistent";
}

TEST_F(AddTakeTest, GrowsTheBlockAcrossASectorBoundary) {
    SetTakes(Spaced(14));
    WORD wID = 0;
    TAKE tk = MakeTake(kArea + 40 * kSect, kSect, 0x40);
    ASSERT_EQ(AddTake(pQV, &tk, &wID, 0), QV_OK);
    EXPECT_EQ(wID, 14);
    // The table takes 4 bytes plus 32 per entry, rounded up to whole sectors: 15 entries need 484
    // bytes and 16 need 516.
    EXPECT_EQ(GlobalSize(pQV->hTkList), 512u) << "15 entries fit in one sector";
    // The next take starts one sector later, directly behind the one just added, so the two do not
    // overlap.
    tk.ss += kSect;
    ASSERT_EQ(AddTake(pQV, &tk, &wID, 0), QV_OK);
    EXPECT_EQ(wID, 15);
    EXPECT_EQ(Cnt(), 16);
    EXPECT_EQ(GlobalSize(pQV->hTkList), 1024u) << "16 entries need 516 bytes";
    EXPECT_EQ(Entry(15).ss, kArea + 41 * kSect);
    EXPECT_EQ(Entry(14).nxt, 15);
    EXPECT_EQ(CheckTakeList(pQV), QV_OK);
}

TEST_F(AddTakeTest, RefusesAFullTable) {
    // 2031 takes, each followed by a free sector, need 4062 sectors after sector 128, more than
    // the usual 4096-sector disk offers. The ten extra leave room for the new take, so a refusal
    // can only come from the table.
    pQV->lSDiskEndSect = 128 + 2 * 2031 + 10;
    SetTakes(Spaced(2031));
    // A full table uses 4 + 2031 * 32 = 64996 of these 65024 bytes; one more entry would need
    // 65028.
    ASSERT_EQ(GlobalSize(pQV->hTkList), 127u * 512);
    WORD wID = 999;
    TAKE tk = MakeTake(kArea + 2 * 2031 * kSect, 1);
    EXPECT_EQ(AddTake(pQV, &tk, &wID, 0), QVERR_TAT_FULL);
    EXPECT_EQ(wID, 999);
    EXPECT_EQ(Cnt(), 2031);
    EXPECT_EQ(Chain().size(), 2031u);
    EXPECT_EQ(Entry(2030).nxt, QV_TAKE_NONE);

    // With one entry empty the full table still takes one more.
    ASSERT_EQ(DeleteTake(pQV, 1000, 0), QV_OK);
    // Entry 1000 is not the last, so deleting it leaves the count at 2031 and opens a slot.
    // AddTake can fill it without growing the table.
    EXPECT_EQ(AddTake(pQV, &tk, &wID, 0), QV_OK);
    EXPECT_EQ(wID, 1000);
}

TEST_F(AddTakeTest, AllocationFailureUndoesTheCount) {
    // Fifteen entries are the most that fit in 512 bytes, so the next AddTake has to enlarge the
    // block and meets the forced allocation failure.
    SetTakes(Spaced(15));
    const std::string chain = Ids(Chain());
    PlatFailGlobalAlloc(1, 0);
    WORD wID = 999;
    TAKE tk = MakeTake(kArea + 40 * kSect, 1);
    EXPECT_EQ(AddTake(pQV, &tk, &wID, 0), QVERR_NO_GLOBAL_MEM);
    EXPECT_EQ(wID, 999);
    // The count must not include an entry the block has no room for, or later walks of the table
    // would run past its end.
    EXPECT_EQ(Cnt(), 15);
    EXPECT_EQ(Ids(Chain()), chain);
    EXPECT_EQ(GlobalSize(pQV->hTkList), 512u);
    EXPECT_EQ(CheckTakeList(pQV), QV_OK);
}

TEST_F(AddTakeTest, PlacesInChainOrder) {
    struct Case {
        const char *name;
        LONG ss;
        const char *chain;
        WORD head;
    };
    // Existing takes in slots 0 (sector 140), 1 (sector 130) and 2 (sector 150); the new one goes to slot 3.
    const Case cases[] = {
        {"before every take: the new head", kArea + kSect, "3 1 0 2 ", 3},
        {"at the same start as the head: after it", kArea + 2 * kSect, "1 3 0 2 ", 1},
        {"between two", kArea + 15 * kSect, "1 0 3 2 ", 1},
        {"at the same start as a middle take: after it", kArea + 12 * kSect, "1 0 3 2 ", 1},
        {"after the last", kArea + 30 * kSect, "1 0 2 3 ", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The list is rebuilt for each case, so the new take goes to slot 3 every time. Slot order
        // differs from disk order here, which tells a chain sorted by start from one that merely
        // follows the slots.
        SetTakes({MakeTake(kArea + 12 * kSect, kSect), MakeTake(kArea + 2 * kSect, kSect),
                  MakeTake(kArea + 22 * kSect, kSect)});
        // The start alone decides the place: a take starting where another does is linked behind
        // it, and AddTake does not refuse the overlap.
        TAKE tk = MakeTake(c.ss, 1);
        WORD wID = 0;
        ASSERT_EQ(AddTake(pQV, &tk, &wID, 0), QV_OK);
        EXPECT_EQ(wID, 3);
        EXPECT_EQ(Ids(Chain()), c.chain);
        EXPECT_EQ(Head(), c.head);
    }
}

TEST_F(AddTakeTest, FirstTakeOfAnEmptyList) {
    SetTakes({});
    TAKE tk = MakeTake(kArea, 1);
    WORD wID = 999;
    ASSERT_EQ(AddTake(pQV, &tk, &wID, 0), QV_OK);
    EXPECT_EQ(wID, 0);
    EXPECT_EQ(Cnt(), 1);
    EXPECT_EQ(Head(), 0);
    // The only take is both head and tail, so its link must be the end mark and not the nxt value
    // passed in.
    EXPECT_EQ(Entry(0).nxt, QV_TAKE_NONE);
}

class DeleteTakeTest : public TakeListTest {};

// Entries 0 to 6 and 9 in use, 7 and 8 empty, entry 9 last in the chain.
std::vector<TAKE> TenWithGap() {
    std::vector<TAKE> v;
    for (int i = 0; i < 10; ++i)
        v.push_back(MakeTake(kArea + 2 * i * kSect, kSect, static_cast<BYTE>(i + 1)));
    // The two empty entries sit just before the last one, so deleting entry 9 leaves three unused
    // entries at the end of the table.
    v[7].ss = v[8].ss = -1;
    return v;
}

TEST_F(DeleteTakeTest, ShortensOverTrailingEmptyEntries) {
    SetTakes(TenWithGap());
    ASSERT_EQ(Ids(Chain()), "0 1 2 3 4 5 6 9 ");
    EXPECT_EQ(DeleteTake(pQV, 9, 0), QV_OK);
    // Once entry 9 is gone, entries 8 and 7 are trailing and empty, so the count falls from 10 to
    // 7; entry 6 is in use and stops the shortening.
    EXPECT_EQ(Cnt(), 7) << "the deleted entry and the empty ones before it drop out";
    EXPECT_EQ(GlobalSize(pQV->hTkList), 512u) << "the block keeps its size";
    EXPECT_EQ(Ids(Chain()), "0 1 2 3 4 5 6 ");
    EXPECT_EQ(CheckTakeList(pQV), QV_OK);
}

TEST_F(DeleteTakeTest, MiddleTakeIsUnlinkedAndOnlyItsStartChanges) {
    SetTakes(TenWithGap());
    const TAKE before = Entry(4);
    EXPECT_EQ(DeleteTake(pQV, 4, 0), QV_OK);
    EXPECT_EQ(Cnt(), 10) << "not the last entry: the table keeps its length";
    EXPECT_EQ(Ids(Chain()), "0 1 2 3 5 6 9 ");
    TAKE after = Entry(4);
    EXPECT_EQ(after.ss, -1);
    // Putting the old start back lets one memcmp cover the rest of the entry, including the stamp
    // and the old link, which stay behind in a deleted entry.
    after.ss = before.ss;
    EXPECT_EQ(std::memcmp(&after, &before, sizeof(TAKE)), 0) << "only ss of a deleted entry changes";
    EXPECT_EQ(CheckTakeList(pQV), QV_OK);
}

TEST_F(DeleteTakeTest, HeadThatIsTheLastEntryDoesNotShorten) {
    // Entry 2 is the head (lowest on the disk) and the last entry; entry 1 is empty.
    std::vector<TAKE> v = {MakeTake(kArea + 10 * kSect, kSect), MakeTake(-1, 0), MakeTake(kArea, kSect)};
    SetTakes(v);
    ASSERT_EQ(Head(), 2);
    // The head passes to its successor, entry 0. Entries 1 and 2 are now both empty and trailing,
    // yet the count stays at 3, unlike the delete of a last entry further down the chain.
    EXPECT_EQ(DeleteTake(pQV, 2, 0), QV_OK);
    EXPECT_EQ(Head(), 0);
    EXPECT_EQ(Cnt(), 3) << "deleting the head never shortens the table";
    EXPECT_EQ(Entry(2).ss, -1);
    EXPECT_EQ(CheckTakeList(pQV), QV_OK);

    // Deleting the only take left empties the chain, while the three table entries remain.
    EXPECT_EQ(DeleteTake(pQV, 0, 0), QV_OK);
    EXPECT_EQ(Head(), QV_TAKE_NONE);
    EXPECT_EQ(Cnt(), 3);
}

TEST_F(DeleteTakeTest, IdNotInTheChain) {
    SetTakes(TenWithGap());
    // Copies the whole block, unused bytes included, so a stray write anywhere in it is noticed.
    // The copy is made while the block is locked, since the pointer must not be used after the
    // unlock.
    auto image = [&] {
        auto *p = static_cast<const BYTE *>(GlobalLock(pQV->hTkList));
        std::vector<BYTE> b(p, p + GlobalSize(pQV->hTkList));
        GlobalUnlock(pQV->hTkList);
        return b;
    };
    const std::vector<BYTE> before = image();
    // 7 and 8 are table entries that are empty, 10 is the first index past the count, and the last
    // two lie beyond the largest possible table. All must fail without following a link from
    // outside the chain.
    for (WORD id : {WORD(7), WORD(8), WORD(10), WORD(2031), WORD(0xFFFF)}) {
        SCOPED_TRACE("take ID " + std::to_string(id));
        EXPECT_EQ(DeleteTake(pQV, id, 0), QVERR_TAKE_NOT_FOUND);
        EXPECT_TRUE(image() == before) << "the take list is left as it was";
    }
    // Here the table has an entry but the chain has none, so the search must end before looking at
    // entry 0, even though the ID is below the count.
    SetTakes({MakeTake(-1, 0)});
    EXPECT_EQ(DeleteTake(pQV, 0, 0), QVERR_TAKE_NOT_FOUND) << "empty chain";
}

class FindTakeTest : public TakeListTest {};

TEST_F(FindTakeTest, FirstInChainOrderByAllEightBytes) {
    // Entry 0 and entry 2 share a stamp; entry 2 comes first on the disk. Entry 1 is empty but
    // keeps the stamp of a deleted take. Entry 3 is a bad-sector run with the all-zero stamp.
    std::vector<TAKE> v = {MakeTake(kArea + 10 * kSect, kSect, 0x11), MakeTake(-1, 0, 0x22),
                           MakeTake(kArea + 2 * kSect, kSect, 0x11), MakeTake(kArea + 20 * kSect, kSect)};
    // The stamp is cleared explicitly, so the search for the zero stamp does not depend on what
    // MakeTake fills in by default.
    std::memset(&v[3].Stmp, 0, sizeof(tagSTAMP));
    v[3].ActSt = 2;
    SetTakes(v);
    const tagSTAMP s11 = MakeStamp(0x11), s22 = MakeStamp(0x22), zero{};
    // The search follows the links from the head. Entry 2 at sector 2 of the area comes before
    // entry 0 at sector 10, so it wins although its index is higher.
    EXPECT_EQ(GetTakeID(pQV->hTkList, &s11), 2) << "the first of the chain, not the lowest index";
    EXPECT_EQ(GetTakeID(pQV->hTkList, &s22), QV_TAKE_NONE) << "empty entries are never looked at";
    EXPECT_EQ(GetTakeID(pQV->hTkList, &zero), 3) << "bad-sector runs are found";
    tagSTAMP near = s11;
    // Flipping one bit in the last byte, and below in the first, catches a comparison that stops
    // short or starts late.
    near.btXtra ^= 1;
    EXPECT_EQ(GetTakeID(pQV->hTkList, &near), QV_TAKE_NONE) << "the last byte counts";
    near = s11;
    near.btDay ^= 0x80;
    EXPECT_EQ(GetTakeID(pQV->hTkList, &near), QV_TAKE_NONE) << "the first byte counts";

    auto *p = static_cast<const TKLIST *>(GlobalLock(pQV->hTkList));
    // FindTakeByStamp works on the table itself, so the caller must hold the lock around it;
    // GetTakeID starts from the handle and must give the same answer.
    EXPECT_EQ(FindTakeByStamp(p, &s11), 2);
    GlobalUnlock(pQV->hTkList);
    EXPECT_EQ(GetTakeID(0, &s11), QV_TAKE_NONE) << "no take list";
}
