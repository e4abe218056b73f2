// The one judge of a Sounddisk's take table, shared by the library's open and the tool's
// check: the table image as it lies from sector 1 on, walked once, with the verdict both act
// on, every finding, and the takes that can still be saved from a damaged disk.
#ifndef QV_TABLECHECK_H
#define QV_TABLECHECK_H

#include <bitset>
#include <cstddef>
#include <cstdint>

namespace qvdisk {

constexpr uint16_t kMaxEntries = 2031;
constexpr uint16_t kChainEnd = 0xFFFF;
constexpr int32_t kSectorSamples = 256;
constexpr int32_t kTakeAreaSample = 32768;
constexpr uint8_t kBadSectorRun = 2;

/* One 32-byte entry of the image, decoded (little-endian on every host). */
struct Entry {
    int32_t ss = -1, len = 0;
    uint8_t active = 0, rateId = 0;
    uint8_t stamp[8] = {};
    char name[13] = {};
    uint16_t next = kChainEnd;
    bool Empty() const { return ss == -1; }
    int64_t End() const { return int64_t{ss} + len; }
};
/* Entry i of an image holding at least 4 + 32 * (i + 1) bytes. */
Entry EntryAt(const uint8_t *image, uint16_t i);

enum class Verdict {
    Consistent, // opens as it is
    Repaired,   // opens, reading as empty the one entry an interrupted change left: outside the chain, or
                // in it as the second copy of a moved take
    Damaged,    // refused: no change may run on it
};

enum class Finding {
    LinkBeyondTable,    // entry: the link's owner (kChainEnd: the head); value: the link
    Circle,             // entry: met again
    ChainedEmpty,       // entry
    TooShort,           // entry; value: its length
    InsideTheOneBefore, // entry; value: the end of the take before it
    BeyondDrive,        // entry; value: its end
    Unchained,          // entry: neither in the chain nor empty
    BeforeTakeArea,     // entry: starts in the label and table sectors (opens; nothing moves there)
    SharedStamp,        // entry: has the stamp of a take before it in the chain
    MoveLeftover,       // entry: the take before it (value) again but for its place, as an interrupted move leaves
};

/* Receives each finding as it is made; may be null. */
using FindingSink = void (*)(void *ctx, Finding what, uint16_t entry, int64_t value);

struct TableCheck {
    Verdict verdict = Verdict::Consistent;
    int32_t result = 0;                 // what the open returns: 0, -16 (inconsistent) or -17 (beyond the drive)
    uint16_t unchained = 0;             // entries neither in the chain nor empty
    uint16_t repairedEntry = kChainEnd; // the one entry a repair reads as empty (and unlinks, when chained)
    std::bitset<kMaxEntries> chained;   // entries of the chain as far as it is intact
};

/* The check of cnt entries (at most kMaxEntries) of the image, on a drive of driveSectors. */
TableCheck CheckTable(const uint8_t *image, uint16_t cnt, uint32_t driveSectors, FindingSink sink = nullptr,
                      void *ctx = nullptr);

/* Entries whose take can be read back from a damaged disk: ordinary takes, in the chain or
   not, of at least one sample, inside the take area and the drive, overlapping no other such
   entry. */
std::bitset<kMaxEntries> SalvageableEntries(const uint8_t *image, uint16_t cnt, uint32_t driveSectors);

} // namespace qvdisk

#endif
