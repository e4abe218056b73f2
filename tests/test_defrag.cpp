// Defragmenting a Sounddisk through the card: takes moved down in pieces through the card's
// buffer with their data intact, the dialog's bar and texts, cancel between takes, bad-sector
// runs left in place, disk errors, and the card's playlists after a move.
#include <cstring>

#include "dialogwatch.h"
#include "takecard.h"

namespace {

// A take on the disk: its first sector, sector count, stamp tag, sample offset in its first
// sector, and whether it is a bad-sector run.
struct DiskTake {
    LONG first, sects;
    BYTE tag;
    LONG offset = 0;
    bool bad = false;
    LONG Ss() const { return 256 * first + offset; }
    LONG Len() const { return 256 * sects - offset; }
};

class DefragTest : public TakeCardTest {
  protected:
    void Configure(qvemu::CardConfig &c) override { c.drive_startup_ms = 0; }
    void PrepareImage() override {
        std::vector<TAKE> entries;
        for (size_t i = 0; i < takes_.size(); ++i) {
            const DiskTake &d = takes_[i];
            TAKE tk{};
            tk.ss = d.Ss();
            tk.len = d.Len();
            szStr2Str(tk.idstr, d.bad ? "Bad Sectors" : ("take " + std::to_string(d.tag)).c_str(), 13);
            tk.ActSt = d.bad ? 2 : 0;
            if (!d.bad)
                tk.Stmp = MakeStamp(d.tag);
            tk.nxt = i + 1 < takes_.size() ? static_cast<WORD>(i + 1) : QV_TAKE_NONE;
            entries.push_back(tk);
            if (!d.bad)
                PutDiskSamples(d.Ss(), Samples(d));
        }
        WriteDiskTable(takes_.empty() ? QV_TAKE_NONE : 0, entries);
    }
    // The audio of a take: different in every take and at every sample.
    static std::vector<int16_t> Samples(const DiskTake &d) {
        std::vector<int16_t> v(static_cast<size_t>(d.Len()));
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<int16_t>(i * 7 + d.tag * 1013 + i / 256);
        return v;
    }
    // Reopens the card on the tables given (takes_ in disk and chain order).
    void Use(const std::vector<DiskTake> &takes) {
        CloseCard();
        takes_ = takes;
        FormatImage();
        PrepareImage();
        OpenCard();
    }
    QVRESULT Defragment() { return qvDefragmentSDisk(hQV, 0); }
    // The take's audio through the library, as an application reads it.
    std::vector<int16_t> Read(const DiskTake &d) {
        const tagSTAMP st = MakeStamp(d.tag);
        std::vector<int16_t> buf(static_cast<size_t>(d.Len()));
        int32_t lSize = d.Len();
        EXPECT_EQ(qvTakeRead(hQV, &st, 0, buf.data(), &lSize), QV_OK) << "take " << int(d.tag);
        EXPECT_EQ(lSize, d.Len());
        return buf;
    }
    // Every ordinary take reads back its own audio; the table on disk lists them at these
    // first sectors, in chain order, bad-sector runs included.
    void ExpectLayout(const std::vector<DiskTake> &before, const std::vector<LONG> &firstSects) {
        std::vector<LONG> got;
        for (WORD i = DiskHead(); i != QV_TAKE_NONE && got.size() <= DiskCnt(); i = DiskEntry(i).nxt)
            got.push_back(DiskEntry(i).ss / 256);
        EXPECT_EQ(got, firstSects) << "first sectors on disk in chain order";
        for (const DiskTake &d : before) {
            if (!d.bad) {
                EXPECT_EQ(Read(d), Samples(d)) << "audio of take " << int(d.tag);
            }
        }
    }
    std::vector<DiskTake> takes_;
};

TEST_F(DefragTest, SecondTakeClosesTheGap) {
    const std::vector<DiskTake> t = {{128, 10, 1}, {200, 10, 2}};
    Use(t);
    DialogWatch watch;
    ASSERT_EQ(Defragment(), QV_OK);
    EXPECT_EQ(watch.range, 10);
    EXPECT_EQ(watch.positions, std::vector<LONG>{10});
    EXPECT_EQ(watch.Last(IDC_DEFRAG_TAKE), "take 2");
    EXPECT_EQ(BufferCmds(), (std::vector<DiskCmd>{{false, 200, 10}, {true, 138, 10}})) << Describe(BufferCmds());
    ExpectLayout(t, {128, 138});
    int32_t lGap = 0;
    ASSERT_EQ(qvGetNthLargestFreeSpace(hQV, 1, &lGap), QV_OK);
    EXPECT_EQ(lGap, 256 * (LONG{kSectors} - 148)) << "one gap from sector 148 on";
    ASSERT_EQ(qvGetNthLargestFreeSpace(hQV, 2, &lGap), QV_OK);
    EXPECT_EQ(lGap, 0);
    EXPECT_EQ(Rec()->BusyStat, 0);
    EXPECT_EQ(PlatWindowCount(), 0);
}

TEST_F(DefragTest, TakeKeepsItsOffsetWithinTheSector) {
    const std::vector<DiskTake> t = {{128, 10, 1}, {200, 10, 2, 10}};
    Use(t);
    ASSERT_EQ(Defragment(), QV_OK);
    for (WORD i = 0; i < 2; ++i)
        if (DiskEntry(i).Stmp.btDay == 2) {
            EXPECT_EQ(DiskEntry(i).ss, 256 * 138 + 10);
        }
    ExpectLayout(t, {128, 138});
}

TEST_F(DefragTest, NothingToMove) {
    for (const auto &t : {std::vector<DiskTake>{{128, 10, 1}, {138, 20, 2}}, std::vector<DiskTake>{}}) {
        SCOPED_TRACE(t.size());
        Use(t);
        DialogWatch watch;
        ASSERT_EQ(Defragment(), QV_OK);
        EXPECT_EQ(watch.range, 0);
        EXPECT_TRUE(watch.positions.empty());
        EXPECT_TRUE(BufferCmds().empty()) << Describe(BufferCmds());
        EXPECT_TRUE(DiskCmds().empty()) << "no table write: " << Describe(DiskCmds());
        ExpectLayout(t, t.empty() ? std::vector<LONG>{} : std::vector<LONG>{128, 138});
    }
}

// The pieces of one copy through the card's buffer, from lFrom to lTo.
std::vector<DiskCmd> Pieces(uint32_t lFrom, uint32_t lTo, uint32_t lCount) {
    std::vector<DiskCmd> want;
    for (uint32_t k = 0; k < lCount; k += 248) {
        const uint32_t n = std::min<uint32_t>(248, lCount - k);
        want.push_back({false, lFrom + k, n});
        want.push_back({true, lTo + k, n});
    }
    return want;
}

TEST_F(DefragTest, TakeOf1000SectorsMovesInFivePieces) {
    const std::vector<DiskTake> t = {{128, 10, 1}, {2000, 1000, 2, 3}};
    Use(t);
    DialogWatch watch;
    ASSERT_EQ(Defragment(), QV_OK);
    EXPECT_EQ(BufferCmds(), Pieces(2000, 138, 1000)) << Describe(BufferCmds());
    EXPECT_EQ(watch.positions, (std::vector<LONG>{248, 496, 744, 992, 1000}));
    ExpectLayout(t, {128, 138});
}

// Where the new place overlaps the old, copying there would overwrite the only whole copy
// before the table names the new one: the take goes to free space apart from both first, and
// from there to its place.
TEST_F(DefragTest, OverlappingMoveGoesByWayOfFreeSpace) {
    const std::vector<DiskTake> t = {{128, 10, 1}, {300, 1000, 2, 3}};
    Use(t);
    DialogWatch watch;
    ASSERT_EQ(Defragment(), QV_OK);
    std::vector<DiskCmd> want = Pieces(300, 1300, 1000);
    const std::vector<DiskCmd> second = Pieces(1300, 138, 1000);
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(BufferCmds(), want) << Describe(BufferCmds());
    EXPECT_EQ(watch.range, 2000) << "both copies";
    EXPECT_EQ(watch.positions.back(), 2000);
    ExpectLayout(t, {128, 138});
    CloseCard();
    OpenCard();
    ExpectLayout(t, {128, 138});
}

// Without free space apart from both places, such a take stays where it is and the takes
// after it pack behind it.
TEST_F(DefragTest, OverlappingTakeWithoutRoomStays) {
    const std::vector<DiskTake> t = {{128, 10, 1}, {150, 4000, 2}, {4200, 100, 3}, {4400, 3700, 4}};
    Use(t);
    ASSERT_EQ(Defragment(), QV_OK);
    EXPECT_TRUE(BufferCmds().empty() || BufferCmds()[0].first != 150) << Describe(BufferCmds());
    ExpectLayout(t, {128, 150, 4150, 4400});
}

TEST_F(DefragTest, CancelDuringTheFirstOfTwoTakes) {
    const std::vector<DiskTake> t = {{200, 1000, 1}, {2000, 10, 2}};
    Use(t);
    DialogWatch watch;
    bool fDisabled = false;
    watch.atFirstPosition = [&](HWND hDlg) {
        EXPECT_TRUE(DialogWatch::PressCancel(hDlg));
        fDisabled = !IsWindowEnabled(GetDlgItem(hDlg, IDCANCEL));
        EXPECT_FALSE(DialogWatch::PressCancel(hDlg)) << "pressed once only";
    };
    ASSERT_EQ(Defragment(), QV_OK);
    EXPECT_TRUE(fDisabled) << "Cancel disabled after its first use";
    EXPECT_EQ(watch.Last(IDC_DEFRAG_TEXT), "Aborting Sounddisk(s) defragmentation...");
    EXPECT_EQ(watch.positions.back(), 2000) << "the first take was finished, both its copies";
    ExpectLayout(t, {128, 2000});
    EXPECT_EQ(qvIsSDiskFormatted(hQV), QV_OK);
}

// Bad-sector runs stay where they were found; a take that fits before the next run moves
// there, one that does not goes after it.
TEST_F(DefragTest, BadSectorRunsStayAndTakesPackAroundThem) {
    const std::vector<DiskTake> t = {{128, 10, 1},  {300, 3, 0, 0, true}, {400, 10, 2},
                                     {500, 300, 3}, {900, 2, 0, 0, true}, {1000, 50, 4}};
    Use(t);
    DialogWatch watch;
    ASSERT_EQ(Defragment(), QV_OK);
    EXPECT_EQ(watch.range, 10 + 2 * 300 + 50) << "take 3 overlaps its new place: two copies";
    EXPECT_EQ(watch.positions.back(), 660);
    // Take 2 fits before the run at 300; take 3 (300 sectors) does not and goes after it, up to
    // 603; take 4 follows it.
    ExpectLayout(t, {128, 138, 300, 303, 603, 900});
    int32_t lCount = 0;
    EXPECT_EQ(qvGetTakeCount(hQV, &lCount), QV_OK);
    EXPECT_EQ(lCount, 4) << "runs are hidden";
    // The table on disk is whole: the card opens on it with every take.
    CloseCard();
    OpenCard();
    ExpectLayout(t, {128, 138, 300, 303, 603, 900});
}

TEST_F(DefragTest, MovedTakePlaysTheSameSamples) {
    const std::vector<DiskTake> t = {{128, 10, 1}, {400, 20, 2}};
    Use(t);
    const tagSTAMP st = MakeStamp(2);
    const QVPLAYLIST seg = MakeSegment(1000, 3000, st, 500);
    ASSERT_EQ(qvSetPlayList(hQV, 3, &seg, 1), QV_OK);
    ASSERT_EQ(CardRuns(3, 2)[1].ss, 256 * 400 + 500);
    ASSERT_EQ(Defragment(), QV_OK);
    const std::vector<DSPYYTAKE> runs = CardRuns(3, 3);
    EXPECT_EQ(runs[0].len, 1000);
    EXPECT_EQ(runs[1].ss, 256 * 138 + 500) << "the run names the new place";
    EXPECT_EQ(runs[1].len, 3000);
    const std::vector<int16_t> audio = Samples(t[1]);
    EXPECT_EQ(DiskSamples(runs[1].ss, 3000), std::vector<int16_t>(audio.begin() + 500, audio.begin() + 3500));
}

// A disk error after a piece ends the run with -14, and the table names a place where the
// take is whole: the old one, since no copy overwrites it before the table moves.
TEST_F(DefragTest, DiskErrorStopsTheRunAndKeepsTheWholeCopy) {
    struct {
        uint32_t badSector;
        size_t pieces;
    } cases[] = {
        {3000 + 5, 1},  // apart
        {200 + 100, 1}, // overlapping, the first copy's first piece
        {200 + 995, 5}, // overlapping, the first copy's last piece
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.badSector);
        Card().Config().bad_sectors = {};
        const bool fApart = c.badSector > 3000;
        const std::vector<DiskTake> t = fApart ? std::vector<DiskTake>{{128, 10, 1}, {3000, 1000, 2}}
                                               : std::vector<DiskTake>{{200, 1000, 2}, {4000, 10, 3}};
        Use(t);
        Card().Config().bad_sectors = {{c.badSector, c.badSector}};
        EXPECT_EQ(Defragment(), QVERR_DISK_IO);
        EXPECT_EQ(qvIsSDiskFormatted(hQV), QVERR_DISK_IO);
        EXPECT_EQ(BufferCmds().size(), 2 * c.pieces) << "no piece after the failing one: " << Describe(BufferCmds());
        Card().Config().bad_sectors = {};
        CloseCard();
        OpenCard();
        ExpectLayout(t, fApart ? std::vector<LONG>{128, 3000} : std::vector<LONG>{200, 4000});
    }
}

