// qvtool format and defrag: the library's dialogs run to the end, and a Ctrl-C cancels them
// (pressed as the dialog's Cancel button when no terminal shows them).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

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
