// cardstate.h - the inside of an emulated card, composed of its parts: the register file
// (hostif.h), the decoder (decoder.h), the drive and its image (drive.h), the transport
// (transport.h), the audio engines and the trace (trace.h). What every part reads stays here:
// card time and its deadlines, the busy bits, the settings the host has sent, the meters and the
// sector buffer, with the steps that cross parts.
#ifndef QVEMU_CARDSTATE_H
#define QVEMU_CARDSTATE_H

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "decoder.h"
#include "drive.h"
#include "hostif.h"
#include "qvemu.h"
#include "trace.h"
#include "transport.h"

namespace qvemu {

struct CommandEntry;
struct AudioEngine;
class LiveCard;

// Bits of the firmware's status word.
constexpr uint32_t kBusyDiskBuffer = 0x01;  // disk <-> sector buffer work
constexpr uint32_t kBusyPlayBuffers = 0x02; // play buffers being filled
constexpr uint32_t kBusyRecalibrate = 0x04; // drive recalibration
constexpr uint32_t kBusyOffline = 0x08;     // merge or scan of audio on the disk
constexpr uint32_t kNoDigitalSignal = 0x100;
// The digital input's rate in the status word: 44.1 kHz is 0.
constexpr uint32_t kDigitalRateMask = 0xC0;
constexpr uint32_t kDigitalRate48000 = 0x80;
constexpr uint32_t kDigitalRate32000 = 0xC0;
constexpr uint32_t kDigitalRateNone = 0x40; // beside kNoDigitalSignal

// The peak meters: the largest magnitude (with its sign) since the last read, 24-bit scale.
struct Meters {
    std::array<uint32_t, 2> in{};
    std::array<uint32_t, 4> out{};
};

// One run of a track's DSP playlist as the host uploads it.
struct DspRun {
    int32_t ss = 0;
    int32_t len = 0;
    uint16_t endvfc = 0;
    uint16_t begvfc = 0;
    bool operator==(const DspRun &) const = default;
};

// Every value the host sets with vector 25 and the run commands of vector 26, as sent.
struct Settings {
    uint16_t deglitch = 0;
    uint16_t midiFlags = 0;
    std::array<uint16_t, 8> midiVol{}, midiPan{};
    std::array<uint32_t, 8> trackVol{}; // W16H words: the negated volume in bits 23..8
    std::array<uint16_t, 8> trackPan{};
    std::array<uint16_t, 2> recordTrack{};
    uint16_t proChStat = 0;
    uint32_t srateCode = 0; // 0x00 = 44100 Hz
    int32_t varispeed = 0;  // 24-bit signed
    uint16_t inputClock = 0xC0;
    std::array<std::array<int32_t, 16>, 8> fadeCurves{};
    std::array<bool, 8> fadeCurveSent{}; // false: the built-in shape serves
    std::array<std::vector<DspRun>, 8> playlists;
    uint16_t mixMode = 0, mixInput = 0;
    // Transport and sync.
    int32_t prepLoc = 0;
    int32_t recLoc = 0, endLoc = 0, minPlayLoc = 0, mtcOffset = 0;
    int32_t triggerLockOnly = 0;
    std::array<uint16_t, 5> masterMtc{}; // item word, a1..a4 of 25/7 (a1..a4 used)
    int32_t masterTimeCode = 0;
    std::array<uint16_t, 5> masterSpp{};
    uint32_t songPosition = 0;
    uint32_t slaveType = 0;
    int32_t recalDuration = 0;
    // Auxiliary commands.
    std::array<std::array<int32_t, 4>, 32> eqCoef{};
    std::array<uint16_t, 4> pvwEq{};
    bool pvwEqOn = false;
    std::array<int32_t, 4> merge{}; // start, end, dest, volume
    uint16_t mergeMask = 0;
    std::array<uint16_t, 64> backupInfo{};
    std::vector<uint16_t> backupSong;
    std::vector<uint16_t> freeSpace;
    uint16_t restoreFlag = 0;
    int32_t scrubLoc = 0;
    std::array<int32_t, 3> scrubRange{};
    std::array<int32_t, 5> offline{};                     // last off-line processing arguments
    std::vector<std::pair<int32_t, int32_t>> noiseGateOn; // start, length: the last scan's stretches
    uint16_t lastRun = 0xFFFF;                            // number of the last run command (vector 26)
    bool operator==(const Settings &) const = default;
};

// Word i of a sector's bytes as the DSP sees it: the first byte of each pair in bits 15..8.
inline uint16_t SectorWord(const uint8_t *b, size_t i) { return static_cast<uint16_t>((b[2 * i] << 8) | b[2 * i + 1]); }
// n DSP words (bits 15..0 of each) as sector bytes, as SectorWord reads them back, and the
// reverse: one 16-bit store per word through restrict pointers, so that the loops become vector
// code rather than byte stores that reload the buffer's pointer.
template <typename Word> void PackWords(const Word *__restrict w, size_t n, uint8_t *__restrict b) {
    for (size_t i = 0; i < n; ++i) {
        auto v = static_cast<uint16_t>(w[i]);
        if constexpr (std::endian::native == std::endian::little)
            v = __builtin_bswap16(v);
        std::memcpy(b + 2 * i, &v, 2);
    }
}
inline void UnpackWords(const uint8_t *__restrict b, size_t n, uint16_t *__restrict w) {
    for (size_t i = 0; i < n; ++i) {
        uint16_t v;
        std::memcpy(&v, b + 2 * i, 2);
        if constexpr (std::endian::native == std::endian::little)
            v = __builtin_bswap16(v);
        w[i] = v;
    }
}

struct Card::State {
    // Made and destroyed where both engines' types are complete (audio_jack.cpp).
    State();
    ~State();
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    CardConfig cfg;
    uint64_t now = 0; // PlatClockMicros at the last touch

