/*
 * Builds a small card image with a label and a table of three takes, opens the card, and turns
 * arbitrary bytes into qvSetPlayList calls. After each call that may have changed a track, Check
 * reads the run list back from the DSP and tests it against the same take table the image was made
 * from.
 */
#include "playlistrig.h"

#include <cstring>
#include <vector>

#include "qvemu.h"
#include "qvint.h"

namespace {

constexpr uint16_t kPort = 0x300;
constexpr uint32_t kSectors = 1024;
constexpr char kLabel[] = QV_SDISK_LABEL;

struct DiskTake {
    LONG ss, len;
    uint8_t tag;
};
// The takes are apart from one another, so a run that strays just past the end of one does not
// land in the next and pass as valid.
constexpr DiskTake kTakes[] = {{32768, 1000, 1}, {40000, 5000, 2}, {80000, 256, 3}};

bool InsideATake(LONG ss, LONG len) {
    // The sums are 64-bit so that a large ss or len cannot wrap round and seem to fit. For the
    // second take, 40000 + 5000 fits and 40001 + 5000 does not.
    for (const DiskTake &t : kTakes)
        if (ss >= t.ss && int64_t{ss} + len <= int64_t{t.ss} + t.len)
            return true;
    return false;
}

} // namespace

PlaylistRig::PlaylistRig(const std::string &dir) {
    qvemu::CardConfig c;
    c.port = kPort;
    c.disk = dir + "/playlist.img";
    c.sectors = kSectors;
    c.drive_startup_ms = 0;
    std::string error;
    card_ = qvemu::Card::Create(c, &error);
    if (!card_ || !qvemu::Attach(*card_)) {
        // Dropping the card keeps the destructor from detaching one that was never attached; hQV_
        // stays 0, which Check reports.
        card_.reset();
        return;
    }
    uint8_t s[512] = {};
    std::memcpy(s, kLabel, sizeof kLabel);
    card_->WriteImageSector(0, s);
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
        // The takes form a chain by index from head: 0, 1, 2, then QV_TAKE_NONE.
        tk.nxt = i + 1 < cnt ? static_cast<WORD>(i + 1) : QV_TAKE_NONE;
        std::memcpy(s + 4 + 32 * i, &tk, sizeof tk);
    }
    card_->WriteImageSector(1, s);
    HQV h = 0;
    if (qvOpen(0, kPort, &h) == QV_OK)
        hQV_ = h;
}

PlaylistRig::~PlaylistRig() {
    // The handle is closed while the card is still attached.
    if (hQV_)
        qvClose(hQV_);
    if (card_)
        qvemu::Detach(*card_);
}

std::string PlaylistRig::Check(const uint8_t *data, size_t size) {
    if (!hQV_)
        return "the card did not open";
    if (size < 2)
        return "";
    // The signed cast lets the input reach negative tracks: 0xFF is track -1.
    const int16_t nTrk = static_cast<int8_t>(data[0]);
    const bool fNoCount = data[1] & 1;
    const size_t n = (size - 2) / sizeof(QVPLAYLIST);
    // The extra zeroed entry keeps data() pointing at real storage when the input holds no
    // segment.
    std::vector<QVPLAYLIST> list(n + 1);
    if (n)
        std::memcpy(list.data(), data + 2, n * sizeof(QVPLAYLIST));
    // The upper seven flag bits give the count, negated: a flags byte of 0x07 passes -3.
    const int32_t lLength = fNoCount ? -static_cast<int32_t>(data[1] >> 1) : static_cast<int32_t>(n);
    const QVRESULT res = qvSetPlayList(hQV_, nTrk, list.data(), lLength);
    switch (res) {
    case QV_OK:
    case QVERR_BAD_PARAM:
    case QVERR_BAD_PLAYLIST:
    case QVERR_TAKE_NOT_FOUND:
    case QVERR_PLAYLIST_TOO_LONG:
    case QVERR_DSP_PLAYLIST_FULL:
        break;
    default:
        return "undocumented result " + std::to_string(res);
    }
    // A full DSP list is still read back, while the other errors end the check here.
    if ((res != QV_OK && res != QVERR_DSP_PLAYLIST_FULL) || nTrk < 0 || nTrk >= QV_TRACKS)
        return "";
    // The DSP call numbers tracks from 1, hence nTrk + 1.
    std::vector<DSPYYTAKE> runs(QV_DSP_LIST_MAX);
    if (!Dsp12GetPlayList(kPort, static_cast<WORD>(nTrk + 1), 0, QV_DSP_LIST_MAX, runs.data()))
        return "the run list cannot be read back";
    int64_t llAt = 0;
    for (const DSPYYTAKE &run : runs) {
        if (run.len < 0)
            return "a run of negative length";
        // A run with ss 0 adds to the length but is not looked up among the takes.
        if (run.ss != 0 && !InsideATake(run.ss, run.len))
            return "a run plays samples " + std::to_string(run.ss) + " + " + std::to_string(run.len) +
                   " outside every take";
        llAt += run.len;
        // Entries after the total is reached are not examined; a last run that overshoots it fails
        // the test below.
        if (llAt >= QV_LIST_TOTAL)
            break;
    }
    if (llAt != QV_LIST_TOTAL)
        return "the runs cover " + std::to_string(llAt) + " of the time line";
    return "";
}
