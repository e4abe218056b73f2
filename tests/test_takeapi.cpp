// The take functions: name conversions and default names, then creating, deleting, finding,
// enumerating, naming and rate-tagging takes on an emulated card, with the table checked in
// the disk image.
#include <cstring>
#include <string>
#include <vector>

#include "takecard.h"

namespace {

// The field has 13 characters and no NUL after them, so the explicit length is what ends the
// string. The padding spaces stay in, and comparisons check them too.
std::string Field(const char *idstr) { return std::string(idstr, 13); }

// Returns the name, or "error " and the result code, so one string comparison covers success and
// failure. nLength counts the terminator: the default of 20 has room for all 13 characters and the
// NUL, while 5 leaves room for four characters.
std::string NameOf(HQV hQV, const tagSTAMP &st, int16_t nLength = 20) {
    char buf[32];
    // The filler keeps a call that reports success without writing anything from passing as an
    // empty name.
    std::memset(buf, '#', sizeof(buf));
    const QVRESULT r = qvGetTakeName(hQV, &st, buf, nLength);
    return r == QV_OK ? std::string(buf) : "error " + std::to_string(r);
}

} // namespace

// ---- name conversions (no card) -----------------------------------------------------------

TEST(TakeNames, FieldToString) {
    struct Case {
        const char *field;
        int16_t length;
        const char *want;
        size_t written; // bytes of the output that may change
    };
    // The field is cut to the length first and then loses its trailing spaces: "ABC D" at length 4
    // becomes "ABC " and then "ABC". Leading and inner spaces are kept. The last column is length
    // + 1 even where the result is shorter, so up to 14 bytes may change for a one-character name.
    const Case cases[] = {
        {"1            ", 13, "1", 14},
        {"ABCDEFGHIJKLM", 13, "ABCDEFGHIJKLM", 14},
        {"  drum loop  ", 13, "  drum loop", 14},
        {"a b          ", 13, "a b", 14},
        {"             ", 13, "", 14},
        {"ABCDEFG      ", 4, "ABCD", 5},
        {"ABC D        ", 4, "ABC", 5},
        {"ABCDEFG      ", 0, "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("field \"") + c.field + "\" length " + std::to_string(c.length));
        char out[20];
        std::memset(out, '#', sizeof(out));
        Str2szStr(out, c.field, c.length);
        EXPECT_STREQ(out, c.want);
        // The bytes past the permitted count must still hold the filler, which shows an overrun
        // that the string comparison above would miss.
        for (size_t i = c.written; i < sizeof(out); ++i)
            EXPECT_EQ(out[i], '#') << "byte " << i << " written beyond length + 1";
    }
}

TEST(TakeNames, StringToField) {
    struct Case {
        const char *sz;
        const char *want;
    };
    // The opposite direction pads with spaces to 13 characters and cuts what is longer: the 20
    // letters end at M. Spaces in the source are copied as they are, so "  drum  " keeps its two
    // leading ones and its own trailing ones merge with the padding.
    const Case cases[] = {
        {"", "             "},
        {"1", "1            "},
        {"  drum loop  ", "  drum loop  "},
        {"  drum  ", "  drum       "},
        {"ABCDEFGHIJKLM", "ABCDEFGHIJKLM"},
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLM"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("string \"") + c.sz + "\"");
        // Three bytes more than the field, so a terminator written at index 13 lands inside the
        // array and can be checked.
        char field[16];
        std::memset(field, '#', sizeof(field));
        szStr2Str(field, c.sz, 13);
        EXPECT_EQ(Field(field), c.want);
        EXPECT_EQ(field[13], '#') << "a NUL or more was written after the field";
    }
}