    // The host interface's registers and the words waiting for the host.
    HostInterface regs;

    // The latest deadline set so far (reply, drive start-up, boot ROM): until card time passes
    // it, every access brings the card up to the present. Busy bits are not among them: only
    // commands read them, and a command's vector brings the card up to the present.
    uint64_t deadlineUs = 0;
    void Deadline(uint64_t us) {
        if (us > deadlineUs)
            deadlineUs = us;
    }

    // The firmware: the running program and the command decoder with its exchange.
    Decoder dec;

    // What the host can see of the card, to tell whether its polling changed anything. A status
    // exchange leaves it as it was, so a host polling a busy card's status changes nothing.
    struct HostView {
        uint64_t commands = 0, words = 0;
        size_t replies = 0, data = 0;
        Stage stage = Stage::Idle;
        bool txFull = false;
        uint8_t cvr = 0, icr = 0, ivr = 0;
        uint32_t status = 0;
        bool operator==(const HostView &) const = default;
    };
    HostView View() const {
        return {dec.commandsTaken - dec.statusTaken,
                regs.wordsMoved,
                static_cast<size_t>(regs.reply.end() - regs.reply.begin()),
                dec.ex.data.size(),
                dec.stage,
                regs.txFull,
                regs.cvr,
                regs.icr,
                regs.ivr,
                StatusWord()};
    }
    HostView lastView;
    // The card time before which the host sees nothing new, when its view has not changed since
    // the last call; 0 when it has, or something is due by nowUs.
    uint64_t UnchangedUntil(uint64_t nowUs);

    // Background work and the drive.
    uint64_t busyUntilUs[4] = {0, 0, 0, 0}; // by bit: disk buffer, play buffers, recalibration, off-line
    uint64_t &BusyUntil(uint32_t bit) { return busyUntilUs[std::countr_zero(bit)]; }
    bool BusyWith(uint32_t bit) const { return busyUntilUs[std::countr_zero(bit)] > now; }
    Drive drive{cfg};
    bool DriveReady() const { return drive.Ready(now); }
    int32_t locator = 0;
    Transport tp;
    Meters meters;

