// The record setup on an emulated card: arming tracks, the record range and the space
// reserved for each channel, the record runs the card receives, and saving recordings as
// takes in the table on disk.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "takecard.h"

namespace {

// Drives the record setup through the library's calls and checks it in three places: the card
// record in memory, the run lists and commands the card got, and the take table on disk. Once both
// a range and armed tracks are set, whichever came first, space is reserved for the armed
// channels; a stop location then stands in for a real transport run, and saving turns the
// reservations into takes. Saving, creating a take or failing to reserve clears the setup but
// leaves the range. Disk space is counted in sectors of 256 samples, so reserved addresses advance
// in such steps.
constexpr LONG kArea = QV_TAKE_AREA_START;

// Takes exactly 13 characters whether or not a terminator follows, so the comparisons include the
// trailing blanks.
std::string Field(const char *idstr) { return std::string(idstr, 13); }

} // namespace

class RecSetupTest : public TakeCardTest {
  protected:
    // Tracks are given from 0 to 7, with -1 for a channel left off. The card record keeps them one
    // higher, so that 0 can mean not armed: Arm(2, 5) is stored as 3 and 6.
    QVRESULT Arm(int16_t ch1, int16_t ch2) {
        const int16_t an[2] = {ch1, ch2};
        return qvSetRecordTracks(hQV, an);
    }
    int32_t TakeCount() {
        // Starts at -1, which no real count can equal, so a call that fails without writing is not
        // mistaken for an empty table.
        int32_t l = -1;
        EXPECT_EQ(qvGetTakeCount(hQV, &l), QV_OK);
        return l;
    }
    // The channel tracks of every record-track command the card received, as "c1 c2".
    std::vector<std::string> RecTrackCmds() {
        std::vector<std::string> out;
        for (const std::string &line : Trace()) {
            const size_t at = line.find(" v25 n4 > ");
            if (at == std::string::npos)
                continue;
            // The search text is ten characters long, so this starts at the first data word. The
            // words are hexadecimal in the trace and are rewritten in decimal, which lets the
            // tests compare them with nRecTrk.
            std::istringstream in(line.substr(at + 10));
            std::string w1, w2;
            in >> w1 >> w2;
            out.push_back(std::to_string(std::stoul(w1, nullptr, 16)) + " " +
                          std::to_string(std::stoul(w2, nullptr, 16)));
        }
        return out;
    }
    // A recording that the transport stopped at lLoc.
    void Stopped(LONG lLoc) { Rec()->lRecStoppedLoc = lLoc; }
};

TEST_F(RecSetupTest, TwoChannelsReserveOneBehindTheOther) {
    Create(1, 300); // sector 128 and a partly used 129
    ASSERT_EQ(qvSetRecordRange(hQV, 1000, 11000), QV_OK);
    EXPECT_EQ(Rec()->lRecSS[0], 0) << "no track armed yet";
    ASSERT_EQ(Arm(2, 5), QV_OK);
    // The 300 samples of the first take need two sectors, so the next free sample is 2 * 256 = 512
    // behind the start of the area.
    const LONG lFirst = kArea + 512;
    EXPECT_EQ(Rec()->nRecTrk[0], 3);
    EXPECT_EQ(Rec()->nRecTrk[1], 6);
    EXPECT_EQ(Rec()->lRecSS[0], lFirst);
    // 10000 / 256 is 39.06, rounded up to 40 whole sectors; channel 2 therefore starts 10240
    // samples behind channel 1, not 10000.
    EXPECT_EQ(Rec()->lRecSS[1], lFirst + 40 * 256) << "10000 samples take 40 sectors";
    EXPECT_EQ(TakeCount(), 1) << "reservations are not takes";
    EXPECT_EQ(DiskCnt(), 1);

    const std::vector<DSPYYTAKE> t2 = CardRuns(2, 3);
    EXPECT_EQ(t2[0].len, 1000) << "silence before the range";
    EXPECT_EQ(t2[1].ss, lFirst);
    EXPECT_EQ(t2[1].len, 10000);
    EXPECT_EQ(CardRuns(5, 3)[1].ss, lFirst + 40 * 256);
    EXPECT_EQ(CardRuns(0, 1)[0].len, QV_LIST_TOTAL) << "an unarmed track is one silent run";
}