// A failed host write leaves its disk error pending on the card. The run must not read it as
// the failure of its own first piece: the take moves whole, the disk stays usable.
TEST_F(DefragTest, ErrorPendingFromAnEarlierWriteIsNotAPieceFailure) {
    Use({});
    const tagSTAMP x = Create(1, 10 * 256);
    const tagSTAMP y = Create(2, 600 * 256 - 256);
    ASSERT_EQ(DiskEntry(1).ss / 256, 138);
    std::vector<int16_t> audio(600 * 256 - 256);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<int16_t>(i * 5 + i / 256);
    Card().Config().failing_sectors = {{736, 736}};
    int32_t n = static_cast<int32_t>(audio.size());
    ASSERT_EQ(qvTakeWrite(hQV, &y, 0, audio.data(), &n), QVERR_DISK_IO) << "the last sector's write fails";
    Card().Config().failing_sectors = {};
    std::vector<int16_t> before(audio.size());
    n = static_cast<int32_t>(before.size());
    ASSERT_EQ(qvTakeRead(hQV, &y, 0, before.data(), &n), QV_OK);
    ASSERT_EQ(qvTakeDelete(hQV, &x), QV_OK);
    Card().ClearTrace();
    ASSERT_EQ(Defragment(), QV_OK);
    EXPECT_EQ(qvIsSDiskFormatted(hQV), QV_OK);
    EXPECT_EQ(BufferCmds().size(), 12u) << "two copies of three pieces: " << Describe(BufferCmds());
    std::vector<int16_t> after(audio.size());
    n = static_cast<int32_t>(after.size());
    ASSERT_EQ(qvTakeRead(hQV, &y, 0, after.data(), &n), QV_OK);
    EXPECT_TRUE(after == before) << "the moved take reads as before";
    EXPECT_EQ(DiskEntry(1).ss / 256, 128) << "the table names the new place";
}

