/*
 * Parses a session's JSON text into a Session and later turns its tracks into the play-list
 * entries the card takes. The work is split in two: ParseSession checks what the text alone can
 * show, while TrackPlaylist and SessionEnd use a TakeResolver and finish the checks that depend on
 * a take's real length. Both halves carry a Where, so a refused value becomes a SessionError that
 * names its place. Positions are sample counts, converted by Loc under the session's TimeBase.
 */
#include "session.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

namespace qvtool {

using nlohmann::json;

// The index is the curve number stored in a segment and handed to the card as uFCurv, so the order
// must not change.
const char *const kCurveNames[8] = {"linear", "cosine", "fast", "slow", "faster", "slower", "fastest", "slowest"};

namespace {

// Where in the session a value sits, for messages.
struct Where {
    // track and segment stay empty outside a track or segment and are then left out of the
    // message. A field inside a segment reads: mix.json: track 3, segment 2, field "start": and
    // then the reason.
    std::string origin, track, segment;
    std::string Field(const std::string &field) const {
        std::string s = origin + ": ";
        if (!track.empty())
            s += track + ", ";
        if (!segment.empty())
            s += segment + ", ";
        return s + "field \"" + field + "\": ";
    }
    // Marked noreturn because callers such as Loc and Curve end in a call to it without returning
    // a value.
    [[noreturn]] void Fail(const std::string &field, const std::string &why) const {
        throw SessionError(Field(field) + why);
    }
};

void OnlyKnownFields(const json &obj, const std::set<std::string> &known, const Where &w) {
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (!known.count(it.key()))
            w.Fail(it.key(), "unknown field");
}

// Turns a JSON value into samples. Whole numbers go to ParseLoc as text, so they meet the same
// limit as strings, and its invalid_argument is rethrown as an error naming the field.
int64_t Loc(const json &v, const TimeBase &tb, const Where &w, const std::string &field, int64_t limit = kLastLoc) {
    if (v.is_number_unsigned()) {
        try {
            return ParseLoc(std::to_string(v.get<uint64_t>()), tb, limit);
        } catch (const std::invalid_argument &e) {
            w.Fail(field, e.what());
        }
    }
    if (v.is_number_integer())
        w.Fail(field, "must not be negative");
    if (!v.is_string())
        w.Fail(field, "give samples as a whole number, or a string: seconds (\"2.5s\"), milliseconds (\"500ms\"), "
                      "minutes and seconds (\"01:30.5\") or a time code (\"00:00:02:12\")");
    try {
        return ParseLoc(v.get<std::string>(), tb, limit);
    } catch (const std::invalid_argument &e) {
        w.Fail(field, e.what());
    }
}

// A volume: a linear factor 0 to 1 (1 is unity) or decibels as text ("-6dB"); the card's 0 to 32768.
int32_t Volume(const json &v, const Where &w, const std::string &field) {
    double lin;
    if (v.is_number()) {
        lin = v.get<double>();
    } else if (v.is_string()) {
        std::string s = v.get<std::string>();
        size_t pos = 0;
        double db;
        std::string unit;
        try {
            // stod stops at the end of the number and pos marks the rest: "-6 dB" gives -6 and "
            // dB", whose spaces are dropped below. Text without a leading number makes it throw.
            db = std::stod(s, &pos);
            unit = s.substr(pos);
        } catch (const std::exception &) {
            w.Fail(field, "'" + s + "' is no volume: give a factor 0 to 1 or decibels such as \"-6dB\"");
        }
        unit.erase(std::remove(unit.begin(), unit.end(), ' '), unit.end());
        if (unit != "dB" && unit != "db")
            w.Fail(field, "'" + s + "' is no volume: give a factor 0 to 1 or decibels such as \"-6dB\"");
        if (db > 0)
            w.Fail(field, "'" + s + "' is above unity (0 dB), the card's largest volume");
        // Amplitude decibels: -6 dB gives 0.5012, which the last line turns into 16423 of 32768.
        lin = std::pow(10.0, db / 20.0);
    } else {
        w.Fail(field, "give a factor 0 to 1 or decibels such as \"-6dB\"");
    }
    // Written as a negation so that NaN, for which these comparisons are false, is refused too;
    // "nan dB" gets as far as this.
    if (!(lin >= 0.0) || lin > 1.0)
        w.Fail(field, "a factor from 0 to 1 (1 is unity, the card's largest volume)");
    return static_cast<int32_t>(std::lround(lin * kUnity));
}

bool Bool(const json &v, const Where &w, const std::string &field) {
    if (!v.is_boolean())
        w.Fail(field, "must be true or false");
    return v.get<bool>();
}

// Accepts a number or an exact, lower-case name from kCurveNames. A value that fits neither, such
// as 8, falls through to the message, which lists the names from the same table.
unsigned Curve(const json &v, const Where &w) {
    if (v.is_number_unsigned() && v.get<uint64_t>() < 8)
        return static_cast<unsigned>(v.get<uint64_t>());
    if (v.is_string())
        for (unsigned i = 0; i < 8; ++i)
            if (v.get<std::string>() == kCurveNames[i])
                return i;
    std::string names;
    for (const char *n : kCurveNames)
        names += std::string(names.empty() ? "" : ", ") + n;
    w.Fail("curve", "a number 0 to 7 or one of " + names);
}

// Reads one segment and checks what can be known without its take. An absent length leaves the
// field's default; later code reads a negative length as up to the end of the take, which Length
// works out.
SessionSegment Segment(const json &j, const TimeBase &tb, const Where &w) {
    if (!j.is_object())
        throw SessionError(w.origin + ": " + w.track + ", " + w.segment + ": must be an object");
    OnlyKnownFields(j,
                    {"take", "start", "length", "offset", "volume", "begin_volume", "end_volume", "curve", "phase",
                     "fade_in", "fade_out"},
                    w);
    SessionSegment s;
    if (!j.contains("take") || !j["take"].is_string() || j["take"].get<std::string>().empty())
        w.Fail("take", "the take's name or stamp is missing");
    s.take = j["take"].get<std::string>();
    if (!j.contains("start"))
        w.Fail("start", "missing: where the segment starts on the time line");
    s.start = Loc(j["start"], tb, w, "start");
    if (j.contains("length")) {
        s.length = Loc(j["length"], tb, w, "length");
        if (s.length < 1)
            w.Fail("length", "must be above 0");
    }
    if (j.contains("offset"))
        s.offset = Loc(j["offset"], tb, w, "offset", kLastTakeOffset); // checked against the take later
    if (j.contains("volume")) {
        if (j.contains("begin_volume") || j.contains("end_volume"))
            w.Fail("volume", "give either volume or begin_volume and end_volume");
        s.beginVolume = s.endVolume = Volume(j["volume"], w, "volume");
    }
    if (j.contains("begin_volume"))
        s.beginVolume = Volume(j["begin_volume"], w, "begin_volume");
    if (j.contains("end_volume"))
        s.endVolume = Volume(j["end_volume"], w, "end_volume");
    if (j.contains("curve"))
        s.curve = Curve(j["curve"], w);
    if (j.contains("phase"))
        s.phase = Bool(j["phase"], w, "phase");
    if (j.contains("fade_in"))
        s.fadeIn = Loc(j["fade_in"], tb, w, "fade_in");
    if (j.contains("fade_out"))
        s.fadeOut = Loc(j["fade_out"], tb, w, "fade_out");
    // TrackPlaylist builds both fades from one level, beginVolume, so a segment cannot have a fade
    // and a ramp at once.
    if ((s.fadeIn || s.fadeOut) && s.beginVolume != s.endVolume)
        w.Fail(s.fadeIn ? "fade_in" : "fade_out", "fades go with one volume, not begin_volume and end_volume");
    // Only possible when the length is written out; otherwise Length makes the same test once the
    // take is known.
    if (s.length > 0 && s.fadeIn + s.fadeOut > s.length)
        w.Fail(s.fadeOut ? "fade_out" : "fade_in", "the fades are longer than the segment");
    // The end is exclusive: one sample at kLastLoc ends at kLastLoc + 1, the largest value
    // allowed. A segment of open length counts as one sample here.
    if (s.start + (s.length > 0 ? s.length : 1) > kLastLoc + 1)
        w.Fail("length", "the segment ends beyond the end of the time line");
    return s;
}

const json &Need(const json &obj, const char *key, const Where &w) {
    if (!obj.contains(key))
        w.Fail(key, "missing");
    return obj[key];
}

} // namespace

// Works from the outside in: rates first, then the other top-level fields, then the tracks and
// their segments. The first value refused throws, so a caller never sees a half-read session.
Session ParseSession(const std::string &text, const std::string &origin) {
    json j;
    try {
        j = json::parse(text);
    } catch (const json::exception &e) { // a syntax error, or a number beyond a double's range
        std::string what = e.what();
        size_t end = what.find("] ");
        throw SessionError(origin + ": not valid JSON: " + (end == std::string::npos ? what : what.substr(end + 2)));
    }
    Where w{origin, "", ""};
    if (!j.is_object())
        throw SessionError(origin + ": a session is a JSON object with \"sample_rate\" and \"tracks\"");
    OnlyKnownFields(
        j, {"sample_rate", "frame_rate", "mixing_mode", "mix_input", "end", "record_from", "record_to", "tracks"}, w);
    Session s;
    // Must be read, like frame_rate, before the first call to Loc, because s.time decides what a
    // text means in samples: "2.5s" is 110250 at 44100 Hz.
    if (j.contains("sample_rate")) {
        static const std::vector<uint32_t> rates = CardRates();
        const json &r = j["sample_rate"];
        if (!r.is_number_unsigned() || std::find(rates.begin(), rates.end(), r.get<uint64_t>()) == rates.end())
            w.Fail("sample_rate", "one of " + CardRateList());
        s.time.rate = static_cast<uint32_t>(r.get<uint64_t>());
    }
    if (j.contains("frame_rate")) {
        const json &f = j["frame_rate"];
        if (!f.is_number_unsigned() || (f.get<uint64_t>() != 24 && f.get<uint64_t>() != 25 && f.get<uint64_t>() != 30))
            w.Fail("frame_rate", "time codes count 24, 25 or 30 frames a second");
        s.time.fps = static_cast<unsigned>(f.get<uint64_t>());
    }
    if (j.contains("mixing_mode")) {
        const json &m = j["mixing_mode"];
        if (!m.is_number_unsigned() || m.get<uint64_t>() > 1)
            w.Fail("mixing_mode", "0 (tracks 1-4 to outputs 1-2, 5-8 to 3-4) or 1 (all eight to outputs 1-2)");
        s.mixingMode = static_cast<int>(m.get<uint64_t>());
    }
    if (j.contains("mix_input"))
        s.mixInput = Bool(j["mix_input"], w, "mix_input");
    if (j.contains("end"))
        s.end = Loc(j["end"], s.time, w, "end");
    if (j.contains("record_from") != j.contains("record_to"))
        w.Fail(j.contains("record_from") ? "record_from" : "record_to", "a record range needs both ends");
    if (j.contains("record_from")) {
        s.recordFrom = Loc(j["record_from"], s.time, w, "record_from");
        s.recordTo = Loc(j["record_to"], s.time, w, "record_to");
        if (s.recordTo <= s.recordFrom)
            w.Fail("record_to", "must be after record_from");
    }
    const json &tracks = Need(j, "tracks", w);
    if (!tracks.is_array())
        w.Fail("tracks", "must be a list of tracks");
    if (tracks.size() > 8)
        w.Fail("tracks", "the card has eight tracks");
    std::set<int> seen;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const json &t = tracks[i];
        Where tw{origin, "tracks entry " + std::to_string(i + 1), ""};
        if (!t.is_object())
            throw SessionError(origin + ": " + tw.track + ": must be an object");
        OnlyKnownFields(t, {"track", "volume", "pan", "mute", "segments"}, tw);
        SessionTrack tr;
        // An entry without a number takes its place in the list. After a first entry with "track":
        // 2, a second entry without a number also becomes 2 and is refused as a duplicate.
        tr.number = static_cast<int>(i) + 1;
        if (t.contains("track")) {
            const json &n = t["track"];
            if (!n.is_number_unsigned() || n.get<uint64_t>() < 1 || n.get<uint64_t>() > 8)
                tw.Fail("track", "a track number 1 to 8");
            tr.number = static_cast<int>(n.get<uint64_t>());
        }
        tw.track = "track " + std::to_string(tr.number);
        if (!seen.insert(tr.number).second)
            tw.Fail("track", "this track is given twice");
        if (t.contains("volume"))
            tr.volume = Volume(t["volume"], tw, "volume");
        if (t.contains("pan")) {
            const json &p = t["pan"];
            if (!p.is_number_integer() || p.get<int64_t>() < -64 || p.get<int64_t>() > 64)
                tw.Fail("pan", "a whole number from -64 (left) through 0 (centre) to 64 (right)");
            tr.pan = static_cast<int>(p.get<int64_t>());
        }
        if (t.contains("mute"))
            tr.mute = Bool(t["mute"], tw, "mute");
        if (t.contains("segments")) {
            const json &segs = t["segments"];
            if (!segs.is_array())
                tw.Fail("segments", "must be a list of segments");
            for (size_t k = 0; k < segs.size(); ++k) {
                Where sw = tw;
                sw.segment = "segment " + std::to_string(k + 1);
                tr.segments.push_back(Segment(segs[k], s.time, sw));
            }
        }
        s.tracks.push_back(std::move(tr));
    }
    return s;
}