// The number in the name is one higher than the table index, in decimal and without leading zeros:
// slot 9 gives "10" and eleven spaces. As above, no NUL may follow the 13 characters.
TEST(TakeNames, DefaultNameIsSlotPlusOneLeftAligned) {
    const struct {
        WORD slot;
        const char *want;
    } cases[] = {{0, "1            "}, {4, "5            "}, {9, "10           "}, {2030, "2031         "}};
    for (const auto &c : cases) {
        SCOPED_TRACE("slot " + std::to_string(c.slot));
        char field[16];
        std::memset(field, '#', sizeof(field));
        MakeDefaultTakeName(field, c.slot);
        EXPECT_EQ(Field(field), c.want);
        EXPECT_EQ(field[13], '#');
    }
}

// ---- takes on a card ----------------------------------------------------------------------

class TakeApiTest : public TakeCardTest {};

// The take area starts at sample 32768, which is sector 128 at 256 samples a sector. The checks go
// through the entry in the disk image first and then ask the same things through the API, so that
// table and answers are known to agree.
TEST_F(TakeApiTest, CreateOnEmptyDiskAtTakeAreaStart) {
    const tagSTAMP st = Create(1, 1000);
    // Stops the test here if no entry reached the disk, since the checks below read entry 0.
    ASSERT_EQ(DiskCnt(), 1);
    EXPECT_EQ(DiskHead(), 0);
    const TAKE tk = DiskEntry(0);
    EXPECT_EQ(tk.ss, 32768);
    EXPECT_EQ(tk.len, 1000);
    EXPECT_EQ(Field(tk.idstr), "1            ");
    EXPECT_EQ(tk.ActSt, 0);
    EXPECT_EQ(tk.TkOS, 4) << "44100 Hz";
    EXPECT_EQ(std::memcmp(&tk.Stmp, &st, 8), 0);
    // The entries form a list linked by slot number, starting at the head. A single take is both
    // the first and the last of it.
    EXPECT_EQ(tk.nxt, QV_TAKE_NONE);
    EXPECT_EQ(NameOf(hQV, st), "1");
    int32_t lLen = 0;
    EXPECT_EQ(qvTakeExist(hQV, &st, &lLen), QV_OK);
    EXPECT_EQ(lLen, 1000);
}

TEST_F(TakeApiTest, DeletedSlotIsReusedAndNamedAfterIt) {
    const tagSTAMP a = Create(1, 300);
    const tagSTAMP b = Create(2, 300);
    EXPECT_EQ(NameOf(hQV, a), "1");
    EXPECT_EQ(NameOf(hQV, b), "2");
    // 300 samples need two sectors of 256, so the second take starts 512 samples after the first.
    EXPECT_EQ(DiskEntry(1).ss, 32768 + 512) << "the first take's partly used sector is its own";

    ASSERT_EQ(qvTakeDelete(hQV, &a), QV_OK);
    // Deleting leaves the entry in its slot and marks it free with a start of -1. The head moves
    // on to slot 1, the take that is left.
    EXPECT_EQ(DiskEntry(0).ss, -1);
    EXPECT_EQ(DiskHead(), 1);
    // A value other than 0, so that the check below proves the failed search cleared it.
    int32_t lLen = 7;
    EXPECT_EQ(qvTakeExist(hQV, &a, &lLen), QVERR_TAKE_NOT_FOUND);
    EXPECT_EQ(lLen, 0);
    EXPECT_EQ(qvTakeDelete(hQV, &a), QVERR_TAKE_NOT_FOUND);

    // One sector's worth, which fits both the two-sector gap left by the first take and the large
    // space behind the second.
    const tagSTAMP c = Create(3, 256);
    EXPECT_EQ(NameOf(hQV, c), "1") << "slot 0 again";
    // The count covers slots and not live takes, so reusing slot 0 leaves it at 2.
    EXPECT_EQ(DiskCnt(), 2);
    const TAKE tk = DiskEntry(0);
    EXPECT_EQ(tk.ss, 32768) << "the freed gap is the smallest that fits";
    EXPECT_EQ(std::memcmp(&tk.Stmp, &c, 8), 0);
    // The new take lies before the other one on the disk, so it is linked in at the front and
    // points to slot 1.
    EXPECT_EQ(DiskHead(), 0);
    EXPECT_EQ(tk.nxt, 1);
}

