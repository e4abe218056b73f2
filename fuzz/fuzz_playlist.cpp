// libFuzzer target: qvSetPlayList with arbitrary segments on a card whose disk holds three
// takes. Whatever the list: no crash, a documented result, and after a list the card took,
// its run list for the track covers the whole time line and plays disk samples only from
// inside the takes (a run elsewhere would play another take's audio or the table).
//
// Input: a track byte, a flags byte (bit 0: pass a count of 0 or below), then segments of 30
// bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qvemu.h"
#include "qvint.h"

namespace {

constexpr uint16_t kPort = 0x300;
constexpr uint32_t kSectors = 1024;
constexpr char kLabel[] = "RUVU1.1 Quorvelane Sounddisk";

struct DiskTake {
    LONG ss, len;
    uint8_t tag;
};
constexpr DiskTake kTakes[] = {{32768, 1000, 1}, {40000, 5000, 2}, {80000, 256, 3}};

struct Rig {
    std::unique_ptr<qvemu::Card> card;
    HQV h = 0;
};

Rig &TheRig() {
    static Rig *rig = [] {
        PlatClockSetMode(PLAT_CLOCK_VIRTUAL);
        PlatResetAll();
        PlatBusSkipConfiguration();
        QvLibReset();
        PlatAddSearchDir(QV_BUILD_FIRMWARE_DIR);
        auto *r = new Rig;
        const char *tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvfuzzlist-XXXXXX";
        if (!mkdtemp(dir.data()))
            std::abort();
        qvemu::CardConfig c;
        c.port = kPort;
        c.disk = dir + "/card.img";
        c.sectors = kSectors;
        c.drive_startup_ms = 0;
        std::string error;
        r->card = qvemu::Card::Create(c, &error);
        if (!r->card || !qvemu::Attach(*r->card))
            std::abort();
        uint8_t s[512] = {};
        std::memcpy(s, kLabel, sizeof kLabel);
        r->card->WriteImageSector(0, s);
        std::memset(s, 0, sizeof s);
        const WORD cnt = 3, head = 0;
        std::memcpy(s, &cnt, 2);
        std::memcpy(s + 2, &head, 2);
        for (WORD i = 0; i < cnt; ++i) {
            TAKE tk{};
            tk.ss = kTakes[i].ss;
            tk.len = kTakes[i].len;
            std::memset(tk.idstr, ' ', sizeof tk.idstr);
            std::memset(&tk.Stmp, kTakes[i].tag, sizeof tk.Stmp);
            tk.nxt = i + 1 < cnt ? static_cast<WORD>(i + 1) : QV_TAKE_NONE;
            std::memcpy(s + 4 + 32 * i, &tk, sizeof tk);
        }
        r->card->WriteImageSector(1, s);
        if (qvOpen(0, kPort, &r->h) != QV_OK)
            std::abort();
        return r;
    }();
    return *rig;
}

void Fail(const std::string &what) {
    std::fprintf(stderr, "playlist: %s\n", what.c_str());
    std::abort();
}

bool InsideATake(LONG ss, LONG len) {
    for (const DiskTake &t : kTakes)
        if (ss >= t.ss && int64_t{ss} + len <= int64_t{t.ss} + t.len)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Rig &r = TheRig();
    if (size < 2)
        return 0;
    const int16_t nTrk = static_cast<int8_t>(data[0]);
    const bool fNoCount = data[1] & 1;
    const size_t n = (size - 2) / sizeof(QVPLAYLIST);
    std::vector<QVPLAYLIST> list(n + 1);
    if (n)
        std::memcpy(list.data(), data + 2, n * sizeof(QVPLAYLIST));
    const int32_t lLength = fNoCount ? -static_cast<int32_t>(data[1] >> 1) : static_cast<int32_t>(n);
    const QVRESULT res = qvSetPlayList(r.h, nTrk, list.data(), lLength);
    switch (res) {
    case QV_OK:
    case QVERR_BAD_PARAM:
    case QVERR_BAD_PLAYLIST:
    case QVERR_TAKE_NOT_FOUND:
    case QVERR_PLAYLIST_TOO_LONG:
    case QVERR_DSP_PLAYLIST_FULL:
        break;
    default:
        Fail("undocumented result " + std::to_string(res));
    }
    if ((res != QV_OK && res != QVERR_DSP_PLAYLIST_FULL) || nTrk < 0 || nTrk >= QV_TRACKS)
        return 0;
    std::vector<DSPYYTAKE> runs(QV_DSP_LIST_MAX);
    if (!Dsp12GetPlayList(kPort, static_cast<WORD>(nTrk + 1), 0, QV_DSP_LIST_MAX, runs.data()))
        Fail("the run list cannot be read back");
    int64_t llAt = 0;
    for (const DSPYYTAKE &run : runs) {
        if (run.len < 0)
            Fail("a run of negative length");
        if (run.ss != 0 && !InsideATake(run.ss, run.len))
            Fail("a run plays samples " + std::to_string(run.ss) + " + " + std::to_string(run.len) +
                 " outside every take");
        llAt += run.len;
        if (llAt >= QV_LIST_TOTAL)
            break;
    }
    if (llAt != QV_LIST_TOTAL)
        Fail("the runs cover " + std::to_string(llAt) + " of the time line");
    return 0;
}
