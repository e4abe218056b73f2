// The take path against its floor: qvTakeWrite and qvTakeRead of one take (100 MiB unless
// QV_BENCH_TAKE_MB says otherwise) on an emulated card, beside a bare loop that makes the same
// port accesses, counted during the same transfer, against a trivial device on the same bus.
// Each runs on the virtual clock (argument 0) and on the real clock (argument 1); the ratio of
// a take's speed to the floor's is the cost of the library and the emulated card.
#include <benchmark/benchmark.h>

#include <chrono>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "benchcard.h"

namespace {

constexpr uint16_t kCardPort = 0x300;
constexpr uint16_t kFloorPort = 0x340;

int64_t TakeSamples() {
    const char *mb = std::getenv("QV_BENCH_TAKE_MB");
    int64_t n = mb ? std::atoll(mb) : 100;
    return (n > 0 ? n : 100) * 1024 * 1024 / 2;
}

// Port accesses by kind; the card's are counted by a device in front of it.
struct Accesses {
    uint64_t in8 = 0, out8 = 0, in16 = 0, out16 = 0;
    uint64_t Total() const { return in8 + out8 + in16 + out16; }
};

class Counting : public PlatPortDevice {
  public:
    Counting(PlatPortDevice &inner, Accesses &n) : inner_(inner), n_(n) {}
    uint8_t In8(uint16_t o) override { return ++n_.in8, inner_.In8(o); }
    void Out8(uint16_t o, uint8_t v) override { ++n_.out8, inner_.Out8(o, v); }
    uint16_t In16(uint16_t o) override { return ++n_.in16, inner_.In16(o); }
    void Out16(uint16_t o, uint16_t v) override { ++n_.out16, inner_.Out16(o, v); }

  private:
    PlatPortDevice &inner_;
    Accesses &n_;
};

// Every flag set, every write taken: the least a device can do.
class Trivial : public PlatPortDevice {
  public:
    uint8_t In8(uint16_t) override { return 0x07; }
    void Out8(uint16_t, uint8_t) override {}
    uint16_t In16(uint16_t) override { return 0; }
    void Out16(uint16_t, uint16_t) override {}
};

// A formatted card opened by the library, with one take of TakeSamples() samples.
struct Rig : BenchCard {
    tagSTAMP stamp{};
    std::vector<int16_t> audio;

