// qvtool as people who know the common audio and version-control tools expect it: takes keep
// their rate, names stay sane and print whatever a disk holds, exit codes tell a wrong command
// line from a failure, files of every type libsndfile writes carry the take's origin, and
// cancelling is cancelling whichever way it is done.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

#include <nlohmann/json.hpp>

#include "toolcard.h"

using nlohmann::json;

namespace {

// Runs the tool on a card and checks exit codes, messages and the files it writes, reading those
// files back through libsndfile where their format matters. Ramp and Session write input files
// under dir and return their paths, Takes reads the disk's state back as JSON, and Redirected is
// for commands whose own stdin or stdout is under test. Code 2 stands for a request that is wrong
// in itself, code 1 for one that failed on the way. Tests that index Takes() rely on the order in
// which the takes were imported.
class ToolConventions : public ToolCardTest {
  protected:
    // A mono 16-bit ramp of n samples at rate.
    std::string Ramp(const std::string &name, int n, int rate = 44100) {
        // Whole 16-bit steps, so a lossless round trip gives back equal samples.
        std::vector<double> v;
        for (int i = 0; i < n; ++i)
            v.push_back(((i * 7) % 65536 - 32768) / 32768.0);
        return WriteSound(name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1, v);
    }
    json Takes() {
        ToolRun r = Run("takes --json");
        EXPECT_EQ(0, r.rc) << r.err;
        return json::parse(r.out);
    }
    // The tool with redirections of its own, which the fixture's would otherwise replace.
    ToolRun Redirected(const std::string &argsAndRedirections) {
        // The command is wrapped in double quotes for sh, so the arguments must not contain double
        // quotes themselves. With a pipeline, the exit code is that of its last command and not
        // the tool's.
        return Shell(card, "sh -c \"" QVTOOL_PATH " " + argsAndRedirections + "\"");
    }
    // A session of one track playing take from 0.
    std::string Session(const std::string &take, int rate) {
        // The rate is part of the file name, so sessions at different rates can exist side by side
        // while a second one at the same rate replaces the first. The take's name goes into the
        // JSON unescaped and must need no escaping.
        std::string path = dir + "/s" + std::to_string(rate) + ".json";
        std::ofstream(path) << "{\"sample_rate\": " << rate << ", \"tracks\": [{\"segments\": [{\"take\": \"" << take
                            << "\", \"start\": 0}]}]}";
        return path;
    }
};

} // namespace

// Imports without --rate first, once at a rate the card has and once at one it lacks, then
// overrides the file's rate with --rate.
TEST_F(ToolConventions, ImportKeepsTheFilesRateWhereTheCardHasIt) {
    std::string f48 = Ramp("f48.wav", 4800, 48000), f96 = Ramp("f96.wav", 9600, 96000);
    ToolRun r = Run("import " + f48);
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(std::string::npos, r.out.find("converted")) << r.out;
    ToolRun c = Run("import " + f96); // no such card rate: converted to 44100
    ASSERT_EQ(0, c.rc) << c.err;
    EXPECT_NE(std::string::npos, c.out.find("converted from 96000 Hz")) << c.out;
    ToolRun asked = Run("import --rate 44100 --name f48-44 " + f48);
    ASSERT_EQ(0, asked.rc) << asked.err;
    json t = Takes();
    ASSERT_EQ(3u, t.size());
    EXPECT_EQ(6, t[0]["rate_id"]);
    EXPECT_EQ(48000, t[0]["rate"]);
    EXPECT_EQ(4800, t[0]["length"]);
    EXPECT_EQ(4, t[1]["rate_id"]);
    // Both conversions end at 4410 samples: 9600 * 44100 / 96000 and 4800 * 44100 / 48000.
    EXPECT_EQ(4410, t[1]["length"]);
    EXPECT_EQ(4410, t[2]["length"]);
    ASSERT_EQ(0, Run("export f48 " + dir + "/back.wav").rc);
    int rate = 0;
    EXPECT_EQ(ReadSound(f48), ReadSound(dir + "/back.wav", &rate));
    EXPECT_EQ(48000, rate);
    // The list shows the rate in Hz.
    ToolRun list = Run("takes");
    EXPECT_NE(std::string::npos, list.out.find(" 48000 ")) << list.out;
}

