// Every change of the take table against a drive that stops writing (as at a power loss) or
// fails one sector transfer, at every point of the change: the disk must then open with every
// take that was complete before, with its audio, and with the new state once the change is
// complete; the next change writes any repair the open made.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cardstate.h"
#include "takecard.h"

namespace {

constexpr LONG kSect = 256;
constexpr LONG kArea = QV_TAKE_AREA_START;
constexpr LONG kTakeLen = 300; // two sectors, the second partly used
constexpr LONG kProbe = 64;    // samples of audio written and checked per take

std::string Key(const tagSTAMP &st) { return std::string(reinterpret_cast<const char *>(&st), sizeof st); }

std::vector<int16_t> Pattern(const tagSTAMP &st) {
    std::vector<int16_t> v(kProbe);
    for (LONG k = 0; k < kProbe; ++k)
        v[k] = static_cast<int16_t>(st.btDay * 257 + k * 3);
    return v;
}

// What an application sees of a take.
struct Seen {
    int32_t len = 0;
    std::string name;
    int16_t rate = -1;
    std::vector<int16_t> audio; // the first kProbe samples
    bool operator==(const Seen &o) const {
        return len == o.len && name == o.name && rate == o.rate && audio == o.audio;
    }
};
using Takes = std::map<std::string, Seen>;

std::string DescribeTakes(const Takes &t) {
    std::string s;
    for (const auto &[k, v] : t)
        s += std::to_string(static_cast<BYTE>(k[0])) + ":" + std::to_string(v.len) + "/" + v.name + "/" +
             std::to_string(v.rate) + " ";
    return s.empty() ? "(none)" : s;
}

// One table layout: takes in slots 0 to n - 1 at the given sector positions (relative to the
// take area), chained in order of position; a negative position leaves the slot empty.
std::vector<TAKE> Layout(const std::vector<int> &positions, WORD *pwHead) {
    std::vector<TAKE> tk(positions.size());
    std::vector<WORD> order;
    for (WORD i = 0; i < positions.size(); ++i) {
        tk[i] = TAKE{};
        tk[i].ss = positions[i] < 0 ? -1 : kArea + positions[i] * kSect;
        tk[i].len = kTakeLen;
        tk[i].TkOS = 4;
        tk[i].Stmp = MakeStamp(static_cast<BYTE>(i + 1));
        MakeDefaultTakeName(tk[i].idstr, i);
        tk[i].nxt = QV_TAKE_NONE;
        if (positions[i] >= 0)
            order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [&](WORD a, WORD b) { return tk[a].ss < tk[b].ss; });
    for (size_t k = 0; k + 1 < order.size(); ++k)
        tk[order[k]].nxt = order[k + 1];
    *pwHead = order.empty() ? QV_TAKE_NONE : order[0];
    return tk;
}

std::vector<int> InOrder(int n) {
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = 2 * i;
    return v;
}

} // namespace

class TatFaultTest : public TakeCardTest {
  protected:
    struct Scenario {
        const char *name;
        std::vector<int> positions;       // the table before the change
        std::function<QVRESULT()> change; // through the exported functions
    };

    // A fresh disk holding the scenario's table, opened, with audio in every take.
    void Prepare(const Scenario &sc) {
        CloseCard();
        FormatImage();
        WORD wHead;
        const std::vector<TAKE> tk = Layout(sc.positions, &wHead);
        WriteDiskTable(wHead, tk);
        OpenCard();
        for (const TAKE &t : tk)
            if (t.ss != -1) {
                std::vector<int16_t> v = Pattern(t.Stmp);
                int32_t n = kProbe;
                ASSERT_EQ(qvTakeWrite(hQV, &t.Stmp, 0, v.data(), &n), QV_OK);
            }
    }

    Takes Snapshot() {
        Takes out;
        int32_t lCount = 0;
        EXPECT_EQ(qvGetTakeCount(hQV, &lCount), QV_OK);
        for (int32_t i = 0; i < lCount; ++i) {
            tagSTAMP st;
            EXPECT_EQ(qvGetTakeStamp(hQV, i, &st), QV_OK);
            Seen s;
            char sz[16] = {};
            EXPECT_EQ(qvTakeExist(hQV, &st, &s.len), QV_OK);
            EXPECT_EQ(qvGetTakeName(hQV, &st, sz, sizeof sz), QV_OK);
            s.name = sz;
            EXPECT_EQ(qvGetTakeOSrateID(hQV, &st, &s.rate), QV_OK);
            s.audio.resize(kProbe);
            int32_t n = std::min<int32_t>(kProbe, s.len);
            s.audio.resize(n);
            EXPECT_EQ(qvTakeRead(hQV, &st, 0, s.audio.data(), &n), QV_OK);
            out[Key(st)] = s;
        }
        return out;
    }

