// qvtool's commands on an emulated card, run as people run them: what they print, what they
// leave on the Sounddisk, and how they fail.
#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "toolcard.h"

using nlohmann::json;

namespace {

// Runs the command-line tool against a card directory and judges it by exit code, output streams,
// JSON and the bytes of the disk image. Ramp writes a sound file and returns its path, which goes
// straight into a command line; Takes asks the tool for its list, so it shows the disk as the
// earlier commands left it. Tests depend on the order of their commands, since indexes such as
// t[1] rely on takes being listed in the order they were imported. Some tests edit cards.ini or
// the image between runs, and those streams must be closed before the next command reads the file.
class ToolCommands : public ToolCardTest {
  protected:
    // A mono 16-bit file of n samples at rate, sample i = (i * step) % 65536 - 32768.
    std::string Ramp(const std::string &name, int n, int rate = 44100, int step = 7) {
        // The values are whole 16-bit steps from -1.0 up to 32767/32768, so nothing is rounded on
        // writing and exports can be compared for equality. With step 7, sample 0 is -32768,
        // sample 1 is -32761, and the ramp wraps at sample 9363, where 65541 % 65536 is 5. The
        // product i * step must fit an int.
        std::vector<double> v;
        for (int i = 0; i < n; ++i)
            v.push_back(((i * step) % 65536 - 32768) / 32768.0);
        return WriteSound(name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1, v);
    }
    json Takes() {
        // ASSERT macros need a void function, so a failing run is recorded here and parsing goes
        // ahead; if stdout holds no JSON, the parse throws and gtest fails the test.
        ToolRun r = Run("takes --json");
        EXPECT_EQ(0, r.rc) << r.err;
        return json::parse(r.out);
    }
};

} // namespace

TEST_F(ToolCommands, InitMakesTheConfigurationAndASparseImage) {
    std::string ini = Slurp(card + "/cards.ini");
    EXPECT_NE(std::string::npos, ini.find("sectors = 8192\n")) << ini;
    EXPECT_NE(std::string::npos, ini.find("disk = sounddisk.img\n")) << ini;
    EXPECT_NE(std::string::npos, ini.find("serial = 0A1B2C3D4E5F\n")) << ini;
    struct stat st {};
    ASSERT_EQ(0, ::stat((card + "/sounddisk.img").c_str(), &st));
    EXPECT_EQ(8192 * 512, st.st_size);
    // st_blocks counts units of 512 bytes, so the product is the space really allocated: less than
    // 64 KiB for an image whose size reads 4 MiB.
    EXPECT_LT(st.st_blocks * 512, 64 * 1024) << "the image is not sparse";

    ToolRun again = RunIn(dir, "init " + card);
    EXPECT_NE(0, again.rc);
    EXPECT_NE(std::string::npos, again.err.find("already holds a card")) << again.err;
    ToolRun serial = RunIn(dir, "init " + dir + "/c2 --serial 12345 --size 1M");
    EXPECT_NE(0, serial.rc);
    EXPECT_NE(std::string::npos, serial.err.find("twelve hexadecimal digits")) << serial.err;
    // Twelve lower-case digits are accepted and stored in upper case, the form that both cards.ini
    // and info give back.
    ToolRun other = RunIn(dir, "init " + dir + "/c3 --serial 00112233aabb --size 1M");
    ASSERT_EQ(0, other.rc) << other.err;
    EXPECT_NE(std::string::npos, Slurp(dir + "/c3/cards.ini").find("serial = 00112233AABB"));
    // This card is not the fixture's, so its directory is passed here and again with --card.
    SetSystemKey("clock", "virtual", dir + "/c3");
    ToolRun info = RunIn(dir, "--card " + dir + "/c3 info --json");
    ASSERT_EQ(0, info.rc) << info.err;
    json j = json::parse(info.out);
    EXPECT_EQ("00112233AABB", j["serial"]);
    // 1M is 1048576 bytes, or 2048 sectors of 512. init leaves the disk unformatted, and info
    // reports that as a state and still exits with 0.
    EXPECT_EQ(2048, j["sectors"]);
    EXPECT_EQ(QVERR_NOT_FORMATTED, j["disk_state"]);
}

