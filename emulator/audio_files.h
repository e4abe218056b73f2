// audio_files.h - the sound files behind the card's audio connectors: the four outputs go to
// one file, each input source plays one. Samples are floats on the 16-bit scale (32768 is
// full scale), the scale the mixer works on.
#ifndef QVEMU_AUDIO_FILES_H
#define QVEMU_AUDIO_FILES_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sndfile.h>

#include "soundformat.h"

namespace qvemu {

// Each value times scale, rounded to the nearest integer (half away from zero) and held within
// [lo, hi]. It runs for every sample: kept out of line, where it becomes vector code. The
// values are bounded by the mixer's gains, far inside the range of a 32-bit integer.
void RoundClamp(const float *__restrict src, uint32_t n, float scale, int32_t lo, int32_t hi, int32_t *__restrict dst);

// The outputs' file, written while the transport runs: outputs 1-4, or 1-2 alone, up to a
// number of frames. Integer formats are rounded to the nearest step and saturate at full scale;
// float keeps the value divided by 32768. A WAV file whose frames may not fit in its 32-bit sizes
// is written as RF64. The frames are gathered into a few chunks of fixed size
// that a thread of the file's own writes out, so that the mixer goes on while the system takes
// the data.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile() { Close(nullptr); }
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // channels: 2 or 4; maxFrames: frames kept at most, 0 for no limit.
    bool Open(const std::string &path, const std::string &sampleFormat, int rate, unsigned channels, uint64_t maxFrames,
              std::string *problem);
    // n frames of the four outputs; those past the limit are dropped.
    void Write(const float *const ch[4], uint32_t n);
    // Writes what is left and closes the file; false (and why) when a write or the close failed.
    bool Close(std::string *problem);
    bool IsOpen() const { return f_ != nullptr; }

  private:
    static constexpr uint32_t kChunkFrames = 65536;
    struct Chunk {
        // Filled before they are written, so left uninitialised.
        std::unique_ptr<int16_t[]> s16; // pcm16
        std::unique_ptr<int32_t[]> pcm; // pcm24: the sample in the top bits of an int
        std::unique_ptr<float[]> flt;   // float
        uint32_t frames = 0;
    };
    void Writer();

    SNDFILE *f_ = nullptr;
    std::string path_;
    int sub_ = 0; // the sample format
    unsigned channels_ = 4;
    uint64_t left_ = 0;                               // frames still kept
    bool wavLimited_ = false;                         // left_ is what a WAV file holds
    bool cut_ = false;                                // frames were dropped at that limit
    static constexpr uint64_t kWavHeadroom = 1 << 20; // for the header and chunks after the data
    int32_t lo_ = 0, hi_ = 0;
    float scale_ = 1.0f;
    std::vector<Chunk> chunks_;
    std::deque<Chunk *> free_, full_;
    Chunk *filling_ = nullptr;
    std::vector<int32_t> level_;
    std::mutex m_;
    std::condition_variable cv_;
    bool closing_ = false;
    bool failed_ = false; // a write fell short
    std::thread writer_;
};

// One input source: the file's first two channels (a mono file feeds both), from its first
// frame on, then silence.
class InputFile {
  public:
    InputFile() = default;
    ~InputFile() { Close(); }
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    bool Open(const std::string &path, std::string *problem);
    // n frames of each input; false when all of them are silence after the file's end.
    bool Read(float *left, float *right, uint32_t n);
    void Close();
    bool IsOpen() const { return f_ != nullptr; }
    int Rate() const { return rate_; }

  private:
    SNDFILE *f_ = nullptr;
    int channels_ = 0, rate_ = 0;
    bool ended_ = true;
    std::vector<float> buf_;
};

} // namespace qvemu

#endif
