// qvtool under faults: the drive stops writing after every number of sector writes of a command
// (as at a power loss), the tool is killed at random moments or asked to stop by a signal, and
// samples no 16-bit take can hold come in. After each, the disk opens, every take reported done
// is there with its audio, and nothing partial is left once the next command that changes the
// disk has run. QV_TOOL_FAULTS=full runs every kill moment and more seeds (scripts/fault-loops.sh).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "toolcard.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool FullLoops() {
    const char *v = std::getenv("QV_TOOL_FAULTS");
    return v && std::string(v) == "full";
}

std::vector<int16_t> Tone(size_t n, unsigned seed) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<int16_t>(
            std::lround(12000.0 * std::sin(0.01 * static_cast<double>(i + seed * 77)) + (seed * 131 + i * 7) % 4000));
    return v;
}

class PipedSource;

struct TakeSeen {
    std::string stamp, name;
    int64_t length = 0;
    bool unfinished = false;
};

} // namespace

class ToolFaults : public ToolCardTest {
  protected:
    void SetUp() override {
        ToolCardTest::SetUp();
        if (!virtualClock)
            SetCardKey("drive_startup_ms", "10");
        std::signal(SIGPIPE, SIG_IGN);
        keep = Tone(3000, 1);
        gone = Tone(2500, 2);
        fresh = Tone(FullLoops() ? 40000 : 6000, 3);
        recorded = Tone(6000, 4);
        WriteSound("keep.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, Doubles(keep));
        WriteSound("gone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, Doubles(gone));
        WriteSound("new.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, Doubles(fresh));
        WriteSound("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, Doubles(recorded));
        WriteSound("probe.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, Doubles(Tone(100, 5)));
        ASSERT_EQ(0, Run("import " + dir + "/keep.wav " + dir + "/gone.wav").rc);
        baseIni = Slurp(card + "/cards.ini");
        baseFree = LargestFree();
        fs::copy_file(card + "/sounddisk.img", dir + "/base.img");
    }

    // Back to the disk of two takes, with no fault armed.
    void Restore() {
        fs::copy_file(dir + "/base.img", card + "/sounddisk.img", fs::copy_options::overwrite_existing);
        std::ofstream(card + "/cards.ini") << baseIni;
    }
    void ArmWriteLimit(int n) { SetCardKey("write_limit", std::to_string(n)); }
    void Disarm() { std::ofstream(card + "/cards.ini") << baseIni; }

    std::vector<TakeSeen> Takes() {
        ToolRun r = Run("takes --json");
        EXPECT_EQ(0, r.rc) << r.err;
        std::vector<TakeSeen> out;
        if (r.rc != 0)
            return out;
        for (const json &t : json::parse(r.out))
            out.push_back({t["stamp"], t["name"], t["length"], t.value("unfinished", false)});
        return out;
    }
    std::vector<int16_t> Audio(const std::string &take) {
        std::string file = dir + "/export-" + take + ".wav";
        ToolRun r = Run("export " + take + " " + file);
        EXPECT_EQ(0, r.rc) << r.err;
        std::vector<int16_t> v = r.rc == 0 ? ReadSound(file) : std::vector<int16_t>{};
        fs::remove(file);
        return v;
    }
    int64_t LargestFree() {
        ToolRun r = Run("info --json");
        EXPECT_EQ(0, r.rc) << r.err;
        return r.rc == 0 ? json::parse(r.out).value("largest_free", int64_t{-1}) : -1;
    }
    std::vector<std::string> RunFilesLeft() {
        std::vector<std::string> left;
        for (const fs::directory_entry &e : fs::directory_iterator(card))
            if (e.path().filename().string().rfind(".qvtool-run-", 0) == 0)
                left.push_back(e.path().filename().string());
        return left;
    }
    std::string JournalPath() const { return card + "/.sounddisk.img.takes"; }
    bool PipedImport(PipedSource &pipe, int64_t first, pid_t *pid);

    std::vector<int16_t> keep, gone, fresh, recorded;
    std::string baseIni;
    int64_t baseFree = 0;
};

namespace {

// What a command under test does to the disk of 'keep' and 'gone'.
enum class Effect { kMakes, kRemoves, kRenames };
struct FaultCase {
    const char *label;
    std::string command; // in the card folder; DIR stands for the test's directory
    Effect effect;
    std::string take; // the take it makes, or renames 'gone' to
};

const FaultCase kFaultCases[] = {
    {"import", "import DIR/new.wav", Effect::kMakes, "new"},
    {"record", "record --in DIR/in.wav --track 1 --from 0 --to 6000 --quiet --name rec", Effect::kMakes, "rec"},
    {"delete", "delete gone", Effect::kRemoves, ""},
    {"rename", "rename gone moved", Effect::kRenames, "moved"},
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.label; }

std::string Expand(std::string cmd, const std::string &dir) {
    size_t at = cmd.find("DIR");
    return at == std::string::npos ? cmd : cmd.replace(at, 3, dir);
}

} // namespace

class ToolFaultLoops : public ToolFaults, public ::testing::WithParamInterface<FaultCase> {
  protected:
    void PrefixLoop();
    void KillLoop();
    // After the command ran under a fault (done: it exited 0), what every run must leave.
    void ExpectSettled(const std::string &trial, bool done) {
        SCOPED_TRACE(trial);
        const FaultCase &c = GetParam();
        Takes(); // the disk opens as it was left
        // The next command that changes the disk finishes what the interrupted one left.
        ToolRun probe = Run("import " + dir + "/probe.wav");
        ASSERT_EQ(0, probe.rc) << probe.err;
        ToolRun check = Run("check");
        EXPECT_EQ(0, check.rc) << check.out;
        std::map<std::string, int> names;
        for (const TakeSeen &t : Takes()) {
            EXPECT_FALSE(t.unfinished) << t.stamp;
            ++names[t.name];
        }
        EXPECT_EQ(1, names["keep"]);
        EXPECT_EQ(keep, Audio("keep"));
        EXPECT_EQ(1, names["probe"]);
        const std::vector<int16_t> expected = c.take == "rec"   ? recorded
                                              : c.take == "new" ? fresh
                                                                : std::vector<int16_t>{};
        switch (c.effect) {
        case Effect::kMakes:
            EXPECT_LE(names[c.take], 1);
            if (done) {
                EXPECT_EQ(1, names[c.take]) << "reported made, but missing";
            }
            if (names[c.take]) {
                EXPECT_EQ(expected, Audio(c.take)) << "a take under its own name holds all of its audio";
            }
            EXPECT_EQ(1, names["gone"]);
            EXPECT_EQ(4u, names.size()) << "keep, gone, probe and the new take at most";
            break;
        case Effect::kRemoves:
            if (done) {
                EXPECT_EQ(0, names["gone"]) << "reported deleted, but there";
            }
            if (names["gone"]) {
                EXPECT_EQ(gone, Audio("gone"));
            }
            break;
        case Effect::kRenames:
            EXPECT_EQ(1, names["gone"] + names[c.take]);
            if (done) {
                EXPECT_EQ(1, names[c.take]);
            }
            EXPECT_EQ(gone, Audio(names["gone"] ? "gone" : c.take));
            break;
        }
        for (const auto &[name, count] : names)
            EXPECT_TRUE(count == 0 || name == "keep" || name == "gone" || name == "probe" || name == c.take)
                << "a take named '" << name << "' appeared";
        EXPECT_FALSE(fs::exists(JournalPath()));
        EXPECT_EQ(std::vector<std::string>{}, RunFilesLeft());
    }
};

// Every prefix of the command's sector writes: the drive stops writing after n of them. The suite
// runs the first and the last writes (where the table changes) and a sample between.
void ToolFaultLoops::PrefixLoop() {
    const FaultCase &c = GetParam();
    const std::string cmd = Expand(c.command, dir);
    auto runCut = [&](int n) {
        Restore();
        ArmWriteLimit(n);
        ToolRun r = Run(cmd);
        Disarm();
        return r;
    };
    // The writes the command needs: the fewest after which it completes.
    int lo = 0, hi = 1;
    while (runCut(hi).rc != 0) {
        lo = hi;
        hi *= 2;
        ASSERT_LT(hi, 1 << 16) << "the command never completed";
    }
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (runCut(mid).rc == 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    const int writes = hi;
    ASSERT_GT(writes, 0) << "the command wrote nothing";
    RecordProperty("writes", writes);
    for (int n = 0; n <= writes; ++n) {
        // The real clock's runs take longer: fewer of them there, the same on the virtual clock.
        const int edge = virtualClock ? 16 : 4, stride = virtualClock ? 7 : 9;
        if (!FullLoops() && n >= edge && n < writes - edge && n % stride)
            continue;
        ToolRun r = runCut(n);
        const std::string trial =
            std::string(c.label) + " cut after " + std::to_string(n) + " of " + std::to_string(writes) + " writes";
        EXPECT_EQ(n == writes ? 0 : 1, r.rc) << trial << ": " << r.err;
        if (r.rc != 0) {
            EXPECT_NE(std::string::npos, r.err.find("qvtool: ")) << trial << ": a failure says so";
        }
        ExpectSettled(trial, r.rc == 0);
        if (HasFatalFailure())
            break;
    }
}

// SIGKILL at moments spread over the command's run.
void ToolFaultLoops::KillLoop() {
    const FaultCase &c = GetParam();
    const std::string cmd = Expand(c.command, dir);
    // How long a run takes here, so that the kills spread over all of it.
    Restore();
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(0, Run(cmd).rc);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    std::mt19937 rng(18);
    const int trials = FullLoops() ? 200 : 8;
    for (int k = 0; k < trials; ++k) {
        Restore();
        const auto delay = std::chrono::microseconds(rng() % static_cast<uint32_t>(span.count() + 1));
        const std::string out = dir + "/kill.out", err = dir + "/kill.err";
        pid_t pid = Spawn(cmd, out, err);
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        int rc = Wait(pid);
        ExpectSettled(std::string(c.label) + " killed after " + std::to_string(delay.count()) + " us", rc == 0);
        if (HasFatalFailure())
            break;
    }
}

// Users run the real clock: the same loops there.
class ToolFaultLoopsRealClock : public ToolFaultLoops {
  protected:
    ToolFaultLoopsRealClock() { virtualClock = false; }
};

TEST_P(ToolFaultLoops, EveryPrefixOfTheWritesLeavesTheTakesWholeOrAbsent) { PrefixLoop(); }
TEST_P(ToolFaultLoops, AKillAtAnyMomentLeavesTheTakesWholeOrAbsent) { KillLoop(); }
TEST_P(ToolFaultLoopsRealClock, EveryPrefixOfTheWritesLeavesTheTakesWholeOrAbsent) { PrefixLoop(); }
TEST_P(ToolFaultLoopsRealClock, AKillAtAnyMomentLeavesTheTakesWholeOrAbsent) { KillLoop(); }

INSTANTIATE_TEST_SUITE_P(Commands, ToolFaultLoops, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.label); });
INSTANTIATE_TEST_SUITE_P(Commands, ToolFaultLoopsRealClock, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.label); });

namespace {

// A sound file fed through a pipe, so that the test decides how far the import has come.
class PipedSource {
  public:
    PipedSource(const std::string &path, int64_t frames) : path_(path), frames_(frames) {
        ::mkfifo(path.c_str(), 0644);
    }
    // Opens the pipe (the reader must be there) and writes the header and the first frames.
    void Start(int64_t first) {
        fd_ = ::open(path_.c_str(), O_WRONLY);
        ASSERT_GE(fd_, 0);
        std::string h = "RIFF";
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                h += static_cast<char>((v >> (8 * i)) & 0xFF);
        };
        auto u16 = [&](uint16_t v) {
            h += static_cast<char>(v & 0xFF);
            h += static_cast<char>(v >> 8);
        };
        const uint32_t bytes = static_cast<uint32_t>(frames_ * 2);
        u32(36 + bytes);
        h += "WAVEfmt ";
        u32(16);
        u16(1);
        u16(1);
        u32(44100);
        u32(88200);
        u16(2);
        u16(16);
        h += "data";
        u32(bytes);
        Put(h);
        Frames(first);
    }
    // The next n frames of a tone; false once the reader has gone.
    bool Frames(int64_t n) {
        std::string s;
        for (int64_t i = 0; i < n; ++i, ++sent_) {
            int16_t v = static_cast<int16_t>(8000.0 * std::sin(0.02 * static_cast<double>(sent_)));
            s += static_cast<char>(v & 0xFF);
            s += static_cast<char>((v >> 8) & 0xFF);
        }
        return Put(s);
    }
    const std::string &Path() const { return path_; }
    void Close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    ~PipedSource() {
        Close();
        ::unlink(path_.c_str());
    }

  private:
    bool Put(const std::string &s) {
        for (size_t at = 0; at < s.size();) {
            ssize_t n = ::write(fd_, s.data() + at, s.size() - at);
            if (n <= 0)
                return false; // the reader has gone (EPIPE)
            at += static_cast<size_t>(n);
        }
        return true;
    }
    std::string path_;
    int64_t frames_, sent_ = 0;
    int fd_ = -1;
};

// Waits until the import's take bears the unfinished name, as its journal says.
bool TakeBeingWritten(const std::string &journal, pid_t pid) {
    for (int i = 0; i < 20000; ++i) {
        std::ifstream in(journal);
        std::stringstream s;
        s << in.rdbuf();
        if (s.str().find("\nnamed ") != std::string::npos)
            return true;
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) == pid)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace

// The import of a piped file of `frames` frames, started and given `first` of them; true once its
// take is being written.
bool ToolFaults::PipedImport(PipedSource &pipe, int64_t first, pid_t *pid) {
    *pid = Spawn("import " + pipe.Path(), dir + "/i.out", dir + "/i.err");
    pipe.Start(first);
    return TakeBeingWritten(JournalPath(), *pid);
}

// An import killed while its audio comes in leaves a take marked unfinished, which `takes`
// reports, `export` refuses, and the next command that changes the disk removes, giving its
// space back.
TEST_F(ToolFaults, AnImportKilledMidwayLeavesAnUnfinishedTakeTheNextChangeRemoves) {
    PipedSource pipe(dir + "/long.wav", 20 * 44100);
    pid_t pid = 0;
    ASSERT_TRUE(PipedImport(pipe, 100000, &pid)) << Slurp(dir + "/i.err");
    ::kill(pid, SIGKILL);
    EXPECT_EQ(128 + SIGKILL, Wait(pid));
    pipe.Close();

    std::vector<TakeSeen> takes = Takes();
    ASSERT_EQ(3u, takes.size());
    EXPECT_TRUE(takes[2].unfinished);
    EXPECT_NE("long", takes[2].name) << "no take under its own name before its audio is complete";
    ToolRun listed = Run("takes");
    EXPECT_NE(std::string::npos, listed.err.find("interrupted import")) << listed.err;
    ToolRun exported = Run("export " + takes[2].stamp + " " + dir + "/partial.wav");
    EXPECT_EQ(1, exported.rc);
    EXPECT_FALSE(fs::exists(dir + "/partial.wav"));
    ToolRun checked = Run("check");
    EXPECT_NE(std::string::npos, checked.out.find("unfinished")) << checked.out;

    ToolRun renamed = Run("rename keep kept");
    EXPECT_EQ(0, renamed.rc) << renamed.err;
    EXPECT_NE(std::string::npos, renamed.err.find("removed the unfinished take (stamp " + takes[2].stamp))
        << renamed.err;
    EXPECT_EQ(2u, Takes().size());
    EXPECT_EQ(baseFree, LargestFree()) << "the unfinished take's space is given back";
    EXPECT_FALSE(fs::exists(JournalPath()));
}

// The server changes the disk too: it removes what a killed import left before it serves.
TEST_F(ToolFaults, TheServerRemovesAnUnfinishedTakeBeforeItServes) {
    PipedSource pipe(dir + "/long.wav", 20 * 44100);
    pid_t pid = 0;
    ASSERT_TRUE(PipedImport(pipe, 100000, &pid)) << Slurp(dir + "/i.err");
    ::kill(pid, SIGKILL);
    Wait(pid);
    pipe.Close();
    pid_t server = Spawn("serve", dir + "/s.out", dir + "/s.err");
    bool removed = false;
    for (int i = 0; i < 20000 && !removed; ++i) {
        removed = Slurp(dir + "/s.err").find("removed the unfinished take") != std::string::npos;
        if (!removed)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(server, SIGKILL);
    Wait(server);
    EXPECT_TRUE(removed) << Slurp(dir + "/s.err");
    EXPECT_EQ(2u, Takes().size());
    EXPECT_EQ(baseFree, LargestFree());
}

// SIGINT, SIGTERM and SIGHUP stop an import as Ctrl-C does: the take is removed, exit 130.
TEST_F(ToolFaults, AnImportStoppedBySignalRemovesItsTake) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        PipedSource pipe(dir + "/long.wav", 20 * 65536);
        pid_t pid = 0;
        ASSERT_TRUE(PipedImport(pipe, 70000, &pid)) << Slurp(dir + "/i.err");
        ::kill(pid, sig);
        while (pipe.Frames(65536)) // the import stops at its next block, then the pipe breaks
            ;
        pipe.Close();
        EXPECT_EQ(130, Wait(pid)) << Slurp(dir + "/i.err");
        EXPECT_NE(std::string::npos, Slurp(dir + "/i.err").find("cancelled; the take was removed"));
        EXPECT_EQ(2u, Takes().size());
        EXPECT_EQ(baseFree, LargestFree());
        EXPECT_FALSE(fs::exists(JournalPath()));
    }
}

// A file that ends before the frames its header gives (a pipe closed early, a cut download)
// fails its import instead of making a take padded with silence: in its first chunk, and in one
// read ahead while the card takes the chunk before.
TEST_F(ToolFaults, AFileThatEndsBeforeItsHeaderSaysFailsItsImport) {
    for (int given : {30000, 150000}) {
        SCOPED_TRACE(given);
        PipedSource pipe(dir + "/cut.wav", 200000);
        pid_t pid = Spawn("import " + pipe.Path(), dir + "/i.out", dir + "/i.err");
        pipe.Start(given);
        pipe.Close();
        EXPECT_EQ(1, Wait(pid));
        EXPECT_NE(std::string::npos,
                  Slurp(dir + "/i.err").find("ends after " + std::to_string(given) + " of the 200000 frames"))
            << Slurp(dir + "/i.err");
        EXPECT_EQ(2u, Takes().size());
        EXPECT_EQ(baseFree, LargestFree());
    }
}

// A write that fails midway: the import fails, and when the disk refuses the clean-up too, the
// error says so instead of leaving the take behind in silence.
TEST_F(ToolFaults, AFailedImportSaysWhenItsTakeCouldNotBeRemoved) {
    ArmWriteLimit(12);
    ToolRun r = Run("import " + dir + "/new.wav");
    Disarm();
    EXPECT_EQ(1, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("could not be removed")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("the next command that changes the disk removes it")) << r.err;
    ASSERT_EQ(0, Run("delete gone").rc);
    for (const TakeSeen &t : Takes())
        EXPECT_EQ("keep", t.name);
}

// Samples beyond full scale, infinities and NaN import saturated (NaN as silence), never wrapped
// to the other end of the scale.
TEST_F(ToolFaults, SamplesBeyondFullScaleImportSaturated) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        int subtype;
        std::vector<double> in;
        std::vector<int16_t> want;
    } kCases[] = {
        {SF_FORMAT_FLOAT, {inf, -inf, nan, 1e30, -1e30, 2.0, -0.5}, {32767, -32768, 0, 32767, -32768, 32767, -16384}},
        {SF_FORMAT_DOUBLE, {1e300, -1e300, 1e15, -1e16, nan, 0.25}, {32767, -32768, 32767, -32768, 0, 8192}},
    };
    for (const auto &c : kCases) {
        std::string path = dir + "/loud.wav";
        SF_INFO sfi{};
        sfi.samplerate = 44100;
        sfi.channels = 1;
        sfi.format = SF_FORMAT_WAV | c.subtype;
        SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &sfi);
        ASSERT_NE(nullptr, f);
        sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
        sf_writef_double(f, c.in.data(), static_cast<sf_count_t>(c.in.size()));
        sf_close(f);
        ASSERT_EQ(0, Run("import " + path).rc);
        EXPECT_EQ(c.want, Audio("loud"));
        ASSERT_EQ(0, Run("delete loud").rc);
    }
}

