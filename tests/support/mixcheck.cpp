/*
 * Works out in floating point what the mixer should put out and compares it with what was played.
 * Pieces first turns each track's playlist into stretches that do not overlap, then ExpectedMix
 * multiplies each take sample by the fade gain, track volume and pan and adds it to an output
 * pair. The sums are neither rounded nor clipped; ExpectPlayed allows for the card's rounding with
 * its tolerance.
 */
#include "mixcheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include <gtest/gtest.h>

namespace {

// The fade curves as documented: shape y(x) from 0 to 1, and their 16 points.
double Shape(int c, double x) {
    // Runs from 0 to 1 and rises fastest at the start, more so for a larger k: lg(4, 0.5) is about
    // 0.68. The odd curves turn it round, so they start slowly.
    auto lg = [](double k, double v) { return std::log(1 + k * v) / std::log(1 + k); };
    switch (c) {
    case 0:
        return x;
    case 1:
        return (1 - std::cos(std::numbers::pi * x)) / 2;
    case 2:
        return lg(4, x);
    case 3:
        return 1 - lg(4, 1 - x);
    case 4:
        return lg(16, x);
    case 5:
        return 1 - lg(16, 1 - x);
    case 6:
        return lg(128, x);
    default:
        return 1 - lg(128, 1 - x);
    }
}
// Points are whole numbers on a scale where 8388608 (2 to the 23rd) is 1. The ends and the
// cosine's middle are given outright, because a result a hair below the exact value would be
// truncated to one less.
double Point(int c, int k) { // k = 0 to 16
    if (k == 0)
        return 0;
    if (k == 16)
        return 8388608;
    if (c == 1 && k == 8)
        return 4194304;
    return std::trunc(8388608 * Shape(c, k / 16.0));
}
// A falling fade swaps the curves of a pair (2 and 3, 4 and 5, 6 and 7), so it retraces the rising
// fade of the same number backwards. Curves 0 and 1 are symmetric and need no swap.
int EffectiveCurve(unsigned curve, LONG bv, LONG ev) {
    return static_cast<int>(curve >= 2 && ev < bv ? curve ^ 1 : curve);
}

// A segment's volume at a cut, as the host computes it.
LONG VolumeAt(const QVPLAYLIST &e, LONG off) {
    if (e.lBVol == e.lEVol || off <= 0)
        return e.lBVol;
    // With both ends handled here, i below stays within 0 to 15 and Point(c, i + 1) never goes
    // past 16.
    if (off >= e.lLen)
        return e.lEVol;
    int c = EffectiveCurve(e.uFCurv, e.lBVol, e.lEVol);
    double d = 16.0 * off / e.lLen;
    // At offset 250 of 1600, d is 2.5: halfway between points 2 and 3. A linear fade from 0 to
    // 32768 then gives 5120.
    int i = static_cast<int>(d);
    double r = d - i, n = Point(c, i + 1), p = Point(c, i);
    return e.lBVol + static_cast<LONG>(std::floor((p + (n - p) * r) * (e.lEVol - e.lBVol) / 8388608.0));
}

// The multiplier a volume and phase give once it has travelled in a code (a multiple of 4).
double CodeGain(LONG v, unsigned phase) {
    // Clearing the two low bits gives the multiple of 4. Full volume 32768 passes unchanged as
    // gain 1, but with the phase inverted it is capped first and becomes -32764 / 32768.
    return phase ? -(std::min<LONG>(v, 32767) & ~3) / 32768.0 : (v & ~3) / 32768.0;
}

struct Piece {
    LONG loc, len, src; // time line, length, first sample of the take
    LONG bv, ev;
    unsigned phase, curve;
    int take;
    // Unlike VolumeAt, this interpolates between the two code gains and does not round the result.
    // j must stay below len, which the loop in ExpectedMix ensures.
    double GainAt(LONG j) const {
        double gb = CodeGain(bv, phase), ge = CodeGain(ev, phase);
        if (gb == ge || j <= 0)
            return gb;
        int c = EffectiveCurve(curve, bv, ev);
        double d = 16.0 * j / len;
        int i = static_cast<int>(d);
        double r = d - i, n = Point(c, i + 1), p = Point(c, i);
        return gb + (p + (n - p) * r) / 8388608.0 * (ge - gb);
    }
};

// What a track plays: each entry from where the entries before it end (the earlier one wins
// an overlap), its envelope restarted at the cut from the volume there.
std::vector<Piece> Pieces(const std::vector<QVPLAYLIST> &list, const std::vector<tagSTAMP> &takes) {
    std::vector<Piece> out;
    LONG sloc = 0;
    for (const QVPLAYLIST &e : list) {
        // An entry that lies wholly under earlier ones plays nothing and leaves sloc where it was.
        if (e.lSloc + e.lLen <= sloc)
            continue;
        // After an entry covering 0 to 100, one at 80 of length 50 loses li = 20 samples: its
        // piece starts at 100, lasts 30 and reads the take 20 samples further on.
        LONG li = std::max<LONG>(0, sloc - e.lSloc);
        // The index found here also selects the take's samples in audio, so each playing entry's
        // stamp must be among takes.
        int take =
            static_cast<int>(std::find_if(takes.begin(), takes.end(),
                                          [&](const tagSTAMP &s) { return std::memcmp(&s, &e.stTkStamp, 8) == 0; }) -
                             takes.begin());
        out.push_back({e.lSloc + li, e.lLen - li, e.lTkOffs + li, VolumeAt(e, li), e.lEVol, e.fPhase, e.uFCurv, take});
        sloc = e.lSloc + e.lLen;
    }
    return out;
}

} // namespace