// The tool reads cards.ini as the emulated card does: a value the card refuses, the tool refuses,
// with the card's message, also in the commands that read the disk image without a card.
TEST_F(ToolCommands, RefusesTheConfigurationTheEmulatedCardRefusesWithItsMessage) {
    const std::string path = card + "/cards.ini", good = Slurp(path);
    const std::pair<const char *, const char *> cases[] = {
        {"sectors", "12zz"}, {"sectors", "0"}, {"port", "0x300x"}, {"disk", ""}, {"colour", "red"}};
    for (const auto &[key, value] : cases) {
        SCOPED_TRACE(std::string(key) + " = " + value);
        // Each case starts from the good file, so one bad key is tested at a time. The unnamed
        // stream is destroyed at the end of the statement, which flushes and closes the file
        // before SetCardKey works on it.
        std::ofstream(path) << good;
        SetCardKey(key, value);
        qvemu::Configuration cfg;
        std::string emulator;
        ASSERT_FALSE(qvemu::LoadConfig(path, &cfg, &emulator));
        for (const char *command : {"check", "info"}) {
            ToolRun r = Run(command);
            EXPECT_NE(0, r.rc) << command;
            // The added newline requires the card's message to end its line, with nothing appended
            // by the tool.
            EXPECT_NE(std::string::npos, r.err.find(emulator + "\n")) << command << ": " << r.err;
        }
    }
    // With the good file back, check succeeds, so the failures above came from the changed keys
    // and not from the disk.
    std::ofstream(path) << good;
    EXPECT_EQ(0, Run("check").rc);
}

// Follows two takes from file to disk and back, fetching one by name, one by stamp and then both
// with --all. The ramps use different steps, so mixed-up takes would not compare equal.
TEST_F(ToolCommands, ImportedTakesHoldTheFilesSamplesAndExportBackExactly) {
    std::string a = Ramp("a-long-file-name.wav", 30000);
    std::string b = Ramp("b.wav", 700, 44100, 91);
    ToolRun imp = Run("import " + a + " " + b);
    ASSERT_EQ(0, imp.rc) << imp.err;
    EXPECT_EQ("", imp.err) << "progress or notes on a stream that is no terminal";
    EXPECT_NE(std::string::npos, imp.out.find("as take 'a-long-file-n'")) << imp.out;

    json t = Takes();
    ASSERT_EQ(2u, t.size()) << t.dump();
    // The name is the file's without its extension, cut to the 13 bytes that a take name can hold.
    EXPECT_EQ("a-long-file-n", t[0]["name"]);
    EXPECT_EQ(30000, t[0]["length"]);
    EXPECT_EQ(4, t[0]["rate_id"]);
    // A sector holds 256 samples of 16 bits, so position 32768 is sector 128, the first one after
    // the table area.
    EXPECT_EQ(32768, t[0]["position"]);
    // 30000 / 44100 is 0.6803 seconds, shown to the millisecond.
    EXPECT_EQ("0:00.680", t[0]["time"]);
    EXPECT_EQ("b", t[1]["name"]);
    // 30000 samples fill 117.2 sectors, so the take occupies 118, which is 30208 samples.
    EXPECT_EQ(32768 + 30208, t[1]["position"]) << "the second take starts on the sector after the first";

    ASSERT_EQ(0, Run("export a-long-file-n " + dir + "/a-out.wav").rc);
    std::string stamp = t[1]["stamp"];
    ASSERT_EQ(0, Run("export " + stamp + " " + dir + "/b-out.flac").rc);
    EXPECT_EQ(ReadSound(a), ReadSound(dir + "/a-out.wav"));
    int rate = 0;
    EXPECT_EQ(ReadSound(b), ReadSound(dir + "/b-out.flac", &rate));
    EXPECT_EQ(44100, rate);

    ToolRun all = Run("export --all " + dir + "/all");
    ASSERT_EQ(0, all.rc) << all.err;
    EXPECT_EQ(ReadSound(b), ReadSound(dir + "/all/b.wav"));
    EXPECT_EQ(ReadSound(a), ReadSound(dir + "/all/a-long-file-n.wav"));
}