namespace {

// The segment's length with "to the end of the take" resolved.
int64_t Length(const SessionSegment &seg, int64_t takeLength, const Where &w) {
    // With the offset inside the take at least one sample is left, so an open length never comes
    // out as 0.
    if (seg.offset >= takeLength)
        w.Fail("offset",
               "lies at or beyond the end of take '" + seg.take + "' (" + std::to_string(takeLength) + " samples)");
    int64_t len = seg.length < 0 ? takeLength - seg.offset : seg.length;
    if (seg.offset + len > takeLength)
        w.Fail("length", "runs past the end of take '" + seg.take + "' (" + std::to_string(takeLength) +
                             " samples, offset " + std::to_string(seg.offset) + ")");
    if (seg.fadeIn + seg.fadeOut > len)
        w.Fail(seg.fadeOut ? "fade_out" : "fade_in", "the fades are longer than the segment");
    if (seg.start + len > kLastLoc + 1)
        w.Fail("length", "the segment ends beyond the end of the time line");
    return len;
}

// Gives a take the resolver refuses with invalid_argument the same kind of message as a wrong
// field; other exceptions pass through.
void Resolve(const SessionSegment &seg, const TakeResolver &resolve, const Where &w, tagSTAMP *st, int64_t *len) {
    try {
        resolve(seg.take, st, len);
    } catch (const std::invalid_argument &e) {
        w.Fail("take", e.what());
    }
}

} // namespace