// An export that does not finish leaves no file under the name asked, and a file already there
// stays as it was until the new one is complete.
TEST_F(ToolFaults, AnInterruptedExportLeavesNoShortFile) {
    WriteSound("big.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, Doubles(Tone(1500000, 6)));
    ASSERT_EQ(0, Run("import " + dir + "/big.wav").rc);
    const std::string out = dir + "/out/big.wav";
    fs::create_directories(dir + "/out");
    std::ofstream(out) << "the file before";
    std::mt19937 rng(6);
    for (int k = 0; k < 6; ++k) {
        pid_t pid = Spawn("export big " + out, dir + "/e.out", dir + "/e.err");
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 60000));
        ::kill(pid, k % 2 ? SIGKILL : SIGTERM);
        int rc = Wait(pid);
        std::vector<std::string> files;
        for (const fs::directory_entry &e : fs::directory_iterator(dir + "/out"))
            files.push_back(e.path().filename().string());
        EXPECT_EQ(std::vector<std::string>{"big.wav"}, files) << "no part file is left";
        // A kill may land after the new file took the name and before the tool exits: then the
        // name holds the whole take; otherwise the file that was there, untouched.
        if (rc == 0 || Slurp(out) != "the file before") {
            EXPECT_TRUE(Tone(1500000, 6) == ReadSound(out))
                << "exit " << rc << ": the file under the name is the whole take (" << Slurp(out).size() << " bytes)";
        }
        std::ofstream(out) << "the file before";
    }
    ToolRun r = Run("export big " + out);
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_TRUE(Tone(1500000, 6) == ReadSound(out));
}

