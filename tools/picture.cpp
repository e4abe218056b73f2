/*
 * Draws takes and whole sessions with cairo and writes them as PNG files. Both writers follow one
 * path: Begin makes the surface and context, the shapes are painted back to front, and Finish
 * saves the file and frees both. A session first gets a SessionLayout, whose boxes and
 * time-to-pixel mapping place the ruler, the eight lanes and their segments. DrawWave serves both
 * pictures and gets its columns from PeaksAcross.
 */
#include "picture.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include "results.h"

namespace qvtool {

namespace {

constexpr const char *kFont = "DejaVu Sans";
constexpr int kLabelWidth = 64, kRulerHeight = 40, kMargin = 8;

void Colour(cairo_t *cr, Rgb c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

// Leaves c as the context's current colour, so code that strokes or fills afterwards sets its own.
void Fill(cairo_t *cr, double x, double y, double w, double h, Rgb c) {
    Colour(cr, c);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

// y is the baseline of the text, not its top.
void Text(cairo_t *cr, double x, double y, double size, const std::string &s, Rgb c) {
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    Colour(cr, c);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, s.c_str());
}

// Pixel-exact shapes: a picture that tests read column by column must not blur its edges.
cairo_t *Begin(cairo_surface_t *&surface, int w, int h) {
    // The caller owns the surface and context until it passes both to Finish.
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t *cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    Fill(cr, 0, 0, w, h, kBackground);
    return cr;
}

// Consumes the surface and context whether or not the write succeeds. The picture is written under
// a temporary name and renamed, so a failed write leaves an earlier file in place.
void Finish(cairo_surface_t *surface, cairo_t *cr, const std::string &file) {
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    std::string tmp = file + ".tmp-" + std::to_string(::getpid());
    cairo_status_t st = cairo_surface_write_to_png(surface, tmp.c_str());
    cairo_surface_destroy(surface);
    if (st != CAIRO_STATUS_SUCCESS) {
        std::remove(tmp.c_str());
        throw Error("cannot write " + file + ": " + cairo_status_to_string(st));
    }
    std::error_code ec;
    std::filesystem::rename(tmp, file, ec);
    if (ec) {
        std::remove(tmp.c_str());
        throw Error("cannot write " + file + ": " + ec.message());
    }
}

} // namespace

// Thirty rows on top hold the name and facts. An 800 by 200 picture gives a box 784 wide and 162
// high; the lower bound of 1 covers pictures smaller than the margins.
Box TakeWaveBox(int w, int h) { return {kMargin, 30, std::max(w - 2 * kMargin, 1), std::max(h - 30 - kMargin, 1)}; }

void DrawWave(void *cairo, const Box &box, const Peaks &p, int64_t from, int64_t to, Rgb wave, Rgb rms, double scale) {
    auto *cr = static_cast<cairo_t *>(cairo);
    double mid = box.y + box.h / 2.0, half = box.h / 2.0;
    std::vector<PeakColumn> cols = PeaksAcross(p, from, to, box.w);
    // Maps a sample value to a pixel row, louder being higher, with anything past full scale held
    // at the box's edge. In a box 100 high at row 0, 16384 at scale 1 lands on row 25.
    auto y = [&](double v) { return std::floor(mid - std::clamp(v * scale / 32768.0, -1.0, 1.0) * half); };
    for (int x = 0; x < box.w; ++x) {
        const PeakColumn &c = cols[static_cast<size_t>(x)];
        if (c.max == 0 && c.min == 0)
            continue; // silence leaves the column empty
        // At least one row high, so a very quiet column still differs from silence.
        double top = y(c.max), bottom = std::max(y(c.min), top + 1);
        Fill(cr, box.x + x, top, 1, bottom - top, wave);
        // The band is capped by the column's own peaks on either side, so it stays inside the
        // wave. This relies on min being at most 0 and max at least 0, as PeakBuilder leaves them.
        double r = c.rms * scale, rt = y(std::min<double>(r, c.max)), rb = y(-std::min<double>(r, -c.min));
        if (rb > rt)
            Fill(cr, box.x + x, rt, 1, rb - rt, rms);
    }
}

void WriteTakePng(const std::string &file, int w, int h, const Peaks &p, const std::string &name,
                  const std::string &facts) {
    cairo_surface_t *surface = nullptr;
    cairo_t *cr = Begin(surface, w, h);
    Text(cr, kMargin, 20, 14, name, kText);
    // The facts start after an estimated 9 pixels per byte of the name, not its measured width.
    Text(cr, kMargin + 8 + 9.0 * static_cast<double>(name.size()), 20, 11, facts, kWaveRms);
    Box box = TakeWaveBox(w, h);
    Fill(cr, box.x, box.y, box.w, box.h, kLane);
    DrawWave(cr, box, p, 0, p.length, kWave, kWaveRms);
    Finish(surface, cr, file);
}

SessionLayout LayoutSession(int w, int h, int64_t viewFrom, int64_t viewTo) {
    SessionLayout l;
    l.width = w;
    l.height = h;
    l.viewFrom = viewFrom;
    // Keeps the view at least one sample long, even for an empty or reversed range.
    l.viewTo = std::max(viewTo, viewFrom + 1);
    l.ruler = {kLabelWidth, 0, std::max(w - kLabelWidth - kMargin, 1), kRulerHeight};
    // A picture 448 high gives (448 - 40 - 8) / 8 = 50 rows per lane, of which 46 are drawn and 4
    // are the gap. The floor of 8 keeps a lane's height positive after the gap is taken off.
    int laneH = std::max((h - kRulerHeight - kMargin) / 8, 8);
    for (int i = 0; i < 8; ++i)
        l.lanes[i] = {kLabelWidth, kRulerHeight + i * laneH, l.ruler.w, laneH - 4};
    return l;
}

namespace {

// Ruler steps in seconds, the first that leaves room for a label.
int64_t RulerStep(const SessionLayout &l, uint32_t rate) {
    // In rising order, since the loop takes the first step at least 110 pixels wide: where 5 s
    // take 100 pixels and 10 s take 200, it settles on 10.
    static const double steps[] = {0.04, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};
    for (double s : steps) {
        int64_t samples = static_cast<int64_t>(s * rate);
        // A low rate can cut a short step down to 0 samples, with which the ruler's loop would not
        // advance.
        if (samples > 0 && l.X(l.viewFrom + samples) - l.X(l.viewFrom) >= 110)
            return samples;
    }
    return static_cast<int64_t>(3600) * rate;
}

// Volume as a height within a lane: full scale at the top.
double VolumeY(const Box &b, int32_t v) { return b.y + b.h - 3 - (b.h - 9) * std::clamp(v / 32768.0, 0.0, 1.0); }

// Paints bar, fade marks, waveform, envelope and name in that order, each over the one before. A
// muted segment gets grey-listed colours of its own and no fade marks.
void DrawSegment(cairo_t *cr, const SessionLayout &l, const Box &lane, const PictureSegment &g, bool mute) {
    double x0 = std::round(l.X(g.start)), x1 = std::round(l.X(g.start + g.length));
    // Only the drawn extent is cut to the lane; a segment wholly outside it is skipped.
    x0 = std::max<double>(x0, lane.x);
    x1 = std::min<double>(x1, lane.x + lane.w);
    if (x1 <= x0)
        return;
    Fill(cr, x0, lane.y, x1 - x0, lane.h, mute ? kMutedSegment : kSegment);
    // The fade-in has first call on the length and the fade-out gets what is left: with a length
    // of 1000, fades of 800 and 500 become 800 and 200, so they cannot overlap.
    int64_t fadeIn = std::min(g.fadeIn, g.length), fadeOut = std::min(g.fadeOut, g.length - fadeIn);
    if (!mute) {
        if (fadeIn > 0)
            Fill(cr, x0, lane.y, std::max(1.0, std::round(l.X(g.start + fadeIn)) - x0), 3, kFade);
        if (fadeOut > 0) {
            double fx = std::round(l.X(g.start + g.length - fadeOut));
            Fill(cr, fx, lane.y, std::max(1.0, x1 - fx), 3, kFade);
        }
    }
    // Without peaks the segment still gets its bar, envelope and name.
    if (g.peaks) {
        // The part of the take the segment plays, where it lies in the view.
        int64_t from = g.offset + std::max<int64_t>(0, l.viewFrom - g.start);
        // Both ends are positions in the take, hence the offset. A segment at 1000 with offset
        // 500, seen from 1500 on, starts at take sample 1000.
        int64_t to = g.offset + std::min<int64_t>(g.length, l.viewTo - g.start);
        // Four rows are left free at the top, which keeps the wave clear of the three-row fade
        // marks.
        Box wb{static_cast<int>(x0), lane.y + 4, static_cast<int>(x1 - x0), lane.h - 8};
        DrawWave(cr, wb, *g.peaks, from, to, mute ? kMutedWave : kWave, mute ? kMutedWave : kWaveRms);
    }
    // The envelope: up from silence over the fade-in, the segment's volume ramp, down to silence.
    cairo_save(cr);
    // Smoothing suits the slanted line; the restore below switches it off again for the shapes
    // that follow.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    // The line runs between the segment's true ends and the clip cuts it, so its slopes stay right
    // when part of the segment is out of view.
    cairo_rectangle(cr, x0, lane.y, x1 - x0, lane.h);
    cairo_clip(cr);
    Colour(cr, mute ? kMutedEnvelope : kEnvelope);
    cairo_set_line_width(cr, 1.5);
    int64_t a = g.start, b = g.start + g.length;
    if (fadeIn > 0) {
        cairo_move_to(cr, l.X(a), VolumeY(lane, 0));
        cairo_line_to(cr, l.X(a + fadeIn), VolumeY(lane, g.beginVolume));
    } else {
        cairo_move_to(cr, l.X(a), VolumeY(lane, g.beginVolume));
    }
    // The end volume is reached where the fade-out starts, not at the segment's end.
    cairo_line_to(cr, l.X(b - fadeOut), VolumeY(lane, g.endVolume));
    if (fadeOut > 0)
        cairo_line_to(cr, l.X(b), VolumeY(lane, 0));
    cairo_stroke(cr);
    cairo_restore(cr);
    cairo_save(cr);
    // Clipped so that a long take name does not run into the next segment.
    cairo_rectangle(cr, x0, lane.y, x1 - x0, lane.h);
    cairo_clip(cr);
    Text(cr, x0 + 4, lane.y + lane.h - 4, 9, g.take, mute ? kMutedEnvelope : kText);
    cairo_restore(cr);
}

} // namespace

void WriteSessionPng(const std::string &file, int w, int h, const SessionPicture &s) {
    cairo_surface_t *surface = nullptr;
    cairo_t *cr = Begin(surface, w, h);
    // An empty session still gets a view one sample long.
    SessionLayout l = LayoutSession(w, h, 0, std::max<int64_t>(s.end, 1));
    // At least 1, so that RulerStep's fallback is above zero and the loop below ends.
    uint32_t rate = std::max<uint32_t>(s.time.rate, 1);
    // Ruler: time codes at steps that leave room for their text.
    Text(cr, 6, 16, 11, s.title, kText);
    int64_t step = RulerStep(l, rate);
    for (int64_t t = 0; t <= l.viewTo; t += step) {
        double x = std::round(l.X(t));
        Fill(cr, x, l.ruler.h - 12, 1, 12, kText);
        Text(cr, x + 3, l.ruler.h - 14, 10, FormatTimecode(t, s.time), kText);
    }
    // A negative recordFrom, or an end not after the start, means no range is marked.
    if (s.recordFrom >= 0 && s.recordTo > s.recordFrom) {
        double a = std::round(l.X(s.recordFrom)), b = std::round(l.X(s.recordTo));
        Fill(cr, a, l.ruler.h - 4, std::max(1.0, b - a), 4, kRecord);
    }
    // Track numbers count from 1, lanes from 0. A lane without a track is drawn empty, and of two
    // tracks with the same number the later one is used.
    for (int i = 0; i < 8; ++i) {
        const PictureTrack *t = nullptr;
        for (const PictureTrack &k : s.tracks)
            if (k.number == i + 1)
                t = &k;
        const Box &lane = l.lanes[i];
        bool mute = t && t->mute;
        Fill(cr, lane.x, lane.y, lane.w, lane.h, kLane);
        Text(cr, 6, lane.y + 18, 12, "Track " + std::to_string(i + 1), mute ? kMutedWave : kText);
        // Volume 32768 is 100% and goes unlabelled; 16384 shows as "50%". On a muted track "muted"
        // takes the place of the percentage.
        if (mute)
            Text(cr, 6, lane.y + 34, 10, "muted", kMutedWave);
        else if (t && t->volume != 32768)
            Text(cr, 6, lane.y + 34, 10, std::to_string(static_cast<int>(std::lround(t->volume * 100.0 / 32768))) + "%",
                 kWaveRms);
        if (t)
            for (const PictureSegment &g : t->segments)
                DrawSegment(cr, l, lane, g, mute);
    }
    // Done after the lanes so that the two boundary lines lie on top of the segments.
    if (s.recordFrom >= 0 && s.recordTo > s.recordFrom) {
        double a = std::round(l.X(s.recordFrom)), b = std::round(l.X(s.recordTo));
        Colour(cr, kRecord);
        cairo_rectangle(cr, a, l.ruler.h, 1, h - l.ruler.h - kMargin);
        cairo_rectangle(cr, b, l.ruler.h, 1, h - l.ruler.h - kMargin);
        cairo_fill(cr);
    }
    Finish(surface, cr, file);
}

// For the end of the program: cairo requires that none of its objects is still in use when its
// static data is reset.
void ReleasePictureCaches() {
    cairo_debug_reset_static_data(); // first: its fonts hold the font library's patterns
    FcFini();
}

} // namespace qvtool
