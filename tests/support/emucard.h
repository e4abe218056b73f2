// Test support: a fixture with an emulated card at port 0x300 on a fresh platform, its disk
// image in a temporary directory, and port-level helpers to load the firmware and talk to
// the card without the library.
#ifndef EMUCARD_H
#define EMUCARD_H

#include <memory>
#include <string>
#include <vector>

#include "qvemu.h"
#include "qvtest.h"
#include "tatimage.h"

class EmuCardTest : public QvDirTest {
  protected:
    static constexpr uint16_t kPort = 0x300;
    static constexpr uint32_t kSectors = 8192;
    static constexpr const char *kLabel = QV_SDISK_LABEL;
    // The drive starts this fast on the real clock, so that a real-clock run stays short.
    static constexpr uint32_t kRealClockDriveStartupMs = 10;

    // Fresh platform, temporary directory, the firmware build directory on the search path,
    // Configure(config_), then the card made and attached.
    void SetUp() override;
    void TearDown() override;
    // Derived fixtures change the card's configuration here before it is made.
    virtual void Configure(qvemu::CardConfig &) {}

    // Detaches and destroys the card, then makes and attaches a new one from config_.
    void ReattachCard();
    void DetachCard();
    // A second card at 0x340 with its own disk image, formatted unless told otherwise, and no
    // trace file; it goes at the end of the test.
    qvemu::Card &SecondCard(bool formatted = true);

    qvemu::Card &Card() { return *card_; }
    qvemu::CardConfig &Config() { return config_; }
    const std::string &TempDir() const { return dir; }
    std::string DiskPath() const { return card_ ? card_->DiskPath() : config_.disk; }
    std::string FirmwarePath(int program) const; // QV8117b<n>.l56 in the build tree

    // The disk image, sector n at offset 512 * n.
    std::vector<uint8_t> ReadImageSector(uint32_t n);
    void WriteImageSector(uint32_t n, const std::vector<uint8_t> &bytes);
    // The label in sector 0 and an empty take table (cnt 0, head 0xFFFF) in sector 1.
    void FormatImage();

    // Port-level firmware loading: program 0 through the boot ROM (with its 100 ms pause),
    // then a module through program 0. True when every word was taken; whether the program
    // runs shows in Card().ProgramRunning() / Card().Module().
    bool LoadProgramFile(const std::string &path);
    bool LoadModuleFile(const std::string &path);
    // Program 0 and module 1 from the build tree, and (when initDrive) the drive initialised,
    // so that a test starts from a card as the library leaves it after opening.
    void LoadFirmware(bool initDrive = true);

    // One word-level step each, on the virtual clock; false after timeoutMs without progress.
    bool SendVector(uint8_t vector, unsigned timeoutMs = 2000);
    bool SendWord(uint32_t word24, unsigned timeoutMs = 2000);
    bool SendWords(const std::vector<uint32_t> &words, unsigned timeoutMs = 2000);
    bool ReadWord(uint32_t *word24, unsigned timeoutMs = 2000);
    std::vector<uint32_t> ReadWords(size_t n, unsigned timeoutMs = 2000); // stops at a time-out
    // True when a reply word is waiting (receive-full).
    bool ReplyWaiting();
    // A whole command: vector, words, then n reply words; false when any step failed.
    bool Command(uint8_t vector, const std::vector<uint32_t> &words, size_t nReply, std::vector<uint32_t> *reply,
                 unsigned replyTimeoutMs = 2000);
    // The status word (vector 23); -1 when the card does not answer.
    long Status();

    std::vector<std::string> Trace() const { return card_->TraceLines(); }

    qvemu::CardConfig config_;

  private:
    std::unique_ptr<qvemu::Card> card_;
    std::unique_ptr<qvemu::Card> second_;
};

#endif
