/*
 * Checks that the library keeps its time and disk limits when a card's replies are falsified. A
 * device on the port bus forwards accesses to an emulated card and alters what reads return, as
 * the input directs. For every non-empty input the disk image is first restored, then the library
 * opens the card and performs the chosen operations. Calls are timed on the virtual clock, and the
 * image file is finally compared sector by sector with the starting one. Failures travel as
 * exceptions up to Check, which turns them into text.
 */
#include "hostilecard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "qvemu.h"
#include "qvint.h"

namespace {

constexpr uint16_t kPort = 0x300;
constexpr uint32_t kSectors = 1024;
constexpr uint32_t kSect = 512;
constexpr char kLabel[] = QV_SDISK_LABEL;
// Longer than any call may take on the virtual clock: the longest bounded wait, many times.
constexpr uint64_t kCallBoundUs = uint64_t{30} * 60 * 1000000;

// The values are single bits, so one input byte can choose several operations: 3 reads and writes,
// 24 defragments and formats.
enum Op : uint8_t { kRead = 1, kWrite = 2, kTransport = 4, kDefrag = 8, kFormat = 16 };

// The takes the image holds before every input: first sector, sectors, stamp tag. A gap
// before the second so that a defragmentation moves it.
struct DiskTake {
    uint32_t first, sects;
    uint8_t tag;
};
// The takes fill sectors 128 to 131, 200 to 205 and 300 to 302.
constexpr DiskTake kTakes[] = {{128, 4, 1}, {200, 6, 2}, {300, 3, 3}};

tagSTAMP Stamp(uint8_t tag) {
    tagSTAMP st{};
    std::memset(&st, tag, sizeof st);
    return st;
}

class HostileCard : public PlatPortDevice {
  public:
    explicit HostileCard(qvemu::Card &card) : card_(card) {}
    // The input is borrowed, not copied, so it must stay alive while the card is read. All state
    // is reset, so nothing carries over from the previous input.
    void Arm(const uint8_t *data, size_t size) {
        data_ = data;
        size_ = size;
        at_ = 0;
        skip_ = -1;
        stick_ = 0;
    }
    uint8_t In8(uint16_t o) override { return Hostile(card_.In8(o)); }
    void Out8(uint16_t o, uint8_t v) override { card_.Out8(o, v); }
    // A 16-bit read uses up two steps of the input, high byte first.
    uint16_t In16(uint16_t o) override {
        const uint16_t v = card_.In16(o);
        return static_cast<uint16_t>(Hostile(static_cast<uint8_t>(v >> 8)) << 8 | Hostile(static_cast<uint8_t>(v)));
    }
    void Out16(uint16_t o, uint16_t v) override { card_.Out16(o, v); }

