// Disk and buffer commands: drive start-up and recalibration, sector transfers between the
// disk and the host, between the disk and the sector buffer (in the background, with a busy
// bit), and between the buffer and the host.
#include <algorithm>

#include "commands.h"

namespace qvemu {

namespace {

constexpr uint64_t kRecalibrateUs = 200000;
constexpr uint16_t kRecalDone = 1, kRecalRunning = 2;

// Card time the drive takes to move n sectors at disk_mb_per_s (millions of bytes a
// second, so bytes / speed is microseconds); 0 without a speed: as fast as the host.
uint64_t DriveUs(const State &s, uint32_t n) {
    return s.cfg.disk_mb_per_s ? uint64_t{n} * kSectorBytes / s.cfg.disk_mb_per_s : 0;
}

// Sectors from first on, of n, that the drive can reach now.
uint32_t Reachable(const State &s, uint32_t first, uint32_t n) {
    if (!s.DriveReady() || first >= s.cfg.sectors)
        return 0;
    return std::min(n, s.cfg.sectors - first);
}

// Why sector n cannot be moved now (0: it can).
uint16_t SectorProblem(const State &s, uint32_t n) {
    if (!s.DriveReady())
        return kDiskErrNotReady;
    if (n >= s.cfg.sectors)
        return kDiskErrRange;
    return 0;
}

void NextReadSector(State &s, Exchange &ex) {
    uint32_t n = ex.cursor;
    const uint8_t *b = nullptr;
    bool ok =
        ex.live && SectorProblem(s, n) == 0 && !s.drive.TransferFails(n) && (b = s.drive.ReadAheadSector(n, ex.left));
    s.ReplySector(ok ? b : nullptr);
    s.ReplyW(ok ? 1 : 0);
    if (!ok && ex.live)
        s.drive.Error(SectorProblem(s, n) ? SectorProblem(s, n) : kDiskErrTransfer, n);
    ++ex.cursor;
    --ex.left;
    if (!ok || ex.left == 0)
        ex.onDrain = nullptr;
}

void WriteSectorData(State &s, Exchange &ex) {
    uint8_t b[kSectorBytes];
    PackWords(ex.data.begin(), kSectorBytes / 2, b);
    ex.data.clear();
    uint32_t n = ex.cursor;
    bool ok = ex.live && SectorProblem(s, n) == 0 && !s.drive.TransferFails(n) && s.drive.WriteBehindSector(n, b);
    // The transfer's last sector reports success only once every sector is in the image.
    if (ok && ex.left == 1)
        ok = s.drive.FlushWrites();
    if (!ok && ex.live)
        s.drive.Error(SectorProblem(s, n) ? SectorProblem(s, n) : kDiskErrTransfer, n);
    s.ReplyW(ok ? 1 : 0);
    ++ex.cursor;
    --ex.left;
    if (ok && ex.left > 0) {
        s.dec.stage = Stage::Data;
        ex.dataWant = kSectorBytes / 2;
    }
}

void WriteBufferData(State &s, Exchange &ex) {
    if (ex.live) {
        s.bufferZeroSectors = 0;
        for (size_t i = 0; i < ex.data.size() && i < s.buffer.size(); ++i)
            s.buffer[i] = static_cast<uint16_t>(ex.data[i] & 0xFFFF);
    }
    ex.data.clear();
}

} // namespace

// The size comes once the drive has started; an absent drive reports 0.
void CmdInitDrive(State &s, Exchange &) {
    uint64_t ready = s.now + static_cast<uint64_t>(s.cfg.drive_startup_ms) * 1000;
    s.regs.replyReadyUs = ready;
    s.drive.Start(!s.cfg.drive_absent, ready);
    s.Deadline(ready);
    s.ReplyW(s.cfg.drive_absent ? 0 : s.cfg.sectors);
}

void CmdRecalibrate(State &s, Exchange &) {
    s.SetBusy(kBusyRecalibrate, kRecalibrateUs);
    s.drive.SetRecalStat(kRecalDone);
}

void CmdRecalStat(State &s, Exchange &) {
    s.ReplyL(s.BusyWith(kBusyRecalibrate) ? kRecalRunning : s.drive.RecalStat());
}

void CmdReadSect(State &s, Exchange &ex) {
    s.drive.DropReadAhead();   // read ahead only within one transfer: the image is read as it is now
    s.ReplyW(ex.live ? 1 : 0); // ready
    ex.cursor = ex.W(0);
    ex.left = ex.W(1);
    if (ex.left > 0)
        ex.onDrain = NextReadSector;
}

void CmdWriteSect(State &s, Exchange &ex) {
    s.ReplyW(ex.live ? 1 : 0); // ready
    ex.cursor = ex.W(0);
    ex.left = ex.W(1);
    if (ex.left > 0) {
        s.dec.stage = Stage::Data;
        ex.dataWant = kSectorBytes / 2;
        ex.onData = WriteSectorData;
    }
}

// A bad sector comes into the buffer as zeros; the first failing sector of the range is kept
// for the disk error read. The range moves in one transfer, so a scan of a whole drive costs
// one read per step, not one per sector.
void CmdReadSect2Buf(State &s, Exchange &ex) {
    uint32_t first = ex.W(0);
    uint32_t n = std::min<uint32_t>(ex.L(1), kBufferSectors);
    uint32_t good = Reachable(s, first, n);
    s.SetBusy(kBusyDiskBuffer, DriveUs(s, n));
    if (good == n && n > 0 && s.drive.InHole(off_t{first} * kSectorBytes, off_t{n} * kSectorBytes)) {
        // A hole reads as zeros, bad sectors included: a scan of a sparse image moves nothing.
        if (s.bufferZeroSectors < n) {
            std::fill(s.buffer.begin(), s.buffer.begin() + n * (kSectorBytes / 2), 0);
            s.bufferZeroSectors = n;
        }
        for (uint32_t i = 0; i < n; ++i)
            if (s.drive.SectorBad(first + i))
                s.drive.Error(kDiskErrSurface, first + i);
        return;
    }
    s.bufferZeroSectors = 0;
    std::vector<uint8_t> &b = s.diskScratch;
    b.assign(static_cast<size_t>(n) * kSectorBytes, 0);
    bool read = good == 0 || s.drive.ReadSectors(first, std::span(b).first(size_t{good} * kSectorBytes));
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t sect = first + i;
        uint8_t *p = b.data() + static_cast<size_t>(i) * kSectorBytes;
        uint16_t problem = i < good ? 0 : SectorProblem(s, sect);
        if (!problem && (!read || s.drive.SectorBad(sect)))
            problem = kDiskErrSurface;
        if (problem) {
            s.drive.Error(problem, sect);
            std::fill(p, p + kSectorBytes, 0);
        }
        UnpackWords(p, kSectorBytes / 2, s.buffer.data() + size_t{i} * (kSectorBytes / 2));
    }
}