// While a take is copied, the take list already names its new place; the table on disk
// names the old one until the copy is complete.
TEST_F(DefragTest, TakeListNamesTheNewPlaceDuringTheCopy) {
    const std::vector<DiskTake> t = {{128, 10, 1}, {1000, 500, 2}};
    Use(t);
    DialogWatch watch;
    LONG lMem = 0, lDisk = 0;
    watch.atFirstPosition = [&](HWND) {
        LockedTakes tl(Rec());
        lMem = tl->tk[1].ss / 256;
        lDisk = DiskEntry(1).ss / 256;
    };
    ASSERT_EQ(Defragment(), QV_OK);
    EXPECT_EQ(lMem, 138);
    EXPECT_EQ(lDisk, 1000);
    ExpectLayout(t, {128, 138});
}

// A take that starts before the take area stays where it is, and no other take is packed
// below the take area, where the table grows.
TEST_F(DefragTest, NothingMovesBelowTheTakeArea) {
    struct {
        std::vector<DiskTake> takes;
        std::vector<LONG> after;
    } cases[] = {
        {{{5, 10, 1}, {300, 10, 2}}, {5, 128}},
        {{{100, 100, 1}, {300, 10, 2}}, {100, 200}},
        {{{5, 10, 1}, {128, 10, 2}, {300, 10, 3}}, {5, 128, 138}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.after.back());
        Use(c.takes);
        ASSERT_EQ(Defragment(), QV_OK);
        ExpectLayout(c.takes, c.after);
    }
}