    // The audio engine of a running transport (audio.cpp); null while stopped.
    std::unique_ptr<AudioEngine> audio;
    std::string audioProblem;
    // The card live on a JACK server (cfg.jack); its callback renders instead of audio.
    std::unique_ptr<LiveCard> live;
    Settings liveSent;   // the settings the callback was last given
    void LiveFollow();   // the locator, meters and server as the callback left them
    void LiveSettings(); // settings changed by a command reach the callback

    std::vector<uint16_t> buffer;     // sector buffer, 16-bit words
    std::vector<uint8_t> diskScratch; // the bytes of one buffer transfer
    uint32_t bufferZeroSectors = 0;   // leading buffer sectors known to be all zero; whatever
                                      // writes the buffer sets it (0 when it does not know)
    Settings set;

    Trace trace;
    qvplat::UniqueFile midiOut; // midi_out: the time code sent as master

    // card.cpp
    void AdvanceTo(uint64_t us);
    // Brings the card up to the present when card time matters, then hands a waiting host word
    // to the firmware; every host access starts here.
    void Sync() {
        if (TimePending())
            CatchUp();
        TakeHostWord();
    }
    void CatchUp();
    // Nothing for Sync to do.
    bool Quiet() const { return !regs.txFull && !TimePending(); }
    bool ReplyReady() const { return regs.ReplyReady(now); }
    // A word waiting in the transmit registers, when the firmware takes one.
    void TakeHostWord() {
        if (regs.txFull && dec.Accepting()) {
            regs.txFull = false;
            HostWord(regs.txWord);
        }
    }
    // Whether card time matters to the next host access: a deadline lies ahead (a host command
    // to take, a reply not ready yet, the drive starting, the boot ROM clearing memory) or
    // the card works on its own (the transport runs). Only then does an access read
    // the clock; an idle card's time catches up when the host writes the next vector. Whatever
    // sets a deadline passes it to Deadline; background work adds itself here.
    bool TimePending() const { return regs.CommandPending() || deadlineUs > now || TransportRuns(); }

    // transport.cpp: the transport's motion from card time now up to toUs (nothing while
    // stopped); the one place where elapsed card time becomes samples.
    void TransportAdvance(uint64_t toUs);
    bool TransportRuns() const { return tp.motion != Transport::Stopped; } // or waiting for time code
    void TransportFlush(); // every sample before the locator to the audio engine
    void TransportPrepare(int32_t loc);
    void TransportStart();
    void TransportStop();
    int32_t VarispeedHundredths() const;
    void TransportMove(uint64_t fromUs, uint64_t toUs);
    void Passed(int64_t loc);
    void Render();
    void RunFrom(int32_t loc);

    // mtc.cpp: MIDI time code out as master and in as slave.
    Result OpenMidi();
    void CloseMidi();
    void MidiSend(int64_t loc, std::initializer_list<uint8_t> bytes);
    void MasterTimeCode();
    void MasterSongPosition();
    void MidiPrepare(int32_t loc);
    void MidiPassed();
    void SlaveStart();
    uint64_t SlaveNextEventUs() const;
    void SlaveEvent(uint64_t t);
    void SlaveBegin(int64_t pos, uint64_t t, int64_t speed);
    void SlaveMove(uint64_t toUs);

    // audio.cpp: the audio engine the transport drives. Card time becomes samples lazily, in
    // TransportAdvance, whenever the card is touched; the engine sees the transport only here:
    //   AudioStart(loc)    the transport starts, or jumps, at location loc;
    //   AudioBlock(loc, n) the samples loc .. loc + n - 1 have passed: n is kAudioBlockMin to
    //                      kAudioBlockMax, or 1 to kAudioBlockMax in a flush;
    //   AudioStop()        the transport stopped; every sample before the locator was handed over.
    // A flush hands over everything before the locator. One comes before every host command
    // runs (so a setting applies from the next sample on, and a meter or locator read sees every
    // sample that passed), before a jump and at the stop. Blocks may cross the record start or
    // end; the engine records only within them (Settings::recLoc to endLoc). Nothing is rendered
    // per port access: between host commands samples gather into blocks of kAudioBlockMin.
    void AudioStart(int32_t loc);
    void AudioBlock(int32_t loc, uint32_t frames);
    void AudioStop();
    uint32_t SampleRateHz() const; // the rate the host set (the rate code of set item 5)
    uint32_t StatusWord() const;
    bool Busy() const;
    void SetBusy(uint32_t bit, uint64_t us); // bit: one of the kBusy bits
    void ResetFirmware();

