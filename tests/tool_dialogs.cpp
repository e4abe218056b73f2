// qvtool format and defrag: the library's dialogs run to the end, and a Ctrl-C cancels them
// (pressed as the dialog's Cancel button when no terminal shows them).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "toolcard.h"

using nlohmann::json;

namespace {

class ToolDialogs : public ToolCardTest {
  protected:
    ToolDialogs() {
        sectors = 131072; // 64 MiB
        formatted = false;
    }
    json Info() {
        ToolRun r = Run("info --json");
        EXPECT_EQ(0, r.rc) << r.err;
        return json::parse(r.out);
    }
    // Starts the tool, waits until it says the work has begun, sends it Ctrl-C, returns its exit
    // code and what it wrote.
    ToolRun Interrupt(const std::string &args, const std::string &begun) {
        std::string out = dir + "/.bg-out", err = dir + "/.bg-err";
        pid_t pid = Spawn(args, out, err);
        // Waiting for the process to reach its work, not for time to pass: the disk is slow
        // enough that the work is still running when the signal comes.
        for (int i = 0; i < 2000 && Slurp(out).find(begun) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(pid, SIGINT);
        ToolRun r;
        r.rc = Wait(pid);
        r.out = Slurp(out);
        r.err = Slurp(err);
        return r;
    }
    // How a run on a terminal is cancelled: Ctrl-C typed, Escape typed, or SIGINT sent.
    enum class Cancel { kCtrlC, kEscape, kSignal };
    // Runs the tool on a terminal of its own (script(1)), waits until it says the work has begun,
    // then cancels it; returns its exit code and what the terminal showed.
    ToolRun InterruptOnTerminal(const std::string &args, const std::string &begun, Cancel how) {
        std::string out = dir + "/.tty-out", pidFile = dir + "/.tty-pid";
        std::remove(out.c_str()); // what the last run showed must not count as this one's start
        std::remove(pidFile.c_str());
        int keys[2];
        EXPECT_EQ(0, ::pipe(keys));
        std::string inner = "echo \\$\\$ > " + pidFile + "; exec env -u QV117B_CARDS " QVTOOL_PATH " " + args;
        std::string cmd = "cd '" + card + "' && exec script -qefc \"" + inner + "\" /dev/null > '" + out + "' 2>&1";
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(keys[0], 0);
            ::close(keys[1]);
            ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
            std::_Exit(127);
        }
        ::close(keys[0]);
        for (int i = 0; i < 2000 && Slurp(out).find(begun) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (how == Cancel::kSignal) {
            pid_t tool = static_cast<pid_t>(std::atoi(Slurp(pidFile).c_str()));
            EXPECT_GT(tool, 1) << "no process id in " << pidFile;
            if (tool > 1)
                ::kill(tool, SIGINT);
        } else {
            EXPECT_EQ(1, ::write(keys[1], how == Cancel::kCtrlC ? "\x03" : "\x1b", 1));
        }
        ToolRun r;
        r.rc = Wait(pid);
        ::close(keys[1]);
        // The last lines are what matters; the dialog's drawing before them is long.
        std::string all = Slurp(out);
        r.out = all.substr(all.size() > 400 ? all.size() - 400 : 0);
        return r;
    }
};

} // namespace

TEST_F(ToolDialogs, FormatMakesAnEmptySounddisk) {
    EXPECT_EQ(QVERR_NOT_FORMATTED, Info()["disk_state"]);
    ToolRun f = Run("format");
    ASSERT_EQ(0, f.rc) << f.err;
    EXPECT_NE(std::string::npos, f.out.find("formatted: the Sounddisk is empty")) << f.out;
    json j = Info();
    EXPECT_EQ(0, j["disk_state"]);
    EXPECT_EQ(0, j["takes"]);
    EXPECT_EQ((131072 - 128) * 256, j["largest_free"]);
    EXPECT_EQ(0, Run("check").rc);
}

TEST_F(ToolDialogs, CtrlCDuringFormatLeavesTheDiskUnformatted) {
    ASSERT_EQ(0, Run("format").rc);
    SetCardKey("disk_mb_per_s", "1");
    ToolRun r = Interrupt("format", "Ctrl-C cancels");
    EXPECT_EQ(130, r.rc) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.err.find("format cancelled: the Sounddisk is left unformatted")) << r.err;
    EXPECT_EQ(QVERR_NOT_FORMATTED, Info()["disk_state"]);
    ToolRun takes = Run("takes");
    EXPECT_NE(std::string::npos, takes.err.find("QVERR_NOT_FORMATTED (-15)")) << takes.err;
}

