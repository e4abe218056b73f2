// runaudio.h - audio on the Sounddisk as the off-line commands see it: 16-bit samples at
// sample addresses (sector a / 256, sample a % 256, high byte first in the image), and the gain
// that a run's volume/fade codes give along one of the eight fade curves.
#ifndef QVEMU_RUNAUDIO_H
#define QVEMU_RUNAUDIO_H

#include <cstdint>

#include "cardstate.h"

namespace qvemu {

constexpr uint32_t kSectorSamples = kSectorBytes / 2;

// Samples by address, one sector held at a time. A sample the drive cannot give (not started,
// past its end, a negative address, a failing transfer) reads as silence.
class SampleReader {
  public:
    explicit SampleReader(const State &s) : s_(s) {}
    int16_t At(int64_t addr);

  private:
    const State &s_;
    int64_t sector_ = -1;
    uint8_t buf_[kSectorBytes] = {};
};

// Samples written by address in rising order; a sector only partly written keeps the rest of
// what the disk held. A sector that cannot be written is kept for the disk error read and
// ends the writing: Put and Flush then return false.
class SampleWriter {
  public:
    explicit SampleWriter(State &s) : s_(s) {}
    ~SampleWriter() { Flush(); }
    SampleWriter(const SampleWriter &) = delete;
    SampleWriter &operator=(const SampleWriter &) = delete;
    bool Put(int64_t addr, int16_t v);
    bool Flush();
    uint32_t SectorsWritten() const { return written_; }

  private:
    bool Load(int64_t sector);
    State &s_;
    int64_t sector_ = -1;
    bool dirty_ = false, failed_ = false;
    uint32_t written_ = 0;
    uint8_t buf_[kSectorBytes] = {};
};

// Samples of the drive from addr on, at most `want`: how far a range fits on the disk.
int64_t SamplesOnDrive(const State &s, int64_t addr, int64_t want);

// The gain a pair of volume/fade codes gives along a run: a sample's multiplier from `beg` at
// the run's start to `end` at its end (1.0 is unity, negative inverts the phase), following
// the curve the codes name.
struct RunGain {
    double beg = 0, end = 0;
    int32_t points[16] = {}; // the curve's magnitudes, 2^23 = the whole way
    bool Silent() const { return beg == 0 && end == 0; }
    double At(int64_t offset, int64_t len) const;
};
RunGain GainOfCodes(const Settings &set, uint16_t begvfc, uint16_t endvfc);

// A sample times a gain, rounded down and held within 16 bits.
int16_t Saturate16(double v);

} // namespace qvemu

#endif
