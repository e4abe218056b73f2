// audio_engine.h - the audio engine of a running transport: eight tracks playing their run
// lists from the Sounddisk, the mixer and its four outputs, the two inputs, the record
// channels writing into the armed tracks' record runs, and the meters.
//
// Work is done in blocks of at most kBlock frames; each track reads the disk ahead in large
// reads, each record channel writes whole sectors from a buffer. Every buffer has a fixed
// size, so memory does not grow with the length of a run.
#ifndef QVEMU_AUDIO_ENGINE_H
#define QVEMU_AUDIO_ENGINE_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "audio_files.h"
#include "cardstate.h"

namespace qvemu {

constexpr uint32_t kBlock = 4096;

// The per-sample loops of the engine are built for the machine's wider vectors too and chosen
// when the program loads. Without fused multiply-add, so that every build gives the same samples.
// Not under the thread sanitizer: the choosing function runs while the program is being loaded,
// before the sanitizer's run time is there, and its instrumentation crashes the program.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define QVEMU_VECTOR_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define QVEMU_VECTOR_LOOP
#endif

// Calls f(run, runStart, from, to) for each run of the list that overlaps [loc, end), with
// [from, to) the overlap.
template <class F> void EachRun(const std::vector<DspRun> &runs, int64_t loc, int64_t end, F f) {
    int64_t start = 0;
    for (const DspRun &r : runs) {
        int64_t rs = start;
        start += std::max<int32_t>(r.len, 0);
        if (start <= loc)
            continue;
        if (rs >= end)
            break;
        f(r, rs, std::max(rs, loc), std::min(start, end));
    }
}

// Samples of the drive by sample address, read ahead in large reads. What the drive cannot
// give (not ready, past its end, a negative address, a failing sector) is silence.
class DiskStream {
  public:
    DiskStream();
    // n samples (at most kBlock) from sample address addr.
    const int16_t *Read(const State &s, int64_t addr, uint32_t n);

  private:
    void Fill(const State &s, int64_t first);
    std::vector<int16_t> samples_; // read as the disk's bytes, then made samples in place
    int64_t first_ = 0, count_ = 0;
};

// Samples written in rising sample addresses, gathered into whole sectors. A sector that
// holds samples only in part is read first, so its other samples stay as they were. A sector
// the drive refuses is reported for the disk error read and left out.
class RecordWriter {
  public:
    RecordWriter();
    void Put(State &s, int64_t addr, const int16_t *v, uint32_t n);
    void Flush(State &s);

  private:
    std::vector<uint8_t> bytes_; // sectors from base_ on, samples high byte first
    int64_t base_ = 0;           // first sample address of bytes_, on a sector start
    int64_t lo_ = 0, hi_ = 0;    // samples [lo_, hi_) of the buffer hold data
};

// The disk behind one block: where the tracks' samples come from and the record channels'
// samples go. Off line it is the Sounddisk itself; live, the butler's rings stand in for it.
class BlockDisk {
  public:
    // n samples of track t from sample address addr, which play at location loc on.
    virtual const int16_t *Play(size_t t, int64_t addr, int64_t loc, uint32_t n) = 0;
    // n samples of record channel k for sample addresses addr on.
    virtual void Record(size_t k, int64_t addr, const int16_t *v, uint32_t n) = 0;

  protected:
    ~BlockDisk() = default;
};

// The renderer: one block of the tracks, the mixer and the record channels, from the settings
// it is given. It keeps nothing between blocks but its buffers, so the off-line path and the
// live one render the same samples from the same settings.
class Mixer {
  public:
    // Frames loc .. loc + n - 1 (n at most kBlock) into Out(0..3); in: the selected inputs,
    // live: whether they carry a signal (else they are silence).
    void Render(const Settings &set, BlockDisk &disk, const float *const in[2], bool live, int32_t loc, uint32_t n,
                Meters &meters);
    const float *Out(size_t c) const { return out_[c].data(); }

  private:
    std::array<float, kBlock> gain_{};
    std::array<std::array<float, kBlock>, 4> out_{};
    std::array<int32_t, kBlock> level_{};
    std::array<int16_t, kBlock> recorded_{};
};

// Opens the input file at path (none when empty) for a card at rate; false and why when it
// cannot be read, or plays at another rate (it is open then all the same).
bool OpenInput(const std::string &path, InputFile &f, uint32_t rate, std::string *problem);

// The off-line engine: the mixer on the Sounddisk, the input files and the output file.
struct AudioEngine final : BlockDisk {
    std::array<DiskStream, 8> tracks;
    std::array<RecordWriter, 2> record;
    OutputFile output;
    InputFile analog, digital;
    Mixer mixer;
    State *card = nullptr;
    uint64_t frames = 0; // frames since the start: the position in the input files
    std::array<std::array<float, kBlock>, 2> analogIn{}, digitalIn{};

    const int16_t *Play(size_t t, int64_t addr, int64_t, uint32_t n) override { return tracks[t].Read(*card, addr, n); }
    void Record(size_t k, int64_t addr, const int16_t *v, uint32_t n) override { record[k].Put(*card, addr, v, n); }
    void Render(State &s, int32_t loc, uint32_t n);
};

} // namespace qvemu

#endif
