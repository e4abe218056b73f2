// qvtool's parsers: locations, stamps, disk sizes and sessions, with the messages people see; the
// run's configuration.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cardconfig.h"
#include "cardfolder.h"
#include "loc.h"
#include "qvtest.h"
#include "results.h"
#include "session.h"

using namespace qvtool;

// The form of the text picks the unit: a bare number is samples, an s or ms ending makes it
// seconds or milliseconds, two or three colon fields are a clock time, and four are a time code
// whose last field counts frames.
TEST(ToolLoc, ParsesSamplesSecondsAndTimeCodes) {
    // At this base a frame is 48000 / 25 = 1920 samples, a whole number, so the table needs no
    // rounding: 00:01:02:03 is 62 * 25 + 3 = 1553 frames, or 2981760 samples. The rates that do
    // need it are tried after the loop.
    const TimeBase tb{48000, 25};
    const struct {
        const char *text;
        int64_t want;
    } cases[] = {
        {"0", 0},
        {"48000", 48000},
        {"12.5s", 600000},
        {"0.5s", 24000},
        {".5s", 24000},
        {"00:00:01:00", 48000},
        {"00:01:02:03", (62 * 25 + 3) * 1920},
        {"01:00:00:00", 3600LL * 48000},
        {"2147419646", 2147419646},
        // What sox and ffmpeg users type: milliseconds and clock times.
        {"500ms", 24000},
        {"0.5ms", 24},
        {"1.25ms", 60},
        {"00:00:00", 0},
        {"01:30", 90 * 48000},
        {"1:30.5", 90 * 48000 + 24000},
        {"01:02:03", 3723LL * 48000},
        {"00:00:00.25", 12000},
        {"90:00", 5400LL * 48000}, // minutes alone may pass 59
        // In sox "48000s" counts samples; here the s means seconds.
        {"1s", 48000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.want, ParseLoc(c.text, tb)) << c.text;
    // A frame at 44100 Hz and 30 fps is 1470 samples; at 24 fps 1837.5, so a frame starts on the next whole sample.
    EXPECT_EQ(1470, ParseLoc("00:00:00:01", {44100, 30}));
    EXPECT_EQ(1838, ParseLoc("00:00:00:01", {44100, 24}));
    // 13:31:00:00 is 48660 seconds, or 2145906000 samples, still below the last location
    // 2147419646. One minute more would be 2148552000, which the next test expects to be refused.
    EXPECT_EQ(48660LL * 44100, ParseLoc("13:31:00:00", {44100, 25})); // the time line ends in the next minute
}

// The refusals fall into three groups with different messages: text of no known form, fields
// outside their range, and well-formed locations past the time line. The limit is tried at its
// edge: 2147419646 is accepted in the test above, and 2147419647 is refused here. 50000s fails
// only after conversion, as 50000 * 44100 is 2205000000.
TEST(ToolLoc, RefusesWhatIsNoLocation) {
    const TimeBase tb{44100, 25};
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"", "bad location"},
        {"-5", "negative"},
        {"12x", "bad location"},
        {"1.s", "bad location"},
        {"s", "bad location"},
        {"00:00:60:00", "out of range"},
        {"00:00:00:25", "frames 0 to 24"},
        {"1m", "bad location"},
        {"1:2:3:4:5", "bad location"},
        {"01:60", "out of range"},
        {"1:60:00", "out of range"},
        {"12.5.1s", "bad location"},
        {"5.ms", "bad location"},
        {"ms", "bad location"},
        {"a:00", "bad location"},
        {"00:00:0a:00", "bad location"},
        {"2147419647", "beyond the end"},
        {"99999999999999", "beyond the end"},
        {"50000s", "beyond the end"},
        {"13:32:00:00", "beyond the end"},
        {"260:00:00:00", "beyond the end"}, // not 4 hours: the hour is a byte in a time code
    };
    for (const auto &c : cases) {
        try {
            ParseLoc(c.text, tb);
            // Reached only when ParseLoc returned without throwing. It records the failure and
            // lets the loop go on, so one run shows all the wrongly accepted texts. An exception
            // of an unrelated type is not caught below and ends the test as failed.
            ADD_FAILURE() << "'" << c.text << "' was accepted";
        } catch (const std::invalid_argument &e) {
            // Only a part of the message is compared, so its wording may grow around that part
            // without touching the table.
            EXPECT_NE(nullptr, std::strstr(e.what(), c.message)) << c.text << ": " << e.what();
        }
    }
}

