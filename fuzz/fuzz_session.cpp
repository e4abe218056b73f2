// libFuzzer target: arbitrary text as a session file. Parsing and building the playlists either
// succeed, with playlists in time order on the time line, or fail with a SessionError that names
// the file; any other exception or a crash is a finding.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "session.h"

namespace {

[[noreturn]] void Finding(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    // Every take is 1000 samples long, except the one named "long", which is the longest a take can be.
    qvtool::TakeResolver resolve = [](const std::string &take, tagSTAMP *st, int64_t *len) {
        if (take == "missing")
            throw std::invalid_argument("no take named 'missing'");
        *st = tagSTAMP{};
        *len = take == "long" ? INT32_MAX : 1000;
    };
    try {
        qvtool::Session s = qvtool::ParseSession(text, "fuzz.json");
        for (const qvtool::SessionTrack &t : s.tracks) {
            std::vector<QVPLAYLIST> pl = qvtool::TrackPlaylist(t, resolve, "fuzz.json");
            for (size_t i = 0; i < pl.size(); ++i) {
                if (pl[i].lLen < 1 || pl[i].lSloc < 0 || pl[i].lTkOffs < 0)
                    Finding("a playlist entry off the time line or the take");
                if (i && pl[i].lSloc < pl[i - 1].lSloc)
                    Finding("playlist entries out of time order");
                if (pl[i].lBVol < 0 || pl[i].lBVol > qvtool::kUnity || pl[i].lEVol < 0 || pl[i].lEVol > qvtool::kUnity)
                    Finding("a volume beyond unity");
            }
        }
        if (qvtool::SessionEnd(s, resolve, "fuzz.json") < 0)
            Finding("a session ends before it starts");
    } catch (const qvtool::SessionError &e) {
        if (std::string(e.what()).rfind("fuzz.json", 0) != 0)
            Finding("a session error that does not name the file");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "unexpected exception: %s\n", e.what());
        std::abort();
    }
    return 0;
}
