// Disk and buffer commands on the scripted DSP: header words, sector data in both bus widths,
// sector status handling, the bus-width test, and the bounds on waits the protocol leaves
// open.
#include <cstring>
#include <vector>

#include "scriptdsp.h"

namespace {

// A sector is 512 bytes, that is 256 words of 16 bits.
constexpr int kSectWords = 256;

// The DSP words of one sector: word i carries (tag << 8 | i) in bits 15..0.
std::vector<uint32_t> SectorWords(int tag) {
    std::vector<uint32_t> w;
    // The upper byte names the sector and the lower one the position, so swapped bytes, a shifted
    // word and a mixed-up sector each show in the result.
    for (int i = 0; i < kSectWords; ++i)
        w.push_back(static_cast<uint32_t>((tag << 8) | (i & 0xFF)));
    return w;
}

class DspDiskTest : public ScriptDspTest {
  protected:
    // Nonzero selects 16-bit data accesses for this port and 0 selects 8-bit ones. Tests that
    // depend on the width set it themselves before the transfer.
    void SetWidth(int16_t f) { QvSet16bIO(kBase, f); }
};

// Vectors() includes the status request 0x17 of the idle wait, which Commands() filters out; the
// order shows that the wait comes before the command.
TEST_F(DspDiskTest, InitDriveReportsTheSizeAfterAnIdleWait) {
    dsp.Reply({0x200000});
    EXPECT_EQ(0x200000u, Dsp1InitDrive(kBase));
    EXPECT_EQ((std::vector<uint32_t>{0x17, 0x1B}), dsp.Vectors());
    EXPECT_EQ((std::vector<SentCommand>{{0x1B, {0}}}), dsp.Commands());
}

// With no reply queued, the size read runs into its time limit, and the drive size is then
// reported as 0.
TEST_F(DspDiskTest, InitDriveGivesTheDriveTwentySeconds) {
    DWORD spent = TimeOf([&] { EXPECT_EQ(0u, Dsp1InitDrive(kBase)); });
    EXPECT_GE(spent, 20000u);
    EXPECT_LT(spent, 20100u);
}

TEST_F(DspDiskTest, RecalibrationAndItsStatus) {
    EXPECT_EQ(1u, Dsp1RecalibrateDrive(kBase));
    EXPECT_EQ((std::vector<SentCommand>{{0x1B, {1}}}), dsp.Commands());
    dsp.Clear();
    dsp.Reply({0x0007});
    EXPECT_EQ(7, Dsp1GetDiskRecalStat(kBase));
    EXPECT_EQ((std::vector<SentCommand>{{0x18, {2}}}), dsp.sent) << "no idle wait before the recalibration status";
}

// The replies are a ready word, then 256 data words and a status for each sector. The third status
// is 0, so the result is 2 although the third sector's data is already in the buffer. Callers must
// go by the count and not by what the buffer holds.
TEST_F(DspDiskTest, ReadStopsAtTheFirstBadSectorWhichIsStoredButNotCounted) {
    for (int16_t width : {1, 0}) {
        SCOPED_TRACE(width ? "16-bit" : "8-bit");
        SetWidth(width);
        dsp.Clear();
        dsp.replies.clear();
        dsp.Reply({0x000001}); // ready word
        for (int s = 1; s <= 3; ++s) {
            dsp.Reply(SectorWords(0x10 + s));
            dsp.Reply({s == 3 ? 0u : 1u});
        }
        // The fill pattern makes untouched sectors visible: five are asked for and only three may
        // be overwritten.
        std::vector<int16_t> buf(5 * kSectWords, 0x5A5A);
        EXPECT_EQ(2u, Dsp1DiskReadSect(kBase, (1u << 24) + 5, 5, buf.data()));
        EXPECT_EQ((std::vector<SentCommand>{{0x1B, {2, 5, 5}}}), dsp.Commands())
            << "the start sector goes out in 24 bits";
        EXPECT_TRUE(dsp.replies.empty());
        const auto *bytes = reinterpret_cast<const uint8_t *>(buf.data());
        for (int s = 0; s < 3; ++s) {
            SCOPED_TRACE(testing::Message() << "sector " << s);
            EXPECT_EQ(0x11 + s, bytes[s * 512]) << "DSP bits 15..8 are the first byte in memory";
            EXPECT_EQ(0x00, bytes[s * 512 + 1]);
            EXPECT_EQ(0x11 + s, bytes[s * 512 + 2 * 255]);
            EXPECT_EQ(0xFF, bytes[s * 512 + 2 * 255 + 1]);
        }
        EXPECT_EQ(0x5A, bytes[3 * 512]) << "no fourth sector is moved";
        // The ready and status words do not count as 16-bit data accesses, so three sectors give
        // exactly 768.
        EXPECT_EQ(width ? 3L * kSectWords : 0L, dsp.DataAccesses(16)) << "one 16-bit access per data word, or none";
    }
}

TEST_F(DspDiskTest, WriteSendsTheFirstMemoryByteInBits15To8) {
    for (int16_t width : {1, 0}) {
        SCOPED_TRACE(width ? "16-bit" : "8-bit");
        SetWidth(width);
        dsp.Clear();
        // One word comes ahead of the two sector statuses. It is 0 here and the write still counts
        // both sectors, so its value is not judged as a status.
        dsp.Reply({0, 1, 1});
        std::vector<uint8_t> buf(2 * 512);
        for (size_t i = 0; i < buf.size(); ++i)
            buf[i] = static_cast<uint8_t>(i * 7);
        buf[0] = 0x12;
        buf[1] = 0x34;
        EXPECT_EQ(2u, Dsp1DiskWriteSect(kBase, 9, 2, reinterpret_cast<const int16_t *>(buf.data())));
        const auto w = dsp.OnlyCommand().words;
        ASSERT_EQ(3u + 2 * kSectWords, w.size());
        EXPECT_EQ((std::vector<uint32_t>{3, 9, 2}), std::vector<uint32_t>(w.begin(), w.begin() + 3));
        EXPECT_EQ(0x001234u, w[3]);
        // The last word is built from bytes 1022 and 1023, 0xF2 and 0xF9, giving 0xF2F9; a byte
        // lost or doubled on the way would shift it.
        EXPECT_EQ(static_cast<uint32_t>((buf[1022] << 8) | buf[1023]), w.back());
    }
}

// The second reply is bait: with no sectors to move, neither data nor a status may be read.
TEST_F(DspDiskTest, ZeroSectorsExchangeTheHeaderAndTheReadyWordOnly) {
    dsp.Reply({0x000001, 0x777777});
    int16_t n = 0;
    EXPECT_EQ(0u, Dsp1DiskReadSect(kBase, 0, 0, &n));
    EXPECT_EQ((std::vector<SentCommand>{{0x1B, {2, 0, 0}}}), dsp.Commands());
    EXPECT_EQ(1u, dsp.replies.size()) << "only the ready word is read";
}

// A good sector uses 257 reply words, 256 of data and one status. After the ready word, 257 + 100
// words stop inside the second sector and 257 + 256 stop just before its status, so both return 1.
// The two differ in the limit that ends them, the block wait for data and the reply wait for a
// single word.
TEST_F(DspDiskTest, SectorTransfersGiveUpOnACardThatFallsSilent) {
    SetWidth(1);
    std::vector<int16_t> buf(3 * kSectWords);
    struct Case {
        const char *name;
        long replyWords; // how many reply words the card hands out
        DWORD result;
        DWORD minMs;
    } cases[] = {
        {"no ready word", 0, 0, QV_REPLY_WAIT_MS},
        {"silent in the second sector", 1 + 257 + 100, 1, QV_BLOCK_WAIT_MS},
        {"no status for the second sector", 1 + 257 + 256, 1, QV_REPLY_WAIT_MS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dsp.Clear();
        dsp.replies.clear();
        dsp.replyWords = 1 + c.replyWords; // the idle wait's status reply first
        dsp.Reply({1});
        for (int s = 0; s < 3; ++s) {
            dsp.Reply(SectorWords(s));
            dsp.Reply({1});
        }
        DWORD result = 99;
        DWORD spent = TimeOf([&] { result = Dsp1DiskReadSect(kBase, 0, 3, buf.data()); });
        EXPECT_EQ(c.result, result) << "the good sectors before the silence";
        EXPECT_GE(spent, c.minMs);
        EXPECT_LT(spent, c.minMs + 1000) << "one bounded wait, then the command ends";
    }
    dsp.replyWords = -1;
    dsp.replies.clear();
    dsp.Clear();
    dsp.Reply({1});
    // The card stops taking words inside the first sector, so no sector is complete and the count
    // is 0.
    dsp.acceptWords = 3 + 10; // the header, then ten data words
    EXPECT_EQ(0u, Dsp1DiskWriteSect(kBase, 0, 1, buf.data()));
}

// The count goes out in words, 256 for each sector. 255 sectors make 65280, the largest whole
// number of sectors whose word count fits in 16 bits; 256 would make 65536. The replies hold data
// alone, as these transfers have no ready word and no sector status.
TEST_F(DspDiskTest, BufferTransfersCountWordsInSixteenBits) {
    SetWidth(1);
    struct Case {
        WORD sectors;
        uint32_t words;
    } cases[] = {{1, 256}, {100, 25600}, {255, 65280}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sectors << " sectors");
        dsp.Clear();
        std::vector<int16_t> buf(c.sectors * kSectWords, 0);
        for (uint32_t i = 0; i < c.words; ++i)
            dsp.Reply({i & 0xFFFF});
        EXPECT_EQ(1, Dsp1ReadBuf(kBase, c.sectors, buf.data()));
        EXPECT_EQ((std::vector<SentCommand>{{0x1B, {5, c.words}}}), dsp.Commands());
        EXPECT_TRUE(dsp.replies.empty()) << "all data words are read";
        EXPECT_EQ(static_cast<long>(c.words), dsp.DataAccesses(16)) << "one 16-bit access per word";

        dsp.Clear();
        EXPECT_EQ(1, Dsp1WriteBuf(kBase, c.sectors, buf.data()));
        auto cmds = dsp.Commands();
        ASSERT_EQ(1u, cmds.size());
        EXPECT_EQ(2 + c.words, cmds[0].words.size());
        EXPECT_EQ(6u, cmds[0].words[0]);
        EXPECT_EQ(c.words, cmds[0].words[1]);
    }
}

// The read gets no data at all and gives up after one block wait. The write gets its code and
// count accepted but no data word, and must report failure too.
TEST_F(DspDiskTest, BufferTransfersFailWhenTheBlockDoesNotMove) {
    SetWidth(1);
    std::vector<int16_t> buf(kSectWords);
    DWORD spent = TimeOf([&] { EXPECT_EQ(0, Dsp1ReadBuf(kBase, 1, buf.data())); });
    EXPECT_GE(spent, QV_BLOCK_WAIT_MS);
    EXPECT_LT(spent, QV_BLOCK_WAIT_MS + 100);
    dsp.acceptWords = 2; // the header only
    EXPECT_EQ(0, Dsp1WriteBuf(kBase, 1, buf.data()));
}

// The start is cut to its low 24 bits, so (1 << 24) + 5 goes out as 5. No sector data crosses the
// bus, only three words for each command.
TEST_F(DspDiskTest, DiskToBufferCommandsSendStartAndCount) {
    EXPECT_EQ(1, Dsp1DiskReadSect2Buf(kBase, (1u << 24) + 5, 248));
    EXPECT_EQ(1, Dsp1DiskWriteSectFromBuf(kBase, 0x123456, 7));
    EXPECT_EQ((std::vector<SentCommand>{{0x1B, {4, 5, 248}}, {0x1B, {7, 0x123456, 7}}}), dsp.Commands());
    EXPECT_EQ(2, dsp.StatusReads()) << "both wait for idle";
}

// The test writes a sector to the buffer, reads it back and compares. Word 77 should return as
// 0x4D00; the second case sends 0x4C00, and that single changed bit is enough to fall back to 8
// bits.
TEST_F(DspDiskTest, BusWidthTestKeepsSixteenBitsOnlyWhenTheSectorComesBackUnchanged) {
    struct Case {
        const char *name;
        int changed; // index of a word the card changes, or -1
        int16_t expected;
    } cases[] = {{"echoed", -1, 1}, {"one word changed", 77, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the opposite of the expected width, so the right answer cannot be
        // a setting left as it was.
        SetWidth(c.expected ? 0 : 1);
        dsp.Clear();
        dsp.replies.clear();
        // Word i of the buffer holds i; its first memory byte travels in bits 15..8.
        for (int i = 0; i < kSectWords; ++i)
            dsp.Reply({static_cast<uint32_t>(i << 8) ^ (i == c.changed ? 0x0100u : 0u)});
        EXPECT_EQ(c.expected, CheckPC16To8bIO(kBase));
        EXPECT_EQ(c.expected, Qv16bIO(kBase));
        auto cmds = dsp.Commands();
        ASSERT_EQ(2u, cmds.size());
        EXPECT_EQ(6u, cmds[0].words[0]);
        EXPECT_EQ(0x000100u, cmds[0].words[3]) << "word 1 written in 16-bit accesses";
        EXPECT_EQ((std::vector<uint32_t>{5, 256}), cmds[1].words);
        // 256 words out and 256 back, all in 16-bit accesses even when the port was set to 8 bits
        // beforehand.
        EXPECT_EQ(2L * kSectWords, dsp.DataAccesses(16)) << "the test itself runs in 16 bits";
    }
}

// A transfer that fails counts like a sector that came back changed: the card accepts no word, and
// the port is left in 8-bit mode.
TEST_F(DspDiskTest, BusWidthTestOnASilentCardEndsInEightBits) {
    dsp.acceptWords = 0;
    EXPECT_EQ(0, CheckPC16To8bIO(kBase));
    EXPECT_EQ(0, Qv16bIO(kBase));
}

} // namespace
