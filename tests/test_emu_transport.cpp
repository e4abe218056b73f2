// The emulated card's transport, driven by the library's command functions: preparing keeps
// the busy bit for the configured time, the locator moves with card time at the rate and
// varispeed, exactly and without drift, the stop and the end of the time line hold it, and
// the audio engine is handed the passing samples in blocks.
#include <string>
#include <vector>

#include "cardstate.h"
#include "takecard.h"

namespace {

constexpr int16_t kBase = static_cast<int16_t>(0x300);
constexpr LONG kEnd = qvemu::kTimeLineEnd;

// The 24-bit varispeed word the library sends for hundredths of a percent.
int32_t VarispeedWord(int hundredths) { return static_cast<int32_t>(hundredths * 838.8608); }

class EmuTransportTest : public TakeCardTest {
  protected:
    void Configure(qvemu::CardConfig &c) override { c.prepare_ms = kPrepareMs; }

    // Prepares at loc and waits for the card to be idle, as the library's start does.
    void Prepare(LONG loc) {
        ASSERT_EQ(1, Dsp1PrepPlayBufs(kBase, loc));
        DspIdleWait(kBase);
    }
    void Start() { ASSERT_EQ(1, Dsp1StartPlayRec(kBase, kEnd, kEnd)); }
    LONG Loc() { return DspYYGetCloc(kBase); }
    qvemu::Card::State &S() { return Card().Internal(); }

    static constexpr uint32_t kPrepareMs = 25;
};

TEST_F(EmuTransportTest, PrepareIsBusyForTheConfiguredTimeAndKeepsTheLocation) {
    ASSERT_EQ(1, Dsp1PrepPlayBufs(kBase, 123456));
    uint64_t t0 = PlatClockMicros();
    EXPECT_EQ(0x02, DspXXGetStatus(kBase) & 0x3F) << "the play buffers are filling";
    PlatClockAdvanceMicros(kPrepareMs * 1000 - (PlatClockMicros() - t0) - 200);
    EXPECT_EQ(0x02, DspXXGetStatus(kBase) & 0x3F) << "still filling just before prepare_ms";
    PlatClockAdvance(1);
    EXPECT_EQ(0, DspXXGetStatus(kBase) & 0x3F) << "idle after prepare_ms";
    EXPECT_EQ(123456, Loc());
    PlatClockAdvance(5000);
    EXPECT_EQ(123456, Loc()) << "a prepared card does not move";
}

TEST_F(EmuTransportTest, LocatorFollowsRateAndVarispeed) {
    struct Case {
        WORD wSrate;
        int nVari;
        LONG lAfter10s; // round(10 x rate x (1 + vari / 10000))
    } cases[] = {
        {44100, 1000, 485100}, {44100, 0, 441000},   {48000, -1000, 432000},
        {22050, 1, 220522},    {32000, 333, 330656}, {47952, -7, 479184},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.wSrate << " Hz, varispeed " << c.nVari);
        ASSERT_EQ(1, DspYYSetSrate(kBase, c.wSrate, static_cast<int16_t>(c.nVari), 0));
        Prepare(0);
        uint64_t t0 = PlatClockMicros();
        Start();
        PlatClockAdvance(10000);
        LONG loc = Loc();
        uint64_t spent = PlatClockMicros() - t0; // ten seconds and the bus time of the calls
        EXPECT_GE(loc, c.lAfter10s);
        EXPECT_LE(loc, static_cast<LONG>(spent * c.wSrate * (10000 + c.nVari) / 10000000000ull))
            << "only the bus time of the start and the read is added";
        ASSERT_EQ(1, DspYYStop(kBase));
        LONG stopped = Loc();
        PlatClockAdvance(3000);
        EXPECT_EQ(stopped, Loc()) << "a stopped card holds its locator";
        EXPECT_LE(stopped - loc, c.wSrate / 1000) << "the stop is taken when it is sent";
    }
}

