// The emulated card's host interface registers, boot ROM and program loading, through the ports.
#include <cstdio>
#include <fstream>

#include "emucard.h"

namespace {

class EmuHostIfTest : public EmuCardTest {};

TEST_F(EmuHostIfTest, ResetValues) {
    EXPECT_EQ(_inp(kPort + 1), 0x12) << "command vector register";
    EXPECT_EQ(_inp(kPort + 2), 0x06) << "status register";
    EXPECT_EQ(_inp(kPort + 3), 0x0F) << "vector register";
}

TEST_F(EmuHostIfTest, InitialiseBitReadsBackZero) {
    _outp(kPort + 0, 0x80 | 0x18);
    EXPECT_EQ(_inp(kPort + 0), 0x18) << "the initialise bit clears itself, the others stay";
}

TEST_F(EmuHostIfTest, PresenceSequenceAsTheLibrarySendsIt) {
    _outp(kPort + 1, _inp(kPort + 1) & 0x1F);
    _outp(kPort + 1, 0x12);
    _outp(kPort + 0, 0x80);
    EXPECT_EQ(_inp(kPort + 0), 0);
    EXPECT_EQ(_inp(kPort + 1), 0x12);
}

TEST_F(EmuHostIfTest, CommandVectorReadsBackUntilTaken) {
    _outp(kPort + 1, 0x80 | 23);
    // The very next access comes before the card has taken it.
    EXPECT_EQ(_inp(kPort + 1), 0x80 | 23);
    PlatClockAdvanceMicros(10);
    EXPECT_EQ(_inp(kPort + 1), 23) << "taken: bit 7 cleared, vector kept";
}

TEST_F(EmuHostIfTest, StuckVectorIsNeverTaken) {
    Card().Config().stuck_vector = true;
    _outp(kPort + 1, 0x80 | 23);
    PlatClockAdvance(5000);
    EXPECT_EQ(_inp(kPort + 1), 0x80 | 23);
    EXPECT_FALSE(SendVector(23, 2000));
}

TEST_F(EmuHostIfTest, BootRomAnswersNothingButTheLoadVector) {
    ASSERT_TRUE(SendVector(23));
    uint32_t w;
    EXPECT_FALSE(ReadWord(&w, 100)) << "no status before program 0";
    EXPECT_FALSE(Card().ProgramRunning());
}

TEST_F(EmuHostIfTest, LoadsProgramAndModule) {
    ASSERT_TRUE(LoadProgramFile(FirmwarePath(0)));
    EXPECT_TRUE(Card().ProgramRunning());
    EXPECT_EQ(Card().Module(), 0);
    EXPECT_EQ(Status(), 0) << "program 0 answers the status";
    ASSERT_TRUE(LoadModuleFile(FirmwarePath(1)));
    EXPECT_EQ(Card().Module(), 1);
    for (int m = 2; m <= 4; ++m) {
        SCOPED_TRACE("module " + std::to_string(m));
        ASSERT_TRUE(LoadModuleFile(FirmwarePath(m)));
        EXPECT_EQ(Card().Module(), m);
    }
}

// Writes a program file with one program byte changed.
std::string Corrupt(const std::string &from, const std::string &to, size_t at) {
    std::ifstream in(from, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    b.at(at) ^= 0x01;
    std::ofstream out(to, std::ios::binary);
    out.write(b.data(), static_cast<std::streamsize>(b.size()));
    return to;
}

TEST_F(EmuHostIfTest, BadChecksumNeverStarts) {
    std::string bad0 = Corrupt(FirmwarePath(0), TempDir() + "/bad0.l56", 20);
    ASSERT_TRUE(LoadProgramFile(bad0)) << "the words are taken";
    EXPECT_FALSE(Card().ProgramRunning());
    EXPECT_EQ(Status(), -1) << "nothing answers the status";

    ASSERT_TRUE(LoadProgramFile(FirmwarePath(0)));
    std::string bad1 = Corrupt(FirmwarePath(1), TempDir() + "/bad1.l56", 40);
    ASSERT_TRUE(LoadModuleFile(bad1));
    EXPECT_TRUE(Card().ProgramRunning());
    EXPECT_EQ(Card().Module(), 0) << "a bad module does not run";
    std::vector<uint32_t> r;
    ASSERT_TRUE(Command(24, {0}, 2, &r)) << "program 0 takes the serial read of a missing module";
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0})) << "and answers zeros";
}

TEST_F(EmuHostIfTest, ModuleFileAsProgramZeroNeverStarts) {
    ASSERT_TRUE(LoadProgramFile(FirmwarePath(1)));
    EXPECT_FALSE(Card().ProgramRunning());
}