// An export of every take stopped at any moment leaves each file whole or absent (a file is
// synced and named while the next take is read); a run that ends reports every file.
TEST_F(ToolFaults, AnInterruptedExportOfEveryTakeLeavesEachFileWholeOrAbsent) {
    std::map<std::string, std::vector<int16_t>> audio = {{"keep.wav", keep}, {"gone.wav", gone}};
    for (unsigned k = 0; k < 3; ++k) {
        const std::string name = "big" + std::to_string(k);
        audio[name + ".wav"] = Tone(400000, 20 + k);
        WriteSound(name + ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, Doubles(audio[name + ".wav"]));
        ASSERT_EQ(0, Run("import " + dir + "/" + name + ".wav").rc);
    }
    const std::string out = dir + "/all";
    std::mt19937 rng(21);
    for (int k = 0; k < (FullLoops() ? 40 : 8); ++k) {
        fs::remove_all(out);
        pid_t pid = Spawn("export --all " + out, dir + "/e.out", dir + "/e.err");
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 150000));
        ::kill(pid, k % 2 ? SIGKILL : SIGTERM);
        const int rc = Wait(pid);
        std::set<std::string> files;
        if (fs::exists(out))
            for (const fs::directory_entry &e : fs::directory_iterator(out))
                files.insert(e.path().filename().string());
        for (const std::string &f : files) {
            ASSERT_TRUE(audio.count(f)) << "exit " << rc << ": no part file is left, found " << f;
            EXPECT_TRUE(audio[f] == ReadSound(out + "/" + f))
                << "exit " << rc << ": " << f << " is the whole take (" << Slurp(out + "/" + f).size() << " bytes)";
        }
    }
    fs::remove_all(out);
    ToolRun r = Run("export --all " + out);
    ASSERT_EQ(0, r.rc) << r.err;
    for (const auto &[f, want] : audio)
        EXPECT_TRUE(want == ReadSound(out + "/" + f)) << f;
    EXPECT_EQ(5, std::count(r.out.begin(), r.out.end(), '\n')) << r.out;
}