    // hostif.cpp: words to the host.
    void Reply(uint32_t word, bool data = false) {
        regs.reply.push_back(word & 0xFFFFFF);
        TraceCard(word & 0xFFFFFF, data);
    }
    void ReplyW(uint32_t v) { Reply(v & 0xFFFFFF); }
    void ReplyL(uint16_t v) { Reply(v); }
    void ReplyH(uint16_t v) { Reply(static_cast<uint32_t>(v) << 8); }
    void ReplySL(int32_t v) {
        ReplyW(static_cast<uint32_t>(v));
        ReplyW(static_cast<uint32_t>(v >> 24));
    }
    void ReplyData(uint16_t v) { Reply(v, true); }
    // A sector's bytes as data words, the first of each pair in bits 15..8; zeros for null.
    void ReplySector(const uint8_t *bytes) {
        uint32_t *p = regs.reply.Extend(kSectorBytes / 2);
        for (size_t i = 0; i < kSectorBytes / 2; ++i)
            p[i] = bytes ? SectorWord(bytes, i) : 0;
        if (trace.On())
            dec.ex.cardData += kSectorBytes / 2;
    }
    // The register steps both ways of an access are made of (Card::In8 and the rest take the
    // short ways when the card is quiet; the Port functions are the long ways, whole).
    uint8_t StatusRegister() const { return regs.StatusRegister(now); }
    // The host has read the last byte of the front reply word: a stream may queue more.
    void EndReplyWord() {
        if (dec.ex.vector != kStatusVector) // a status read is polling, not progress
            ++regs.wordsMoved;
        regs.PopReply();
        Read();
    }
    uint8_t PortIn8(uint16_t offset);
    void PortOut8(uint16_t offset, uint8_t value);
    uint16_t PortIn16(uint16_t offset);
    void PortOut16(uint16_t offset, uint16_t value);
    void HostWord(uint32_t word);          // a complete word from the transmit registers
    uint8_t ReadRegister(uint16_t offset); // the host interface registers, card up to date
    void WriteRegister(uint16_t offset, uint8_t value);
    void TakeVector(uint8_t vector);
    void InitInterface();

    // decoder.cpp
    void Decode(uint32_t word);
    // A word of a data stage: gathered until the stage has all it wants.
    void DataWord(uint32_t word) {
        if (dec.ex.fastRoom > 0) [[likely]]
            dec.TakeDataWord(word);
        else
            DataWordSlow(word);
    }
    void DataWordSlow(uint32_t word);
    void DataComplete();
    void BeginExchange(uint8_t vector);
    void FinishExchange(const char *note = nullptr);
    void MaybeFinish();
    // The host read a word; once every queued word is read, a stream may queue more.
    void Read() {
        if (regs.reply.empty())
            Drained();
    }
    void Drained();
    void RunCommand();
    void Found(const CommandEntry *command); // the exchange's command is known

    // bootrom.cpp
    void BeginLoad(uint8_t vector);
    static void LoadData(State &s, Exchange &ex);

    // trace.cpp: the exchange's words into its trace text, and its line once it ends.
    void TraceHost(uint32_t word, bool data) {
        if (trace.On())
            Trace::Word(dec.ex.hostText, dec.ex.hostData, word, data);
    }
    void TraceCard(uint32_t word, bool data) {
        if (trace.On())
            Trace::Word(dec.ex.cardText, dec.ex.cardData, word, data);
    }
    void TraceLine(const char *note);
};

using State = Card::State;

} // namespace qvemu

#endif
