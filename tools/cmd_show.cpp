// show: pictures of a take or a session.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands.h"
#include "overview.h"
#include "results.h"

namespace fs = std::filesystem;

namespace qvtool {

std::string PeakCachePath(const Card &card) { return card.Folder().dir + "/" + kPeakCacheName; }

// Works in three passes: look up the takes the segments name, bring their peaks into the cache,
// then lay out tracks and segments from both. Starts, offsets and lengths are all counted in
// samples.
SessionPicture PictureOfSession(const Card &card, PeakCache &cache, const Session &s, const std::string &title) {
    SessionPicture pic;
    pic.time = s.time;
    pic.title = title;
    pic.recordFrom = s.recordFrom;
    pic.recordTo = s.recordTo;
    // Each take once, however many segments play it.
    std::map<std::string, TakeRow> found;
    for (const SessionTrack &t : s.tracks)
        for (const SessionSegment &g : t.segments)
            if (!found.count(g.take))
                found[g.take] = card.Find(g.take);
    // This has to finish before the segments are laid out, because the loop below just looks the
    // peaks up in the cache by stamp and length.
    for (auto &[name, row] : found)
        CachedPeaks(card.Handle(), cache, row);
    int64_t end = 0;
    for (const SessionTrack &t : s.tracks) {
        PictureTrack pt;
        pt.number = t.number;
        pt.mute = t.mute;
        pt.volume = t.volume;
        pt.pan = t.pan;
        for (const SessionSegment &g : t.segments) {
            const TakeRow &row = found[g.take];
            PictureSegment ps;
            ps.start = g.start;
            ps.offset = g.offset;
            // A negative length means the rest of the take: 48000 samples with an offset of 8000
            // give 40000. An offset past the take's end gives 0 rather than a negative width.
            ps.length = g.length >= 0 ? g.length : std::max<int64_t>(0, row.length - g.offset);
            ps.beginVolume = g.beginVolume;
            ps.endVolume = g.endVolume;
            ps.fadeIn = g.fadeIn;
            ps.fadeOut = g.fadeOut;
            ps.take = row.name;
            ps.peaks = cache.Find(row.stamp, row.length);
            end = std::max(end, ps.start + ps.length);
            pt.segments.push_back(ps);
        }
        pic.tracks.push_back(std::move(pt));
    }
    // A negative session end means none is set, so the picture ends with the segment that reaches
    // furthest.
    pic.end = s.end >= 0 ? s.end : end;
    // A record range may reach past that: segments ending at 96000 with recordTo at 120000 give
    // 120000.
    if (s.recordTo > pic.end)
        pic.end = s.recordTo;
    return pic;
}

int CmdShow(const CardOptions &c, const ShowOptions &o) {
    // Zero stands for no --size and selects the default sizes below; a size that was given is at
    // least 16.
    int w = 0, h = 0;
    if (!o.size.empty()) {
        char x = 0, extra = 0;
        // The last %c catches trailing text: "800x200" fills three fields and passes, "800x200px"
        // fills four and "800x" two, and both are refused.
        if (std::sscanf(o.size.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X') || w < 16 ||
            h < 16 || w > 16384 || h > 16384)
            throw Error("--size: WIDTHxHEIGHT, 16 to 16384 pixels each, such as 800x200");
    }
    // Anything that is not an existing .json file is looked up as a take.
    bool session = fs::path(o.target).extension() == ".json" && fs::exists(o.target);
    Card card(c);
    card.NeedDisk();
    PeakCache cache(PeakCachePath(card));
    if (session) {
        std::ifstream in(o.target);
        std::stringstream text;
        text << in.rdbuf();
        Session s;
        try {
            s = ParseSession(text.str(), o.target);
        } catch (const SessionError &e) {
            throw Error(e.what());
        }
        SessionPicture pic = PictureOfSession(card, cache, s, fs::path(o.target).filename().string());
        WriteSessionPng(o.png, w ? w : kSessionWidth, h ? h : kSessionHeight, pic);
        std::printf("drew session %s (%s) into %s\n", o.target.c_str(), FormatTimecode(pic.end, s.time).c_str(),
                    o.png.c_str());
    } else {
        TakeRow t = card.Find(o.target);
        const Peaks &p = CachedPeaks(card.Handle(), cache, t);
        uint32_t rate = RateOfId(t.rateId) ? RateOfId(t.rateId) : card.Rate();
        std::string facts = FormatDuration(t.length, rate) + "  " + std::to_string(t.length) + " samples  " +
                            std::to_string(rate) + " Hz";
        WriteTakePng(o.png, w ? w : 800, h ? h : 160, p, t.name, facts);
        std::printf("drew take '%s' (%s) into %s\n", t.name.c_str(), facts.c_str(), o.png.c_str());
    }
    ReleasePictureCaches();
    // The picture is written by now, so a cache that cannot be saved costs a note and not the exit
    // code.
    if (cache.Dirty() && !cache.Save())
        std::fprintf(stderr, "note: the peak cache %s could not be written\n", PeakCachePath(card).c_str());
    return 0;
}

} // namespace qvtool