// The run's copy of cards.ini and the card's output file go with a killed run: the next command
// removes them, and leaves those of a run that still lives.
TEST_F(ToolFaults, RunFilesOfAKilledRunGoWithTheNextCommand) {
    Put("song.json", R"({"tracks": [{"segments": [{"take": "keep", "start": 0}]}], "end": "1000s"})");
    pid_t pid = Spawn("play " + dir + "/song.json --out " + dir + "/song.wav --quiet", dir + "/p.out", dir + "/p.err");
    bool seen = false;
    for (int i = 0; i < 20000 && !seen; ++i) {
        for (const std::string &f : RunFilesLeft())
            seen = seen || f.find("-outputs.") != std::string::npos;
        if (!seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(seen) << Slurp(dir + "/p.err");
    std::vector<std::string> live = RunFilesLeft();
    ToolRun refused = Run("takes");
    EXPECT_EQ(1, refused.rc) << "the disk is the playing run's";
    EXPECT_EQ(live, RunFilesLeft()) << "a live run keeps its files";
    ::kill(pid, SIGKILL);
    Wait(pid);
    ASSERT_EQ(0, Run("takes").rc);
    EXPECT_EQ(std::vector<std::string>{}, RunFilesLeft());
    EXPECT_FALSE(fs::exists(dir + "/song.wav"));
}

// A recording stopped by a signal keeps what it recorded up to the stop, as its take, exit 130.
class ToolRecordStop : public ToolFaults {
  protected:
    ToolRecordStop() {
        virtualClock = false;
        sectors = 1 << 20; // room for the record range; the image stays sparse
    }
};

TEST_F(ToolRecordStop, ARecordingStoppedBySignalKeepsWhatItRecorded) {
    std::vector<int16_t> input = Tone(10 * 44100, 7);
    WriteSound("voice.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, Doubles(input));
    struct stat st {};
    ::stat((card + "/sounddisk.img").c_str(), &st);
    const blkcnt_t before = st.st_blocks;
    pid_t pid = Spawn("record --in " + dir + "/voice.wav --track 1 --from 0 --to 600s --quiet --name voice",
                      dir + "/r.out", dir + "/r.err");
    // Recorded sectors fill the sparse image: stop once half a second of them is there.
    for (int i = 0; i < 30000; ++i) {
        ::stat((card + "/sounddisk.img").c_str(), &st);
        if (st.st_blocks > before + 44100 * 2 / 2 / 512)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGINT);
    EXPECT_EQ(130, Wait(pid)) << Slurp(dir + "/r.err");
    EXPECT_NE(std::string::npos, Slurp(dir + "/r.out").find("recorded take 'voice'")) << Slurp(dir + "/r.err");
    std::vector<int16_t> took = Audio("voice");
    ASSERT_GT(took.size(), 22050u);
    ASSERT_LT(took.size(), input.size());
    EXPECT_TRUE(std::equal(took.begin(), took.end(), input.begin())) << "the take is the input up to the stop";
}

// A kill at any moment of a defragmentation of a fragmented disk, or of a format, on either
// clock: the disk is never judged damaged; a defragmentation keeps every take with its audio; a
// format leaves the takes as they were, an empty formatted disk, or no label (formatted again
// at once), never half of one.
class ToolDiskToolKills : public ToolFaults, public ::testing::WithParamInterface<bool> {
  protected:
    ToolDiskToolKills() { virtualClock = GetParam(); }
    json Check() {
        ToolRun r = Run("check --json");
        return json::parse(r.out.empty() ? "{}" : r.out);
    }
    void KillTrials(const std::string &cmd, const std::function<void(const std::string &)> &judge) {
        fs::copy_file(card + "/sounddisk.img", dir + "/frag.img", fs::copy_options::overwrite_existing);
        auto restore = [&] {
            fs::copy_file(dir + "/frag.img", card + "/sounddisk.img", fs::copy_options::overwrite_existing);
        };
        restore();
        auto t0 = std::chrono::steady_clock::now();
        ToolRun whole = Run(cmd);
        ASSERT_EQ(0, whole.rc) << whole.err;
        const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
        std::mt19937 rng(21);
        const int trials = FullLoops() ? 200 : 8;
        for (int k = 0; k < trials && !HasFatalFailure(); ++k) {
            restore();
            const auto delay = std::chrono::microseconds(rng() % static_cast<uint32_t>(span.count() + 1));
            pid_t pid = Spawn(cmd, dir + "/kill.out", dir + "/kill.err");
            std::this_thread::sleep_for(delay);
            ::kill(pid, SIGKILL);
            Wait(pid);
            judge(cmd + " killed after " + std::to_string(delay.count()) + " us");
        }
    }
};

TEST_P(ToolDiskToolKills, AKillDuringADefragmentationOrAFormatLeavesNoHalfDoneDisk) {
    // keep, a hole where gone was, then new: the defragmentation moves new down.
    ASSERT_EQ(0, Run("import " + dir + "/new.wav").rc);
    ASSERT_EQ(0, Run("delete gone").rc);
    KillTrials("defrag", [&](const std::string &trial) {
        SCOPED_TRACE(trial);
        json c = Check();
        EXPECT_NE("damaged", c.value("verdict", "")) << c.dump();
        EXPECT_TRUE(c.value("labelled", false));
        std::map<std::string, int> names;
        for (const TakeSeen &t : Takes())
            ++names[t.name];
        EXPECT_EQ(1, names["keep"]);
        EXPECT_EQ(1, names["new"]);
        EXPECT_EQ(2u, names.size());
        EXPECT_EQ(keep, Audio("keep"));
        EXPECT_EQ(fresh, Audio("new"));
    });
    KillTrials("format --yes", [&](const std::string &trial) {
        SCOPED_TRACE(trial);
        json c = Check();
        if (!c.value("labelled", false)) {
            ToolRun again = Run("format --yes");
            EXPECT_EQ(0, again.rc) << again.err;
            EXPECT_EQ(0u, Takes().size());
            return;
        }
        EXPECT_NE("damaged", c.value("verdict", "")) << c.dump();
        std::vector<TakeSeen> takes = Takes();
        if (takes.empty())
            return;
        ASSERT_EQ(2u, takes.size()) << "the takes as they were, or none";
        EXPECT_EQ(keep, Audio("keep"));
        EXPECT_EQ(fresh, Audio("new"));
    });
}

INSTANTIATE_TEST_SUITE_P(Clocks, ToolDiskToolKills, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Virtual" : "Real"; });