TEST(ToolLoc, FormatsTimeCodesAndDurations) {
    // The added 1919 makes this the last sample of frame 3, so the result shows that a position
    // inside a frame is given the frame it lies in and not the nearest one.
    EXPECT_EQ("00:01:02:03", FormatTimecode((62 * 25 + 3) * 1920 + 1919, {48000, 25}));
    EXPECT_EQ("01:00:00:00", FormatTimecode(3600LL * 44100, {44100, 30}));
    EXPECT_EQ("0:01.500", FormatDuration(66150, 44100));
    // 48 samples are one millisecond at 48000 Hz, so this is the longest whole-millisecond time
    // that is still written without hours.
    EXPECT_EQ("59:59.999", FormatDuration(3600LL * 48000 - 48, 48000));
    EXPECT_EQ("1:01:01.000", FormatDuration(3661LL * 48000, 48000)); // long times in hours
    // The remainder here is 0.24265 seconds, shown as .242: thousandths are cut off, not rounded.
    // The sample count is also the largest a signed 32-bit value holds.
    EXPECT_EQ("12:25:39.242", FormatDuration(2147483647, 48000));
}

TEST(ToolLoc, StampsRoundTripAsSixteenHexDigits) {
    tagSTAMP st{0x24, 0x12, 0x7E, 0x10, 0x57, 0x52, 0x08, 0xA1};
    EXPECT_EQ("24127E10575208A1", StampHex(st));
    // Starting from all zeros, the comparison below passes only if the parser filled in the whole
    // stamp. The input is in lower case while StampHex writes upper case, so both must be
    // readable.
    tagSTAMP back{};
    ASSERT_TRUE(ParseStampHex("24127e10575208a1", &back));
    EXPECT_EQ(0, std::memcmp(&st, &back, sizeof st));
    // One digit too few, one too many, a letter that is no hex digit, and a plain name. The
    // refusal is a false return and not an exception.
    for (const char *bad : {"24127E10575208A", "24127E10575208A1F", "24127E10575208G1", "kick"})
        EXPECT_FALSE(ParseStampHex(bad, &back)) << bad;
}

TEST(ToolLoc, RateIds) {
    // The index is the rate id. Ids 0 and 7 have no rate and give 0, so a caller must check for 0
    // before dividing by the result.
    const uint32_t rates[] = {0, 22050, 32000, 44056, 44100, 47952, 48000, 0};
    for (int id = 0; id < 8; ++id)
        EXPECT_EQ(rates[id], RateOfId(id)) << id;
}

TEST(ToolResults, ShowsTheLibrarysNameAndMeaning) {
    EXPECT_EQ("QVERR_DISK_FULL (-23): no free space on the Sounddisk is large enough", ResultString(QVERR_DISK_FULL));
    // The expected text is taken from the library itself, so this holds even if the library's
    // wording changes, while the line above pins one message in full.
    EXPECT_EQ(qvResultText(QVERR_BUSY_DEFRAG), ResultString(QVERR_BUSY_DEFRAG));
}

// The result is in sectors of 512 bytes: 1G is 1073741824 / 512 = 2097152. A number without a unit
// is already a sector count. Among the refused sizes, 100 and 8G are well formed, so the parser
// checks the size as well as the spelling.
TEST(ToolDiskSize, UnitsAndSectorCounts) {
    EXPECT_EQ(2097152u, ParseDiskSize("1G"));
    EXPECT_EQ(524288u, ParseDiskSize("256M"));
    EXPECT_EQ(1024u, ParseDiskSize("512K"));
    EXPECT_EQ(8192u, ParseDiskSize("8192"));
    for (const char *bad : {"", "1T", "G", "-1G", "100", "8G", "1.5G"})
        EXPECT_THROW(ParseDiskSize(bad), Error) << bad;
}

