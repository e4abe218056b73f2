// drive.h - the card's drive and its Sounddisk image: the image file (created sparse, locked
// so that one card drives it), the stretch last known to be a hole, the sectors of a host
// transfer read ahead or written behind, the configured faults as armed and counted, the drive's
// start-up and the disk error kept for the host's read.
#ifndef QVEMU_DRIVE_H
#define QVEMU_DRIVE_H

#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "handles.h"
#include "qvemu.h"
#include "result.h"

namespace qvemu {

// Disk error status values kept for the disk error read.
constexpr uint16_t kDiskErrSurface = 1;  // a sector of a disk-to-buffer read is bad
constexpr uint16_t kDiskErrTransfer = 2; // a sector transfer failed
constexpr uint16_t kDiskErrRange = 3;    // a sector beyond the drive
constexpr uint16_t kDiskErrNotReady = 4; // the drive has not been initialised

// The sectors of the running host transfer that move between the image and the card in one
// system call: read ahead of the host, or written behind it, up to kStageSectors at a time.
constexpr uint32_t kStageSectors = 128;
struct SectorStage {
    std::vector<uint8_t> bytes;
    uint32_t first = 0, count = 0;
    bool Holds(uint32_t n) const { return n - first < count; }
    uint8_t *At(uint32_t n) { return bytes.data() + static_cast<size_t>(n - first) * kSectorBytes; }
};

class Drive {
  public:
    // The configuration is the card's: its size, faults and speed are read as they are now.
    explicit Drive(const CardConfig &cfg) : cfg_(&cfg) {}

    Result Open(); // the image cfg.disk names
    void Close();
    const std::string &Path() const { return path_; }
    int Fd() const { return fd_.Get(); }

    // Start-up: an initialised drive is ready from readyAtUs on; an absent one never.
    void Start(bool present, uint64_t readyAtUs) {
        started_ = present;
        readyAtUs_ = readyAtUs;
    }
    bool Ready(uint64_t nowUs) const { return started_ && nowUs >= readyAtUs_; }
    void SetRecalStat(uint16_t stat) { recalStat_ = stat; }
    uint16_t RecalStat() const { return recalStat_; }
    // What a new load of the firmware leaves: not started, nothing to report.
    void Reset();

    // The first failure since the last read is kept; a later one does not overwrite it.
    void Error(uint16_t stat, uint32_t sect);
    std::pair<uint16_t, uint32_t> TakeError(); // status and sector, then both 0

    // Whole sectors from first on (bytes.size() / 512 of them); false when the range leaves the
    // drive. A read past the end of a file shortened behind the card's back gives zeros.
    bool ReadSectors(uint32_t first, std::span<uint8_t> bytes) const;
    bool WriteSectors(uint32_t first, std::span<const uint8_t> bytes);
    bool ReadSector(uint32_t n, SectorBytes b) const { return ReadSectors(n, b); }
    bool WriteSector(uint32_t n, ConstSectorBytes b) { return WriteSectors(n, b); }
    // Every write of the drive, from the host or its own work: WriteSectors within the write
    // limit; sectors past it are not written, and the write fails.
    bool DriveWrite(uint32_t first, std::span<const uint8_t> bytes);

    // Sector n of a host transfer that reads up to left sectors from n on: from the read-ahead,
    // which is filled from n on when it does not hold n. Null when the sector cannot be read.
    const uint8_t *ReadAheadSector(uint32_t n, uint32_t left);
    // The image as it is now: a new transfer reads nothing staged before it.
    void DropReadAhead() { readAhead_.count = 0; }
    // Sector n of a host transfer, written behind: false when the write limit stops it. The
    // staged sectors reach the image when the transfer ends, when kStageSectors are staged
    // or before anything else touches the image (FlushWrites, false when that write failed, the
    // failure kept for the disk error read).
    bool WriteBehindSector(uint32_t n, ConstSectorBytes b);
    bool FlushWrites();

    // Whether [at, at + len) of the image holds no data.
    bool InHole(off_t at, off_t len);
    bool SectorFails(uint32_t n) const;
    bool SectorBad(uint32_t n) const;
    // Whether this host transfer of sector n fails: a failing sector, or the transfer that
    // failing_transfer names.
    bool TransferFails(uint32_t n);
    // Sectors the write limit lets through of count (all without a limit); counted as written.
    uint32_t WriteAllowance(uint32_t count);

    // The faults as last armed from the configuration, and what is left of them.
    struct Faults {
        int64_t armedWriteLimit = -1, writesLeft = -1;
        uint64_t armedFailingTransfer = 0, transfersLeft = 0;
    };
    const Faults &FaultCounts() const { return faults_; }

    // Everything of the drive but the image file and its bytes, for a snapshot of the card.
    struct Saved {
        bool started = false;
        uint64_t readyAtUs = 0;
        uint16_t recalStat = 0, errStat = 0;
        uint32_t errSect = 0;
        Faults faults;
        SectorStage readAhead, writeBehind; // what is staged is not in the image yet
    };
    Saved Save() const {
        return {started_, readyAtUs_, recalStat_, errStat_, errSect_, faults_, readAhead_, writeBehind_};
    }
    void Restore(const Saved &v);

    // The image's data as stretches of bytes (holes left out), and an image made of them
    // again, sized to the drive; false with the cause when the file cannot be read or written.
    struct Extent {
        off_t at = 0;
        std::vector<uint8_t> bytes;
    };
    Result SaveImage(std::vector<Extent> &out) const;
    Result RestoreImage(const std::vector<Extent> &extents);

  private:
    void ArmFaults(); // a changed key counts again from now

    const CardConfig *cfg_;
    std::string path_;
    qvplat::UniqueFd fd_;
    off_t holeFrom_ = 0, holeTo_ = 0; // a stretch of the image known to hold no data
    SectorStage readAhead_, writeBehind_;
    Faults faults_;
    bool started_ = false;
    uint64_t readyAtUs_ = 0;
    uint16_t recalStat_ = 0;
    uint16_t errStat_ = 0;
    uint32_t errSect_ = 0;
};

} // namespace qvemu

#endif
