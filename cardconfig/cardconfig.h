// cardconfig.h - the card configuration file (cards.ini): what it says, one reader that checks
// every key, and one writer that changes keys and keeps the rest of the file as it is. The
// emulated card and the tool both use these, so that a file one accepts the other accepts.
#ifndef QV_CARDCONFIG_H
#define QV_CARDCONFIG_H

#include <cstdint>
#include <string>
#include <vector>

namespace qvemu {

// The longest line the reader takes; the INI parser would read the rest of a longer one as a
// line of its own.
constexpr size_t kConfigLineMax = 199;

// Ports the host interface occupies from the base port.
constexpr uint16_t kPortCount = 8;
// An inclusive range of sector numbers.
struct SectorRange {
    uint32_t first = 0;
    uint32_t last = 0;
    bool Contains(uint32_t s) const { return s >= first && s <= last; }
};

// One card as the [cardN] section of a configuration file describes it. The fault settings
// may be changed on a live card (Card::Config()); port, disk and trace take effect only when
// the card is made.
struct CardConfig {
    uint16_t port = 0x300;                // port: base I/O port
    std::string disk;                     // disk: image file, created sparse when missing
    uint32_t sectors = 2097152;           // sectors: drive size the drive reports
    std::string serial = "000000000000";  // serial: twelve hex digits as the card reports them
    std::string input;                    // input: what the inputs hear (empty: silence)
    std::string output;                   // output: where the four outputs go (empty: nowhere)
    std::string output_format = "pcm24";  // output_format: pcm16, pcm24 or float
    unsigned output_channels = 4;         // output_channels: 4 (outputs 1-4) or 2 (outputs 1-2)
    uint64_t output_frames = 0;           // output_frames: frames written at most; 0: no limit
    std::string digital_in;               // digital_in: what the digital input plays (empty: silence)
    std::string midi_out;                 // midi_out: time code sent as master
    std::string midi_in;                  // midi_in: time code heard as slave
    unsigned digital_input = 44100;       // digital_input: 32000, 44100, 48000; 0 = none (no signal)
    uint32_t prepare_ms = 40;             // prepare_ms: card time the play buffers take to fill
    std::string trace;                    // trace: one line per exchange to this file (empty: none)
    std::string jack;                     // jack: the card's JACK client name (empty: not live)
    std::string jack_connect;             // jack_connect: "system", or ports for outputs 1, 2 (and
                                          // inputs 1, 2), comma separated
    uint32_t jack_butler_delay_ms = 0;    // jack_butler_delay_ms: the butler waits this long
                                          // before each page it reads (a slow disk, for tests)
    std::vector<SectorRange> bad_sectors; // bad_sectors: the surface read reports a disk error
    uint32_t disk_mb_per_s = 0;           // disk_mb_per_s: the drive's speed between disk and
                                          // sector buffer, 10^6 bytes/s; 0: as fast as the host

    // Faults.
    bool present = true;                      // present: false = no card is attached
    bool stuck_vector = false;                // stuck_vector: the card never takes a host command
    bool silent_firmware = false;             // silent_firmware: loaded programs send no word
    uint32_t drive_startup_ms = 300;          // drive_startup_ms: until the drive reports its size
    bool drive_absent = false;                // drive_absent: drive init reports size 0
    bool bus_8bit = false;                    // bus_8bit: no 16-bit data path at base+6
    int changed_readback_word = -1;           // changed_readback_word: this word of every buffer
                                              // read comes back changed (-1: none)
    std::vector<SectorRange> failing_sectors; // failing_sectors: sector transfers report status 0
    int64_t write_limit = -1;                 // write_limit: the drive stops writing after this
                                              // many more sector writes, as at a power loss
                                              // (-1: never); counted from when it is set
    uint64_t failing_transfer = 0;            // failing_transfer: the Nth sector transfer from
                                              // when it is set reports status 0 (0: none)
    int64_t vector_limit = -1;                // vector_limit: the card takes this many more host
                                              // commands, then no more (-1: no limit); counted
                                              // from when it is set
    bool low_audio_buffer = false;            // low_audio_buffer: buffer minimum below 1/16 s
    uint32_t audio_buffer_minimum = 11025;    // audio_buffer_minimum: what the buffer minimum read
                                              // reports otherwise (samples)
};

// The [system] section.
struct SystemConfig {
    std::string clock;        // clock: "real", "virtual" or empty (leave the clock as it is)
    std::string firmware_dir; // firmware_dir: an extra directory on the file search path
};

struct Configuration {
    SystemConfig system;
    std::vector<CardConfig> cards;          // in the order of their sections
    std::vector<int> card_lines;            // line of each card's section header
    std::vector<std::string> card_sections; // name of each card's section, lower case ("card0")
    std::string path;                       // the file, for messages
};

// Parses a configuration file (INI: [system] and [cardN]). Relative paths in it are made
// relative to the file's directory. Every key is checked; on error returns false with
// "file:line: message".
bool LoadConfig(const std::string &path, Configuration *out, std::string *error);
// The same for text in memory; name is used in messages, baseDir for relative paths.
bool ParseConfig(const std::string &text, const std::string &name, const std::string &baseDir, Configuration *out,
                 std::string *error);

// The text of a configuration file, changed key by key: a key's line is replaced where it
// stands, a new key goes at the end of its section, and comments, blank lines and the order of
// everything else stay as they were.
class ConfigEditor {
  public:
    explicit ConfigEditor(const std::string &text);
    // Sets key in section (names in any case). A [system] section that is missing is made at
    // the top; any other missing section is an error. False, with the reason, when the value
    // would not read back as given.
    bool Set(const std::string &section, const std::string &key, const std::string &value, std::string *error);
    std::string Text() const;

  private:
    std::vector<std::string> lines_;
};

} // namespace qvemu

#endif