namespace {

// The message a session gives, or "" when it parses.
std::string SessionMessage(const std::string &text) {
    // Only SessionError is caught, so a bad location inside a session must also reach the caller
    // as one, with file, track and field in its message. Any unrelated exception fails the test
    // that called this.
    try {
        ParseSession(text, "s.json");
    } catch (const SessionError &e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(ToolSession, ParsesTracksSegmentsAndSettings) {
    // The session's own sample_rate and frame_rate govern the locations in it: "1s" becomes 48000
    // and "00:00:00:15" becomes 15 * 1600 = 24000 samples. Volumes are scaled so that unity is
    // 32768, which makes 0.25 come out as 8192.
    Session s = ParseSession(R"({
        "sample_rate": 48000, "frame_rate": 30, "mixing_mode": 1, "mix_input": true, "end": "10s",
        "tracks": [
          {"track": 3, "volume": "-6dB", "pan": -64, "mute": true,
           "segments": [{"take": "kick", "start": "1s", "length": 4800, "offset": "00:00:00:15",
                         "begin_volume": 0.25, "end_volume": 1, "curve": "slow", "phase": true}]},
          {"segments": [{"take": "24127E10575208A1", "start": 0}]}
        ]})",
                             "s.json");
    EXPECT_EQ(48000u, s.time.rate);
    EXPECT_EQ(30u, s.time.fps);
    EXPECT_EQ(1, s.mixingMode);
    EXPECT_TRUE(s.mixInput);
    EXPECT_EQ(480000, s.end);
    ASSERT_EQ(2u, s.tracks.size());
    const SessionTrack &t = s.tracks[0];
    EXPECT_EQ(3, t.number);
    EXPECT_EQ(16423, t.volume); // 10^(-6/20) of unity
    EXPECT_EQ(-64, t.pan);
    EXPECT_TRUE(t.mute);
    ASSERT_EQ(1u, t.segments.size());
    const SessionSegment &g = t.segments[0];
    EXPECT_EQ(48000, g.start);
    EXPECT_EQ(4800, g.length);
    EXPECT_EQ(24000, g.offset);
    EXPECT_EQ(8192, g.beginVolume);
    EXPECT_EQ(32768, g.endVolume);
    EXPECT_EQ(3u, g.curve);
    EXPECT_TRUE(g.phase);
    // A track without a number is the one its place in the list names; a segment without a length plays
    // to the end of its take.
    EXPECT_EQ(2, s.tracks[1].number);
    // Parsing does not look at takes, so the missing length stays -1 here. TrackPlaylist works out
    // the real one, once it is given a function that knows each take's length.
    EXPECT_EQ(-1, s.tracks[1].segments[0].length);
    EXPECT_EQ(44100u, ParseSession(R"({"tracks": []})", "s.json").time.rate);
    // -1 means that the session names no record range. 0 could not serve, as it is a valid
    // location.
    EXPECT_EQ(-1, s.recordFrom);
    // Without a sample_rate the default of 44100 applies to the seconds too, so "1s" is 44100 here
    // and not 48000.
    Session r = ParseSession(R"({"record_from": "1s", "record_to": 88200, "tracks": []})", "s.json");
    EXPECT_EQ(44100, r.recordFrom);
    EXPECT_EQ(88200, r.recordTo);
}

// A track without a number is named by its place in the list, segments are counted from 1, and
// faults of the whole file name just the field. Limits are tried one step over: fades of 60 + 41 =
// 101 in a segment of 100, track 9 of 8, pan 65. The last case starts at a valid location, but
// 2147419000 + 1000 passes the time line's end.
TEST(ToolSession, MessagesNameTheTrackTheSegmentAndTheField) {
    const struct {
        const char *json;
        const char *message;
    } cases[] = {
        {"{", "s.json: not valid JSON: parse error at line 1, column 2"},
        {"[]", "s.json: a session is a JSON object"},
        {R"({})", "s.json: field \"tracks\": missing"},
        {R"({"tracks": [], "rate": 1})", "field \"rate\": unknown field"},
        {R"({"sample_rate": 44000, "tracks": []})", "field \"sample_rate\": one of 22050"},
        {R"({"frame_rate": 29, "tracks": []})", "field \"frame_rate\""},
        {R"({"mixing_mode": 2, "tracks": []})", "field \"mixing_mode\""},
        {R"({"record_from": "1s", "tracks": []})", "field \"record_from\": a record range needs both ends"},
        {R"({"record_to": "1s", "tracks": []})", "field \"record_to\": a record range needs both ends"},
        {R"({"record_from": "2s", "record_to": "1s", "tracks": []})", "field \"record_to\": must be after record_from"},
        {R"({"tracks": [{"track": 9}]})", "tracks entry 1, field \"track\": a track number 1 to 8"},
        {R"({"tracks": [{"track": 2}, {"track": 2}]})", "track 2, field \"track\": this track is given twice"},
        {R"({"tracks": [{"track": 4, "volume": 1.5}]})", "track 4, field \"volume\": a factor from 0 to 1"},
        {R"({"tracks": [{"volume": "+3dB"}]})", "track 1, field \"volume\": '+3dB' is above unity"},
        {R"({"tracks": [{"volume": "loud"}]})", "track 1, field \"volume\": 'loud' is no volume"},
        {R"({"tracks": [{"pan": 65}]})", "track 1, field \"pan\""},
        {R"({"tracks": [{"mute": 1}]})", "track 1, field \"mute\": must be true or false"},
        {R"({"tracks": [{"segments": {}}]})", "track 1, field \"segments\": must be a list"},
        {R"({"tracks": [{"track": 5, "segments": [{"start": 0}]}]})",
         "track 5, segment 1, field \"take\": the take's name or stamp is missing"},
        {R"({"tracks": [{"segments": [{"take": "a", "start": 0}, {"take": "b"}]}]})",
         "track 1, segment 2, field \"start\": missing"},
        {R"({"tracks": [{"segments": [{"take": "a", "start": -3}]}]})",
         "track 1, segment 1, field \"start\": must not be negative"},
        {R"({"tracks": [{"segments": [{"take": "a", "start": "2x"}]}]})",
         "track 1, segment 1, field \"start\": bad location '2x'"},
        {R"({"tracks": [{"segments": [{"take": "a", "start": 0, "length": 0}]}]})",
         "track 1, segment 1, field \"length\": must be above 0"},
        {R"({"tracks": [{"segments": [{"take": "a", "start": 0, "curve": 8}]}]})",
         "track 1, segment 1, field \"curve\": a number 0 to 7 or one of linear"},
        {R"({"tracks": [{"segments": [{"take": "a", "start": 0, "phase": "yes"}]}]})",
         "track 1, segment 1, field \"phase\""},
        {R"({"tracks": [{"segments": [{"take": "a", "start": 0, "length": 100, "fade_in": 60, "fade_out": 41}]}]})",
         "track 1, segment 1, field \"fade_out\": the fades are longer than the segment"},
        {R"({"tracks": [{"segments": [{"take": "a", "start": 0, "volume": 1, "end_volume": 0}]}]})",
         "track 1, segment 1, field \"volume\": give either volume or begin_volume and end_volume"},
        {R"({"tracks": [{"segments": [{"take": "a", "start": 0, "gain": 1}]}]})",
         "track 1, segment 1, field \"gain\": unknown field"},
        {R"({"tracks": [{"segments": [{"take": "a", "start": 2147419000, "length": 1000}]}]})",
         "track 1, segment 1, field \"length\": the segment ends beyond the end of the time line"},
    };
    for (const auto &c : cases) {
        std::string m = SessionMessage(c.json);
        EXPECT_NE(std::string::npos, m.find(c.message)) << c.json << "\n  gave: " << m;
        // The file's name must come first, so that every message says where to look. An accepted
        // session gives an empty string, which fails both checks.
        EXPECT_EQ(0u, m.find("s.json: ")) << m;
    }
}

namespace {

// Takes "a" (1000 samples) and "b" (500) with stamps of their first letter.
void Resolve(const std::string &take, tagSTAMP *st, int64_t *len) {
    // An unknown take is reported with a plain exception that knows nothing of tracks.
    // TrackPlaylist adds the track, segment and field, as the test of segments against their takes
    // expects.
    if (take != "a" && take != "b")
        throw std::invalid_argument("no take named '" + take + "'");
    // Every byte of the stamp becomes the take's letter, so a test can read any single one to see
    // which take an entry plays.
    std::memset(st, take[0], sizeof *st);
    *len = take == "a" ? 1000 : 500;
}

} // namespace

// Take a's 600 samples split into 100 + 300 + 200, and each piece moves start and offset on by the
// same amount: 1000, 1100, 1400 and 50, 150, 450. The volume 0.5 is 16384, the level the fades
// rise to and fall from. Take b has no fades and stays one entry, of 500 - 100 = 400 samples. It
// is listed first in the session but comes last in the playlist.
TEST(ToolSession, FadesBecomeSegmentsOfTheirOwn) {
    Session s = ParseSession(R"({"tracks": [{"segments": [
        {"take": "b", "start": 5000, "offset": 100},
        {"take": "a", "start": 1000, "length": 600, "offset": 50, "volume": 0.5, "fade_in": 100, "fade_out": 200,
         "curve": 2, "phase": true}]}]})",
                             "s.json");
    std::vector<QVPLAYLIST> pl = TrackPlaylist(s.tracks[0], Resolve, "s.json");
    // This must stop the test when the count is wrong, since the loop below reads four entries
    // without checking.
    ASSERT_EQ(4u, pl.size());
    const struct {
        int32_t sloc, len, bvol, evol, offs;
        char take;
    } want[] = {
        {1000, 100, 0, 16384, 50, 'a'},      // fade in
        {1100, 300, 16384, 16384, 150, 'a'}, // held
        {1400, 200, 16384, 0, 450, 'a'},     // fade out
        {5000, 400, 32768, 32768, 100, 'b'}, // to the end of the take, in time order
    };
    for (size_t i = 0; i < 4; ++i) {
        // EXPECT_EQ takes its arguments by reference, and a reference cannot safely or legally be
        // bound to a packed field or a bit-field, so plain locals are compared instead.
        const QVPLAYLIST e = pl[i]; // packed: copy the fields out before comparing
        int32_t sloc = e.lSloc, len = e.lLen, bvol = e.lBVol, evol = e.lEVol, offs = e.lTkOffs;
        unsigned phase = e.fPhase, curve = e.uFCurv;
        EXPECT_EQ(want[i].sloc, sloc) << i;
        EXPECT_EQ(want[i].len, len) << i;
        EXPECT_EQ(want[i].bvol, bvol) << i;
        EXPECT_EQ(want[i].evol, evol) << i;
        EXPECT_EQ(want[i].offs, offs) << i;
        EXPECT_EQ(want[i].take, static_cast<char>(e.stTkStamp.btDay)) << i;
        // Phase and curve are carried to all three pieces of take a. Take b sets neither and gets
        // 0 for both.
        EXPECT_EQ(i < 3 ? 1u : 0u, phase) << i;
        EXPECT_EQ(i < 3 ? 2u : 0u, curve) << i;
    }
    // The session gives no end, so it is where the last segment stops: 5000 + 400. The lengths
    // come from Resolve, as b's is not in the session.
    EXPECT_EQ(5400, SessionEnd(s, Resolve, "s.json"));
}

