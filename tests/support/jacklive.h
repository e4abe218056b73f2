// Test support for the live card: a jackd of the test's own with the dummy driver (no sound
// hardware), and a test client that captures ports, plays signals and hears MIDI.
#ifndef JACKLIVE_H
#define JACKLIVE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include <jack/jack.h>

// jackd -n NAME -d dummy -r RATE -p PERIOD, made the process's default server
// (JACK_DEFAULT_SERVER) until it stops.
class JackServer {
  public:
    ~JackServer() { Stop(); }
    static bool Installed(); // jackd on the PATH
    // A name no other test uses at the same time.
    static std::string UniqueName(const std::string &what);
    // Starts it and waits until it answers; false with the reason.
    bool Start(const std::string &name, unsigned rate = 44100, unsigned period = 256, std::string *why = nullptr);
    void Stop(); // asks it to end and waits
    // Ends it at once, as a server that goes away. Its entry in the server registry stays
    // (JACK reclaims one only for a server of the same name), so Stop runs one of the same name
    // again and ends it in order.
    void Kill();
    const std::string &Name() const { return name_; }
    bool Running() const { return pid_ > 0; }

  private:
    bool Spawn(unsigned rate, unsigned period, std::string *why);
    void Terminate();
    pid_t pid_ = -1;
    std::string name_;
    bool killed_ = false;
    bool ended_ = false; // the last spawn ended at once
};

// A client of the test: capture ports that record from Arm() on, play ports that play their
// signal from Arm() on (then silence), a MIDI input whose events are kept with their frame, and
// a MIDI output that sends its events at their frames from Arm() on.
class TestClient {
  public:
    struct MidiEvent {
        int64_t frame = 0; // frames since Arm()
        uint8_t len = 0;
        uint8_t bytes[12] = {};
    };
    ~TestClient() { Close(); }
    bool Open(const std::string &name, size_t captures, size_t plays, bool midiIn, size_t frames, bool midiOut = false);
    void Close();
    bool Connect(const std::string &from, const std::string &to);
    std::string Port(const char *kind, size_t i) const; // "name:cap_1" and so on
    void SetSignal(size_t port, std::vector<float> samples);
    void SetMidiOut(std::vector<MidiEvent> events); // in frame order, before Arm()
    // The server's frame time of the first period after Arm(): frame 0 of what the client
    // captured and sent, on the clock all clients of the server share.
    uint64_t FirstFrame() const { return firstFrame_.load(); }
    // Periods the client missed since Arm() (its frames then no longer follow the server's).
    uint32_t Missed() const { return missed_.load(); }
    void Arm();
    size_t Captured() const { return captured_.load(); }
    std::vector<float> Capture(size_t port) const;
    std::vector<MidiEvent> Midi() const;
    jack_client_t *Client() const { return client_; }
    uint32_t Periods() const { return periods_.load(); }
    uint32_t LastPeriod() const { return lastPeriod_.load(); }
    int Status() const { return status_; } // of the last Open: jack_status_t bits, -1 activation

  private:
    static int Process(jack_nframes_t n, void *self);
    jack_client_t *client_ = nullptr;
    std::string name_;
    std::vector<jack_port_t *> cap_, play_;
    jack_port_t *midi_ = nullptr, *midiOut_ = nullptr;
    std::vector<std::vector<float>> capture_, signal_;
    std::vector<MidiEvent> events_, sendEvents_;
    size_t sent_ = 0;
    std::atomic<uint64_t> firstFrame_{0};
    uint64_t nextFrame_ = 0;
    std::atomic<uint32_t> missed_{0};
    std::atomic<size_t> captured_{0}, eventCount_{0};
    std::atomic<bool> armed_{false};
    std::atomic<uint32_t> periods_{0}, lastPeriod_{0};
    int64_t played_ = 0;
    int status_ = 0;
};

#endif