// On an empty disk the first free sample is 32768: a range from 32768 reserves space whose
// address equals the silence before the run, and the card must still get the run there.
TEST_F(RecSetupTest, RecordRunAtItsOwnAddressReachesTheCard) {
    ASSERT_EQ(Arm(4, -1), QV_OK);
    // The tracks are armed already, so here it is the range that triggers the reservation, the
    // reverse of the order in the test before.
    ASSERT_EQ(qvSetRecordRange(hQV, kArea, kArea + 5000), QV_OK);
    ASSERT_EQ(Rec()->lRecSS[0], kArea) << "lRecSS equal to lRecLoc";
    const std::vector<DSPYYTAKE> runs = CardRuns(4, 3);
    EXPECT_EQ(runs[0].ss, 0);
    EXPECT_EQ(runs[0].len, kArea) << "silence up to the range";
    EXPECT_EQ(runs[1].ss, kArea) << "the record run at lRecLoc";
    EXPECT_EQ(runs[1].len, 5000);
    EXPECT_EQ(runs[2].ss, 0);
    // The three runs must add up to QV_LIST_TOTAL: what the silence and the record run leave over
    // is silence again.
    EXPECT_EQ(runs[2].len, QV_LIST_TOTAL - kArea - 5000);
}

TEST_F(RecSetupTest, CardLearnsArmedTracksAndTheCancel) {
    ASSERT_EQ(Arm(2, 5), QV_OK);
    ASSERT_EQ(qvSetRecordRange(hQV, 0, 1000), QV_OK);
    EXPECT_EQ(RecTrackCmds(), (std::vector<std::string>{"3 6"})) << "only arming sends the tracks";
    Card().ClearTrace();
    // The take area begins at sector 128, so a range as long as the whole disk cannot fit even on
    // an empty one.
    EXPECT_EQ(qvSetRecordRange(hQV, 0, 256 * static_cast<LONG>(kSectors)), QVERR_DISK_FULL);
    EXPECT_EQ(RecTrackCmds(), (std::vector<std::string>{"0 0"})) << "the cancel disarms the card";
    Card().ClearTrace();
    const tagSTAMP st = MakeStamp(1);
    // The failed range has already disarmed both channels, so creating a take finds no setup to
    // cancel and sends no record-track command.
    ASSERT_EQ(qvTakeCreate(hQV, &st, 100), QV_OK);
    EXPECT_TRUE(RecTrackCmds().empty()) << "nothing armed: nothing to cancel";
}

TEST_F(RecSetupTest, ReservationTakesTheSmallestGapThatFits) {
    // Gaps: 2 sectors at the start, 10 sectors after the second take, the rest after the last.
    const tagSTAMP a = Create(1, 2 * 256);
    Create(2, 256);
    const tagSTAMP b = Create(3, 10 * 256);
    Create(4, 256);
    ASSERT_EQ(qvTakeDelete(hQV, &a), QV_OK);
    ASSERT_EQ(qvTakeDelete(hQV, &b), QV_OK);
    ASSERT_EQ(Arm(0, -1), QV_OK);
    ASSERT_EQ(qvSetRecordRange(hQV, 0, 5 * 256), QV_OK);
    // Counted from the start of the area, the gaps are sectors 0 to 1, sectors 3 to 12, and
    // everything from 14 on. Five sectors do not fit the first, and the second is smaller than the
    // last.
    EXPECT_EQ(Rec()->lRecSS[0], kArea + 3 * 256) << "the 10-sector gap, not the first or the last";
    EXPECT_EQ(Rec()->lRecSS[1], 0);
    // One sector now fits the 2-sector gap, which is the smallest. The earlier reservation is
    // dropped before the search, so the address moves back to the start of the area.
    ASSERT_EQ(qvSetRecordRange(hQV, 0, 256), QV_OK);
    EXPECT_EQ(Rec()->lRecSS[0], kArea) << "renewed from scratch for the new range";
}

