// Test support for qvtool: a card folder made by `qvtool init` in a temporary directory, and the
// tool run on it as people run it, with its exit code, standard output and standard error.
// Header only: the tool's tests define QVTOOL_PATH.
#ifndef TOOLCARD_H
#define TOOLCARD_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <sndfile.h>

#include "cardconfig.h"
#include "qvtest.h"

// A sound file of interleaved frames, written by libsndfile from doubles (1.0 is full scale).
inline std::string WriteSoundFile(const std::string &path, int format, int rate, int channels,
                                  const std::vector<double> &v) {
    SF_INFO sfi{};
    sfi.samplerate = rate;
    sfi.channels = channels;
    sfi.format = format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &sfi);
    EXPECT_NE(nullptr, f) << path << ": " << sf_strerror(nullptr);
    if (f) {
        sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        sf_writef_double(f, v.data(), static_cast<sf_count_t>(v.size() / static_cast<size_t>(channels)));
        sf_close(f);
    }
    return path;
}

// 16-bit samples as doubles on libsndfile's scale, for WriteSoundFile.
inline std::vector<double> Doubles(const std::vector<int16_t> &v) {
    std::vector<double> d;
    for (int16_t s : v)
        d.push_back(s / 32768.0);
    return d;
}

struct ToolRun {
    int rc = -1;
    std::string out, err;
};

class ToolCardTest : public QvDirTest {
  protected:
    void SetUp() override {
        QvDirTest::SetUp();
        card = dir + "/card";
        ToolRun r = RunIn(dir, "init " + card + " --size " + std::to_string(sectors));
        ASSERT_EQ(0, r.rc) << r.err;
        if (virtualClock)
            SetSystemKey("clock", "virtual");
        if (formatted)
            LabelDisk();
    }

    // The tool in the card folder; args are passed through the shell as written.
    ToolRun Run(const std::string &args) { return RunIn(card, args); }
    ToolRun RunIn(const std::string &cwd, const std::string &args) { return Shell(cwd, QVTOOL_PATH " " + args); }
    // A command line in cwd, with the tool's environment.
    ToolRun Shell(const std::string &cwd, const std::string &line) {
        std::string out = dir + "/.out", err = dir + "/.err";
        std::string cmd = "cd '" + cwd + "' && env -u QV117B_CARDS XDG_DATA_HOME='" + dir + "/xdg' " + line + " >'" +
                          out + "' 2>'" + err + "' </dev/null";
        ToolRun r;
        int st = std::system(cmd.c_str());
        r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        r.out = Slurp(out);
        r.err = Slurp(err);
        return r;
    }
    // The tool started in the card folder without waiting; its output goes to out and err.
    pid_t Spawn(const std::string &args, const std::string &out, const std::string &err) {
        std::string cmd = "cd '" + card + "' && exec env -u QV117B_CARDS " QVTOOL_PATH " " + args + " >'" + out +
                          "' 2>'" + err + "' </dev/null";
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
            std::_Exit(127);
        }
        return pid;
    }
    // The exit code of a spawned tool.
    static int Wait(pid_t pid) {
        int st = 0;
        ::waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    static std::string Slurp(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Sets key = value under [system] of the cards.ini of a folder (the card's by default).
    void SetSystemKey(const std::string &key, const std::string &value, std::string folder = "") {
        SetKey((folder.empty() ? card : folder) + "/cards.ini", "system", key, value);
    }
    // Sets key = value in [card0].
    void SetCardKey(const std::string &key, const std::string &value) {
        SetKey(card + "/cards.ini", "card0", key, value);
    }
    void SetKey(const std::string &path, const std::string &section, const std::string &key, const std::string &value) {
        qvemu::ConfigEditor edit(Slurp(path));
        std::string error;
        ASSERT_TRUE(edit.Set(section, key, value, &error)) << error;
        std::ofstream(path) << edit.Text();
    }

    // The label in sector 0 and an empty take table in sector 1, written into the image.
    void LabelDisk() {
        std::fstream f(card + "/sounddisk.img", std::ios::in | std::ios::out | std::ios::binary);
        char sect[1024] = QV_SDISK_LABEL;
        std::memset(sect + 29, 0, sizeof sect - 29);
        sect[512 + 2] = sect[512 + 3] = static_cast<char>(0xFF);
        f.write(sect, sizeof sect);
    }

    // A sound file in the test's directory.
    std::string WriteSound(const std::string &name, int format, int rate, int channels, const std::vector<double> &v) {
        return WriteSoundFile(dir + "/" + name, format, rate, channels, v);
    }
    // Every sample of a file as 16-bit values (channels interleaved), with its rate and channels.
    static std::vector<int16_t> ReadSound(const std::string &path, int *rate = nullptr, int *channels = nullptr) {
        SF_INFO sfi{};
        SNDFILE *f = sf_open(path.c_str(), SFM_READ, &sfi);
        EXPECT_NE(nullptr, f) << path << ": " << sf_strerror(nullptr);
        if (!f)
            return {};
        std::vector<int16_t> v(static_cast<size_t>(sfi.frames * sfi.channels));
        sf_readf_short(f, v.data(), sfi.frames);
        sf_close(f);
        if (rate)
            *rate = sfi.samplerate;
        if (channels)
            *channels = sfi.channels;
        return v;
    }

    std::string card;
    // Derived fixtures change these in their constructor.
    unsigned sectors = 8192;
    bool virtualClock = true;
    bool formatted = true;
};

#endif
