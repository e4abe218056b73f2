// Test support without a test framework: qvSetPlayList with arbitrary segments on a card whose
// disk holds three takes. Shared by the fuzz target and the suite's replay of its corpus.
//
// Input: a track byte, a flags byte (bit 0: pass a count of 0 or below), then segments of 30
// bytes.
#ifndef PLAYLISTRIG_H
#define PLAYLISTRIG_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qvemu {
class Card;
}

class PlaylistRig {
  public:
    // Makes the card on an image in dir (which must exist) and opens it; the platform must be
    // fresh, with the firmware on the search path.
    explicit PlaylistRig(const std::string &dir);
    ~PlaylistRig();
    PlaylistRig(const PlaylistRig &) = delete;
    PlaylistRig &operator=(const PlaylistRig &) = delete;

    // Empty when the result is a documented one and, after a list the card took, the track's
    // run list covers the whole time line and plays disk samples only from inside the takes
    // (a run elsewhere would play another take's audio or the table); otherwise what is wrong.
    std::string Check(const uint8_t *data, size_t size);

  private:
    std::unique_ptr<qvemu::Card> card_;
    uint16_t hQV_ = 0;
};

#endif
