// qvemu.h - the emulated recording card: a device on the platform's port bus that answers
// exactly where a real card would, with its host interface registers, boot ROM, firmware
// command set, sector buffer and Sounddisk (a disk image file).
//
// The library never includes this header: it reaches a card only through port I/O. Tests,
// the tool and the configured-card attachment use it to make cards, attach them and look
// inside them (trace, running programs, faults).
#ifndef QVEMU_H
#define QVEMU_H

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cardconfig.h"
#include "qvplat.h"
#include "result.h"

namespace qvemu {

// Bytes per Sounddisk sector and sectors in the card's sector buffer.
constexpr uint32_t kSectorBytes = 512;
constexpr uint32_t kBufferSectors = 256;
// One sector's bytes.
using SectorBytes = std::span<uint8_t, kSectorBytes>;
using ConstSectorBytes = std::span<const uint8_t, kSectorBytes>;

// A whole card at one moment, as Card::Save took it: the host interface's registers and reply
// words, the decoder and the exchange it is in, every setting, the transport, the meters, the
// sector buffer, the drive's state and the bytes of its image. What belongs to the world
// outside the card is not in it: the trace goes on as it was, and a card live on a JACK server,
// one sending time code to a MIDI output or one whose transport has its sound files open cannot
// be saved (or restored over).
class CardSnapshot {
  public:
    CardSnapshot();
    ~CardSnapshot();
    CardSnapshot(CardSnapshot &&) noexcept;
    CardSnapshot &operator=(CardSnapshot &&) noexcept;
    bool Empty() const { return !impl_; }

  private:
    friend class Card;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class Card : public PlatPortDevice {
  public:
    // Makes a card: opens (creating it sparse when missing) and locks its disk image, opens
    // its trace file. Returns null with a message when that fails.
    static std::unique_ptr<Card> Create(const CardConfig &config, std::string *error);
    ~Card() override;
    Card(const Card &) = delete;
    Card &operator=(const Card &) = delete;

    // The host interface, as the port bus calls it.
    uint8_t In8(uint16_t offset) override;
    void Out8(uint16_t offset, uint8_t value) override;
    uint16_t In16(uint16_t offset) override;
    void Out16(uint16_t offset, uint16_t value) override;
    uint64_t UnchangedUntil(uint64_t nowUs) override;
    size_t PolledOut16(uint16_t status, uint8_t ready, uint16_t data, const uint16_t *words, size_t n) override;
    size_t PolledIn16(uint16_t status, uint8_t ready, uint16_t data, uint16_t *words, size_t n) override;

    // The configuration; faults changed here act on the next access.
    CardConfig &Config();
    const CardConfig &Config() const;
    uint16_t Port() const;
    const std::string &DiskPath() const;

    // Firmware state: whether program 0 runs, and the module that runs (0: none).
    bool ProgramRunning() const;
    int Module() const;
    bool ModuleRunning(int n) const { return Module() == n; }

    // Trace lines of the exchanges completed since KeepTrace asked for them, at most about
    // bytes of text (the oldest half goes when that is passed; 0 keeps none, the default), and
    // forgetting them. Without kept lines or a trace file nothing is formatted.
    void KeepTrace(size_t bytes);
    std::vector<std::string> TraceLines() const;
    void ClearTrace();

    // Direct access to the disk image, for tests and tools: sector n at offset 512 * n.
    bool ReadImageSector(uint32_t n, SectorBytes b) const;
    bool WriteImageSector(uint32_t n, ConstSectorBytes b);

    // The card's sector buffer as 16-bit DSP words (bits 15..0).
    const std::vector<uint16_t> &SectorBuffer() const;

    // Why the last transport start could not open a sound file (empty: no problem).
    const std::string &AudioProblem() const;

    // The card as it is now into a snapshot, and back: a restored card goes on from the moment
    // it was saved as if no time had passed since (its deadlines move with the clock), and its
    // image holds the saved bytes again. A snapshot of one card may be restored into another
    // of the same kind; the port, image file and trace stay the card's own.
    Result Save(CardSnapshot &into) const;
    Result Restore(const CardSnapshot &from);

    struct State;
    State &Internal() { return *s_; }

  private:
    explicit Card(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

// Puts a card on the port bus at its base port (8 ports); false when the ports are taken.
bool Attach(Card &card);
void Detach(Card &card);

// Makes and attaches every present card of a configuration, after applying its [system]
// section; the cards live until DetachConfigured. On error nothing is attached.
bool AttachConfigured(const Configuration &config, std::string *error);
void DetachConfigured();

} // namespace qvemu

// The driver entry the platform layer calls: attaches what QV117B_CARDS configures.
extern "C" void QvEmuAttachConfigured(void);

#endif
