// Pictures of takes and sessions, drawn with Cairo into PNG files: a take's waveform overview,
// and a session's eight tracks on a time-code ruler. The layout and colours are public so that
// what a picture must show can be computed from them.
#ifndef QVTOOL_PICTURE_H
#define QVTOOL_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "loc.h"
#include "peaks.h"

namespace qvtool {

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

inline constexpr Rgb kBackground{24, 26, 32};
inline constexpr Rgb kLane{38, 41, 50};
inline constexpr Rgb kWave{92, 170, 236};     // minimum to maximum
inline constexpr Rgb kWaveRms{190, 226, 255}; // the RMS inside it
inline constexpr Rgb kSegment{44, 78, 110};
inline constexpr Rgb kEnvelope{250, 200, 60};
inline constexpr Rgb kFade{70, 60, 40};
inline constexpr Rgb kMutedSegment{70, 70, 70};
inline constexpr Rgb kMutedWave{128, 128, 128};
inline constexpr Rgb kMutedEnvelope{170, 170, 170};
inline constexpr Rgb kRecord{200, 40, 40};
inline constexpr Rgb kText{230, 232, 238};

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};

// Where a take's picture of w x h pixels draws its waveform: one pixel column per column.
Box TakeWaveBox(int w, int h);

// The samples [from, to) of a take drawn across box's columns, with its centre line.
void DrawWave(void *cairo, const Box &box, const Peaks &p, int64_t from, int64_t to, Rgb wave, Rgb rms,
              double scale = 1.0);

// Writes the take's overview with its name and a line of facts ("0:01.500  44100 Hz").
void WriteTakePng(const std::string &file, int w, int h, const Peaks &p, const std::string &name,
                  const std::string &facts);

struct PictureSegment {
    int64_t start = 0, length = 0, offset = 0;
    int32_t beginVolume = 32768, endVolume = 32768;
    int64_t fadeIn = 0, fadeOut = 0;
    std::string take;
    const Peaks *peaks = nullptr; // the take's, or none when it is not on the disk
};

struct PictureTrack {
    int number = 1;
    bool mute = false;
    int32_t volume = 32768;
    int pan = 0;
    std::vector<PictureSegment> segments;
};

struct SessionPicture {
    TimeBase time;
    std::vector<PictureTrack> tracks; // by number; tracks left out are drawn empty
    int64_t end = 0;                  // the right end of the time line
    int64_t recordFrom = -1, recordTo = -1;
    std::string title;
};

// The session picture's geometry: the ruler, eight lanes, and the time line's scale.
struct SessionLayout {
    int width = 0, height = 0;
    Box ruler;
    Box lanes[8];
    int64_t viewFrom = 0, viewTo = 1;
    // The pixel column of a location (the left edge of the samples it starts).
    double X(int64_t s) const {
        return ruler.x + static_cast<double>(s - viewFrom) * ruler.w / static_cast<double>(viewTo - viewFrom);
    }
};
SessionLayout LayoutSession(int w, int h, int64_t viewFrom, int64_t viewTo);
constexpr int kSessionWidth = 1200, kSessionHeight = 40 + 8 * 64 + 8;

void WriteSessionPng(const std::string &file, int w, int h, const SessionPicture &s);

// Frees the font and drawing caches a process keeps for its life, once it draws no more.
void ReleasePictureCaches();

} // namespace qvtool

#endif