// The command line is well formed and the mismatch shows only against the take on the disk, so the
// code is 1 and not 2.
TEST_F(ToolConventions, ASessionAtAnotherRateThanItsTakesIsAnErrorNamingTheTake) {
    ASSERT_EQ(0, Run("import " + Ramp("f48.wav", 4800, 48000)).rc);
    ToolRun wrong = Run("play --render " + Session("f48", 44100));
    EXPECT_EQ(1, wrong.rc);
    EXPECT_NE(std::string::npos, wrong.err.find("take 'f48' was recorded at 48000 Hz, the session runs at 44100 Hz"))
        << wrong.err;
    ToolRun right = Run("play --render " + Session("f48", 48000) + " --out " + dir + "/o.wav");
    ASSERT_EQ(0, right.rc) << right.err;
    int rate = 0;
    // The rendered file has two channels, so the 4800 frames read back as 9600 values.
    EXPECT_EQ(2u * 4800, ReadSound(dir + "/o.wav", &rate).size());
    EXPECT_EQ(48000, rate);
}

// 4 GiB is 2147483648 samples of 16 bits, or 48695 seconds at 44100 Hz, which is 13:31:35. The
// seconds are left out of the comparison.
TEST_F(ToolConventions, InfoShowsLongTimesInHours) {
    ASSERT_EQ(0, RunIn(dir, "init " + dir + "/big --size 4G").rc);
    SetSystemKey("clock", "virtual", dir + "/big");
    ToolRun f = RunIn(dir, "--card " + dir + "/big format");
    ASSERT_EQ(0, f.rc) << f.err;
    ToolRun info = RunIn(dir, "--card " + dir + "/big info");
    ASSERT_EQ(0, info.rc) << info.err;
    // 4 GiB less the table area holds more than thirteen hours at 44100 Hz.
    EXPECT_NE(std::string::npos, info.out.find("(13:31:")) << info.out;
}

// Tries names that must be refused in both commands that set one, then names that clash with
// another take.
TEST_F(ToolConventions, TakeNamesArePrintableAndUnique) {
    ASSERT_EQ(0, Run("import --name a " + Ramp("a.wav", 100)).rc);
    ASSERT_EQ(0, Run("import --name b " + Ramp("b.wav", 100)).rc);
    // Empty, a tab, a newline, a slash, two byte sequences that are not valid UTF-8, the DEL
    // character and fourteen bytes where thirteen fit. The $'...' form is bash quoting for such
    // bytes, which is why these commands go through bash and not sh.
    const char *bad[] = {"''", "$'\\t'", "$'a\\nb'", "a/b", "$'\\xff'", "$'\\xc3'", "$'x\\x7f'", "12345678901234"};
    for (const char *name : bad) {
        ToolRun r = Shell(card, std::string("bash -c \"") + QVTOOL_PATH + " rename a " + name + "\"");
        EXPECT_EQ(2, r.rc) << name << ": " << r.err;
        ToolRun i =
            Shell(card, std::string("bash -c \"") + QVTOOL_PATH + " import --name " + name + " " + dir + "/a.wav\"");
        EXPECT_EQ(2, i.rc) << name << ": " << i.err;
    }
    // Neither the refused renames nor the refused imports changed the disk.
    EXPECT_EQ("a", Takes()[0]["name"]);
    EXPECT_EQ(2u, Takes().size());

    // A name another take has is refused, or with --force taken with a note naming that take.
    std::string bStamp = Takes()[1]["stamp"];
    // The clash is refused with code 2, and the message gives the stamp of the take that holds the
    // name, so the user can address it directly.
    ToolRun dup = Run("rename a b");
    EXPECT_EQ(2, dup.rc);
    EXPECT_NE(std::string::npos, dup.err.find("take " + bStamp + " is already named 'b'")) << dup.err;
    ToolRun dupImport = Run("import --name b " + dir + "/a.wav");
    EXPECT_EQ(2, dupImport.rc);
    EXPECT_EQ(2u, Takes().size());
    // Renaming a take to its own name is no clash.
    EXPECT_EQ(0, Run("rename " + bStamp + " b").rc);
    ToolRun forced = Run("rename --force a b");
    ASSERT_EQ(0, forced.rc) << forced.err;
    EXPECT_NE(std::string::npos, forced.err.find("take " + bStamp + " is named 'b' too")) << forced.err;
    EXPECT_EQ("b", Takes()[0]["name"]);
}

