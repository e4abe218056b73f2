// Two cards driven from two threads at once: each thread's take audio, takes and playlists
// reach its own card alone, and the library's and the platform's shared state survive it.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "takecard.h"

namespace {

constexpr int kRounds = 40;
constexpr LONG kTakeLen = 40 * 256 + 17; // spans partly covered sectors

int16_t Sample(int card, int round, LONG k) { return static_cast<int16_t>(k * 31 + round * 1009 + card * 0x2345); }

// What one thread did wrong, read after the join (the test's checks stay on the main thread).
struct Worker {
    HQV hQV = 0;
    int card = 0;
    std::vector<std::string> faults;

    void Fail(const std::string &what, QVRESULT r) { faults.push_back(what + " returned " + std::to_string(r)); }

    void Run() {
        for (int round = 0; round < kRounds; ++round) {
            tagSTAMP st{};
            QVRESULT r = qvGetUniqueTakeStamp(hQV, &st);
            if (r != QV_OK)
                return Fail("qvGetUniqueTakeStamp", r);
            if ((r = qvTakeCreate(hQV, &st, kTakeLen)) != QV_OK)
                return Fail("qvTakeCreate", r);
            std::vector<int16_t> out(kTakeLen);
            for (LONG k = 0; k < kTakeLen; ++k)
                out[k] = Sample(card, round, k);
            int32_t n = kTakeLen;
            if ((r = qvTakeWrite(hQV, &st, 0, out.data(), &n)) != QV_OK || n != kTakeLen)
                return Fail("qvTakeWrite", r);
            std::vector<int16_t> in(kTakeLen, 0);
            n = kTakeLen;
            if ((r = qvTakeRead(hQV, &st, 0, in.data(), &n)) != QV_OK || n != kTakeLen)
                return Fail("qvTakeRead", r);
            if (in != out)
                faults.push_back("round " + std::to_string(round) + ": another card's samples came back");
            char name[16];
            if ((r = qvGetTakeName(hQV, &st, name, sizeof(name))) != QV_OK)
                return Fail("qvGetTakeName", r);
            QVPLAYLIST pl[2] = {};
            for (int i = 0; i < 2; ++i) {
                pl[i].lSloc = i * 1000;
                pl[i].lLen = 300;
                pl[i].lBVol = pl[i].lEVol = 32768;
                pl[i].stTkStamp = st;
                pl[i].lTkOffs = i * 100;
            }
            if ((r = qvSetPlayList(hQV, static_cast<int16_t>(round % QV_TRACKS), pl, 2)) != QV_OK)
                return Fail("qvSetPlayList", r);
            if ((r = qvResetPlayList(hQV, static_cast<int16_t>(round % QV_TRACKS))) != QV_OK)
                return Fail("qvResetPlayList", r);
            int32_t count = 0;
            if ((r = qvGetTakeCount(hQV, &count)) != QV_OK || count != round + 1)
                return Fail("qvGetTakeCount (" + std::to_string(count) + " takes)", r);
        }
    }
};

} // namespace

class ThreadsTest : public TakeCardTest {};

TEST_F(ThreadsTest, TwoCardsFromTwoThreads) {
    SecondCard();
    HQV hSecond = 0;
    ASSERT_EQ(qvOpen(1, 0x340, &hSecond), QV_OK);
    int32_t before[2] = {};
    ASSERT_EQ(qvGetTakeCount(hQV, &before[0]), QV_OK);
    ASSERT_EQ(qvGetTakeCount(hSecond, &before[1]), QV_OK);
    ASSERT_EQ(before[0], 0);
    ASSERT_EQ(before[1], 0);

    Worker w[2];
    w[0].hQV = hQV;
    w[0].card = 0;
    w[1].hQV = hSecond;
    w[1].card = 1;
    std::thread t0([&] { w[0].Run(); });
    std::thread t1([&] { w[1].Run(); });
    t0.join();
    t1.join();
    for (const Worker &x : w)
        EXPECT_TRUE(x.faults.empty()) << "card " << x.card << ": " << x.faults.front();

    // Each card's table holds its own takes only; each card's first take still reads back
    // as that card's samples from the main thread.
    for (int c = 0; c < 2; ++c) {
        const HQV h = c == 0 ? hQV : hSecond;
        int32_t count = 0;
        ASSERT_EQ(qvGetTakeCount(h, &count), QV_OK);
        EXPECT_EQ(count, kRounds) << "card " << c;
        tagSTAMP st{};
        ASSERT_EQ(qvGetTakeStamp(h, 0, &st), QV_OK);
        int32_t len = 0;
        ASSERT_EQ(qvTakeExist(h, &st, &len), QV_OK);
        ASSERT_EQ(len, kTakeLen);
        std::vector<int16_t> in(kTakeLen);
        int32_t n = kTakeLen;
        ASSERT_EQ(qvTakeRead(h, &st, 0, in.data(), &n), QV_OK);
        bool any = false;
        for (int round = 0; round < kRounds && !any; ++round) {
            bool same = true;
            for (LONG k = 0; k < kTakeLen && same; ++k)
                same = in[k] == Sample(c, round, k);
            any = same;
        }
        EXPECT_TRUE(any) << "card " << c << " holds samples no thread wrote to it";
    }
    EXPECT_EQ(qvClose(hSecond), QV_OK);
}

namespace {

// A device that answers every read with its own mark.
class MarkDevice : public PlatPortDevice {
  public:
    explicit MarkDevice(uint8_t mark) : mark_(mark) {}
    uint8_t In8(uint16_t) override { return mark_; }
    void Out8(uint16_t, uint8_t) override {}

  private:
    uint8_t mark_;
};

} // namespace

// Each thread keeps the device of its last access; a detach on one thread must reach the
// device another thread kept, or that thread's next access calls a device that is gone.
TEST_F(QvTest, ADeviceReplacedOnOneThreadIsLookedUpAgainOnAnother) {
    PlatBusSkipConfiguration();
    auto first = std::make_unique<MarkDevice>(0x11);
    MarkDevice second(0x22);
    ASSERT_TRUE(PlatBusAttach(0x200, 8, first.get()));
    int before = 0, after = 0;
    bool kept = false, replaced = false;
    std::mutex m;
    std::condition_variable cv;
    std::thread t([&] {
        const int b = _inp(0x203); // keeps the first device
        std::unique_lock<std::mutex> lock(m);
        before = b;
        kept = true;
        cv.notify_one();
        cv.wait(lock, [&] { return replaced; });
        lock.unlock();
        after = _inp(0x203);
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return kept; });
    }
    PlatBusDetach(first.get());
    first.reset();
    ASSERT_TRUE(PlatBusAttach(0x200, 8, &second));
    {
        std::lock_guard<std::mutex> lock(m);
        replaced = true;
    }
    cv.notify_one();
    t.join();
    EXPECT_EQ(before, 0x11);
    EXPECT_EQ(after, 0x22) << "the other thread still used the detached device";
    PlatBusDetach(&second);
}