// Imports one stereo file three ways: a chosen channel, a mix, and neither option, where channel 1
// is taken and a note on stderr says so.
TEST_F(ToolCommands, ImportConvertsRateChannelsAndWidth) {
    // Stereo 24-bit at 48000 Hz: channel 2 is a 24-bit ramp, converted to 44100 Hz.
    std::vector<double> v;
    // Samples are interleaved, so the 19200 values make 9600 frames. The small term in channel 2
    // counts in steps of 1/8388608, one 24-bit unit, which 16 bits cannot hold; that is why the
    // report mentions rounding.
    for (int i = 0; i < 9600; ++i) {
        v.push_back(0.5);
        v.push_back(std::sin(i * 0.01) * 0.6 + (i % 256) / 8388608.0);
    }
    std::string s = WriteSound("st.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2, v);
    ToolRun r = Run("import --rate 44100 --channel 2 --name right " + s);
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("converted from 48000 Hz, rounded to 16 bits, channel 2 of 2")) << r.out;
    ToolRun m = Run("import --rate 44100 --mix " + s);
    ASSERT_EQ(0, m.rc) << m.err;
    ToolRun first = Run("import --rate 44100 --name left " + s);
    ASSERT_EQ(0, first.rc) << first.err;
    EXPECT_NE(std::string::npos, first.err.find("importing channel 1")) << first.err;
    json t = Takes();
    ASSERT_EQ(3u, t.size());
    // 9600 frames at 48000 Hz last 0.2 seconds, which is 8820 samples at 44100 Hz, whichever way
    // the channels were chosen.
    for (const json &e : t)
        EXPECT_EQ(8820, e["length"]) << e.dump();
    ASSERT_EQ(0, Run("export left " + dir + "/left.wav").rc);
    std::vector<int16_t> left = ReadSound(dir + "/left.wav");
    ASSERT_EQ(8820u, left.size());
    // A constant half scale stays 16384 once the converter has settled.
    for (size_t i = 2000; i < 6000; ++i)
        ASSERT_NEAR(16384, left[i], 1) << i;
}

// When file and card rate agree there is no resampling, so the export equals the source sample for
// sample, and the rate has to survive in the take as rate_id 6.
TEST_F(ToolCommands, ImportAtAnotherCardRateKeepsTheSamplesAndTheRateId) {
    std::string f = Ramp("f48.wav", 4800, 48000);
    ToolRun r = Run("import --rate 48000 " + f);
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(std::string::npos, r.out.find("converted")) << r.out;
    json t = Takes();
    ASSERT_EQ(1u, t.size());
    EXPECT_EQ(6, t[0]["rate_id"]);
    EXPECT_EQ(48000, t[0]["rate"]);
    ASSERT_EQ(0, Run("export f48 " + dir + "/back.wav").rc);
    int rate = 0;
    EXPECT_EQ(ReadSound(f), ReadSound(dir + "/back.wav", &rate));
    EXPECT_EQ(48000, rate);
    // 44000 is not a card rate, and an explicit --rate is refused, not rounded to a near one.
    EXPECT_NE(0, Run("import --rate 44000 " + f).rc);
}

// Imports the same file twice, first with stderr captured, where it must stay empty, then on a
// terminal.
TEST_F(ToolCommands, ProgressIsDrawnOnATerminalOnly) {
    std::string f = Ramp("long.wav", 300000);
    ToolRun plain = Run("import --name plain " + f);
    ASSERT_EQ(0, plain.rc) << plain.err;
    EXPECT_EQ("", plain.err);
    // script(1) gives the tool a terminal of its own.
    ToolRun tty = Shell(card, "script -qec '" QVTOOL_PATH " import --name tty " + f + "' /dev/null");
    // The -e option makes script return the tool's exit code instead of its own. On a terminal
    // stdout and stderr arrive as one stream, so the progress and the report are both looked for
    // in tty.out.
    ASSERT_EQ(0, tty.rc) << tty.out << tty.err;
    EXPECT_NE(std::string::npos, tty.out.find("importing long.wav  ")) << tty.out;
    EXPECT_NE(std::string::npos, tty.out.find("100%")) << tty.out;
    EXPECT_NE(std::string::npos, tty.out.find("as take 'tty'")) << tty.out;
}