    explicit Rig(int clock) : BenchCard(clock, kCardPort, static_cast<uint32_t>(TakeSamples() / 256 + 4096)) {
        audio.resize(static_cast<size_t>(TakeSamples()));
        for (size_t i = 0; i < audio.size(); ++i)
            audio[i] = static_cast<int16_t>(i * 37);
        if (qvOpen(0, kCardPort, &h) != QV_OK || qvGetUniqueTakeStamp(h, &stamp) != QV_OK ||
            qvTakeCreate(h, &stamp, static_cast<int32_t>(audio.size())) != QV_OK)
            h = 0;
    }
    bool Write() {
        int32_t n = static_cast<int32_t>(audio.size());
        return qvTakeWrite(h, &stamp, 0, audio.data(), &n) == QV_OK && n == static_cast<int32_t>(audio.size());
    }
    bool Read() {
        int32_t n = static_cast<int32_t>(audio.size());
        return qvTakeRead(h, &stamp, 0, audio.data(), &n) == QV_OK && n == static_cast<int32_t>(audio.size());
    }
    // The accesses one transfer makes, counted in front of the card.
    Accesses Count(bool write) {
        Accesses n;
        Counting front(*card, n);
        qvemu::Detach(*card);
        PlatBusAttach(kCardPort, qvemu::kPortCount, &front);
        write ? Write() : Read();
        PlatBusDetach(&front);
        qvemu::Attach(*card);
        return n;
    }
};

const char *ClockName(int clock) { return clock == PLAT_CLOCK_REAL ? "real clock" : "virtual clock"; }

void Take(benchmark::State &state, bool write) {
    int clock = static_cast<int>(state.range(0));
    Rig rig(clock);
    if (!rig.h) {
        state.SkipWithError("the card did not open");
        return;
    }
    // A read reads what a write left, as it would in use: not the holes of a new image.
    if (!write && !rig.Write()) {
        state.SkipWithError("the take could not be written");
        return;
    }
    uint64_t before = PlatPortAccesses();
    for (auto _ : state)
        if (!(write ? rig.Write() : rig.Read())) {
            state.SkipWithError("the transfer failed");
            return;
        }
    double accesses = static_cast<double>(PlatPortAccesses() - before) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TakeSamples() * 2);
    state.counters["accesses"] = accesses;
    state.counters["ns_per_access"] = benchmark::Counter(accesses * static_cast<double>(state.iterations()) / 1e9,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(ClockName(clock));
}

// The same accesses as one take transfer, by kind, against the trivial device at kFloorPort.
unsigned FloorLoop(const Accesses &n) {
    const unsigned short status = kFloorPort + 2, data = kFloorPort + 6;
    unsigned sink = 0;
    for (uint64_t i = 0; i < n.in16; ++i)
        sink += _inpw(data);
    for (uint64_t i = 0; i < n.out16; ++i)
        _outpw(data, static_cast<unsigned short>(i));
    for (uint64_t i = 0; i < n.in8; ++i)
        sink += static_cast<unsigned>(_inp(status));
    for (uint64_t i = 0; i < n.out8; ++i)
        _outp(data, static_cast<int>(i & 0xFF));
    return sink;
}

void Floor(benchmark::State &state, bool write) {
    int clock = static_cast<int>(state.range(0));
    Accesses n;
    {
        Rig rig(clock);
        if (!rig.h) {
            state.SkipWithError("the card did not open");
            return;
        }
        n = rig.Count(write);
    }
    PlatClockSetMode(clock);
    PlatResetAll();
    PlatBusSkipConfiguration();
    Trivial dev;
    PlatBusAttach(kFloorPort, 8, &dev);
    unsigned sink = 0;
    for (auto _ : state)
        sink += FloorLoop(n);
    benchmark::DoNotOptimize(sink);
    PlatBusDetach(&dev);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TakeSamples() * 2);
    state.counters["accesses"] = static_cast<double>(n.Total());
    state.counters["ns_per_access"] =
        benchmark::Counter(static_cast<double>(n.Total()) * static_cast<double>(state.iterations()) / 1e9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(ClockName(clock));
}

// A take transfer and the floor's loop in turn, each timed, so that both see the machine as it
// is at that moment: the iteration time is the transfer's, `ratio` the transfer's time over the
// floor's (at most 2 is at least half the floor's speed).
void Ratio(benchmark::State &state, bool write) {
    int clock = static_cast<int>(state.range(0));
    Rig rig(clock);
    if (!rig.h || (!write && !rig.Write())) {
        state.SkipWithError("the card did not open, or the take could not be written");
        return;
    }
    Accesses n = rig.Count(write);
    Trivial dev;
    PlatBusAttach(kFloorPort, 8, &dev);
    double takeS = 0, floorS = 0;
    unsigned sink = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        bool ok = write ? rig.Write() : rig.Read();
        auto t1 = std::chrono::steady_clock::now();
        sink += FloorLoop(n);
        auto t2 = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError("the transfer failed");
            break;
        }
        double take = std::chrono::duration<double>(t1 - t0).count();
        takeS += take;
        floorS += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(take);
    }
    benchmark::DoNotOptimize(sink);
    PlatBusDetach(&dev);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TakeSamples() * 2);
    state.counters["floor_MBps"] =
        floorS > 0 ? static_cast<double>(state.iterations()) * static_cast<double>(TakeSamples()) * 2 / floorS / 1e6
                   : 0;
    state.counters["ratio"] = floorS > 0 ? takeS / floorS : 0;
    state.SetLabel(ClockName(clock));
}

void TakeWrite(benchmark::State &state) { Take(state, true); }
void TakeRead(benchmark::State &state) { Take(state, false); }
void FloorOfWrite(benchmark::State &state) { Floor(state, true); }
void FloorOfRead(benchmark::State &state) { Floor(state, false); }
void WriteToFloor(benchmark::State &state) { Ratio(state, true); }
void ReadToFloor(benchmark::State &state) { Ratio(state, false); }

void Clocks(benchmark::internal::Benchmark *b) {
    b->Arg(PLAT_CLOCK_VIRTUAL)->Arg(PLAT_CLOCK_REAL)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void ClocksSideBySide(benchmark::internal::Benchmark *b) {
    b->Arg(PLAT_CLOCK_VIRTUAL)->Arg(PLAT_CLOCK_REAL)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
}

} // namespace

BENCHMARK(TakeWrite)->Apply(Clocks);
BENCHMARK(FloorOfWrite)->Apply(Clocks);
BENCHMARK(TakeRead)->Apply(Clocks);
BENCHMARK(FloorOfRead)->Apply(Clocks);
BENCHMARK(WriteToFloor)->Apply(ClocksSideBySide);
BENCHMARK(ReadToFloor)->Apply(ClocksSideBySide);

BENCHMARK_MAIN();
