// The host interface's short ways (a quiet card's status read, 16-bit data read and write) do
// what the long ways do: two cards behind one port range see the same accesses, one through
// the card's entry points, the other through the long ways alone, and every byte read, every
// register, reply queue, sector buffer, trace line and image sector must agree.
#include <random>

#include "../emulator/cardstate.h"
#include "emucard.h"

namespace {

using qvemu::Card;

// Every access goes to both cards, at the same card time (direct calls cost no bus cycle).
class BothWays : public PlatPortDevice {
  public:
    BothWays(Card &shortWays, Card &longWays) : a_(shortWays), b_(longWays.Internal()) {}

    uint8_t In8(uint16_t offset) override {
        if (offset == 2 && A().Quiet())
            ++shortWays;
        return Same(a_.In8(offset), b_.PortIn8(offset), "in8", offset);
    }
    void Out8(uint16_t offset, uint8_t value) override {
        a_.Out8(offset, value);
        b_.PortOut8(offset, value);
    }
    uint16_t In16(uint16_t offset) override {
        if (offset == 6 && A().Quiet() && A().ReplyReady() && !A().cfg.bus_8bit)
            ++shortWays;
        return Same(a_.In16(offset), b_.PortIn16(offset), "in16", offset);
    }
    void Out16(uint16_t offset, uint16_t value) override {
        if (offset == 6 && A().dec.ex.fastRoom > 0 && A().Quiet() && !A().cfg.bus_8bit)
            ++shortWays;
        a_.Out16(offset, value);
        b_.PortOut16(offset, value);
    }

    // A run goes to card A whole; each word it moved is then made on card B as the status read
    // and the data access it stands for.
    size_t PolledOut16(uint16_t status, uint8_t ready, uint16_t data, const uint16_t *words, size_t n) override {
        size_t moved = a_.PolledOut16(status, ready, data, words, n);
        for (size_t i = 0; i < moved; ++i) {
            Same<int>(ready, b_.PortIn8(status) & ready, "run's status", status);
            b_.PortOut16(data, words[i]);
            ++accesses;
        }
        runWords += moved;
        return moved;
    }
    size_t PolledIn16(uint16_t status, uint8_t ready, uint16_t data, uint16_t *words, size_t n) override {
        size_t moved = a_.PolledIn16(status, ready, data, words, n);
        for (size_t i = 0; i < moved; ++i) {
            Same<int>(ready, b_.PortIn8(status) & ready, "run's status", status);
            Same(words[i], b_.PortIn16(data), "run's in16", data);
        }
        runWords += moved;
        return moved;
    }

    size_t runWords = 0;  // words card A moved in polled runs
    size_t shortWays = 0; // accesses card A could take a short way for
    size_t accesses = 0;
    std::string firstDifference;

  private:
    Card::State &A() { return a_.Internal(); }
    template <typename T> T Same(T a, T b, const char *what, uint16_t offset) {
        ++accesses;
        if (a != b && firstDifference.empty())
            firstDifference = std::string(what) + " +" + std::to_string(offset) + " at access " +
                              std::to_string(accesses) + ": " + std::to_string(a) + " vs " + std::to_string(b);
        return a;
    }
    Card &a_;
    Card::State &b_;
};

std::vector<uint32_t> Queue(const Card::State &s) { return {s.regs.reply.begin(), s.regs.reply.end()}; }
std::vector<uint32_t> Data(const Card::State &s) { return {s.dec.ex.data.begin(), s.dec.ex.data.end()}; }

// Everything the host interface and the exchange in progress hold.
void ExpectSameState(Card &a, Card &b) {
    const Card::State &x = a.Internal(), &y = b.Internal();
    EXPECT_EQ(x.regs.icr, y.regs.icr);
    EXPECT_EQ(x.regs.cvr, y.regs.cvr);
    EXPECT_EQ(x.regs.ivr, y.regs.ivr);
    EXPECT_EQ(x.regs.TransmitWord(), y.regs.TransmitWord());
    EXPECT_EQ(x.regs.txFull, y.regs.txFull);
    EXPECT_EQ(x.regs.txAfterVector, y.regs.txAfterVector);
    EXPECT_EQ(x.regs.rxh, y.regs.rxh);
    EXPECT_EQ(x.regs.rxm, y.regs.rxm);
    EXPECT_EQ(x.regs.rxl, y.regs.rxl);
    EXPECT_EQ(x.regs.replyReadyUs, y.regs.replyReadyUs);
    EXPECT_EQ(Queue(x), Queue(y));
    EXPECT_EQ(x.dec.stage, y.dec.stage);
    EXPECT_EQ(x.dec.exOpen, y.dec.exOpen);
    EXPECT_EQ(x.dec.ex.vector, y.dec.ex.vector);
    EXPECT_EQ(x.dec.ex.number, y.dec.ex.number);
    EXPECT_EQ(x.dec.ex.dataWant, y.dec.ex.dataWant);
    EXPECT_EQ(Data(x), Data(y));
    EXPECT_EQ(x.dec.ex.fastRoom, y.dec.ex.fastRoom);
    EXPECT_EQ(x.dec.commandsTaken, y.dec.commandsTaken);
    EXPECT_EQ(a.SectorBuffer(), b.SectorBuffer());
    EXPECT_EQ(a.TraceLines(), b.TraceLines());
}

class EmuHostIfWaysTest : public EmuCardTest {
  protected:
    void Configure(qvemu::CardConfig &c) override { c.present = false; } // the pair takes the ports

