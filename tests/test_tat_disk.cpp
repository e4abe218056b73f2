// The take allocation table against the emulated card: the label, loading the table, and the
// sectors that each write reaches, seen in the disk image.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "emucard.h"
#include "takelist.h"

namespace {

constexpr LONG kSect = 256;
constexpr LONG kArea = QV_TAKE_AREA_START;
constexpr uint8_t kUntouched = 0xEE;

using Bytes = std::vector<uint8_t>;

Bytes Sector(uint8_t fill) { return Bytes(512, fill); }

// A table image of whole sectors: header, then the entries.
Bytes TatImage(WORD cnt, WORD head, const std::vector<TAKE> &entries) {
    Bytes b(static_cast<size_t>(TatSectorCount(cnt)) * 512, 0);
    std::memcpy(b.data(), &cnt, 2);
    std::memcpy(b.data() + 2, &head, 2);
    if (!entries.empty())
        std::memcpy(b.data() + 4, entries.data(), entries.size() * sizeof(TAKE));
    return b;
}

} // namespace

// A card with its firmware running and the drive initialised, and a card record for it.
class TatDiskTest : public EmuCardTest {
  protected:
    void SetUp() override {
        EmuCardTest::SetUp();
        LoadFirmware();
        hQVRec = LocalAlloc(LPTR, sizeof(QVD));
        ASSERT_NE(hQVRec, 0);
        pQV = QvRecord(hQVRec);
        pQV->nPortBase = kPort;
        pQV->lSDiskEndSect = kSectors;
        FormatImage();
    }

    // The table image into sectors 1 on, sectors after it up to 8 marked untouched.
    void PutTat(const Bytes &image) {
        const uint32_t n = static_cast<uint32_t>(image.size() / 512);
        for (uint32_t i = 0; i < n; ++i)
            WriteImageSector(1 + i, Bytes(image.begin() + 512 * i, image.begin() + 512 * (i + 1)));
        for (uint32_t s = 1 + n; s <= 8; ++s)
            WriteImageSector(s, Sector(kUntouched));
    }

    // Sectors 1 to n of the image as one table image.
    Bytes ImageTat(uint32_t n) {
        Bytes b;
        for (uint32_t s = 1; s <= n; ++s) {
            Bytes sect = ReadImageSector(s);
            b.insert(b.end(), sect.begin(), sect.end());
        }
        return b;
    }

    Bytes ListImage() {
        auto *p = static_cast<const uint8_t *>(GlobalLock(pQV->hTkList));
        Bytes b(p, p + GlobalSize(pQV->hTkList));
        GlobalUnlock(pQV->hTkList);
        return b;
    }

    WORD ListCnt() { return static_cast<WORD>(ListImage()[0] | ListImage()[1] << 8); }
    WORD ListHead() { return static_cast<WORD>(ListImage()[2] | ListImage()[3] << 8); }

    // Loads and checks the table as opening a card does; the first failure's code.
    LONG Load() {
        LONG r = CheckSDiskInfo(pQV);
        if (r == 0)
            r = DiskTAT2List(pQV);
        if (r == 0)
            r = CheckTakeList(pQV);
        if (r == 0)
            r = CheckSDiskSize(pQV);
        return r;
    }

    void FailSectors(uint32_t first, uint32_t last) { Card().Config().failing_sectors = {{first, last}}; }

    HLOCAL hQVRec = 0;
    PQVD pQV = nullptr;
};

TEST_F(TatDiskTest, EmptyTableLoadsAsOneSector) {
    ASSERT_EQ(Load(), QV_OK);
    EXPECT_EQ(pQV->SDiskStat, 0);
    ASSERT_NE(pQV->hTkList, 0);
    EXPECT_EQ(GlobalSize(pQV->hTkList), 512u);
    const Bytes b = ListImage();
    EXPECT_EQ(b[0] | b[1] << 8, 0) << "cnt";
    EXPECT_EQ(b[2] | b[3] << 8, 0xFFFF) << "head";
}