// The segment starts at 100 on the track, so the compiled list has a run for the stretch before it
// and then the run that plays the take. That is why the take is looked for at index 1. Its start
// is the take's first sample plus the segment's offset of 256.
TEST_F(TakeApiTest, DeleteRecompilesTracksThatPlayTheTake) {
    const tagSTAMP st = Create(1, 5000);
    QVPLAYLIST seg{};
    seg.lSloc = 100;
    seg.lLen = 2000;
    seg.lBVol = seg.lEVol = 32768;
    seg.stTkStamp = st;
    seg.lTkOffs = 256;
    ASSERT_EQ(qvSetPlayList(hQV, 4, &seg, 1), QV_OK);
    ASSERT_EQ(CardRuns(4, 2)[1].ss, 32768 + 256) << "the track plays the take";
    ASSERT_EQ(qvTakeDelete(hQV, &st), QV_OK);
    const DSPYYTAKE run = CardRuns(4, 1)[0];
    // With the take gone, one run spans the whole list. The playlist was not set again in between,
    // so the deletion itself must have brought the card's list up to date.
    EXPECT_EQ(run.len, QV_LIST_TOTAL) << "the card still plays a take that is gone";
}

TEST_F(TakeApiTest, CreateRefusals) {
    // This take gives the stamp clash its stamp and is the one entry that must survive each
    // refusal.
    const tagSTAMP a = Create(1, 100);
    struct Case {
        const char *name;
        tagSTAMP stamp;
        int32_t len;
        QVRESULT want;
    };
    // The last case asks for as many samples as the whole disk has. The sectors before the take
    // area and the one used by the first take make that too much.
    const Case cases[] = {
        {"length 0", MakeStamp(2), 0, QVERR_BAD_PARAM},
        {"negative length", MakeStamp(2), -5, QVERR_BAD_PARAM},
        {"stamp in use", a, 100, QVERR_TAKE_EXISTS},
        {"larger than the free space", MakeStamp(2), 256 * static_cast<int32_t>(kSectors), QVERR_DISK_FULL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qvTakeCreate(hQV, &c.stamp, c.len), c.want);
        // A refused creation must leave no trace, neither in the table on disk nor in the count
        // that the API reports.
        EXPECT_EQ(DiskCnt(), 1);
        int32_t lCount = 0;
        EXPECT_EQ(qvGetTakeCount(hQV, &lCount), QV_OK);
        EXPECT_EQ(lCount, 1);
    }
    // The whole rest of the take area fits exactly.
    const tagSTAMP big = MakeStamp(3);
    // 129 sectors are not available: 128 before the take area and one for the 100 samples of the
    // first take. One sector more would not fit.
    EXPECT_EQ(qvTakeCreate(hQV, &big, 256 * (static_cast<int32_t>(kSectors) - 129)), QV_OK);
}

// Creation order and disk order are made to differ: the third take goes into the 20 sectors that
// the first one left, so it has to be listed before the second, which is older.
TEST_F(TakeApiTest, CountAndEnumerateInDiskOrder) {
    const tagSTAMP a = Create(1, 5000);
    const tagSTAMP b = Create(2, 300);
    ASSERT_EQ(qvTakeDelete(hQV, &a), QV_OK);
    const tagSTAMP c = Create(3, 256); // the smallest gap: at the start, before b
    int32_t lCount = -1;
    ASSERT_EQ(qvGetTakeCount(hQV, &lCount), QV_OK);
    ASSERT_EQ(lCount, 2);
    const tagSTAMP want[] = {c, b};
    for (int32_t i = 0; i < 2; ++i) {
        tagSTAMP got{};
        ASSERT_EQ(qvGetTakeStamp(hQV, i, &got), QV_OK) << "index " << i;
        EXPECT_EQ(std::memcmp(&got, &want[i], 8), 0) << "index " << i;
    }
    // Index 2 is the first one past the end. A known stamp goes in before each call, because on
    // failure the output has to stay as it was and is not cleared.
    const tagSTAMP unwritten = MakeStamp(9);
    for (int32_t bad : {-1, 2, 1000}) {
        tagSTAMP got = unwritten;
        EXPECT_EQ(qvGetTakeStamp(hQV, bad, &got), QVERR_TAKE_NOT_FOUND) << "index " << bad;
        EXPECT_EQ(std::memcmp(&got, &unwritten, 8), 0) << "the stamp was written on failure";
    }
}