// Import shortens or repairs a name taken from a file, whereas one given with --name is refused if
// it does not fit.
TEST_F(ToolConventions, NamesFromFilesAreCutAtACharacterBoundary) {
    // Seven two-byte characters: the thirteen bytes of the name field end inside the seventh.
    std::string f = Ramp("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.wav", 100);
    ASSERT_EQ(0, Run("import '" + f + "'").rc);
    // Six characters take 12 bytes; the seventh would need bytes 13 and 14, so it is dropped whole
    // and one byte of the field stays unused.
    EXPECT_EQ("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", Takes()[0]["name"]);
    // A control character of a file name becomes '_'.
    std::string g = Ramp("tab\tname.wav", 100);
    // The single quotes keep the shell from splitting the path at the tab.
    ASSERT_EQ(0, Run("import '" + g + "'").rc);
    EXPECT_EQ("tab_name", Takes()[1]["name"]);
}

// Import would refuse such a name, so the bytes are written straight into the image.
TEST_F(ToolConventions, WhateverBytesADamagedTableHoldsArePrintedEscaped) {
    ASSERT_EQ(0, Run("import --name good " + Ramp("g.wav", 100)).rc);
    {
        // The name field of the first entry: sector 1, after the 4-byte header, 8 bytes in.
        std::fstream img(card + "/sounddisk.img", std::ios::in | std::ios::out | std::ios::binary);
        img.seekp(512 + 4 + 8);
        // The literal is split after \x01 because a hex escape takes in all hex digits that
        // follow, and the 'a' would become part of it. Together the parts are exactly the 13 bytes
        // of the field.
        img.write("\xff\x01"
                  "a\\b\xc3\x1b[2Jxyz",
                  13);
    }
    ToolRun j = Run("takes --json");
    ASSERT_EQ(0, j.rc) << j.err;
    json t = json::parse(j.out);
    // Bytes that are not printable text appear as \x and two digits, and a backslash is doubled,
    // so an escape cannot be confused with a backslash that is in the name. The comparison is made
    // after JSON decoding.
    EXPECT_EQ("\\xFF\\x01a\\\\b\\xC3\\x1B[2Jxyz", t[0]["name"]);
    ToolRun text = Run("takes");
    ASSERT_EQ(0, text.rc) << text.err;
    EXPECT_NE(std::string::npos, text.out.find("\\xFF\\x01a\\\\b\\xC3\\x1B[2Jxyz")) << text.out;
    EXPECT_EQ(std::string::npos, text.out.find('\x1b')) << "a terminal control reached the output";
    // A damaged name must not stop the export, where it also has to serve for a file name.
    ToolRun exp = Run("export --all " + dir + "/all");
    ASSERT_EQ(0, exp.rc) << exp.err;
    EXPECT_EQ(std::string::npos, exp.out.find('\x1b'));
}

// The session and a.wav are valid, so each command fails for the one thing its case names. A
// missing input file counts as a wrong command line, unlike an output that cannot be written,
// which gives 1.
TEST_F(ToolConventions, EveryCommandLineErrorExitsTwo) {
    ASSERT_EQ(0, Run("import --name a " + Ramp("a.wav", 100)).rc);
    std::string s = Session("a", 44100), in = dir + "/a.wav";
    const struct {
        std::string args, message;
    } cases[] = {
        {"play " + s + " --from 1m", "bad location '1m'"},
        {"play " + dir + "/nosession.json", "no such file"},
        {"import " + dir + "/missing.wav", "missing.wav: no such file"},
        {"record --in " + in + " --track 3 --track2 3 --from 0 --to 1s", "the same track"},
        {"record --in " + dir + "/missing.wav --track 1 --from 0 --to 1s", "no such file"},
        {"import --channel 2 --mix " + in, "either --channel or --mix"},
        {"export a " + dir + "/o.wav --format pcm32", "unknown --format 'pcm32'"},
        {"export a " + dir + "/o.flac --format float", "cannot hold float samples"},
        {"export a " + dir + "/o.mp3 --format pcm24", "keeps no pcm24 samples"},
        {"export a -", "give --format TYPE"},
        {"play " + s + " --out " + dir + "/o.xyz", "cannot tell the sound file type"},
        {"takes --nosuch", "nosuch"},
        {"format extra", "extra"},
    };
    for (const auto &c : cases) {
        ToolRun r = Run(c.args);
        EXPECT_EQ(2, r.rc) << c.args << "\n  stderr: " << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << c.args << "\n  stderr: " << r.err;
    }
}