TEST_F(RecSetupTest, NoRoomCancelsTheWholeSetup) {
    ASSERT_EQ(qvSetRecordRange(hQV, 0, 1000), QV_OK);
    ASSERT_EQ(Arm(1, 2), QV_OK);
    ASSERT_NE(Rec()->lRecSS[1], 0);
    // Half the take area: channel 1 fits, channel 2 does not.
    const LONG lHalf = 256 * ((static_cast<LONG>(kSectors) - 128) / 2 + 1);
    Card().ClearTrace();
    EXPECT_EQ(qvSetRecordRange(hQV, 0, lHalf), QVERR_DISK_FULL);
    EXPECT_EQ(Rec()->nRecTrk[0], 0);
    EXPECT_EQ(Rec()->nRecTrk[1], 0);
    EXPECT_EQ(Rec()->lRecSS[0], 0);
    EXPECT_EQ(Rec()->lRecSS[1], 0);
    EXPECT_EQ(Rec()->lRecEndLoc, lHalf) << "the range stays";
    EXPECT_EQ(TakeCount(), 0) << "channel 1's space was given back";
    int32_t lLargest = 0;
    ASSERT_EQ(qvGetNthLargestFreeSpace(hQV, 1, &lLargest), QV_OK);
    // The largest free space is the whole area in one piece, which proves that nothing of channel
    // 1's temporary reservation is left in the table.
    EXPECT_EQ(lLargest, 256 * (static_cast<LONG>(kSectors) - 128));
    EXPECT_EQ(CardRuns(1, 1)[0].len, QV_LIST_TOTAL) << "the record run is gone from the card";
}

TEST_F(RecSetupTest, NoMemoryToHoldChannelOnesSpaceCancelsTheSetup) {
    // Fifteen entries fill the table's first sector: the temporary entry must grow the list.
    for (BYTE i = 0; i < 15; ++i)
        Create(static_cast<BYTE>(10 + i), 256);
    // Arming without a range reserves nothing, so the allocation failure set up next is met by the
    // range call and not by this one.
    ASSERT_EQ(Arm(0, 1), QV_OK);
    PlatFailGlobalAlloc(1, 0);
    EXPECT_EQ(qvSetRecordRange(hQV, 0, 1000), QVERR_NO_GLOBAL_MEM);
    PlatResetAllocFaults();
    EXPECT_EQ(Rec()->nRecTrk[0], 0) << "both channels disarmed";
    EXPECT_EQ(Rec()->nRecTrk[1], 0);
    EXPECT_EQ(Rec()->lRecSS[0], 0);
    EXPECT_EQ(TakeCount(), 15);
    EXPECT_EQ(DiskCnt(), 15);
}

TEST_F(RecSetupTest, RangeChecks) {
    struct Case {
        int32_t from, thru;
        QVRESULT want;
    };
    // A range must start at 0 or later, end after its start, and end no later than 2147419647. No
    // track is armed in this test, so the longest range is accepted without disk space for it.
    const Case cases[] = {
        {0, 2147419647, QV_OK},
        {2147419646, 2147419647, QV_OK},
        {0, 1, QV_OK},
        {0, 2147419648, QVERR_BAD_PARAM},
        {5, 5, QVERR_BAD_PARAM},
        {10, 5, QVERR_BAD_PARAM},
        {-1, 5, QVERR_BAD_PARAM},
        {2147419647, 2147483647, QVERR_BAD_PARAM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.thru));
        // Gives each case the same known setup, so that a refused call must show 100, 200 and 150
        // again, while an accepted one replaces the range and resets the stop location to 0.
        ASSERT_EQ(qvSetRecordRange(hQV, 100, 200), QV_OK);
        Stopped(150);
        EXPECT_EQ(qvSetRecordRange(hQV, c.from, c.thru), c.want);
        const bool ok = c.want == QV_OK;
        EXPECT_EQ(Rec()->lRecLoc, ok ? c.from : 100);
        EXPECT_EQ(Rec()->lRecEndLoc, ok ? c.thru : 200);
        EXPECT_EQ(Rec()->lRecStoppedLoc, ok ? 0 : 150) << "a refused range keeps the recording";
    }
}

