// The card live on a JACK server of the test's own (jackd with the dummy driver): what its
// outputs carry equals the off-line render of the same session, what its inputs hear is
// recorded to the sample, its time code goes out at the frames it falls on, and a server that
// is missing, too slow or gone is reported without a hang.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>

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
        auto live = std::move(S().live);
        S().AudioStart(from);
        for (LONG at = from; at < from + n;) {
            auto k = static_cast<uint32_t>(std::min<LONG>(from + n - at, 1024));
            S().AudioBlock(at, k);
            at += static_cast<LONG>(k);
        }
        S().AudioStop();
        S().live = std::move(live);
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
        tagSTAMP stamps[2] = {MakeStamp(static_cast<BYTE>(41 + 2 * attempt)),
                              MakeStamp(static_cast<BYTE>(42 + 2 * attempt))};
        ASSERT_EQ(QV_OK, qvSaveRecordedTracks(hQV, stamps));
        std::vector<int16_t> takes[2] = {ReadTake(stamps[0]), ReadTake(stamps[1])};
        const std::vector<int16_t> *signal[2] = {&a, &b};
        size_t at[2];
        bool whole = true;
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(static_cast<size_t>(recTo - recFrom), takes[k].size()) << "channel " << k + 1;
            at[k] = Find(*signal[k], takes[k]);
            whole = whole && at[k] + takes[k].size() <= signal[k]->size() &&
                    std::equal(takes[k].begin(), takes[k].end(), signal[k]->begin() + static_cast<long>(at[k]));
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
            ASSERT_LE(at[k] + takes[k].size(), signal[k]->size());
            EXPECT_TRUE(std::equal(takes[k].begin(), takes[k].end(), signal[k]->begin() + static_cast<long>(at[k])))
                << "channel " << k + 1 << " differs from the signal from frame " << at[k];
        }
        EXPECT_EQ(at[0], at[1]) << "both channels record the same frames";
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
    Capture(2 * 44100);
    ASSERT_EQ(1, Dsp1SetMasterMTC(kBase, loc, 0, 44100, 25));
    ASSERT_EQ(1, Dsp1PrepPlayBufs(kBase, loc));
    DspIdleWait(kBase);
    ASSERT_EQ(1, Dsp1StartPlayRec(kBase, qvemu::kTimeLineEnd, qvemu::kTimeLineEnd));
    ASSERT_TRUE(WaitLocator(loc + 44100));
    ASSERT_EQ(1, DspYYStop(kBase));
    Frames got = Captured();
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

// The card adds no latency: its outputs report the playback latency of the ports they feed.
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
            size_t loud = 0;
            for (const auto &f : got)
                loud += std::fabs(f[0] * 32768 - 16000) < 2000; // panned hard left: all of it on output 1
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
