/*
 * Reads a disk image straight from its file and turns the allocation table into a verdict, lines
 * of text and a list of takes that can be read back. ReadImageTable keeps the table both as raw
 * bytes and as decoded entries. JudgeImageTable hands the bytes to qvdisk::CheckTable, whose
 * findings come back through the callback Say and are worded from the decoded entries, so both
 * forms must describe the same table. ReadImageSamples and ImageInUse open the file anew and need
 * no table.
 */
#include "diskimage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "loc.h"
#include "tablecheck.h"
#include "unfinished.h"

namespace qvtool {

const char kDiskLabel[] = QV_SDISK_LABEL;

namespace {

// Low byte first: 0x34 0x12 gives 0x1234. Samples are stored the other way round.
uint16_t U16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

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

// Entries are appended, so table must come in with none. A false return can leave it partly
// filled, with labelled set and the count still 0.
bool ReadImageTable(const std::string &path, ImageTable *table, std::string *error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open the disk image " + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> sect(kSectorBytes);
    bool ok = ReadAt(fd, &sect, 0, error, path);
    if (ok) {
        // The comparison ends at the label's closing zero, so the rest of the sector does not
        // matter.
        table->labelled = std::strncmp(reinterpret_cast<const char *>(sect.data()), kDiskLabel, kSectorBytes) == 0;
        ok = ReadAt(fd, &sect, kSectorBytes, error, path);
    }
    if (ok) {
        table->storedCount = U16(sect.data());
        table->head = U16(sect.data() + 2);
        // The clamp bounds the read whatever the file claims: at most 4 + 32 * 2031 = 64996 bytes,
        // which stays within sectors 1 to 127, below the take area at 128.
        const uint16_t cnt = std::min<uint16_t>(table->storedCount, kMaxEntries);
        table->image.assign(4 + 32 * size_t{cnt}, 0);
        ok = ReadAt(fd, &table->image, kSectorBytes, error, path);
        for (uint16_t i = 0; ok && i < cnt; ++i) {
            const qvdisk::Entry d = qvdisk::EntryAt(table->image.data(), i);
            ImageEntry en;
            en.ss = d.ss;
            en.len = d.len;
            en.name.assign(d.name, sizeof d.name);
            // For an all-blank name the search gives npos, npos + 1 wraps to 0 and the whole name
            // is erased.
            en.name.erase(en.name.find_last_not_of(' ') + 1);
            en.active = d.active;
            en.rateId = d.rateId;
            std::memcpy(&en.stamp, d.stamp, sizeof en.stamp);
            en.next = d.next;
            table->entries.push_back(en);
        }
    }
    ::close(fd);
    return ok;
}

namespace {

struct Words {
    const ImageTable &t;
    int64_t driveEnd;
    std::vector<std::pair<qvdisk::Finding, std::string>> lines;
    std::string Who(uint16_t k) const { return "take " + std::to_string(k) + " ('" + t.entries[k].name + "')"; }
};

// v changes its meaning with the finding: an entry index, a length or a sample address. ctx is the
// Words that JudgeImageTable passed in.
void Say(void *ctx, qvdisk::Finding what, uint16_t k, int64_t v) {
    using F = qvdisk::Finding;
    auto &w = *static_cast<Words *>(ctx);
    const std::string cnt = std::to_string(w.t.entries.size());
    std::string text;
    switch (what) {
    case F::LinkBeyondTable:
        // With kChainEnd as k the bad link is the table's head, which belongs to no entry, so Who
        // must not be called with it.
        text = (k == kChainEnd ? std::string("the table's first take") : "the take after " + w.Who(k)) + " is entry " +
               std::to_string(v) + ", beyond the table's " + cnt + " entries";
        break;
    case F::Circle:
        text = "the chain runs in a circle: it comes back to " + w.Who(k);
        break;
    case F::ChainedEmpty:
        text = w.Who(k) + " is in the chain but marked empty";
        break;
    case F::TooShort:
        text = w.Who(k) + " has length " + std::to_string(v) + ", below 1";
        break;
    case F::InsideTheOneBefore:
        text = w.Who(k) + " starts at sample " + std::to_string(w.t.entries[k].ss) +
               ", inside the take before it (which ends at " + std::to_string(v) + ")";
        break;
    case F::BeyondDrive:
        text = w.Who(k) + " ends at sample " + std::to_string(v) + ", beyond the end of the drive (" +
               std::to_string(w.driveEnd) + ")";
        break;
    case F::Unchained:
        text = w.Who(k) + " is neither in the chain nor marked empty";
        break;
    case F::BeforeTakeArea:
        text = w.Who(k) + " starts at sample " + std::to_string(v) + ", before the take area (sample " +
               std::to_string(kTakeAreaSector * kSamplesPerSector) + ")";
        break;
    case F::SharedStamp:
        text = w.Who(k) + " has the stamp " + StampHex(w.t.entries[k].stamp) + " of another take";
        break;
    case F::MoveLeftover:
        text = w.Who(k) + " is " + w.Who(static_cast<uint16_t>(v)) + " again at another place";
        break;
    }
    w.lines.emplace_back(what, text);
}

} // namespace

DiskJudgement JudgeImageTable(const ImageTable &t, uint32_t sectors) {
    DiskJudgement j;
    if (t.image.size() < 4)
        return j;
    // Widened before multiplying: 16777216 sectors times 256 is 2^32, which would wrap to 0 in 32
    // bits.
    Words w{t, int64_t{sectors} * kSamplesPerSector, {}};
    const uint16_t cnt = static_cast<uint16_t>(t.entries.size());
    const qvdisk::TableCheck c = qvdisk::CheckTable(t.image.data(), cnt, sectors, Say, &w);
    j.verdict = c.verdict == qvdisk::Verdict::Damaged    ? DiskJudgement::Damaged
                : c.verdict == qvdisk::Verdict::Repaired ? DiskJudgement::Repaired
                                                         : DiskJudgement::Consistent;
    if (!t.labelled)
        j.warnings.push_back("sector 0 does not hold the Sounddisk label: the disk is not formatted");
    if (t.storedCount > kMaxEntries)
        j.warnings.push_back("the table counts " + std::to_string(t.storedCount) + " entries, more than " +
                             std::to_string(kMaxEntries) + "; only the first " + std::to_string(kMaxEntries) +
                             " are read");
    using F = qvdisk::Finding;
    // Sorting waits for the verdict, since one finding can land in different lists. An unchained
    // entry is a repair under Repaired and damage otherwise. A move leftover is a repair only
    // under Repaired with no entry unchained, and else a warning.
    for (auto &[what, text] : w.lines) {
        if (what == F::BeforeTakeArea || what == F::SharedStamp)
            j.warnings.push_back(text);
        else if (what == F::Unchained && j.verdict == DiskJudgement::Repaired)
            j.repairs.push_back(text + ": what an interrupted change leaves; the open reads it as empty and the "
                                       "next change of the table clears it");
        else if (what == F::MoveLeftover && j.verdict == DiskJudgement::Repaired && c.unchained == 0)
            j.repairs.push_back(text + ": what an interrupted move leaves; the open drops this copy and the next "
                                       "change of the table clears it");
        else if (what == F::MoveLeftover)
            j.warnings.push_back(text);
        else
            j.damage.push_back(text);
    }
    // From a disk the library opens, the takes it opens; from a damaged one, those whose
    // entries are intact and overlap no other.
    auto ok =
        j.verdict == DiskJudgement::Damaged ? qvdisk::SalvageableEntries(t.image.data(), cnt, sectors) : c.chained;
    if (c.repairedEntry != kChainEnd)
        ok.reset(c.repairedEntry);
    // A take an interrupted import left is not all there: nothing to save of it.
    for (uint16_t k = 0; k < cnt; ++k)
        if (ok[k] && t.entries[k].active == 0 && t.entries[k].name != kUnfinishedName)
            j.salvageable.push_back(k);
    return j;
}

// A disk that the open merely repairs gives lines here too, although Clean() holds for it when
// there are no warnings.
std::vector<std::string> CheckImageTable(const ImageTable &t, uint32_t sectors) {
    DiskJudgement j = JudgeImageTable(t, sectors);
    std::vector<std::string> p = j.warnings;
    p.insert(p.end(), j.damage.begin(), j.damage.end());
    p.insert(p.end(), j.repairs.begin(), j.repairs.end());
    return p;
}

const char *VerdictName(DiskJudgement::Verdict v) {
    return v == DiskJudgement::Damaged ? "damaged" : v == DiskJudgement::Repaired ? "repaired at open" : "consistent";
}

// ss counts from the start of the file at two bytes a sample: 32768 is byte 65536, where sector
// 128 begins. Neither ss nor len may be negative. Samples past the end of the file come back as 0.
// When the read fails, out is resized but not filled.
bool ReadImageSamples(const std::string &path, int32_t ss, int32_t len, std::vector<int16_t> *out, std::string *error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open the disk image " + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes(2 * static_cast<size_t>(len));
    const bool ok = ReadAt(fd, &bytes, 2 * static_cast<off_t>(ss), error, path);
    ::close(fd);
    out->resize(static_cast<size_t>(len));
    // The cast restores the sign: 0xFF 0x38 becomes 0xFF38, which is -200.
    for (size_t i = 0; ok && i < out->size(); ++i) // a sample's high byte comes first
        (*out)[i] = static_cast<int16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    return ok;
}

bool ImageInUse(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A shared lock is refused with EWOULDBLOCK while an exclusive one is held through another
    // open of the file. A lock gained here ends with the close, so the answer holds only for that
    // moment.
    bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

} // namespace qvtool