// Two takes share a name, so the name alone is refused and the stamp has to decide. Renaming the
// second by its stamp makes 'x' unique again, and delete by name then works.
TEST_F(ToolCommands, RenameAndDeleteByNameOrStamp) {
    ASSERT_EQ(0, Run("import --name x " + Ramp("one.wav", 100)).rc);
    // --force is needed to give a take a name that is already in use.
    ASSERT_EQ(0, Run("import --force --name x " + Ramp("two.wav", 200)).rc);
    ToolRun amb = Run("delete x");
    EXPECT_NE(0, amb.rc);
    EXPECT_NE(std::string::npos, amb.err.find("2 takes are named 'x': give the stamp")) << amb.err;
    json t = Takes();
    std::string second = t[1]["stamp"];
    ToolRun ren = Run("rename " + second + " 'drum loop'");
    ASSERT_EQ(0, ren.rc) << ren.err;
    ASSERT_EQ(0, Run("delete x").rc);
    t = Takes();
    ASSERT_EQ(1u, t.size());
    EXPECT_EQ("drum loop", t[0]["name"]);
    // The two lengths tell the takes apart: 200 samples means that the renamed take stayed and the
    // first was deleted.
    EXPECT_EQ(200, t[0]["length"]);
}

// Runs failing commands against a disk that holds the single take 'a' and looks for a telling part
// of each message. The messages contain paths under dir, so the table is built at run time from
// strings.
TEST_F(ToolCommands, ErrorsSayWhatWentWrongOnStderr) {
    ASSERT_EQ(0, Run("import --name a " + Ramp("a.wav", 100)).rc);
    Put("notsound.wav", "this is not a sound file");
    // 200 interleaved values make 100 stereo frames.
    std::vector<double> st(200, 0.1);
    WriteSound("stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, st);
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        {"import " + dir + "/missing.wav", "missing.wav: no such file"},
        {"import " + dir + "/notsound.wav", "cannot read " + dir + "/notsound.wav"},
        {"import --channel 3 " + dir + "/stereo.wav", "has 2 channels: no channel 3"},
        {"import --name 12345678901234 " + dir + "/stereo.wav", "longer than 13 bytes"},
        {"import --name n " + dir + "/a.wav " + dir + "/stereo.wav", "--name names one take"},
        {"export nosuch " + dir + "/o.wav", "no take named 'nosuch'"},
        {"export a " + dir + "/o.xyz", "cannot tell the sound file type"},
        {"export a " + dir + "/nodir/o.wav", "cannot write " + dir + "/nodir/o.wav"},
        {"export a", "give a take and a file, or --all DIR"},
        {"rename nosuch b", "no take named 'nosuch'"},
        {"rename a 12345678901234", "longer than 13 bytes"},
        {"delete 0102030405060708", "no take with the stamp 0102030405060708: QVERR_TAKE_NOT_FOUND (-22)"},
        {"--card " + dir + "/nocard takes", "no card in " + dir + "/nocard: make one with 'qvtool init"},
        {"--port 0x310 takes", "configures no card at port 0x310"},
        {"--port 12zz takes", "--port"},
    };
    for (const auto &c : cases) {
        ToolRun r = Run(c.args);
        EXPECT_NE(0, r.rc) << c.args;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << c.args << "\n  stderr: " << r.err;
        // The C++ runtime prints this text when an exception leaves main uncaught; such a run also
        // exits with a nonzero code, so the code alone would not show the difference.
        EXPECT_EQ(std::string::npos, r.err.find("terminate called")) << c.args;
    }
    EXPECT_EQ(1u, Takes().size()) << "a failed command left a take behind or took one away";
}

// Exit code 2 goes with a message on stderr, while help and version are answers and therefore go
// to stdout with code 0.
TEST_F(ToolCommands, AWrongCommandLineExitsWithTwoAndHelpWithZero) {
    for (const char *args : {"", "frobnicate", "import", "rename a", "--id 16 takes", "record --in x.wav"}) {
        ToolRun r = Run(args);
        EXPECT_EQ(2, r.rc) << args;
        EXPECT_NE("", r.err) << args;
    }
    for (const char *args : {"--help", "import --help", "play --help", "--version"}) {
        ToolRun r = Run(args);
        EXPECT_EQ(0, r.rc) << args;
        EXPECT_NE("", r.out) << args;
    }
}