TEST_F(TatDiskTest, LabelTest) {
    struct Case {
        const char *name;
        Bytes sector;
        LONG lResult;
    };
    auto withText = [](const std::string &text, uint8_t rest) {
        Bytes b(512, rest);
        std::memcpy(b.data(), text.c_str(), text.size() + 1);
        return b;
    };
    std::string lower = kLabel;
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Bytes noNul(512, 0);
    std::memcpy(noNul.data(), kLabel, std::strlen(kLabel));
    noNul[std::strlen(kLabel)] = '!';
    const Case cases[] = {
        {"the label", withText(kLabel, 0), QV_OK},
        {"the label, a NUL and junk", withText(kLabel, 0xA7), QV_OK},
        {"a blank disk", Sector(0), QVERR_NOT_FORMATTED},
        {"the label in lower case", withText(lower, 0), QVERR_NOT_FORMATTED},
        {"the label cut short", withText(std::string(kLabel).substr(0, 27), 0), QVERR_NOT_FORMATTED},
        {"the label and one character more", noNul, QVERR_NOT_FORMATTED},
        {"no NUL in the whole sector", Sector('R'), QVERR_NOT_FORMATTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteImageSector(0, c.sector);
        pQV->SDiskStat = 1;
        EXPECT_EQ(CheckSDiskInfo(pQV), c.lResult);
        EXPECT_EQ(pQV->SDiskStat, c.lResult);
    }
}

TEST_F(TatDiskTest, UnreadableLabel) {
    FailSectors(0, 0);
    EXPECT_EQ(CheckSDiskInfo(pQV), QVERR_DISK_IO);
    EXPECT_EQ(pQV->SDiskStat, QVERR_DISK_IO);
}

TEST_F(TatDiskTest, CountAboveTheLimitReadsAsAFullTable) {
    // Every entry empty, so the clamped table is consistent.
    std::vector<TAKE> entries(QV_TAT_MAX_ENTRIES, MakeTake(-1, 0));
    Bytes image = TatImage(QV_TAT_MAX_ENTRIES, QV_TAKE_NONE, entries);
    image[0] = image[1] = 0xFF;
    for (uint32_t i = 0; i < 127; ++i)
        WriteImageSector(1 + i, Bytes(image.begin() + 512 * i, image.begin() + 512 * (i + 1)));
    ASSERT_EQ(DiskTAT2List(pQV), QV_OK);
    EXPECT_EQ(GlobalSize(pQV->hTkList), 127u * 512) << "127 sectors loaded";
    const Bytes b = ListImage();
    EXPECT_EQ(b[0] | b[1] << 8, QV_TAT_MAX_ENTRIES) << "cnt 65535 is read as 2031";
    EXPECT_EQ(CheckTakeList(pQV), QV_OK);
}

TEST_F(TatDiskTest, LoadFailuresLeaveNoBlock) {
    // 20 entries: two sectors, so the load allocates, reads, grows and reads again.
    std::vector<TAKE> entries;
    for (int i = 0; i < 20; ++i)
        entries.push_back(MakeTake(kArea + i * kSect, kSect));
    for (int i = 0; i < 19; ++i)
        entries[i].nxt = static_cast<WORD>(i + 1);
    PutTat(TatImage(20, 0, entries));
    struct Case {
        const char *name;
        int failAlloc;              // the nth global allocation fails (0: none)
        qvemu::SectorRange failing; // failing sectors (first > last: none)
        LONG lResult;
    };
    const Case cases[] = {
        {"the first block", 1, {1, 0}, QVERR_NO_GLOBAL_MEM},
        {"growing it to two sectors", 2, {1, 0}, QVERR_NO_GLOBAL_MEM},
        {"reading sector 1", 0, {1, 1}, QVERR_DISK_IO},
        {"reading the second sector of the table", 0, {2, 2}, QVERR_DISK_IO},
        {"nothing", 0, {1, 0}, QV_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (pQV->hTkList)
            GlobalFree(pQV->hTkList);
        pQV->hTkList = 0;
        pQV->SDiskStat = 0;
        Card().Config().failing_sectors.clear();
        if (c.failing.first <= c.failing.last)
            FailSectors(c.failing.first, c.failing.last);
        const int live = PlatGlobalLiveBlocks();
        if (c.failAlloc)
            PlatFailGlobalAlloc(c.failAlloc, 0);
        EXPECT_EQ(DiskTAT2List(pQV), c.lResult);
        PlatResetAllocFaults();
        EXPECT_EQ(pQV->SDiskStat, c.lResult);
        if (c.lResult == QV_OK) {
            ASSERT_NE(pQV->hTkList, 0);
            EXPECT_EQ(GlobalSize(pQV->hTkList), 1024u);
            EXPECT_TRUE(ListImage() == ImageTat(2)) << "the take list is the table image";
        } else {
            EXPECT_EQ(pQV->hTkList, 0);
            EXPECT_EQ(PlatGlobalLiveBlocks(), live) << "no block left behind";
        }
    }
}

// Entry 15 straddles the first two sectors of the table; entry 16 lies in the second only.
TEST_F(TatDiskTest, EntryWritesReachTheirSectors) {
    struct Case {
        WORD entry;
        std::vector<uint32_t> written;
    };
    const Case cases[] = {{0, {1}}, {14, {1}}, {15, {1, 2}}, {16, {2}}, {30, {2}}, {31, {2, 3}}, {2030, {127}}};
    for (const Case &c : cases) {
        SCOPED_TRACE("entry " + std::to_string(c.entry));
        for (uint32_t s = 1; s <= 127; ++s)
            WriteImageSector(s, Sector(kUntouched));
        Bytes list(127 * 512);
        for (size_t i = 0; i < list.size(); ++i)
            list[i] = static_cast<uint8_t>(i * 7 + i / 512);
        ASSERT_EQ(WrTkEntry2SDiskTAT(kPort, reinterpret_cast<const TKLIST *>(list.data()), c.entry), 1);
        for (uint32_t s = 1; s <= 127; ++s) {
            const bool fWritten = std::find(c.written.begin(), c.written.end(), s) != c.written.end();
            const Bytes want =
                fWritten ? Bytes(list.begin() + 512 * (s - 1), list.begin() + 512 * s) : Sector(kUntouched);
            EXPECT_TRUE(ReadImageSector(s) == want) << "sector " << s << (fWritten ? " written" : " untouched");
        }
    }
    FailSectors(2, 2);
    Bytes list(1024, 1);
    EXPECT_EQ(WrTkEntry2SDiskTAT(kPort, reinterpret_cast<const TKLIST *>(list.data()), 15), 0)
        << "one of the two sectors fails";
}

TEST_F(TatDiskTest, WholeTableWritesItsSectorsOnly) {
    std::vector<TAKE> entries;
    for (int i = 0; i < 20; ++i)
        entries.push_back(MakeTake(-1, i));
    const Bytes image = TatImage(20, QV_TAKE_NONE, entries);
    PutTat(Bytes(1024, kUntouched));
    // A block larger than the table: only the table's two sectors go to disk.
    auto SetList = [&](const Bytes &b, DWORD dwBytes) {
        pQV->hTkList = GlobalAlloc(GHND, dwBytes);
        std::memcpy(GlobalLock(pQV->hTkList), b.data(), b.size());
        GlobalUnlock(pQV->hTkList);
    };
    SetList(image, 4 * 512);
    ASSERT_EQ(TakeList2DiskTAT(pQV), QV_OK);
    EXPECT_TRUE(ImageTat(2) == image);
    EXPECT_TRUE(ReadImageSector(3) == Sector(kUntouched)) << "sector 3 keeps what it held";
    FailSectors(2, 2);
    EXPECT_EQ(TakeList2DiskTAT(pQV), QVERR_DISK_IO);
}

// Adding and deleting with fUpdateDiskTAT: after every change the disk table equals the take
// list, whichever sectors the change touched, and loading it again gives the same image.
TEST_F(TatDiskTest, AddAndDeleteReachTheDisk) {
    ASSERT_EQ(Load(), QV_OK);
    auto DiskFollows = [&](const std::string &what) {
        const Bytes mem = ListImage();
        const uint32_t n = TatSectorCount(static_cast<WORD>(mem[0] | mem[1] << 8));
        EXPECT_TRUE(ImageTat(n) == Bytes(mem.begin(), mem.begin() + 512 * n)) << "the disk table after " << what;
    };
    // Disk positions (in steps of two sectors) of the takes in slots 0 to 18: slots 8 and 16
    // become the head; slot 18 follows slot 17, both in the second sector, so only the grown
    // count tells sector 1 about it.
    const int positions[] = {8, 12, 4, 14, 2, 10, 6, 16, 1, 3, 5, 7, 9, 11, 13, 15, 0, 17, 18};
    for (WORD i = 0; i < 19; ++i) {
        TAKE tk = MakeTake(kArea + positions[i] * 2 * kSect, kSect + 1, static_cast<BYTE>(i + 1));
        WORD wID = 999;
        ASSERT_EQ(AddTake(pQV, &tk, &wID, 1), QV_OK) << "take " << i;
        EXPECT_EQ(wID, i);
        DiskFollows("adding take " + std::to_string(i));
    }
    EXPECT_EQ(ListHead(), 16);
    // 15: inside the chain, in both sectors; 16: the head, in the second sector; 3 and 0: in
    // the first; 17 and then 18, the last entry, which drops 15 to 18 from the table.
    for (WORD id : {WORD(15), WORD(16), WORD(3), WORD(0), WORD(17), WORD(18)}) {
        ASSERT_EQ(DeleteTake(pQV, id, 1), QV_OK) << "take " << id;
        DiskFollows("deleting take " + std::to_string(id));
    }
    EXPECT_EQ(ListCnt(), 15);
    const Bytes mem = ListImage();
    GlobalFree(pQV->hTkList);
    pQV->hTkList = 0;
    ASSERT_EQ(Load(), QV_OK) << "the table written entry by entry loads and checks";
    EXPECT_TRUE(ListImage() == Bytes(mem.begin(), mem.begin() + 512));
}

TEST_F(TatDiskTest, FailedWriteKeepsTheChangeInMemory) {
    ASSERT_EQ(Load(), QV_OK);
    FailSectors(1, 1);
    TAKE tk = MakeTake(kArea, kSect, 0x42);
    WORD wID = 999;
    EXPECT_EQ(AddTake(pQV, &tk, &wID, 1), QVERR_DISK_IO);
    EXPECT_EQ(wID, 999) << "no ID for a take that did not reach the disk";
    const tagSTAMP s = MakeStamp(0x42);
    EXPECT_EQ(GetTakeID(pQV->hTkList, &s), 0) << "the take list keeps the new take";
    EXPECT_EQ(CheckTakeList(pQV), QV_OK) << "and stays consistent";
    EXPECT_TRUE(ReadImageSector(1) == TatImage(0, QV_TAKE_NONE, {})) << "the disk table is unchanged";

    Card().Config().failing_sectors.clear();
    FailSectors(1, 1);
    EXPECT_EQ(DeleteTake(pQV, 0, 1), QVERR_DISK_IO);
    EXPECT_EQ(GetTakeID(pQV->hTkList, &s), QV_TAKE_NONE) << "the take stays deleted in memory";
}
