// Noise-gate scan (run command 9 of module 3) and its list (get item 10). The scan works on
// audio in place: its range lStartLoc up to (not including) lEndLoc is a range of sample
// addresses on the Sounddisk. A stretch opens at a sample whose magnitude rises above the on
// threshold and stays open while the magnitude stays above the off threshold; once it has
// fallen to the off threshold or below it stays open for the hold time more (in samples), and
// a rise above the off threshold within that time carries the stretch on. A stretch open at
// the end of the range ends there. Thresholds arrive as the host sends them (times 256,
// negated) and are compared with sample magnitudes.
//
// The list holds the stretches of the last scan, each as its start address and length; it is
// empty before any scan and after a module load, and holds at most the 8191 entries that a
// list's 16-bit size allows. The scan keeps the card busy (status bit 0x08) for a seek and a
// steady time per sector read.
#include <algorithm>
#include <cstdlib>

#include "commands.h"
#include "runaudio.h"

namespace qvemu {

namespace {
constexpr size_t kMaxStretches = 8191;
constexpr uint64_t kScanSeekUs = 1000;
constexpr uint64_t kScanSectorUs = 10;
} // namespace

void NoiseGateScan(State &s, Exchange &ex) {
    auto &list = s.set.noiseGateOn;
    list.clear();
    int64_t from = std::max<int64_t>(ex.SL(0), 0), to = ex.SL(2);
    int64_t on = -static_cast<int64_t>(ex.S24(4)) / 256, off = -static_cast<int64_t>(ex.S24(5)) / 256;
    int64_t hold = std::max<int32_t>(ex.S24(6), 0);
    int64_t end = s.DriveReady() ? from + SamplesOnDrive(s, from, to - from) : from;
    SampleReader disk(s);
    bool open = false;
    int64_t start = 0, last = 0; // stretch start, last sample above the off threshold
    auto close = [&](int64_t upTo) {
        if (list.size() < kMaxStretches)
            list.emplace_back(static_cast<int32_t>(start), static_cast<int32_t>(upTo - start));
        open = false;
    };
    for (int64_t a = from; a < end; ++a) {
        int64_t m = std::abs(static_cast<int32_t>(disk.At(a)));
        if (open) {
            if (m > off)
                last = a;
            else if (a - last > hold)
                close(a);
        }
        if (!open && m > on) {
            open = true;
            start = last = a;
        }
    }
    if (open)
        close(std::min(last + 1 + hold, end));
    uint64_t sectors = end > from ? static_cast<uint64_t>((end - 1) / kSectorSamples - from / kSectorSamples + 1) : 0;
    s.SetBusy(kBusyOffline, kScanSeekUs + kScanSectorUs * sectors);
}

void CmdNoiseGateList(State &s, Exchange &) {
    const auto &list = s.set.noiseGateOn;
    s.ReplyL(static_cast<uint16_t>(list.size()));
    for (const auto &[sloc, len] : list)
        for (auto v : {static_cast<uint32_t>(sloc), static_cast<uint32_t>(len)}) {
            s.ReplyH(static_cast<uint16_t>(v));
            s.ReplyH(static_cast<uint16_t>(v >> 16));
        }
}

} // namespace qvemu