    // Closes, puts a fresh card (no faults) on the same image and opens it: what a restart
    // after the failure finds.
    void Restart() {
        CloseCard();
        ReattachCard();
        OpenCard();
    }

    // Every take is as before or as after the change; one that only one side has may be
    // missing (a take created or deleted by the change).
    static void ExpectBetween(const Takes &got, const Takes &before, const Takes &after) {
        for (const auto &[k, s] : got) {
            auto b = before.find(k), a = after.find(k);
            const bool fAsBefore = b != before.end() && b->second == s;
            // A new take's audio was never written: only its place in the table counts.
            const bool fAsAfter =
                a != after.end() &&
                (b != before.end() ? a->second == s : a->second.len == s.len && a->second.name == s.name);
            EXPECT_TRUE(fAsBefore || fAsAfter)
                << "take " << static_cast<int>(static_cast<BYTE>(k[0])) << " is neither as before nor as after";
        }
        for (const auto &[k, s] : before)
            if (after.count(k)) {
                EXPECT_TRUE(got.count(k)) << "take " << static_cast<int>(static_cast<BYTE>(k[0]))
                                          << ", complete before and after the change, was lost";
            }
    }

    // After the restart, one more take: its change writes whatever the open repaired, and the
    // disk still opens with everything.
    void ExpectNextChangeKeepsAll(const Takes &got) {
        const tagSTAMP st = MakeStamp(0xE0);
        ASSERT_EQ(qvTakeCreate(hQV, &st, 100), QV_OK);
        Restart();
        Takes want = got;
        Takes now = Snapshot();
        ASSERT_EQ(now.count(Key(st)), 1u) << "the take made after the restart";
        now.erase(Key(st));
        EXPECT_TRUE(now == want) << "got " << DescribeTakes(now) << "\nwant " << DescribeTakes(want);
    }

    // Runs the scenario once without faults for the state after it, then once for every count
    // of faults the arm function sets, until the change runs through untouched.
    void RunLoop(const Scenario &sc, const std::function<void(uint64_t)> &arm, const std::function<bool()> &fired) {
        Prepare(sc);
        const Takes before = Snapshot();
        ASSERT_EQ(sc.change(), QV_OK);
        const Takes after = Snapshot();
        ASSERT_FALSE(before == after) << "the change changes nothing";
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << sc.name << ", fault at " << n);
            Prepare(sc);
            arm(n);
            const QVRESULT r = sc.change();
            const bool fFired = fired();
            arm(0);
            if (!fFired) {
                EXPECT_EQ(r, QV_OK);
            } else {
                EXPECT_TRUE(r == QV_OK || r == QVERR_DISK_IO) << "got " << r;
            }
            Restart();
            const Takes got = Snapshot();
            if (r == QV_OK) {
                EXPECT_TRUE(got == after) << "a change reported done is on disk: got " << DescribeTakes(got)
                                          << "\nwant " << DescribeTakes(after);
            } else {
                EXPECT_FALSE(got == after) << "a change reported failed took effect";
            }
            ExpectBetween(got, before, after);
            ExpectNextChangeKeepsAll(got);
            if (!fFired || HasFailure())
                break;
            ASSERT_LT(n, 40u) << "the change never ran through";
        }
    }

    QVRESULT Rename(BYTE btTag, const char *sz) {
        const tagSTAMP st = MakeStamp(btTag);
        return qvSetTakeName(hQV, &st, sz);
    }
    QVRESULT Delete(BYTE btTag) {
        const tagSTAMP st = MakeStamp(btTag);
        return qvTakeDelete(hQV, &st);
    }
    QVRESULT CreateNew(BYTE btTag, LONG lLen) {
        const tagSTAMP st = MakeStamp(btTag);
        return qvTakeCreate(hQV, &st, lLen);
    }
    // Two channels recorded from 0 to 5000, kept under new stamps.
    QVRESULT SaveRecording() {
        const int16_t an[2] = {0, 1};
        QVRESULT r = qvSetRecordTracks(hQV, an);
        if (r == QV_OK)
            r = qvSetRecordRange(hQV, 0, 5000);
        if (r != QV_OK)
            return r;
        Rec()->lRecStoppedLoc = 5000; // where the transport stopped
        const tagSTAMP st[2] = {MakeStamp(0xC1), MakeStamp(0xC2)};
        return qvSaveRecordedTracks(hQV, st);
    }

    // Slot 16 at the lowest position: the head, in the table's second sector.
    static std::vector<int> HeadInSecondSector() {
        std::vector<int> v = InOrder(20);
        std::swap(v[0], v[16]);
        return v;
    }
    // Slot 3 (first sector) placed after slot 17 (second sector) at the end of the disk.
    static std::vector<int> FirstAfterSecond() {
        std::vector<int> v = InOrder(20);
        v[17] = 40;
        v[3] = 42;
        return v;
    }

    std::vector<Scenario> Scenarios() {
        std::vector<int> holeInSecond = InOrder(20);
        holeInSecond[16] = -1;
        return {
            {"create a 16th take: the table grows into its second sector", InOrder(15),
             [this] { return CreateNew(0xA0, 500); }},
            {"create the head into a reused slot", {-1, 4, 6}, [this] { return CreateNew(0xA1, 400); }},
            {"create into a reused slot after a straddling take", holeInSecond,
             [this] { return CreateNew(0xA2, kTakeLen); }},
            {"delete the head in the second sector", HeadInSecondSector(), [this] { return Delete(17); }},
            {"delete a take in the first sector after one in the second", FirstAfterSecond(),
             [this] { return Delete(4); }},
            {"delete the last entry: the table shrinks to one sector", InOrder(16), [this] { return Delete(16); }},
            {"rename a take that straddles two sectors", InOrder(18), [this] { return Rename(16, "straddler"); }},
            {"set the rate id of a take in the second sector", InOrder(18),
             [this] {
                 const tagSTAMP st = MakeStamp(17);
                 return qvSetTakeOSrateID(hQV, &st, 6);
             }},
            {"save a recording of two channels", InOrder(15), [this] { return SaveRecording(); }},
        };
    }
};