TEST_F(TakeApiTest, NamesSetAndGet) {
    const tagSTAMP st = Create(1, 100);
    struct Case {
        const char *set;
        const char *field;
        const char *get;
    };
    // Trailing spaces are stored but cannot be told from padding, so "  drum loop  " comes back
    // without its last two. The last row leaves ABCDEFG in place, which the length checks after
    // the loop depend on.
    const Case cases[] = {
        {"  drum loop  ", "  drum loop  ", "  drum loop"},
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLM", "ABCDEFGHIJKLM"},
        {"", "             ", ""},
        {"ABCDEFG", "ABCDEFG      ", "ABCDEFG"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("name \"") + c.set + "\"");
        ASSERT_EQ(qvSetTakeName(hQV, &st, c.set), QV_OK);
        EXPECT_EQ(Field(DiskEntry(0).idstr), c.field) << "the table on disk";
        EXPECT_EQ(NameOf(hQV, st), c.get);
    }
    // ABCDEFG is set now.
    EXPECT_EQ(NameOf(hQV, st, 5), "ABCD");
    // A length of 1 has room for the terminator alone, which is still a success. 14 is the size
    // that holds any full name.
    EXPECT_EQ(NameOf(hQV, st, 1), "");
    EXPECT_EQ(NameOf(hQV, st, 14), "ABCDEFG");
    // Without room for even a terminator the call is refused, and the buffer must not be touched.
    for (int16_t bad : {0, -1}) {
        char buf[4] = {'#', '#', '#', '#'};
        EXPECT_EQ(qvGetTakeName(hQV, &st, buf, bad), QVERR_BAD_PARAM) << "nLength " << bad;
        EXPECT_EQ(buf[0], '#') << "nLength " << bad << " wrote into the buffer";
    }
    const tagSTAMP none = MakeStamp(7);
    EXPECT_EQ(qvSetTakeName(hQV, &none, "x"), QVERR_TAKE_NOT_FOUND);
    EXPECT_EQ(NameOf(hQV, none), "error -22");
}

TEST_F(TakeApiTest, NameOfSlotInSecondTableSectorReachesDisk) {
    // Entry 15 straddles the first two table sectors.
    std::vector<tagSTAMP> st;
    // Each take fills exactly one sector, and the slots are handed out in order, so the last of
    // the 16 gets slot 15.
    for (BYTE i = 0; i < 16; ++i)
        st.push_back(Create(static_cast<BYTE>(i + 1), 256));
    // Both sectors that hold parts of the entry must be written, or the image would show a torn
    // name. The neighbour in slot 14 must keep its default name, "15".
    ASSERT_EQ(qvSetTakeName(hQV, &st[15], "straddling"), QV_OK);
    EXPECT_EQ(Field(DiskEntry(15).idstr), "straddling   ");
    EXPECT_EQ(Field(DiskEntry(14).idstr), "15           ");
}

