// The Sounddisk image as a file: the label in sector 0 and the take allocation table from
// sector 1, read without a card, for checking a disk and for the disk positions of takes.
#ifndef QVTOOL_DISKIMAGE_H
#define QVTOOL_DISKIMAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include <qv117b.h>

#include "tablecheck.h"

namespace qvtool {

constexpr uint32_t kSectorBytes = 512;
constexpr uint32_t kSamplesPerSector = 256;
constexpr uint32_t kTakeAreaSector = 128;
using qvdisk::kChainEnd;
using qvdisk::kMaxEntries;
extern const char kDiskLabel[];

struct ImageEntry {
    int32_t ss = -1, len = 0;
    std::string name;    // the 13 characters, trailing blanks removed
    unsigned active = 0; // 0 take, 2 bad-sector run
    unsigned rateId = 0;
    tagSTAMP stamp{};
    uint16_t next = kChainEnd;
    bool Empty() const { return ss == -1; }
};

struct ImageTable {
    bool labelled = false;
    uint16_t storedCount = 0; // as on disk, before clamping
    uint16_t head = kChainEnd;
    std::vector<ImageEntry> entries; // min(storedCount, 2031)
    std::vector<uint8_t> image;      // the table's bytes from sector 1 on, as the library reads them
};

// Reads the label and the table; false with *error when the file cannot be read.
bool ReadImageTable(const std::string &path, ImageTable *table, std::string *error);

// The judgement of the library's open on a drive of `sectors` sectors, in words.
struct DiskJudgement {
    enum Verdict { Consistent, Repaired, Damaged } verdict = Consistent;
    std::vector<std::string> damage;   // why the library refuses the disk
    std::vector<std::string> repairs;  // what the library's open repairs
    std::vector<std::string> warnings; // what it opens but should not be so
    std::vector<uint16_t> salvageable; // entries whose takes can be read back
    bool Clean() const { return verdict != Damaged && warnings.empty(); }
};
DiskJudgement JudgeImageTable(const ImageTable &table, uint32_t sectors);
// Every line of the judgement, damage, repairs and warnings; empty when the disk is good.
std::vector<std::string> CheckImageTable(const ImageTable &table, uint32_t sectors);
// Whole-word name of a verdict: consistent, repaired at open, damaged.
const char *VerdictName(DiskJudgement::Verdict v);

// Samples of the take at sample address ss, straight from the image file; false with *error
// when the file cannot be read.
bool ReadImageSamples(const std::string &path, int32_t ss, int32_t len, std::vector<int16_t> *out, std::string *error);

// True when another process holds the image open as a card's disk.
bool ImageInUse(const std::string &path);

} // namespace qvtool

#endif