TEST_F(RecSetupTest, TrackChecks) {
    struct Case {
        int16_t ch1, ch2;
        QVRESULT want;
        int16_t rec1, rec2; // nRecTrk afterwards
    };
    // Tracks 0 to 7 and -1 are valid, and both channels may name the same track. In the last case
    // track 4 is stored as 5 before the 8 is refused, so a failed call can leave one channel
    // armed.
    const Case cases[] = {
        {0, 7, QV_OK, 1, 8},           {-1, -1, QV_OK, 0, 0},          {3, 3, QV_OK, 4, 4},
        {8, 0, QVERR_BAD_PARAM, 0, 0}, {-2, 0, QVERR_BAD_PARAM, 0, 0}, {4, 8, QVERR_BAD_PARAM, 5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.ch1) + ", " + std::to_string(c.ch2));
        // Disarms both channels first, so that a 0 expected after a refusal means nothing was
        // stored, not that an older value was kept.
        ASSERT_EQ(Arm(-1, -1), QV_OK);
        EXPECT_EQ(Arm(c.ch1, c.ch2), c.want);
        EXPECT_EQ(Rec()->nRecTrk[0], c.rec1) << "channel 1 is stored before channel 2 is checked";
        EXPECT_EQ(Rec()->nRecTrk[1], c.rec2);
        EXPECT_EQ(Rec()->lRecSS[0], 0) << "no range: no reservation";
    }
}

TEST_F(RecSetupTest, BusyCardKeepsItsSetup) {
    ASSERT_EQ(qvSetRecordRange(hQV, 0, 1000), QV_OK);
    ASSERT_EQ(Arm(1, -1), QV_OK);
    Stopped(500);
    // A copy of the whole record, taken after the stop location is set, so that a recording
    // waiting to be saved is part of what the refused calls must preserve.
    const QVD before = *Rec();
    auto same = [&](const QVD &q) {
        return q.nRecTrk[0] == before.nRecTrk[0] && q.nRecTrk[1] == before.nRecTrk[1] &&
               q.lRecSS[0] == before.lRecSS[0] && q.lRecSS[1] == before.lRecSS[1] && q.lRecLoc == before.lRecLoc &&
               q.lRecEndLoc == before.lRecEndLoc && q.lRecStoppedLoc == before.lRecStoppedLoc;
    };
    // The state is written straight into the record, so the busy check is tested without a running
    // transport.
    Rec()->BusyStat = QVERR_BUSY_PLAYREC;
    const tagSTAMP st[2] = {MakeStamp(1), MakeStamp(2)};
    EXPECT_EQ(qvSetRecordRange(hQV, 0, 2000), QVERR_BUSY_PLAYREC);
    EXPECT_EQ(Arm(2, 3), QVERR_BUSY_PLAYREC);
    EXPECT_EQ(qvSaveRecordedTracks(hQV, st), QVERR_BUSY_PLAYREC);
    Rec()->BusyStat = 0;
    EXPECT_TRUE(same(*Rec())) << "the record setup changed";
    EXPECT_EQ(TakeCount(), 0);
}

TEST_F(RecSetupTest, NothingToSave) {
    const tagSTAMP st[2] = {MakeStamp(1), MakeStamp(2)};
    EXPECT_EQ(qvSaveRecordedTracks(hQV, st), QVERR_NOTHING_RECORDED) << "nothing armed";
    ASSERT_EQ(qvSetRecordRange(hQV, 1000, 5000), QV_OK);
    ASSERT_EQ(Arm(0, 1), QV_OK);
    EXPECT_EQ(qvSaveRecordedTracks(hQV, st), QVERR_NOTHING_RECORDED) << "armed, no transport run";
    // A stop at the range start gives a length of 1000 - 1000 = 0, which counts as no recording,
    // though the stop location itself is not zero.
    Stopped(1000);
    EXPECT_EQ(qvSaveRecordedTracks(hQV, st), QVERR_NOTHING_RECORDED) << "stopped at the range start";
    EXPECT_EQ(Rec()->nRecTrk[0], 1) << "the setup stands";
    EXPECT_EQ(TakeCount(), 0);
}

