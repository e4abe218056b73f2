// Waits on the real clock sleep rather than spin: a host polling a card that shows nothing new
// before a known moment (the drive starting up, a busy buffer transfer), and the library's
// mandated pauses, read the tick a bounded number of times a millisecond, use little of the
// processor, and still end when the card changes or the pause is over.
#include <chrono>
#include <ctime>
#include <thread>

#include "emucard.h"
#include "qv_dspcmd.h"
#include "qvint.h"

namespace {

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One wait on the real clock: its wall time, processor time, tick reads and sleeps.
struct Spent {
    double wallMs = 0, cpuMs = 0;
    uint64_t reads = 0, sleeps = 0;
};
template <typename F> Spent Measure(F wait) {
    auto t0 = std::chrono::steady_clock::now();
    double c0 = CpuSeconds();
    uint64_t r0 = PlatClockTickReads(), z0 = PlatClockSleeps();
    wait();
    Spent s;
    s.reads = PlatClockTickReads() - r0;
    s.sleeps = PlatClockSleeps() - z0;
    s.cpuMs = (CpuSeconds() - c0) * 1e3;
    s.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return s;
}

// A spinning wait reads the tick millions of times a second; a sleeping one takes a few looks
// at the card a tick (a look in the middle of a status exchange does not count), each after
// PLAT_IDLE_CHECK_READS reads.
void ExpectAsleep(const Spent &s) {
    EXPECT_LE(s.reads, static_cast<uint64_t>((s.wallMs + 2) * 16 * static_cast<int>(PLAT_IDLE_CHECK_READS)))
        << s.wallMs << " ms";
    // A spinning wait keeps a core busy the whole time; a sleeping one far less, even in a
    // sanitizer build where each status exchange costs ten times as much.
    EXPECT_LT(s.cpuMs, 0.6 * s.wallMs) << "processor time of a wait of " << s.wallMs << " ms";
}

class EmuIdleTest : public EmuCardTest {
  protected:
    static constexpr uint32_t kStartupMs = 150;
    void Configure(qvemu::CardConfig &c) override {
        c.drive_startup_ms = kStartupMs;
        c.disk_mb_per_s = 1; // a sector in 512 us
    }
    // The card made on the real clock, whatever clock the suite runs.
    void SetUp() override {
        EmuCardTest::SetUp();
        PlatClockSetMode(PLAT_CLOCK_REAL);
        ReattachCard();
        FormatImage();
        LoadFirmware(false);
    }
};

TEST_F(EmuIdleTest, DriveStartUpIsAwaitedAsleep) {
    DWORD size = 0;
    Spent s = Measure([&] { size = Dsp1InitDrive(kPort); });
    EXPECT_EQ(kSectors, size) << "the drive answered";
    EXPECT_GE(s.wallMs, kStartupMs - 1.0) << "the wait ends when the drive answers, not before";
    EXPECT_LT(s.wallMs, kStartupMs + 100.0);
    ExpectAsleep(s);
}

TEST_F(EmuIdleTest, StatusPollsOfABusyCardSleepUntilItIsIdle) {
    ASSERT_EQ(static_cast<DWORD>(kSectors), Dsp1InitDrive(kPort));
    const WORD sectors = 128;                      // 65.5 ms of the drive at 1 MB/s
    auto start = std::chrono::steady_clock::now(); // the card is busy from a moment after this
    ASSERT_EQ(1, Dsp1DiskReadSect2Buf(kPort, 2, sectors));
    Spent s = Measure([&] { DspIdleWait(kPort); });
    double since = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(0, DspXXGetStatus(kPort) & DSP_STATUS_BUSY) << "idle once the wait ends";
    EXPECT_GE(since, sectors * 0.512) << "the wait lasts as long as the card is busy";
    ExpectAsleep(s);
}

// A loop that says when it gives up sleeps through the card's whole busy time, not tick by
// tick. The sleeps are counted, not the tick reads: the polls of the last moments before the
// card changes, awake, are as many as the processor is fast.
TEST_F(EmuIdleTest, AWaitThatSaysWhenItGivesUpWakesWhenTheCardChanges) {
    ASSERT_EQ(static_cast<DWORD>(kSectors), Dsp1InitDrive(kPort));
    const WORD sectors = 128; // 65.5 ms
    ASSERT_EQ(1, Dsp1DiskReadSect2Buf(kPort, 2, sectors));
    Spent s = Measure([&] { DspIdleWait(kPort); });
    EXPECT_EQ(0, DspXXGetStatus(kPort) & DSP_STATUS_BUSY);
    EXPECT_GE(s.sleeps, 1u);
    EXPECT_LT(s.sleeps, 10u) << "asleep " << s.wallMs << " ms long, a tick-by-tick wait sleeps 65 times";
}

// What the thread's message loop has to do cuts the sleep short: its timers run on time, and a
// message posted from another thread ends the wait of a dialog's disk work at once.
LONG gTimerCalls = 0;
void CALLBACK CountTimer(HWND, UINT, UINT, DWORD) { ++gTimerCalls; }
QVD *gWaiting = nullptr;
LRESULT CALLBACK AbortOnUser(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_USER && gWaiting)
        gWaiting->fAbort = 1;
    return DefWindowProc(h, m, w, l);
}

