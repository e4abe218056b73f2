/*
 * Feeds arbitrary bytes to the table loader as a disk image and compares the outcome with a
 * second, independent reading of the same bytes. Check writes the image, loads it through the
 * library steps and matches result code and chain against Expected. If the table loads, it then
 * adds and deletes takes, reloading from disk after each change to see that disk and memory agree.
 * A single open card serves one input after another; an empty string means that the input passed,
 * and any other string describes the first mismatch.
 */
#include "tatimage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qvint.h"

namespace {

constexpr uint16_t kPort = 0x300;
constexpr char kLabel[] = QV_SDISK_LABEL;
constexpr size_t kSect = 512;
constexpr size_t kTatBytes = QV_TAT_MAX_SECTORS * kSect;

struct Entry {
    TAKE tk;
    // nxt is left out: the order of the compared vectors already stands for the links.
    bool operator==(const Entry &o) const {
        return tk.ss == o.tk.ss && tk.len == o.tk.len && std::memcmp(tk.idstr, o.tk.idstr, sizeof tk.idstr) == 0 &&
               std::memcmp(&tk.Stmp, &o.tk.Stmp, sizeof tk.Stmp) == 0 && tk.ActSt == o.tk.ActSt && tk.TkOS == o.tk.TkOS;
    }
};

const TAKE &At(const uint8_t *image, WORD i) { return *reinterpret_cast<const TAKE *>(image + 4 + 32u * i); }

// What the open must make of a raw image, worked out apart from the library: its result and
// the takes of the chain. Of the entries outside the chain, one may hold a take (what an
// interrupted change leaves); two or more are damage.
LONG Expected(const uint8_t *sector0, const uint8_t *image, std::vector<Entry> *chain) {
    // The extra byte ends the text even when the sector holds no zero. Bytes after the label's own
    // zero do not matter.
    char text[kSect + 1] = {};
    std::memcpy(text, sector0, kSect);
    if (std::strcmp(text, kLabel) != 0)
        return QVERR_NOT_FORMATTED;
    WORD cnt, head;
    std::memcpy(&cnt, image, 2);
    std::memcpy(&head, image + 2, 2);
    // The cap keeps At inside the image however large the stored count is.
    cnt = std::min<WORD>(cnt, QV_TAT_MAX_ENTRIES);
    int64_t llEnd = 0;
    for (WORD i = head; i != QV_TAKE_NONE;) {
        if (i >= cnt)
            return QVERR_BAD_TAT;
        const TAKE &tk = At(image, i);
        // This also ends circular chains: each take must start at or after the end of the one
        // before, and a length of at least 1 moves that end on. A take at 512 of length 100 linked
        // to itself fails, as 512 is below 612. A negative ss fails against the initial 0.
        if (tk.len < 1 || tk.ss < llEnd)
            return QVERR_BAD_TAT;
        // Widened before adding, since ss plus len can exceed a LONG.
        llEnd = static_cast<int64_t>(tk.ss) + tk.len;
        chain->push_back({tk});
        i = tk.nxt;
    }
    size_t nFull = 0;
    for (WORD i = 0; i < cnt; ++i)
        nFull += At(image, i).ss != -1 ? 1 : 0;
    // nFull includes the chain's own takes: with 3 in the chain, 4 full entries pass and 5 are
    // damage.
    if (nFull > chain->size() + 1)
        return QVERR_BAD_TAT;
    // Checked last, so a table that is both damaged and too long for the disk reports the damage,
    // in the same order as Load runs its steps.
    for (const Entry &e : *chain)
        if (static_cast<int64_t>(e.tk.ss) + e.tk.len > int64_t{256} * TatImageRig::kSectors)
            return QVERR_TAKE_BEYOND_DISK;
    return QV_OK;
}

std::vector<Entry> Chain(const TKLIST *p) {
    std::vector<Entry> out;
    for (WORD i = p->head, n = 0; i != QV_TAKE_NONE && i < p->cnt && n <= p->cnt; i = p->tk[i].nxt, ++n)
        out.push_back({p->tk[i]});
    return out;
}

// Loads and checks the table as the open does; the first failure's code.
LONG Load(PQVD pQV) {
    // The previous input's list and disk state go first, so that nothing from it can affect this
    // result.
    FreeTakeList(pQV);
    pQV->SDiskStat = 0;
    LONG r = CheckSDiskInfo(pQV);
    if (r == QV_OK)
        r = DiskTAT2List(pQV);
    if (r == QV_OK)
        r = CheckTakeList(pQV);
    if (r == QV_OK)
        r = CheckSDiskSize(pQV);
    return r;
}

std::string Num(long v) { return std::to_string(v); }

} // namespace

