// The Sounddisk: a disk image file of the configured size, created sparse when missing and
// locked so that one process drives it. Sector n lies at offset 512 * n as the host sees it in
// memory after reading it. Writes reach the file before the command reports success; an
// all-zero sector written over a hole is left a hole, so a sparse image stays sparse when a
// format reads and writes back every sector.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cardstate.h"

namespace qvemu {

bool State::OpenDisk(std::string *error) {
    diskPath = cfg.disk;
    if (diskPath.empty()) {
        if (error)
            *error = "no disk image named";
        return false;
    }
    int fd = ::open(diskPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = "cannot open or create the disk image " + diskPath + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (error)
            *error = "the disk image " + diskPath + " is in use by another card";
        ::close(fd);
        return false;
    }
    struct stat st {};
    off_t size = static_cast<off_t>(cfg.sectors) * kSectorBytes;
    if (::fstat(fd, &st) != 0 || (st.st_size < size && ::ftruncate(fd, size) != 0)) {
        if (error)
            *error = "cannot size the disk image " + diskPath + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    diskFd = fd;
    return true;
}

void State::CloseDisk() {
    if (diskFd >= 0)
        ::close(diskFd); // releases the lock
    diskFd = -1;
}

bool State::ReadSector(uint32_t n, uint8_t *buf512) const { return ReadSectors(n, 1, buf512); }

bool State::WriteSector(uint32_t n, const uint8_t *buf512) { return WriteSectors(n, 1, buf512); }

bool State::ReadSectors(uint32_t first, uint32_t count, uint8_t *buf) const {
    if (diskFd < 0 || first >= cfg.sectors || count > cfg.sectors - first)
        return false;
    const size_t bytes = static_cast<size_t>(count) * kSectorBytes;
    const off_t at = static_cast<off_t>(first) * kSectorBytes;
    size_t done = 0;
    while (done < bytes) {
        ssize_t r = ::pread(diskFd, buf + done, bytes - done, at + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0)
            break; // past the end of a file that was shortened behind our back: zeros
        done += static_cast<size_t>(r);
    }
    std::memset(buf + done, 0, bytes - done);
    return true;
}

namespace {
bool AllZero(const uint8_t *p, size_t n) {
    static const uint8_t kZero[kSectorBytes] = {};
    for (; n >= kSectorBytes; p += kSectorBytes, n -= kSectorBytes)
        if (std::memcmp(p, kZero, kSectorBytes) != 0)
            return false;
    return n == 0 || std::memcmp(p, kZero, n) == 0;
}
} // namespace

// Whether [at, at + len) of the image holds no data. The last hole found is remembered, so a
// long run of zero sectors over one hole costs one seek; every write forgets it.
bool State::InHole(off_t at, off_t len) {
    if (at >= holeFrom && at + len <= holeTo)
        return true;
    off_t data = ::lseek(diskFd, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO)
        data = static_cast<off_t>(cfg.sectors) * kSectorBytes; // only a hole up to the end
    else if (data < 0)
        return false; // the file system cannot tell: write the zeros
    if (data <= at)
        return false;
    holeFrom = at;
    holeTo = data;
    return at + len <= data;
}

bool State::WriteSectors(uint32_t first, uint32_t count, const uint8_t *buf) {
    if (diskFd < 0 || first >= cfg.sectors || count > cfg.sectors - first)
        return false;
    readAhead.count = 0;
    uint32_t i = 0;
    while (i < count) {
        const off_t at = static_cast<off_t>(first + i) * kSectorBytes;
        const uint8_t *p = buf + static_cast<size_t>(i) * kSectorBytes;
        if (AllZero(p, kSectorBytes) && InHole(at, kSectorBytes)) {
            ++i;
            continue;
        }
        // The run of sectors up to the next zero one over a hole goes in one write.
        uint32_t j = i + 1;
        while (j < count && !AllZero(buf + static_cast<size_t>(j) * kSectorBytes, kSectorBytes))
            ++j;
        const size_t bytes = static_cast<size_t>(j - i) * kSectorBytes;
        holeFrom = holeTo = 0;
        size_t done = 0;
        while (done < bytes) {
            ssize_t w = ::pwrite(diskFd, p + done, bytes - done, at + static_cast<off_t>(done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += static_cast<size_t>(w);
        }
        i = j;
    }
    return true;
}

namespace {
bool InRanges(const std::vector<SectorRange> &ranges, uint32_t n) {
    for (const auto &r : ranges)
        if (r.Contains(n))
            return true;
    return false;
}
} // namespace

bool State::SectorFails(uint32_t n) const { return InRanges(cfg.failing_sectors, n); }
bool State::SectorBad(uint32_t n) const { return InRanges(cfg.bad_sectors, n); }

// A changed key counts again from now.
void State::ArmDiskFaults() {
    if (cfg.write_limit != armedWriteLimit)
        writesLeft = armedWriteLimit = cfg.write_limit;
    if (cfg.failing_transfer != armedFailingTransfer)
        transfersLeft = armedFailingTransfer = cfg.failing_transfer;
}

bool State::TransferFails(uint32_t n) {
    ArmDiskFaults();
    bool fails = SectorFails(n);
    if (transfersLeft > 0 && --transfersLeft == 0)
        fails = true;
    return fails;
}

uint32_t State::WriteAllowance(uint32_t count) {
    ArmDiskFaults();
    uint32_t allowed = count;
    if (writesLeft >= 0) {
        allowed = static_cast<uint32_t>(std::min<int64_t>(count, writesLeft));
        writesLeft -= allowed;
    }
    return allowed;
}

bool State::DriveWrite(uint32_t first, uint32_t count, const uint8_t *buf) {
    uint32_t allowed = WriteAllowance(count);
    return (allowed == 0 || WriteSectors(first, allowed, buf)) && allowed == count;
}

// A host transfer moves one sector per handshake; the image sees one call per kStageSectors.
const uint8_t *State::ReadAheadSector(uint32_t n, uint32_t left) {
    if (readAhead.Holds(n))
        return readAhead.At(n);
    if (!FlushWrites())
        return nullptr;
    uint32_t count = std::min({left, kStageSectors, n < cfg.sectors ? cfg.sectors - n : 0});
    if (count == 0)
        return nullptr;
    readAhead.bytes.resize(static_cast<size_t>(kStageSectors) * kSectorBytes);
    if (!ReadSectors(n, count, readAhead.bytes.data())) {
        count = 1; // the sector on its own, so that one bad read does not fail its neighbours
        if (!ReadSectors(n, count, readAhead.bytes.data()))
            return nullptr;
    }
    readAhead.first = n;
    readAhead.count = count;
    return readAhead.At(n);
}

bool State::WriteBehindSector(uint32_t n, const uint8_t *buf512) {
    if (writeBehind.count > 0 && (n != writeBehind.first + writeBehind.count || writeBehind.count == kStageSectors))
        if (!FlushWrites())
            return false;
    if (WriteAllowance(1) != 1)
        return false;
    if (writeBehind.count == 0) {
        writeBehind.bytes.resize(static_cast<size_t>(kStageSectors) * kSectorBytes);
        writeBehind.first = n;
    }
    std::memcpy(writeBehind.bytes.data() + static_cast<size_t>(writeBehind.count) * kSectorBytes, buf512, kSectorBytes);
    ++writeBehind.count;
    readAhead.count = 0;
    return true;
}

bool State::FlushWrites() {
    if (writeBehind.count == 0)
        return true;
    uint32_t count = writeBehind.count;
    writeBehind.count = 0;
    if (WriteSectors(writeBehind.first, count, writeBehind.bytes.data()))
        return true;
    DiskError(kDiskErrTransfer, writeBehind.first);
    return false;
}

} // namespace qvemu