// Card time advanced directly: the locator is the whole part of the exact sum over the
// varispeed segments, over hours and many changes.
TEST_F(EmuTransportTest, NoDriftOverHoursAndVarispeedChanges) {
    ASSERT_EQ(1, DspYYSetSrate(kBase, 48000, 0, 0));
    Prepare(1000);
    Start();
    auto &s = S();
    uint64_t t = s.now;
    int32_t from = s.locator;
    // Sum of elapsed us x rate x (10000 + varispeed), in 1e-10 samples, from the fraction the
    // locator had.
    unsigned __int128 exact = s.tp.frac;
    const int varis[] = {1000, -1000, 7, 0, -333, 999, 1, -1};
    for (int i = 0; i < 400; ++i) {
        int v = varis[i % 8];
        s.set.varispeed = VarispeedWord(v);
        uint64_t dt = 1234567 + 7919u * static_cast<uint64_t>(i); // about 1.2 s to 4.4 s
        t += dt;
        s.AdvanceTo(t);
        exact += static_cast<unsigned __int128>(dt) * 48000 * static_cast<unsigned>(10000 + v);
        ASSERT_EQ(from + static_cast<int64_t>(exact / 10000000000ull), s.locator) << "after change " << i;
    }
    s.set.varispeed = VarispeedWord(1000);
    t += 5ull * 3600 * 1000000; // five hours in one step
    s.AdvanceTo(t);
    exact += static_cast<unsigned __int128>(5ull * 3600 * 1000000) * 48000 * 11000;
    EXPECT_EQ(from + static_cast<int64_t>(exact / 10000000000ull), s.locator);
    PlatClockAdvanceMicros(t - PlatClockMicros()); // the host catches up with the card
}

TEST_F(EmuTransportTest, StopsByItselfAtTheEndOfTheTimeLine) {
    Prepare(kEnd - 44100);
    Start();
    PlatClockAdvance(999);
    EXPECT_LT(Loc(), kEnd);
    PlatClockAdvance(2000);
    EXPECT_EQ(kEnd, Loc());
    EXPECT_FALSE(S().TransportRuns());
    EXPECT_EQ(kEnd, S().tp.rendered) << "every sample up to the end was handed to the audio engine";
    EXPECT_EQ(1, DspYYStop(kBase)) << "the host's stop is still taken";
    EXPECT_EQ(kEnd, Loc());
}

TEST_F(EmuTransportTest, StartWaitsForThePlayBuffers) {
    ASSERT_EQ(1, Dsp1PrepPlayBufs(kBase, 5000));
    uint64_t t0 = PlatClockMicros();
    Start(); // without waiting for idle
    PlatClockAdvance(kPrepareMs / 2);
    EXPECT_EQ(5000, Loc()) << "nothing moves while the buffers fill";
    PlatClockAdvance(kPrepareMs + 100);
    LONG loc = Loc();
    uint64_t spent = PlatClockMicros() - t0;
    EXPECT_GT(loc, 5000);
    EXPECT_LE(loc - 5000, static_cast<LONG>((spent - kPrepareMs * 1000) * 44100 / 1000000 + 1));
}

TEST_F(EmuTransportTest, PrepareWhileRunningStopsAndLocates) {
    Prepare(0);
    Start();
    PlatClockAdvance(500);
    Prepare(300000);
    EXPECT_EQ(300000, Loc());
    PlatClockAdvance(1000);
    EXPECT_EQ(300000, Loc()) << "prepared, not running";
    Start();
    PlatClockAdvance(1000);
    EXPECT_NEAR(300000 + 44100, Loc(), 10);
}

// Between host commands the samples gather: a bare register read renders nothing until a
// block is full, and any command first hands over everything before the locator.
TEST_F(EmuTransportTest, AudioGoesToTheEngineInBlocksAndIsFlushedBeforeCommands) {
    Prepare(0);
    Start();
    auto &s = S();
    for (uint64_t us : {10u, 20000u, 5000u, 300000u, 11u}) {
        SCOPED_TRACE(testing::Message() << "after " << us << " us");
        PlatClockAdvanceMicros(us);
        (void)_inp(kBase + 2); // the status register: the card catches up, no command runs
        EXPECT_LE(s.tp.rendered, s.locator);
        EXPECT_LT(s.locator - s.tp.rendered, static_cast<int32_t>(qvemu::kAudioBlockMin)) << "full blocks go out";
    }
    PlatClockAdvanceMicros(500);
    EXPECT_EQ(0, DspXXGetStatus(kBase) & 0x3F);
    int32_t atCommand = s.tp.rendered;
    EXPECT_GT(atCommand, 0);
    EXPECT_LE(s.locator - atCommand, 2) << "the status command found everything handed over";
    ASSERT_EQ(1, DspYYStop(kBase));
    EXPECT_EQ(s.locator, s.tp.rendered) << "and so did the stop";
}

} // namespace
