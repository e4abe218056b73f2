// The host link on a register-level test device: command vectors, word forms and orders,
// block data in both widths, time-outs on the virtual clock, the tick and the byte swap.
#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "qvtest.h"

namespace {

// Drives the host-port functions against fake devices on the bus and compares the byte accesses
// they log, the data moved and the time spent. RegDevice answers from fields that a test sets;
// RunDevice adds polled runs whose accesses land in the same log, so the two ways can be compared.
// HostLinkTest attaches a RegDevice for each test, while the polled-run test attaches a new
// RunDevice for each transfer. The log grows until it is cleared, so tests with several cases
// clear it before each one.
struct Access {
    bool write;
    uint16_t offset;
    uint8_t value;
    bool operator==(const Access &o) const { return write == o.write && offset == o.offset && value == o.value; }
};

// A host interface whose registers hold what a test puts there; it records every byte access.
class RegDevice : public PlatPortDevice {
  public:
    // Bit 7 is clear in 0x12, so the command register starts out free.
    uint8_t cvr = 0x12;
    bool rxFull = true;
    bool txEmpty = true;
    int rxWords = -1;            // words for which receive-full shows; -1 = always
    std::deque<uint8_t> rxBytes; // bytes handed out by reads of base+5..7 in order
    // Reads and writes share one list, status polls included, so their order can be checked too.
    std::vector<Access> log;