TEST_F(ToolCommands, UnformattedDiskIsReportedWithWhatToDo) {
    // Opening for both input and output keeps the rest of the image; output alone would truncate
    // it. Two changed bytes at the start are enough for the disk to count as unformatted.
    std::fstream(card + "/sounddisk.img", std::ios::in | std::ios::out | std::ios::binary).write("XX", 2);
    ToolRun r = Run("takes");
    EXPECT_NE(0, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("QVERR_NOT_FORMATTED (-15)")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("qvtool format")) << r.err;
    // info describes the card even when its disk cannot be used, so here it exits with 0 where
    // takes fails.
    ToolRun info = Run("info");
    EXPECT_EQ(0, info.rc) << info.err;
    EXPECT_NE(std::string::npos, info.out.find("QVERR_NOT_FORMATTED")) << info.out;
}

// Sets the size in the constructor, which gtest runs before SetUp. Of the 512 sectors 128 are
// table area; the other 384 hold 256 samples each.
class ToolSmallDisk : public ToolCommands {
  protected:
    ToolSmallDisk() { sectors = 512; } // 384 sectors of take area: 98304 samples
};

TEST_F(ToolSmallDisk, AFullDiskRefusesTheTakeAndKeepsNothingOfIt) {
    ASSERT_EQ(0, Run("import " + Ramp("fits.wav", 60000)).rc);
    ToolRun r = Run("import " + Ramp("big.wav", 40000));
    EXPECT_NE(0, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("QVERR_DISK_FULL (-23)")) << r.err;
    // The first take rounds up from 60000 samples to 235 sectors, or 60160 samples, and 98304 -
    // 60160 leaves 38144.
    EXPECT_NE(std::string::npos, r.err.find("the take needs 40000 samples, the largest free space holds 38144"))
        << r.err;
    json t = Takes();
    ASSERT_EQ(1u, t.size());
    EXPECT_EQ("fits", t[0]["name"]);
}