TEST_F(ToolDialogs, DefragPacksTheTakesAndCtrlCStopsItWithTheTakesIntact) {
    ASSERT_EQ(0, Run("format").rc);
    std::vector<double> v;
    for (int i = 0; i < 441000; ++i)
        v.push_back(((i * 13) % 60000 - 30000) / 32768.0);
    std::string a = WriteSound("a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, v);
    std::string b = WriteSound("b.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, {v.begin(), v.begin() + 5000});
    ASSERT_EQ(0, Run("import --name gap " + b).rc);
    ASSERT_EQ(0, Run("import --name big1 " + a).rc);
    ASSERT_EQ(0, Run("import --name big2 " + a).rc);
    ASSERT_EQ(0, Run("delete gap").rc);
    int64_t before = Info()["largest_free"];

    SetCardKey("disk_mb_per_s", "1");
    ToolRun r = Interrupt("defrag", "Ctrl-C cancels");
    EXPECT_EQ(130, r.rc) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.err.find("defragmenting cancelled")) << r.err;
    EXPECT_EQ(0, Run("check").rc);
    for (const char *t : {"big1", "big2"}) {
        ASSERT_EQ(0, Run(std::string("export ") + t + " " + dir + "/" + t + ".wav").rc) << t;
        EXPECT_EQ(ReadSound(a), ReadSound(dir + "/" + t + ".wav")) << t;
    }

    std::string ini = Slurp(card + "/cards.ini");
    std::ofstream(card + "/cards.ini") << ini.substr(0, ini.rfind("disk_mb_per_s"));
    ToolRun d = Run("defrag");
    ASSERT_EQ(0, d.rc) << d.err;
    json takes = json::parse(Run("takes --json").out);
    ASSERT_EQ(2u, takes.size());
    EXPECT_EQ(32768, takes[0]["position"]);
    EXPECT_EQ(32768 + 441088, takes[1]["position"]);
    EXPECT_GT(Info()["largest_free"].get<int64_t>(), before);
    ASSERT_EQ(0, Run("export big2 " + dir + "/moved.wav").rc);
    EXPECT_EQ(ReadSound(a), ReadSound(dir + "/moved.wav"));
}

// On the real clock, where a slow drive keeps the work going while the keys come.
class ToolDialogsReal : public ToolDialogs {
  protected:
    ToolDialogsReal() { virtualClock = false; }
};

// However a run is cancelled, with the dialog on a terminal or without one, it says so in the
// same words and exits 130.
TEST_F(ToolDialogsReal, CancelIsCancelWhicheverWayItComes) {
    ASSERT_EQ(0, Run("format").rc);
    std::vector<double> v(200000, 0.25);
    std::string a = WriteSound("a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, v);
    SetCardKey("disk_mb_per_s", "1");
    const struct {
        Cancel how;
        const char *name;
    } ways[] = {{Cancel::kCtrlC, "Ctrl-C"}, {Cancel::kEscape, "Escape"}, {Cancel::kSignal, "SIGINT"}};
    for (const auto &w : ways) {
        ToolRun f = InterruptOnTerminal("format --yes", "Ctrl-C cancels", w.how);
        EXPECT_EQ(130, f.rc) << w.name << ": " << f.out;
        EXPECT_NE(std::string::npos, f.out.find("format cancelled")) << w.name << ": " << f.out;
        EXPECT_EQ(std::string::npos, f.out.find("QVERR_NOT_FORMATTED")) << w.name << ": " << f.out;
    }
    for (const auto &w : ways) {
        // Two takes with a gap before them, so that there is something to move.
        std::string ini = Slurp(card + "/cards.ini");
        std::ofstream(card + "/cards.ini") << ini.substr(0, ini.rfind("disk_mb_per_s"));
        ASSERT_EQ(0, Run("format --yes").rc);
        ASSERT_EQ(0, Run("import --name gap " + a).rc);
        ASSERT_EQ(0, Run("import --name one " + a).rc);
        ASSERT_EQ(0, Run("import --name two " + a).rc);
        ASSERT_EQ(0, Run("delete gap").rc);
        SetCardKey("disk_mb_per_s", "1");
        ToolRun d = InterruptOnTerminal("defrag", "Ctrl-C cancels", w.how);
        EXPECT_EQ(130, d.rc) << w.name << ": " << d.out;
        EXPECT_NE(std::string::npos, d.out.find("defragmenting cancelled")) << w.name << ": " << d.out;
        EXPECT_EQ(std::string::npos, d.out.find("defragmented:")) << w.name << ": " << d.out;
        EXPECT_EQ(0, Run("check").rc) << w.name;
    }
}

TEST_F(ToolDialogs, FormatOfADiskHoldingTakesAsksFirst) {
    ASSERT_EQ(0, Run("format").rc);
    std::vector<double> v(1000, 0.25);
    ASSERT_EQ(0, Run("import --name keep " + WriteSound("k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, v)).rc);
    // Off a terminal nobody can answer: --yes is needed.
    ToolRun no = Run("format");
    EXPECT_EQ(2, no.rc);
    EXPECT_NE(std::string::npos, no.err.find("holds 1 take: give --yes")) << no.err;
    EXPECT_EQ(1, Info()["takes"]);
    // On a terminal the answer decides.
    for (const char *answer : {"n", "", "y"}) {
        ToolRun r = Shell(card, "sh -c \"printf '" + std::string(answer) +
                                    "\\\\n' | script -qefc '" QVTOOL_PATH " format' /dev/null\"");
        bool yes = answer[0] == 'y';
        EXPECT_NE(std::string::npos, r.out.find("holds 1 take; formatting loses them. Format? [y/N]")) << answer;
        EXPECT_EQ(yes ? 0 : 130, r.rc) << "answer '" << answer << "': " << r.out.substr(0, 300);
        EXPECT_EQ(yes ? 0 : 1, Info()["takes"]) << "answer '" << answer << "'";
    }
    ASSERT_EQ(0, Run("import --name keep " + dir + "/k.wav").rc);
    EXPECT_EQ(0, Run("format --yes").rc);
    EXPECT_EQ(0, Info()["takes"]);
}

TEST_F(ToolDialogs, NoColorAndADumbTerminalAreRespected) {
    auto onTerminal = [&](const std::string &env, const std::string &args) {
        return Shell(card, "script -qefc 'env " + env + " " QVTOOL_PATH " " + args + "' /dev/null");
    };
    ToolRun plain = onTerminal("TERM=xterm", "format --yes");
    ASSERT_EQ(0, plain.rc) << plain.out.substr(0, 300);
    EXPECT_NE(std::string::npos, plain.out.find("\x1b[38;2;")) << "the bar is drawn in colour by default";
    ToolRun noColor = onTerminal("TERM=xterm NO_COLOR=1", "format --yes");
    ASSERT_EQ(0, noColor.rc) << noColor.out.substr(0, 300);
    EXPECT_NE(std::string::npos, noColor.out.find("Total disksize")) << "the dialog is still drawn";
    EXPECT_EQ(std::string::npos, noColor.out.find("\x1b[38;2;")) << "a colour with NO_COLOR set";
    // A dumb terminal gets no control sequence at all: no dialog drawn, progress as plain text.
    ToolRun dumb = onTerminal("TERM=dumb", "format --yes");
    ASSERT_EQ(0, dumb.rc) << dumb.out.substr(0, 300);
    EXPECT_NE(std::string::npos, dumb.out.find("formatted:")) << dumb.out.substr(0, 300);
    EXPECT_EQ(std::string::npos, dumb.out.find('\x1b')) << dumb.out.substr(0, 300);
    std::vector<double> v(300000, 0.1);
    std::string f = WriteSound("long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, v);
    ToolRun imp = onTerminal("TERM=dumb", "import " + f);
    ASSERT_EQ(0, imp.rc) << imp.out.substr(0, 300);
    EXPECT_NE(std::string::npos, imp.out.find("importing long.wav  100%")) << imp.out.substr(0, 300);
    EXPECT_EQ(std::string::npos, imp.out.find('\x1b')) << imp.out.substr(0, 300);
}
