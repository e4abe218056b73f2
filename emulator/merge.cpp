// Merge (run command 6): a bounce of the tracks' run lists to a new take. The locations
// lStartLoc up to (not including) lEndLoc of every track whose bit is set in the channel mask
// (bit t = track t + 1) are mixed and written from the sample address lDestSs on. Each track
// contributes what its uploaded run list (set item 12) plays there: silence for a silent run,
// and for a run with a disk address its samples at their begin/end gain along their curve.
// Track volume, pan and mute are mixer settings of playback and take no part; the merge's own
// volume word (the negated volume times 256, 0x800000 = unity) scales the sum, which is rounded
// down and saturated to 16 bits.
//
// The disk holds the result when the command has been taken; the card then stays busy (status
// bit 0x08) for the time the work would take: a seek and a steady time per sector for every
// track read and for the sector written. Writing stops at the first sector the drive refuses,
// which the disk error read reports.
#include "commands.h"
#include "runaudio.h"

namespace qvemu {

namespace {

constexpr uint64_t kMergeSeekUs = 1000;
constexpr uint64_t kMergeSectorUs = 10; // per sector read or written

// Where one track's run list stands at a location; locations only rise.
class TrackPlayer {
  public:
    TrackPlayer(const State &s, const std::vector<DspRun> &runs) : s_(s), runs_(runs), disk_(s) {}

    double At(int64_t loc) {
        while (i_ < runs_.size() && start_ + Len(runs_[i_]) <= loc) {
            start_ += Len(runs_[i_]);
            ++i_;
            gainOf_ = SIZE_MAX;
        }
        if (i_ >= runs_.size() || loc < start_ || runs_[i_].ss == 0)
            return 0;
        const DspRun &r = runs_[i_];
        if (gainOf_ != i_) {
            gain_ = GainOfCodes(s_.set, r.begvfc, r.endvfc);
            gainOf_ = i_;
        }
        if (gain_.Silent())
            return 0;
        int64_t off = loc - start_;
        return disk_.At(r.ss + off) * gain_.At(off, r.len);
    }

  private:
    static int64_t Len(const DspRun &r) { return r.len > 0 ? r.len : 0; }
    const State &s_;
    const std::vector<DspRun> &runs_;
    SampleReader disk_;
    size_t i_ = 0;
    int64_t start_ = 0;
    size_t gainOf_ = SIZE_MAX;
    RunGain gain_;
};

} // namespace

void CmdMerge(State &s, Exchange &ex) {
    s.set.merge = {ex.SL(0), ex.SL(2), ex.SL(4), ex.S24(6)};
    s.set.mergeMask = ex.L(7);
    int64_t from = ex.SL(0), to = ex.SL(2), dest = ex.SL(4);
    double vol = -ex.S24(6) / 8388608.0;
    if (to <= from)
        return;
    std::vector<TrackPlayer> tracks;
    tracks.reserve(8);
    for (size_t t = 0; t < 8; ++t)
        if (s.set.mergeMask & (1u << t))
            tracks.emplace_back(s, s.set.playlists[t]);
    SampleWriter out(s);
    for (int64_t loc = from; loc < to; ++loc) {
        double sum = 0;
        for (auto &t : tracks)
            sum += t.At(loc);
        if (!out.Put(dest + (loc - from), Saturate16(sum * vol)))
            break;
    }
    out.Flush();
    s.SetBusy(kBusyOffline, kMergeSeekUs + kMergeSectorUs * out.SectorsWritten() * (1 + tracks.size()));
}

} // namespace qvemu