    void SetUp() override {
        EmuCardTest::SetUp();
        FormatImage();
        qvemu::CardConfig c = config_;
        c.disk = TempDir() + "/long-ways.img";
        std::string error;
        longWays_ = qvemu::Card::Create(c, &error);
        ASSERT_TRUE(longWays_) << error;
        longWays_->KeepTrace(kTestTraceBytes);
        for (uint32_t n = 0; n < 2; ++n) {
            std::vector<uint8_t> s = ReadImageSector(n);
            ASSERT_TRUE(longWays_->WriteImageSector(n, qvemu::ConstSectorBytes(s.data(), qvemu::kSectorBytes)));
        }
        pair_ = std::make_unique<BothWays>(Card(), *longWays_);
        ASSERT_TRUE(PlatBusAttach(kPort, 8, pair_.get()));
        LoadFirmware();
        ASSERT_TRUE(longWays_->ProgramRunning());
    }
    void TearDown() override {
        PlatBusDetach(pair_.get());
        longWays_.reset();
        EmuCardTest::TearDown();
    }

    // A data word the way the library's block transfers send it (a status poll, then one
    // 16-bit access) or word by word through the three byte registers.
    void WriteData(uint16_t v, bool wide) {
        if (wide) {
            (void)_inp(kPort + 2);
            _outpw(kPort + 6, v);
        } else {
            SendWord(v, 50);
        }
    }
    void ReadData(bool wide) {
        for (int polls = 0; polls < 20 && !ReplyWaiting(); ++polls)
            PlatClockAdvanceMicros(5);
        if (wide) {
            (void)_inpw(kPort + 6);
        } else {
            uint32_t w;
            ReadWord(&w, 1);
        }
    }