TEST_F(ToolCommands, ADiskInUseByAnotherProcessIsLeftAlone) {
    ASSERT_EQ(0, Run("import " + Ramp("a.wav", 100)).rc);
    int fd = ::open((card + "/sounddisk.img").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // flock belongs to the open file description, so the tool's own open of the image meets this
    // lock. LOCK_NB makes the test fail at once, not hang, if someone else holds it.
    ASSERT_EQ(0, ::flock(fd, LOCK_EX | LOCK_NB));
    for (const char *args : {"takes", "check", "info", "delete a"}) {
        ToolRun r = Run(args);
        EXPECT_NE(0, r.rc) << args;
        EXPECT_NE(std::string::npos, r.err.find("is in use by another process")) << args << ": " << r.err;
    }
    ::close(fd);
    // Closing the descriptor released the lock. The take is still there, so the refused delete did
    // nothing.
    EXPECT_EQ(1u, Takes().size());
}

// Damages the table by hand in two independent ways and expects one problem reported for each,
// with the image byte for byte the same afterwards.
TEST_F(ToolCommands, CheckReportsEveryInconsistencyAndChangesNothing) {
    ASSERT_EQ(0, Run("import --name a " + Ramp("a.wav", 1000)).rc);
    ASSERT_EQ(0, Run("import --name b " + Ramp("b.wav", 1000)).rc);
    ToolRun good = Run("check");
    EXPECT_EQ(0, good.rc) << good.err;
    EXPECT_NE(std::string::npos, good.out.find("2 takes")) << good.out;
    EXPECT_NE(std::string::npos, good.out.find("the disk is consistent")) << good.out;

    // Take 0 gets length 0 and take 1 is cut off the chain.
    std::fstream f(card + "/sounddisk.img", std::ios::in | std::ios::out | std::ios::binary);
    // The table starts at sector 1 with a 4-byte header, followed by entries of 32 bytes. An
    // entry's length lies 4 bytes in.
    f.seekp(512 + 4 + 4);
    f.write("\0\0\0\0", 4);
    // The last two bytes of an entry link to the next one, and FFFF ends the chain; written into
    // entry 0, it leaves entry 1 unreachable.
    f.seekp(512 + 4 + 30);
    f.write("\xFF\xFF", 2);
    f.close();
    // The stream was closed first, so this copy holds the damage and not just what had been
    // flushed.
    std::string before = Slurp(card + "/sounddisk.img");
    ToolRun bad = Run("check --json");
    EXPECT_EQ(1, bad.rc);
    json j = json::parse(bad.out);
    EXPECT_FALSE(j["good"]);
    ASSERT_EQ(2u, j["problems"].size()) << j.dump();
    EXPECT_NE(std::string::npos, j["problems"][0].get<std::string>().find("take 0 ('a') has length 0"));
    EXPECT_NE(std::string::npos, j["problems"][1].get<std::string>().find("take 1 ('b') is neither in the chain"));
    EXPECT_EQ(before, Slurp(card + "/sounddisk.img"));
    ToolRun takes = Run("takes");
    EXPECT_NE(std::string::npos, takes.err.find("QVERR_BAD_TAT (-16)")) << takes.err;
    EXPECT_NE(std::string::npos, takes.err.find("qvtool check")) << takes.err;
}

// check and the library's open judge a disk alike: one entry outside the chain is what an
// interrupted change leaves and opens repaired; more is damage, which salvage reads back from
// the image without changing it.
TEST_F(ToolCommands, CheckJudgesAsTheOpenDoesAndSalvageSavesTheIntactTakes) {
    // The letter's character code serves as the step, 97, 98 or 99, so the three files differ in
    // content and a salvaged file under the wrong name would be noticed.
    for (const char *n : {"a", "b", "c"})
        ASSERT_EQ(0, Run(std::string("import --name ") + n + " " +
                         Ramp(std::string(n) + ".wav", 1000, 44100, static_cast<int>(*n)))
                         .rc);
    // Overwrites the link of one entry; entry 1's link, for example, is at byte 512 + 4 + 32 + 30
    // = 578. The stream closes when the lambda returns, before the next command runs.
    auto link = [&](int entry, const char *bytes) {
        std::fstream f(card + "/sounddisk.img", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(512 + 4 + 32 * entry + 30);
        f.write(bytes, 2);
    };
    // Take c cut off the end of the chain: an unlinked entry not yet emptied.
    link(1, "\xFF\xFF");
    ToolRun repaired = Run("check");
    EXPECT_EQ(0, repaired.rc) << repaired.out;
    EXPECT_NE(std::string::npos, repaired.out.find("repaired at open: take 2 ('c')")) << repaired.out;
    EXPECT_NE(std::string::npos, repaired.out.find("the disk is repaired at open")) << repaired.out;
    ToolRun opens = Run("takes --json");
    ASSERT_EQ(0, opens.rc) << opens.err;
    // The open counts c as gone, yet its entry stays in the image: the salvage below still finds
    // all three takes.
    EXPECT_EQ(2u, json::parse(opens.out).size());

    // Now b as well: two entries outside the chain.
    link(0, "\xFF\xFF");
    const std::string before = Slurp(card + "/sounddisk.img");
    ToolRun damaged = Run("check --json");
    EXPECT_EQ(1, damaged.rc);
    json j = json::parse(damaged.out);
    EXPECT_EQ("damaged", j["verdict"]);
    // Broken links do not affect an entry's own start and length, so the takes outside the chain
    // can be read as well as a.
    ASSERT_EQ(3u, j["salvageable"].size()) << j.dump();
    EXPECT_NE(0, Run("takes").rc) << "the library refuses it";

    ToolRun saved = Run("salvage " + dir + "/saved");
    ASSERT_EQ(0, saved.rc) << saved.err;
    EXPECT_EQ(before, Slurp(card + "/sounddisk.img")) << "the image is not changed";
    for (const char *n : {"a", "b", "c"}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(ReadSound(dir + "/" + n + ".wav"), ReadSound(dir + "/saved/" + n + ".wav"));
    }

    // An entry over another take's sectors: neither can be trusted.
    {
        std::fstream f(card + "/sounddisk.img", std::ios::in | std::ios::out | std::ios::binary);
        // Copies the start sector of entry 0 into entry 1 as raw bytes, so byte order plays no
        // part. The seekp between read and write is required when one file stream switches
        // direction.
        int32_t ss = 0;
        f.seekg(512 + 4);
        f.read(reinterpret_cast<char *>(&ss), 4);
        f.seekp(512 + 4 + 32 * 1);
        f.write(reinterpret_cast<const char *>(&ss), 4);
    }
    j = json::parse(Run("check --json").out);
    ASSERT_EQ(1u, j["salvageable"].size()) << j.dump();
    // a and b now claim the same sectors and both drop out, although a's entry was not touched.
    EXPECT_EQ("c", j["salvageable"][0]["name"]);
}
