// The card live on a JACK server of the test's own (jackd with the dummy driver): what its
// outputs carry equals the off-line render of the same session, what its inputs hear is
// recorded to the sample, its time code goes out at the frames it falls on, and a server that
// is missing, too slow or gone is reported without a hang.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <numeric>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>

#include <samplerate.h>
#include <sndfile.h>

#include "audio_engine.h"
#include "audio_live.h"
#include "cardstate.h"
#include "jacklive.h"
#include "miditest.h"
#include "takecard.h"

extern char **environ;

namespace {

constexpr const char *kClient = "qvcard";
constexpr int16_t kBase = static_cast<int16_t>(0x300);

// Runs a JACK tool against the test's server; its exit status.
int RunTool(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Four channels of frames.
using Frames = std::vector<std::array<float, 4>>;

class LiveTest : public TakeCardTest {
  protected:
    void SetUp() override {
        if (!JackServer::Installed())
            GTEST_SKIP() << "jackd is not installed (scripts/deps.sh installs jackd2)";
        std::string why;
        ASSERT_TRUE(server.Start(JackServer::UniqueName("live"), ServerRate(), 256, &why)) << why;
        started = true;
        TakeCardTest::SetUp();
    }
    void TearDown() override {
        if (!started)
            return;
        TakeCardTest::TearDown();
        client.Close();
        server.Stop();
    }
    void Configure(qvemu::CardConfig &c) override {
        c.jack = kClient;
        c.output = TempDir() + "/mix.wav";
        c.output_format = "float";
        c.prepare_ms = 10;
    }
    virtual unsigned ServerRate() { return 44100; }
    qvemu::State &S() { return Card().Internal(); }

    tagSTAMP TakeWith(BYTE tag, const std::vector<int16_t> &samples) {
        tagSTAMP st = Create(tag, static_cast<LONG>(samples.size()));
        int32_t size = static_cast<int32_t>(samples.size());
        EXPECT_EQ(QV_OK, qvTakeWrite(hQV, &st, 0, samples.data(), &size));
        return st;
    }

    // Eight tracks with fades of several curves, phase, pans and overlaps, in mixing mode 0/1.
    void Session(int mode) {
        std::vector<tagSTAMP> st;
        for (int k = 0; k < 4; ++k)
            st.push_back(TakeWith(static_cast<BYTE>(10 + k), Noise(30000, static_cast<uint32_t>(k + 1))));
        std::array<std::vector<QVPLAYLIST>, 8> lists;
        lists[0] = {MakeSegment(0, 12000, st[0], 0, 0, 32768, 0, 2), MakeSegment(12000, 10000, st[0], 12000),
                    MakeSegment(20000, 9000, st[1], 0, 32768, 8000, 0, 3)};
        lists[1] = {MakeSegment(1000, 16000, st[2], 50, 4000, 30000, 1, 4),
                    MakeSegment(18000, 10000, st[3], 0, 30000, 0, 1, 5)};
        lists[2] = {MakeSegment(0, 20000, st[0], 500, 32768, 0, 0, 6)};
        lists[3] = {MakeSegment(3000, 15000, st[1], 0, 0, 32768, 0, 7)};
        lists[4] = {MakeSegment(0, 30000, st[3], 0, 16000, 16000, 1, 0)};
        lists[5] = {MakeSegment(0, 25000, st[0], 0, 0, 32768, 0, 1)};
        lists[6] = {MakeSegment(0, 30000, st[2])};
        lists[7] = {MakeSegment(4000, 20000, st[2], 0, 32768, 1000, 0, 0)};
        for (int16_t t = 0; t < 8; ++t) {
            ASSERT_EQ(QV_OK, qvSetPlayList(hQV, t, lists[t].data(), static_cast<int32_t>(lists[t].size()))) << t;
            ASSERT_EQ(QV_OK, qvSetTrkPan(hQV, t, (t * 37) % 129 - 64));
            ASSERT_EQ(QV_OK, qvSetTrkVolume(hQV, t, 20000 + t * 1500));
        }
        ASSERT_EQ(QV_OK, qvSetMixingMode(hQV, static_cast<int16_t>((mode ? 2 : 0) | 1)));
    }

    // The off-line path's render of frames [from, from + n), with the live card set aside.
    Frames Offline(LONG from, LONG n) {
        qvemu::WithoutLive(S(), [&] {
            S().AudioStart(from);
            for (LONG at = from; at < from + n;) {
                auto k = static_cast<uint32_t>(std::min<LONG>(from + n - at, 1024));
                S().AudioBlock(at, k);
                at += static_cast<LONG>(k);
            }
            S().AudioStop();
        });
        SF_INFO info{};
        SNDFILE *f = sf_open(Card().Config().output.c_str(), SFM_READ, &info);
        EXPECT_NE(f, nullptr);
        Frames v(static_cast<size_t>(info.frames));
        if (f) {
            sf_readf_float(f, v.data()->data(), info.frames);
            sf_close(f);
        }
        return v;
    }

    // A capture client on out_1..out_4 (and mtc_out), armed.
    void Capture(size_t frames) {
        ASSERT_TRUE(client.Open("qvcap", 4, 2, true, frames)) << "status " << client.Status();
        for (size_t c = 1; c <= 4; ++c)
            ASSERT_TRUE(client.Connect(std::string(kClient) + ":out_" + std::to_string(c), client.Port("cap", c)));
        ASSERT_TRUE(client.Connect(std::string(kClient) + ":mtc_out", "qvcap:midi_in"));
        ASSERT_TRUE(client.Connect("qvcap:play_1", std::string(kClient) + ":in_1"));
        ASSERT_TRUE(client.Connect("qvcap:play_2", std::string(kClient) + ":in_2"));
        client.Arm();
    }
    Frames Captured() {
        Frames v(client.Captured());
        for (size_t c = 0; c < 4; ++c) {
            auto ch = client.Capture(c);
            for (size_t i = 0; i < v.size(); ++i)
                v[i][c] = ch[i];
        }
        return v;
    }

    // Waits in real time (the server's) until the locator passes loc; false after seconds.
    bool WaitLocator(LONG loc, double seconds = 10, const std::function<void(LONG)> &meanwhile = {}) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int32_t cur = 0;
        while (std::chrono::steady_clock::now() < until) {
            if (qvGetCurrentLocator(hQV, &cur) != QV_OK)
                return false;
            if (meanwhile)
                meanwhile(cur);
            if (cur >= loc)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Frames of output 1 that carry a take of constant 16000.
    static size_t LoudAtOutput1(const Frames &v) {
        return static_cast<size_t>(
            std::count_if(v.begin(), v.end(), [](const auto &f) { return std::fabs(f[0] * 32768 - 16000) < 2000; }));
    }
    static size_t FirstSound(const Frames &v) {
        for (size_t i = 0; i < v.size(); ++i)
            for (float x : v[i])
                if (x != 0)
                    return i;
        return v.size();
    }

    // The capture from the frame where the session's first sound arrived equals the off-line
    // render, every sample of every output.
    bool Matches(const Frames &want, const Frames &got) {
        size_t w0 = FirstSound(want), g0 = FirstSound(got);
        if (w0 >= want.size() || g0 >= got.size() || g0 < w0)
            return false;
        size_t start = g0 - w0, n = std::min(want.size(), got.size() - start);
        return n == want.size() && std::equal(want.begin(), want.end(), got.begin() + static_cast<long>(start));
    }
    void ExpectCaptureIsOffline(const Frames &want, const Frames &got, size_t atLeast) {
        size_t w0 = FirstSound(want), g0 = FirstSound(got);
        ASSERT_LT(w0, want.size());
        ASSERT_LT(g0, got.size()) << "the capture is silent";
        ASSERT_GE(g0, w0);
        size_t start = g0 - w0, n = std::min(want.size(), got.size() - start);
        ASSERT_GE(n, atLeast) << "captured from frame " << start;
        int bad = 0;
        for (size_t i = 0; i < n && bad < 5; ++i)
            for (size_t c = 0; c < 4; ++c)
                if (got[start + i][c] != want[i][c]) {
                    ADD_FAILURE() << "frame " << i << " output " << c + 1 << ": offline " << want[i][c] * 32768
                                  << ", live " << got[start + i][c] * 32768;
                    ++bad;
                }
    }

    JackServer server;
    TestClient client;
    bool started = false;
};

// Both mixing modes, and the period changed while the card plays: 256, then 64, then 1024.
class LiveCapture : public LiveTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(LiveCapture, OutputsEqualTheOfflineRender) {
    auto [mode, changePeriod] = GetParam();
    Session(mode);
    const LONG from = 500, n = 30000;
    Frames want = Offline(from, n);
    ASSERT_EQ(static_cast<size_t>(n), want.size());
    // A server that misses a period (an xrun) drops or repeats audio between clients, and a
    // butler starved of the processor underruns: on a busy machine such a run is tried again;
    // a clean one must match exactly.
    for (int attempt = 0;; ++attempt) {
        if (changePeriod) {
            ASSERT_EQ(0, RunTool({"jack_bufsize", "256"}));
        }
        Capture(3 * 44100);
        uint64_t xruns = qvemu::LiveHost::Xruns(*S().live), underruns = qvemu::LiveHost::Underruns(*S().live);
        ASSERT_EQ(QV_OK, qvStartPlayRec(hQV, from));
        if (changePeriod) {
            ASSERT_TRUE(WaitLocator(from + 4000));
            ASSERT_EQ(0, RunTool({"jack_bufsize", "64"}));
            ASSERT_TRUE(WaitLocator(from + 12000));
            ASSERT_EQ(0, RunTool({"jack_bufsize", "1024"}));
        }
        ASSERT_TRUE(WaitLocator(from + n + 2048));
        ASSERT_EQ(QV_OK, qvStopPlayRec(hQV));
        if (changePeriod) {
            EXPECT_EQ(1024u, client.LastPeriod());
        }
        Frames got = Captured();
        bool clean = qvemu::LiveHost::Xruns(*S().live) == xruns && qvemu::LiveHost::Underruns(*S().live) == underruns;
        if (!clean && !Matches(want, got)) {
            if (attempt == 5)
                GTEST_SKIP() << "every run had an xrun or an underrun: this machine (or a sanitizer) is too slow "
                                "for real time";
            std::fprintf(stderr, "an xrun or underrun during the run; again\n");
            continue;
        }
        ExpectCaptureIsOffline(want, got, static_cast<size_t>(n));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, LiveCapture, ::testing::Combine(::testing::Values(0, 1), ::testing::Bool()),
                         [](const auto &info) {
                             return "mode" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_period_changed" : "");
                         });

// A stop leaves the track rings full of pages read ahead: a start after it plays its own
// frames from its first one, with no underrun, as the first start did.
TEST_F(LiveTest, AStartAfterAStopMidPlayPlaysFromItsFirstFrame) {
    Session(0);
    const LONG from = 500, n = 20000;
    Frames want = Offline(from, n);
    for (int attempt = 0;; ++attempt) {
        ASSERT_EQ(QV_OK, qvStartPlayRec(hQV, from + 7000));
        ASSERT_TRUE(WaitLocator(from + 9000));
        ASSERT_EQ(QV_OK, qvStopPlayRec(hQV));
        Capture(2 * 44100);
        uint64_t xruns = qvemu::LiveHost::Xruns(*S().live), underruns = qvemu::LiveHost::Underruns(*S().live);
        ASSERT_EQ(QV_OK, qvStartPlayRec(hQV, from));
        ASSERT_TRUE(WaitLocator(from + n + 2048));
        ASSERT_EQ(QV_OK, qvStopPlayRec(hQV));
        Frames got = Captured();
        client.Close();
        if (qvemu::LiveHost::Xruns(*S().live) != xruns && !Matches(want, got)) {
            if (attempt == 3)
                GTEST_SKIP() << "every run had an xrun: this machine (or a sanitizer) is too slow for real time";
            continue;
        }
        EXPECT_EQ(underruns, qvemu::LiveHost::Underruns(*S().live)) << "the second start underran";
        ExpectCaptureIsOffline(want, got, static_cast<size_t>(n));
        break;
    }
}

// What the test client plays into in_1 and in_2 is what the saved takes hold over the range.
class LiveRecord : public LiveTest {
  protected:
    // Arms channel 1 on track 1 and channel 2 on track 3 over [recFrom, recTo).
    void Arm(LONG recFrom, LONG recTo) {
        const int16_t tracks[2] = {0, 2};
        ASSERT_EQ(QV_OK, qvSetRecordTracks(hQV, tracks));
        ASSERT_EQ(QV_OK, qvSetRecordRange(hQV, recFrom, recTo));
        ASSERT_EQ(QV_OK, qvSelectInput(hQV, 0));
    }
    // The recorded tracks saved as the takes of stamps tag and tag + 1, and read back.
    std::array<std::vector<int16_t>, 2> SaveRecorded(BYTE tag) {
        tagSTAMP stamps[2] = {MakeStamp(tag), MakeStamp(static_cast<BYTE>(tag + 1))};
        EXPECT_EQ(QV_OK, qvSaveRecordedTracks(hQV, stamps));
        return {ReadTake(stamps[0]), ReadTake(stamps[1])};
    }
    std::vector<int16_t> ReadTake(const tagSTAMP &st) {
        int32_t len = 0;
        EXPECT_EQ(QV_OK, qvTakeExist(hQV, &st, &len));
        std::vector<int16_t> v(static_cast<size_t>(len));
        int32_t size = len;
        EXPECT_EQ(QV_OK, qvTakeRead(hQV, &st, 0, v.data(), &size));
        return v;
    }
    // Where the take's samples begin within the signal played (each window is unique noise).
    static size_t Find(const std::vector<int16_t> &signal, const std::vector<int16_t> &take) {
        const size_t w = 64;
        if (take.size() < w)
            return signal.size();
        for (size_t k = 0; k + w <= signal.size(); ++k)
            if (std::equal(take.begin(), take.begin() + w, signal.begin() + static_cast<long>(k)))
                return k;
        return signal.size();
    }
    // Whether the take is the signal's samples from frame `at` on.
    static bool Holds(const std::vector<int16_t> &signal, const std::vector<int16_t> &take, size_t at) {
        return at <= signal.size() && take.size() <= signal.size() - at &&
               std::equal(take.begin(), take.end(), signal.begin() + static_cast<long>(at));
    }
    // The test client plays a and b into in_1 and in_2 from now on; the record range armed.
    void Source(const std::vector<int16_t> &a, const std::vector<int16_t> &b, LONG recFrom, LONG recTo) {
        ASSERT_TRUE(client.Open("qvcap", 0, 2, false, 0));
        ASSERT_TRUE(client.Connect("qvcap:play_1", std::string(kClient) + ":in_1"));
        ASSERT_TRUE(client.Connect("qvcap:play_2", std::string(kClient) + ":in_2"));
        Play(a, b);
        Arm(recFrom, recTo);
        client.Arm();
    }
    void Play(const std::vector<int16_t> &a, const std::vector<int16_t> &b) {
        auto f = [](const std::vector<int16_t> &v) {
            std::vector<float> x(v.size());
            for (size_t i = 0; i < v.size(); ++i)
                x[i] = v[i] / 32768.0f;
            return x;
        };
        client.SetSignal(0, f(a));
        client.SetSignal(1, f(b));
    }
};

TEST_F(LiveRecord, TakesHoldWhatTheInputsHeard) {
    const LONG recFrom = 3000, recTo = 23000, from = 1000;
    auto a = Noise(2 * 44100, 5, 32767), b = Noise(2 * 44100, 6, 20000);
    Source(a, b, recFrom, recTo);
    // An xrun drops or repeats audio between the clients: such a run is tried again (as the
    // capture is); a clean one must hold the signal exactly.
    for (BYTE attempt = 0;; ++attempt) {
        if (attempt > 0) {
            Play(a, b);
            Arm(recFrom, recTo);
            client.Arm();
        }
        const uint64_t xruns = qvemu::LiveHost::Xruns(*S().live), underruns = qvemu::LiveHost::Underruns(*S().live);
        ASSERT_EQ(QV_OK, qvStartPlayRec(hQV, from));
        ASSERT_TRUE(WaitLocator(recTo + 1000));
        ASSERT_EQ(QV_OK, qvStopPlayRec(hQV));
        auto takes = SaveRecorded(static_cast<BYTE>(41 + 2 * attempt));
        const std::vector<int16_t> *signal[2] = {&a, &b};
        size_t at[2];
        bool whole = true;
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(static_cast<size_t>(recTo - recFrom), takes[k].size()) << "channel " << k + 1;
            at[k] = Find(*signal[k], takes[k]);
            whole = whole && Holds(*signal[k], takes[k], at[k]);
        }
        const bool clean =
            qvemu::LiveHost::Xruns(*S().live) == xruns && qvemu::LiveHost::Underruns(*S().live) == underruns;
        if (!clean && !whole) {
            if (attempt == 5)
                GTEST_SKIP() << "every run had an xrun or an underrun: this machine (or a sanitizer) is too slow "
                                "for real time";
            std::fprintf(stderr, "an xrun or underrun during the run; again\n");
            continue;
        }
        for (int k = 0; k < 2; ++k) {
            ASSERT_LT(at[k], signal[k]->size()) << "channel " << k + 1 << " does not hold the signal";
            EXPECT_TRUE(Holds(*signal[k], takes[k], at[k]))
                << "channel " << k + 1 << " differs from the signal from frame " << at[k];
        }
        EXPECT_EQ(at[0], at[1]) << "both channels record the same frames";
        break;
    }
}

// Recording as a triggered slave, through the library as an application sets it up: the card
// waits at its start until a sender's code reaches it, then runs on its own clock; the takes
// begin with what the inputs heard where the code reached the record range, on the frames
// all clients share.
TEST_F(LiveRecord, ATriggeredSlaveRecordsFromWhereTheCodeReachesTheRange) {
    const int fps = 25;
    const LONG codeFrom = 44100 * 9, loc = 44100 * 10, recFrom = loc + 4410, recTo = recFrom + 22050;
    const int64_t t0 = 2000;
    tagSMPTE offset{1, 0, 0, 0, 0};
    ASSERT_EQ(QV_OK, qvSetMTCSync(hQV, 3, &offset, 1));
    // 2.5 s of code from 01:00:09:00; a full frame naming it first.
    std::vector<TestClient::MidiEvent> code{{t0 - 500, 10, {0xF0, 0x7F, 0x7F, 0x01, 0x01, 1 << 5 | 1, 0, 9, 0, 0xF7}}};
    for (const MidiLine &m : QuarterFrames(fps * (3600 + 9), fps * 5 / 4, t0, 1.0, fps))
        code.push_back({m.loc, 2, {static_cast<uint8_t>(m.bytes[0]), static_cast<uint8_t>(m.bytes[1])}});
    auto a = Noise(4 * 44100, 7, 32767), b = Noise(4 * 44100, 8, 20000);
    TestClient sender;
    for (BYTE attempt = 0;; ++attempt) {
        ASSERT_TRUE(sender.Open("qvmtc", 0, 0, false, 0, true));
        sender.SetMidiOut(code);
        ASSERT_TRUE(sender.Connect("qvmtc:midi_out", std::string(kClient) + ":mtc_in"));
        Source(a, b, recFrom, recTo);
        const uint64_t xruns = qvemu::LiveHost::Xruns(*S().live), underruns = qvemu::LiveHost::Underruns(*S().live);
        ASSERT_EQ(QV_OK, qvStartPlayRec(hQV, loc));
        sender.Arm();
        int32_t waiting = 0;
        ASSERT_EQ(QV_OK, qvGetCurrentLocator(hQV, &waiting));
        EXPECT_EQ(loc, waiting) << "the card waits for the code";
        ASSERT_TRUE(WaitLocator(recTo + 1000));
        ASSERT_EQ(QV_OK, qvStopPlayRec(hQV));
        auto takes = SaveRecorded(static_cast<BYTE>(61 + 2 * attempt));
        const std::vector<int16_t> *signal[2] = {&a, &b};
        size_t at[2];
        for (int k = 0; k < 2; ++k)
            at[k] = Find(*signal[k], takes[k]);
        // Sender frames of the first frame recorded.
        const auto shift = static_cast<int64_t>(client.FirstFrame() - sender.FirstFrame());
        const bool clean = client.Missed() == 0 && sender.Missed() == 0 && qvemu::LiveHost::Xruns(*S().live) == xruns &&
                           qvemu::LiveHost::Underruns(*S().live) == underruns;
        sender.Close();
        client.Close();
        if (!clean) {
            if (attempt == 3)
                GTEST_SKIP() << "every run had an xrun, an underrun or a missed period: this machine (or a "
                                "sanitizer) is too slow for real time";
            std::fprintf(stderr, "an xrun, underrun or missed period during the run; again\n");
            continue;
        }
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE("channel " + std::to_string(k + 1));
            ASSERT_EQ(static_cast<size_t>(recTo - recFrom), takes[k].size());
            EXPECT_TRUE(Holds(*signal[k], takes[k], at[k])) << "the take does not hold the signal";
        }
        EXPECT_EQ(at[0], at[1]) << "both channels record the same frames";
        // Within the quarter frame a start may be off by.
        EXPECT_NEAR(static_cast<double>(t0 + (recFrom - codeFrom)), static_cast<double>(at[0]) + shift, 8)
            << "the take starts where the code reaches the record range";
        break;
    }
}

// Time code as master: a receiver of the test's own decodes mtc_out; every quarter frame lies
// where the locator is at its location, and each cycle names the frame it starts on.
TEST_F(LiveTest, MasterTimeCodeGoesOutAtItsFrames) {
    std::vector<int16_t> click(2000, 0);
    click[0] = 20000; // the sound at the prepared location marks the start frame
    tagSTAMP st = TakeWith(1, click);
    const LONG loc = 44100 * 10 + 100;
    QVPLAYLIST seg = MakeSegment(loc, 2000, st);
    ASSERT_EQ(QV_OK, qvSetPlayList(hQV, 0, &seg, 1));
    ASSERT_EQ(QV_OK, qvSetTrkPan(hQV, 0, -64));
    // A period the server or the capture missed loses time code and audio between the
    // clients: such a run is tried again (as the capture's are); a clean one must be exact.
    Frames got;
    for (int attempt = 0;; ++attempt) {
        Capture(2 * 44100);
        const uint64_t xruns = qvemu::LiveHost::Xruns(*S().live);
        ASSERT_EQ(1, Dsp1SetMasterMTC(kBase, loc, 0, 44100, 25));
        ASSERT_EQ(1, Dsp1PrepPlayBufs(kBase, loc));
        DspIdleWait(kBase);
        ASSERT_EQ(1, Dsp1StartPlayRec(kBase, qvemu::kTimeLineEnd, qvemu::kTimeLineEnd));
        ASSERT_TRUE(WaitLocator(loc + 44100));
        ASSERT_EQ(1, DspYYStop(kBase));
        got = Captured();
        if (qvemu::LiveHost::Xruns(*S().live) == xruns && client.Missed() == 0)
            break;
        if (attempt == 5)
            GTEST_SKIP() << "every run had an xrun: this machine (or a sanitizer) is too slow for real time";
        std::fprintf(stderr, "an xrun or a missed period during the run; again\n");
    }
    size_t start = FirstSound(got);
    ASSERT_LT(start, got.size());
    std::vector<MidiLine> lines;
    for (const auto &ev : client.Midi()) {
        MidiLine m{loc + (ev.frame - static_cast<int64_t>(start)), {}};
        for (uint8_t i = 0; i < ev.len; ++i)
            m.bytes.push_back(ev.bytes[i]);
        lines.push_back(m);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(0xF0, lines[0].bytes[0]) << "the full frame of the locate comes first";
    std::vector<int64_t> pieces;
    auto cycles = DecodeQuarterFrames(lines, &pieces);
    ASSERT_GE(cycles.size(), 12u); // a second: 25 frames
    // The first frame at or after the location: 10 s and 1 frame (a frame is 1764 samples).
    EXPECT_EQ(44100 * 10 + 1764, pieces[0]);
    for (size_t i = 0; i < pieces.size(); ++i)
        ASSERT_EQ(pieces[0] + static_cast<int64_t>(i) * 441, pieces[i]) << "piece " << i;
    for (const auto &cy : cycles) {
        tagSMPTE s;
        Loc2Smpte(&s, static_cast<LONG>(cy.loc), 0, 44100, 25);
        ASSERT_EQ(s.sec * 100 + s.frm, cy.sec * 100 + cy.frm) << "cycle at " << cy.loc;
    }
}

// Time code as slave: a sender of the test's own plays a full frame and then quarter frames at
// their frames into mtc_in, 2 % faster than nominal; a second client captures out_1, where a
// take of clicks a quarter second apart lies from the prepared location on. Both clients count
// the server's frames, so where each click comes out is measured against what was sent.
class LiveSlave : public LiveTest, public ::testing::WithParamInterface<std::tuple<int, int>> {
  protected:
    // The frames of the captured clicks: the peak of each burst (conversion spreads a click).
    static std::vector<int64_t> Clicks(const std::vector<float> &v) {
        float peak = 0;
        for (float x : v)
            peak = std::max(peak, std::abs(x));
        std::vector<int64_t> at;
        float best = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            float x = std::abs(v[i]);
            if (x < 0.25f * peak)
                continue;
            if (at.empty() || static_cast<int64_t>(i) - at.back() > 2000) {
                at.push_back(static_cast<int64_t>(i));
                best = x;
            } else if (x > best) {
                at.back() = static_cast<int64_t>(i);
                best = x;
            }
        }
        return at;
    }
    TestClient sender;
};

TEST_P(LiveSlave, StartsWhereTheCodeReachesThePreparedLocationAndFollowsIt) {
    const auto [mode, fps] = GetParam();
    const double speed = 1.02;
    const LONG hour = 3600 * 44100, loc = 44100 * 10 + 100, codeFrom = 44100 * 9; // after the offset
    const int64_t every = 11025, clicks = 12, t0 = 2000;
    const double quarter = 44100.0 / (4 * fps);
    std::vector<int16_t> take(static_cast<size_t>(clicks * every), 0);
    for (int64_t k = 0; k < clicks; ++k)
        take[static_cast<size_t>(k * every)] = 20000;
    tagSTAMP st = TakeWith(1, take);
    QVPLAYLIST seg = MakeSegment(loc, static_cast<LONG>(take.size()), st);
    ASSERT_EQ(QV_OK, qvSetPlayList(hQV, 0, &seg, 1));
    ASSERT_EQ(QV_OK, qvSetTrkPan(hQV, 0, -64));
    ASSERT_EQ(1, Dsp1SetSlaveMTCType(kBase, static_cast<int16_t>(fps)));

    // 2.5 s of code from 01:00:09:00; a full frame naming it first.
    const auto hr = static_cast<uint8_t>((fps == 25 ? 1 : 3) << 5 | 1);
    std::vector<TestClient::MidiEvent> code{{t0 - 500, 10, {0xF0, 0x7F, 0x7F, 0x01, 0x01, hr, 0, 9, 0, 0xF7}}};
    for (const MidiLine &m : QuarterFrames(fps * (3600 + 9), fps * 5 / 4, t0, speed, fps))
        code.push_back({m.loc, 2, {static_cast<uint8_t>(m.bytes[0]), static_cast<uint8_t>(m.bytes[1])}});
    const int64_t lastSent = code.back().frame;
    const size_t frames = static_cast<size_t>(lastSent + 2 * 44100);
    // The sender frame where the code reaches location l.
    auto sentAt = [&](double l) { return static_cast<double>(t0) + (l - codeFrom) / speed; };

    // A missed period shifts one client's frames against the others': such a run is tried again.
    std::vector<int64_t> got;
    for (int attempt = 0;; ++attempt) {
        ASSERT_TRUE(sender.Open("qvmtc", 0, 0, false, 0, true));
        sender.SetMidiOut(code);
        ASSERT_TRUE(sender.Connect("qvmtc:midi_out", std::string(kClient) + ":mtc_in"));
        ASSERT_TRUE(client.Open("qvcap", 1, 0, false, frames));
        ASSERT_TRUE(client.Connect(std::string(kClient) + ":out_1", client.Port("cap", 1)));
        uint64_t xruns = qvemu::LiveHost::Xruns(*S().live);
        ASSERT_EQ(1, Dsp1PrepPlayBufs(kBase, loc));
        DspIdleWait(kBase);
        ASSERT_EQ(1, Dsp1SlavePlayRec(kBase, qvemu::kTimeLineEnd, qvemu::kTimeLineEnd, qvemu::kTimeLineEnd, hour,
                                      mode == 3 ? 1 : 0));
        client.Arm();
        sender.Arm();
        int32_t waiting = 0;
        ASSERT_EQ(QV_OK, qvGetCurrentLocator(hQV, &waiting));
        EXPECT_EQ(loc, waiting) << "the card waits for the code";
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (client.Captured() < frames && std::chrono::steady_clock::now() < until) {
            int32_t cur = 0; // the host follows the card meanwhile
            ASSERT_EQ(QV_OK, qvGetCurrentLocator(hQV, &cur));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(frames, client.Captured());
        if (mode == 2) {
            int32_t a = 0, b = 0;
            ASSERT_EQ(QV_OK, qvGetCurrentLocator(hQV, &a));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_EQ(QV_OK, qvGetCurrentLocator(hQV, &b));
            EXPECT_EQ(a, b) << "the card stopped with the code";
        }
        ASSERT_EQ(QV_OK, qvStopPlayRec(hQV));
        // Sender frames of what was captured.
        const auto shift = static_cast<int64_t>(client.FirstFrame() - sender.FirstFrame());
        got = Clicks(client.Capture(0));
        for (auto &f : got)
            f += shift;
        bool clean = client.Missed() == 0 && sender.Missed() == 0 && qvemu::LiveHost::Xruns(*S().live) == xruns;
        sender.Close();
        client.Close();
        if (clean)
            break;
        if (attempt == 3)
            GTEST_SKIP() << "every run missed a period: this machine (or a sanitizer) is too slow for real time";
        std::fprintf(stderr, "periods missed during the run (capture %u, sender %u, xruns %llu); again\n",
                     client.Missed(), sender.Missed(),
                     static_cast<unsigned long long>(qvemu::LiveHost::Xruns(*S().live) - xruns));
    }
    ASSERT_FALSE(got.empty()) << "the card never started";
    // At the frame, well within the quarter frame a start may be off by.
    EXPECT_NEAR(sentAt(loc), static_cast<double>(got[0]), 8) << "starts where the code reaches the location";
    if (mode == 2) {
        // Locked: each click where the code puts it, on through a second of freewheeling after
        // the code stops; then the card stops.
        size_t during = 0;
        for (size_t k = 0; k < got.size(); ++k) {
            double want = sentAt(static_cast<double>(loc + static_cast<int64_t>(k) * every));
            if (want > static_cast<double>(lastSent) + 44100 - quarter)
                break;
            EXPECT_NEAR(want, static_cast<double>(got[k]), quarter / 2) << "click " << k;
            during += want < static_cast<double>(lastSent) ? 1 : 0;
        }
        EXPECT_GE(during, 4u) << "clicks while the code ran";
        EXPECT_LT(got.back(), lastSent + 44100 + 2 * 256) << "still playing after the freewheel second";
        EXPECT_GT(got.back(), lastSent + 44100 / 2) << "freewheels for a second";
    } else {
        // Triggered: from the start on it runs on its own clock, past the end of the code.
        ASSERT_EQ(static_cast<size_t>(clicks), got.size());
        for (size_t k = 1; k < got.size(); ++k)
            EXPECT_EQ(got[0] + static_cast<int64_t>(k) * every, got[k]) << "click " << k;
        EXPECT_GT(got.back(), lastSent + 44100);
    }
}

INSTANTIATE_TEST_SUITE_P(ModesAndRates, LiveSlave,
                         ::testing::Values(std::tuple{2, 25}, std::tuple{2, 30}, std::tuple{3, 25}),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param) == 2 ? "Locked" : "Triggered") +
                                    std::to_string(std::get<1>(info.param)) + "fps";
                         });