void CmdWriteSectFromBuf(State &s, Exchange &ex) {
    uint32_t first = ex.W(0);
    uint32_t n = std::min<uint32_t>(ex.L(1), kBufferSectors);
    uint32_t good = Reachable(s, first, n);
    // Zeros over a hole leave it a hole: then there is nothing to write.
    bool zerosOverHole = good > 0 && s.bufferZeroSectors >= good &&
                         s.drive.InHole(off_t{first} * kSectorBytes, off_t{good} * kSectorBytes);
    if (good > 0 && !zerosOverHole) {
        std::vector<uint8_t> &b = s.diskScratch;
        b.resize(static_cast<size_t>(good) * kSectorBytes);
        PackWords(s.buffer.data(), size_t{good} * (kSectorBytes / 2), b.data());
        if (!s.drive.DriveWrite(first, b))
            s.drive.Error(kDiskErrTransfer, first);
    }
    if (good < n)
        s.drive.Error(SectorProblem(s, first + good), first + good);
    s.SetBusy(kBusyDiskBuffer, DriveUs(s, n));
}

void CmdReadBuf(State &s, Exchange &ex) {
    uint16_t n = ex.L(0);
    int changed = s.cfg.changed_readback_word;
    for (uint32_t i = 0; i < n; ++i) {
        uint16_t w = ex.live ? s.buffer[i] : 0;
        if (ex.live && changed >= 0 && i == static_cast<uint32_t>(changed))
            w ^= 0x0001;
        s.ReplyData(w);
    }
}

void CmdWriteBuf(State &s, Exchange &ex) {
    uint16_t n = ex.L(0);
    if (n > 0) {
        s.dec.stage = Stage::Data;
        ex.dataWant = n;
        ex.onData = WriteBufferData;
    }
}

} // namespace qvemu