TatImageRig::TatImageRig(const std::string &dir) {
    qvemu::CardConfig c;
    c.port = kPort;
    c.disk = dir + "/tatimage.img";
    c.sectors = kSectors;
    std::string error;
    card_ = qvemu::Card::Create(c, &error);
    // Leaves before the open, so Check reports that the card did not open.
    if (!card_ || !qvemu::Attach(*card_))
        return;
    card_->KeepTrace(TestTraceBytes());
    uint8_t s[kSect] = {};
    std::memcpy(s, kLabel, sizeof kLabel);
    card_->WriteImageSector(0, s);
    std::memset(s, 0, sizeof s);
    // Count 0 with head 0xFFFF is a table without takes, which lets the card open before the first
    // input arrives.
    s[2] = s[3] = 0xFF;
    card_->WriteImageSector(1, s);
    dirty_ = 1; // the first input's table replaces this sector too, however short it is
    HQV h = 0;
    if (qvOpen(0, kPort, &h) == QV_OK)
        hQV_ = h;
}

TatImageRig::~TatImageRig() {
    // The library lets go of the card before the card object is destroyed.
    if (hQV_)
        qvClose(hQV_);
    card_.reset();
}

std::string TatImageRig::Check(const uint8_t *data, size_t size) {
    if (!hQV_)
        return "the card did not open";
    PQVD pQV = QvRecord(hQV_);
    card_->ClearTrace(); // one input's lines at a time
    if (size == 0)
        return "";
    // Bit 0 of the first byte chooses the layout. When set, sector 0 gets the valid label and all
    // remaining bytes go to the table; when clear, up to 512 bytes fill sector 0 first. An even
    // byte followed by 552 more thus leaves 40 for the table.
    const bool fLabel = data[0] & 1;
    ++data;
    --size;
    std::vector<uint8_t> sector0(kSect, 0), image(kTatBytes, 0);
    if (fLabel) {
        std::memcpy(sector0.data(), kLabel, sizeof kLabel);
    } else {
        const size_t n = std::min(size, kSect);
        std::memcpy(sector0.data(), data, n);
        data += n;
        size -= n;
    }
    std::memcpy(image.data(), data, std::min(size, kTatBytes));
    card_->WriteImageSector(0, qvemu::ConstSectorBytes(sector0.data(), kSect));
    const uint32_t wrote = static_cast<uint32_t>((std::min(size, kTatBytes) + kSect - 1) / kSect);
    // Sectors covered by the previous input but not by this one are overwritten with zeros. After
    // an input of 3 table sectors, one of 40 bytes writes its single sector and clears the next
    // two.
    for (uint32_t t = 0; t < std::max(wrote, dirty_); ++t)
        card_->WriteImageSector(1 + t, qvemu::ConstSectorBytes(image.data() + t * kSect, kSect));
    dirty_ = wrote;

    std::vector<Entry> want;
    const LONG lWant = Expected(sector0.data(), image.data(), &want);
    const LONG r = Load(pQV);
    if (r != lWant)
        return "the open gave " + Num(r) + " where the table says " + Num(lWant);
    if (r != QV_OK)
        return pQV->hTkList == 0 ? "" : "a refused table left a take list";

    // The take list: the chain the image holds, every other entry free.
    auto chainOf = [&]() {
        auto *p = static_cast<const TKLIST *>(GlobalLock(pQV->hTkList));
        std::vector<Entry> c = Chain(p);
        GlobalUnlock(pQV->hTkList);
        return c;
    };
    {
        auto *p = static_cast<const TKLIST *>(GlobalLock(pQV->hTkList));
        size_t nFree = 0;
        for (WORD i = 0; i < p->cnt; ++i)
            nFree += p->tk[i].ss == -1 ? 1 : 0;
        const size_t nCnt = p->cnt;
        GlobalUnlock(pQV->hTkList);
        if (chainOf() != want)
            return "the take list's chain is not the table's";
        // Takes in the chain and free entries must add up to the count. This catches a take
        // outside the chain that the load tolerated but did not free.
        if (nFree + want.size() != nCnt)
            return "an entry outside the chain was not read as free";
    }

    // Changes on top of it: each must reach the disk so that it loads as the take list.
    auto reloadKeeps = [&](const char *what) -> std::string {
        // Copied before Load, which frees the list being compared.
        const std::vector<Entry> mem = chainOf();
        const LONG lr = Load(pQV);
        if (lr != QV_OK)
            return std::string("after ") + what + " the table on disk gives " + Num(lr);
        if (chainOf() != mem)
            return std::string("after ") + what + " the table on disk holds other takes";
        return "";
    };
    LONG lSs = 0;
    // When no gap of 300 samples exists, the adding step is skipped and the deletions still run.
    if (GetSmallestFreeSpace(pQV, 300, &lSs) == QV_OK) {
        if (lSs < QV_TAKE_AREA_START || static_cast<int64_t>(lSs) + 300 > int64_t{256} * kSectors)
            return "free space outside the take area: " + Num(lSs);
        for (const Entry &e : want)
            if (lSs < static_cast<int64_t>(e.tk.ss) + e.tk.len && e.tk.ss < lSs + 300)
                return "free space over a take at " + Num(e.tk.ss);
        TAKE tk{};
        tk.ss = lSs;
        tk.len = 300;
        std::memset(tk.idstr, 'N', sizeof tk.idstr);
        std::memset(&tk.Stmp, 0xEE, sizeof tk.Stmp);
        WORD wID = 0;
        const LONG la = AddTake(pQV, &tk, &wID, 1);
        // A full table is an acceptable answer, but the reload below must then still match the
        // list in memory.
        if (la != QV_OK && la != QVERR_TAT_FULL)
            return "adding a take gave " + Num(la);
        std::string e = reloadKeeps("adding a take");
        if (!e.empty())
            return e;
    }
    // Locked afresh because the reload replaced the block. Both indices are saved now, since
    // deleting changes the links.
    auto *p = static_cast<const TKLIST *>(GlobalLock(pQV->hTkList));
    const WORD wHead = p->head;
    const WORD wSecond = wHead != QV_TAKE_NONE ? p->tk[wHead].nxt : QV_TAKE_NONE;
    GlobalUnlock(pQV->hTkList);
    // The second take goes first, so one deletion relinks behind the head and the other moves the
    // head itself. With fewer than two takes the missing ones are QV_TAKE_NONE and are skipped.
    for (WORD w : {wSecond, wHead}) {
        if (w == QV_TAKE_NONE)
            continue;
        if (DeleteTake(pQV, w, 1) != QV_OK)
            return "deleting take " + Num(w) + " failed";
        std::string e = reloadKeeps("deleting a take");
        if (!e.empty())
            return e;
    }
    return "";
}

size_t TestTraceBytes() {
    const char *t = std::getenv("QV_TEST_TRACE");
    // Only the exact value "off" turns the trace off; unset or any other text keeps the normal
    // size.
    return t && std::string(t) == "off" ? 0 : kTestTraceBytes;
}
