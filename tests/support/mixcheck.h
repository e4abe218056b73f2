// Test support: the four outputs of the emulated card's mixer computed independently of it, from
// the takes' samples, the tracks' playlists and settings and the documented mixer (fade curves,
// constant-power pan, the two mix modes, the inputs mixed in).
#ifndef MIXCHECK_H
#define MIXCHECK_H

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "qvint.h"

struct TrackSetting {
    WORD vol = 32768, pan = 64; // as the card receives them: pan 0 to 128
};

// Frames [from, from + n) of the outputs; audio[i] holds the samples of the take stamps[i], input
// the two inputs interleaved (used when mixIn).
std::vector<std::array<double, 4>> ExpectedMix(const std::array<std::vector<QVPLAYLIST>, 8> &lists,
                                               const std::vector<tagSTAMP> &stamps,
                                               const std::vector<std::vector<int16_t>> &audio,
                                               const std::array<TrackSetting, 8> &mix, bool mode1, bool mixIn,
                                               const std::vector<int16_t> &input, LONG from, LONG n);

// Expects each frame's first `outputs` outputs of what played, got(frame, output), within one
// 16-bit step of want; the first few that are not are each reported, after `where`.
void ExpectPlayed(const std::vector<std::array<double, 4>> &want, int outputs,
                  const std::function<double(size_t, int)> &got, const std::string &where = "");

#endif
