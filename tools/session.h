// Sessions: an eight-track arrangement of takes in a JSON file, as `play` and `record` set it on
// the card. Every error names the track, the segment and the field it is about.
#ifndef QVTOOL_SESSION_H
#define QVTOOL_SESSION_H

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <qv117b.h>

#include "loc.h"

namespace qvtool {

constexpr int32_t kUnity = 32768;

struct SessionSegment {
    std::string take;    // name or stamp in hexadecimal
    int64_t start = 0;   // on the time line
    int64_t length = -1; // -1: to the end of the take
    int64_t offset = 0;  // into the take
    int32_t beginVolume = kUnity, endVolume = kUnity;
    unsigned curve = 0;              // fade curve 0 to 7
    bool phase = false;              // inverted
    int64_t fadeIn = 0, fadeOut = 0; // shorthands: a fade from and to silence at each end
};

struct SessionTrack {
    int number = 1; // 1 to 8
    int32_t volume = kUnity;
    int pan = 0; // -64 (left) to 64 (right)
    bool mute = false;
    std::vector<SessionSegment> segments;
};

struct Session {
    TimeBase time;      // sample_rate, frame_rate
    int mixingMode = 0; // 0: tracks 1-4 to outputs 1-2, 5-8 to 3-4; 1: all eight to 1-2
    bool mixInput = false;
    int64_t end = -1;                       // where playing stops; -1: the end of the last segment
    int64_t recordFrom = -1, recordTo = -1; // the record range; -1: none
    std::vector<SessionTrack> tracks;
};

class SessionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Parses a session; origin (the file name) begins every message.
Session ParseSession(const std::string &text, const std::string &origin);

// What a segment's take resolves to: its stamp and length; throws SessionError's message text
// (std::invalid_argument) when the take is unknown.
using TakeResolver = std::function<void(const std::string &take, tagSTAMP *stamp, int64_t *length)>;

// A track's playlist entries with the fades expanded into segments of their own, in time order.
std::vector<QVPLAYLIST> TrackPlaylist(const SessionTrack &track, const TakeResolver &resolve,
                                      const std::string &origin);

// The end of the last segment of the session, takes resolved; the session's own end when given.
int64_t SessionEnd(const Session &s, const TakeResolver &resolve, const std::string &origin);

// Names of the fade curves, by number.
extern const char *const kCurveNames[8];

} // namespace qvtool

#endif
