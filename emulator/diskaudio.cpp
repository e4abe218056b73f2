// Samples on the Sounddisk by sample address, for the commands that work on audio in place:
// the envelope read-back, merge and the noise-gate scan. Reads and writes go through the same
// sector access as the disk commands, one sector at a time.
#include <algorithm>
#include <cstring>

#include "runaudio.h"

namespace qvemu {

// Keeps one sector in buf_, so a run of rising addresses reads each sector once. A negative
// address or a drive that is not ready gives 0 and leaves the buffer as it was.
int16_t SampleReader::At(int64_t addr) {
    if (addr < 0 || !s_.DriveReady())
        return 0;
    int64_t sector = addr / kSectorSamples;
    if (sector != sector_) {
        // Set before the read: a sector that fails stays buffered as silence and is not tried
        // again until another one is asked for.
        sector_ = sector;
        bool ok = sector < s_.cfg.sectors && !s_.drive.SectorFails(static_cast<uint32_t>(sector)) &&
                  s_.drive.ReadSector(static_cast<uint32_t>(sector), buf_);
        if (!ok)
            std::memset(buf_, 0, sizeof buf_);
    }
    size_t i = static_cast<size_t>(addr % kSectorSamples) * 2;
    return static_cast<int16_t>((buf_[i] << 8) | buf_[i + 1]);
}

// The old sector must be written out first, as the new one replaces it in buf_. Reading the whole
// sector keeps the samples that Put leaves alone.
bool SampleWriter::Load(int64_t sector) {
    if (!Flush())
        return false;
    uint16_t problem = 0;
    if (!s_.DriveReady())
        problem = kDiskErrNotReady;
    else if (sector < 0 || sector >= s_.cfg.sectors)
        problem = kDiskErrRange;
    else if (!s_.drive.ReadSector(static_cast<uint32_t>(sector), buf_))
        problem = kDiskErrTransfer;
    if (problem) {
        s_.drive.Error(problem, static_cast<uint32_t>(std::max<int64_t>(sector, 0)));
        failed_ = true;
        return false;
    }
    sector_ = sector;
    return true;
}

bool SampleWriter::Put(int64_t addr, int16_t v) {
    if (failed_)
        return false;
    // Division rounds toward zero, so address -1 would land in sector 0; as sector -1 it fails in
    // Load as out of range.
    int64_t sector = addr < 0 ? -1 : addr / kSectorSamples;
    if ((addr < 0 || sector != sector_) && !Load(sector))
        return false;
    // With 256 samples to a sector, address 300 is bytes 88 and 89 of sector 1, high byte first.
    size_t i = static_cast<size_t>(addr % kSectorSamples) * 2;
    auto u = static_cast<uint16_t>(v);
    buf_[i] = static_cast<uint8_t>(u >> 8);
    buf_[i + 1] = static_cast<uint8_t>(u & 0xFF);
    dirty_ = true;
    return true;
}

bool SampleWriter::Flush() {
    if (failed_)
        return false;
    if (!dirty_)
        return true;
    dirty_ = false;
    auto n = static_cast<uint32_t>(sector_);
    // A transfer set to fail never reaches the image, and failed_ then refuses all later work.
    if (s_.drive.TransferFails(n) || !s_.drive.DriveWrite(n, buf_)) {
        s_.drive.Error(kDiskErrTransfer, n);
        failed_ = true;
        return false;
    }
    ++written_;
    return true;
}

int64_t SamplesOnDrive(const State &s, int64_t addr, int64_t want) {
    int64_t end = static_cast<int64_t>(s.cfg.sectors) * kSectorSamples;
    if (addr < 0 || addr >= end || want <= 0)
        return 0;
    // Comparing with what is left avoids addr + want, which could overflow.
    return std::min(want, end - addr);
}

} // namespace qvemu