// Turns each segment into up to three entries that follow one another: fade in, body, fade out.
// With start 1000, length 10000, fade_in 500, fade_out 2000 and volume 1 these are 500 samples at
// 1000 rising from 0 to 32768, 7500 at 1500 staying there, and 2000 at 9000 falling to 0.
std::vector<QVPLAYLIST> TrackPlaylist(const SessionTrack &track, const TakeResolver &resolve,
                                      const std::string &origin) {
    std::vector<QVPLAYLIST> out;
    for (size_t k = 0; k < track.segments.size(); ++k) {
        const SessionSegment &seg = track.segments[k];
        Where w{origin, "track " + std::to_string(track.number), "segment " + std::to_string(k + 1)};
        tagSTAMP st{};
        int64_t takeLen = 0;
        Resolve(seg, resolve, w, &st, &takeLen);
        int64_t len = Length(seg, takeLen, w);
        // The argument at counts from the segment's start and moves the place on the time line and
        // in the take together, so the sound runs on across the entries. Empty parts are skipped:
        // without fades only the body is made, and fades that fill the segment leave no body.
        auto add = [&](int64_t at, int64_t n, int32_t bv, int32_t ev) {
            if (n <= 0)
                return;
            QVPLAYLIST e{};
            e.lSloc = static_cast<int32_t>(seg.start + at);
            e.lLen = static_cast<int32_t>(n);
            e.lBVol = bv;
            e.lEVol = ev;
            e.fPhase = seg.phase ? 1 : 0;
            e.uFCurv = seg.curve & 7;
            e.stTkStamp = st;
            e.lTkOffs = static_cast<int32_t>(seg.offset + at);
            out.push_back(e);
        };
        int32_t v = seg.beginVolume;
        add(0, seg.fadeIn, 0, v);
        add(seg.fadeIn, len - seg.fadeIn - seg.fadeOut, seg.fadeIn || seg.fadeOut ? v : seg.beginVolume,
            seg.fadeIn || seg.fadeOut ? v : seg.endVolume);
        add(len - seg.fadeOut, seg.fadeOut, v, 0);
    }
    // The file may list segments in any order. Equal starts keep the order in which their entries
    // were added, as the sort is stable.
    std::stable_sort(out.begin(), out.end(),
                     [](const QVPLAYLIST &a, const QVPLAYLIST &b) { return a.lSloc < b.lSloc; });
    return out;
}

// An end given in the session wins, and the takes are then not looked up. Otherwise the full play
// lists are built, with all their checks, and the latest end among them counts; a session without
// segments ends at 0.
int64_t SessionEnd(const Session &s, const TakeResolver &resolve, const std::string &origin) {
    if (s.end >= 0)
        return s.end;
    int64_t end = 0;
    for (const SessionTrack &t : s.tracks)
        for (const QVPLAYLIST &e : TrackPlaylist(t, resolve, origin))
            end = std::max<int64_t>(end, static_cast<int64_t>(e.lSloc) + e.lLen);
    return end;
}

} // namespace qvtool
