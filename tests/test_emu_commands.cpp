// Word counts of every command: the card takes exactly the listed words, answers exactly the
// listed replies, ends the exchange and stays in step; with the command's module missing it
// answers zeros of the same count.
#include <string>
#include <vector>

#include "emucard.h"

namespace {

struct Case {
    uint8_t vector;
    int number; // -1: none
    std::vector<uint32_t> words;
    size_t replies;
};

std::vector<uint32_t> Words(size_t n, uint32_t v = 0) { return std::vector<uint32_t>(n, v); }
std::vector<uint32_t> Cat(std::vector<uint32_t> a, const std::vector<uint32_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Counts as the command set lists them (words after the number).
const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = {
        {20, -1, {}, 2},
        {21, -1, {}, 4},
        {22, -1, {}, 2},
        {23, -1, {}, 1},
        {28, -1, {}, 0},
        {24, 0, {}, 2},
        {24, 1, {}, 2},
        {24, 2, {}, 1},
        {24, 3, {}, 1},
        {24, 4, {}, 64},
        {24, 5, {0, 5}, 5},
        {24, 6, {1, 0, 3}, 18},
        {24, 7, {}, 6},
        {24, 8, {3, 100, 0, 0, 0, 0}, 6},
        {24, 8, {0x4003, 100, 0, 0, 0, 0}, 6}, // the count's low 14 bits
        {24, 9, {}, 1},
        {24, 10, {}, 1},
        {24, 11, {1}, 1},
        {24, 12, {1}, 1},
        {24, 13, {}, 1},
        {24, 14, {4}, 4},
        {24, 14, {0}, 0},
        {25, 0, {1}, 0},
        {25, 1, Cat({0}, Words(16, 0xFF0000)), 0},
        {25, 2, {1, 0x800000}, 0},
        {25, 3, {1, 64}, 0},
        {25, 4, {0, 0}, 0},
        {25, 5, {0, 0, 0}, 0},
        {25, 6, {0xC0}, 0},
        {25, 7, {0, 441, 0, 100, 0, 0}, 0},
        {25, 8, {0, 1000, 0, 12000, 0xF20400}, 0},
        {25, 9, {0x20}, 0},
        {25, 10, {22050, 0}, 0},
        {25, 11, Cat({8}, Words(16, 0x800000)), 0},
        {25, 12, Cat({1, 0, 2}, Words(12, 0x000100)), 0},
        {25, 13, Words(64), 0},
        {25, 14, Cat({0, 3}, Words(3, 7)), 0},
        {25, 15, Cat({2}, Words(8)), 0},
        {25, 16, {5, 0}, 0},
        {25, 17, {3, 1, 2, 3, 4}, 0},
        {25, 18, {1, 1, 2, 3}, 0},
        {25, 19, {}, 0},
        {25, 20, {0}, 0},
        {25, 21, {0}, 0},
        {26, 0, {0, 0}, 0},
        {26, 1, Words(4), 0},
        {26, 2, Words(9), 0},
        {26, 3, {}, 0},
        {26, 4, {1}, 0},
        {26, 5, {}, 0},
        {26, 6, Cat(Words(7), {0x000F}), 0},
        {26, 7, Words(6), 0},
        {26, 8, Words(7), 0},
        {26, 9, Words(7), 0},
        {26, 10, Words(6), 0},
        {26, 11, {}, 0},
        {27, 0, {}, 1},
        {27, 1, {}, 0},
        {27, 4, {200, 2}, 0},
        {27, 7, {200, 2}, 0},
    };
    return cases;
}

std::string Name(const Case &c) {
    return "vector " + std::to_string(c.vector) + (c.number >= 0 ? " number " + std::to_string(c.number) : "") +
           " with " + std::to_string(c.words.size()) + " words";
}

class EmuCommandsTest : public EmuCardTest {
  protected:
    // Sends one case and checks that it ends exactly where the list says; returns the replies.
    std::vector<uint32_t> Exchange(const Case &c) {
        size_t lines = Trace().size();
        std::vector<uint32_t> sent = c.words;
        if (c.number >= 0)
            sent.insert(sent.begin(), static_cast<uint32_t>(c.number));
        EXPECT_TRUE(SendVector(c.vector)) << "vector not taken";
        EXPECT_TRUE(SendWords(sent)) << "a word was not taken";
        // Drive start-up takes its time; everything else answers at once.
        std::vector<uint32_t> r = ReadWords(c.replies, config_.drive_startup_ms + 1000);
        EXPECT_EQ(r.size(), c.replies) << "replies";
        PlatClockAdvance(5);
        EXPECT_FALSE(ReplyWaiting()) << "a reply word more than listed";
        EXPECT_EQ(_inp(kPort + 2) & 0x02, 0x02) << "transmit registers not empty: a word not taken";
        EXPECT_EQ(Trace().size(), lines + 1) << "the exchange did not end with its last listed word";
        if (Trace().size() == lines + 1) {
            EXPECT_EQ(Trace().back().find("incomplete"), std::string::npos) << Trace().back();
        }
        EXPECT_NE(Status(), -1) << "the card is out of step after the command";
        return r;
    }
};

TEST_F(EmuCommandsTest, EveryCommandTakesAndAnswersItsListedWords) {
    LoadFirmware();
    for (const Case &c : Cases()) {
        SCOPED_TRACE(Name(c));
        Exchange(c);
        PlatClockAdvance(1000); // background work of the disk-buffer commands ends
    }
}

TEST_F(EmuCommandsTest, WithoutTheModuleCommandsAnswerZerosOfTheSameCount) {
    ASSERT_TRUE(LoadProgramFile(FirmwarePath(0)));
    ASSERT_TRUE(Card().ProgramRunning());
    for (const Case &c : Cases()) {
        SCOPED_TRACE(Name(c));
        std::vector<uint32_t> r = Exchange(c);
        if (c.vector == 23)
            continue; // program 0 answers the status itself
        EXPECT_EQ(r, Words(c.replies)) << "replies of a command nothing implements";
    }
}

TEST_F(EmuCommandsTest, ModuleCommandsAnswerOnlyWhereImplemented) {
    LoadFirmware();
    // Module 1 runs: the restore status of module 2 is taken and answered with 0.
    ASSERT_TRUE(Command(25, {13}, 0, nullptr));
    std::vector<uint32_t> r;
    ASSERT_TRUE(Command(24, {0}, 2, &r));
    EXPECT_EQ(r, (std::vector<uint32_t>{0x3D4E5F, 0x0A1B2C})) << "serial: second reply word printed first";
    ASSERT_TRUE(LoadModuleFile(FirmwarePath(2)));
    ASSERT_EQ(Card().Module(), 2);
    ASSERT_TRUE(Command(24, {0}, 2, &r));
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0})) << "module 2 has no serial number read";
    ASSERT_TRUE(Command(26, {4, 1}, 0, nullptr)); // start restore with the flag
    ASSERT_TRUE(Command(24, {3}, 1, &r));
    EXPECT_EQ(r[0], 1u) << "restore status of module 2";
}

