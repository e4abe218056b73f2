// demo: every command on a fresh folder, each run as the command people would type, so that the
// steps can be repeated by hand; the sound files it imports are made here.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <sndfile.h>

#include "commands.h"
#include "results.h"
#include "terminal.h"

namespace fs = std::filesystem;

namespace qvtool {

namespace {

constexpr double kPi = std::numbers::pi;

// Writes frames (interleaved doubles, 1.0 full scale) to path in the given format.
void Write(const std::string &path, int format, int rate, int channels, const std::vector<double> &v) {
    SF_INFO sfi{};
    sfi.samplerate = rate;
    sfi.channels = channels;
    sfi.format = format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &sfi);
    // With no handle to ask, sf_strerror(nullptr) gives the reason the last sf_open failed.
    if (!f)
        throw Error("cannot write " + path + ": " + sf_strerror(nullptr));
    // The call counts frames, not doubles: the pad's 529200 interleaved doubles over 2 channels
    // are 264600 frames, six seconds at 44100 Hz.
    sf_writef_double(f, v.data(), static_cast<sf_count_t>(v.size() / static_cast<size_t>(channels)));
    sf_close(f);
}

// The demonstration's instruments: a few seconds each, in the formats people bring.
void MakeSources(const std::string &dir) {
    // The fixed seed makes the noise the same on each run. The sequence runs on from the drums
    // into the voice, so a change in how many values the drums draw changes the voice too.
    uint32_t seed = 12345;
    auto noise = [&] {
        seed = seed * 1103515245u + 12345u;
        // Bits 8 to 23 give 0 to 65535, scaled to -1.0 up to just under 1.0: 0x8000 becomes 0.0.
        return static_cast<double>(seed >> 8 & 0xFFFF) / 32768.0 - 1.0;
    };
    const int r = 44100;
    std::vector<double> drums(static_cast<size_t>(r) * 6), bass(static_cast<size_t>(48000) * 6), pad, keys, lead, voice;
    for (size_t i = 0; i < drums.size(); ++i) {
        double t = static_cast<double>(i % (r / 2)) / r; // a hit every half second
        // At the end of a hit t is just under 0.5 and the envelope is near e^-15, so the next hit
        // starts from near silence. The peak stays within 0.3 * 1.5 = 0.45 of full scale.
        drums[i] = 0.3 * std::exp(-t * 30) * (noise() * 0.5 + std::sin(2 * kPi * 60 * t));
    }
    for (size_t i = 0; i < bass.size(); ++i) {
        // The integer division gives the whole second: even seconds play 55.0 Hz, odd ones 73.4
        // Hz.
        double t = static_cast<double>(i) / 48000, f = (i / 48000) % 2 ? 73.4 : 55.0;
        bass[i] = 0.22 * std::sin(2 * kPi * f * t) + 0.08 * std::sin(4 * kPi * f * t);
    }
    for (int i = 0; i < r * 6; ++i) {
        double t = static_cast<double>(i) / r;
        // Left is pushed before right, the interleaving Write expects.
        pad.push_back(0.1 * (std::sin(2 * kPi * 220 * t) + std::sin(2 * kPi * 277.2 * t)));
        pad.push_back(0.1 * (std::sin(2 * kPi * 329.6 * t) + std::sin(2 * kPi * 220.5 * t)));
    }
    for (int i = 0; i < 48000 * 4; ++i) {
        double t = static_cast<double>(i) / 48000, n = std::fmod(t, 0.25);
        // n restarts each quarter second and strikes a new note, stepping 440, 550, 660, 770 Hz
        // and round again: at t = 0.6 the step is int(2.4) % 4 = 2, so 660 Hz.
        keys.push_back(0.2 * std::exp(-n * 12) * std::sin(2 * kPi * (440 + 110 * (static_cast<int>(t * 4) % 4)) * t));
    }
    for (int i = 0; i < r * 3; ++i) {
        double t = static_cast<double>(i) / r;
        lead.push_back(0.15 * std::sin(2 * kPi * (660 + 40 * std::sin(2 * kPi * 5 * t)) * t));
    }
    for (int i = 0; i < r * 3; ++i) {
        double t = static_cast<double>(i) / r;
        // The phase grows with the square of t, so the pitch heard is 200 + 600t: 200 Hz at the
        // start, 800 Hz after one second, 2000 Hz at the end.
        voice.push_back(0.5 * std::sin(2 * kPi * (200 + 300 * t) * t));
        voice.push_back(0.25 * std::sin(2 * kPi * 330 * t) + 0.05 * noise());
    }
    // The import steps give no take names, while kSession asks for drums, bass, pad, keys and
    // lead, so a file renamed here needs the same change there and in CmdDemo.
    Write(dir + "/drums.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, r, 1, drums);
    Write(dir + "/bass.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 1, bass); // converted on import
    Write(dir + "/pad.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, r, 2, pad);         // mixed down, rounded
    Write(dir + "/keys.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 48000, 1, keys);  // converted and rounded
    Write(dir + "/lead.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, r, 1, lead);
    Write(dir + "/voice.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, r, 2, voice); // what the inputs hear
}

// Segments must fit what MakeSources writes: the pad's 6s uses its whole file and also sets the
// session's end. The sample rate is the one CmdDemo passes to import.
const char kSession[] = R"({
  "sample_rate": 44100,
  "frame_rate": 25,
  "mixing_mode": 1,
  "tracks": [
    {"track": 1, "pan": -16, "volume": 0.9,
     "segments": [{"take": "drums", "start": 0, "length": "5s", "fade_out": "1s"}]},
    {"track": 2, "pan": 8,
     "segments": [{"take": "bass", "start": 0, "length": "5.5s", "fade_in": "0.5s", "fade_out": "0.5s"}]},
    {"track": 3, "pan": -48, "volume": "-6dB",
     "segments": [{"take": "pad", "start": 0, "length": "6s", "fade_in": "2s", "fade_out": "2s", "curve": "cosine"}]},
    {"track": 4, "pan": 40,
     "segments": [{"take": "keys", "start": "1s", "fade_in": "0.1s", "fade_out": "1s", "curve": "slow"}]},
    {"track": 5, "pan": 24, "volume": "-3dB",
     "segments": [{"take": "lead", "start": "2s", "length": "2.5s", "fade_in": "0.2s", "fade_out": "0.8s"}]},
    {"track": 6, "pan": 60, "volume": "-12dB",
     "segments": [{"take": "drums", "start": "0.25s", "length": "4s", "offset": 0, "phase": true}]},
    {"track": 7, "pan": -60, "volume": 0.5,
     "segments": [{"take": "keys", "start": "3s", "length": "2s", "begin_volume": 1, "end_volume": 0, "curve": "fastest"}]},
    {"track": 8, "mute": true,
     "segments": [{"take": "lead", "start": 0}]}
  ]
}
)";

// Runs this program with the arguments, printed first as the command line people would type.
void Step(const std::string &what, const std::vector<std::string> &args) {
    std::string line = "qvtool";
    for (const std::string &a : args)
        line += " " + a;
    std::printf("\n== %s\n$ %s\n", what.c_str(), line.c_str());
    // The child writes to the same stdout; a heading still in the buffer would come out after the
    // child's own output when stdout is a file or pipe.
    std::fflush(stdout);
    std::vector<char *> argv;
    // Runs the very binary that is running now, whatever qvtool the PATH would find.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    argv.push_back(self.data());
    // execv wants writable char pointers, so they point into this copy, which must not change or
    // go away before the call.
    std::vector<std::string> copy = args;
    for (std::string &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0)
        throw Error("cannot run a step: " + std::string(std::strerror(errno)));
    // execv returns only when it failed. _Exit then leaves without flushing the buffers or running
    // the exit handlers inherited from the parent, and the parent sees 127 as a failed step.
    if (pid == 0) {
        ::execv(self.c_str(), argv.data());
        std::_Exit(127);
    }
    int st = 0;
    // A signal can interrupt the wait; the child is still running then, so wait again.
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        // A child killed by a signal counts as 1. Only a cancel keeps its own exit code; any other
        // failure, such as 127, leaves the demonstration with 1.
        int code = WIFEXITED(st) ? WEXITSTATUS(st) : 1;
        throw Error("the demonstration stopped at: " + line, code == kExitCancelled ? kExitCancelled : 1);
    }
}

std::string NewDemoFolder() {
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
    return DefaultFolder() + "/demo-" + stamp;
}

} // namespace

// Prepares the sources and the session file, then runs the commands as child processes in an order
// where each needs what earlier ones left on the disk. The first step that fails throws and ends
// the run, leaving the folder as it stands.
int CmdDemo(const std::string &dirOption, bool render) {
    std::string dir = fs::absolute(dirOption.empty() ? NewDemoFolder() : dirOption).lexically_normal().string();
    std::error_code ec;
    // A missing folder or an existing empty one is accepted. is_empty returns false on an error,
    // so a folder that cannot be read is refused as well.
    if (fs::exists(dir) && !fs::is_empty(dir, ec))
        throw Error(dir + " is not empty: the demonstration wants a fresh folder");
    fs::create_directories(dir + "/sources", ec);
    if (ec)
        throw Error("cannot make " + dir + ": " + ec.message());
    std::string card = dir + "/card", src = dir + "/sources";
    std::printf("qvtool demonstration in %s\n", dir.c_str());
    MakeSources(src);
    std::printf("sound files to import in %s: drums.wav, bass.flac (48000 Hz), pad.wav (24-bit stereo), "
                "keys.aiff (float, 48000 Hz), lead.wav; voice.wav to record\n",
                src.c_str());
    std::ofstream(dir + "/session.json") << kSession;
    const std::vector<std::string> c = {"--card", card};
    // Puts the card option ahead of the command's name: {"takes"} becomes --card DIR takes.
    auto with = [&](std::vector<std::string> a) {
        a.insert(a.begin(), c.begin(), c.end());
        return a;
    };
    std::vector<std::string> clock;
    if (render)
        clock.push_back("--render");
    // init comes first because the later steps load the cards.ini it writes; it takes the folder
    // as its own argument.
    Step("a card folder with a 256 MiB Sounddisk image", {"init", card, "--size", "256M"});
    Step("format the Sounddisk", with({"format"}));
    Step("import sound files as takes (converted to 44100 Hz, mixed down, rounded to 16 bits)",
         with({"import", "--rate", "44100", src + "/drums.wav", src + "/bass.flac", src + "/keys.aiff",
               src + "/lead.wav"}));
    Step("import a stereo file mixed down to one take", with({"import", "--mix", src + "/pad.wav"}));
    Step("the takes on the disk", with({"takes"}));
    std::vector<std::string> play = {"play", dir + "/session.json", "--out", dir + "/mix.wav"};
    play.insert(play.end(), clock.begin(), clock.end());
    Step("play the eight-track session with its fades into a sound file", with(play));
    // Records two of the voice's three seconds, 88200 samples for each of tracks 7 and 8.
    // CmdRecord names the second take voice-2.
    std::vector<std::string> rec = {
        "record", "--in",      src + "/voice.wav",    "--track", "7",    "--track2", "8", "--from", "1s", "--to",
        "3s",     "--session", dir + "/session.json", "--name",  "voice"};
    rec.insert(rec.end(), clock.begin(), clock.end());
    Step("record two tracks from a sound file while the session plays", with(rec));
    // Exports after the recording, so that its two takes are included.
    Step("export every take to sound files", with({"export", "--all", dir + "/exports"}));
    Step("check the Sounddisk", with({"check"}));
    Step("the card and its disk", with({"info"}));
    std::printf("\nDone. In %s:\n"
                "  card/          the card's configuration (cards.ini) and its Sounddisk image\n"
                "  sources/       the sound files that were imported, and voice.wav that was recorded\n"
                "  session.json   the session that was played\n"
                "  mix.wav        what the card's outputs 1 and 2 played\n"
                "  exports/       every take as a sound file, the recordings voice and voice-2 among them\n"
                "Try: qvtool --card %s takes\n",
                dir.c_str(), card.c_str());
    return 0;
}

} // namespace qvtool
