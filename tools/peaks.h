// The peak data of a take: per column of its samples the minimum, the maximum and the RMS, as
// pictures of it are drawn; kept in a cache file of the card folder so that a take is read once.
#ifndef QVTOOL_PEAKS_H
#define QVTOOL_PEAKS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <qv117b.h>

namespace qvtool {

struct PeakColumn {
    int16_t min = 0, max = 0;
    uint16_t rms = 0; // 0 to 32768
};

// Column c covers samples [c * length / n, (c + 1) * length / n) of n columns.
struct Peaks {
    int64_t length = 0;
    std::vector<PeakColumn> cols;
};

// Enough columns for any picture of a take on a screen; fewer for a take with fewer samples.
constexpr size_t kPeakColumns = 2048;

// Takes a take's samples in order, in pieces of any size.
class PeakBuilder {
  public:
    explicit PeakBuilder(int64_t length, size_t columns = kPeakColumns);
    void Add(const int16_t *s, size_t n);
    Peaks Finish();

  private:
    void Close();
    Peaks p_;
    int64_t at_ = 0, colEnd_ = 0;
    size_t col_ = 0;
    int min_ = 0, max_ = 0;
    double sumSq_ = 0;
    int64_t count_ = 0;
};

// The samples [from, to) of the take drawn across width columns: each pixel column combines the
// stored columns it covers (at least the one it falls in).
std::vector<PeakColumn> PeaksAcross(const Peaks &p, int64_t from, int64_t to, int width);

// The cache file: entries keyed by stamp and length. A malformed file reads as empty; Save
// writes a temporary file and renames it, so a reader never sees half a file.
class PeakCache {
  public:
    explicit PeakCache(std::string path);
    const Peaks *Find(const tagSTAMP &st, int64_t length) const;
    void Put(const tagSTAMP &st, Peaks p);
    // Keeps only the entries whose stamp and length are in keep (nullptr keeps all).
    bool Save(const std::map<uint64_t, int64_t> *keep = nullptr);
    bool Dirty() const { return dirty_; }
    size_t Size() const { return entries_.size(); }
    static uint64_t Key(const tagSTAMP &st);

  private:
    std::string path_;
    std::map<uint64_t, Peaks> entries_;
    bool dirty_ = false;
};

constexpr const char *kPeakCacheName = "peaks.cache";

} // namespace qvtool

#endif
