// A scripted DSP host interface for wire-exact tests of the command set: it takes command
// vectors and words as the chip does, answers reply words that the test queues, and records
// every port access and every vector and word the host sent.
//
// Registers: base+0 reads 0 after the initialise write; base+1 reads back what was written,
// with the host-command bit cleared at once when a vector is taken (never, when `stuck`);
// base+2 shows transmit-empty while the card takes words and receive-full while a reply word
// waits; base+5..7 assemble a sent word (base+7 ends it) or hand out the front reply word
// (reading base+7 ends its receipt). A 16-bit access at base+6 moves bits 15..8 in its low
// byte and bits 7..0 in its high byte, as the bus does.
#ifndef SCRIPTDSP_H
#define SCRIPTDSP_H

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "qvtest.h"

struct PortAccess {
    bool write;
    uint8_t width; /* 8 or 16 */
    uint16_t offset;
    uint16_t value;
};

/* One command as the card received it: its vector and the words that followed. */
struct SentCommand {
    uint32_t vector;
    std::vector<uint32_t> words;
    bool operator==(const SentCommand &o) const { return vector == o.vector && words == o.words; }
};
void PrintTo(const SentCommand &c, std::ostream *os);

class ScriptDsp : public PlatPortDevice {
  public:
    // ---- script -----------------------------------------------------------------------
    std::deque<uint32_t> replies;  // reply words, handed out in order
    uint32_t idleStatus = 0;       // the status word the card answers when none is queued
    std::deque<uint32_t> statuses; // status words answered first, one per status vector
    bool answerStatus = true;      // answer the status vector from the two above
    DWORD msPerStatus = 0;         // virtual time each status read costs the firmware
    bool stuck = false;            // the host-command bit never clears
    long acceptWords = -1;         // words the card takes before it stops (-1: no limit)
    long replyWords = -1;          // reply words it hands out before it falls silent (-1: all)
    // Virtual time a poll that finds nothing costs (base+2 with no reply waiting, base+1 while
    // stuck), as on a slow bus; it keeps long time-outs cheap in wall time.
    uint64_t idlePollUs = 20;

    void Reply(std::initializer_list<uint32_t> words) { replies.insert(replies.end(), words); }
    void Reply(const std::vector<uint32_t> &words) { replies.insert(replies.end(), words.begin(), words.end()); }

    // ---- record -----------------------------------------------------------------------
    std::vector<PortAccess> accesses;
    std::vector<SentCommand> sent; // every vector with the words after it, status vectors included

    /* The commands sent, without status reads (those of idle waits). */
    std::vector<SentCommand> Commands() const;
    /* Vectors in order, status reads included. */
    std::vector<uint32_t> Vectors() const;
    int StatusReads() const;
    /* The one command sent besides status reads; a failure is added when there were more or
       none, and an empty command returned for none. */
    SentCommand OnlyCommand() const;
    /* Writes to one port offset, in order. */
    std::vector<uint16_t> WritesTo(uint16_t offset) const;
    /* Accesses of the given width at base+6 (the data path of the block transfers). */
    long DataAccesses(uint8_t width) const;
    /* Forgets the record and restarts the counts of acceptWords and replyWords. */
    void Clear();

    // ---- the device -------------------------------------------------------------------
    uint8_t In8(uint16_t offset) override;
    void Out8(uint16_t offset, uint8_t value) override;
    uint16_t In16(uint16_t offset) override;
    void Out16(uint16_t offset, uint16_t value) override;

  private:
    uint8_t icr_ = 0;
    uint8_t cvr_ = 0x12;
    uint8_t tx_[3] = {0, 0, 0}; // bytes written to base+5..7 for the word being sent
    uint8_t ReadByte(uint16_t offset);
    void WriteByte(uint16_t offset, uint8_t value);
    bool RxFull() const;
    bool TxEmpty() const;
    void TakeWord();
    long wordsTaken_ = 0;
    long repliesGiven_ = 0;
};

/* "v19: 000002 000001 ..." per command, for failure messages. */
std::string Describe(const std::vector<SentCommand> &cmds);

/* A test on a fresh platform with the scripted DSP at kBase, and a temporary directory. */
class ScriptDspTest : public QvDirTest {
  protected:
    static constexpr int16_t kBase = 0x300;
    ScriptDsp dsp;
    void SetUp() override {
        QvDirTest::SetUp();
        ASSERT_TRUE(PlatBusAttach(kBase, 8, &dsp));
    }
    void TearDown() override {
        PlatBusDetach(&dsp);
        QvDirTest::TearDown();
    }
    /* The virtual milliseconds a call takes. */
    template <typename F> DWORD TimeOf(F f) {
        DWORD start = ElapsedTimeSince(0);
        f();
        return ElapsedTimeSince(start);
    }
};

#endif
