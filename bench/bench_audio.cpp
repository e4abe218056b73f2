// The card's audio engine against two mixing programs: eight mono takes of 300 s at 44.1 kHz,
// each faded in and out over 2 s, mixed into a sound file. The card renders from its disk
// image (the takes already on it) into its four-channel output file; ecasound and sox mix
// the same eight sound files with the same fades into a stereo file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <vector>

#include <sndfile.h>

#include "cardstate.h"
#include "qv_compile.h"
#include "qvint.h"
#include "qvres.h"

namespace {

constexpr int kRate = 44100;
constexpr int kTracks = 8;
constexpr int64_t kTakeLen = int64_t{300} * kRate;
constexpr int64_t kFade = int64_t{2} * kRate;
constexpr uint32_t kFirstTakeSector = 128;
constexpr uint32_t kTakeSectors = static_cast<uint32_t>((kTakeLen + 255) / 256);
constexpr uint32_t kBlockFrames = 8192; // the largest block the transport hands over

struct Session {
    std::string dir, image;
    std::vector<std::string> takes; // the same audio as sound files
    Session() {
        const char *base = std::getenv("QV_BENCH_DIR");
        std::string tmpl = std::string(base ? base : "/tmp") + "/qvbench-XXXXXX";
        dir = mkdtemp(tmpl.data());
        image = dir + "/sounddisk.img";
        std::ofstream img(image, std::ios::binary);
        std::vector<int16_t> s(static_cast<size_t>(kTakeLen));
        std::vector<char> be(s.size() * 2);
        for (int t = 0; t < kTracks; ++t) {
            uint32_t x = 12345u + static_cast<uint32_t>(t);
            for (auto &v : s) {
                x = x * 1664525u + 1013904223u;
                v = static_cast<int16_t>(static_cast<int>(x >> 20) - 2048);
            }
            for (size_t i = 0; i < s.size(); ++i) {
                be[2 * i] = static_cast<char>(static_cast<uint16_t>(s[i]) >> 8);
                be[2 * i + 1] = static_cast<char>(s[i] & 0xFF);
            }
            img.seekp(static_cast<std::streamoff>(kFirstTakeSector + t * kTakeSectors) * 512);
            img.write(be.data(), static_cast<std::streamsize>(be.size()));
            std::string path = dir + "/take" + std::to_string(t + 1) + ".wav";
            SF_INFO info{};
            info.samplerate = kRate;
            info.channels = 1;
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
            sf_write_short(f, s.data(), static_cast<sf_count_t>(s.size()));
            sf_close(f);
            takes.push_back(path);
        }
    }
    ~Session() { std::filesystem::remove_all(dir); }
};

Session &TheSession() {
    static Session s;
    return s;
}

// The frames of the card's output file, a check that the whole session was rendered.
void Counters(benchmark::State &state, const std::string &output = "") {
    if (!output.empty()) {
        SF_INFO info{};
        SNDFILE *f = sf_open(output.c_str(), SFM_READ, &info);
        if (f)
            sf_close(f);
        state.counters["output_s"] = static_cast<double>(info.frames) / kRate;
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["max_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// The run lists the host compiles for a take played whole with linear fades.
void UploadSession(qvemu::State &s) {
    for (int t = 0; t < kTracks; ++t) {
        auto ss = static_cast<int32_t>((kFirstTakeSector + t * kTakeSectors) * 256u);
        auto run = [](int32_t at, int64_t len, WORD beg, WORD end) {
            return qvemu::DspRun{at, static_cast<int32_t>(len), MakeEndVFC(beg, end, 0, 0), MakeBegVFC(beg, end, 0, 0)};
        };
        s.set.playlists[t] = {run(ss, kFade, 0, 32768), run(ss + kFade, kTakeLen - 2 * kFade, 32768, 32768),
                              run(static_cast<int32_t>(ss + kTakeLen - kFade), kFade, 32768, 0),
                              qvemu::DspRun{0, static_cast<int32_t>(QV_LIST_TOTAL - kTakeLen), 0, 0}};
        s.set.trackVol[t] = 0x800000; // unity
        s.set.trackPan[t] = 64;
    }
    s.set.mixMode = 1; // all eight tracks into outputs 1-2
}

// state.range(0): 1 writes the output file, 0 plays into nowhere (the engine alone).
void CardRendersSession(benchmark::State &state) {
    Session &ses = TheSession();
    qvemu::CardConfig cfg;
    cfg.disk = ses.image;
    cfg.sectors = kFirstTakeSector + kTracks * kTakeSectors + 16;
    if (state.range(0))
        cfg.output = ses.dir + "/card-mix.wav";
    cfg.output_format = "pcm16";
    std::string error;
    auto card = qvemu::Card::Create(cfg, &error);
    if (!card) {
        state.SkipWithError(error.c_str());
        return;
    }
    qvemu::State &s = card->Internal();
    s.drive.Start(true, 0);
    UploadSession(s);
    for (auto _ : state) {
        s.AudioStart(0);
        for (int64_t loc = 0; loc < kTakeLen; loc += kBlockFrames)
            s.AudioBlock(static_cast<int32_t>(loc),
                         static_cast<uint32_t>(std::min<int64_t>(kBlockFrames, kTakeLen - loc)));
        s.AudioStop();
    }
    Counters(state, cfg.output);
}

// The whole path: the library opens the card on the virtual clock, makes the eight takes over
// the audio already on the disk, sets the playlists with their fades and the mixer, and plays
// the session; time advances in steps of a second and the card renders each step.
void CardPlaysSessionOnVirtualClock(benchmark::State &state) {
    Session &ses = TheSession();
    QvLibReset();
    PlatClockSetMode(PLAT_CLOCK_VIRTUAL);
    PlatBusSkipConfiguration();
    PlatAddSearchDir(QV_BUILD_FIRMWARE_DIR);
    {
        // A formatted disk: the label, an empty table (cnt 0, head 0xFFFF).
        std::fstream img(ses.image, std::ios::binary | std::ios::in | std::ios::out);
        char sect[1024] = {};
        LoadString(ghInstance, IDS_SDISK_LABEL, sect, 512);
        sect[512 + 2] = sect[512 + 3] = static_cast<char>(0xFF);
        img.write(sect, sizeof sect);
    }
    qvemu::CardConfig cfg;
    cfg.disk = ses.image;
    cfg.sectors = kFirstTakeSector + kTracks * kTakeSectors + 16;
    cfg.output = ses.dir + "/card-mix.wav";
    cfg.output_format = "pcm16";
    std::string error;
    auto card = qvemu::Card::Create(cfg, &error);
    HQV hQV = 0;
    if (!card || !qvemu::Attach(*card) || qvOpen(0, 0x300, &hQV) != QV_OK) {
        state.SkipWithError(("the card does not open: " + error).c_str());
        return;
    }
    for (int t = 0; t < kTracks; ++t) {
        tagSTAMP st{};
        LONG ss = -1;
        if (qvGetUniqueTakeStamp(hQV, &st) == QV_OK &&
            qvTakeCreate(hQV, &st, static_cast<int32_t>(kTakeLen)) == QV_OK) {
            PQVD pQV = QvRecord(hQV);
            auto *tk = static_cast<const TKLIST *>(GlobalLock(pQV->hTkList));
            WORD id = FindTakeByStamp(tk, &st);
            ss = id != QV_TAKE_NONE ? tk->tk[id].ss : -1;
            GlobalUnlock(pQV->hTkList);
        }
        if (ss != static_cast<LONG>((kFirstTakeSector + t * kTakeSectors) * 256u)) {
            state.SkipWithError("a take is not where its audio is");
            qvClose(hQV);
            return;
        }
        auto seg = [&](int64_t at, int64_t len, LONG bv, LONG ev) {
            QVPLAYLIST p{};
            p.lSloc = static_cast<int32_t>(at);
            p.lLen = static_cast<int32_t>(len);
            p.lBVol = bv;
            p.lEVol = ev;
            p.stTkStamp = st;
            p.lTkOffs = static_cast<int32_t>(at);
            return p;
        };
        QVPLAYLIST list[3] = {seg(0, kFade, 0, 32768), seg(kFade, kTakeLen - 2 * kFade, 32768, 32768),
                              seg(kTakeLen - kFade, kFade, 32768, 0)};
        qvSetPlayList(hQV, static_cast<int16_t>(t), list, 3);
    }
    qvSetMixingMode(hQV, 3); // all eight tracks into outputs 1-2, no inputs
    for (auto _ : state) {
        qvStartPlayRec(hQV, 0);
        int32_t loc = 0;
        for (int steps = 0; loc < kTakeLen; ++steps) {
            PlatClockAdvance(1000);
            qvGetCurrentLocator(hQV, &loc);
            if (steps > 2 * kTakeLen / kRate) {
                state.SkipWithError("the transport does not move");
                break;
            }
        }
        qvStopPlayRec(hQV);
    }
    qvClose(hQV);
    Counters(state, cfg.output);
}

bool Installed(const char *tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0;
}

void RunTool(benchmark::State &state, const char *tool, const std::string &cmd) {
    if (!Installed(tool)) {
        state.SkipWithError((std::string(tool) + " is not installed (bench/compare_mix.sh installs it)").c_str());
        return;
    }
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError((std::string(tool) + " failed: " + cmd).c_str());
            return;
        }
}

void EcasoundMixesSession(benchmark::State &state) {
    Session &ses = TheSession();
    std::string cmd = "ecasound -q -z:mixmode,sum -f:s16_le,2,44100";
    for (int t = 0; t < kTracks; ++t)
        cmd += " -a:" + std::to_string(t + 1) + " -i:" + ses.takes[t] + " -ea:100 -klg:1,0,100,4,0,0,2,1,298,1,300,0";
    cmd += " -a:all -o:" + ses.dir + "/ecasound-mix.wav >/dev/null 2>&1";
    RunTool(state, "ecasound", cmd);
}

void SoxMixesSession(benchmark::State &state) {
    Session &ses = TheSession();
    std::string cmd = "sox -m";
    for (int t = 0; t < kTracks; ++t)
        cmd += " \"|sox " + ses.takes[t] + " -p fade t 2 300 2\"";
    cmd += " -c 2 " + ses.dir + "/sox-mix.wav 2>/dev/null";
    RunTool(state, "sox", cmd);
}

} // namespace

BENCHMARK(CardRendersSession)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(CardPlaysSessionOnVirtualClock)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(EcasoundMixesSession)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(SoxMixesSession)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

BENCHMARK_MAIN();