TEST_F(TakeApiTest, RateIds) {
    const tagSTAMP st = Create(1, 100);
    int16_t id = -1;
    ASSERT_EQ(qvGetTakeOSrateID(hQV, &st, &id), QV_OK);
    EXPECT_EQ(id, 4);
    // 7 is the first value above the highest ID, 6. Negative values are refused as well, and the
    // entry on disk keeps the 4 it got at creation.
    for (int16_t bad : {7, -1, 100}) {
        EXPECT_EQ(qvSetTakeOSrateID(hQV, &st, bad), QVERR_BAD_PARAM) << "id " << bad;
        EXPECT_EQ(DiskEntry(0).TkOS, 4) << "id " << bad << " changed the take";
    }
    for (int16_t good : {0, 6, 1}) {
        ASSERT_EQ(qvSetTakeOSrateID(hQV, &st, good), QV_OK) << "id " << good;
        EXPECT_EQ(DiskEntry(0).TkOS, good) << "the table on disk";
        EXPECT_EQ(qvGetTakeOSrateID(hQV, &st, &id), QV_OK);
        EXPECT_EQ(id, good);
    }
    // The range test comes before the search: a bad id on a missing take is -4.
    const tagSTAMP none = MakeStamp(8);
    EXPECT_EQ(qvSetTakeOSrateID(hQV, &none, 7), QVERR_BAD_PARAM);
    EXPECT_EQ(qvSetTakeOSrateID(hQV, &none, 2), QVERR_TAKE_NOT_FOUND);

    // The ID of a new take comes from the rate the card is set to at the time of creation, so this
    // has to be changed before the next take is made.
    Rec()->wSrate = 48000;
    const tagSTAMP st48 = Create(2, 100);
    ASSERT_EQ(qvGetTakeOSrateID(hQV, &st48, &id), QV_OK);
    EXPECT_EQ(id, 6) << "a take made at 48000 Hz";
}

// The name is read back while the sector still fails. The answer is the new name, which the disk
// does not hold, so it comes from the table in memory. A caller that gets the disk error therefore
// sees a change that the image lacks.
TEST_F(TakeApiTest, FailedTableWriteKeepsChangeInMemory) {
    const tagSTAMP st = Create(1, 100);
    Card().Config().failing_sectors.push_back({1, 1});
    EXPECT_EQ(qvSetTakeName(hQV, &st, "lost"), QVERR_DISK_IO);
    EXPECT_EQ(NameOf(hQV, st), "lost");
    EXPECT_EQ(qvSetTakeOSrateID(hQV, &st, 2), QVERR_DISK_IO);
    Card().Config().failing_sectors.clear();
    EXPECT_EQ(Field(DiskEntry(0).idstr), "1            ");
}

TEST_F(TakeApiTest, FreeSpaceQuery) {
    int32_t lSize = 123;
    ASSERT_EQ(qvGetNthLargestFreeSpace(hQV, 1, &lSize), QV_OK);
    // An empty disk has one gap, everything from sector 128 to the end.
    EXPECT_EQ(lSize, 256 * (static_cast<int32_t>(kSectors) - 128));
    for (int16_t bad : {0, -1, 16381}) {
        // Set anew before each call, so that a 0 afterwards is one the call wrote. Refusals clear
        // this output too.
        lSize = 123;
        EXPECT_EQ(qvGetNthLargestFreeSpace(hQV, bad, &lSize), QVERR_BAD_PARAM) << "nN " << bad;
        EXPECT_EQ(lSize, 0) << "nN " << bad;
    }
    lSize = 123;
    // Asking for a second gap where there is one is no error: the call succeeds with size 0.
    EXPECT_EQ(qvGetNthLargestFreeSpace(hQV, 2, &lSize), QV_OK);
    EXPECT_EQ(lSize, 0);
    lSize = 123;
    EXPECT_EQ(qvGetNthLargestFreeSpace(0, 1, &lSize), QVERR_BAD_HANDLE);
    EXPECT_EQ(lSize, 0);
}