// The card adds no latency: its outputs report the playback latency of the ports they feed.
// A live card's view changes with its server's thread: a host polling it is never told that
// nothing changes for a while, or it would sleep past the callback's work (a stop, a record).
TEST_F(LiveTest, AHostPollingALiveCardIsNeverPutToSleep) {
    DspIdleWait(kBase);
    for (int look = 0; look < 3; ++look) // a second look at the same view is where a wait sleeps
        EXPECT_EQ(0u, S().UnchangedUntil(PlatClockMicros())) << "look " << look;
}

TEST_F(LiveTest, PortsReportTheLatencyBeyondThem) {
    ASSERT_TRUE(client.Open("qvcap", 0, 0, false, 0));
    jack_client_t *c = client.Client();
    ASSERT_EQ(0, jack_connect(c, (std::string(kClient) + ":out_1").c_str(), "system:playback_1"));
    jack_recompute_total_latencies(c);
    jack_latency_range_t sys{}, out{};
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        jack_port_get_latency_range(jack_port_by_name(c, "system:playback_1"), JackPlaybackLatency, &sys);
        jack_port_get_latency_range(jack_port_by_name(c, (std::string(kClient) + ":out_1").c_str()),
                                    JackPlaybackLatency, &out);
    } while (out.max != sys.max && std::chrono::steady_clock::now() < until);
    EXPECT_GT(sys.max, 0u) << "the dummy driver's playback latency";
    EXPECT_EQ(sys.min, out.min);
    EXPECT_EQ(sys.max, out.max);
}

