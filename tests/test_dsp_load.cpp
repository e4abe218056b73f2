// The program loaders on the scripted DSP, with program files written into a temporary
// directory on the search path: what goes over the wire, and every failure with what it
// leaves behind.
#include <string>
#include <vector>

#include "scriptdsp.h"

namespace {

// Builds a file the loaders accept: three header bytes, the body, and two trailer bytes, so the
// size is that of the body plus 5.
std::vector<uint8_t> Program(const std::vector<uint8_t> &body) {
    std::vector<uint8_t> f(body.size() + 5, 0xEE); // the trailer bytes 0xEE are never sent
    f[0] = 0x10;
    f[1] = 0xF3;
    f[2] = 0x29;
    for (size_t i = 0; i < body.size(); ++i)
        f[3 + i] = body[i];
    return f;
}

// The results tell where a load stopped: -9 for the file, -7 for its buffer, -10 for the presence
// test and -12 for a vector or word the card did not take.
class DspLoadTest : public ScriptDspTest {
  protected:
    int liveBefore = 0;
    void SetUp() override {
        ScriptDspTest::SetUp();
        PlatAddSearchDir(dir.c_str());
        // Taken last, so blocks that the set-up itself holds belong to the baseline and do not
        // count as leaks of the loaders.
        liveBefore = PlatLocalLiveBlocks();
    }
    void Write(const std::string &name, const std::vector<uint8_t> &bytes) {
        // Building the string from iterators keeps zero bytes, which a C string would end at.
        Put(name, std::string(bytes.begin(), bytes.end()));
    }
    // Called after failures as well as successes, because each way out of a loader has to release
    // the buffer and close the file.
    void ExpectNothingLeft() {
        EXPECT_EQ(liveBefore, PlatLocalLiveBlocks()) << "the file buffer is freed";
        EXPECT_EQ(0, PlatOpenFileCount()) << "the file is closed";
    }
};

TEST_F(DspLoadTest, MissingOrForeignFileIsRefusedBeforeTheCardIsTouched) {
    EXPECT_EQ(-9, DspLoadBin(kBase, "QV8117b0.l56", 0, 2000));
    EXPECT_EQ(-9, DspReloadModule(kBase, "QV8117b1.l56", 2000));
    // Only the third byte is wrong, 0x2A for 0x29, and the length is above the minimum, so the
    // refusal rests on the header alone.
    Write("bad.l56", {0x10, 0xF3, 0x2A, 1, 2, 3, 4, 5});
    EXPECT_EQ(-9, DspLoadBin(kBase, "bad.l56", 0, 2000));
    EXPECT_EQ(-9, DspReloadModule(kBase, "bad.l56", 2000));
    // Two bytes do not even fill the header, and the loader must refuse them without relying on a
    // third.
    Write("tiny.l56", {0x10, 0xF3});
    EXPECT_EQ(-9, DspLoadBin(kBase, "tiny.l56", 0, 2000));
    // The file is checked before the presence test, so a bad file leaves the state of the card as
    // it was.
    EXPECT_TRUE(dsp.accesses.empty()) << "no port was touched";
    ExpectNothingLeft();
}

// The context pointer is the vector given to PlatSetMessageSink. Each text is copied into a
// string, so it need not outlive the call.
void Collect(void *ctx, const char *text) { static_cast<std::vector<std::string> *>(ctx)->push_back(text); }

TEST_F(DspLoadTest, EveryRefusalTellsTheApplicationWhichFileAndWhere) {
    std::vector<std::string> said;
    PlatSetMessageSink(Collect, &said);
    ::setenv("QV117B_FIRMWARE_PATH", "/nonexistent/fw-a:/nonexistent/fw-b", 1);
    EXPECT_EQ(-9, DspLoadBin(kBase, "QV8117b0.l56", 0, 2000));
    ::unsetenv("QV117B_FIRMWARE_PATH");
    ASSERT_EQ(1u, said.size());
    // rfind with position 0 looks at the start only, so the message has to begin with this text.
    EXPECT_EQ(0u, said[0].rfind("QV8117b0.l56 not found; searched ", 0)) << said[0];
    // The path variable is split at the colon, and its two directories are listed along with the
    // one added in SetUp.
    for (const std::string &d : {dir, std::string("/nonexistent/fw-a"), std::string("/nonexistent/fw-b")})
        EXPECT_NE(std::string::npos, said[0].find(d)) << d << " in " << said[0];
    Write("bad.l56", {0x10, 0xF3, 0x2A, 1, 2, 3, 4, 5});
    EXPECT_EQ(-9, DspLoadBin(kBase, "bad.l56", 0, 2000));
    ASSERT_EQ(2u, said.size());
    EXPECT_NE(std::string::npos, said[1].find(dir + "/bad.l56: not a program file")) << said[1];
    // The sink holds a pointer to the local vector, so it is taken out before that vector goes
    // away.
    PlatSetMessageSink(nullptr, nullptr);
}

TEST_F(DspLoadTest, ProgramZeroGoesOutOneByteAWordAfterThePresenceTest) {
    Write("p0.l56", Program({0x01, 0x02, 0x03}));
    DWORD spent = TimeOf([&] { EXPECT_EQ(0, DspLoadBin(kBase, "p0.l56", 0, 2000)); });
    EXPECT_EQ((std::vector<SentCommand>{{0x12, {1, 2, 3}}}), dsp.sent) << "the trailer 0xEE is never sent";
    // The presence test clears a pending command, parks 0x12 and initialises the interface.
    EXPECT_EQ((std::vector<uint16_t>{0x12, 0x12, 0x92}), dsp.WritesTo(1));
    EXPECT_EQ((std::vector<uint16_t>{0x80}), dsp.WritesTo(0));
    // The lower bound proves the pause, and the upper one that it is taken just once.
    EXPECT_GE(spent, 100u) << "the boot code gets 100 ms after the vector";
    EXPECT_LT(spent, 150u);
    ExpectNothingLeft();
}

// The smallest valid file: 5 bytes less 3 of header and 2 of trailer leave an empty body, which
// still counts as a load.
TEST_F(DspLoadTest, FiveByteFileSendsTheVectorAndNoWord) {
    Write("p0.l56", Program({}));
    EXPECT_EQ(0, DspLoadBin(kBase, "p0.l56", 0, 2000));
    EXPECT_EQ((std::vector<SentCommand>{{0x12, {}}}), dsp.sent);
}

TEST_F(DspLoadTest, AbsoluteFormSendsThreeByteWordsFirst) {
    std::vector<uint8_t> body;
    for (int i = 0; i < 512; ++i) {
        // Word 258 is 0x0102, so its bytes are 02, 01, A5 and it must arrive as 0xA50102. Bytes
        // joined in the wrong order would give 0x0201A5.
        body.push_back(static_cast<uint8_t>(i)); // least significant byte first
        body.push_back(static_cast<uint8_t>(i >> 8));
        body.push_back(0xA5);
    }
    body.push_back(0x77);
    body.push_back(0x88);
    Write("abs.l56", Program(body));
    EXPECT_EQ(0, DspLoadBin(kBase, "abs.l56", 1, 2000));
    ASSERT_EQ(1u, dsp.sent.size());
    const auto &w = dsp.sent[0].words;
    // The 1536 bytes of the absolute part make 512 words, and the two bytes behind it one word
    // each.
    ASSERT_EQ(514u, w.size());
    EXPECT_EQ(0xA50000u, w[0]);
    EXPECT_EQ(0xA50102u, w[258]);
    EXPECT_EQ(0xA501FFu, w[511]);
    EXPECT_EQ(0x77u, w[512]) << "bytes after the absolute part go one per word";
    EXPECT_EQ(0x88u, w[513]);

    Write("short.l56", Program({1, 2, 3}));
    // A body of 3 bytes is far below the 1536 that the absolute form takes first, so the file is
    // refused with the code for a bad file.
    EXPECT_EQ(-9, DspLoadBin(kBase, "short.l56", 1, 2000)) << "too short for the absolute form";
}

TEST_F(DspLoadTest, NoCardAtThePortFailsThePresenceTestInAboutATenthOfASecond) {
    Write("p0.l56", Program({1}));
    const int16_t kEmpty = 0x340;
    DWORD spent = TimeOf([&] { EXPECT_EQ(-10, DspLoadBin(kEmpty, "p0.l56", 0, 2000)); });
    EXPECT_GE(spent, 100u);
    EXPECT_LT(spent, 120u);
    EXPECT_TRUE(dsp.accesses.empty());
    ExpectNothingLeft();
}

TEST_F(DspLoadTest, PresenceNeedsTheInterfaceToReadBack) {
    EXPECT_EQ(1, DspPresent(kBase));
    // With nothing on the bus the same port must fail, so the 1 before it came from what the
    // device read back.
    PlatBusDetach(&dsp);
    EXPECT_EQ(0, DspPresent(kBase));
    ASSERT_TRUE(PlatBusAttach(kBase, 8, &dsp));
}

TEST_F(DspLoadTest, VectorNotTakenFailsWithNoWordSent) {
    Write("p0.l56", Program({1, 2}));
    dsp.stuck = true;
    // A busy host-command bit already fails the presence test of program 0.
    EXPECT_EQ(-10, DspLoadBin(kBase, "p0.l56", 0, 2000));
    // A module load has no presence test, so here the stuck card is first noticed when a vector is
    // not taken, and the code differs.
    EXPECT_EQ(-12, DspReloadModule(kBase, "p0.l56", 2000));
    EXPECT_TRUE(dsp.WritesTo(7).empty());
    ExpectNothingLeft();
}

TEST_F(DspLoadTest, WordNotTakenParksTheLoadVectorForProgramZeroOnly) {
    Write("p.l56", Program({1, 2, 3, 4}));
    dsp.acceptWords = 2;
    EXPECT_EQ(-12, DspLoadBin(kBase, "p.l56", 0, 2000));
    EXPECT_EQ((std::vector<SentCommand>{{0x12, {1, 2}}}), dsp.sent) << "the words before it were sent";
    // Earlier writes of the vector carry bit 0x80, as in 0x92. The last one must be plain 0x12.
    EXPECT_EQ(0x12, dsp.WritesTo(1).back()) << "0x12 without the host-command bit after the failure";
    ExpectNothingLeft();

    dsp.Clear();
    // The limit is set again after Clear for the second load, which must fail at the same third
    // word.
    dsp.acceptWords = 2;
    EXPECT_EQ(-12, DspReloadModule(kBase, "p.l56", 2000));
    EXPECT_EQ((std::vector<uint32_t>{0x17, 0x13}), dsp.Vectors());
    EXPECT_EQ((std::vector<uint16_t>{0x97, 0x93}), dsp.WritesTo(1)) << "base+1 is not written after a module word";
    ExpectNothingLeft();
}

TEST_F(DspLoadTest, ModuleWaitsForIdleThenGoesOutWithoutAPause) {
    Write("m1.l56", Program({9, 8, 7}));
    // Two busy answers and then an idle one make three status vectors before the load vector 0x13.
    dsp.statuses = {0x01, 0x01};
    DWORD spent = TimeOf([&] { EXPECT_EQ(0, DspReloadModule(kBase, "m1.l56", 2000)); });
    EXPECT_EQ((std::vector<uint32_t>{0x17, 0x17, 0x17, 0x13}), dsp.Vectors());
    EXPECT_EQ((std::vector<SentCommand>{{0x13, {9, 8, 7}}}), dsp.Commands());
    // Well below the 100 ms that program 0 waits after its vector, so a module load has no such
    // pause.
    EXPECT_LT(spent, 10u);
    ExpectNothingLeft();
}

TEST_F(DspLoadTest, NoLocalHeapForTheBufferClosesTheFile) {
    Write("p0.l56", Program({1, 2, 3}));
    PlatFailLocalAlloc(1, 0);
    EXPECT_EQ(-7, DspLoadBin(kBase, "p0.l56", 0, 2000));
    ExpectNothingLeft();
    // The failure is armed again, once for each loader. That no port was touched at the end shows
    // that the buffer is allocated before the card is addressed.
    PlatFailLocalAlloc(1, 0);
    EXPECT_EQ(-7, DspReloadModule(kBase, "p0.l56", 2000));
    ExpectNothingLeft();
    EXPECT_TRUE(dsp.accesses.empty());
}

TEST_F(DspLoadTest, ResetWritesTheVectorPositionAndWaits) {
    DWORD spent = TimeOf([&] { DspReset(kBase); });
    // Port 3 receives the 0 once, and the call returns only after the card has had its 100 ms.
    EXPECT_EQ((std::vector<uint16_t>{0}), dsp.WritesTo(3));
    EXPECT_GE(spent, 100u);
}

} // namespace
