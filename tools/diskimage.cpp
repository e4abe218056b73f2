#include "diskimage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <unistd.h>

#include "loc.h"

namespace qvtool {

const char kDiskLabel[] = QV_SDISK_LABEL;

namespace {

uint16_t U16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
int32_t S32(const uint8_t *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

bool ReadAt(int fd, std::vector<uint8_t> *buf, off_t offset, std::string *error, const std::string &path) {
    ssize_t n = ::pread(fd, buf->data(), buf->size(), offset);
    if (n < 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::memset(buf->data() + n, 0, buf->size() - static_cast<size_t>(n)); // a short image reads as zeros
    return true;
}

} // namespace

bool ReadImageTable(const std::string &path, ImageTable *table, std::string *error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open the disk image " + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> sect(kSectorBytes);
    bool ok = ReadAt(fd, &sect, 0, error, path);
    if (ok) {
        table->labelled = std::strncmp(reinterpret_cast<const char *>(sect.data()), kDiskLabel, kSectorBytes) == 0;
        ok = ReadAt(fd, &sect, kSectorBytes, error, path);
    }
    if (ok) {
        table->storedCount = U16(sect.data());
        table->head = U16(sect.data() + 2);
        size_t cnt = std::min<size_t>(table->storedCount, kMaxEntries);
        std::vector<uint8_t> img(4 + 32 * cnt);
        ok = ReadAt(fd, &img, kSectorBytes, error, path);
        for (size_t i = 0; ok && i < cnt; ++i) {
            const uint8_t *e = img.data() + 4 + 32 * i;
            ImageEntry en;
            en.ss = S32(e);
            en.len = S32(e + 4);
            en.name.assign(reinterpret_cast<const char *>(e + 8), 13);
            en.name.erase(en.name.find_last_not_of(' ') + 1);
            en.active = e[21] & 3;
            en.rateId = e[21] >> 2 & 7;
            std::memcpy(&en.stamp, e + 22, 8);
            en.next = U16(e + 30);
            table->entries.push_back(en);
        }
    }
    ::close(fd);
    return ok;
}

std::vector<std::string> CheckImageTable(const ImageTable &t, uint32_t sectors) {
    std::vector<std::string> p;
    if (!t.labelled)
        p.push_back("sector 0 does not hold the Sounddisk label: the disk is not formatted");
    if (t.storedCount > kMaxEntries)
        p.push_back("the table counts " + std::to_string(t.storedCount) + " entries, more than " +
                    std::to_string(kMaxEntries) + "; only the first " + std::to_string(kMaxEntries) + " are read");
    const size_t cnt = t.entries.size();
    const int64_t driveEnd = static_cast<int64_t>(sectors) * kSamplesPerSector;
    std::vector<bool> inChain(cnt, false);
    int64_t prevEnd = 0;
    uint16_t i = t.head, from = kChainEnd;
    auto who = [&](uint16_t k) { return "take " + std::to_string(k) + " ('" + t.entries[k].name + "')"; };
    while (i != kChainEnd) {
        std::string link = from == kChainEnd ? "the table's first take" : "the take after " + who(from);
        if (i >= cnt) {
            p.push_back(link + " is entry " + std::to_string(i) + ", beyond the table's " + std::to_string(cnt) +
                        " entries");
            break;
        }
        if (inChain[i]) {
            p.push_back("the chain runs in a circle: " + link + " is " + who(i) + " again");
            break;
        }
        inChain[i] = true;
        const ImageEntry &e = t.entries[i];
        if (e.Empty())
            p.push_back(who(i) + " is in the chain but marked empty");
        else {
            if (e.len < 1)
                p.push_back(who(i) + " has length " + std::to_string(e.len) + ", below 1");
            if (e.ss < static_cast<int64_t>(kTakeAreaSector) * kSamplesPerSector)
                p.push_back(who(i) + " starts at sample " + std::to_string(e.ss) + ", before the take area (sample " +
                            std::to_string(kTakeAreaSector * kSamplesPerSector) + ")");
            if (e.ss < prevEnd)
                p.push_back(who(i) + " starts at sample " + std::to_string(e.ss) +
                            ", inside the take before it (which ends at " + std::to_string(prevEnd) + ")");
            if (static_cast<int64_t>(e.ss) + e.len > driveEnd)
                p.push_back(who(i) + " ends at sample " + std::to_string(static_cast<int64_t>(e.ss) + e.len) +
                            ", beyond the end of the drive (" + std::to_string(driveEnd) + ")");
            prevEnd = std::max<int64_t>(prevEnd, static_cast<int64_t>(e.ss) + e.len);
        }
        from = i;
        i = e.next;
    }
    for (size_t k = 0; k < cnt; ++k) {
        if (!t.entries[k].Empty() && !inChain[k])
            p.push_back(who(static_cast<uint16_t>(k)) + " is neither in the chain nor marked empty");
    }
    std::set<std::string> stamps;
    for (size_t k = 0; k < cnt; ++k) {
        const ImageEntry &e = t.entries[k];
        if (!e.Empty() && inChain[k] && e.active != 2 && !stamps.insert(StampHex(e.stamp)).second)
            p.push_back(who(static_cast<uint16_t>(k)) + " has the stamp " + StampHex(e.stamp) + " of another take");
    }
    return p;
}

bool ImageInUse(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

} // namespace qvtool