// ---- faults -----------------------------------------------------------------------------------

TEST(LiveFaults, NoServerIsACardThatIsNotMadeWithTheReason) {
    ::setenv("JACK_DEFAULT_SERVER", JackServer::UniqueName("absent").c_str(), 1);
    qvemu::CardConfig c;
    c.disk = "/tmp/" + JackServer::UniqueName("absent") + ".img";
    c.sectors = 1024;
    c.jack = kClient;
    std::string error;
    auto t0 = std::chrono::steady_clock::now();
    auto card = qvemu::Card::Create(c, &error);
    EXPECT_EQ(nullptr, card);
    EXPECT_NE(std::string::npos, error.find("no JACK server is running")) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << "no hang";
    std::remove(c.disk.c_str());
}

TEST(LiveFaults, AServerAtARateTheCardCannotFollowIsRefused) {
    if (!JackServer::Installed())
        GTEST_SKIP() << "jackd is not installed (scripts/deps.sh installs jackd2)";
    JackServer server;
    std::string why;
    ASSERT_TRUE(server.Start(JackServer::UniqueName("slow"), 4000, 256, &why)) << why;
    qvemu::CardConfig c;
    c.disk = "/tmp/" + server.Name() + ".img";
    c.sectors = 1024;
    c.jack = kClient;
    std::string error;
    EXPECT_EQ(nullptr, qvemu::Card::Create(c, &error));
    EXPECT_NE(std::string::npos, error.find("4000 Hz, which the card cannot follow")) << error;
    server.Stop();
    std::remove(c.disk.c_str());
}

