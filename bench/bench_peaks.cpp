// A take's overview against reading the take: the peak data of a 60-minute take (minutes from
// QV_BENCH_TAKE_MIN) computed through the library, beside a plain read of the same take in the
// same pieces, timed in turn so that both see the machine as it is. `ratio` is the overview's
// time over the read's (`best_ratio` of the fastest of each): at most 1 is as fast as the take
// can be read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "benchcard.h"
#include "overview.h"

namespace {

constexpr uint16_t kCardPort = 0x300;
constexpr int32_t kPiece = 65536; // as the tool reads

int32_t TakeSamples() {
    const char *m = std::getenv("QV_BENCH_TAKE_MIN");
    int64_t min = m ? std::atoll(m) : 60;
    return static_cast<int32_t>((min > 0 ? min : 60) * 60 * 44100);
}

// A formatted card on the virtual clock with one take of TakeSamples() samples of a ramp.
struct Rig : BenchCard {
    qvtool::TakeRow take;

    Rig() : BenchCard(PLAT_CLOCK_VIRTUAL, kCardPort, static_cast<uint32_t>(TakeSamples() / 256 + 4096)) {
        take.length = TakeSamples();
        take.name = "bench";
        if (qvOpen(0, kCardPort, &h) != QV_OK || qvGetUniqueTakeStamp(h, &take.stamp) != QV_OK ||
            qvTakeCreate(h, &take.stamp, take.length) != QV_OK) {
            h = 0;
            return;
        }
        std::vector<int16_t> piece(kPiece);
        for (int32_t at = 0; at < take.length && h;) {
            int32_t n = std::min(kPiece, take.length - at);
            for (int32_t i = 0; i < n; ++i)
                piece[static_cast<size_t>(i)] = static_cast<int16_t>((at + i) * 37);
            if (qvTakeWrite(h, &take.stamp, at, piece.data(), &n) != QV_OK)
                h = 0;
            at += n;
        }
    }
    bool Read() {
        std::vector<int16_t> piece(kPiece);
        int64_t sum = 0;
        for (int32_t at = 0; at < take.length;) {
            int32_t n = std::min(kPiece, take.length - at);
            if (qvTakeRead(h, &take.stamp, at, piece.data(), &n) != QV_OK || n <= 0)
                return false;
            sum += piece[0];
            at += n;
        }
        benchmark::DoNotOptimize(sum);
        return true;
    }
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void OverviewAgainstRead(benchmark::State &state) {
    Rig rig;
    if (!rig.h) {
        state.SkipWithError("the card did not open or the take could not be written");
        return;
    }
    double readS = 0, peaksS = 0, bestRead = 1e9, bestPeaks = 1e9;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (!rig.Read()) {
            state.SkipWithError("the read failed");
            return;
        }
        auto t1 = std::chrono::steady_clock::now();
        qvtool::Peaks p = qvtool::ReadTakePeaks(rig.h, rig.take);
        auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(p.cols.data());
        readS += Seconds(t1 - t0);
        peaksS += Seconds(t2 - t1);
        bestRead = std::min(bestRead, Seconds(t1 - t0));
        bestPeaks = std::min(bestPeaks, Seconds(t2 - t1));
        state.SetIterationTime(Seconds(t2 - t1));
    }
    double mb = static_cast<double>(rig.take.length) * 2 / 1e6 * static_cast<double>(state.iterations());
    state.counters["read_MB_per_s"] = mb / readS;
    state.counters["overview_MB_per_s"] = mb / peaksS;
    state.counters["ratio"] = peaksS / readS;
    // The best of each: what the machine allows when nothing else takes it meanwhile.
    state.counters["best_ratio"] = bestPeaks / bestRead;
    state.SetLabel(std::to_string(rig.take.length / 44100 / 60) + "-minute take");
}

// The builder alone, on samples already in memory: its share of the overview's time.
void BuilderAlone(benchmark::State &state) {
    std::vector<int16_t> s(static_cast<size_t>(kPiece) * 64);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(i * 37);
    for (auto _ : state) {
        qvtool::PeakBuilder b(static_cast<int64_t>(s.size()));
        for (size_t at = 0; at < s.size(); at += kPiece)
            b.Add(s.data() + at, kPiece);
        qvtool::Peaks p = b.Finish();
        benchmark::DoNotOptimize(p.cols.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()) * 2);
}

} // namespace

BENCHMARK(OverviewAgainstRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BuilderAlone)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
