/*
 * Runs an emulated card for a test and talks to it through its I/O ports, without the library.
 * Setup builds the configuration, lets a derived fixture change it, then creates and attaches the
 * card. Words go out and come back through small polling steps that advance the platform clock
 * until a status bit allows the transfer or the time-out passes. Commands and firmware loading are
 * built on those steps, and the boot program must be loaded before the module.
 */
#include "emucard.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {
// Polling loops step the virtual clock in this stride, so a 2 s time-out costs little.
constexpr uint64_t kPollStrideUs = 50;
} // namespace

void EmuCardTest::SetUp() {
    QvDirTest::SetUp();
    PlatAddSearchDir(QV_BUILD_FIRMWARE_DIR);
    config_ = qvemu::CardConfig{};
    config_.port = kPort;
    config_.disk = dir + "/sounddisk.img";
    config_.sectors = kSectors;
    config_.serial = "0A1B2C3D4E5F";
    if (QvSuiteClock() == PLAT_CLOCK_REAL)
        config_.drive_startup_ms = kRealClockDriveStartupMs;
    Configure(config_);
    ReattachCard();
}

void EmuCardTest::TearDown() {
    // Both cards go before the base fixture is torn down, since their disk images lie in its
    // directory.
    second_.reset();
    card_.reset();
    QvDirTest::TearDown();
}

void EmuCardTest::DetachCard() { card_.reset(); }

void EmuCardTest::ReattachCard() {
    // The old card is destroyed first, because the new one normally takes the same port and the
    // same image file.
    card_.reset();
    std::string error;
    card_ = qvemu::Card::Create(config_, &error);
    ASSERT_TRUE(card_) << "card not made: " << error;
    card_->KeepTrace(TestTraceBytes());
    if (config_.present) {
        ASSERT_TRUE(qvemu::Attach(*card_)) << "ports 0x" << std::hex << config_.port << " taken";
    }
}

qvemu::Card &EmuCardTest::SecondCard(bool formatted) {
    qvemu::CardConfig c = config_;
    c.port = 0x340;
    c.disk = dir + "/second.img";
    // The configuration is a copy of the first card's, so the trace name is cleared to keep the
    // two from sharing one file.
    c.trace.clear();
    std::string error;
    second_ = qvemu::Card::Create(c, &error);
    EXPECT_TRUE(second_) << error;
    second_->KeepTrace(TestTraceBytes());
    EXPECT_TRUE(qvemu::Attach(*second_));
    if (formatted) {
        std::vector<uint8_t> sect(qvemu::kSectorBytes, 0);
        std::copy(kLabel, kLabel + std::char_traits<char>::length(kLabel), sect.begin());
        second_->WriteImageSector(0, qvemu::ConstSectorBytes(sect.data(), qvemu::kSectorBytes));
        std::fill(sect.begin(), sect.end(), 0);
        sect[2] = sect[3] = 0xFF; // cnt 0, head 0xFFFF
        second_->WriteImageSector(1, qvemu::ConstSectorBytes(sect.data(), qvemu::kSectorBytes));
    }
    return *second_;
}

std::string EmuCardTest::FirmwarePath(int program) const {
    return std::string(QV_BUILD_FIRMWARE_DIR) + "/QV8117b" + std::to_string(program) + ".l56";
}

std::vector<uint8_t> EmuCardTest::ReadImageSector(uint32_t n) {
    std::vector<uint8_t> b(qvemu::kSectorBytes);
    EXPECT_TRUE(card_->ReadImageSector(n, qvemu::SectorBytes(b.data(), qvemu::kSectorBytes)))
        << "image sector " << n << " not readable";
    return b;
}

void EmuCardTest::WriteImageSector(uint32_t n, const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> b(bytes);
    // Short input is padded with zeros to a whole sector, and longer input is cut to one.
    b.resize(qvemu::kSectorBytes, 0);
    EXPECT_TRUE(card_->WriteImageSector(n, qvemu::ConstSectorBytes(b.data(), qvemu::kSectorBytes)))
        << "image sector " << n << " not writable";
}

void EmuCardTest::FormatImage() {
    std::vector<uint8_t> label(kLabel, kLabel + std::char_traits<char>::length(kLabel));
    WriteImageSector(0, label);                    // NUL and zeros after it
    WriteImageSector(1, {0x00, 0x00, 0xFF, 0xFF}); // cnt 0, head 0xFFFF
}

namespace {
template <typename F> bool PollUntil(unsigned timeoutMs, F ready) {
    uint64_t start = PlatClockMicros();
    for (;;) {
        // The condition is tested before the time, so even a time-out of 0 gets one try. At 50 us
        // a step, 2000 ms on the virtual clock is at most about 40000 tries.
        if (ready())
            return true;
        if (PlatClockMicros() - start >= static_cast<uint64_t>(timeoutMs) * 1000)
            return false;
        PlatClockAdvanceMicros(kPollStrideUs);
    }
}

// A pause of ms on either clock: the virtual clock jumps, the real one is waited for.
void Pause(unsigned ms) {
    // The end is fixed before the clock is advanced; on the virtual clock the loop below then
    // finds it already reached.
    uint64_t end = PlatClockMicros() + uint64_t{ms} * 1000;
    PlatClockAdvanceMicros(uint64_t{ms} * 1000);
    while (PlatClockMicros() < end) {
    }
}
} // namespace