TEST_F(EmuCommandsTest, UnknownNumberTakesNoMoreWords) {
    LoadFirmware(false);
    ASSERT_TRUE(SendVector(24));
    ASSERT_TRUE(SendWord(15));
    ASSERT_TRUE(SendWord(1)) << "the first word stays in the registers";
    EXPECT_EQ(_inp(kPort + 2) & 0x02, 0) << "and is not taken";
    EXPECT_EQ(Status(), 0) << "the next vector puts the card back in step";
}

TEST_F(EmuCommandsTest, VectorCutsAnUnfinishedExchange) {
    LoadFirmware(false);
    ASSERT_TRUE(SendVector(25));
    ASSERT_TRUE(SendWords({1, 0, 0xFF00})); // MIDI configuration cut after 3 of 17 words
    EXPECT_EQ(Status(), 0);
    auto t = Trace();
    ASSERT_GE(t.size(), 2u);
    EXPECT_NE(t[t.size() - 2].find("v25 n1 > 000000 00FF00 < (incomplete)"), std::string::npos) << t[t.size() - 2];
}

TEST_F(EmuCommandsTest, SilentFirmwareTakesWordsAndAnswersNothing) {
    Card().Config().silent_firmware = true;
    LoadFirmware(false);
    ASSERT_TRUE(SendVector(23));
    uint32_t w;
    EXPECT_FALSE(ReadWord(&w, 100));
    ASSERT_TRUE(SendVector(25));
    EXPECT_TRUE(SendWords({2, 1, 0})) << "words are still taken";
}

TEST_F(EmuCommandsTest, SettingsReadBack) {
    LoadFirmware(false);
    std::vector<uint32_t> r;
    ASSERT_TRUE(Command(25, {2, 3, 0xFFFF00}, 0, nullptr)); // track 3 volume 1
    ASSERT_TRUE(Command(24, {11, 3}, 1, &r));
    EXPECT_EQ(r[0], 0xFFFF00u) << "track volume read-back";
    ASSERT_TRUE(Command(25, {3, 8, 100}, 0, nullptr));
    ASSERT_TRUE(Command(24, {12, 8}, 1, &r));
    EXPECT_EQ(r[0], 100u) << "track pan read-back";
    // Two runs on track 2: ss 0x12345678, len 0x10, codes 1 and 2; then 0 .. 5 of the second.
    std::vector<uint32_t> runs = {0x567800, 0x123400, 0x001000, 0x000000, 0x000100, 0x000200,
                                  0x000100, 0x000200, 0x000300, 0x000400, 0x000500, 0x000600};
    ASSERT_TRUE(Command(25, Cat({12, 2, 0, 2}, runs), 0, nullptr));
    ASSERT_TRUE(Command(24, {6, 2, 0, 2}, 12, &r));
    EXPECT_EQ(r, runs) << "play list read-back";
}

} // namespace

// The trace shows a missing idle wait: an idle-wait command sent while a busy bit is set is
// marked, one sent once the card is idle is not, and a command without an idle wait never is.
TEST_F(EmuCommandsTest, TraceMarksAnIdleWaitCommandSentWhileBusy) {
    LoadFirmware();
    ASSERT_TRUE(Command(27, {1}, 0, nullptr)); // recalibration: busy for a while
    ASSERT_NE(Status() & 0x04, 0) << "recalibration busy";
    const std::vector<uint32_t> envelopes = {8, 1, 100, 0, 0, 0, 0};
    ASSERT_TRUE(Command(24, envelopes, 2, nullptr));
    EXPECT_NE(Trace().back().find("v24 n8 "), std::string::npos) << Trace().back();
    EXPECT_NE(Trace().back().find("(sent busy)"), std::string::npos) << Trace().back();
    ASSERT_TRUE(Command(25, {2, 3, 0xFFFF00}, 0, nullptr)); // no idle wait
    EXPECT_EQ(Trace().back().find("(sent busy)"), std::string::npos) << Trace().back();
    PlatClockAdvance(1000);
    ASSERT_EQ(Status() & 0x3F, 0) << "idle again";
    ASSERT_TRUE(Command(24, envelopes, 2, nullptr));
    EXPECT_EQ(Trace().back().find("(sent busy)"), std::string::npos) << Trace().back();
}
