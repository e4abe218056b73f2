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

#include "drive.h"

namespace qvemu {

Result Drive::Open() {
    path_ = cfg_->disk;
    if (path_.empty())
        return Result::Fail("no disk image named");
    qvplat::UniqueFd fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd)
        return Result::Fail("cannot open or create the disk image " + path_ + ": " + std::strerror(errno));
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return Result::Fail("the disk image " + path_ + " is in use by another card");
    struct stat st {};
    off_t size = static_cast<off_t>(cfg_->sectors) * kSectorBytes;
    if (::fstat(fd.Get(), &st) != 0 || (st.st_size < size && ::ftruncate(fd.Get(), size) != 0))
        return Result::Fail("cannot size the disk image " + path_ + ": " + std::strerror(errno));
    fd_ = std::move(fd);
    return Result::Ok();
}

void Drive::Close() { fd_.Reset(); }

void Drive::Reset() {
    started_ = false;
    recalStat_ = 0;
    errStat_ = 0;
    errSect_ = 0;
}

void Drive::Error(uint16_t stat, uint32_t sect) {
    if (errStat_ != 0)
        return;
    errStat_ = stat;
    errSect_ = sect & 0xFFFFFF;
}

std::pair<uint16_t, uint32_t> Drive::TakeError() {
    std::pair<uint16_t, uint32_t> e{errStat_, errSect_};
    errStat_ = 0;
    errSect_ = 0;
    return e;
}

void Drive::Restore(const Saved &v) {
    started_ = v.started;
    readyAtUs_ = v.readyAtUs;
    recalStat_ = v.recalStat;
    errStat_ = v.errStat;
    errSect_ = v.errSect;
    faults_ = v.faults;
    readAhead_ = v.readAhead;
    writeBehind_ = v.writeBehind;
    holeFrom_ = holeTo_ = 0;
}