TEST_F(TakeApiTest, BusyCardRefusesChangesAndStillAnswersQuestions) {
    const tagSTAMP st = Create(1, 100);
    // Taken after the creation, whose own table write must not count. Clearing the trace next has
    // the same purpose.
    const auto before = ReadImageSector(1);
    Card().ClearTrace();
    // A call that would change something returns the busy code itself, so the caller learns what
    // the card is doing. The count and the name are still answered and cause no disk transfer, as
    // the empty trace at the end shows.
    for (LONG busy : {QVERR_BUSY_PLAYREC, QVERR_BUSY_FORMAT, QVERR_BUSY_DEFRAG}) {
        SCOPED_TRACE("busy " + std::to_string(busy));
        Rec()->BusyStat = busy;
        const tagSTAMP other = MakeStamp(2);
        EXPECT_EQ(qvTakeCreate(hQV, &other, 100), busy);
        EXPECT_EQ(qvTakeDelete(hQV, &st), busy);
        EXPECT_EQ(qvSetTakeName(hQV, &st, "x"), busy);
        EXPECT_EQ(qvSetTakeOSrateID(hQV, &st, 1), busy);
        int32_t lCount = 0;
        EXPECT_EQ(qvGetTakeCount(hQV, &lCount), QV_OK);
        EXPECT_EQ(lCount, 1);
        EXPECT_EQ(NameOf(hQV, st), "1");
        EXPECT_EQ(ReadImageSector(1), before) << "the table changed";
    }
    Rec()->BusyStat = 0;
    EXPECT_TRUE(DiskCmds().empty()) << Describe(DiskCmds());
}

TEST_F(TakeApiTest, BadHandle) {
    const tagSTAMP st = MakeStamp(1);
    int32_t l = 5;
    EXPECT_EQ(qvIsSDiskFormatted(0), QVERR_BAD_HANDLE);
    EXPECT_EQ(qvTakeCreate(0, &st, 100), QVERR_BAD_HANDLE);
    // A handle other than 0 that does not belong to the open card is refused as well, and the
    // count is cleared.
    EXPECT_EQ(qvGetTakeCount(static_cast<HQV>(hQV + 2), &l), QVERR_BAD_HANDLE);
    EXPECT_EQ(l, 0);
    tagSTAMP out{};
    EXPECT_EQ(qvGetUniqueTakeStamp(0, &out), QVERR_BAD_HANDLE);
}

TEST_F(TakeApiTest, UniqueStampsCarryCardId) {
    tagSTAMP a{}, b{};
    ASSERT_EQ(qvGetUniqueTakeStamp(hQV, &a), QV_OK);
    ASSERT_EQ(qvGetUniqueTakeStamp(hQV, &b), QV_OK);
    EXPECT_NE(std::memcmp(&a, &b, 8), 0);
    EXPECT_EQ(a.btXtra >> 4, 0) << "card ID 0";
    // The low four bits step by one from stamp to stamp. The mask makes this hold across the wrap:
    // from 0x0F to 0x00 the difference is -15, and -15 & 0x0F is 1.
    EXPECT_EQ((b.btXtra - a.btXtra) & 0x0F, 1);
}

// A disk whose table holds only bad-sector runs, as a surface scan leaves them.
class BadRunDiskTest : public TakeCardTest {
  protected:
    // The runs start at sectors 400 and 800 and are three sectors and one sector long. Neither
    // gets a stamp, so both keep one of all zeros.
    void PrepareImage() override {
        TAKE r1{}, r2{};
        r1.ss = 40 * 256 * 10;
        r1.len = 3 * 256;
        r1.ActSt = 2;
        std::memset(r1.idstr, ' ', 13);
        // Copied before the links are set, so both entries share the state, the blank name and the
        // stamp, and differ in place, length and link.
        r2 = r1;
        r2.ss = 80 * 256 * 10;
        r2.len = 256;
        r1.nxt = 1;
        r2.nxt = QV_TAKE_NONE;
        WriteDiskTable(0, {r1, r2});
    }
};