TEST_F(LiveTest, TheServerKilledMidPlayStopsTheCardWithoutAHang) {
    Session(0);
    Capture(44100);
    ASSERT_EQ(QV_OK, qvStartPlayRec(hQV, 0));
    ASSERT_TRUE(WaitLocator(5000));
    server.Kill();
    auto t0 = std::chrono::steady_clock::now();
    int32_t a = 0, b = 0;
    // The card notices and stops; its locator stands.
    for (int i = 0; i < 100 && (a != b || a == 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        a = b;
        ASSERT_EQ(QV_OK, qvGetCurrentLocator(hQV, &b));
    }
    EXPECT_EQ(a, b);
    EXPECT_EQ("the JACK server went away", Card().AudioProblem());
    EXPECT_EQ(QV_OK, qvStopPlayRec(hQV));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << "no hang";
    client.Close();
}

TEST_F(LiveRecord, TheServerKilledMidRecordKeepsWhatWasRecorded) {
    const LONG recFrom = 1000, recTo = 44100 * 20;
    auto a = Noise(4 * 44100, 7, 30000), b = Noise(4 * 44100, 8, 30000);
    Source(a, b, recFrom, recTo);
    ASSERT_EQ(QV_OK, qvStartPlayRec(hQV, recFrom));
    ASSERT_TRUE(WaitLocator(recFrom + 44100));
    server.Kill();
    client.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(QV_OK, qvStopPlayRec(hQV));
    int32_t stopped = 0;
    ASSERT_EQ(QV_OK, qvGetCurrentLocator(hQV, &stopped));
    ASSERT_GT(stopped, recFrom + 44100);
    tagSTAMP stamps[2] = {MakeStamp(51), MakeStamp(52)};
    ASSERT_EQ(QV_OK, qvSaveRecordedTracks(hQV, stamps));
    const std::vector<int16_t> *signal[2] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
        auto take = ReadTake(stamps[k]);
        ASSERT_GE(take.size(), 44100u) << "channel " << k + 1 << ": the samples up to the kill";
        size_t at = Find(*signal[k], take);
        ASSERT_LT(at, signal[k]->size());
        size_t n = std::min(take.size(), signal[k]->size() - at);
        EXPECT_TRUE(
            std::equal(take.begin(), take.begin() + static_cast<long>(n), signal[k]->begin() + static_cast<long>(at)))
            << "channel " << k + 1;
    }
    // The disk is consistent: the card opens it again with both takes.
    CloseCard();
    Config().jack.clear(); // the server is gone
    ReattachCard();
    OpenCard();
    for (auto &st : stamps) {
        int32_t len = 0;
        EXPECT_EQ(QV_OK, qvTakeExist(hQV, &st, &len));
    }
}

