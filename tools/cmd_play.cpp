// play and record.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sndfile.h>

#include "commands.h"
#include "loc.h"
#include "outputpump.h"
#include "results.h"
#include "session.h"
#include "soundio.h"
#include "terminal.h"
#include "transport.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace qvtool {

namespace {

// Reads the whole file before parsing. A file that cannot be opened is a usage error; a session
// that does not parse is an ordinary one.
Session LoadSession(const std::string &path) {
    std::ifstream in(path);
    if (!in)
        throw Error(path + ": no such file", kExitUsage);
    std::stringstream text;
    text << in.rdbuf();
    try {
        return ParseSession(text.str(), path);
    } catch (const SessionError &e) {
        throw Error(e.what());
    }
}

// Puts the option's name before the parser's message, so that a bad --from can be told from a bad
// --to, and makes it a usage error.
int64_t Loc(const std::string &text, const TimeBase &tb, const char *option) {
    try {
        return ParseLoc(text, tb);
    } catch (const std::invalid_argument &e) {
        throw Error(std::string(option) + ": " + e.what(), kExitUsage);
    }
}

// A live card runs at its server's pace, so a live run is on the real clock whatever the
// folder's configuration says.
std::map<std::string, std::string> SystemKeys(bool render, bool live = false) {
    if (live)
        return {{"clock", "real"}};
    // Live was tested first, so it wins when both are asked for. With neither, the empty map
    // leaves the configuration's own clock in force.
    if (render)
        return {{"clock", "virtual"}};
    return {};
}

// The time code at location 0 of a slave's session (--sync-offset), checked before the card
// opens.
tagSMPTE SyncOffset(const SyncOptions &o, const TimeBase &tb) {
    // No offset means location 0 is at 00:00:00:00.
    if (o.offset.empty())
        return {};
    // Built ahead of the parsing because both ways of failing below use it.
    const std::string want = "--sync-offset: a time code hh:mm:ss:ff at " + std::to_string(tb.fps) +
                             " frames a second, hours 0 to 23, not '" + o.offset + "'";
    Timecode tc;
    try {
        if (!ParseTimecode(o.offset, tb, &tc) || tc.h > 23)
            throw Error(want, kExitUsage);
    } catch (const std::invalid_argument &e) {
        throw Error(want + ": " + e.what(), kExitUsage);
    }
    return {static_cast<uint8_t>(tc.h), static_cast<uint8_t>(tc.m), static_cast<uint8_t>(tc.s),
            static_cast<uint8_t>(tc.f), 0};
}

// With --sync, the card as a slave of the time code on its mtc_in port at the session's frame
// rate, the code at location 0 the offset given; how the run follows it.
Follow FollowTimeCode(Card &card, const SyncOptions &o, tagSMPTE offset, const TimeBase &tb) {
    // Without a mode the card's sync setting is not touched at all.
    if (o.mode.empty())
        return Follow::kNone;
    // The card's frame types: 0 is 24 frames a second, 1 is 25, 4 is 30.
    const int16_t type = tb.fps == 24 ? 0 : tb.fps == 30 ? 4 : 1;
    // Any mode other than "locked" is sent as 3, so the option's spelling must have been checked
    // before this point.
    Check(qvSetMTCSync(card.Handle(), static_cast<int16_t>(o.mode == "locked" ? 2 : 3), &offset, type),
          "setting the card to follow time code");
    return Follow::kSlave;
}

// A locked slave stops a second after its code does, before the end: what stopped it.
bool SayCodeStopped(const RunResult &r, Follow follow, const TimeBase &tb, const char *kept) {
    // True only when the message was printed, which the callers take as a normal end. A slave that
    // stalled without ever moving gets false, and so goes on to the callers' own errors.
    if (!r.stalled || follow != Follow::kSlave || !r.moved)
        return false;
    std::fprintf(stderr,
                 "qvtool: the card stopped at %s, before the end: the time code stopped (or the JACK server "
                 "went away)%s\n",
                 FormatTimecode(r.stoppedAt, tb).c_str(), kept);
    return true;
}

} // namespace