TEST_F(RecSetupTest, SaveBothChannels) {
    ASSERT_EQ(qvSetRecordRange(hQV, 1000, 5000), QV_OK);
    ASSERT_EQ(Arm(0, 6), QV_OK);
    // Read before saving, because a successful save sets the reservations back to 0.
    const LONG ss1 = Rec()->lRecSS[0], ss2 = Rec()->lRecSS[1];
    Stopped(4000);
    Rec()->wSrate = 48000;
    const tagSTAMP st[2] = {MakeStamp(1), MakeStamp(2)};
    ASSERT_EQ(qvSaveRecordedTracks(hQV, st), QV_OK);

    ASSERT_EQ(DiskCnt(), 2);
    for (WORD i = 0; i < 2; ++i) {
        SCOPED_TRACE("channel " + std::to_string(i + 1));
        const TAKE tk = DiskEntry(i);
        EXPECT_EQ(tk.ss, i == 0 ? ss1 : ss2);
        // The length is the stop location minus the range start, 4000 - 1000, not the 4000 samples
        // that the range reserved.
        EXPECT_EQ(tk.len, 3000);
        EXPECT_EQ(tk.ActSt, 0);
        EXPECT_EQ(tk.TkOS, 6);
        EXPECT_EQ(std::memcmp(&tk.Stmp, &st[i], 8), 0);
        EXPECT_EQ(Field(tk.idstr), i == 0 ? "1            " : "2            ");
    }
    EXPECT_EQ(Rec()->nRecTrk[0], 0);
    EXPECT_EQ(Rec()->nRecTrk[1], 0);
    EXPECT_EQ(Rec()->lRecSS[0], 0);
    EXPECT_EQ(Rec()->lRecStoppedLoc, 0);
    EXPECT_EQ(Rec()->lRecLoc, 1000) << "the range stays";
    EXPECT_EQ(Rec()->lRecEndLoc, 5000);
    EXPECT_EQ(CardRuns(0, 1)[0].len, QV_LIST_TOTAL) << "disarmed on the card";
    EXPECT_EQ(qvSaveRecordedTracks(hQV, st), QVERR_NOTHING_RECORDED);
}