class LiveSlowButler : public LiveTest {
  protected:
    void Configure(qvemu::CardConfig &c) override {
        LiveTest::Configure(c);
        c.jack_butler_delay_ms = 30; // a page of 256 frames every 30 ms: far behind 44.1 kHz
    }
};

TEST_F(LiveSlowButler, UnderrunsAreCountedSilenceAndTheCallbackGoesOn) {
    Session(0);
    Capture(2 * 44100);
    uint32_t periods0 = client.Periods();
    ASSERT_EQ(QV_OK, qvStartPlayRec(hQV, 0));
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitLocator(30000)) << "the locator moves on at the server's pace";
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(seconds, 2.0);
    LONG buffered = Dsp124GetAudioBufMinimum(kBase);
    ASSERT_EQ(QV_OK, qvStopPlayRec(hQV));
    EXPECT_GT(qvemu::LiveHost::Underruns(*S().live), 0u);
    EXPECT_LT(buffered, 44100 / 16) << "the low-buffer status";
    // The callback kept every period: about one per 256 frames of the run.
    EXPECT_GT(client.Periods() - periods0, 30000u / 256);
    // Silence where the butler fell behind: most of the capture.
    Frames got = Captured();
    size_t silent = 0;
    for (const auto &f : got)
        silent += f[0] == 0 && f[1] == 0;
    EXPECT_GT(silent, got.size() / 2);
}

} // namespace