    // Bit 0 is receive-full and bit 1 transmit-empty, so the defaults give 3. With rxWords at 0,
    // bit 0 stays clear even while rxFull is set.
    uint8_t Status() const { return static_cast<uint8_t>((rxFull && rxWords != 0 ? 1 : 0) | (txEmpty ? 2 : 0)); }
    uint8_t In8(uint16_t off) override {
        uint8_t v = 0;
        switch (off) {
        case 1:
            v = cvr;
            break;
        case 2:
            v = Status();
            break;
        case 5:
        case 6:
        case 7:
            // With the queue empty a data read gives 0 and is still logged.
            if (!rxBytes.empty()) {
                v = rxBytes.front();
                rxBytes.pop_front();
            }
            // A word counts as taken when its low byte at base+7 is read, since both the two-byte
            // and the three-byte forms end there. The test for > 0 keeps -1 from counting down.
            if (off == 7 && rxWords > 0)
                --rxWords;
            break;
        default:
            break;
        }
        log.push_back({false, off, v});
        return v;
    }
    void Out8(uint16_t off, uint8_t v) override {
        log.push_back({true, off, v});
        // The vector reads back with its host command bit still set, as nothing here clears it:
        // after one vector the register looks busy until a test resets cvr.
        if (off == 1)
            cvr = v;
    }
    // Leaves the reads out, because the number of status polls depends on how long the library
    // waits.
    std::vector<Access> Writes() const {
        std::vector<Access> w;
        for (const auto &a : log)
            if (a.write)
                w.push_back(a);
        return w;
    }
    std::vector<uint16_t> ReadOffsets() const {
        std::vector<uint16_t> r;
        // Offset 2 is the status register; its polls would hide the order of the data reads.
        for (const auto &a : log)
            if (!a.write && a.offset != 2)
                r.push_back(a.offset);
        return r;
    }
};

// The same registers, moving polled runs of at most runMax words a call; each word moved is
// logged as the status read and data access it stands for.
class RunDevice : public RegDevice {
  public:
    // At 0 both polled functions move nothing, which leaves the whole transfer to the library's
    // word-by-word way.
    size_t runMax = 0;
    size_t runWords = 0;
    size_t PolledOut16(uint16_t status, uint8_t ready, uint16_t data, const uint16_t *words, size_t n) override {
        size_t i = 0;
        // Status() looks at readiness without logging. Only when a word will move does In8 log the
        // poll, so a run that stops adds no access of its own, and the library's next poll is the
        // one recorded.
        for (; i < n && i < runMax && status == 2 && (Status() & ready) == ready; ++i) {
            In8(status);
            Out16(data, words[i]);
        }
        // Adds up over calls, so a test can tell how many words went by runs.
        runWords += i;
        return i;
    }
    size_t PolledIn16(uint16_t status, uint8_t ready, uint16_t data, uint16_t *words, size_t n) override {
        size_t i = 0;
        // Reading the data lowers rxWords, so the next look at Status() ends the run as soon as
        // the words are used up.
        for (; i < n && i < runMax && status == 2 && (Status() & ready) == ready; ++i) {
            In8(status);
            words[i] = In16(data);
        }
        runWords += i;
        return i;
    }
};

constexpr int16_t kBase = 0x300;

class HostLinkTest : public QvTest {
  protected:
    RegDevice dev;
    void SetUp() override {
        QvTest::SetUp();
        ASSERT_TRUE(PlatBusAttach(kBase, 8, &dev));
    }
    void TearDown() override {
        // The bus was given the address of dev, so it must let go before the fixture is destroyed.
        PlatBusDetach(&dev);
        QvTest::TearDown();
    }
};

TEST_F(HostLinkTest, VectorIsWrittenWithHostCommandBitWhenRegisterIsFree) {
    EXPECT_EQ(1, DspComVector(kBase, 0x17, 2000));
    // The host command bit is 0x80: 0x17 | 0x80 = 0x97.
    EXPECT_EQ((std::vector<Access>{{true, 1, 0x97}}), dev.Writes());
}

TEST_F(HostLinkTest, StuckCommandVectorTimesOutAfterTwoSecondsAndWritesNothing) {
    // Bit 7 set means the previous vector has not been taken, and this device never clears it.
    dev.cvr = 0x97;
    DWORD start = ElapsedTimeSince(0);
    EXPECT_EQ(0, DspComVector(kBase, 0x17, 2000));
    DWORD spent = ElapsedTimeSince(start);
    EXPECT_GE(spent, 2000u);
    EXPECT_LE(spent, 2002u);
    EXPECT_TRUE(dev.Writes().empty()) << "a vector that was not taken must not be written";
}

TEST_F(HostLinkTest, ZeroWordsTouchNoPort) {
    // A return of 0 also means a time-out before the first word, so only the access count proves
    // that no port was touched.
    uint64_t before = PlatPortAccesses();
    WORD w = 0;
    LONG l = 0;
    EXPECT_EQ(0, DspInp16(kBase, &w, 0, 0, 2000));
    EXPECT_EQ(0, DspOut24(kBase, &l, 0, 2000));
    EXPECT_EQ(before, PlatPortAccesses());
}

TEST_F(HostLinkTest, SixteenBitWordFormsOnSend) {
    struct Case {
        // Alignment 0 puts the word in the low 16 bits of the 24 (00 12 34), alignment 1 in the
        // high 16 (12 34 00).
        WORD align;
        std::vector<Access> writes;
    } cases[] = {
        {0, {{true, 5, 0x00}, {true, 6, 0x12}, {true, 7, 0x34}}},
        {1, {{true, 5, 0x12}, {true, 6, 0x34}, {true, 7, 0x00}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "wAlign " << c.align);
        dev.log.clear();
        WORD w = 0x1234;
        EXPECT_EQ(1, DspOut16(kBase, &w, 1, c.align, 2000));
        EXPECT_EQ(c.writes, dev.Writes());
    }
}

TEST_F(HostLinkTest, SixteenBitWordFormsOnReceipt) {
    WORD w = 0;
    // Two bytes are enough here: a read of base+5 would take 0x12 and shift the result.
    dev.rxBytes = {0x12, 0x34};
    EXPECT_EQ(1, DspInp16(kBase, &w, 1, 0, 2000));
    EXPECT_EQ(0x1234, w);
    EXPECT_EQ((std::vector<uint16_t>{6, 7}), dev.ReadOffsets()) << "W16L reads base+6 then base+7 only";

    dev.log.clear();
    dev.rxBytes = {0xAB, 0xCD, 0xEF};
    EXPECT_EQ(1, DspInp16(kBase, &w, 1, 1, 2000));
    EXPECT_EQ(0xABCD, w) << "W16H takes bits 23..8 and drops the low byte";
    EXPECT_EQ((std::vector<uint16_t>{5, 6, 7}), dev.ReadOffsets());
}

TEST_F(HostLinkTest, TwentyFourBitWords) {
    LONG v = 0;
    dev.rxBytes = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(1, DspInp24(kBase, &v, 1, 2000));
    // Sign extension would give -1 instead.
    EXPECT_EQ(16777215, v) << "a received word is zero-extended";

    LONG out = 0x12345678;
    EXPECT_EQ(1, DspOut24(kBase, &out, 1, 2000));
    // The top byte, 0x12, does not fit in 24 bits and is dropped.
    EXPECT_EQ((std::vector<Access>{{true, 5, 0x34}, {true, 6, 0x56}, {true, 7, 0x78}}), dev.Writes());
}

TEST_F(HostLinkTest, TimeOutCoversTheWholeTransfer) {
    dev.rxWords = 1; // one word arrives, then the card falls silent
    dev.rxBytes = {0, 0, 1};
    LONG buf[3] = {};
    DWORD start = ElapsedTimeSince(0);
    // The result is the count of whole words received, so the one that came before the silence is
    // kept and reported.
    EXPECT_EQ(1, DspInp24(kBase, buf, 3, 2000));
    EXPECT_EQ(1, buf[0]);
    EXPECT_GE(ElapsedTimeSince(start), 2000u);

    dev.txEmpty = false;
    LONG out[2] = {1, 2};
    EXPECT_EQ(0, DspOut24(kBase, out, 2, 500));
    EXPECT_TRUE(dev.Writes().empty());
}

TEST_F(HostLinkTest, BlockReadKeepsTheDspByteOrderInBothWidths) {
    using Reader = WORD (*)(int16_t, WORD *, WORD, WORD);
    for (Reader read : {DspBlock16bRead, DspBlock8bRead}) {
        SCOPED_TRACE(read == DspBlock16bRead ? "16-bit" : "8-bit");
        dev.log.clear();
        dev.rxBytes = {0x12, 0x34, 0x56, 0x78};
        uint8_t mem[4] = {};
        // Two words make one block, and the result counts blocks.
        EXPECT_EQ(1, read(kBase, reinterpret_cast<WORD *>(mem), 2, 1));
        // The buffer is checked byte by byte: read as a little-endian WORD, the first two bytes
        // would be 0x3412.
        EXPECT_EQ(0x12, mem[0]) << "DSP bits 15-8 are the first byte in memory";
        EXPECT_EQ(0x34, mem[1]);
        EXPECT_EQ(0x56, mem[2]);
        EXPECT_EQ(0x78, mem[3]);
        EXPECT_EQ((std::vector<uint16_t>{6, 7, 6, 7}), dev.ReadOffsets()) << "base+5 is never read";
    }
}

TEST_F(HostLinkTest, BlockWriteKeepsTheDspByteOrderInBothWidths) {
    using Writer = WORD (*)(int16_t, const WORD *, WORD, WORD);
    for (Writer write : {DspBlock16bWrite, DspBlock8bWrite}) {
        SCOPED_TRACE(write == DspBlock16bWrite ? "16-bit" : "8-bit");
        dev.log.clear();
        const uint8_t mem[2] = {0x12, 0x34};
        EXPECT_EQ(1, write(kBase, reinterpret_cast<const WORD *>(mem), 1, 1));
        EXPECT_EQ((std::vector<Access>{{true, 6, 0x12}, {true, 7, 0x34}}), dev.Writes());
    }
}

TEST_F(HostLinkTest, BlockWaitsGiveUpAndReportTheBlocksMoved) {
    dev.rxWords = 2; // two one-word blocks, then silence
    dev.rxBytes = {1, 2, 3, 4};
    WORD buf[4] = {};
    DWORD start = ElapsedTimeSince(0);
    // Four one-word blocks are asked for and two arrive. The block functions take no time-out
    // argument; their wait is QV_BLOCK_WAIT_MS.
    EXPECT_EQ(2, DspBlock8bRead(kBase, buf, 1, 4));
    EXPECT_GE(ElapsedTimeSince(start), QV_BLOCK_WAIT_MS);

    dev.txEmpty = false;
    EXPECT_EQ(0, DspBlock16bWrite(kBase, buf, 1, 1));
}

// Blocks of one word go to a device as polled runs; where a run stops, the block functions go
// on word by word. The accesses, their order, the bytes and the count of accesses (the virtual
// clock's time) are those of the word-by-word way, whatever the runs' lengths.
TEST_F(QvTest, PolledRunsMakeTheAccessesOfTheWordByWordWay) {
    struct Result {
        std::vector<Access> log;
        std::vector<uint8_t> mem;
        uint64_t accesses;
        size_t runWords;
        WORD moved;
    };
    // Each transfer starts from fresh state with its own device and buffer, so two results differ
    // only through the run limit.
    auto transfer = [](size_t runMax, bool write, WORD blockSize, WORD blocks, int rxWords) {
        QvFreshState();
        RunDevice d;
        d.runMax = runMax;
        d.rxWords = rxWords;
        // The cast wraps after 0xFF (the 16th byte is 0x10), yet the 18 bytes of nine words all
        // differ, so a lost or swapped byte shows.
        for (int i = 0; i < 2 * blockSize * blocks; ++i)
            d.rxBytes.push_back(static_cast<uint8_t>(0x11 * (i + 1)));
        EXPECT_TRUE(PlatBusAttach(kBase, 8, &d));
        std::vector<uint8_t> mem(2u * blockSize * blocks);
        // A read starts from zeroes, so words that never arrive compare equal between the two
        // ways.
        for (size_t i = 0; i < mem.size(); ++i)
            mem[i] = write ? static_cast<uint8_t>(0xA0 + i) : 0;
        uint64_t before = PlatPortAccesses();
        auto *pw = reinterpret_cast<WORD *>(mem.data());
        WORD moved =
            write ? DspBlock16bWrite(kBase, pw, blockSize, blocks) : DspBlock16bRead(kBase, pw, blockSize, blocks);
        Result r{d.log, mem, PlatPortAccesses() - before, d.runWords, moved};
        // The device is local to this call and must leave the bus before it is destroyed.
        PlatBusDetach(&d);
        return r;
    };
    struct Case {
        const char *name;
        bool write;
        WORD blockSize, blocks;
        int rxWords; // -1: every word ready
    };
    for (const Case &c :
         {Case{"write, one-word blocks", true, 1, 9, -1}, Case{"read, one-word blocks", false, 1, 9, -1},
          Case{"read that runs dry after 5 words", false, 1, 9, 5},
          Case{"write of one 6-word block", true, 6, 1, -1}}) {
        if (c.rxWords >= 0 && QvSuiteClock() != PLAT_CLOCK_VIRTUAL)
            continue; // the block wait's time-out is timing behaviour
        // A limit of 0 turns runs off and gives the reference.
        Result ref = transfer(0, c.write, c.blockSize, c.blocks, c.rxWords);
        // Limits 1, 2 and 4 break nine blocks into several runs, while 100 lets one run take them
        // all.
        for (size_t runMax : {1u, 2u, 4u, 100u}) {
            SCOPED_TRACE(std::string(c.name) + ", runs of at most " + std::to_string(runMax));
            Result r = transfer(runMax, c.write, c.blockSize, c.blocks, c.rxWords);
            EXPECT_EQ(ref.moved, r.moved);
            EXPECT_EQ(ref.mem, r.mem);
            if (c.rxWords < 0) {
                EXPECT_TRUE(ref.log == r.log) << ref.log.size() << " accesses vs " << r.log.size();
                EXPECT_EQ(ref.accesses, r.accesses);
            } else { // up to the wait that gives up, whose count of polls is the clock's
                // Each word takes one status read and two data reads, and one more poll finds
                // nothing: 5 words give 3 * 5 + 1 = 16 accesses.
                size_t upTo = 3 * static_cast<size_t>(c.rxWords) + 1;
                ASSERT_GE(r.log.size(), upTo);
                EXPECT_TRUE(std::equal(ref.log.begin(), ref.log.begin() + static_cast<long>(upTo), r.log.begin()));
            }
            // One-word blocks go in runs (after a run the library makes one word's accesses
            // itself, then tries a run again); larger blocks never do.
            if (c.blockSize > 1)
                EXPECT_EQ(0u, r.runWords);
            else if (runMax >= c.blocks)
                EXPECT_EQ(static_cast<size_t>(ref.moved), r.runWords);
            else
                EXPECT_GE(r.runWords, static_cast<size_t>(ref.moved) * runMax / (runMax + 1));
        }
    }
}

TEST_F(HostLinkTest, UnclaimedPortsReadAllOnes) {
    EXPECT_EQ(0xFF, _inp(0x200));
    EXPECT_EQ(0xFFFF, _inpw(0x200));
    _outp(0x200, 0x55); // ignored, must not reach the device at 0x300
    EXPECT_TRUE(dev.log.empty());
}

TEST_F(QvTest, ElapsedTimeIsRightAcrossTheTickWrap) {
    PlatClockSetTick(16);
    // Unsigned subtraction wraps: 16 ticks from 0xFFFFFFF0 up to the wrap and 16 after it make 32.
    EXPECT_EQ(32u, ElapsedTimeSince(0xFFFFFFF0u));
}

TEST_F(QvTest, WaitSpinsOnTheTickAndZeroReturnsAtOnce) {
    uint64_t reads = PlatClockTickReads();
    Wait(0);
    // A few tick reads are allowed, but no spinning until the tick moves.
    EXPECT_LE(PlatClockTickReads() - reads, 4u);

    DWORD start = ElapsedTimeSince(0);
    Wait(100);
    DWORD spent = ElapsedTimeSince(start);
    EXPECT_GE(spent, 100u);
    // The wait may overshoot by one tick.
    EXPECT_LE(spent, 101u);
}

TEST_F(QvTest, SwapbExchangesBytesInPlaceAndBetweenBuffers) {
    uint8_t src[4] = {0x12, 0x34, 0x56, 0x78};
    uint8_t dst[4] = {};
    // The count is in words, so 2 covers all four bytes.
    swapb(dst, src, 2);
    EXPECT_EQ(0, std::memcmp(dst, "\x34\x12\x78\x56", 4));
    // With source and destination the same, both bytes of a word must be read before either is
    // written, or one would be lost.
    swapb(src, src, 2);
    EXPECT_EQ(0, std::memcmp(src, dst, 4));
}

} // namespace
