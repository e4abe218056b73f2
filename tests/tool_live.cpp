// qvtool play and record --jack on a jackd of the test's own: the live play writes what the
// rendered play writes, a live record keeps what the JACK inputs heard, and a missing server
// or a wrong command line is said plainly.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "jacklive.h"
#include "miditest.h"
#include "toolcard.h"

namespace {

std::vector<double> Doubles(const std::vector<int16_t> &v) {
    std::vector<double> d;
    for (int16_t s : v)
        d.push_back(s / 32768.0);
    return d;
}

class ToolLive : public ToolCardTest {
  protected:
    void SetUp() override {
        ToolCardTest::SetUp();
        std::string f =
            WriteSound("bed.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, Doubles(Noise(30000, 3, 9000)));
        ASSERT_EQ(0, Run("import " + f).rc);
        Put("s.json", R"({"tracks": [{"track": 1, "pan": -20, "segments": [{"take": "bed", "start": 100,
                          "fade_in": "0.2s", "fade_out": "0.2s", "curve": "cosine"}]},
                          {"track": 5, "segments": [{"take": "bed", "start": 2000, "volume": "-6dB"}]}]})");
    }
    // Runs play --jack --quiet ARGS while a sender of the test's own plays time code into the
    // card's mtc_in: from a second after it starts, a full frame naming 00:59:58:00, then quarter
    // frames for four seconds (at 25 frames a second). Returns the seconds from the sender's
    // start to the tool's end.
    double RunAsSlave(const std::string &args, ToolRun *run) {
        const int fps = 25;
        const int64_t t0 = 44100;
        std::vector<TestClient::MidiEvent> code{
            {t0 - 500, 10, {0xF0, 0x7F, 0x7F, 0x01, 0x01, 1 << 5, 59, 58, 0, 0xF7}}};
        for (const MidiLine &m : QuarterFrames(fps * (3600 - 2), fps * 2, t0, 1.0, fps))
            code.push_back({m.loc, 2, {static_cast<uint8_t>(m.bytes[0]), static_cast<uint8_t>(m.bytes[1])}});
        TestClient sender;
        EXPECT_TRUE(sender.Open("qvmtc", 0, 0, false, 0, true));
        sender.SetMidiOut(code);
        std::thread tool([&] { *run = Run(args + " --jack --quiet"); });
        bool connected = false; // the card's port is there once the tool has opened the card
        for (int i = 0; i < 600 && !connected; ++i)
            if (!(connected = sender.Connect("qvmtc:midi_out", "qv117b-0:mtc_in")))
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto armed = std::chrono::steady_clock::now();
        sender.Arm();
        tool.join();
        sender.Close();
        EXPECT_TRUE(connected);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - armed).count();
    }
    bool StartServer() {
        if (!JackServer::Installed())
            return false;
        std::string why;
        EXPECT_TRUE(server.Start(JackServer::UniqueName("tool"), 44100, 256, &why)) << why;
        return server.Running();
    }
    JackServer server;
};

TEST_F(ToolLive, NoServerIsSaidPlainlyAndNothingHangs) {
    ::setenv("JACK_DEFAULT_SERVER", JackServer::UniqueName("absent").c_str(), 1);
    auto t0 = std::chrono::steady_clock::now();
    ToolRun r = Run("play --jack --quiet " + dir + "/s.json");
    EXPECT_EQ(1, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("no JACK server is running")) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    ::unsetenv("JACK_DEFAULT_SERVER");
}