TEST_F(RecSetupTest, ZeroStampsKeepOnlyTheOthers) {
    // A stamp whose day is 0 gives its channel's recording up; the save still succeeds and clears
    // the setup for both channels.
    const tagSTAMP zero{};
    struct Case {
        const char *name;
        tagSTAMP st[2];
        int32_t takes;
    };
    const Case cases[] = {
        {"channel 2 given up", {MakeStamp(1), zero}, 1},
        {"channel 1 given up", {zero, MakeStamp(2)}, 1},
        {"both given up", {zero, zero}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(qvSetRecordRange(hQV, 0, 1000), QV_OK);
        ASSERT_EQ(Arm(0, 1), QV_OK);
        // Picks the address of the channel that is kept. When both are given up the value goes
        // unused, since the loop below looks only at stamps with a day.
        const LONG ssKept = c.st[0].btDay != 0 ? Rec()->lRecSS[0] : Rec()->lRecSS[1];
        Stopped(600);
        const int32_t lBefore = TakeCount();
        ASSERT_EQ(qvSaveRecordedTracks(hQV, c.st), QV_OK);
        EXPECT_EQ(TakeCount(), lBefore + c.takes);
        EXPECT_EQ(Rec()->nRecTrk[0], 0) << "cancelled in every case";
        EXPECT_EQ(Rec()->lRecSS[1], 0);
        for (int k = 0; k < 2; ++k) {
            int32_t lLen = 0;
            if (c.st[k].btDay != 0) {
                EXPECT_EQ(qvTakeExist(hQV, &c.st[k], &lLen), QV_OK);
                EXPECT_EQ(lLen, 600);
                // The table index is looked up by stamp, because the slot a take gets depends on
                // which slots are free and not on its channel.
                const WORD id = GetTakeID(Rec()->hTkList, &c.st[k]);
                ASSERT_NE(id, QV_TAKE_NONE);
                EXPECT_EQ(DiskEntry(id).ss, ssKept);
            }
        }
        int32_t lZeroLen = 0;
        EXPECT_EQ(qvTakeExist(hQV, &zero, &lZeroLen), QVERR_TAKE_NOT_FOUND) << "a zero stamp never became a take";
        // Make room for the next case.
        for (const tagSTAMP &s : c.st) {
            if (s.btDay != 0) {
                ASSERT_EQ(qvTakeDelete(hQV, &s), QV_OK);
            }
        }
    }
}

TEST_F(RecSetupTest, StampRefusals) {
    const tagSTAMP old = Create(9, 100);
    ASSERT_EQ(qvSetRecordRange(hQV, 0, 1000), QV_OK);
    ASSERT_EQ(Arm(0, 1), QV_OK);
    Stopped(600);
    const tagSTAMP same[2] = {MakeStamp(1), MakeStamp(1)};
    // Equal stamps for two reserved channels are refused as a bad parameter, while a stamp that a
    // take on the disk already carries gives QVERR_TAKE_EXISTS. Both stamps are checked before
    // anything is saved, so channel 1 cannot end up saved alone.
    EXPECT_EQ(qvSaveRecordedTracks(hQV, same), QVERR_BAD_PARAM);
    const tagSTAMP used[2] = {MakeStamp(1), old};
    EXPECT_EQ(qvSaveRecordedTracks(hQV, used), QVERR_TAKE_EXISTS);
    EXPECT_EQ(TakeCount(), 1) << "channel 1 was not saved either";
    EXPECT_EQ(Rec()->nRecTrk[0], 1) << "the setup stands";
    EXPECT_EQ(Rec()->lRecStoppedLoc, 600);
    // With channel 2 not reserved, its stamp is not looked at.
    ASSERT_EQ(Arm(0, -1), QV_OK);
    Stopped(600);
    EXPECT_EQ(qvSaveRecordedTracks(hQV, same), QV_OK);
    EXPECT_EQ(TakeCount(), 2);
}

TEST_F(RecSetupTest, SavedTakeNamedAfterItsSlot) {
    std::vector<tagSTAMP> st;
    for (BYTE i = 0; i < 4; ++i)
        st.push_back(Create(static_cast<BYTE>(10 + i), 256));
    // The four takes fill slots 0 to 3, so the recording goes to slot 4. A saved take's name is
    // its slot number plus one, padded with blanks, and says nothing about its place on the disk.
    ASSERT_EQ(qvSetRecordRange(hQV, 0, 1000), QV_OK);
    ASSERT_EQ(Arm(0, -1), QV_OK);
    Stopped(1000);
    const tagSTAMP rec[2] = {MakeStamp(1), {}};
    ASSERT_EQ(qvSaveRecordedTracks(hQV, rec), QV_OK);
    EXPECT_EQ(Field(DiskEntry(4).idstr), "5            ") << "slot 4";

    ASSERT_EQ(qvTakeDelete(hQV, &st[1]), QV_OK);
    ASSERT_EQ(Arm(0, -1), QV_OK);
    Stopped(1000);
    const tagSTAMP rec2[2] = {MakeStamp(2), {}};
    ASSERT_EQ(qvSaveRecordedTracks(hQV, rec2), QV_OK);
    const TAKE reused = DiskEntry(1);
    EXPECT_EQ(std::memcmp(&reused.Stmp, &rec2[0], 8), 0) << "the freed slot 1 is reused";
    EXPECT_EQ(Field(reused.idstr), "2            ");
}

TEST_F(RecSetupTest, SavedLengthNeverExceedsTheReservedSpace) {
    ASSERT_EQ(qvSetRecordRange(hQV, 1000, 2000), QV_OK);
    ASSERT_EQ(Arm(0, -1), QV_OK);
    Stopped(2000 + 100000); // a transport that overran the range end
    const tagSTAMP rec[2] = {MakeStamp(1), {}};
    ASSERT_EQ(qvSaveRecordedTracks(hQV, rec), QV_OK);
    // The transport covered 2000 + 100000 - 1000 = 101000 samples, but the take is cut to the 1000
    // of the range. It is not rounded up to the 1024 samples that the four sectors hold.
    EXPECT_EQ(DiskEntry(0).len, 1000);
    // The next take goes right behind the four reserved sectors.
    const tagSTAMP next = Create(2, 10);
    EXPECT_EQ(DiskEntry(GetTakeID(Rec()->hTkList, &next)).ss, kArea + 4 * 256);
}

TEST_F(RecSetupTest, CreatingATakeCancelsTheSetup) {
    ASSERT_EQ(qvSetRecordRange(hQV, 0, 1000), QV_OK);
    ASSERT_EQ(Arm(3, 4), QV_OK);
    // Kept aside because creating the take clears it. The new take landing at this very address
    // shows that the reservation is released before space is searched.
    const LONG lReserved = Rec()->lRecSS[0];
    Stopped(700);
    Create(1, 500);
    EXPECT_EQ(DiskEntry(0).ss, lReserved) << "reserved space is free space for a new take";
    EXPECT_EQ(Rec()->nRecTrk[0], 0);
    EXPECT_EQ(Rec()->nRecTrk[1], 0);
    EXPECT_EQ(Rec()->lRecSS[0], 0);
    EXPECT_EQ(Rec()->lRecStoppedLoc, 0);
    EXPECT_EQ(CardRuns(3, 1)[0].len, QV_LIST_TOTAL);
    const tagSTAMP rec[2] = {MakeStamp(2), MakeStamp(3)};
    EXPECT_EQ(qvSaveRecordedTracks(hQV, rec), QVERR_NOTHING_RECORDED);
}

// Twenty takes far into the disk, so that a short range is reserved before them, as the
// chain's head, and so that new entries lie in the table's second sector.
class RecSetupLateTakesTest : public RecSetupTest {
  protected:
    // More than the fifteen entries that fill the table's first sector.
    static constexpr WORD kTakes = 20;
    void PrepareImage() override {
        std::vector<TAKE> tk(kTakes);
        for (WORD i = 0; i < kTakes; ++i) {
            // The takes fill sectors 1000 to 1019 without a gap, which leaves sectors 128 to 999
            // free before them. Each entry links to the next and the last ends the chain with
            // QV_TAKE_NONE.
            tk[i].ss = (1000 + i) * 256;
            tk[i].len = 256;
            std::memset(tk[i].idstr, ' ', 13);
            tk[i].Stmp = MakeStamp(static_cast<BYTE>(100 + i));
            tk[i].nxt = i + 1 < kTakes ? static_cast<WORD>(i + 1) : QV_TAKE_NONE;
        }
        WriteDiskTable(0, tk);
    }
};

TEST_F(RecSetupLateTakesTest, ReservingLeavesTheTableAsItWas) {
    ASSERT_EQ(Arm(0, 1), QV_OK);
    ASSERT_EQ(qvSetRecordRange(hQV, 0, 1000), QV_OK);
    ASSERT_EQ(Rec()->lRecSS[0], kArea) << "before the takes";
    // A take too large for the space before the old ones goes behind them, into slot 20.
    const tagSTAMP st = Create(1, 900 * 256);
    // The free space before the old takes is 872 sectors, too small for 900, so the take goes
    // behind sector 1019. Slots 0 to 19 are in use, and the new entry gets index 20.
    ASSERT_EQ(GetTakeID(Rec()->hTkList, &st), kTakes);
    EXPECT_EQ(DiskCnt(), kTakes + 1) << "the table on disk must count the new entry";
    // The disk's table as the next open finds it.
    CloseCard();
    // Opening the card again has the library work from the disk, so an entry or a count that had
    // changed only in memory would be lost here.
    OpenCard();
    EXPECT_EQ(qvIsSDiskFormatted(hQV), QV_OK);
    int32_t lLen = 0;
    EXPECT_EQ(qvTakeExist(hQV, &st, &lLen), QV_OK);
    EXPECT_EQ(lLen, 900 * 256);
}