    // One random exchange, sometimes cut short by a vector or the initialise bit, sometimes
    // with stray accesses between words.
    void RandomExchange(std::mt19937 &rng) {
        auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
        bool wide = pick(4) != 0;
        bool runs = wide && pick(2) != 0;
        uint32_t cutAt = pick(8) == 0 ? pick(600) : UINT32_MAX;
        // A polled run of random length from word i (cutBase + i of the exchange) on, short of
        // end and of the cut; the words it moved. The library's blocks of one word go so.
        auto run = [&](uint32_t &i, uint32_t end, uint32_t cutBase, bool write) -> size_t {
            if (!runs || (!write && !ReplyWaiting()))
                return 0;
            uint32_t len = std::min(1 + pick(64), end - i);
            if (cutAt >= cutBase + i && cutAt < cutBase + i + len)
                len = cutAt - cutBase - i;
            std::vector<uint16_t> w(len);
            for (auto &x : w)
                x = static_cast<uint16_t>(rng());
            size_t moved = write ? PlatPortPolledOut16(kPort + 2, 0x02, kPort + 6, w.data(), len)
                                 : PlatPortPolledIn16(kPort + 2, 0x01, kPort + 6, w.data(), len);
            i += static_cast<uint32_t>(moved);
            return moved;
        };
        auto stray = [&] {
            switch (pick(40)) {
            case 0:
                PlatClockAdvanceMicros(pick(3000));
                break;
            case 1:
                (void)_inp(static_cast<unsigned short>(kPort + pick(8)));
                break;
            case 2:
                (void)_inpw(static_cast<unsigned short>(kPort + pick(7)));
                break;
            case 3:
                _outp(kPort + 3, static_cast<int>(pick(256)));
                break;
            default:
                break;
            }
        };
        auto cut = [&](uint32_t i) {
            if (i != cutAt)
                return false;
            if (pick(2))
                _outp(kPort + 0, 0x80);
            else
                SendVector(23, 50);
            return true;
        };
        uint32_t n = 1 + pick(700);
        uint32_t sector = 2 + pick(200), sectors = 1 + pick(3);
        switch (pick(5)) {
        case 0:
            Status();
            break;
        case 1: // Dsp1WriteBuf
            SendVector(27, 50);
            SendWords({6, n}, 50);
            for (uint32_t i = 0; i < n && !cut(i); stray())
                if (!run(i, n, 0, true))
                    WriteData(static_cast<uint16_t>(rng()), wide), ++i;
            break;
        case 2: // Dsp1ReadBuf
            SendVector(27, 50);
            SendWords({5, n}, 50);
            for (uint32_t i = 0; i < n && !cut(i); stray())
                if (!run(i, n, 0, false))
                    ReadData(wide), ++i;
            break;
        case 3: // Dsp1DiskWriteSect: per sector 256 words in, a status word out
            SendVector(27, 50);
            SendWords({3, sector, sectors}, 50);
            for (uint32_t k = 0; k < sectors; ++k) {
                for (uint32_t i = 0; i < 256 && !cut(k * 256 + i); stray())
                    if (!run(i, 256, k * 256, true))
                        WriteData(static_cast<uint16_t>(rng()), wide), ++i;
                ReadData(false);
            }
            break;
        default: // Dsp1DiskReadSect: per sector 256 words out, then a status word
            SendVector(27, 50);
            SendWords({2, sector, sectors}, 50);
            for (uint32_t k = 0; k < sectors; ++k)
                for (uint32_t i = 0; i < 257 && !cut(k * 257 + i); stray())
                    if (!run(i, 256, k * 257, false))
                        ReadData(wide && i < 256), ++i;
            break;
        }
    }

    std::unique_ptr<qvemu::Card> longWays_;
    std::unique_ptr<BothWays> pair_;
};

TEST_F(EmuHostIfWaysTest, RandomExchangesAgreeOnBothWays) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        for (int i = 0; i < 60; ++i) {
            RandomExchange(rng);
            ASSERT_EQ("", pair_->firstDifference) << "exchange " << i;
        }
        ExpectSameState(Card(), *longWays_);
        for (uint32_t n = 0; n < 210; ++n) {
            std::vector<uint8_t> b(qvemu::kSectorBytes);
            ASSERT_TRUE(longWays_->ReadImageSector(n, qvemu::SectorBytes(b.data(), qvemu::kSectorBytes)));
            ASSERT_EQ(ReadImageSector(n), b) << "image sector " << n;
        }
    }
    EXPECT_GT(pair_->shortWays, pair_->accesses / 4) << "the workload must reach the short ways";
    EXPECT_GT(pair_->runWords, pair_->accesses / 20) << "the workload must move words in polled runs";
    EXPECT_FALSE(Card().TraceLines().empty());
}

// A kept trace never changes the way taken: a traced card takes the short ways (its data stage
// keeps room for them) and still counts every word for its line; a card keeping no lines does
// the same.
TEST_F(EmuHostIfWaysTest, TracingNeverPicksTheWay) {
    longWays_->KeepTrace(0);
    Card().ClearTrace();
    SendVector(27, 50);
    SendWords({6, 300}, 50);
    for (uint16_t i = 0; i < 10; ++i)
        WriteData(i, true);
    EXPECT_GT(Card().Internal().dec.ex.fastRoom, 0u) << "a traced card takes the short way";
    EXPECT_EQ(Card().Internal().dec.ex.fastRoom, longWays_->Internal().dec.ex.fastRoom);
    size_t before = pair_->shortWays;
    for (uint16_t i = 10; i < 300; ++i)
        WriteData(i, true);
    EXPECT_GE(pair_->shortWays - before, 280u);
    ASSERT_EQ("", pair_->firstDifference);
    ASSERT_FALSE(Card().TraceLines().empty());
    EXPECT_NE(std::string::npos, Card().TraceLines().back().find(" v27 n6 > 00012C [300 data] <"))
        << Card().TraceLines().back();
    EXPECT_TRUE(longWays_->TraceLines().empty());
    EXPECT_EQ(Card().SectorBuffer(), longWays_->SectorBuffer());
}

} // namespace