// The application's status polls go on while the run waits for the card. The disk error a
// piece leaves is the run's to read: a poll that took it would let the run enter a take whose
// copy failed.
TEST_F(DefragTest, StatusPollsDuringTheRunLeaveItsDiskErrorToIt) {
    QV_VIRTUAL_CLOCK_ONLY();
    const std::vector<DiskTake> t = {{128, 10, 1}, {2000, 600, 2}};
    Use(t);
    Card().Config().disk_mb_per_s = 1; // each piece keeps the card busy while the run waits
    Card().Config().bad_sectors = {{2300, 2300}};
    static HQV hPolled;
    hPolled = hQV;
    const UINT uTimer = SetTimer(0, 0, 10, [](HWND, UINT, UINT, DWORD) {
        QvRecord(hPolled)->dwLastPollTm = 0; // every poll asks the disk error status
        int32_t lRate = 0;
        (void)qvPollStatus(hPolled, &lRate);
    });
    ASSERT_NE(uTimer, 0u);
    EXPECT_EQ(Defragment(), QVERR_DISK_IO);
    KillTimer(0, uTimer);
    Card().Config().bad_sectors = {};
    Card().Config().disk_mb_per_s = 0;
    CloseCard();
    OpenCard();
    ExpectLayout(t, {128, 2000});
}