TEST_F(ToolLive, WrongLiveCommandLines) {
    struct {
        const char *args, *says;
    } cases[] = {
        {"play --jack --render s.json", "cannot be combined with --render"},
        {"record --track 1 --from 0 --to 1s", "--in is required (or --jack"},
        {"record --jack --in x.wav --track 1 --from 0 --to 1s", "x.wav: no such file"},
        {"play --sync locked s.json", "give --jack too"},
        {"play --sync-offset 01:00:00:00 --sync locked s.json", "give --jack too"},
        {"play --jack --sync-offset 01:00:00:00 s.json", "--sync-offset requires --sync"},
        {"record --sync triggered --in s.json --track 1 --from 0 --to 1s", "qvtool record: --sync follows time code"},
        {"record --jack --sync locked --sync-offset 1:00:00:00:00 --track 1 --from 0 --to 1s",
         "--sync-offset: a time code hh:mm:ss:ff"},
        {"play --jack --sync sideways s.json", "--sync"},
        {"play --jack --sync locked --sync-offset 24:00:00:00 s.json", "hours 0 to 23, not '24:00:00:00'"},
        {"play --jack --sync locked --sync-offset 01:00:00 s.json", "--sync-offset: a time code hh:mm:ss:ff"},
        {"play --jack --sync locked --sync-offset 01:00:00:+5 s.json", "--sync-offset: a time code hh:mm:ss:ff"},
        {"play --jack --sync locked --sync-offset 00:00:00:25 s.json", "frames 0 to 24"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        ToolRun r = RunIn(dir, c.args);
        EXPECT_EQ(2, r.rc);
        EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
    }
}

TEST_F(ToolLive, ALivePlayWritesWhatTheRenderedPlayWrites) {
    if (!StartServer())
        GTEST_SKIP() << "jackd is not installed (scripts/deps.sh installs jackd2)";
    ToolRun rendered =
        Run("play --render --quiet --all-outputs --format float --out " + dir + "/r.wav " + dir + "/s.json");
    ASSERT_EQ(0, rendered.rc) << rendered.err;
    ToolRun live =
        Run("play --jack --quiet --all-outputs --format float --out " + dir + "/l.wav --connect " + dir + "/s.json");
    ASSERT_EQ(0, live.rc) << live.err;
    EXPECT_NE(std::string::npos, live.err.find("0 buffer underruns")) << live.err;
    int channels = 0;
    std::vector<int16_t> r = ReadSound(dir + "/r.wav", nullptr, &channels), l = ReadSound(dir + "/l.wav");
    EXPECT_EQ(4, channels);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r, l);
}

TEST_F(ToolLive, ALiveRecordKeepsWhatTheInputsHeard) {
    if (!StartServer())
        GTEST_SKIP() << "jackd is not installed (scripts/deps.sh installs jackd2)";
    std::vector<int16_t> a = Noise(3 * 44100, 11, 20000), b = Noise(3 * 44100, 12, 20000);
    TestClient src;
    ASSERT_TRUE(src.Open("qvsrc", 0, 2, false, 0));
    auto f = [](const std::vector<int16_t> &v) {
        std::vector<float> x;
        for (int16_t s : v)
            x.push_back(s / 32768.0f);
        return x;
    };
    src.SetSignal(0, f(a));
    src.SetSignal(1, f(b));
    src.Arm();
    ToolRun r = Run("record --jack --connect system:playback_1,system:playback_2,qvsrc:play_1,qvsrc:play_2 "
                    "--track 2 --track2 4 --from 0.1s --to 0.6s --name mic --quiet");
    src.Close();
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("recorded take 'mic' (stamp ")) << r.out;
    ASSERT_EQ(0, Run("export mic " + dir + "/m1.wav").rc);
    ASSERT_EQ(0, Run("export mic-2 " + dir + "/m2.wav").rc);
    std::vector<int16_t> takes[2] = {ReadSound(dir + "/m1.wav"), ReadSound(dir + "/m2.wav")};
    const std::vector<int16_t> *signal[2] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(22050u, takes[k].size());
        auto at = std::search(signal[k]->begin(), signal[k]->end(), takes[k].begin(), takes[k].begin() + 64);
        ASSERT_NE(signal[k]->end(), at) << "channel " << k + 1 << " does not hold the signal";
        ASSERT_LE(static_cast<size_t>(at - signal[k]->begin()) + takes[k].size(), signal[k]->size());
        EXPECT_TRUE(std::equal(takes[k].begin(), takes[k].end(), at)) << "channel " << k + 1;
    }
}

// play --jack --sync: the card waits at the start until the time code on mtc_in reaches it
// (the session's start is 01:00:00:00 with the offset given), then plays; triggered, it runs on
// its own clock, so what it writes is what the render writes.
TEST_F(ToolLive, ASlavePlayWaitsForTheCodeThenPlaysTheSession) {
    if (!StartServer())
        GTEST_SKIP() << "jackd is not installed (scripts/deps.sh installs jackd2)";
    ToolRun rendered = Run("play --render --quiet --format float --out " + dir + "/r.wav " + dir + "/s.json");
    ASSERT_EQ(0, rendered.rc) << rendered.err;
    ToolRun live;
    double waited = RunAsSlave("play --sync triggered --sync-offset 01:00:00:00 --format float --out " + dir +
                                   "/l.wav " + dir + "/s.json",
                               &live);
    ASSERT_EQ(0, live.rc) << live.err;
    EXPECT_GT(waited, 3.0) << "the card played before the code reached its start";
    std::vector<int16_t> r = ReadSound(dir + "/r.wav"), l = ReadSound(dir + "/l.wav");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r, l);
}