TEST(ToolSession, SegmentsCheckedAgainstTheirTakes) {
    const struct {
        const char *segment;
        const char *message;
    } cases[] = {
        {R"({"take": "c", "start": 0})", "track 1, segment 1, field \"take\": no take named 'c'"},
        {R"({"take": "b", "start": 0, "offset": 500})", "field \"offset\": lies at or beyond the end of take 'b'"},
        {R"({"take": "b", "start": 0, "offset": 100, "length": 401})",
         "field \"length\": runs past the end of take 'b'"},
        {R"({"take": "b", "start": 0, "fade_in": 300, "fade_out": 201})", "field \"fade_out\": the fades are longer"},
    };
    for (const auto &c : cases) {
        // Parsing stands outside the try because these sessions are valid in themselves. Only the
        // take's length makes them wrong: take b has 500 samples, so 100 + 401 and 300 + 201 each
        // pass its end by one, and an offset of 500 leaves nothing to play.
        Session s = ParseSession(std::string(R"({"tracks": [{"segments": [)") + c.segment + "]}]}", "s.json");
        try {
            TrackPlaylist(s.tracks[0], Resolve, "s.json");
            ADD_FAILURE() << c.segment << " was accepted";
        } catch (const SessionError &e) {
            EXPECT_NE(nullptr, std::strstr(e.what(), c.message)) << c.segment << "\n  gave: " << e.what();
        }
    }
}