TEST_F(EmuIdleTest, TimersAndPostedMessagesEndTheSleepOfADiskWait) {
    ASSERT_EQ(static_cast<DWORD>(kSectors), Dsp1InitDrive(kPort));
    QVD q{};
    q.nPortBase = kPort;
    {
        gTimerCalls = 0;
        UINT timer = SetTimer(0, 0, 5, CountTimer);
        ASSERT_NE(0u, timer);
        ASSERT_EQ(1, Dsp1DiskReadSect2Buf(kPort, 2, 128)); // 65.5 ms
        Spent s = Measure([&] { EXPECT_EQ(1, QvWaitDiskWork(&q, 0)); });
        KillTimer(0, timer);
        EXPECT_GE(gTimerCalls, static_cast<LONG>(s.wallMs / 5) - 3) << "in " << s.wallMs << " ms";
        ExpectAsleep(s);
    }
    WNDCLASS wc{};
    wc.lpfnWndProc = AbortOnUser;
    wc.lpszClassName = "IdleAbort";
    RegisterClass(&wc);
    HWND w = CreateWindow("IdleAbort", "", WS_OVERLAPPED, 0, 0, 10, 10, 0, 0, 0, nullptr);
    ASSERT_NE(0, w);
    gWaiting = &q;
    ASSERT_EQ(1, Dsp1DiskReadSect2Buf(kPort, 2, 255)); // 130 ms
    std::thread poster([w] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        PostMessage(w, WM_USER, 0, 0);
    });
    Spent s = Measure([&] { EXPECT_EQ(1, QvWaitDiskWork(&q, 1)); });
    poster.join();
    gWaiting = nullptr;
    EXPECT_EQ(1, q.fAbort);
    EXPECT_NE(0, DspXXGetStatus(kPort) & DSP_STATUS_BUSY) << "the posted message ended the wait, not the card";
    ExpectAsleep(s);
    DestroyWindow(w);
    DspIdleWait(kPort);
}

TEST_F(EmuIdleTest, MandatedPausesSleepAndEndOnTheirTick) {
    DWORD start = ElapsedTimeSince(0);
    Spent s = Measure([] { Wait(60); });
    DWORD spent = ElapsedTimeSince(start);
    EXPECT_GE(spent, 60u);
    EXPECT_LE(s.reads, 4u * 62u) << "a few tick reads a tick";
    EXPECT_LT(s.cpuMs, 0.3 * s.wallMs);
}

// On the virtual clock a pause jumps from tick to tick: it ends on the same tick as a spinning
// one would, at a few reads a tick.
TEST(EmuIdleVirtualClock, PauseEndsOnItsTick) {
    PlatResetAll();
    PlatClockSetMode(PLAT_CLOCK_VIRTUAL);
    PlatClockAdvanceMicros(400); // mid-tick
    DWORD start = ElapsedTimeSince(0);
    uint64_t reads = PlatClockTickReads();
    Wait(25);
    EXPECT_EQ(25u, ElapsedTimeSince(start));
    EXPECT_LE(PlatClockTickReads() - reads, 4u * 27u);
    PlatResetAll();
}

} // namespace