  private:
    // Works through the instructions one read at a time. The bytes 02 00 01 80 give a count of 2,
    // mode 1 and value 0x80: two reads pass unchanged, the third has its top bit flipped, and
    // skip_ drops to -1, which makes the next read fetch a new instruction.
    uint8_t Hostile(uint8_t v) {
        if (stick_ > 0) {
            --stick_;
            return value_;
        }
        if (skip_ < 0) {
            // Fewer than four bytes left do not make an instruction, so the read passes through.
            if (at_ + 4 > size_)
                return v;
            skip_ = data_[at_] | data_[at_ + 1] << 8;
            mode_ = data_[at_ + 2] % 3;
            value_ = data_[at_ + 3];
            at_ += 4;
        }
        if (skip_-- > 0)
            return v;
        // This read already returns the value, so seven more make the eight.
        if (mode_ == 2)
            stick_ = 7;
        return mode_ == 1 ? static_cast<uint8_t>(v ^ value_) : value_;
    }
    qvemu::Card &card_;
    const uint8_t *data_ = nullptr;
    size_t size_ = 0, at_ = 0;
    int skip_ = -1, stick_ = 0;
    uint8_t mode_ = 0, value_ = 0;
};

// The device holds a reference to the card; being declared after it, it is destroyed first.
struct Rig {
    std::unique_ptr<qvemu::Card> card;
    std::unique_ptr<HostileCard> hostile;
    std::vector<uint8_t> pristine; // the image every input starts from
    std::vector<uint8_t> current;  // the image as the last input left it
};

std::vector<uint8_t> ReadImage(const std::string &path) {
    // The buffer starts as zeros, so the part beyond the end of a short file counts as zeros.
    std::vector<uint8_t> b(size_t{kSectors} * kSect, 0);
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        std::abort();
    const ssize_t n = ::pread(fd, b.data(), b.size(), 0);
    ::close(fd);
    if (n < 0)
        std::abort();
    return b;
}

// The label, a table of kTakes and their audio, written through the card's image access.
void WritePristine(Rig &r) {
    std::vector<uint8_t> img(size_t{kSectors} * kSect, 0);
    std::memcpy(img.data(), kLabel, sizeof kLabel);
    uint8_t *t = img.data() + kSect;
    const WORD cnt = sizeof kTakes / sizeof kTakes[0], head = 0;
    std::memcpy(t, &cnt, 2);
    std::memcpy(t + 2, &head, 2);
    for (WORD i = 0; i < cnt; ++i) {
        TAKE tk{};
        // Takes are placed in samples, 256 to a sector: sector 128 becomes sample 32768.
        tk.ss = static_cast<LONG>(kTakes[i].first * 256);
        tk.len = static_cast<LONG>(kTakes[i].sects * 256);
        std::memset(tk.idstr, 'a' + i, sizeof tk.idstr);
        tk.TkOS = 4;
        tk.Stmp = Stamp(kTakes[i].tag);
        // Each entry links to the next by index, and the last carries the end mark.
        tk.nxt = i + 1 < cnt ? static_cast<WORD>(i + 1) : QV_TAKE_NONE;
        std::memcpy(t + 4 + 32 * i, &tk, sizeof tk);
        // The tag shifts the byte pattern, so the takes begin with different bytes: 31, 62 and 93.
        for (uint32_t b = 0; b < kTakes[i].sects * kSect; ++b)
            img[kTakes[i].first * kSect + b] = static_cast<uint8_t>(b * 7 + kTakes[i].tag * 31);
    }
    // Only sectors that differ from the last known image are written, which spares a full rewrite
    // for every input; the first input finds no such image and writes them all.
    for (uint32_t s = 0; s < kSectors; ++s)
        if (r.current.empty() || std::memcmp(r.current.data() + s * kSect, img.data() + s * kSect, kSect) != 0)
            r.card->WriteImageSector(s, qvemu::ConstSectorBytes(img.data() + s * kSect, kSect));
    r.pristine = img;
}

struct Finding {
    std::string what;
};

[[noreturn]] void Fail(const char *what, const std::string &detail = "") {
    throw Finding{std::string(what) + " " + detail};
}

// A call of the library, timed on the virtual clock.
template <typename F> QVRESULT Timed(const char *name, F f) {
    const uint64_t t0 = PlatClockMicros();
    const QVRESULT r = f();
    // The time is checked after the call returns, so this catches a call that was too slow, not
    // one that hangs.
    if (PlatClockMicros() - t0 > kCallBoundUs)
        Fail("a call outlasted every bounded wait:", name);
    return r;
}

// Sectors the chosen operations may write: none for reads and the transport, those of the
// take written where the take list places it, the table's and the take area's for a
// defragmentation, the label's and the table's for a format (its scan moves sectors inside the
// card only, each back to its own place).
std::vector<bool> Writable(uint8_t ops, const TAKE &written) {
    std::vector<bool> w(kSectors, false);
    // The last sector is that of the last sample: start 51200 and length 1536 give sectors 200 to
    // 205. The sum is made in 64 bits because falsified replies can leave huge values in the
    // entry.
    if ((ops & kWrite) && written.ss >= 0 && written.len > 0)
        for (int64_t s = written.ss / 256; s <= (int64_t{written.ss} + written.len - 1) / 256 && s < kSectors; ++s)
            w[static_cast<size_t>(s)] = true;
    for (uint32_t s = 0; s < kSectors; ++s) {
        // Sector 0 holds the label, which a defragmentation has to leave alone.
        if ((ops & kDefrag) && s >= 1)
            w[s] = true;
        if ((ops & kFormat) && s < 128)
            w[s] = true;
    }
    return w;
}

} // namespace