TEST_F(DefragTest, RefusedOnAnUnusableOrBusyCard) {
    Rec()->BusyStat = QVERR_BUSY_PLAYREC;
    EXPECT_EQ(Defragment(), QVERR_BUSY_PLAYREC);
    Rec()->BusyStat = 0;
    EXPECT_EQ(qvDefragmentSDisk(0, 0), QVERR_BAD_HANDLE);
    CloseCard();
    WriteImageSector(0, {});
    expectOpen = QVERR_NOT_FORMATTED;
    OpenCard();
    DialogWatch watch;
    EXPECT_EQ(Defragment(), QVERR_NOT_FORMATTED);
    EXPECT_EQ(watch.hDlg, 0) << "no dialog";
    EXPECT_TRUE(Trace().empty());
}

TEST_F(DefragTest, CallsDuringTheDialog) {
    const std::vector<DiskTake> t = {{128, 10, 1}, {300, 500, 2}};
    Use(t);
    DialogWatch watch;
    bool fChecked = false;
    watch.atFirstPosition = [&](HWND) {
        fChecked = true;
        EXPECT_EQ(qvClose(hQV), QVERR_BUSY_DEFRAG);
        const tagSTAMP st = MakeStamp(1);
        EXPECT_EQ(qvTakeDelete(hQV, &st), QVERR_BUSY_DEFRAG);
        int16_t buf[16];
        int32_t lSize = 16;
        EXPECT_EQ(qvTakeRead(hQV, &st, 0, buf, &lSize), QVERR_BUSY_DEFRAG) << "the card's buffer is in use";
        int32_t lLen = 0;
        EXPECT_EQ(qvTakeExist(hQV, &st, &lLen), QV_OK) << "the take list can be read";
        EXPECT_EQ(lLen, t[0].Len());
        int32_t lCount = 0;
        EXPECT_EQ(qvGetTakeCount(hQV, &lCount), QV_OK);
        EXPECT_EQ(lCount, 2);
    };
    EXPECT_EQ(Defragment(), QV_OK);
    EXPECT_TRUE(fChecked);
}

} // namespace
