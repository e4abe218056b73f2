// Running the card's transport from the tool: the session set on the card, the run from one
// location to another with the locator and meters shown, and input files at the card's rate.
#ifndef QVTOOL_TRANSPORT_H
#define QVTOOL_TRANSPORT_H

#include <cstdint>
#include <map>
#include <string>

#include "card.h"
#include "session.h"

namespace qvtool {

// Sets the session's rate, mixing mode, and every track's playlist, volume, pan and mute; the
// tracks the session leaves out are emptied. Returns the session's end.
int64_t SetSession(Card &card, const Session &s, const std::string &origin);

// What a run of the transport came to.
struct RunResult {
    int64_t stoppedAt = 0; // the locator after the stop
    bool interrupted = false;
    bool stalled = false; // live only: the card stopped before `to` (its server went away)
    bool moved = false;   // the locator left the start (a slave's time code came)
};

// How a run follows time code: not at all, or as a slave of the code on the card's mtc_in.
enum class Follow { kNone, kSlave };

// Starts at from, pumps messages until the locator reaches to (or Ctrl-C), and stops. The
// locator as time code and the output meters are shown on a terminal unless quiet. A card
// whose locator stands still is an error, unless live: then the result says so.
// A slave waits at the start as long as no code comes.
RunResult RunTransport(Card &card, int64_t from, int64_t to, const TimeBase &tb, bool quiet, bool live = false,
                       Follow follow = Follow::kNone);

// The card keys of a live run: the card a JACK client of its default name (qv117b-N), its
// ports connected when asked to (ports empty: the system's first playback and capture ports).
std::map<std::string, std::string> LiveKeys(bool connect, const std::string &ports);

// A file in the card folder for one run of the tool, removed when the object goes, or by the
// next run when this one was killed.
class RunFile {
  public:
    RunFile(const std::string &dir, const std::string &suffix);
    ~RunFile();
    RunFile(const RunFile &) = delete;
    RunFile &operator=(const RunFile &) = delete;
    const std::string &Path() const { return path_; }

  private:
    std::string path_;
};

// The file as two channels at rate: the file itself when it already is one at that rate, else a
// converted copy in tmp (libsamplerate, best quality). A mono file stays mono: it feeds both inputs.
std::string InputAtRate(const std::string &path, int rate, const RunFile &tmp, bool *converted);

} // namespace qvtool

#endif
