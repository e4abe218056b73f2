// libFuzzer target: playlists as applications hand them over (tests/support/playlistrig.h),
// against the run lists the card receives; anything but the rig's own verdict is a crash.
#include <cstdio>
#include <string>

#include "fuzzrig.h"
#include "playlistrig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string e = FuzzRig<PlaylistRig>("qvfuzzlist").Check(data, size);
    if (!e.empty()) {
        std::fprintf(stderr, "playlist: %s\n", e.c_str());
        std::abort();
    }
    return 0;
}
