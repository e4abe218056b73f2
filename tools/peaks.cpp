/*
 * Boils a take's samples down to columns of minimum, maximum and RMS, resamples those for a
 * picture's width and keeps them in a file between runs. PeakBuilder takes the samples in order
 * through Add, closes a column whenever its last sample has passed, and hands over the result once
 * in Finish. PeakCache loads its file when constructed, answers from memory and writes back only
 * in Save.
 */
#include "peaks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace qvtool {

// A take shorter than the column count gets one column per sample, so each column covers at least
// one. With 10 samples in 4 columns the ends fall at 2, 5, 7 and 10. A length of zero or less
// gives no columns.
PeakBuilder::PeakBuilder(int64_t length, size_t columns) {
    p_.length = std::max<int64_t>(length, 0);
    size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(columns), p_.length));
    p_.cols.resize(n);
    colEnd_ = n ? p_.length / static_cast<int64_t>(n) : 0;
}

// Stores the running values as the current column, resets them and works out where the next column
// ends. Needs col_ to be within the columns. The __int128 keeps the product of column and length
// from overflowing.
void PeakBuilder::Close() {
    PeakColumn &c = p_.cols[col_];
    c.min = static_cast<int16_t>(min_);
    c.max = static_cast<int16_t>(max_);
    c.rms = count_ ? static_cast<uint16_t>(std::lround(std::sqrt(sumSq_ / static_cast<double>(count_)))) : 0;
    // Starting from 0 rather than the first sample means min is at most 0 and max at least 0 in
    // every column, which DrawWave's RMS band builds on.
    min_ = max_ = 0;
    sumSq_ = 0;
    count_ = 0;
    ++col_;
    size_t n = p_.cols.size();
    colEnd_ = static_cast<int64_t>((static_cast<__int128>(col_ + 1) * p_.length) / static_cast<__int128>(n));
}

void PeakBuilder::Add(const int16_t *s, size_t n) {
    size_t i = 0;
    // A column may span several pieces, as its running values live in members between calls.
    // Samples past the announced length are ignored once the last column is closed.
    while (i < n && col_ < p_.cols.size()) {
        // The samples of the current column in this piece, in one tight loop.
        size_t run = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n - i), colEnd_ - at_));
        int lo = min_, hi = max_;
        // Summed in integers for the run and only then added to the double; a square is at most
        // 2^30, so the run would need about 2^33 samples to overflow.
        int64_t sq = 0;
        for (size_t k = i; k < i + run; ++k) {
            int v = s[k];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            sq += static_cast<int64_t>(v) * v;
        }
        min_ = lo;
        max_ = hi;
        sumSq_ += static_cast<double>(sq);
        count_ += static_cast<int64_t>(run);
        at_ += static_cast<int64_t>(run);
        i += run;
        if (at_ == colEnd_)
            Close();
    }
}

Peaks PeakBuilder::Finish() {
    while (col_ < p_.cols.size())
        Close(); // a take read short keeps empty columns rather than none
    // Moves the columns out, so the builder is spent after this call.
    return std::move(p_);
}

std::vector<PeakColumn> PeaksAcross(const Peaks &p, int64_t from, int64_t to, int width) {
    std::vector<PeakColumn> out(static_cast<size_t>(std::max(width, 0)));
    int64_t n = static_cast<int64_t>(p.cols.size());
    from = std::clamp<int64_t>(from, 0, p.length);
    to = std::clamp<int64_t>(to, from, p.length);
    // An empty range still gives width blank columns. Returning here also keeps colOf from
    // dividing by a length of zero.
    if (n == 0 || to <= from || width <= 0)
        return out;
    auto colOf = [&](int64_t s) {
        return std::min<int64_t>(n - 1, static_cast<int64_t>((static_cast<__int128>(s) * n) / p.length));
    };
    for (int x = 0; x < width; ++x) {
        int64_t a = from + (to - from) * x / width, b = from + (to - from) * (x + 1) / width;
        // When zoomed in past one sample per pixel, a and b can be equal; the max calls then keep
        // the range at one stored column.
        int64_t c0 = colOf(a), c1 = std::max(c0, colOf(std::max(a, b - 1)));
        int lo = 0, hi = 0;
        double sq = 0;
        for (int64_t c = c0; c <= c1; ++c) {
            const PeakColumn &k = p.cols[static_cast<size_t>(c)];
            lo = std::min<int>(lo, k.min);
            hi = std::max<int>(hi, k.max);
            sq += static_cast<double>(k.rms) * k.rms;
        }
        PeakColumn &o = out[static_cast<size_t>(x)];
        o.min = static_cast<int16_t>(lo);
        o.max = static_cast<int16_t>(hi);
        // The mean is taken over the squares, each stored column weighing the same: RMS values 100
        // and 700 combine to 500.
        o.rms = static_cast<uint16_t>(std::lround(std::sqrt(sq / static_cast<double>(c1 - c0 + 1))));
    }
    return out;
}