// Checks the options first, then opens the card with the pump's and the live keys in its
// configuration, sets the session, runs the transport and finishes the output file. Errors about
// an early stop are thrown after that, so the file already holds what was played.
int CmdPlay(const CardOptions &c, const PlayOptions &o) {
    Session s = LoadSession(o.session);
    int64_t from = o.from.empty() ? 0 : Loc(o.from, s.time, "--from");
    // -1 marks a missing --to: the session's end is known only once SetSession has returned it.
    int64_t toAsked = o.to.empty() ? -1 : Loc(o.to, s.time, "--to");
    const tagSMPTE offset = SyncOffset(o.sync, s.time);
    // The output is checked before the card plays: a run in real time is not wasted on it.
    int format = 0;
    if (!o.out.empty()) {
        format = OutputFormat(o.format, "pcm24", o.out, static_cast<int>(s.time.rate), o.allOutputs ? 4 : 2);
        // "-" is standard output, so there is no path to test.
        if (o.out != "-")
            CheckWritable(o.out);
    } else if (!o.format.empty()) {
        throw Error("--format says how --out is written: give --out too", kExitUsage);
    }
    CardFolder folder = LoadFolder(ChooseFolder(c.card));
    // Declared before the card, so it is destroyed after it; the card is opened with the keys this
    // object supplies.
    std::unique_ptr<OutputPump> pump;
    std::map<std::string, std::string> keys;
    if (!o.out.empty()) {
        pump = std::make_unique<OutputPump>(folder.dir, o.out, static_cast<int>(s.time.rate), o.allOutputs ? 4 : 2,
                                            format);
        keys = pump->CardKeys();
    }
    // merge leaves keys that are already present alone, so the pump's win over any of the same
    // name.
    if (o.live.jack)
        keys.merge(LiveKeys(o.live.connect, o.live.ports));
    Card card(c, keys, SystemKeys(o.render, o.live.jack));
    card.NeedDisk();
    int64_t end = SetSession(card, s, o.session);
    int64_t to = toAsked < 0 ? end : toAsked;
    // Also catches a start beyond the session: with a six-second session at 44100 Hz, --from 10s
    // gives 441000 against an end of 264600.
    if (to <= from)
        throw Error("nothing to play: the end (" + std::to_string(to) + ") is not after the start (" +
                    std::to_string(from) + ")");
    const Follow follow = FollowTimeCode(card, o.sync, offset, s.time);
    // Must be set before the transport starts. From 1s to 3s at 44100 Hz it is 88200 frames.
    if (pump)
        pump->Limit(to - from);
    RunResult r = RunTransport(card, from, to, s.time, o.quiet, o.live.jack, follow);
    // The card may stop a little past the end asked for, and that excess is not counted: a stop at
    // 88500 with to at 88200 counts up to 88200.
    int64_t frames = std::min(r.stoppedAt, to) - from;
    if (pump) {
        int64_t written = pump->Finish(frames);
        // When the sound itself goes to standard output, this line must not be mixed into it.
        std::fprintf(o.out == "-" ? stderr : stdout,
                     "played %s from %s to %s into %s: %lld frames of outputs %s at %u Hz\n", o.session.c_str(),
                     FormatTimecode(from, s.time).c_str(), FormatTimecode(from + written, s.time).c_str(),
                     o.out.c_str(), static_cast<long long>(written), o.allOutputs ? "1-4" : "1-2", s.time.rate);
    } else {
        std::printf("played %s from %s to %s\n", o.session.c_str(), FormatTimecode(from, s.time).c_str(),
                    FormatTimecode(from + frames, s.time).c_str());
    }
    if (r.interrupted)
        throw Error("play cancelled at " + FormatTimecode(r.stoppedAt, s.time), kExitCancelled);
    // A slave whose time code ended has done its job, so this returns success; any other stall is
    // an error below.
    if (SayCodeStopped(r, follow, s.time, ""))
        return 0;
    if (r.stalled)
        throw Error("the card stopped at " + FormatTimecode(r.stoppedAt, s.time) +
                    " before the end: its JACK server went away or stopped running it");
    return 0;
}

