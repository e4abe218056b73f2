// Card configuration files, the cards they attach through QV117B_CARDS, and the trace.
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "emucard.h"

// Checks how configuration text becomes cards, from parsing through attaching to the trace a card
// writes. Parsing tests examine the resulting structure or the error's file, line and wording.
// Attach tests write a file, point QV117B_CARDS at it, call the attach function and probe I/O
// ports, where 0xFF means that no card answers. The fixture's own card at 0x300 is either detached
// first or kept on purpose as an obstacle, and failures must arrive through the platform's message
// sink.
extern "C" void QvEmuAttachConfigured(void);

namespace {

class EmuConfigTest : public EmuCardTest {
  protected:
    // The stream is a temporary that closes at the end of its statement, so the text is in the
    // file before the path is returned.
    std::string Write(const std::string &name, const std::string &text) {
        std::string path = TempDir() + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    // Configured cards go before the base fixture is taken down, and the variable is cleared so
    // that a later test in the same process does not inherit this path.
    void TearDown() override {
        qvemu::DetachConfigured();
        unsetenv("QV117B_CARDS");
        EmuCardTest::TearDown();
    }
};

TEST_F(EmuConfigTest, ParsesEveryKey) {
    // Mixes the accepted forms on purpose: yes, no, true, false, off and 1 for switches, ports in
    // hexadecimal and decimal, and sector lists parted by blanks or commas.
    std::string path = Write("cards.ini", "[system]\n"
                                          "clock = virtual\n"
                                          "firmware_dir = fw\n"
                                          "[card0]\n"
                                          "port = 0x300\n"
                                          "disk = sounddisk.img ; comment\n"
                                          "sectors = 2097152\n"
                                          "serial = 0a1b2c3d4e5f\n"
                                          "input = take-in.wav\n"
                                          "output = /abs/mix.wav\n"
                                          "midi_out = mtc-out.txt\n"
                                          "midi_in = mtc-in.txt\n"
                                          "digital_input = none\n"
                                          "trace = card0.trace\n"
                                          "bad_sectors = 500-502 9000\n"
                                          "failing_sectors = 7, 10-11\n"
                                          "present = yes\n"
                                          "stuck_vector = no\n"
                                          "silent_firmware = false\n"
                                          "drive_startup_ms = 15000\n"
                                          "drive_absent = off\n"
                                          "bus_8bit = 1\n"
                                          "changed_readback_word = 3\n"
                                          "low_audio_buffer = true\n"
                                          "disk_mb_per_s = 40\n"
                                          "write_limit = 12\n"
                                          "failing_transfer = 40\n"
                                          "vector_limit = 7\n"
                                          "[card1]\n"
                                          "port = 784\n"
                                          "disk = other.img\n"
                                          "prepare_ms = 30\n");
    qvemu::Configuration cfg;
    std::string error;
    ASSERT_TRUE(qvemu::LoadConfig(path, &cfg, &error)) << error;
    EXPECT_EQ(cfg.system.clock, "virtual");
    // Relative paths are joined to the configuration file's directory, not to the working
    // directory; an absolute one, such as output, stays as written.
    EXPECT_EQ(cfg.system.firmware_dir, TempDir() + "/fw");
    ASSERT_EQ(cfg.cards.size(), 2u);
    const qvemu::CardConfig &c = cfg.cards[0];
    EXPECT_EQ(c.port, 0x300);
    EXPECT_EQ(c.disk, TempDir() + "/sounddisk.img") << "relative to the file";
    EXPECT_EQ(c.sectors, 2097152u);
    EXPECT_EQ(c.serial, "0A1B2C3D4E5F");
    EXPECT_EQ(c.input, TempDir() + "/take-in.wav");
    EXPECT_EQ(c.output, "/abs/mix.wav");
    EXPECT_EQ(c.midi_out, TempDir() + "/mtc-out.txt");
    EXPECT_EQ(c.midi_in, TempDir() + "/mtc-in.txt");
    EXPECT_EQ(c.digital_input, 0u);
    EXPECT_EQ(c.trace, TempDir() + "/card0.trace");
    ASSERT_EQ(c.bad_sectors.size(), 2u);
    // A single number becomes a range with equal ends, here 9000 to 9000.
    EXPECT_TRUE(c.bad_sectors[0].first == 500 && c.bad_sectors[0].last == 502 && c.bad_sectors[1].first == 9000 &&
                c.bad_sectors[1].last == 9000);
    ASSERT_EQ(c.failing_sectors.size(), 2u);
    EXPECT_TRUE(c.failing_sectors[1].first == 10 && c.failing_sectors[1].last == 11);
    EXPECT_TRUE(c.present && !c.stuck_vector && !c.silent_firmware && !c.drive_absent && c.bus_8bit &&
                c.low_audio_buffer);
    EXPECT_EQ(c.drive_startup_ms, 15000u);
    EXPECT_EQ(c.changed_readback_word, 3);
    EXPECT_EQ(c.disk_mb_per_s, 40u);
    EXPECT_EQ(cfg.cards[1].port, 784);
    EXPECT_EQ(cfg.cards[1].disk_mb_per_s, 0u) << "as fast as the host unless set";
    EXPECT_EQ(c.write_limit, 12);
    EXPECT_EQ(c.failing_transfer, 40u);
    EXPECT_EQ(c.vector_limit, 7);
    EXPECT_EQ(cfg.cards[1].vector_limit, -1) << "no limit unless set";
    // Lines count from 1 and are those of the section headers. Adding a key to [card0] in the text
    // above moves the second number.
    EXPECT_EQ(cfg.card_lines, (std::vector<int>{4, 29}));
    EXPECT_EQ(cfg.cards[1].prepare_ms, 30u);
}

// The live keys: a client of the card's default name, of a name given, or none; the ports.
TEST_F(EmuConfigTest, JackKeys) {
    // The default name takes its number from the section and not from the list position: [card3]
    // is at index 0 here and still gives qv117b-3. Turning jack off empties the client name but
    // keeps the ports given.
    struct {
        const char *lines;
        const char *jack, *connect;
    } cases[] = {
        {"jack = on\n", "qv117b-3", ""},
        {"jack = yes\njack_connect = system\n", "qv117b-3", "system"},
        {"jack = studio\njack_connect = System\n", "studio", "system"},
        {"jack = off\njack_connect = a:1,a:2\n", "", "a:1,a:2"},
        {"jack_connect = a:1,a:2,b:1,b:2\n", "", "a:1,a:2,b:1,b:2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines);
        qvemu::Configuration cfg;
        std::string error;
        ASSERT_TRUE(qvemu::ParseConfig(std::string("[card3]\ndisk = a.img\n") + c.lines, "t.ini", "/d", &cfg, &error))
            << error;
        EXPECT_EQ(c.jack, cfg.cards[0].jack);
        EXPECT_EQ(c.connect, cfg.cards[0].jack_connect);
    }
}

// An error in a key is placed at that key's line; one about the card as a whole, such as a missing
// disk or a port clash, at its section header. 0x300 clashes with 0x307, and 0x308 with 0x301, so
// a card takes up at least eight ports. Two sections without a port clash too, as they share the
// default.
TEST_F(EmuConfigTest, ErrorsNameFileAndLine) {
    // A section may be opened again and key names ignore case, so Port in the second [card0] block
    // counts as a repeat of port in the first.
    struct {
        const char *text;
        const char *where; // "name:line: " the message starts with
        const char *says;
    } cases[] = {
        {"[card0]\ndisk = a.img\ncolour = red\n", "t.ini:3: ", "unknown key colour"},
        {"[card0]\ndisk = a.img\nport = 0x10000\n", "t.ini:3: ", "port"},
        {"[card0]\ndisk = a.img\nport = three\n", "t.ini:3: ", "port"},
        {"[card0]\ndisk = a.img\nserial = 0A1B2C3D4E5\n", "t.ini:3: ", "twelve hexadecimal digits"},
        {"[card0]\ndisk = a.img\nserial = 0A1B2C3D4E5G\n", "t.ini:3: ", "twelve hexadecimal digits"},
        {"[card0]\ndisk = a.img\n\ndigital_input = 22050\n", "t.ini:4: ", "digital_input"},
        {"[card0]\ndisk = a.img\nbad_sectors = 9-5\n", "t.ini:3: ", "bad_sectors"},
        {"[card0]\ndisk = a.img\nsectors = 0\n", "t.ini:3: ", "sectors"},
        {"[card0]\ndisk = a.img\nstuck_vector = maybe\n", "t.ini:3: ", "yes or no"},
        {"[card0]\ndisk = a.img\ndrive_startup_ms = -1\n", "t.ini:3: ", "drive_startup_ms"},
        {"[card0]\ndisk = a.img\ndisk_mb_per_s = fast\n", "t.ini:3: ", "disk_mb_per_s"},
        {"[card0]\ndisk = a.img\nprepare_ms = 60001\n", "t.ini:3: ", "prepare_ms"},
        {"[system]\nclock = fast\n", "t.ini:2: ", "clock"},
        {"[system]\nspeed = 2\n", "t.ini:2: ", "unknown key speed"},
        {"[cards]\ndisk = a.img\n", "t.ini:2: ", "unknown section"},
        {"[card0]\nthis is not a key\n", "t.ini:2: ", ""},
        {"\n[card0]\nport = 0x300\n", "t.ini:2: ", "names no disk"},
        {"[card0]\ndisk = a.img\n[card1]\ndisk = b.img\n", "t.ini:3: ", "uses ports of [card0]"},
        {"[card0]\ndisk = a.img\n\n[card1]\ndisk = b.img\nport = 0x307\n", "t.ini:4: ", "uses ports of [card0]"},
        {"[card0]\ndisk = a.img\nport = 0x308\n[card1]\ndisk = b.img\nport = 0x301\n",
         "t.ini:4: ", "uses ports of [card0]"},
        {"[card0]\ndisk = a.img\ndisk = b.img\n", "t.ini:3: ", "disk given twice in [card0]"},
        {"[card0]\nport = 0x320\n[card1]\ndisk = b.img\n[card0]\nPort = 0x340\n",
         "t.ini:6: ", "port given twice in [card0]"},
        {"[system]\nclock = real\nclock = virtual\n", "t.ini:3: ", "clock given twice"},
        {"[card0]\ndisk = a.img\nwrite_limit = some\n", "t.ini:3: ", "write_limit"},
        {"[card0]\ndisk = a.img\nfailing_transfer = -2\n", "t.ini:3: ", "failing_transfer"},
        {"[card0]\ndisk = a.img\njack = a:b\n", "t.ini:3: ", "client name without ':'"},
        {"[card0]\ndisk = a.img\njack =\n", "t.ini:3: ", "jack"},
        {"[card0]\ndisk = a.img\njack_connect = one,two,three\n", "t.ini:3: ", "jack_connect"},
        {"[card0]\ndisk = a.img\njack_butler_delay_ms = 10001\n", "t.ini:3: ", "jack_butler_delay_ms"},
        {"[card0]\ndisk = a.img\nvector_limit = -1\n", "t.ini:3: ", "vector_limit"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        qvemu::Configuration cfg;
        std::string error;
        ASSERT_FALSE(qvemu::ParseConfig(c.text, "t.ini", "/d", &cfg, &error)) << "accepted";
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(error.rfind(c.where, 0), 0u) << "got: " << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << "got: " << error;
    }
}

TEST_F(EmuConfigTest, EnvironmentAttachesTheConfiguredCards) {
    // Removes the fixture's card, leaving the ports to what the file attaches.
    DetachCard();
    std::string path = Write("cards.ini", "[system]\nclock = virtual\n[card0]\nport = 0x320\ndisk = a.img\n"
                                          "sectors = 4096\n[card1]\nport = 0x340\ndisk = b.img\npresent = no\n");
    setenv("QV117B_CARDS", path.c_str(), 1);
    QvEmuAttachConfigured();
    EXPECT_EQ(_inp(0x320 + 1), 0x12) << "a card at 0x320";
    EXPECT_EQ(_inp(0x320 + 2), 0x06);
    EXPECT_EQ(_inp(0x340 + 1), 0xFF) << "no card where present = no";
    // Opened at its end, the stream's position is the file size: 4096 sectors of 512 bytes make
    // 2097152 bytes.
    std::ifstream disk(TempDir() + "/a.img", std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<long>(disk.tellg()), 4096L * 512) << "disk image made relative to the file";
}

// What the platform's message sink hears while it lives, one message a line.
struct Reports {
    std::string text;
    // The sink keeps a bare pointer to this object, so the object must not be copied or moved
    // while registered: messages would still go to the old address.
    Reports() {
        PlatSetMessageSink([](void *ctx, const char *t) { static_cast<Reports *>(ctx)->text += std::string(t) + "\n"; },
                           this);
    }
    // Unregisters before text is destroyed, so that a later message cannot reach a dead object. An
    // earlier sink is not put back.
    ~Reports() { PlatSetMessageSink(nullptr, nullptr); }
};

TEST_F(EmuConfigTest, ConfigurationErrorAttachesNothing) {
    DetachCard();
    std::string path = Write("bad.ini", "[card0]\nport = 0x320\ndisk = a.img\n[card1]\nport = 0x340\nbogus = 1\n");
    setenv("QV117B_CARDS", path.c_str(), 1);
    // Googletest allows one capture of standard error at a time, so each start needs its
    // GetCapturedStderr before the next.
    testing::internal::CaptureStderr();
    Reports reports;
    QvEmuAttachConfigured();
    EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "nothing on standard error";
    std::string err = reports.text;
    // Comparing the full text also shows that reporting stops at one message: [card1] names no
    // disk either, yet only the key is reported.
    EXPECT_EQ(err, path + ":6: unknown key bogus in a card section\n");
    EXPECT_EQ(_inp(0x320 + 1), 0xFF) << "nothing attached";
}

// What QV117B_CARDS names must be a configuration file; the cards of a file that cannot be
// used are not attached, and the message says why.
TEST_F(EmuConfigTest, EnvironmentNamingNoFile) {
    DetachCard();
    // A directory does exist, so a check for existence alone would let it through. Neither case
    // has a line to blame, so the reason follows the path directly.
    struct {
        std::string path;
        const char *says;
    } cases[] = {
        {TempDir(), "is a directory"},
        {TempDir() + "/missing.ini", "No such file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        setenv("QV117B_CARDS", c.path.c_str(), 1);
        testing::internal::CaptureStderr();
        Reports reports;
        QvEmuAttachConfigured();
        EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "nothing on standard error";
        std::string err = reports.text;
        EXPECT_EQ(err.rfind(c.path + ": ", 0), 0u) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
}

TEST_F(EmuConfigTest, TakenPortsAreReportedAtTheirSection) {
    // The fixture's card sits at 0x300; the second card of the file overlaps it.
    std::string path =
        Write("ports.ini", "[card1]\nport = 0x320\ndisk = a.img\npresent = no\n"
                           "[card2]\nport = 0x330\ndisk = b.img\n\n[card3]\nport = 0x304\ndisk = c.img\n");
    // The sections of the file do not clash with one another, so it parses; that 0x304 falls
    // within the ports of the attached card shows only on attaching.
    setenv("QV117B_CARDS", path.c_str(), 1);
    testing::internal::CaptureStderr();
    Reports reports;
    QvEmuAttachConfigured();
    EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "nothing on standard error";
    std::string err = reports.text;
    EXPECT_EQ(err, path + ":9: the ports of the card are taken\n");
    // [card2] has no conflict of its own, but one card that cannot be attached keeps the others
    // out.
    EXPECT_EQ(_inp(0x330 + 1), 0xFF) << "nothing attached";
}

TEST_F(EmuConfigTest, LockedDiskIsReportedAtItsSection) {
    // The fixture's card holds its image; a configured card on the same image cannot start.
    std::string path = Write("lock.ini", "[card3]\nport = 0x320\ndisk = sounddisk.img\n");
    // Port 0x320 is free, so the shared image is what stops this card. Its relative path leads to
    // the temporary directory that holds lock.ini.
    setenv("QV117B_CARDS", path.c_str(), 1);
    testing::internal::CaptureStderr();
    Reports reports;
    QvEmuAttachConfigured();
    EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "nothing on standard error";
    std::string err = reports.text;
    EXPECT_EQ(err.rfind(path + ":1: ", 0), 0u) << err;
    EXPECT_NE(err.find("in use"), std::string::npos) << err;
    EXPECT_EQ(_inp(0x320 + 1), 0xFF);
}

TEST_F(EmuConfigTest, TraceLines) {
    config_.trace = TempDir() + "/card.trace";
    // The trace path belongs to the card's configuration, so the card is attached anew to take it
    // up.
    ReattachCard();
    LoadFirmware();
    // Empties the trace in memory only; the file keeps the lines of the firmware load.
    Card().ClearTrace();
    PlatClockAdvance(1234);
    std::vector<uint32_t> r;
    ASSERT_TRUE(Command(23, {}, 1, &r));
    ASSERT_TRUE(Command(24, {14, 2}, 2, &r));
    // Asks for 2 sectors from sector 5. The replies are one word, then 256 data words and one more
    // word for each sector: 1 + 2 * 257 = 515.
    ASSERT_TRUE(Command(27, {2, 5, 2}, 1 + 2 * 257, &r));
    // The 512 data words are sent separately, but the exchange ends only with the last of them, so
    // command and data share one trace line.
    ASSERT_TRUE(Command(27, {6, 512}, 0, nullptr));
    ASSERT_TRUE(SendWords(std::vector<uint32_t>(512, 0)));
    std::vector<std::string> t = Trace();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_TRUE(std::regex_match(t[0], std::regex(R"(\d+ 0x300 v23 > < 000000)"))) << t[0];
    EXPECT_TRUE(std::regex_match(t[1], std::regex(R"(\d+ 0x300 v24 n14 > 000002 < [0-9A-F]{6} [0-9A-F]{6})"))) << t[1];
    // Blocks of data words are folded into a count in brackets, while the words between them are
    // printed.
    EXPECT_TRUE(std::regex_search(t[2], std::regex(R"(^\d+ 0x300 v27 n2 > 000005 000002 < 000001 \[256 data\] 000001 )"
                                                   R"(\[256 data\] 000001$)")))
        << t[2];
    EXPECT_TRUE(std::regex_search(t[3], std::regex(R"( v27 n6 > 000200 \[512 data\] <$)"))) << t[3];
    long ms = std::stol(t[0]);
    EXPECT_GE(ms, 1234) << "milliseconds of the clock";
    // The file holds the same lines, after those of the firmware load.
    std::ifstream f(config_.trace);
    // The file is read while the card is still attached, so the lines must have reached it without
    // waiting for the card to be detached.
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);)
        lines.push_back(l);
    ASSERT_GE(lines.size(), 4u);
    // Only the last four lines can match, because the file still holds those that ClearTrace
    // dropped from memory.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()), t);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d+ 0x300 v18 > \[\d+ data\] <)"))) << lines[0];
}

} // namespace
