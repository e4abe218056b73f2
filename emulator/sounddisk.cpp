// The Sounddisk: a disk image file of the configured size, created sparse when missing and
// locked so that one process drives it. Sector n lies at offset 512 * n as the host sees it in
// memory after reading it. Writes reach the file before the command reports success.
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

bool State::ReadSector(uint32_t n, uint8_t *buf512) const {
    if (diskFd < 0 || n >= cfg.sectors)
        return false;
    ssize_t r = ::pread(diskFd, buf512, kSectorBytes, static_cast<off_t>(n) * kSectorBytes);
    if (r < 0)
        return false;
    std::memset(buf512 + r, 0, kSectorBytes - static_cast<size_t>(r));
    return true;
}

bool State::WriteSector(uint32_t n, const uint8_t *buf512) {
    if (diskFd < 0 || n >= cfg.sectors)
        return false;
    return ::pwrite(diskFd, buf512, kSectorBytes, static_cast<off_t>(n) * kSectorBytes) ==
           static_cast<ssize_t>(kSectorBytes);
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

} // namespace qvemu