// Records one or two tracks over a range, with or without a session playing. The order matters:
// arm the tracks, run the transport, enter the stamps in the journal, save, name, then close the
// journal entries. An early stop is reported only after the takes are saved.
int CmdRecord(const CardOptions &c, const RecordOptions &o) {
    // Tracks count from 1 here, and a track2 of 0 means that none was given.
    if (o.track2 && o.track2 == o.track)
        throw Error("--track and --track2 name the same track", kExitUsage);
    if (!o.name.empty())
        CheckNewTakeName(o.name);
    if (!o.in.empty() && !fs::exists(o.in))
        throw Error(o.in + ": no such file", kExitUsage);
    if (!o.out.empty())
        CheckWritable(o.out);
    // Without --session the default Session still supplies the rate and time base for reading the
    // locations.
    Session s;
    if (!o.session.empty())
        s = LoadSession(o.session);
    int64_t from = Loc(o.from, s.time, "--from"), to = Loc(o.to, s.time, "--to");
    const tagSMPTE offset = SyncOffset(o.sync, s.time);
    if (to <= from)
        throw Error("nothing to record: --to (" + std::to_string(to) + ") is not after --from (" +
                    std::to_string(from) + ")");
    CardFolder folder = LoadFolder(ChooseFolder(c.card));
    // Holds the converted input if one has to be made. It stays in scope for the whole run because
    // the card reads its input from there.
    RunFile converted(folder.dir, "-input.wav");
    bool wasConverted = false;
    std::map<std::string, std::string> keys;
    // With --in the file is what the inputs hear, live too: it stands in for the JACK inputs.
    if (!o.in.empty())
        keys = {{"input", fs::absolute(InputAtRate(o.in, static_cast<int>(s.time.rate), converted, &wasConverted))}};
    // An input key set from --in stays, because merge does not replace existing keys.
    if (o.live.jack)
        keys.merge(LiveKeys(o.live.connect, o.live.ports));
    std::unique_ptr<OutputPump> pump;
    if (!o.out.empty()) {
        pump = std::make_unique<OutputPump>(folder.dir, o.out, static_cast<int>(s.time.rate), 2,
                                            OutputFormat({}, "pcm24", o.out, static_cast<int>(s.time.rate), 2));
        keys.merge(pump->CardKeys());
    }
    Card card(c, keys, SystemKeys(o.render, o.live.jack));
    card.ClearUnfinished();
    HQV h = card.Handle();
    // A session sets up the card through SetSession; without one only the sample rate is needed.
    if (!o.session.empty())
        SetSession(card, s, o.session);
    else
        Check(qvSetSampleRate(h, static_cast<int32_t>(s.time.rate)), "setting the sample rate");
    Check(qvSelectInput(h, 0), "choosing the analog input");
    Check(qvSetRecordRange(h, static_cast<int32_t>(from), static_cast<int32_t>(to)), "setting the record range");
    // The card counts tracks from 0 and takes -1 for an unused slot: --track 7 --track2 8 becomes
    // {6, 7}, and --track 7 alone {6, -1}.
    int16_t tracks[2] = {static_cast<int16_t>(o.track - 1), static_cast<int16_t>(o.track2 ? o.track2 - 1 : -1)};
    Check(qvSetRecordTracks(h, tracks), "arming the tracks");
    const Follow follow = FollowTimeCode(card, o.sync, offset, s.time);
    if (pump)
        pump->Limit(to - from);
    RunResult r = RunTransport(card, from, to, s.time, o.quiet, o.live.jack, follow);
    // A recording stopped early (or a live card whose server went away) keeps what it recorded
    // up to the stop, as its takes.
    const int64_t end = std::min(r.stoppedAt, to);
    // Nothing was captured if the stop came at or before the start: with from at 44100 and a stop
    // at 30000, end is 30000. Both tracks are disarmed, and a failure in that is added to the
    // message instead of hiding the reason for the stop.
    if (end <= from) {
        int16_t none[2] = {-1, -1};
        QVRESULT d = qvSetRecordTracks(h, none);
        throw Error("recording cancelled at " + FormatTimecode(r.stoppedAt, s.time) +
                        ", before the record range: nothing was recorded" +
                        (d == QV_OK ? "" : " (disarming the tracks: " + ResultString(d) + ")"),
                    kExitCancelled);
    }
    tagSTAMP st[2] = {card.FreshStamp(), {}};
    // A stamp is what identifies a take, so the second is drawn again until its bytes differ from
    // the first.
    if (o.track2) {
        do
            st[1] = card.FreshStamp();
        while (std::memcmp(&st[0], &st[1], sizeof st[0]) == 0);
    }
    std::string base = !o.name.empty() ? o.name : o.in.empty() ? "live" : TakeNameForFile(o.in);
    // Two characters are cut from a long name to make room for the suffix, so the second name
    // keeps within kTakeNameChars.
    std::string names[2] = {base, CutUtf8(base, kTakeNameChars - 2) + "-2"};
    const int channels = o.track2 ? 2 : 1;
    // Saved takes are complete at once; the journal gives them their names if a kill comes first.
    for (int ch = 0; ch < channels; ++ch)
        card.Journal().Begin(st[ch], TakeJournal::Kind::kRecord, names[ch]);
    // One call saves both tracks. It must follow the journal entries, or a kill in between would
    // leave takes with no record of their names.
    Check(qvSaveRecordedTracks(h, st), "saving the recording");
    json results = json::array();
    for (int ch = 0; ch < channels; ++ch) {
        Check(qvSetTakeName(h, &st[ch], names[ch].c_str()), "naming the recorded take");
        // Closed only once the name is set: when naming fails, Check throws first and the entry
        // stays open.
        card.Journal().End(st[ch]);
        int32_t len = 0;
        // The length comes from the saved take, so after an early stop it shows what was really
        // kept.
        Check(qvTakeExist(h, &st[ch], &len), "finding the recorded take");
        results.push_back({{"name", names[ch]},
                           {"stamp", StampHex(st[ch])},
                           {"track", ch ? o.track2 : o.track},
                           {"length", len},
                           {"from", from},
                           {"rate", s.time.rate}});
        if (!o.json)
            std::printf("recorded take '%s' (stamp %s) on track %d: %d samples from %s%s\n", names[ch].c_str(),
                        StampHex(st[ch]).c_str(), ch ? o.track2 : o.track, len, FormatTimecode(from, s.time).c_str(),
                        wasConverted ? " (input converted to the card's rate)" : "");
    }
    if (o.json)
        PrintJson(results);
    // The takes are saved and named by now, so the errors here report the early stop without
    // losing them. With a range of 44100 to 132300 and a stop at 100000, 55900 samples lie before
    // the stop. A slave whose code stopped goes on to finish the output.
    if (end < to && !SayCodeStopped(r, follow, s.time, "; the takes hold what was recorded up to then")) {
        if (r.stalled)
            throw Error("recording stopped at " + FormatTimecode(r.stoppedAt, s.time) +
                        ": the card's JACK server went away or stopped running it; the takes hold what was "
                        "recorded up to then");
        throw Error("recording cancelled at " + FormatTimecode(r.stoppedAt, s.time) +
                        "; kept what was recorded up to there",
                    kExitCancelled);
    }
    if (pump) {
        int64_t written = pump->Finish(std::min(r.stoppedAt, to) - from);
        // With --json, standard output carries just the array, so this line goes to stderr.
        std::fprintf(o.json ? stderr : stdout, "outputs 1-2 meanwhile in %s: %lld frames\n", o.out.c_str(),
                     static_cast<long long>(written));
    }
    return 0;
}

} // namespace qvtool
