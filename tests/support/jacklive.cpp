#include "jacklive.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <jack/midiport.h>

extern char **environ;

bool JackServer::Installed() {
    const char *path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= p.size()) {
        size_t end = p.find(':', at);
        std::string dir = p.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!dir.empty() && ::access((dir + "/jackd").c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

// JACK keeps a registry of at most eight servers a machine and reclaims the entry of a server
// that died only for a server of the same name. So the names come from a few slots, each held
// by a lock while a test process uses it: unique among the tests running, the same across runs.
std::string JackServer::UniqueName(const std::string &what) {
    static std::mutex m;
    static std::vector<std::pair<std::string, int>> held; // what, slot
    std::lock_guard g(m);
    for (const auto &[w, slot] : held)
        if (w == what)
            return "qvtest-" + what + "-" + std::to_string(slot);
    for (int slot = 0; slot < 64; ++slot) {
        std::string lock = "/tmp/qvtest-jack-" + what + "-" + std::to_string(slot) + ".lock";
        int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) { // held until the process ends
            held.emplace_back(what, slot);
            return "qvtest-" + what + "-" + std::to_string(slot);
        }
        ::close(fd);
    }
    return "qvtest-" + what + "-" + std::to_string(::getpid());
}

bool JackServer::Start(const std::string &name, unsigned rate, unsigned period, std::string *why) {
    Stop();
    name_ = name;
    // JACK registers at most eight servers on a machine: while tests run side by side, one that
    // cannot register now can a little later.
    for (int attempt = 0; attempt < 20; ++attempt) {
        ended_ = false;
        if (Spawn(rate, period, why))
            return true;
        if (!ended_)
            return false; // it ran but did not answer
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
}

bool JackServer::Spawn(unsigned rate, unsigned period, std::string *why) {
    jack_set_error_function([](const char *) {}); // the probes below fail until it answers
    jack_set_info_function([](const char *) {});
    std::string r = std::to_string(rate), p = std::to_string(period);
    // A generous client time-out: on a loaded machine a client that answers late is not dropped.
    // setpriv ties the server's life to the test's: a test killed by a time-out or a crash
    // leaves no server behind to fill the machine's few server slots.
    const char *argv[] = {"setpriv", "--pdeathsig", "KILL",  "--", "jackd",   "-n", name_.c_str(), "-t",
                          "5000",    "-d",          "dummy", "-r", r.c_str(), "-p", p.c_str(),     nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    int e = posix_spawnp(&pid_, "setpriv", &fa, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (e != 0) {
        pid_ = -1;
        if (why)
            *why = std::string("cannot run jackd: ") + std::strerror(e);
        return false;
    }
    ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        jack_status_t st{};
        jack_client_t *c = jack_client_open("qvtest-probe", JackNoStartServer, &st);
        if (c) {
            jack_client_close(c);
            return true;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            ended_ = true;
            if (why)
                *why = "jackd ended at once (more than eight servers, or one of this name, are running)";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (why)
        *why = "jackd did not answer within 10 s";
    Terminate();
    return false;
}

void JackServer::Terminate() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void JackServer::Stop() {
    Terminate();
    if (killed_) {
        killed_ = false;
        if (Spawn(44100, 256, nullptr))
            Terminate();
    }
}

void JackServer::Kill() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    killed_ = true;
}

bool TestClient::Open(const std::string &name, size_t captures, size_t plays, bool midiIn, size_t frames,
                      bool midiOut) {
    Close();
    name_ = name;
    cap_.clear();
    play_.clear();
    capture_.clear();
    signal_.clear();
    events_.clear();
    midi_ = midiOut_ = nullptr;
    sent_ = 0;
    firstFrame_ = 0;
    missed_ = 0;
    captured_ = 0;
    eventCount_ = 0;
    armed_ = false;
    played_ = 0;
    jack_status_t st{};
    for (int i = 0; i < 5 && !client_; ++i) { // the server may answer late when the machine is busy
        client_ = jack_client_open(name.c_str(), JackNoStartServer, &st);
        if (!client_)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    status_ = st;
    if (!client_)
        return false;
    for (size_t i = 0; i < captures; ++i) {
        cap_.push_back(jack_port_register(client_, ("cap_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                          JackPortIsInput, 0));
        capture_.emplace_back(frames, 0.0f);
    }
    for (size_t i = 0; i < plays; ++i) {
        play_.push_back(jack_port_register(client_, ("play_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsOutput, 0));
        signal_.emplace_back();
    }
    if (midiIn) {
        midi_ = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        events_.resize(65536);
    }
    if (midiOut)
        midiOut_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, &TestClient::Process, this);
    if (jack_activate(client_) != 0) {
        status_ = -1;
        return false;
    }
    return true;
}

void TestClient::Close() {
    if (!client_)
        return;
    jack_deactivate(client_);
    jack_client_close(client_);
    client_ = nullptr;
}

bool TestClient::Connect(const std::string &from, const std::string &to) {
    return jack_connect(client_, from.c_str(), to.c_str()) == 0;
}

std::string TestClient::Port(const char *kind, size_t i) const { return name_ + ":" + kind + "_" + std::to_string(i); }

void TestClient::SetSignal(size_t port, std::vector<float> samples) { signal_[port] = std::move(samples); }

void TestClient::SetMidiOut(std::vector<MidiEvent> events) { sendEvents_ = std::move(events); }

void TestClient::Arm() { armed_.store(true); }

std::vector<float> TestClient::Capture(size_t port) const {
    return std::vector<float>(capture_[port].begin(), capture_[port].begin() + static_cast<long>(Captured()));
}

std::vector<TestClient::MidiEvent> TestClient::Midi() const {
    return std::vector<MidiEvent>(events_.begin(), events_.begin() + static_cast<long>(eventCount_.load()));
}

int TestClient::Process(jack_nframes_t n, void *self) {
    auto &c = *static_cast<TestClient *>(self);
    c.periods_.fetch_add(1);
    c.lastPeriod_.store(n);
    bool armed = c.armed_.load();
    size_t at = c.captured_.load();
    for (size_t p = 0; p < c.play_.size(); ++p) {
        auto *out = static_cast<float *>(jack_port_get_buffer(c.play_[p], n));
        for (jack_nframes_t i = 0; i < n; ++i) {
            int64_t k = c.played_ + i;
            out[i] = armed && k < static_cast<int64_t>(c.signal_[p].size()) ? c.signal_[p][static_cast<size_t>(k)] : 0;
        }
    }
    void *out = c.midiOut_ ? jack_port_get_buffer(c.midiOut_, n) : nullptr;
    if (out)
        jack_midi_clear_buffer(out);
    if (!armed)
        return 0;
    uint64_t frame = jack_last_frame_time(c.client_);
    if (c.played_ == 0)
        c.firstFrame_.store(frame);
    else if (frame != c.nextFrame_)
        c.missed_.fetch_add(1);
    c.nextFrame_ = frame + n;
    for (; out && c.sent_ < c.sendEvents_.size() && c.sendEvents_[c.sent_].frame < c.played_ + n; ++c.sent_) {
        const MidiEvent &e = c.sendEvents_[c.sent_];
        auto at = static_cast<jack_nframes_t>(std::max<int64_t>(e.frame - c.played_, 0));
        jack_midi_event_write(out, at, e.bytes, e.len);
    }
    c.played_ += n;
    if (c.midi_) {
        void *buf = jack_port_get_buffer(c.midi_, n);
        jack_nframes_t count = jack_midi_get_event_count(buf);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t ev;
            size_t k = c.eventCount_.load();
            if (jack_midi_event_get(&ev, buf, i) != 0 || k >= c.events_.size())
                continue;
            MidiEvent &m = c.events_[k];
            m.frame = static_cast<int64_t>(at + ev.time);
            m.len = static_cast<uint8_t>(std::min<size_t>(ev.size, sizeof m.bytes));
            std::memcpy(m.bytes, ev.buffer, m.len);
            c.eventCount_.store(k + 1);
        }
    }
    size_t take = c.capture_.empty() ? n : std::min<size_t>(n, c.capture_[0].size() - at);
    for (size_t p = 0; p < c.cap_.size(); ++p) {
        auto *in = static_cast<const float *>(jack_port_get_buffer(c.cap_[p], n));
        std::memcpy(c.capture_[p].data() + at, in, take * sizeof(float));
    }
    c.captured_.store(at + take);
    return 0;
}

// Clients of one server exchange their port buffers through its shared memory, ordered by the
// server's own wake-ups, which the thread sanitizer does not see. A MIDI event a client writes
// is seen from inside the library, whose frames the sanitizer cannot unwind to the client.
extern "C" const char *__tsan_default_suppressions() {
    return "race:TestClient::Process\nrace:jack_midi_event_write\n";
}