bool EmuCardTest::SendVector(uint8_t vector, unsigned timeoutMs) {
    // Bit 7 reads as set while an earlier vector is still pending, and the write sets the same bit
    // to raise the new one: vector 0x12 goes out as 0x92.
    if (!PollUntil(timeoutMs, [] { return !(_inp(kPort + 1) & 0x80); }))
        return false;
    _outp(kPort + 1, vector | 0x80);
    return true;
}

bool EmuCardTest::SendWord(uint32_t word24, unsigned timeoutMs) {
    // Bit 1 says the card has room for another word. The word then goes out high byte first, so
    // 0x123456 is written as 0x12, 0x34, 0x56.
    if (!PollUntil(timeoutMs, [] { return (_inp(kPort + 2) & 0x02) != 0; }))
        return false;
    _outp(kPort + 5, (word24 >> 16) & 0xFF);
    _outp(kPort + 6, (word24 >> 8) & 0xFF);
    _outp(kPort + 7, word24 & 0xFF);
    return true;
}

bool EmuCardTest::SendWords(const std::vector<uint32_t> &words, unsigned timeoutMs) {
    for (uint32_t w : words)
        if (!SendWord(w, timeoutMs))
            return false;
    return true;
}

bool EmuCardTest::ReplyWaiting() { return (_inp(kPort + 2) & 0x01) != 0; }

bool EmuCardTest::ReadWord(uint32_t *word24, unsigned timeoutMs) {
    if (!PollUntil(timeoutMs, [this] { return ReplyWaiting(); }))
        return false;
    uint32_t h = static_cast<uint32_t>(_inp(kPort + 5));
    uint32_t m = static_cast<uint32_t>(_inp(kPort + 6));
    uint32_t l = static_cast<uint32_t>(_inp(kPort + 7));
    *word24 = (h << 16) | (m << 8) | l;
    return true;
}

std::vector<uint32_t> EmuCardTest::ReadWords(size_t n, unsigned timeoutMs) {
    std::vector<uint32_t> out;
    uint32_t w;
    // A time-out ends the loop early, so callers tell failure by a result shorter than n.
    while (out.size() < n && ReadWord(&w, timeoutMs))
        out.push_back(w);
    return out;
}

bool EmuCardTest::Command(uint8_t vector, const std::vector<uint32_t> &words, size_t nReply,
                          std::vector<uint32_t> *reply, unsigned replyTimeoutMs) {
    // If sending fails, *reply is left untouched; if the reply comes up short, the words that did
    // arrive are still handed over.
    if (!SendVector(vector) || !SendWords(words))
        return false;
    std::vector<uint32_t> r = ReadWords(nReply, replyTimeoutMs);
    bool ok = r.size() == nReply;
    if (reply)
        *reply = std::move(r);
    return ok;
}

long EmuCardTest::Status() {
    std::vector<uint32_t> r;
    // A reply word has 24 bits and cannot be negative, so -1 is free to mean no answer.
    return Command(23, {}, 1, &r) ? static_cast<long>(r[0]) : -1;
}

namespace {
bool ReadProgram(const std::string &path, std::vector<uint8_t> *bytes) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}
} // namespace

bool EmuCardTest::LoadProgramFile(const std::string &path) {
    std::vector<uint8_t> b;
    if (!ReadProgram(path, &b) || !SendVector(0x12))
        return false;
    Pause(100); // the boot ROM's pause after the load vector
    // The first three and last two bytes of the file are left out, and each byte between travels
    // as a word of its own. A 10-byte file sends bytes 3 to 7. Adding 2 to i, rather than
    // subtracting from the unsigned size, keeps a file shorter than two bytes from wrapping round.
    for (size_t i = 3; i + 2 < b.size(); ++i)
        if (!SendWord(b[i]))
            return false;
    return true;
}

bool EmuCardTest::LoadModuleFile(const std::string &path) {
    std::vector<uint8_t> b;
    if (!ReadProgram(path, &b) || !SendVector(0x13))
        return false;
    for (size_t i = 3; i + 2 < b.size(); ++i)
        if (!SendWord(b[i]))
            return false;
    return true;
}

void EmuCardTest::LoadFirmware(bool initDrive) {
    ASSERT_TRUE(LoadProgramFile(FirmwarePath(0))) << "program 0 not taken";
    ASSERT_TRUE(LoadModuleFile(FirmwarePath(1))) << "module 1 not taken";
    // Having every word taken does not prove that the code started, so the card's own state is
    // checked as well.
    ASSERT_TRUE(card_->ProgramRunning() && card_->Module() == 1)
        << "expected program 0 and module 1 running, got program " << card_->ProgramRunning() << " module "
        << card_->Module();
    if (!initDrive)
        return;
    std::vector<uint32_t> r;
    // The drive's start-up time is added to the usual 2 s, so a slowly configured drive still
    // answers in time.
    ASSERT_TRUE(Command(27, {0}, 1, &r, config_.drive_startup_ms + 2000)) << "drive init not answered";
    ASSERT_EQ(r[0], config_.sectors) << "drive size";
}