TEST(ToolSession, AnOffsetIsCheckedAgainstItsTakeNotTheTimeLine) {
    // The longest take there can be: its last samples lie past the time line's last location.
    auto longest = [](const std::string &, tagSTAMP *st, int64_t *len) {
        std::memset(st, 'L', sizeof *st);
        *len = 2147483647;
    };
    // Both offsets are above 2147419646, the last location on the time line, and must still be
    // accepted, whether written as a number or as a string. They leave 33647 samples and 1 sample
    // to play.
    for (const char *offset : {"2147450000", "\"2147483646\""}) {
        Session s = ParseSession(std::string(R"({"tracks": [{"segments": [{"take": "l", "start": 0, "offset": )") +
                                     offset + "}]}]}",
                                 "s.json");
        std::vector<QVPLAYLIST> pl = TrackPlaylist(s.tracks[0], longest, "s.json");
        ASSERT_EQ(1u, pl.size()) << offset;
        const QVPLAYLIST e = pl[0];
        int32_t offs = e.lTkOffs, len = e.lLen;
        // The sum is done in 64 bits, so a length that is too large shows up as a wrong number
        // instead of overflowing.
        EXPECT_EQ(2147483647, int64_t{offs} + len) << offset << ": the segment plays to the take's end";
    }
    try {
        // The offset equals the take's length, one more than the last one accepted above. Parsing
        // is inside the try here, so the test holds whichever of the two steps refuses it.
        Session s =
            ParseSession(R"({"tracks": [{"segments": [{"take": "l", "start": 0, "offset": 2147483647}]}]})", "s.json");
        TrackPlaylist(s.tracks[0], longest, "s.json");
        ADD_FAILURE() << "an offset at the take's end was accepted";
    } catch (const SessionError &e) {
        EXPECT_NE(nullptr, std::strstr(e.what(), "field \"offset\"")) << e.what();
    }
}

