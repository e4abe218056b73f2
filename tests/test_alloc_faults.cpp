// Every exported function that changes a card's takes, playlists or record setup, with each of
// its local-heap and global-memory allocations failing in turn: the call reports the failure's
// code (or succeeds when it needs no more memory), leaks nothing, and the disk opens again
// with its takes as before or as after the call.
#include <functional>
#include <string>
#include <vector>

#include "takecard.h"

namespace {

constexpr LONG kLen = 3000;

struct Call {
    const char *name;
    std::function<QVRESULT(HQV)> run;
    int nMoreTakes = 0; // takes made before the call besides the two of every run
};

} // namespace

class AllocFaultTest : public TakeCardTest {
  protected:
    // Two takes, one of them played on track 1 and the other armed for recording on track 3.
    void Prepare(int nMoreTakes) {
        CloseCard();
        ReattachCard();
        FormatImage();
        OpenCard();
        Create(1, kLen);
        Create(2, kLen);
        for (int i = 0; i < nMoreTakes; ++i)
            Create(static_cast<BYTE>(0x40 + i), 100);
        const QVPLAYLIST seg[2] = {MakeSegment(0, 1000, MakeStamp(1)), MakeSegment(1500, 500, MakeStamp(2), 10)};
        ASSERT_EQ(qvSetPlayList(hQV, 1, seg, 2), QV_OK);
    }

    int32_t TakeCount() {
        int32_t l = -1;
        EXPECT_EQ(qvGetTakeCount(hQV, &l), QV_OK);
        return l;
    }

    static QVRESULT Arm(HQV h) {
        const int16_t an[2] = {3, -1};
        const QVRESULT r = qvSetRecordTracks(h, an);
        return r != QV_OK ? r : qvSetRecordRange(h, 100, 2100);
    }

    std::vector<Call> Calls() {
        return {
            {"create",
             [](HQV h) {
                 const tagSTAMP st = MakeStamp(9);
                 return qvTakeCreate(h, &st, kLen);
             }},
            {"create a 16th take: the table grows",
             [](HQV h) {
                 const tagSTAMP st = MakeStamp(9);
                 return qvTakeCreate(h, &st, kLen);
             },
             13},
            {"delete a played take",
             [](HQV h) {
                 const tagSTAMP st = MakeStamp(1);
                 return qvTakeDelete(h, &st);
             }},
            {"rename",
             [](HQV h) {
                 const tagSTAMP st = MakeStamp(2);
                 return qvSetTakeName(h, &st, "renamed");
             }},
            {"set the rate id",
             [](HQV h) {
                 const tagSTAMP st = MakeStamp(2);
                 return qvSetTakeOSrateID(h, &st, 1);
             }},
            {"write audio",
             [](HQV h) {
                 const tagSTAMP st = MakeStamp(2);
                 std::vector<int16_t> v(700, 0x1234);
                 int32_t n = 700;
                 return qvTakeWrite(h, &st, 100, v.data(), &n);
             }},
            {"set a playlist",
             [](HQV h) {
                 const QVPLAYLIST seg[1] = {MakeSegment(40, 900, MakeStamp(2))};
                 return qvSetPlayList(h, 5, seg, 1);
             }},
            {"reset a playlist", [](HQV h) { return qvResetPlayList(h, 1); }},
            {"arm and set the record range", Arm},
            {"save a recording",
             [this](HQV h) {
                 // The setup itself runs unfaulted in the loop's first calls; here it is part of
                 // the call so that its allocations fail too.
                 QVRESULT r = Arm(h);
                 if (r != QV_OK)
                     return r;
                 Rec()->lRecStoppedLoc = 2100;
                 const tagSTAMP st[2] = {MakeStamp(7), tagSTAMP{}};
                 return qvSaveRecordedTracks(h, st);
             }},
        };
    }
};

TEST_F(AllocFaultTest, EveryAllocationOfEveryChangingCall) {
    for (const Call &c : Calls())
        for (int kind = 0; kind < 2; ++kind)
            for (int n = 1;; ++n) {
                SCOPED_TRACE(testing::Message()
                             << c.name << ", " << (kind ? "global" : "local") << " allocation " << n);
                Prepare(c.nMoreTakes);
                const int32_t lBefore = TakeCount();
                const long lCalls = kind ? PlatGlobalAllocCalls() : PlatLocalAllocCalls();
                (kind ? PlatFailGlobalAlloc : PlatFailLocalAlloc)(n, 0);
                const QVRESULT r = c.run(hQV);
                const long lMade = (kind ? PlatGlobalAllocCalls() : PlatLocalAllocCalls()) - lCalls;
                PlatResetAllocFaults();
                if (lMade < n) {
                    EXPECT_EQ(r, QV_OK) << "past the last allocation the call succeeds";
                } else {
                    EXPECT_EQ(r, kind ? QVERR_NO_GLOBAL_MEM : QVERR_NO_LOCAL_MEM);
                }
                CloseCard();
                EXPECT_EQ(PlatLocalLiveBlocks(), 0) << "local blocks left after the close";
                EXPECT_EQ(PlatGlobalLiveBlocks(), 0) << "global blocks left after the close";
                ReattachCard();
                OpenCard();
                const int32_t lAfter = TakeCount();
                EXPECT_TRUE(lAfter >= lBefore - 1 && lAfter <= lBefore + 1) << "takes " << lBefore << " -> " << lAfter;
                if (lMade < n || HasFailure())
                    break;
                ASSERT_LT(n, 60);
            }
}