namespace {

// A card rate or varispeed other than the server's rate: the locator moves at the card's own
// speed, and a take of n card samples lasts n / speed seconds at the outputs.
TEST_F(LiveTest, ACardRateOrVarispeedOtherThanTheServersKeepsTheCardsSpeed) {
    struct Case {
        const char *name;
        int32_t rate;
        int16_t varispeed;
    } cases[] = {
        {"a 48000 Hz card", 48000, 0}, {"varispeed up", 44100, 500}, {"32000 Hz, varispeed down", 32000, -300}};
    const LONG len = 20000;
    tagSTAMP st = TakeWith(1, std::vector<int16_t>(len, 16000));
    QVPLAYLIST seg = MakeSegment(2000, len, st);
    ASSERT_EQ(QV_OK, qvSetPlayList(hQV, 0, &seg, 1));
    ASSERT_EQ(QV_OK, qvSetTrkPan(hQV, 0, -64));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(QV_OK, qvSetSampleRate(hQV, c.rate));
        ASSERT_EQ(QV_OK, qvSetVariSpeed(hQV, c.varispeed));
        double speed = S().SampleRateHz() * (10000.0 + S().VarispeedHundredths()) / 10000.0;
        ASSERT_NE(44100.0, speed);
        // A missed period or a starved butler drops frames between clients: such a run is tried
        // again, and a clean one must keep the card's speed.
        for (int attempt = 0;; ++attempt) {
            Capture(3 * 44100);
            uint64_t xruns = qvemu::LiveHost::Xruns(*S().live), underruns = qvemu::LiveHost::Underruns(*S().live);
            ASSERT_EQ(QV_OK, qvStartPlayRec(hQV, 0));
            ASSERT_TRUE(WaitLocator(1000));
            int32_t loc0 = 0, loc1 = 0;
            size_t f0 = client.Captured();
            ASSERT_EQ(QV_OK, qvGetCurrentLocator(hQV, &loc0));
            ASSERT_TRUE(WaitLocator(loc0 + 22000));
            size_t f1 = client.Captured();
            ASSERT_EQ(QV_OK, qvGetCurrentLocator(hQV, &loc1));
            ASSERT_TRUE(WaitLocator(len + 6000));
            ASSERT_EQ(QV_OK, qvStopPlayRec(hQV));
            Frames got = Captured();
            size_t loud = LoudAtOutput1(got); // panned hard left: all of it on output 1
            const double want = len * 44100.0 / speed;
            bool clean =
                qvemu::LiveHost::Xruns(*S().live) == xruns && qvemu::LiveHost::Underruns(*S().live) == underruns;
            if (!clean && std::fabs(static_cast<double>(loud) - want) > 64.0) {
                client.Close();
                if (attempt == 5)
                    GTEST_SKIP() << "every run had an xrun or an underrun: this machine (or a sanitizer) is too slow "
                                    "for real time";
                std::fprintf(stderr, "an xrun or underrun during the run; again\n");
                continue;
            }
            // Locator and server frames read a period apart at most.
            EXPECT_NEAR(static_cast<double>(loc1 - loc0) / static_cast<double>(f1 - f0), speed / 44100.0, 0.03);
            EXPECT_NEAR(static_cast<double>(loud), want, 64.0) << "frames the take lasted";
            break;
        }
        client.Close();
    }
}

// What the card's input converter makes of server frames a and b (in_1, in_2) after `lead`
// frames of silence, on the card's 16-bit scale: the same converter, its settings and rounding.
std::array<std::vector<int16_t>, 2> CardRateInputs(const std::vector<int16_t> &a, const std::vector<int16_t> &b,
                                                   size_t lead, double cardPerServer) {
    size_t n = lead + std::max(a.size(), b.size()) + 4096;
    std::vector<float> in(2 * n, 0.0f), out(2 * (static_cast<size_t>(static_cast<double>(n) * cardPerServer) + 64));
    for (size_t i = 0; i < a.size(); ++i)
        in[2 * (lead + i)] = a[i] / 32768.0f;
    for (size_t i = 0; i < b.size(); ++i)
        in[2 * (lead + i) + 1] = b[i] / 32768.0f;
    int err = 0;
    SRC_STATE *st = src_new(SRC_SINC_FASTEST, 2, &err);
    SRC_DATA d{};
    d.data_in = in.data();
    d.input_frames = static_cast<long>(n);
    d.data_out = out.data();
    d.output_frames = static_cast<long>(out.size() / 2);
    d.src_ratio = cardPerServer;
    EXPECT_EQ(0, src_process(st, &d));
    src_delete(st);
    std::array<std::vector<int16_t>, 2> v;
    for (size_t c = 0; c < 2; ++c) {
        std::vector<float> x(static_cast<size_t>(d.output_frames_gen));
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = out[2 * i + c] * 32768.0f;
        std::vector<int32_t> r(x.size());
        qvemu::RoundClamp(x.data(), static_cast<uint32_t>(x.size()), 1.0f, -32768, 32767, r.data());
        v[c].assign(r.begin(), r.end());
    }
    return v;
}

size_t FirstLoud(const std::vector<int16_t> &v) {
    auto it = std::find_if(v.begin(), v.end(), [](int16_t x) { return std::abs(x) > 2000; });
    return static_cast<size_t>(it - v.begin());
}

// How a take differs from want placed at `at` in it (silence elsewhere): samples more than one
// step away, the first of them, and samples that differ at all.
struct Differences {
    size_t far = 0, first = 0, off = 0;
    Differences(const std::vector<int16_t> &take, const std::vector<int16_t> &want, long at) {
        for (size_t i = 0; i < take.size(); ++i) {
            long j = static_cast<long>(i) - at;
            int w = j >= 0 && j < static_cast<long>(want.size()) ? want[static_cast<size_t>(j)] : 0;
            int d = std::abs(take[i] - w);
            if (d > 1 && far++ == 0)
                first = i;
            off += d > 0;
        }
    }
};

// A card rate or varispeed other than the server's: the takes last the record range in card
// samples, and hold what the card's converter makes of the inputs, in order and without gaps;
// the runs follow each other on one card, so nothing of one run reaches the next.
TEST_F(LiveRecord, AtACardRateOtherThanTheServersTakesHoldTheConvertedInputs) {
    struct Case {
        const char *name;
        int32_t rate;
        int16_t varispeed;
    } cases[] = {{"a 48000 Hz card", 48000, 0},
                 {"a 32000 Hz card", 32000, 0},
                 {"varispeed up", 44100, 500},
                 {"48000 Hz, varispeed down", 48000, -1000}};
    auto a = Noise(22050, 21, 20000), b = Noise(22050, 22, 14000);
    BYTE tag = 60;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(QV_OK, qvSetSampleRate(hQV, c.rate));
        ASSERT_EQ(QV_OK, qvSetVariSpeed(hQV, c.varispeed));
        double speed = S().SampleRateHz() * (10000.0 + S().VarispeedHundredths()) / 10000.0;
        const double cardPerServer = speed / 44100.0;
        const LONG from = 0, recTo = static_cast<LONG>(1.2 * speed);
        for (int attempt = 0;; ++attempt) {
            ASSERT_TRUE(client.Open("qvcap", 0, 2, false, 0));
            ASSERT_TRUE(client.Connect("qvcap:play_1", std::string(kClient) + ":in_1"));
            ASSERT_TRUE(client.Connect("qvcap:play_2", std::string(kClient) + ":in_2"));
            Play(a, b);
            Arm(from, recTo);
            uint64_t xruns = qvemu::LiveHost::Xruns(*S().live), underruns = qvemu::LiveHost::Underruns(*S().live);
            ASSERT_EQ(QV_OK, qvStartPlayRec(hQV, from));
            // The signal starts while the card runs: the converter has heard silence before it.
            ASSERT_TRUE(WaitLocator(static_cast<LONG>(0.1 * speed)));
            client.Arm();
            ASSERT_TRUE(WaitLocator(recTo + 2000));
            ASSERT_EQ(QV_OK, qvStopPlayRec(hQV));
            client.Close();
            auto takes = SaveRecorded(tag);
            tag = static_cast<BYTE>(tag + 2);
            // The tracks are silent and read far ahead: an underrun here is the card's own fault
            // (a gap in the converted inputs), only a missed period is the machine's.
            bool clean = qvemu::LiveHost::Xruns(*S().live) == xruns && client.Missed() == 0;
            for (int k = 0; k < 2; ++k)
                ASSERT_EQ(static_cast<size_t>(recTo - from), takes[k].size()) << "channel " << k + 1;
            // Where the signal began within a server frame's phase is the test's to find: the
            // lead of silence whose conversion lines up with the take.
            size_t t0 = FirstLoud(takes[0]);
            ASSERT_LT(t0, takes[0].size()) << "channel 1 recorded nothing";
            // Server frames after which the two rates meet again.
            const auto phases = static_cast<size_t>(44100 / std::gcd(44100L, std::lround(speed)));
            size_t bestLead = 0, bestFar = SIZE_MAX;
            long bestAt = 0;
            // At least a filter's length of silence, so that the conversion begins as the take's does.
            const size_t base = phases * ((256 + phases - 1) / phases);
            for (size_t lead = base; lead < base + phases && bestFar > 0; ++lead) {
                auto head = CardRateInputs(std::vector<int16_t>(a.begin(), a.begin() + 600), {}, lead, cardPerServer);
                size_t r0 = FirstLoud(head[0]);
                long at = static_cast<long>(t0) - static_cast<long>(r0);
                size_t far = 0;
                for (size_t i = r0; i < r0 + 256 && i < head[0].size(); ++i) {
                    long j = static_cast<long>(i) + at;
                    far += j < 0 || std::abs(takes[0][static_cast<size_t>(j)] - head[0][i]) > 1;
                }
                if (far < bestFar)
                    bestFar = far, bestLead = lead, bestAt = at;
            }
            auto want = CardRateInputs(a, b, bestLead, cardPerServer);
            Differences d1(takes[0], want[0], bestAt), d2(takes[1], want[1], bestAt);
            if (!clean && (d1.far || d2.far)) {
                if (attempt == 5)
                    GTEST_SKIP() << "every run had an xrun: this machine (or a sanitizer) is too slow for real time";
                std::fprintf(stderr, "an xrun during the run; again\n");
                continue;
            }
            EXPECT_EQ(underruns, qvemu::LiveHost::Underruns(*S().live)) << "the inputs ran short";
            for (const auto *d : {&d1, &d2})
                EXPECT_EQ(0u, d->far) << "channel " << (d == &d1 ? 1 : 2)
                                      << ": samples more than one step from the conversion, from sample " << d->first
                                      << " of the take (the signal from " << t0 << ")";
            // Rounding alone may tip a sample by one step, rarely.
            EXPECT_LT(d1.off + d2.off, takes[0].size() / 1000);
            // The signal lasted its server frames at the card's speed.
            EXPECT_NEAR(static_cast<double>(FirstLoud(std::vector<int16_t>(takes[0].rbegin(), takes[0].rend()))),
                        static_cast<double>(takes[0].size()) - static_cast<double>(t0) - 22050 * cardPerServer, 4.0);
            break;
        }
    }
}