TEST_F(EmuHostIfTest, WordsRightAfterTheLoadVectorAreLost) {
    std::ifstream in(FirmwarePath(0), std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(SendVector(0x12));
    for (size_t i = 3; i + 2 < b.size(); ++i) // no pause
        ASSERT_TRUE(SendWord(b[i]));
    EXPECT_FALSE(Card().ProgramRunning()) << "a host that does not pause loses the first program bytes";
}

TEST_F(EmuHostIfTest, ReloadRestartsCleanly) {
    LoadFirmware();
    std::vector<uint32_t> r;
    ASSERT_TRUE(Command(25, {2, 1, 0x800000 >> 0}, 0, nullptr)); // track 1 volume
    ASSERT_TRUE(LoadProgramFile(FirmwarePath(0)));
    EXPECT_EQ(Card().Module(), 0) << "loading program 0 stops the module";
    ASSERT_TRUE(LoadModuleFile(FirmwarePath(1)));
    ASSERT_TRUE(Command(24, {11, 1}, 1, &r));
    EXPECT_EQ(r[0], 0u) << "settings start afresh";
}

TEST_F(EmuHostIfTest, ReceiveAndTransmitFlags) {
    LoadFirmware(false);
    EXPECT_EQ(_inp(kPort + 2) & 0x03, 0x02) << "idle: nothing to read, room to write";
    ASSERT_TRUE(SendVector(23));
    PlatClockAdvanceMicros(10);
    EXPECT_EQ(_inp(kPort + 2) & 0x01, 0x01) << "the status word waits";
    uint32_t w;
    ASSERT_TRUE(ReadWord(&w));
    EXPECT_EQ(_inp(kPort + 2) & 0x01, 0) << "reading base+7 ended the word";
    // A word the firmware does not expect stays in the transmit registers.
    _outp(kPort + 7, 0x55);
    EXPECT_EQ(_inp(kPort + 2) & 0x02, 0) << "transmit not empty after an unexpected word";
    EXPECT_EQ(Status(), 0) << "the next vector discards it and the card is in step";
}

// A host faster than the card writes the first word before the vector is taken: the word
// belongs to the exchange the vector starts. A word left from before the vector does not: the
// vector discards it, and the host's word follows once the registers are empty.
// Direct register calls cost no bus cycle, so no card time passes between them.
TEST_F(EmuHostIfTest, WordWrittenBeforeTheVectorIsTakenBelongsToItsExchange) {
    LoadFirmware(false);
    auto write = [this](uint32_t w) {
        Card().Out8(5, static_cast<uint8_t>(w >> 16));
        Card().Out8(6, static_cast<uint8_t>(w >> 8));
        Card().Out8(7, static_cast<uint8_t>(w));
    };
    for (bool staleWordFirst : {false, true}) {
        SCOPED_TRACE(staleWordFirst ? "a stale word in the registers" : "registers empty");
        Card().ClearTrace();
        if (staleWordFirst)
            write(1); // would make the command below the disk error read
        Card().Out8(1, 0x80 | 24);
        if (staleWordFirst) {
            ASSERT_TRUE(SendWord(0)) << "the vector empties the registers";
        } else {
            write(0); // Dsp1GetSerialNumber, sent straight after its vector
            EXPECT_EQ(Card().In8(1), 0x80 | 24) << "the vector is not taken yet";
        }
        std::vector<uint32_t> r = ReadWords(2);
        ASSERT_EQ(2u, r.size()) << "the command had its number";
        EXPECT_EQ(0x3D4E5Fu, r[0]) << "the low six digits first";
        EXPECT_EQ(0x0A1B2Cu, r[1]);
        ASSERT_FALSE(Trace().empty());
        EXPECT_NE(std::string::npos, Trace().back().find(" v24 n0 ")) << Trace().back();
    }
}

TEST_F(EmuHostIfTest, SixteenBitAccessMovesBothBytes) {
    LoadFirmware(false);
    // Write one sector to the buffer with 16-bit accesses, read it back with byte accesses.
    ASSERT_TRUE(SendVector(27));
    ASSERT_TRUE(SendWords({6, 256}));
    for (int i = 0; i < 256; ++i)
        _outpw(kPort + 6, static_cast<unsigned short>(0x1200 + i)); // +6 gets 0x00+i, +7 gets 0x12
    ASSERT_TRUE(SendVector(27));
    ASSERT_TRUE(SendWords({5, 256}));
    PlatClockAdvanceMicros(10);
    ASSERT_TRUE(ReplyWaiting());
    unsigned short first = _inpw(kPort + 6);
    EXPECT_EQ(first, 0x1200) << "16-bit read: low byte from base+6, high from base+7";
    int b6 = _inp(kPort + 6), b7 = _inp(kPort + 7);
    EXPECT_EQ(b6, 0x01);
    EXPECT_EQ(b7, 0x12);
    EXPECT_EQ(Card().SectorBuffer()[1], 0x0112) << "buffer word: base+6 in bits 15..8";
}

TEST_F(EmuHostIfTest, EightBitBusLosesTheHighByte) {
    LoadFirmware(false);
    Card().Config().bus_8bit = true;
    ASSERT_TRUE(SendVector(27));
    ASSERT_TRUE(SendWords({5, 256}));
    PlatClockAdvanceMicros(10);
    ASSERT_TRUE(ReplyWaiting());
    EXPECT_EQ(_inpw(kPort + 6) & 0xFF00, 0xFF00) << "nothing drives the high data lines";
    EXPECT_TRUE(ReplyWaiting()) << "the word did not end";
}

} // namespace