// Locked, the card stops a second after its code does, before the session's end: the run is
// over then, and the tool says why.
TEST_F(ToolLive, ALockedSlaveStopsWithItsCode) {
    if (!StartServer())
        GTEST_SKIP() << "jackd is not installed (scripts/deps.sh installs jackd2)";
    ToolRun live;
    RunAsSlave("play --sync locked --sync-offset 01:00:00:00 --to 20s " + dir + "/s.json", &live);
    ASSERT_EQ(0, live.rc) << live.err;
    EXPECT_NE(std::string::npos, live.err.find("the time code stopped")) << live.err;
    // Two seconds of code from the start, then a second of freewheeling.
    EXPECT_TRUE(live.out.find("to 00:00:02:") != std::string::npos ||
                live.out.find("to 00:00:03:00") != std::string::npos)
        << live.out;
}

// record --jack --sync: the card waits for the code as a play does and records from where the
// code reaches --from; locked, it stops with its code before --to, and the take holds what was
// recorded up to then.
TEST_F(ToolLive, ARecordLockedToTheCodeKeepsWhatItRecordedWhenTheCodeStops) {
    if (!StartServer())
        GTEST_SKIP() << "jackd is not installed (scripts/deps.sh installs jackd2)";
    std::vector<int16_t> a = Noise(5 * 44100, 15, 20000);
    std::vector<double> frames(a.begin(), a.end());
    for (double &f : frames)
        f /= 32768.0;
    std::string in = WriteSound("voice.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, frames);
    ToolRun r;
    double waited =
        RunAsSlave("record --sync locked --sync-offset 01:00:00:00 --in " + in + " --track 1 --from 0.5s --to 20s", &r);
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_GT(waited, 3.0) << "the card recorded before the code reached its start";
    EXPECT_NE(std::string::npos, r.err.find("the time code stopped")) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("recorded take 'voice' (stamp ")) << r.out;
    ASSERT_EQ(0, Run("export voice " + dir + "/v.wav").rc);
    std::vector<int16_t> take = ReadSound(dir + "/v.wav");
    // From 0.5 s to where the card stopped: two seconds of code from the start, then a second
    // of freewheeling.
    EXPECT_GE(take.size(), 2u * 44100) << "the take ends before the code did";
    EXPECT_LE(take.size(), 5u * 44100 / 2 + 4096);
    EXPECT_TRUE(std::equal(take.begin(), take.end(), a.begin())) << "the file's frames from the record's start";
}

// With --in the file is what the live card's inputs hear: the takes hold it, not the ports.
TEST_F(ToolLive, ALiveRecordWithAFileRecordsTheFile) {
    if (!StartServer())
        GTEST_SKIP() << "jackd is not installed (scripts/deps.sh installs jackd2)";
    std::vector<int16_t> a = Noise(44100, 13, 20000), b = Noise(44100, 14, 20000);
    std::vector<double> frames;
    for (size_t i = 0; i < a.size(); ++i)
        frames.insert(frames.end(), {a[i] / 32768.0, b[i] / 32768.0});
    std::string in = WriteSound("voice.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, frames);
    TestClient src; // the ports carry other sound meanwhile
    ASSERT_TRUE(src.Open("qvsrc", 0, 2, false, 0));
    src.SetSignal(0, std::vector<float>(44100, 0.25f));
    src.SetSignal(1, std::vector<float>(44100, -0.25f));
    src.Arm();
    ToolRun r = Run("record --jack --connect system:playback_1,system:playback_2,qvsrc:play_1,qvsrc:play_2 --in " + in +
                    " --track 2 --track2 4 --from 0.1s --to 0.6s --quiet");
    src.Close();
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("recorded take 'voice' (stamp ")) << r.out;
    ASSERT_EQ(0, Run("export voice " + dir + "/v1.wav").rc);
    ASSERT_EQ(0, Run("export voice-2 " + dir + "/v2.wav").rc);
    std::vector<int16_t> takes[2] = {ReadSound(dir + "/v1.wav"), ReadSound(dir + "/v2.wav")};
    const std::vector<int16_t> *file[2] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(22050u, takes[k].size());
        EXPECT_TRUE(std::equal(takes[k].begin(), takes[k].end(), file[k]->begin()))
            << "channel " << k + 1 << ": the file's frames from the record's start";
    }
}

} // namespace