namespace {

// The file holds the raw bytes of EntryHead and PeakColumn, so a change to either layout needs a
// different mark here, or old files would be misread.
constexpr char kMagic[8] = {'Q', 'V', 'P', 'E', 'A', 'K', 'S', '1'};

// An entry on the file: stamp (8 bytes), length (8), column count (4), then per column
// min, max and rms as 16-bit little-endian values.
struct EntryHead {
    // Packed to 8 + 8 + 4 = 20 bytes; without that the compiler would normally pad the head to 24.
    uint64_t key;
    int64_t length;
    uint32_t columns;
} __attribute__((packed));

} // namespace

PeakCache::PeakCache(std::string path) : path_(std::move(path)) {
    std::ifstream in(path_, std::ios::binary);
    if (!in)
        return;
    char magic[8];
    if (!in.read(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0)
        return;
    // Filled aside and moved into entries_ at the end, so an early return leaves the cache empty
    // instead of half loaded.
    std::map<uint64_t, Peaks> read;
    EntryHead h;
    while (in.read(reinterpret_cast<char *>(&h), sizeof h)) {
        // Checked before the resize, which bounds the memory a damaged head can ask for.
        if (h.length < 0 || h.columns > kPeakColumns || static_cast<int64_t>(h.columns) > h.length)
            return; // not a file this tool wrote: start afresh
        Peaks p;
        p.length = h.length;
        p.cols.resize(h.columns);
        if (!in.read(reinterpret_cast<char *>(p.cols.data()),
                     static_cast<std::streamsize>(h.columns * sizeof(PeakColumn))))
            return;
        read[h.key] = std::move(p);
    }
    entries_ = std::move(read);
}

uint64_t PeakCache::Key(const tagSTAMP &st) {
    uint64_t k = 0;
    // Serves as an identity only; its numeric value depends on the machine's byte order.
    std::memcpy(&k, &st, sizeof k);
    return k;
}

const Peaks *PeakCache::Find(const tagSTAMP &st, int64_t length) const {
    auto it = entries_.find(Key(st));
    // A different length counts as missing. The pointer goes stale once Save drops the entry.
    return it != entries_.end() && it->second.length == length ? &it->second : nullptr;
}

void PeakCache::Put(const tagSTAMP &st, Peaks p) {
    entries_[Key(st)] = std::move(p);
    dirty_ = true;
}

bool PeakCache::Save(const std::map<uint64_t, int64_t> *keep) {
    // Pruning marks the cache dirty, so a dropped entry alone is enough to cause a write.
    if (keep)
        for (auto it = entries_.begin(); it != entries_.end();) {
            auto k = keep->find(it->first);
            if (k == keep->end() || k->second != it->second.length) {
                it = entries_.erase(it);
                dirty_ = true;
            } else {
                ++it;
            }
        }
    if (!dirty_)
        return true;
    // Beside the target, so the rename stays within one file system; the process id keeps two
    // running tools off each other's temporary file.
    std::string tmp = path_ + ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(kMagic, sizeof kMagic);
        for (const auto &[key, p] : entries_) {
            EntryHead h{key, p.length, static_cast<uint32_t>(p.cols.size())};
            out.write(reinterpret_cast<const char *>(&h), sizeof h);
            out.write(reinterpret_cast<const char *>(p.cols.data()),
                      static_cast<std::streamsize>(p.cols.size() * sizeof(PeakColumn)));
        }
        // Flushed before the test so that errors in writing buffered data show up too. On failure
        // dirty_ stays set and a later Save tries again.
        out.flush();
        if (!out) {
            out.close();
            std::remove(tmp.c_str());
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path_, ec);
    if (ec) {
        std::remove(tmp.c_str());
        return false;
    }
    dirty_ = false;
    return true;
}

} // namespace qvtool