// A run's configuration: the folder's own with the run's keys set by the shared writer, which
// keeps the folder's comments and order and writes the folder's files relative to it, so that a
// deep folder still fits the reader's lines.
class ToolRunConfig : public QvDirTest {};

TEST_F(ToolRunConfig, SetsTheRunsKeysAndKeepsTheFoldersText) {
    // Two names of 100 characters make any absolute path into this folder longer than 200, which
    // is what makes relative paths matter in the file written below.
    const std::string deep = dir + "/" + std::string(100, 'd') + "/" + std::string(100, 'e');
    std::filesystem::create_directories(deep);
    // The stream is a temporary, closed at the end of this statement, so the whole text is on disk
    // before LoadFolder reads it. The comment and the blank line are there to be found again in
    // the final comparison.
    std::ofstream(deep + "/cards.ini") << "; mine\n[system]\n\n[card0]\ndisk = sounddisk.img\n";
    CardFolder folder = LoadFolder(deep);
    ASSERT_EQ(1u, folder.cards.size());
    EXPECT_EQ("card0", folder.cards[0].section);
    EXPECT_EQ(deep + "/sounddisk.img", folder.cards[0].disk);
    std::string text;
    {
        // The first set of keys goes to the card's section and the second to [system]. The file is
        // read back while run still exists, and its text is kept outside the block for the
        // comparison after it.
        RunConfig run(folder, folder.cards[0], {{"output", deep + "/run.wav"}, {"input", "/in.wav"}},
                      {{"clock", "virtual"}});
        std::ifstream in(run.Path());
        text.assign(std::istreambuf_iterator<char>(in), {});
        qvemu::Configuration cfg;
        std::string error;
        ASSERT_TRUE(qvemu::LoadConfig(run.Path(), &cfg, &error)) << error;
        // The file says only run.wav. Getting the full path back shows that the reader takes it
        // relative to the folder, so the shortened form still names the same file.
        EXPECT_EQ(deep + "/run.wav", cfg.cards[0].output);
        EXPECT_EQ("virtual", cfg.system.clock);
    }
    // New keys go at the end of their section's lines, before the blank line that separates it
    // from the next. The output lies in the folder and is shortened to run.wav, while /in.wav lies
    // outside and stays absolute.
    EXPECT_EQ("; mine\n[system]\nclock = virtual\n\n[card0]\ndisk = sounddisk.img\ninput = /in.wav\noutput = run.wav\n",
              text);
    // A value that would add a line of its own is refused, not written.
    EXPECT_THROW(RunConfig(folder, folder.cards[0], {{"input", "a.wav\ntrace = /tmp/x"}}, {}), Error);
}
