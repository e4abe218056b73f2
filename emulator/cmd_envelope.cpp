// Envelope read-back (get item 8): for wNofEnvs blocks of lSmpPerEnv samples from the sample
// address lSs, the largest and the smallest sample of each block after the gain is applied,
// nPos before nNeg. The gain moves from the begin code's to the end code's along their curve
// over the whole range, as a run of that length would play, so an editor can draw a waveform
// without reading the audio. Samples off the drive are silence; a block of no samples reads as
// 0 and 0.
#include <algorithm>

#include "commands.h"
#include "runaudio.h"

namespace qvemu {

void CmdEnvelopes(State &s, Exchange &ex) {
    uint32_t n = ex.L(0) & 0x3FFFu;
    int64_t per = ex.W(1); // received zero-extended
    int64_t ss = ex.SL(2);
    RunGain gain = GainOfCodes(s.set, ex.H(4), ex.H(5));
    int64_t total = per * n;
    SampleReader disk(s);
    for (uint32_t b = 0; b < n; ++b) {
        int64_t first = ss + b * per;
        // Only the samples the drive holds are read; the rest of the block is silence.
        int64_t lo = std::clamp<int64_t>(-first, 0, per);
        int64_t hi = s.DriveReady() && !gain.Silent() ? lo + SamplesOnDrive(s, first + lo, per - lo) : lo;
        bool silence = per > 0 && (lo > 0 || hi < per);
        int16_t pos = 0, neg = 0;
        for (int64_t j = lo; j < hi; ++j) {
            int64_t off = b * per + j;
            int16_t v = Saturate16(disk.At(first + j) * gain.At(off, total));
            pos = j == lo && !silence ? v : std::max(pos, v);
            neg = j == lo && !silence ? v : std::min(neg, v);
        }
        s.ReplyL(static_cast<uint16_t>(pos));
        s.ReplyL(static_cast<uint16_t>(neg));
    }
}

} // namespace qvemu
