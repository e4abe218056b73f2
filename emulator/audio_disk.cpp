// The audio engine's disk access: tracks read the Sounddisk ahead in large reads, record
// channels write it in whole sectors.
#include <algorithm>
#include <cstring>

#include "audio_engine.h"
#include "runaudio.h"

namespace qvemu {

namespace {

constexpr int64_t kReadAheadSectors = 128;
constexpr int64_t kRecordSectors = 128;

// The disk's bytes (high byte first) into samples, where they were read: one buffer the
// size of the window, so that the eight tracks' windows stay in the cache.
QVEMU_VECTOR_LOOP void FromDisk(int16_t *samples, size_t n) {
    for (size_t i = 0; i < n; ++i)
        samples[i] = static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(samples[i])));
}

// Rounds down below zero too, where plain division would round toward zero: address -1 gives
// -kSectorSamples / kSectorSamples = -1, not 0. Fill and Put rely on a sector start at or below
// the address.
int64_t SectorOf(int64_t addr) {
    return addr >= 0 ? addr / kSectorSamples : (addr - kSectorSamples + 1) / kSectorSamples;
}

} // namespace

DiskStream::DiskStream() : samples_(kReadAheadSectors * kSectorSamples) {}

// Served from the window when all n samples lie in it; otherwise the window moves to the sector
// holding addr. Nothing is checked after Fill, so n plus the offset of addr in that sector must
// fit in the window. The pointer holds until a later Read refills.
const int16_t *DiskStream::Read(const State &s, int64_t addr, uint32_t n) {
    if (addr < first_ || addr + n > first_ + count_)
        Fill(s, addr);
    return samples_.data() + (addr - first_);
}

void DiskStream::Fill(const State &s, int64_t addr) {
    int64_t sec0 = SectorOf(addr);
    first_ = sec0 * kSectorSamples;
    // The whole window counts as filled whatever the drive gives, so silence is kept like data and
    // not asked for again at each block.
    count_ = static_cast<int64_t>(samples_.size());
    // [lo, hi) is the part the disk has. With sec0 = -2, lo is 0 and the first two sectors of the
    // window become silence; with sec0 past the last sector, hi falls below lo and nothing is
    // read.
    int64_t lo = std::max<int64_t>(sec0, 0);
    int64_t hi = std::min<int64_t>(sec0 + kReadAheadSectors, s.cfg.sectors);
    if (!s.DriveReady() || hi < lo)
        hi = lo;
    // Only what the read leaves is cleared: the sectors before the disk's start and after its end.
    int16_t *at = samples_.data() + (lo - sec0) * kSectorSamples,
            *past = samples_.data() + (hi - sec0) * kSectorSamples;
    std::fill(samples_.data(), at, int16_t{0});
    std::fill(past, samples_.data() + samples_.size(), int16_t{0});
    if (hi > lo) {
        const auto n = static_cast<size_t>(hi - lo) * kSectorSamples;
        if (!s.drive.ReadSectors(static_cast<uint32_t>(lo), {reinterpret_cast<uint8_t *>(at), n * 2}))
            std::fill_n(at, n, int16_t{0});
        FromDisk(at, n);
        for (int64_t k = lo; k < hi; ++k)
            if (s.drive.SectorFails(static_cast<uint32_t>(k)))
                std::fill_n(samples_.data() + (k - sec0) * kSectorSamples, kSectorSamples, int16_t{0});
    }
}

RecordWriter::RecordWriter() : bytes_(kRecordSectors * kSectorBytes) {}

// Samples stay in the buffer until a gap in the addresses, a full buffer or a call to Flush, so
// the end of a recording needs that call.
void RecordWriter::Put(State &s, int64_t addr, const int16_t *v, uint32_t n) {
    const int64_t cap = kRecordSectors * kSectorSamples;
    while (n > 0) {
        if (hi_ > lo_ && (addr != base_ + hi_ || hi_ == cap))
            Flush(s);
        if (hi_ == lo_) {
            // The buffer starts on a sector boundary even when addr does not; lo_ remembers how
            // far into the first sector the data begins.
            base_ = SectorOf(addr) * kSectorSamples;
            lo_ = hi_ = addr - base_;
        }
        auto take = static_cast<uint32_t>(std::min<int64_t>(n, cap - hi_));
        for (uint32_t i = 0; i < take; ++i) {
            auto u = static_cast<uint16_t>(v[i]);
            bytes_[2 * (hi_ + i)] = static_cast<uint8_t>(u >> 8);
            bytes_[2 * (hi_ + i) + 1] = static_cast<uint8_t>(u & 0xFF);
        }
        hi_ += take;
        addr += take;
        v += take;
        n -= take;
    }
}

// Completes the partly filled end sectors, then writes what the drive accepts and reports the
// rest.
void RecordWriter::Flush(State &s) {
    if (hi_ == lo_)
        return;
    int64_t firstIdx = lo_ / kSectorSamples, lastIdx = (hi_ - 1) / kSectorSamples;
    int64_t sec0 = base_ / kSectorSamples;
    uint8_t old[kSectorBytes];
    // Bytes outside [lo_, hi_) are leftovers of earlier use and must be replaced before a whole
    // sector goes out. With lo_ = 3 and hi_ = 10 in one sector, bytes 0 to 5 and those from 20 on
    // come from the disk, or are zero if it cannot be read.
    auto keepOld = [&](int64_t idx, size_t from, size_t to) {
        int64_t n = sec0 + idx;
        if (n < 0 || n >= s.cfg.sectors || !s.DriveReady() || !s.drive.ReadSector(static_cast<uint32_t>(n), old))
            std::memset(old, 0, sizeof old);
        std::memcpy(bytes_.data() + idx * kSectorBytes + from, old + from, to - from);
    };
    if (lo_ % kSectorSamples)
        keepOld(firstIdx, 0, static_cast<size_t>(lo_ % kSectorSamples) * 2);
    if (hi_ % kSectorSamples)
        keepOld(lastIdx, static_cast<size_t>(hi_ % kSectorSamples) * 2, kSectorBytes);
    // Runs of sectors the drive takes go out in one write each.
    int64_t runFrom = -1;
    auto writeRun = [&](int64_t endIdx) {
        if (runFrom < 0)
            return;
        std::span<const uint8_t> run(bytes_.data() + runFrom * kSectorBytes,
                                     static_cast<size_t>(endIdx - runFrom) * kSectorBytes);
        if (!s.drive.DriveWrite(static_cast<uint32_t>(sec0 + runFrom), run))
            s.drive.Error(kDiskErrTransfer, static_cast<uint32_t>(sec0 + runFrom));
        runFrom = -1;
    };
    for (int64_t idx = firstIdx; idx <= lastIdx; ++idx) {
        int64_t n = sec0 + idx;
        // The range is tested before the cast to unsigned. If only the third of five sectors
        // fails, the first two go out in one write, the third is reported and the last two follow
        // in another.
        uint16_t problem = !s.DriveReady()                                 ? kDiskErrNotReady
                           : n < 0 || n >= s.cfg.sectors                   ? kDiskErrRange
                           : s.drive.SectorFails(static_cast<uint32_t>(n)) ? kDiskErrTransfer
                                                                           : 0;
        if (problem) {
            writeRun(idx);
            s.drive.Error(problem, static_cast<uint32_t>(std::max<int64_t>(n, 0)));
        } else if (runFrom < 0) {
            runFrom = idx;
        }
    }
    writeRun(lastIdx + 1);
    // Refused samples are dropped here as well, not kept for another try.
    lo_ = hi_ = 0;
}

} // namespace qvemu