namespace {

std::string Run(Rig &r, const uint8_t *data, size_t size) {
    if (size == 0)
        return "";
    const uint8_t ops = data[0];
    WritePristine(r);
    r.hostile->Arm(data + 1, size - 1);

    HQV h = 0;
    TAKE written{};
    // A negative start means no take was found, and Writable then allows no sector for the write.
    written.ss = -1;
    Timed("qvOpen", [&] { return qvOpen(0, kPort, &h); });
    if (h != 0) {
        const tagSTAMP st = Stamp(kTakes[1].tag);
        std::vector<int16_t> buf(kTakes[1].sects * 256);
        if (ops & kRead) {
            int32_t n = static_cast<int32_t>(buf.size());
            Timed("qvTakeRead", [&] { return qvTakeRead(h, &st, 0, buf.data(), &n); });
            if (n < 0 || n > static_cast<int32_t>(buf.size()))
                Fail("a read reported more than it was given room for");
        }
        if (ops & kWrite) {
            for (size_t i = 0; i < buf.size(); ++i)
                buf[i] = static_cast<int16_t>(i * 3);
            // The entry is copied from the library's own list before the write. That list was read
            // through the altered replies, so it may place the take elsewhere than kTakes does,
            // and the write is judged by where the library believes the take to be.
            PQVD pQV = QvRecord(h);
            if (pQV->SDiskStat == 0 && pQV->hTkList) {
                LockedTakes tl(pQV);
                const WORD id = FindTakeByStamp(tl.get(), &st);
                if (id != QV_TAKE_NONE)
                    written = tl->tk[id];
            }
            int32_t n = static_cast<int32_t>(buf.size());
            Timed("qvTakeWrite", [&] { return qvTakeWrite(h, &st, 0, buf.data(), &n); });
        }
        if (ops & kTransport) {
            Timed("qvStartPlayRec", [&] { return qvStartPlayRec(h, 0); });
            // Lets 20 ms pass on the clock so that the transport runs before it is stopped.
            PlatClockAdvance(20);
            Timed("qvStopPlayRec", [&] { return qvStopPlayRec(h); });
        }
        if (ops & kDefrag)
            Timed("qvDefragmentSDisk", [&] { return qvDefragmentSDisk(h, 0); });
        if (ops & kFormat)
            Timed("qvFormatSDisk", [&] { return qvFormatSDisk(h, 0); });
        if (qvClose(h) != QV_OK)
            Fail("the close was refused");
    }
    const std::vector<uint8_t> now = ReadImage(r.card->DiskPath());
    r.current = now;
    // If the card did not open, no operation ran and the whole image must be unchanged.
    const std::vector<bool> w = Writable(h != 0 ? ops : 0, written);
    for (uint32_t s = 0; s < kSectors; ++s)
        if (!w[s] && std::memcmp(now.data() + s * kSect, r.pristine.data() + s * kSect, kSect) != 0)
            Fail("a sector no chosen command may write changed:", std::to_string(s));
    return "";
}

} // namespace

struct HostileCardRig::Impl {
    Rig r;
};

HostileCardRig::HostileCardRig(const std::string &dir) : impl_(std::make_unique<Impl>()) {
    qvemu::CardConfig c;
    c.port = kPort;
    c.disk = dir + "/hostile.img";
    c.sectors = kSectors;
    c.drive_startup_ms = 0;
    c.prepare_ms = 1;
    std::string error;
    Rig &r = impl_->r;
    r.card = qvemu::Card::Create(c, &error);
    if (!r.card)
        return;
    r.hostile = std::make_unique<HostileCard>(*r.card);
    // Dropping the card on failure makes Check report that there is none, instead of running
    // without a device on the port.
    if (!PlatBusAttach(kPort, 8, r.hostile.get()))
        r.card.reset();
}

HostileCardRig::~HostileCardRig() {
    // The bus holds a bare pointer to the device, so it is detached before impl_ destroys it.
    if (impl_->r.hostile)
        PlatBusDetach(impl_->r.hostile.get());
}

std::string HostileCardRig::Check(const uint8_t *data, size_t size) {
    if (!impl_->r.card)
        return "the card could not be made";
    try {
        return Run(impl_->r, data, size);
    } catch (const Finding &f) {
        return f.what;
    }
}
