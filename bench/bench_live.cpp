// The live card's process callback: its time per period while eight tracks play takes with
// fades, two record channels record and time code goes out as master, at 64 and 256 frames a
// period, on a jackd of its own with the dummy driver. Prints the median and the worst case
// over 10,000 periods, as a fraction of the period.
//   build-bench/bench/bench_live [PERIODS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <jack/jack.h>

#include "audio_live.h"
#include "cardstate.h"
#include "qv_compile.h"

// Makes a temporary disk image of eight noise takes, then times the card's process callback once
// for each period size and prints a table row for it. Each measurement starts its own jackd,
// creates a card on the shared image, loads the playlists and starts the transport. The callback
// then fills two arrays with times while the main thread waits on an atomic counter. The takes are
// written and played by the same sector constants, so the layout in the image and the playlist
// addresses must change together.
extern char **environ;

namespace {

constexpr int kRate = 44100;
constexpr int64_t kTakeLen = int64_t{40} * kRate;
constexpr int64_t kFade = int64_t{2} * kRate;
constexpr uint32_t kFirstSector = 128;
// Rounds up to whole sectors of 256 samples: 1,764,000 / 256 = 6890.6, so a take occupies 6891.
constexpr uint32_t kTakeSectors = static_cast<uint32_t>((kTakeLen + 255) / 256);

// A jackd of the benchmark's own; wait: microseconds between periods (0: real time).
struct Server {
    pid_t pid = -1;
    std::string name;
    // True only once a client has connected, since a spawned jackd is not yet ready to serve. On
    // false the destructor still ends a process that was started.
    bool Start(unsigned period, unsigned waitUs) {
        name = "qvbench-live-" + std::to_string(::getpid()) + "-" + std::to_string(period);
        std::string p = std::to_string(period), w = std::to_string(waitUs);
        std::vector<const char *> argv = {"jackd", "-n", name.c_str(), "-t", "5000",   "-d",
                                          "dummy", "-r", "44100",      "-p", p.c_str()};
        // Arguments after the driver's name go to the dummy driver, so -w has to come after "-d
        // dummy".
        if (waitUs) {
            argv.push_back("-w");
            argv.push_back(w.c_str());
        }
        argv.push_back(nullptr);
        // jackd's own messages would otherwise mix with the table on standard output.
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        int e = posix_spawnp(&pid, "jackd", &fa, nullptr, const_cast<char **>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (e != 0)
            return false;
        ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        // Probes fail while the server is coming up, and libjack would print an error for each.
        jack_set_error_function([](const char *) {});
        for (int i = 0; i < 250; ++i) {
            jack_status_t st{};
            // JackNoStartServer keeps libjack from launching a server itself. With 250 tries 20 ms
            // apart, the wait lasts at least 5 s before giving up.
            if (jack_client_t *c = jack_client_open("probe", JackNoStartServer, &st)) {
                jack_client_close(c);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    ~Server() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Eight tracks of noise with 2 s fades of several curves; tracks 7 and 8 play for 8 s, then
// record channels 1 and 2 record onto them.
void Session(qvemu::State &s) {
    const int64_t recFrom = 8 * kRate;
    for (int t = 0; t < 8; ++t) {
        // Playlist addresses count samples, not bytes: track index 1 starts at (128 + 6891) * 256
        // = 1,796,864.
        auto ss = static_cast<int32_t>((kFirstSector + t * kTakeSectors) * 256u);
        auto run = [&](int32_t at, int64_t len, WORD beg, WORD end) {
            WORD curve = static_cast<WORD>(t % 8);
            return qvemu::DspRun{at, static_cast<int32_t>(len), MakeEndVFC(beg, end, 0, curve),
                                 MakeBegVFC(beg, end, 0, curve)};
        };
        auto &list = s.set.playlists[t];
        if (t < 6) {
            // The middle run ramps too, from 30000 to 20000, so the volume changes through the
            // whole take.
            list = {run(ss, kFade, 0, 32768), run(ss + kFade, kTakeLen - 2 * kFade, 30000, 20000),
                    run(static_cast<int32_t>(ss + kTakeLen - kFade), kFade, 32768, 0)};
        } else {
            // The four lengths add up to the whole take: 88,200 + 176,400 + 88,200 + 1,411,200 =
            // 1,764,000 samples.
            list = {run(ss, kFade, 0, 32768), run(ss + kFade, recFrom - 2 * kFade, 32768, 10000),
                    run(static_cast<int32_t>(ss + recFrom - kFade), kFade, 10000, 0),
                    qvemu::DspRun{static_cast<int32_t>(ss + recFrom), static_cast<int32_t>(kTakeLen - recFrom), 0, 0}};
        }
        s.set.trackVol[t] = 0xC00000;
        s.set.trackPan[t] = static_cast<uint16_t>(t * 18);
    }
    s.set.recordTrack = {7, 8};
    s.set.recLoc = static_cast<int32_t>(recFrom);
    s.set.endLoc = static_cast<int32_t>(kTakeLen);
    // 25 frames of four quarters make 100 a second, and 44100 / 100 = 441 samples.
    s.set.masterMtc = {0, 0, 441, 0, 1}; // a quarter frame of 25 fps at 44.1 kHz
    s.set.masterTimeCode = 1 << 29;      // 25 fps from 00:00:00:00
}

struct Figures {
    double medianUs = 0, worstUs = 0, periodUs = 0, worstCpuUs = 0, p999Us = 0;
    size_t periods = 0;
};

// Fills f and returns true only after all periods are timed. The server is declared before the
// card and so outlives it.
bool Measure(const std::string &image, unsigned period, unsigned waitUs, size_t periods, Figures *f) {
    Server server;
    if (!server.Start(period, waitUs)) {
        std::fprintf(stderr, "bench_live: jackd does not start (is jackd2 installed?)\n");
        return false;
    }
    qvemu::CardConfig cfg;
    cfg.disk = image;
    cfg.sectors = kFirstSector + 8 * kTakeSectors + 16;
    cfg.jack = "qvbench";
    std::string error;
    auto card = qvemu::Card::Create(cfg, &error);
    if (!card) {
        std::fprintf(stderr, "bench_live: %s\n", error.c_str());
        return false;
    }
    qvemu::State &s = card->Internal();
    std::vector<uint64_t> ns(periods + 64), cpu(periods + 64);
    std::atomic<size_t> count{0};
    {
        // The lock is held across the whole setup, as the live host is already running. The
        // session's settings must be in place before the time code and the transport are started
        // from them.
        std::lock_guard g(qvemu::LiveHost::Lock(*s.live));
        s.drive.Start(true, 0);
        Session(s);
        s.MasterTimeCode();
        s.TransportPrepare(0);
        s.TransportStart();
    }
    // From the first period that moves on: priming is not the work being measured.
    while (!qvemu::LiveHost::Moving(*s.live))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Another 200 ms, about 138 periods of 64 frames, pass before timing begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    qvemu::LiveTimeCallbacks(ns.data(), cpu.data(), periods, &count);
    while (count.load() < periods)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The callback holds pointers to these local arrays, so it is told to let go of them before
    // they are resized and sorted.
    qvemu::LiveTimeCallbacks(nullptr, nullptr, 0, nullptr);
    {
        std::lock_guard g(qvemu::LiveHost::Lock(*s.live));
        s.TransportStop();
    }
    // Drops the 64 spare entries, whose zeros would sort to the front and shift the median and the
    // percentile.
    ns.resize(periods);
    cpu.resize(periods);
    // Sorted separately, so the worst elapsed time and the worst thread time may come from
    // different periods.
    std::sort(ns.begin(), ns.end());
    std::sort(cpu.begin(), cpu.end());
    f->worstCpuUs = cpu.back() / 1000.0;
    // With 10,000 periods this is entry 9990, leaving nine at or above it.
    f->p999Us = ns[periods * 999 / 1000] / 1000.0;
    f->periods = periods;
    f->medianUs = ns[periods / 2] / 1000.0;
    f->worstUs = ns.back() / 1000.0;
    // The period in real time, 5805 us for 256 frames, even when the server runs at the shorter
    // wait.
    f->periodUs = period * 1e6 / kRate;
    std::printf("  (underruns %llu, xruns %llu)\n",
                static_cast<unsigned long long>(qvemu::LiveHost::Underruns(*s.live)),
                static_cast<unsigned long long>(qvemu::LiveHost::Xruns(*s.live)));
    return true;
}

} // namespace

int main(int argc, char **argv) {
    size_t periods = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const char *base = std::getenv("QV_BENCH_DIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/qvbench-live-XXXXXX";
    std::string dir = mkdtemp(tmpl.data());
    std::string image = dir + "/sounddisk.img";
    {
        // The inner scope closes the stream, so the image is fully written before a card opens it.
        std::ofstream img(image, std::ios::binary);
        std::vector<char> be(static_cast<size_t>(kTakeLen) * 2);
        for (int t = 0; t < 8; ++t) {
            uint32_t x = 777u + static_cast<uint32_t>(t);
            for (size_t i = 0; i < be.size(); i += 2) {
                x = x * 1664525u + 1013904223u;
                // A sample is the upper 16 bits of x, stored high byte first.
                be[i] = static_cast<char>(x >> 24);
                be[i + 1] = static_cast<char>(x >> 16);
            }
            // Sectors are 512 bytes. Each take leaves 192 bytes of its last sector unwritten.
            img.seekp(static_cast<std::streamoff>(kFirstSector + t * kTakeSectors) * 512);
            img.write(be.data(), static_cast<std::streamsize>(be.size()));
        }
    }
    std::printf("process callback, 8 tracks with fades, 2 record channels, time code master; %zu periods\n", periods);
    std::printf("| frames | period | median | 99.9 %% | worst | worst on the thread's clock | median / period | "
                "worst / period | worst on the thread's clock / period |\n");
    std::printf("| --- | --- | --- | --- | --- | --- | --- | --- | --- |\n");
    int status = 0;
    // 256-frame periods come every 2 ms instead of 5.8 ms, so that the run stays short.
    for (auto [frames, waitUs] : {std::pair{64u, 0u}, std::pair{256u, 2000u}}) {
        Figures f;
        if (!Measure(image, frames, waitUs, periods, &f)) {
            // A failed size makes the exit status 1, but the other size is still measured.
            status = 1;
            continue;
        }
        std::printf("| %u | %.0f us | %.1f us | %.1f us | %.1f us | %.1f us | %.2f %% | %.2f %% | %.2f %% |\n", frames,
                    f.periodUs, f.medianUs, f.p999Us, f.worstUs, f.worstCpuUs, 100 * f.medianUs / f.periodUs,
                    100 * f.worstUs / f.periodUs, 100 * f.worstCpuUs / f.periodUs);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    return status;
}