// A record that starts with the play puts its record runs into the playlists as the card
// starts: the tracks that play meanwhile lose no frame to the change, the first record nor the
// next one after its takes were saved.
TEST_F(LiveRecord, ATrackPlayingWhileTheCardRecordsLosesNoFrame) {
    const LONG len = 20000;
    tagSTAMP st = TakeWith(1, std::vector<int16_t>(len, 16000));
    QVPLAYLIST seg = MakeSegment(0, len, st);
    ASSERT_EQ(QV_OK, qvSetPlayList(hQV, 0, &seg, 1));
    ASSERT_EQ(QV_OK, qvSetTrkPan(hQV, 0, -64));
    BYTE tag = 100;
    for (int record = 0; record < 2; ++record) {
        SCOPED_TRACE(record ? "the second record" : "the first record");
        const int16_t tracks[2] = {2, 3};
        ASSERT_EQ(QV_OK, qvSetRecordTracks(hQV, tracks));
        ASSERT_EQ(QV_OK, qvSetRecordRange(hQV, 0, len));
        for (int attempt = 0;; ++attempt) {
            Capture(2 * 44100);
            uint64_t xruns = qvemu::LiveHost::Xruns(*S().live), underruns = qvemu::LiveHost::Underruns(*S().live);
            ASSERT_EQ(QV_OK, qvStartPlayRec(hQV, 0));
            ASSERT_TRUE(WaitLocator(len + 4000));
            ASSERT_EQ(QV_OK, qvStopPlayRec(hQV));
            client.Close();
            tagSTAMP stamps[2] = {MakeStamp(tag), MakeStamp(static_cast<BYTE>(tag + 1))};
            tag = static_cast<BYTE>(tag + 2);
            ASSERT_EQ(QV_OK, qvSaveRecordedTracks(hQV, stamps));
            Frames got = Captured();
            size_t loud = LoudAtOutput1(got);
            // An xrun, or a butler starved of the processor on a busy machine, is tried again;
            // underruns in every run are a fault.
            const bool xrun = qvemu::LiveHost::Xruns(*S().live) != xruns;
            const bool underrun = qvemu::LiveHost::Underruns(*S().live) != underruns;
            if ((xrun && loud != static_cast<size_t>(len)) || (underrun && attempt < 5)) {
                if (attempt == 5)
                    GTEST_SKIP() << "every run had an xrun: this machine (or a sanitizer) is too slow for real time";
                continue;
            }
            EXPECT_EQ(static_cast<size_t>(len), loud) << "frames of the take at output 1";
            EXPECT_EQ(underruns, qvemu::LiveHost::Underruns(*S().live));
            break;
        }
    }
}

// A playlist changed while the card plays is read anew ahead of the card: the other tracks
// play on without a gap.
TEST_F(LiveTest, APlaylistChangedWhileTheCardPlaysLeavesNoGap) {
    const LONG len = 40000;
    tagSTAMP st = TakeWith(1, std::vector<int16_t>(len, 16000));
    QVPLAYLIST seg = MakeSegment(0, len, st), other = MakeSegment(30000, 5000, st);
    ASSERT_EQ(QV_OK, qvSetPlayList(hQV, 0, &seg, 1));
    ASSERT_EQ(QV_OK, qvSetTrkPan(hQV, 0, -64));
    ASSERT_EQ(QV_OK, qvSetTrkPan(hQV, 1, 64));
    for (int attempt = 0;; ++attempt) {
        ASSERT_EQ(QV_OK, qvSetPlayList(hQV, 1, nullptr, 0));
        Capture(2 * 44100);
        uint64_t xruns = qvemu::LiveHost::Xruns(*S().live), underruns = qvemu::LiveHost::Underruns(*S().live);
        ASSERT_EQ(QV_OK, qvStartPlayRec(hQV, 0));
        ASSERT_TRUE(WaitLocator(10000));
        ASSERT_EQ(QV_OK, qvSetPlayList(hQV, 1, &other, 1));
        ASSERT_TRUE(WaitLocator(len + 4000));
        ASSERT_EQ(QV_OK, qvStopPlayRec(hQV));
        client.Close();
        Frames got = Captured();
        size_t loud = LoudAtOutput1(got);
        if (qvemu::LiveHost::Xruns(*S().live) != xruns && loud != static_cast<size_t>(len)) {
            if (attempt == 5)
                GTEST_SKIP() << "every run had an xrun: this machine (or a sanitizer) is too slow for real time";
            continue;
        }
        EXPECT_EQ(static_cast<size_t>(len), loud) << "frames of track 1 at output 1";
        EXPECT_EQ(underruns, qvemu::LiveHost::Underruns(*S().live));
        break;
    }
}

// The card's input file alongside JACK: it stands in for the ports, as it does off line.
class LiveFileRecord : public LiveRecord {
  protected:
    void Configure(qvemu::CardConfig &c) override {
        LiveRecord::Configure(c);
        c.input = TempDir() + "/in.wav";
    }
    // A 16-bit two-channel file of a and b at rate.
    void WriteInput(const std::vector<int16_t> &a, const std::vector<int16_t> &b, int rate) {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE *f = sf_open(Card().Config().input.c_str(), SFM_WRITE, &info);
        ASSERT_NE(nullptr, f) << sf_strerror(nullptr);
        std::vector<int16_t> frames;
        for (size_t i = 0; i < a.size(); ++i)
            frames.insert(frames.end(), {a[i], b[i]});
        sf_writef_short(f, frames.data(), static_cast<sf_count_t>(a.size()));
        sf_close(f);
    }
};