TEST_F(ToolConventions, AnOutputThatCannotBeWrittenFailsBeforeTheCardRuns) {
    ASSERT_EQ(0, Run("import --name a " + Ramp("a.wav", 100)).rc);
    // Set after the import, so that the import's own exchanges with the card are not in the trace.
    SetCardKey("trace", "card0.trace");
    std::string s = Session("a", 44100);
    ::mkdir((dir + "/folder.wav").c_str(), 0755);
    // One path has no parent directory; the other has a usable extension but is itself a
    // directory.
    for (const std::string &out : {std::string("/nonexistent/x.wav"), dir + "/folder.wav"}) {
        // Removed before each run, so anything in the trace comes from that run.
        std::remove((card + "/card0.trace").c_str());
        ToolRun r = Run("play " + s + " --out " + out); // on the real clock
        EXPECT_EQ(1, r.rc) << out;
        EXPECT_NE(std::string::npos, r.err.find("cannot write " + out)) << r.err;
        // The card was never opened: no exchange went over the ports.
        EXPECT_EQ("", Slurp(card + "/card0.trace")) << out;
    }
    ToolRun rec = Run("record --in " + dir + "/a.wav --track 1 --from 0 --to 100 --out /nonexistent/x.wav");
    EXPECT_EQ(1, rec.rc);
    // The loop's last check found the trace empty, so it needs no further clearing before record
    // is judged by it.
    EXPECT_EQ("", Slurp(card + "/card0.trace"));
}

// On Linux, writes to /dev/full fail with 'no space left'. Short output may sit in a buffer until
// the end, so the error can first show in the final flush, and the exit code has to reflect that
// too.
TEST_F(ToolConventions, AWriteErrorOnStandardOutputExitsOne) {
    ASSERT_EQ(0, Run("import --name a " + Ramp("a.wav", 100)).rc);
    for (const char *cmd : {"takes", "takes --json", "info", "check"}) {
        ToolRun r = Redirected(std::string(cmd) + " >/dev/full");
        EXPECT_EQ(1, r.rc) << cmd;
        EXPECT_NE(std::string::npos, r.err.find("cannot write to standard output")) << cmd << ": " << r.err;
    }
}

TEST_F(ToolConventions, LocationsTakeMillisecondsAndClockTimes) {
    ASSERT_EQ(0, Run("import --name a " + Ramp("a.wav", 44100)).rc);
    std::string s = Session("a", 44100);
    ToolRun r = Run("play --render " + s + " --from 250ms --to 00:00.75 --out " + dir + "/o.wav");
    ASSERT_EQ(0, r.rc) << r.err;
    // 250 ms is sample 11025 and 0.75 s is sample 33075, so 22050 frames of two channels are
    // written. The digits after the point are a decimal fraction: .75 means 750 ms.
    EXPECT_EQ(2u * 22050, ReadSound(dir + "/o.wav").size());
}