Result Drive::SaveImage(std::vector<Extent> &out) const {
    out.clear();
    auto fail = [&] { return Result::Fail("cannot read the disk image " + path_ + ": " + std::strerror(errno)); };
    struct stat st {};
    if (::fstat(fd_.Get(), &st) != 0)
        return fail();
    const off_t end = st.st_size; // the whole file, also what lies past the drive's end
    off_t at = 0;
    while (at < end) {
        off_t data = ::lseek(fd_.Get(), at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break; // a hole up to the end
        off_t hole = data < 0 ? -1 : ::lseek(fd_.Get(), data, SEEK_HOLE);
        if (data < 0 || hole < 0) { // the file system cannot tell: all of it is data
            data = at;
            hole = end;
        }
        Extent e{data, std::vector<uint8_t>(static_cast<size_t>(std::min(hole, end) - data))};
        size_t done = 0;
        while (done < e.bytes.size()) {
            ssize_t r =
                ::pread(fd_.Get(), e.bytes.data() + done, e.bytes.size() - done, data + static_cast<off_t>(done));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return fail();
            if (r == 0)
                break;
            done += static_cast<size_t>(r);
        }
        e.bytes.resize(done);
        out.push_back(std::move(e));
        at = hole;
    }
    return Result::Ok();
}

Result Drive::RestoreImage(const std::vector<Extent> &extents) {
    auto fail = [&] { return Result::Fail("cannot write the disk image " + path_ + ": " + std::strerror(errno)); };
    // Cut to nothing and sized again: every byte not saved is a hole, as it was.
    if (::ftruncate(fd_.Get(), 0) != 0 || ::ftruncate(fd_.Get(), static_cast<off_t>(cfg_->sectors) * kSectorBytes) != 0)
        return fail();
    holeFrom_ = holeTo_ = 0;
    readAhead_.count = 0;
    for (const Extent &e : extents) {
        size_t done = 0;
        while (done < e.bytes.size()) {
            ssize_t w =
                ::pwrite(fd_.Get(), e.bytes.data() + done, e.bytes.size() - done, e.at + static_cast<off_t>(done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return fail();
            done += static_cast<size_t>(w);
        }
    }
    return Result::Ok();
}

namespace {
// Whether the whole sectors of bytes from first on lie on the drive.
bool OnDrive(uint32_t first, size_t bytes, uint32_t sectors) {
    size_t count = bytes / kSectorBytes;
    return first < sectors && count <= sectors - first;
}
} // namespace

bool Drive::ReadSectors(uint32_t first, std::span<uint8_t> buf) const {
    if (!fd_ || !OnDrive(first, buf.size(), cfg_->sectors))
        return false;
    const size_t bytes = buf.size() / kSectorBytes * kSectorBytes;
    const off_t at = static_cast<off_t>(first) * kSectorBytes;
    size_t done = 0;
    while (done < bytes) {
        ssize_t r = ::pread(fd_.Get(), buf.data() + done, bytes - done, at + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0)
            break; // past the end of a file that was shortened behind our back: zeros
        done += static_cast<size_t>(r);
    }
    std::memset(buf.data() + done, 0, bytes - done);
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

// The last hole found is remembered, so a long run of zero sectors over one hole costs one
// seek; every write forgets it.
bool Drive::InHole(off_t at, off_t len) {
    if (at >= holeFrom_ && at + len <= holeTo_)
        return true;
    off_t data = ::lseek(fd_.Get(), at, SEEK_DATA);
    if (data < 0 && errno == ENXIO)
        data = static_cast<off_t>(cfg_->sectors) * kSectorBytes; // only a hole up to the end
    else if (data < 0)
        return false; // the file system cannot tell: write the zeros
    if (data <= at)
        return false;
    holeFrom_ = at;
    holeTo_ = data;
    return at + len <= data;
}

bool Drive::WriteSectors(uint32_t first, std::span<const uint8_t> buf) {
    if (!fd_ || !OnDrive(first, buf.size(), cfg_->sectors))
        return false;
    const auto count = static_cast<uint32_t>(buf.size() / kSectorBytes);
    readAhead_.count = 0;
    uint32_t i = 0;
    while (i < count) {
        const off_t at = static_cast<off_t>(first + i) * kSectorBytes;
        const uint8_t *p = buf.data() + static_cast<size_t>(i) * kSectorBytes;
        if (AllZero(p, kSectorBytes) && InHole(at, kSectorBytes)) {
            ++i;
            continue;
        }
        // The run of sectors up to the next zero one over a hole goes in one write.
        uint32_t j = i + 1;
        while (j < count && !AllZero(buf.data() + static_cast<size_t>(j) * kSectorBytes, kSectorBytes))
            ++j;
        const size_t bytes = static_cast<size_t>(j - i) * kSectorBytes;
        holeFrom_ = holeTo_ = 0;
        size_t done = 0;
        while (done < bytes) {
            ssize_t w = ::pwrite(fd_.Get(), p + done, bytes - done, at + static_cast<off_t>(done));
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

bool Drive::SectorFails(uint32_t n) const { return InRanges(cfg_->failing_sectors, n); }
bool Drive::SectorBad(uint32_t n) const { return InRanges(cfg_->bad_sectors, n); }

void Drive::ArmFaults() {
    if (cfg_->write_limit != faults_.armedWriteLimit)
        faults_.writesLeft = faults_.armedWriteLimit = cfg_->write_limit;
    if (cfg_->failing_transfer != faults_.armedFailingTransfer)
        faults_.transfersLeft = faults_.armedFailingTransfer = cfg_->failing_transfer;
}

bool Drive::TransferFails(uint32_t n) {
    ArmFaults();
    bool fails = SectorFails(n);
    if (faults_.transfersLeft > 0 && --faults_.transfersLeft == 0)
        fails = true;
    return fails;
}

uint32_t Drive::WriteAllowance(uint32_t count) {
    ArmFaults();
    uint32_t allowed = count;
    if (faults_.writesLeft >= 0) {
        allowed = static_cast<uint32_t>(std::min<int64_t>(count, faults_.writesLeft));
        faults_.writesLeft -= allowed;
    }
    return allowed;
}

bool Drive::DriveWrite(uint32_t first, std::span<const uint8_t> bytes) {
    const auto count = static_cast<uint32_t>(bytes.size() / kSectorBytes);
    uint32_t allowed = WriteAllowance(count);
    return (allowed == 0 || WriteSectors(first, bytes.first(size_t{allowed} * kSectorBytes))) && allowed == count;
}

// A host transfer moves one sector per handshake; the image sees one call per kStageSectors.
const uint8_t *Drive::ReadAheadSector(uint32_t n, uint32_t left) {
    if (readAhead_.Holds(n))
        return readAhead_.At(n);
    if (!FlushWrites())
        return nullptr;
    uint32_t count = std::min({left, kStageSectors, n < cfg_->sectors ? cfg_->sectors - n : 0});
    if (count == 0)
        return nullptr;
    readAhead_.bytes.resize(static_cast<size_t>(kStageSectors) * kSectorBytes);
    std::span<uint8_t> stage(readAhead_.bytes);
    if (!ReadSectors(n, stage.first(size_t{count} * kSectorBytes))) {
        count = 1; // the sector on its own, so that one bad read does not fail its neighbours
        if (!ReadSectors(n, stage.first(kSectorBytes)))
            return nullptr;
    }
    readAhead_.first = n;
    readAhead_.count = count;
    return readAhead_.At(n);
}

bool Drive::WriteBehindSector(uint32_t n, ConstSectorBytes b) {
    if (writeBehind_.count > 0 && (n != writeBehind_.first + writeBehind_.count || writeBehind_.count == kStageSectors))
        if (!FlushWrites())
            return false;
    if (WriteAllowance(1) != 1)
        return false;
    if (writeBehind_.count == 0) {
        writeBehind_.bytes.resize(static_cast<size_t>(kStageSectors) * kSectorBytes);
        writeBehind_.first = n;
    }
    std::memcpy(writeBehind_.bytes.data() + static_cast<size_t>(writeBehind_.count) * kSectorBytes, b.data(),
                kSectorBytes);
    ++writeBehind_.count;
    readAhead_.count = 0;
    return true;
}

bool Drive::FlushWrites() {
    if (writeBehind_.count == 0)
        return true;
    uint32_t count = writeBehind_.count;
    writeBehind_.count = 0;
    if (WriteSectors(writeBehind_.first,
                     std::span<const uint8_t>(writeBehind_.bytes).first(size_t{count} * kSectorBytes)))
        return true;
    Error(kDiskErrTransfer, writeBehind_.first);
    return false;
}

} // namespace qvemu