// The takes hold the file's frames from the start frame on, sample for sample, whatever the
// server's rate and whatever the ports hear; runs one after another start the file afresh.
TEST_F(LiveFileRecord, TheInputFileStandsInForThePorts) {
    struct Case {
        const char *name;
        int32_t rate;
        int16_t varispeed;
    } cases[] = {
        {"the server's rate", 44100, 0}, {"a 48000 Hz card", 48000, 0}, {"32000 Hz, varispeed up", 32000, 500}};
    auto a = Noise(30000, 31, 30000), b = Noise(30000, 32, 25000);
    auto heard = Noise(3 * 44100, 33, 20000); // what the ports carry meanwhile
    BYTE tag = 80;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(QV_OK, qvSetSampleRate(hQV, c.rate));
        ASSERT_EQ(QV_OK, qvSetVariSpeed(hQV, c.varispeed));
        WriteInput(a, b, c.rate);
        const LONG from = 500, recFrom = 2000, recTo = 22000;
        Source(heard, heard, recFrom, recTo);
        ASSERT_EQ(QV_OK, qvStartPlayRec(hQV, from));
        ASSERT_TRUE(WaitLocator(recTo + 500));
        ASSERT_EQ(QV_OK, qvStopPlayRec(hQV));
        client.Close();
        EXPECT_EQ("", Card().AudioProblem());
        tagSTAMP stamps[2] = {MakeStamp(tag), MakeStamp(static_cast<BYTE>(tag + 1))};
        tag = static_cast<BYTE>(tag + 2);
        ASSERT_EQ(QV_OK, qvSaveRecordedTracks(hQV, stamps));
        const std::vector<int16_t> *file[2] = {&a, &b};
        for (int k = 0; k < 2; ++k) {
            auto take = ReadTake(stamps[k]);
            ASSERT_EQ(static_cast<size_t>(recTo - recFrom), take.size()) << "channel " << k + 1;
            auto want = file[k]->begin() + (recFrom - from);
            auto diff = std::mismatch(take.begin(), take.end(), want);
            EXPECT_EQ(take.end(), diff.first) << "channel " << k + 1 << " differs from the file from sample "
                                              << diff.first - take.begin() << " of the take";
        }
    }
}
} // namespace

// The thread sanitizer intercepts allocation and locks itself and cannot start under these
// interposers; its build leaves the callback's rules to the other builds.
#ifndef __SANITIZE_THREAD__

// ---- the callback's rules ------------------------------------------------------------------
// Allocation, locks, sleeps and file calls, interposed for the whole program: made on the
// thread inside a card's process callback, each is counted with its name. Every live test
// above runs with them (a play with fades, a record, time code, conversion, period changes).

// The sanitizers interpose the same calls themselves: under them the rules go unchecked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_CALLBACK_RULES 0
#else
#define QV_CALLBACK_RULES 1
#endif

#if QV_CALLBACK_RULES
extern "C" {
void *__libc_malloc(size_t);
void __libc_free(void *);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
}

#endif

namespace {
std::atomic<int> gViolations{0};
std::atomic<const char *> gFirstViolation{nullptr};
thread_local bool tStandIn = false; // this thread counts as the callback's (the self-test)

[[maybe_unused]] void Check(const char *what) {
    pthread_t t = qvemu::LiveCallbackThread();
    if (tStandIn || (t != 0 && pthread_equal(t, pthread_self()))) {
        const char *none = nullptr;
        gFirstViolation.compare_exchange_strong(none, what);
        gViolations.fetch_add(1);
    }
}

template <class F> F Next(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }
} // namespace

#if QV_CALLBACK_RULES
extern "C" {
void *malloc(size_t n) {
    Check("malloc");
    return __libc_malloc(n);
}
void free(void *p) {
    if (p)
        Check("free");
    __libc_free(p);
}
void *calloc(size_t a, size_t b) {
    Check("calloc");
    return __libc_calloc(a, b);
}
void *realloc(void *p, size_t n) {
    Check("realloc");
    return __libc_realloc(p, n);
}
int pthread_mutex_lock(pthread_mutex_t *m) {
    Check("pthread_mutex_lock");
    static auto next = Next<int (*)(pthread_mutex_t *)>("pthread_mutex_lock");
    return next(m);
}
int pthread_mutex_trylock(pthread_mutex_t *m) {
    Check("pthread_mutex_trylock");
    static auto next = Next<int (*)(pthread_mutex_t *)>("pthread_mutex_trylock");
    return next(m);
}
int open(const char *path, int flags, ...) {
    Check("open");
    va_list ap;
    va_start(ap, flags);
    auto mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
    static auto next = Next<int (*)(const char *, int, ...)>("open");
    return next(path, flags, mode);
}
int openat(int dir, const char *path, int flags, ...) {
    Check("openat");
    va_list ap;
    va_start(ap, flags);
    auto mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
    static auto next = Next<int (*)(int, const char *, int, ...)>("openat");
    return next(dir, path, flags, mode);
}
FILE *fopen(const char *path, const char *mode) {
    Check("fopen");
    static auto next = Next<FILE *(*)(const char *, const char *)>("fopen");
    return next(path, mode);
}
ssize_t read(int fd, void *buf, size_t n) {
    Check("read");
    static auto next = Next<ssize_t (*)(int, void *, size_t)>("read");
    return next(fd, buf, n);
}
ssize_t write(int fd, const void *buf, size_t n) {
    Check("write");
    static auto next = Next<ssize_t (*)(int, const void *, size_t)>("write");
    return next(fd, buf, n);
}
ssize_t pread64(int fd, void *buf, size_t n, off64_t at) {
    Check("pread");
    static auto next = Next<ssize_t (*)(int, void *, size_t, off64_t)>("pread64");
    return next(fd, buf, n, at);
}
ssize_t pwrite64(int fd, const void *buf, size_t n, off64_t at) {
    Check("pwrite");
    static auto next = Next<ssize_t (*)(int, const void *, size_t, off64_t)>("pwrite64");
    return next(fd, buf, n, at);
}
int nanosleep(const struct timespec *req, struct timespec *rem) {
    Check("nanosleep");
    static auto next = Next<int (*)(const struct timespec *, struct timespec *)>("nanosleep");
    return next(req, rem);
}
int clock_nanosleep(clockid_t c, int flags, const struct timespec *req, struct timespec *rem) {
    Check("clock_nanosleep");
    static auto next = Next<int (*)(clockid_t, int, const struct timespec *, struct timespec *)>("clock_nanosleep");
    return next(c, flags, req, rem);
}
}
#endif

namespace {

// Every live test ends with the count of calls the callback made that it must not make.
class CallbackRules : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override {
        int n = gViolations.exchange(0);
        const char *first = gFirstViolation.exchange(nullptr);
        EXPECT_EQ(0, n) << "the process callback called " << (first ? first : "?");
    }
};

// The interposer itself: each call it watches is seen on the callback's thread, and none
// elsewhere.
TEST(LiveCallbackRules, TheInterposerSeesEveryWatchedCallOnTheCallbacksThread) {
    if (!QV_CALLBACK_RULES)
        GTEST_SKIP() << "the sanitizers interpose these calls themselves";
    ASSERT_EQ(0, gViolations.load());
    void *p = std::malloc(16);
    std::free(p);
    EXPECT_EQ(0, gViolations.load()) << "no callback runs: nothing counts";
    tStandIn = true;
    p = std::malloc(16);          // 1
    p = std::realloc(p, 64);      // 2
    std::free(p);                 // 3
    std::free(std::calloc(2, 8)); // 4, 5
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&m); // 6
    pthread_mutex_unlock(&m);
    int fd = ::open("/dev/null", O_RDONLY); // 7
    char c;
    EXPECT_EQ(0, ::read(fd, &c, 1)); // 8
    timespec ts{0, 1};
    ::nanosleep(&ts, nullptr); // 9
    tStandIn = false;
    ::close(fd);
    EXPECT_EQ(9, gViolations.exchange(0));
    EXPECT_STREQ("malloc", gFirstViolation.exchange(nullptr));
}

const bool kRulesInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new CallbackRules);
    return true;
}();

} // namespace

#endif
