// What must hold for any input the tool reads from outside: a card configuration file, a session
// file, a sound file for import. Each check returns "" or what went wrong; the fuzz targets abort
// on a finding, and the suite replays the kept corpora through the same checks.
#ifndef FUZZ_TOOL_INPUTS_H
#define FUZZ_TOOL_INPUTS_H

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "qvemu.h"
#include "results.h"
#include "session.h"
#include "soundio.h"

namespace toolinputs {

// A parse succeeds with drives the card can address, or fails with "name:line: message".
inline std::string CheckCardsIni(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    qvemu::Configuration cfg;
    std::string error;
    if (!qvemu::ParseConfig(text, "fuzz.ini", "/nonexistent", &cfg, &error))
        return error.rfind("fuzz.ini", 0) == 0 ? "" : "an error without the file's name: " + error;
    if (cfg.cards.size() != cfg.card_lines.size())
        return "cards and section lines differ in number";
    for (const qvemu::CardConfig &c : cfg.cards)
        if (c.sectors < 1 || c.sectors > 0xFFFFFF)
            return "a drive of " + std::to_string(c.sectors) + " sectors was accepted";
    return "";
}

// Parsing and building the playlists succeed, with entries in time order on the time line, or
// fail with a SessionError that names the file.
inline std::string CheckSession(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    // Every take is 1000 samples long, except "long", the longest a take can be; "missing" is none.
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
                    return "a playlist entry off the time line or the take";
                if (i && pl[i].lSloc < pl[i - 1].lSloc)
                    return "playlist entries out of time order";
                if (pl[i].lBVol < 0 || pl[i].lBVol > qvtool::kUnity || pl[i].lEVol < 0 || pl[i].lEVol > qvtool::kUnity)
                    return "a volume beyond unity";
            }
        }
        if (qvtool::SessionEnd(s, resolve, "fuzz.json") < 0)
            return "a session that ends before it starts";
    } catch (const qvtool::SessionError &e) {
        if (std::string(e.what()).rfind("fuzz.json", 0) != 0)
            return std::string("a session error that does not name the file: ") + e.what();
    } catch (const std::exception &e) {
        return std::string("an exception the tool would not explain: ") + e.what();
    }
    return "";
}

// The first byte picks the card's rate, the channel and dither; the rest is the file. Opening
// fails with the tool's error, or reading gives exactly the samples Length promises (up to a
// bound, so that a header that claims hours costs no time) or fails with the tool's error.
inline std::string CheckSoundFile(const uint8_t *data, size_t size) {
    if (size < 1)
        return "";
    static const int kRates[4] = {44100, 48000, 22050, 44100};
    const int rate = kRates[data[0] & 3];
    const int channel = (data[0] >> 2) & 3; // 0: the mean of all channels
    const bool dither = (data[0] & 0x10) != 0;
    int fd = memfd_create("sound", 0);
    if (fd < 0)
        return "no memory file";
    if (size > 1 && write(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
        close(fd);
        return "no memory file";
    }
    std::string finding;
    try {
        qvtool::TakeSource src("/proc/self/fd/" + std::to_string(fd), channel, rate, dither);
        const int64_t want = std::min<int64_t>(src.Length(), 1 << 16);
        std::vector<int16_t> buf(4096);
        int64_t got = 0;
        while (got < want) {
            size_t n = src.Read(buf.data(), static_cast<size_t>(std::min<int64_t>(4096, want - got)));
            if (n == 0)
                break;
            got += static_cast<int64_t>(n);
        }
        if (got != want)
            finding = "promised " + std::to_string(want) + " samples, gave " + std::to_string(got);
    } catch (const qvtool::Error &) {
    }
    close(fd);
    return finding;
}

} // namespace toolinputs

#endif