TEST_F(TatFaultTest, DriveStopsWritingAtEveryPoint) {
    for (const Scenario &sc : Scenarios())
        RunLoop(
            sc,
            [this](uint64_t n) {
                // Counted from now; 0 ends the fault (a fresh card is made for the restart anyway).
                Card().Config().write_limit = n == 0 ? -1 : static_cast<int64_t>(n - 1);
            },
            [this] {
                const auto &st = Card().Internal();
                return st.drive.FaultCounts().armedWriteLimit == Card().Config().write_limit &&
                       st.drive.FaultCounts().writesLeft == 0;
            });
}

TEST_F(TatFaultTest, EverySectorTransferFails) {
    for (const Scenario &sc : Scenarios())
        RunLoop(
            sc, [this](uint64_t n) { Card().Config().failing_transfer = n; },
            [this] {
                const auto &st = Card().Internal();
                return st.drive.FaultCounts().armedFailingTransfer == Card().Config().failing_transfer &&
                       st.drive.FaultCounts().transfersLeft == 0;
            });
}

// The failures reported from the field, each on a failing sector of the table: the disk opens
// again (without the fault) with every take but the one the change deletes.
TEST_F(TatFaultTest, FailingTableSectorKeepsEveryTake) {
    struct Case {
        const char *name;
        std::vector<int> positions;
        uint32_t failing;
        std::function<QVRESULT()> change;
        BYTE btGone; // the take the change deletes (0: none)
    };
    const Case cases[] = {
        {"a 16th take grows the table into a failing sector 2", InOrder(15), 2, [this] { return CreateNew(0xA0, 500); },
         0},
        {"deleting the head whose entry is in a failing sector 2", HeadInSecondSector(), 2,
         [this] { return Delete(17); }, 17},
        {"deleting a take in a failing sector 1 after one in sector 2", FirstAfterSecond(), 1,
         [this] { return Delete(4); }, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Prepare({c.name, c.positions, c.change});
        Takes want = Snapshot();
        Card().Config().failing_sectors = {{c.failing, c.failing}};
        // A delete whose link is cut has taken effect; only the emptying of its entry failed.
        EXPECT_EQ(c.change(), c.btGone ? QV_OK : QVERR_DISK_IO);
        Card().Config().failing_sectors.clear();
        Restart();
        Takes got = Snapshot();
        if (c.btGone)
            got.erase(Key(MakeStamp(c.btGone)));
        want.erase(Key(MakeStamp(c.btGone)));
        EXPECT_TRUE(got == want) << "got " << DescribeTakes(got) << "\nwant " << DescribeTakes(want);
    }
}

// The order on the wire: an entry is written before the link that makes it reachable, a link
// is cut before the entry is emptied, and only sectors whose bytes change are written.
TEST_F(TatFaultTest, ChangesReachTheDiskEntryFirstLinkLast) {
    const auto W = [](uint32_t s) { return DiskCmd{true, s, 1}; };
    struct Case {
        const char *name;
        std::vector<int> positions;
        std::function<QVRESULT()> change;
        std::vector<DiskCmd> writes;
    };
    std::vector<int> holeInSecond = InOrder(20);
    holeInSecond[16] = -1;
    const Case cases[] = {
        {"a 16th take: count and entry (both its sectors), then the link in sector 1",
         InOrder(15),
         [this] { return CreateNew(0xA0, 500); },
         {W(1), W(2), W(1)}},
        {"a reused slot in sector 2 after the take of slot 15: the entry, then the link",
         holeInSecond,
         [this] { return CreateNew(0xA2, kTakeLen); },
         {W(2), W(2)}},
        {"the head in sector 2: the head in sector 1, then the entry emptied",
         HeadInSecondSector(),
         [this] { return Delete(17); },
         {W(1), W(2)}},
        {"the last entry, straddling: the link cut, then emptied with the count lowered",
         InOrder(16),
         [this] { return Delete(16); },
         {W(1), W(1)}},
        {"a name in sector 2", InOrder(20), [this] { return Rename(18, "x"); }, {W(2)}},
        {"the name a take has already", InOrder(20), [this] { return Rename(18, "18"); }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Prepare({c.name, c.positions, c.change});
        Card().ClearTrace();
        ASSERT_EQ(c.change(), QV_OK);
        EXPECT_EQ(DiskCmds(), c.writes) << Describe(DiskCmds());
    }
}

// What an interrupted delete leaves (slot 18, in sector 2, unlinked but not emptied) and a
// free slot 0 in sector 1 for the next take: the repair reaches the disk before the new entry,
// so a cut after the first write of the next change leaves one leftover entry at most.
TEST_F(TatFaultTest, ARepairIsWrittenBeforeTheNextChangesEntries) {
    std::vector<int> positions = InOrder(20);
    positions[0] = -1;
    for (int64_t limit : {int64_t{-1}, int64_t{1}}) {
        SCOPED_TRACE(testing::Message() << "writes allowed: " << limit);
        CloseCard();
        FormatImage();
        WORD wHead;
        std::vector<TAKE> tk = Layout(positions, &wHead);
        tk[17].nxt = tk[18].nxt;
        WriteDiskTable(wHead, tk);
        OpenCard();
        Card().ClearTrace();
        Card().Config().write_limit = limit;
        const QVRESULT r = CreateNew(0xA3, kTakeLen);
        Card().Config().write_limit = -1;
        if (limit < 0) {
            ASSERT_EQ(r, QV_OK);
            ASSERT_FALSE(DiskCmds().empty());
            EXPECT_EQ(DiskCmds().front(), (DiskCmd{true, 2, 1})) << Describe(DiskCmds());
        }
        Restart();
        EXPECT_EQ(qvIsSDiskFormatted(hQV), QV_OK);
        const Takes got = Snapshot();
        EXPECT_EQ(got.size(), limit < 0 ? 19u : 18u) << DescribeTakes(got);
        EXPECT_EQ(got.count(Key(MakeStamp(19))), 0u) << "the deleted take stays deleted";
    }
}

// A link cut in the middle of the table is no state an interrupted change leaves: the open
// refuses the disk and writes nothing, so the takes behind the cut stay on it.
class BrokenTableTest : public TakeCardTest {};

TEST_F(BrokenTableTest, CutLinkRefusesTheDiskAndWritesNothing) {
    for (BYTE t = 1; t <= 20; ++t)
        Create(t, 300);
    CloseCard();
    TAKE head = DiskEntry(DiskHead());
    head.nxt = QV_TAKE_NONE;
    auto sect = ReadImageSector(1);
    std::memcpy(sect.data() + 4 + 32 * DiskHead(), &head, sizeof head);
    WriteImageSector(1, sect);
    std::vector<std::vector<uint8_t>> before;
    for (uint32_t s = 0; s < 3; ++s)
        before.push_back(ReadImageSector(s));
    Card().ClearTrace();
    expectOpen = QVERR_BAD_TAT;
    OpenCard();
    EXPECT_EQ(qvIsSDiskFormatted(hQV), QVERR_BAD_TAT);
    EXPECT_EQ(qvTakeCreate(hQV, &head.Stmp, 300), QVERR_BAD_TAT);
    int32_t lCount = -1;
    EXPECT_EQ(qvGetTakeCount(hQV, &lCount), QVERR_BAD_TAT);
    for (const DiskCmd &c : DiskCmds())
        EXPECT_FALSE(c.write) << "a write to sector " << c.first;
    for (uint32_t s = 0; s < 3; ++s)
        EXPECT_EQ(ReadImageSector(s), before[s]) << "sector " << s;
}