TEST_F(BadRunDiskTest, RunsHiddenFromEnumerationButFoundByStamp) {
    ASSERT_EQ(qvIsSDiskFormatted(hQV), QV_OK);
    int32_t lCount = -1;
    ASSERT_EQ(qvGetTakeCount(hQV, &lCount), QV_OK);
    EXPECT_EQ(lCount, 0);
    tagSTAMP got{};
    EXPECT_EQ(qvGetTakeStamp(hQV, 0, &got), QVERR_TAKE_NOT_FOUND);
    // The stamp both runs carry. The search does not skip them as the enumeration does, which is
    // also why a take with this stamp cannot be created.
    const tagSTAMP zero{};
    int32_t lLen = 0;
    EXPECT_EQ(qvTakeExist(hQV, &zero, &lLen), QV_OK);
    EXPECT_EQ(lLen, 3 * 256) << "the first run in disk order";
    EXPECT_EQ(qvTakeCreate(hQV, &zero, 100), QVERR_TAKE_EXISTS);

    // A take made now goes into the first gap, before both runs, and is the only one seen.
    const tagSTAMP st = Create(1, 100);
    ASSERT_EQ(qvGetTakeCount(hQV, &lCount), QV_OK);
    EXPECT_EQ(lCount, 1);
    ASSERT_EQ(qvGetTakeStamp(hQV, 0, &got), QV_OK);
    EXPECT_EQ(std::memcmp(&got, &st, 8), 0);
    EXPECT_EQ(NameOf(hQV, st), "3") << "slots 0 and 1 hold the runs";
}

// A disk without the label.
class UnformattedDiskTest : public TakeCardTest {
  protected:
    void PrepareImage() override {
        // Zeros over sector 0 remove the label. The fixture is told which result the open will
        // give; the handle stays usable, as the calls below get the disk's state back and not a
        // handle error.
        WriteImageSector(0, std::vector<uint8_t>(512, 0));
        expectOpen = QVERR_NOT_FORMATTED;
    }
};

// The arguments are ones a formatted disk would not refuse outright, and the handle is valid, so
// the disk state decides each result.
TEST_F(UnformattedDiskTest, EveryTakeFunctionButTheStampMakerReportsIt) {
    const tagSTAMP st = MakeStamp(1);
    int32_t l = 5;
    int16_t id = 0;
    char buf[8];
    tagSTAMP out{};
    EXPECT_EQ(qvIsSDiskFormatted(hQV), QVERR_NOT_FORMATTED);
    EXPECT_EQ(qvGetNthLargestFreeSpace(hQV, 1, &l), QVERR_NOT_FORMATTED);
    EXPECT_EQ(qvTakeDelete(hQV, &st), QVERR_NOT_FORMATTED);
    EXPECT_EQ(qvTakeCreate(hQV, &st, 100), QVERR_NOT_FORMATTED);
    EXPECT_EQ(qvTakeExist(hQV, &st, &l), QVERR_NOT_FORMATTED);
    EXPECT_EQ(qvGetTakeCount(hQV, &l), QVERR_NOT_FORMATTED);
    EXPECT_EQ(qvGetTakeStamp(hQV, 0, &out), QVERR_NOT_FORMATTED);
    EXPECT_EQ(qvGetTakeName(hQV, &st, buf, 8), QVERR_NOT_FORMATTED);
    EXPECT_EQ(qvSetTakeName(hQV, &st, "x"), QVERR_NOT_FORMATTED);
    EXPECT_EQ(qvGetTakeOSrateID(hQV, &st, &id), QVERR_NOT_FORMATTED);
    EXPECT_EQ(qvSetTakeOSrateID(hQV, &st, 1), QVERR_NOT_FORMATTED);
    // The disk state comes before the busy state.
    Rec()->BusyStat = QVERR_BUSY_PLAYREC;
    EXPECT_EQ(qvTakeCreate(hQV, &st, 100), QVERR_NOT_FORMATTED);
    // Making a stamp needs neither a formatted disk nor an idle card.
    EXPECT_EQ(qvGetUniqueTakeStamp(hQV, &out), QV_OK);
    Rec()->BusyStat = 0;
}
