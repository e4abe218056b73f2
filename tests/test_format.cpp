// Formatting a Sounddisk through the card: the surface scan in steps through the card's
// buffer, the texts and the bar of the dialog, bad-sector runs, cancel, failures, the busy
// state meanwhile, the status timer, and what a format leaves on the disk image.
#include <sys/stat.h>

#include <cstring>

#include "dialogwatch.h"
#include "takecard.h"

namespace {

constexpr COLORREF kBlue = RGB(0, 0, 255);

class FormatTest : public TakeCardTest {
  protected:
    static constexpr uint32_t kDrive = 15625; // 8 million bytes

    void Configure(qvemu::CardConfig &c) override {
        c.sectors = kDrive;
        c.drive_startup_ms = 0;
    }
    QVRESULT Format() { return qvFormatSDisk(hQV, 0); }
    bool LabelOnDisk() {
        auto s = ReadImageSector(0);
        return std::strcmp(reinterpret_cast<const char *>(s.data()), kLabel) == 0;
    }
    // The bad-sector runs of the table on disk, in chain order: first sector and count.
    std::vector<std::pair<LONG, LONG>> DiskRuns() {
        std::vector<std::pair<LONG, LONG>> runs;
        for (WORD i = DiskHead(); i != QV_TAKE_NONE && runs.size() <= DiskCnt(); i = DiskEntry(i).nxt) {
            const TAKE tk = DiskEntry(i);
            EXPECT_EQ(tk.ActSt, 2) << "entry " << i << " is not a bad-sector run";
            EXPECT_EQ(std::string(tk.idstr, 13), "Bad Sectors  ");
            EXPECT_EQ(std::memcmp(&tk.Stmp, "\0\0\0\0\0\0\0\0", 8), 0) << "the all-zero stamp";
            runs.emplace_back(tk.ss / 256, tk.len / 256);
        }
        return runs;
    }
};

TEST_F(FormatTest, DriveOf15625SectorsIn64Steps) {
    const tagSTAMP st = Create(1, 5000);
    Card().ClearTrace();
    DialogWatch watch;
    ASSERT_EQ(Format(), QV_OK);
    EXPECT_EQ(watch.Last(IDC_SDISK_SIZE), "8Mb");
    EXPECT_EQ(watch.Last(IDC_SDISK_BADSECT), "(none)");
    EXPECT_EQ(watch.range, LONG{kDrive});
    ASSERT_EQ(watch.positions.size(), 64u);
    EXPECT_EQ(watch.positions[0], 248);
    EXPECT_EQ(watch.positions.back(), LONG{kDrive});
    EXPECT_EQ(watch.barRow, std::vector<COLORREF>(192, kBlue)) << "the bar full at the end";

    // Each step is read into the buffer and written back where it was: 63 of 248, one of 1.
    std::vector<DiskCmd> want;
    for (uint32_t s = 0; s < kDrive; s += 248) {
        const uint32_t n = std::min<uint32_t>(248, kDrive - s);
        want.push_back({false, s, n});
        want.push_back({true, s, n});
    }
    EXPECT_EQ(BufferCmds(), want) << Describe(BufferCmds());
    // The label and the table header first wiped, the table and the label written last.
    const std::vector<DiskCmd> host = DiskCmds();
    ASSERT_GE(host.size(), 4u) << Describe(host);
    EXPECT_EQ(host.front(), (DiskCmd{true, 0, 1})) << Describe(host);
    EXPECT_EQ(host[1], (DiskCmd{true, 1, 1}));
    EXPECT_EQ(host[host.size() - 2], (DiskCmd{true, 1, 1})) << "the table";
    EXPECT_EQ(host.back(), (DiskCmd{true, 0, 1})) << "the label last";

    EXPECT_TRUE(LabelOnDisk());
    EXPECT_EQ(DiskCnt(), 0);
    EXPECT_EQ(DiskHead(), QV_TAKE_NONE);
    EXPECT_EQ(qvIsSDiskFormatted(hQV), QV_OK);
    int32_t lCount = -1, lLen = 0;
    EXPECT_EQ(qvGetTakeCount(hQV, &lCount), QV_OK);
    EXPECT_EQ(lCount, 0);
    EXPECT_EQ(qvTakeExist(hQV, &st, &lLen), QVERR_TAKE_NOT_FOUND);
    EXPECT_EQ(Rec()->BusyStat, 0);
    EXPECT_EQ(PlatWindowCount(), 0) << "the dialog and its controls are gone";
}

TEST_F(FormatTest, BadSectorsBecomeHiddenRuns) {
    struct {
        std::vector<qvemu::SectorRange> bad;
        std::vector<std::pair<LONG, LONG>> runs;
        const char *report;
        std::vector<uint32_t> rescans; // steps that start right after a bad sector
    } cases[] = {
        {{{500, 502}}, {{500, 3}}, "3 bad sector(s) found at 502", {501, 502, 503}},
        {{{500, 500}, {502, 502}}, {{500, 1}, {502, 1}}, "2 bad sector(s) found at 502", {501, 503}},
        {{{9000, 9000}, {15624, 15624}}, {{9000, 1}, {15624, 1}}, "2 bad sector(s) found at 15624", {9001}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.report);
        Card().Config().bad_sectors = c.bad;
        Card().ClearTrace();
        DialogWatch watch;
        ASSERT_EQ(Format(), QV_OK);
        EXPECT_EQ(watch.Last(IDC_SDISK_BADSECT), c.report);
        EXPECT_EQ(DiskRuns(), c.runs);
        for (uint32_t s : c.rescans) {
            const auto cmds = BufferCmds();
            EXPECT_NE(std::find(cmds.begin(), cmds.end(), DiskCmd{false, s, std::min<uint32_t>(248, kDrive - s)}),
                      cmds.end())
                << "no step from " << s << ": " << Describe(cmds);
        }
        EXPECT_EQ(watch.positions.back(), LONG{kDrive});
        int32_t lCount = -1;
        EXPECT_EQ(qvGetTakeCount(hQV, &lCount), QV_OK);
        EXPECT_EQ(lCount, 0) << "runs are not takes for applications";
        // The largest gap lies between the runs (or before the first).
        int32_t lGap = 0;
        ASSERT_EQ(qvGetNthLargestFreeSpace(hQV, 1, &lGap), QV_OK);
        const LONG lBefore = c.runs[0].first - 128,
                   lAfter = LONG{kDrive} - (c.runs.back().first + c.runs.back().second);
        EXPECT_EQ(lGap, 256 * std::max(lBefore, lAfter));
    }
}

TEST_F(FormatTest, BadSectorInTheTableAreaFails) {
    Card().Config().bad_sectors = {{100, 100}};
    DialogWatch watch;
    EXPECT_EQ(Format(), QVERR_DISK_IO);
    EXPECT_FALSE(LabelOnDisk());
    EXPECT_EQ(qvIsSDiskFormatted(hQV), QVERR_DISK_IO);
    EXPECT_EQ(watch.Last(IDC_SDISK_BADSECT), "(none)") << "not counted as a bad sector of the take area";
    EXPECT_EQ(BufferCmds().size(), 2u) << "the scan ends at the first step";
}

TEST_F(FormatTest, CancelHalfwayLeavesAnUnformattedDisk) {
    DialogWatch watch;
    int nPressed = 0;
    watch.atPosition = [&](HWND hDlg, LONG lPos) {
        if (lPos >= LONG{kDrive} / 2 && nPressed++ == 0) {
            EXPECT_TRUE(DialogWatch::PressCancel(hDlg));
        }
    };
    EXPECT_EQ(Format(), QVERR_NOT_FORMATTED);
    EXPECT_EQ(watch.positions.back(), 7936) << "stopped after the step that reached halfway";
    EXPECT_EQ(BufferCmds().size(), 2u * 32);
    EXPECT_FALSE(LabelOnDisk());
    EXPECT_EQ(qvIsSDiskFormatted(hQV), QVERR_NOT_FORMATTED);
    const tagSTAMP st = MakeStamp(3);
    EXPECT_EQ(qvTakeCreate(hQV, &st, 100), QVERR_NOT_FORMATTED);

    // The disk opens unformatted; a later format starts from the beginning.
    CloseCard();
    expectOpen = QVERR_NOT_FORMATTED;
    OpenCard();
    DialogWatch again;
    EXPECT_EQ(Format(), QV_OK);
    ASSERT_FALSE(BufferCmds().empty());
    EXPECT_EQ(BufferCmds().front(), (DiskCmd{false, 0, 248}));
    EXPECT_EQ(again.positions.size(), 64u);
    EXPECT_TRUE(LabelOnDisk());
    EXPECT_EQ(qvIsSDiskFormatted(hQV), QV_OK);
}

// While the dialog runs the card is busy formatting and its disk unformatted; calls that do
// not touch the disk go on.
// A failed host write leaves its disk error pending on the card; the format that follows
// clears it first instead of reading it as a failure of its scan.
TEST_F(FormatTest, ErrorPendingFromAnEarlierWriteDoesNotFailTheScan) {
    // Sector 400 lies beyond the scan's first step; sector 130 within it, where it would pass
    // for a bad sector.
    for (uint32_t sect : {400u, 130u}) {
        SCOPED_TRACE(sect);
        const tagSTAMP st = Create(1, 500 * 256);
        Card().Config().failing_sectors = {{sect, sect}};
        std::vector<int16_t> v(256, 7);
        int32_t n = 256;
        ASSERT_EQ(qvTakeWrite(hQV, &st, 256 * (static_cast<LONG>(sect) - 128), v.data(), &n), QVERR_DISK_IO);
        Card().Config().failing_sectors = {};
        ASSERT_EQ(Format(), QV_OK);
        EXPECT_TRUE(LabelOnDisk());
        EXPECT_EQ(qvIsSDiskFormatted(hQV), QV_OK);
        EXPECT_TRUE(DiskRuns().empty()) << "no bad-sector run";
    }
}

TEST_F(FormatTest, CallsDuringTheDialog) {
    DialogWatch watch;
    bool fChecked = false;
    watch.atFirstPosition = [&](HWND) {
        fChecked = true;
        EXPECT_EQ(qvClose(hQV), QVERR_BUSY_FORMAT);
        EXPECT_EQ(qvFormatSDisk(hQV, 0), QVERR_BUSY_FORMAT);
        EXPECT_EQ(qvSetSampleRate(hQV, 48000), QVERR_BUSY_FORMAT);
        int32_t lCount;
        EXPECT_EQ(qvGetTakeCount(hQV, &lCount), QVERR_NOT_FORMATTED);
        EXPECT_EQ(qvSetTrkVolume(hQV, 0, 1000), QV_OK);
        tagSTAMP st;
        EXPECT_EQ(qvGetUniqueTakeStamp(hQV, &st), QV_OK);
    };
    EXPECT_EQ(Format(), QV_OK);
    EXPECT_TRUE(fChecked);
    EXPECT_EQ(Rec()->BusyStat, 0);
}

TEST_F(FormatTest, RefusedWhilePlaying) {
    Rec()->BusyStat = QVERR_BUSY_PLAYREC;
    EXPECT_EQ(Format(), QVERR_BUSY_PLAYREC);
    EXPECT_TRUE(Trace().empty()) << "nothing sent";
    EXPECT_EQ(qvIsSDiskFormatted(hQV), QV_OK);
    Rec()->BusyStat = 0;
    EXPECT_EQ(qvFormatSDisk(0, 0), QVERR_BAD_HANDLE);
}

class FormatBadTableTest : public FormatTest {
  protected:
    void PrepareImage() override {
        WriteDiskTable(0, {MakeTakeEntry(40000, 0)}); // a take of length 0
        expectOpen = QVERR_BAD_TAT;
    }
    static TAKE MakeTakeEntry(LONG ss, LONG len) {
        TAKE tk{};
        tk.ss = ss;
        tk.len = len;
        tk.nxt = QV_TAKE_NONE;
        return tk;
    }
};

TEST_F(FormatBadTableTest, DiskWhoseTableFailedItsChecksFormats) {
    EXPECT_EQ(qvIsSDiskFormatted(hQV), QVERR_BAD_TAT);
    EXPECT_EQ(Format(), QV_OK);
    EXPECT_EQ(qvIsSDiskFormatted(hQV), QV_OK);
    const tagSTAMP st = Create(2, 1000);
    int32_t lLen = 0;
    EXPECT_EQ(qvTakeExist(hQV, &st, &lLen), QV_OK) << "usable without a new open";
}

TEST_F(FormatTest, NoMemoryForTheNewTakeList) {
    PlatFailGlobalAlloc(1, 0);
    EXPECT_EQ(Format(), QVERR_NO_GLOBAL_MEM);
    EXPECT_EQ(qvIsSDiskFormatted(hQV), QVERR_NOT_FORMATTED);
    EXPECT_FALSE(LabelOnDisk());
    EXPECT_TRUE(BufferCmds().empty()) << "no scan without a take list";
    EXPECT_EQ(Format(), QV_OK);
}

// The card's playlists never name takes that a format removed.
TEST_F(FormatTest, TracksAreCompiledAgain) {
    const tagSTAMP st = Create(1, 5000);
    const QVPLAYLIST seg = MakeSegment(1000, 2000, st);
    ASSERT_EQ(qvSetPlayList(hQV, 0, &seg, 1), QV_OK);
    const LONG lSs = CardRuns(0, 2)[1].ss;
    ASSERT_GE(lSs, QV_TAKE_AREA_START) << "the segment plays the take";
    ASSERT_EQ(Format(), QV_OK);
    const std::vector<DSPYYTAKE> runs = CardRuns(0, 2);
    EXPECT_EQ(runs[0].len, QV_LIST_TOTAL) << "one silent run: the take is gone";
}

// The library's status timer runs between the scan's steps: on a slow drive a format takes
// seconds of card time, and the timer sees the digital input meanwhile.
TEST_F(FormatTest, StatusTimerRunsDuringTheDialog) {
    Card().Config().disk_mb_per_s = 4; // 248 sectors in 31.7 ms, 64 steps in about 4 s
    Card().Config().digital_input = 48000;
    ASSERT_EQ(qvSelectMasterClock(hQV, 1), QV_OK);
    ASSERT_EQ(Rec()->wDigRcvSrate, 0) << "no timer poll yet";
    const DWORD dwStart = GetTickCount();
    ASSERT_EQ(Format(), QV_OK);
    EXPECT_GE(GetTickCount() - dwStart, 3900u) << "the drive's time";
    EXPECT_EQ(Rec()->wDigRcvSrate, 48000) << "the timer polled during the dialog";
}

// The largest drive: a format reads and writes back every sector, and the image stays sparse.
class FormatLargestDriveTest : public FormatTest {
  protected:
    void Configure(qvemu::CardConfig &c) override {
        FormatTest::Configure(c);
        c.sectors = 16777215;
    }
};

TEST_F(FormatLargestDriveTest, SparseImageStaysSparse) {
    struct stat before {};
    ASSERT_EQ(stat(DiskPath().c_str(), &before), 0);
    DialogWatch watch;
    ASSERT_EQ(Format(), QV_OK);
    EXPECT_EQ(watch.Last(IDC_SDISK_SIZE), "8589Mb");
    EXPECT_EQ(watch.positions.back(), 16777215);
    struct stat after {};
    ASSERT_EQ(stat(DiskPath().c_str(), &after), 0);
    EXPECT_EQ(static_cast<uint64_t>(after.st_size), uint64_t{16777215} * 512);
    EXPECT_LE(after.st_blocks, before.st_blocks + 64) << "only the label and table sectors may be allocated";
    EXPECT_TRUE(LabelOnDisk());
}

} // namespace