// The four outputs of frames [from, from + n) of the mixer as documented.
std::vector<std::array<double, 4>> ExpectedMix(const std::array<std::vector<QVPLAYLIST>, 8> &lists,
                                               const std::vector<tagSTAMP> &stamps,
                                               const std::vector<std::vector<int16_t>> &audio,
                                               const std::array<TrackSetting, 8> &mix, bool mode1, bool mixIn,
                                               const std::vector<int16_t> &input, LONG from, LONG n) {
    std::vector<std::array<double, 4>> out(static_cast<size_t>(n), {0, 0, 0, 0});
    for (int t = 0; t < 8; ++t) {
        // Pan 0 to 128 becomes an angle of 0 to 90 degrees; at 64 both sides get about 0.707,
        // which keeps the summed power constant.
        double a = mix[t].pan / 128.0 * std::numbers::pi / 2, vol = mix[t].vol / 32768.0;
        // In mode 1 all tracks share the first output pair; otherwise tracks 4 to 7 go to the
        // second.
        int l = mode1 || t < 4 ? 0 : 2;
        for (const Piece &p : Pieces(lists[t], stamps))
            for (LONG x = std::max(p.loc, from); x < std::min(p.loc + p.len, from + n); ++x) {
                double v = audio[p.take][p.src + (x - p.loc)] * p.GainAt(x - p.loc) * vol;
                out[x - from][l] += v * std::cos(a);
                out[x - from][l + 1] += v * std::sin(a);
            }
    }
    for (size_t i = 0; i < out.size(); ++i) {
        // Input is counted from frame from, not from the start of the time line; frames past its
        // end get none.
        if (mixIn && 2 * i + 1 < input.size()) {
            out[i][0] += input[2 * i];
            out[i][1] += input[2 * i + 1];
        }
        // Copied after the inputs are added, so the second pair carries them too.
        if (mode1) {
            out[i][2] = out[i][0];
            out[i][3] = out[i][1];
        }
    }
    return out;
}

void ExpectPlayed(const std::vector<std::array<double, 4>> &want, int outputs,
                  const std::function<double(size_t, int)> &got, const std::string &where) {
    int bad = 0;
    // The limit is tested between frames, so the outputs of the last frame reported can take the
    // count past five.
    for (size_t i = 0; i < want.size() && bad < 5; ++i)
        for (int c = 0; c < outputs; ++c) {
            double g = got(i, c), w = want[i][static_cast<size_t>(c)];
            if (std::fabs(g - w) > 1.0) {
                ADD_FAILURE() << where << "frame " << i << " output " << c + 1 << ": expected " << w << ", got " << g;
                ++bad;
            }
        }
}