// Takes the type from the extension, or from --format where the extension says nothing, as with
// .bin. Type and sample format can be given as one list with a comma or as two options.
TEST_F(ToolConventions, ExportWritesEveryTypeLibsndfileWrites) {
    std::string a = Ramp("a.wav", 4410);
    ASSERT_EQ(0, Run("import --name a " + a).rc);
    // Opus does not support 44100 Hz, so that case expects 48000 and a length near 4410 * 48000 /
    // 44100 = 4800 frames.
    const struct {
        std::string how;
        std::string file;
        int type, subtype, rate;
    } cases[] = {
        {"", "o.flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_16, 44100},
        {"", "o.ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS, 44100},
        {"", "o.opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, 48000},
        {"", "o.mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, 44100},
        {"", "o.caf", SF_FORMAT_CAF, SF_FORMAT_PCM_16, 44100},
        {"", "o.rf64", SF_FORMAT_RF64, SF_FORMAT_PCM_16, 44100},
        {"--format flac,pcm24", "flac.bin", SF_FORMAT_FLAC, SF_FORMAT_PCM_24, 44100},
        {"--format aiff --format float", "aiff.bin", SF_FORMAT_AIFF, SF_FORMAT_FLOAT, 44100},
    };
    for (const auto &c : cases) {
        ToolRun r = Run("export a " + dir + "/" + c.file + " " + c.how);
        ASSERT_EQ(0, r.rc) << c.file << ": " << r.err;
        // libsndfile expects a zeroed structure when it opens a file for reading and fills it in
        // from the header.
        SF_INFO sfi{};
        SNDFILE *f = sf_open((dir + "/" + c.file).c_str(), SFM_READ, &sfi);
        ASSERT_NE(nullptr, f) << c.file;
        // The format word combines container and sample encoding, and the masks separate them.
        EXPECT_EQ(c.type, sfi.format & SF_FORMAT_TYPEMASK) << c.file;
        EXPECT_EQ(c.subtype, sfi.format & SF_FORMAT_SUBMASK) << c.file;
        EXPECT_EQ(c.rate, sfi.samplerate) << c.file;
        // Lossy coders add a little at the ends; the length is the take's at the file's rate.
        EXPECT_NEAR(4410.0 * c.rate / 44100, static_cast<double>(sfi.frames), 2000) << c.file;
        sf_close(f);
    }
    ASSERT_EQ(0, Run("export a " + dir + "/o24.wav --format pcm24").rc);
    EXPECT_EQ(ReadSound(a), ReadSound(dir + "/o24.wav")) << "16-bit samples in a 24-bit file stay exact";
}

// Checks the broadcast fields of an exported file against the take's stamp, then imports that file
// while the stamp is taken and again when it is free.
TEST_F(ToolConventions, ExportedWaveFilesCarryTheTakesOriginAndImportReadsItBack) {
    std::string a = Ramp("a.wav", 1000);
    ASSERT_EQ(0, Run("import --name voice " + a).rc);
    std::string stamp = Takes()[0]["stamp"];
    ASSERT_EQ(0, Run("export voice " + dir + "/voice-out.wav").rc);
    SF_INFO sfi{};
    SNDFILE *f = sf_open((dir + "/voice-out.wav").c_str(), SFM_READ, &sfi);
    ASSERT_NE(nullptr, f);
    SF_BROADCAST_INFO bi{};
    ASSERT_EQ(SF_TRUE, sf_command(f, SFC_GET_BROADCAST_INFO, &bi, sizeof bi));
    sf_close(f);
    EXPECT_STREQ("voice", bi.description);
    // The fields of this structure have a fixed size and need not end in a zero byte, so the
    // reference, date and time are compared by explicit length.
    EXPECT_EQ(stamp, std::string(bi.originator_reference, 16));
    // The stamp's day, month and year (BCD, then years since 1900), hour, minute and second.
    auto bcd = [&](int byte) { return std::stoi(stamp.substr(2 * byte, 2)); };
    // A stamp is written as two hex digits per byte. A BCD byte reads correctly as decimal, so
    // '23' is 23, but the year is binary and is parsed in base 16: 7C is 124, added to 1900.
    char date[48], time[48];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", 1900 + std::stoi(stamp.substr(4, 2), nullptr, 16), bcd(1),
                  bcd(0));
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", bcd(3), bcd(4), bcd(5));
    EXPECT_EQ(date, std::string(bi.origination_date, 10));
    EXPECT_EQ(time, std::string(bi.origination_time, 8));

    // Read back: the name comes with it; the stamp only with --keep-stamp, and only when free.
    ToolRun taken = Run("import --force --keep-stamp " + dir + "/voice-out.wav");
    ASSERT_EQ(0, taken.rc) << taken.err;
    EXPECT_NE(std::string::npos, taken.err.find("a take has the stamp " + stamp)) << taken.err;
    // Both takes have the same name, so the original is deleted by its stamp.
    ASSERT_EQ(0, Run("delete " + stamp).rc);
    json t = Takes();
    ASSERT_EQ(1u, t.size());
    // The file is called voice-out.wav, so the name 'voice' can only have come from the data
    // inside it.
    EXPECT_EQ("voice", t[0]["name"]);
    EXPECT_NE(stamp, t[0]["stamp"]);
    // With this take gone too, the stamp in the file is free, and the next import may keep it.
    ASSERT_EQ(0, Run("delete voice").rc);
    ToolRun kept = Run("import --keep-stamp " + dir + "/voice-out.wav");
    ASSERT_EQ(0, kept.rc) << kept.err;
    EXPECT_EQ(stamp, Takes()[0]["stamp"]);
    EXPECT_EQ("voice", Takes()[0]["name"]);
}

// Passes one take through redirected files and through pipes, comparing the samples with the
// source after each step that writes a file.
TEST_F(ToolConventions, DashReadsStandardInputAndWritesStandardOutput) {
    std::string a = Ramp("a.wav", 3000);
    ToolRun in = Redirected("import --name piped - < " + a);
    ASSERT_EQ(0, in.rc) << in.err;
    ToolRun out = Redirected("export piped - --format flac > " + dir + "/piped.flac");
    ASSERT_EQ(0, out.rc) << out.err;
    EXPECT_NE(std::string::npos, out.err.find("exported take 'piped'")) << "the report goes to stderr";
    EXPECT_EQ(ReadSound(a), ReadSound(dir + "/piped.flac"));
    ToolRun pipe = Redirected("export piped - --format au | cat > " + dir + "/piped.au");
    // This is the exit code of cat, so the comparison of samples below is what shows that the
    // export worked.
    ASSERT_EQ(0, pipe.rc) << pipe.err;
    EXPECT_EQ(ReadSound(a), ReadSound(dir + "/piped.au"));
    // From a pipe, which tells no length: written to one, an au file's header says none.
    ToolRun fromPipe = Shell(card, "sh -c \"cat " + dir + "/piped.au | " QVTOOL_PATH " import --name again -\"");
    ASSERT_EQ(0, fromPipe.rc) << fromPipe.err;
    ASSERT_EQ(0, Run("export again " + dir + "/again.wav").rc);
    EXPECT_EQ(ReadSound(a), ReadSound(dir + "/again.wav"));
    // A type that must go back to its header cannot go down a pipe; said before any work.
    ToolRun wav = Redirected("export piped - --format wav | cat > /dev/null");
    // Here too cat's code hides the tool's, so the message is checked instead.
    EXPECT_NE(std::string::npos, wav.err.find("cannot write standard output")) << wav.err;
}

// The whole of stdout is parsed, so any line of ordinary report beside the JSON would fail the
// test. Each report is an array, even for a single take or file.
TEST_F(ToolConventions, ImportExportAndRecordReportAsJson) {
    std::string a = Ramp("a.wav", 2000, 48000);
    ToolRun imp = Run("import --json " + a);
    ASSERT_EQ(0, imp.rc) << imp.err;
    json i = json::parse(imp.out);
    ASSERT_EQ(1u, i.size());
    EXPECT_EQ("a", i[0]["name"]);
    EXPECT_EQ(2000, i[0]["length"]);
    EXPECT_EQ(48000, i[0]["rate"]);
    EXPECT_EQ(Takes()[0]["stamp"], i[0]["stamp"]);
    ToolRun exp = Run("export --json --all " + dir + "/all");
    ASSERT_EQ(0, exp.rc) << exp.err;
    json e = json::parse(exp.out);
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(dir + "/all/a.wav", e[0]["file"]);
    EXPECT_EQ(48000, e[0]["rate"]);
    ToolRun rec = Run("record --json --render --in " + Ramp("in.wav", 44100) + " --track 2 --from 0 --to 1000");
    ASSERT_EQ(0, rec.rc) << rec.err;
    json r = json::parse(rec.out);
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ("in", r[0]["name"]);
    EXPECT_EQ(2, r[0]["track"]);
    // --from and --to are plain sample positions here, so 1000 samples are kept of an input of
    // 44100.
    EXPECT_EQ(1000, r[0]["length"]);
}
