#include "tablecheck.h"

#include <cstring>

namespace qvdisk {

namespace {

uint16_t U16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
int32_t S32(const uint8_t *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

struct Walk {
    FindingSink sink;
    void *ctx;
    TableCheck out;
    void Report(Finding what, uint16_t entry, int64_t value) {
        if (sink)
            sink(ctx, what, entry, value);
    }
    // An inconsistent table (-16) is found before a take beyond the drive (-17) is looked for.
    void Damage(int32_t result) {
        out.verdict = Verdict::Damaged;
        if (out.result == 0 || result == -16)
            out.result = result;
    }
};

bool SameStamp(const Entry &a, const Entry &b) { return std::memcmp(a.stamp, b.stamp, sizeof a.stamp) == 0; }

/* A move enters the copy at its new place before it drops the old entry: between the two the
   chain holds the take twice, alike in everything but the place. */
bool SameButPlace(const Entry &a, const Entry &b) {
    return SameStamp(a, b) && a.len == b.len && a.active == b.active && a.rateId == b.rateId &&
           std::memcmp(a.name, b.name, sizeof a.name) == 0;
}

} // namespace

Entry EntryAt(const uint8_t *image, uint16_t i) {
    const uint8_t *e = image + 4 + 32 * size_t{i};
    Entry en;
    en.ss = S32(e);
    en.len = S32(e + 4);
    std::memcpy(en.name, e + 8, sizeof en.name);
    en.active = e[21] & 3;
    en.rateId = e[21] >> 2 & 7;
    std::memcpy(en.stamp, e + 22, sizeof en.stamp);
    en.next = U16(e + 30);
    return en;
}

/* The walk the open makes: from the head through links below cnt, each take at least one
   sample long and starting at or after the end of the one before (so a circle always fails
   too). A broken link ends it; a bad take is reported and the walk goes on, so that every
   fault is listed. */
TableCheck CheckTable(const uint8_t *image, uint16_t cnt, uint32_t driveSectors, FindingSink sink, void *ctx) {
    Walk w{sink, ctx, {}};
    if (cnt > kMaxEntries)
        cnt = kMaxEntries;
    const int64_t llDriveEnd = int64_t{driveSectors} * kSectorSamples;
    int64_t llEnd = 0;
    uint16_t from = kChainEnd;
    for (uint16_t i = U16(image + 2); i != kChainEnd;) {
        if (i >= cnt) {
            w.Report(Finding::LinkBeyondTable, from, i);
            w.Damage(-16);
            break;
        }
        if (w.out.chained[i]) {
            w.Report(Finding::Circle, i, 0);
            w.Damage(-16);
            break;
        }
        w.out.chained.set(i);
        const Entry e = EntryAt(image, i);
        if (e.Empty()) {
            w.Report(Finding::ChainedEmpty, i, 0);
            w.Damage(-16);
        } else {
            if (e.len < 1) {
                w.Report(Finding::TooShort, i, e.len);
                w.Damage(-16);
            }
            if (e.ss < llEnd) {
                w.Report(Finding::InsideTheOneBefore, i, llEnd);
                w.Damage(-16);
            }
            if (e.ss < kTakeAreaSample && e.len >= 1 && e.ss >= 0)
                w.Report(Finding::BeforeTakeArea, i, e.ss);
            if (e.End() > llDriveEnd) {
                w.Report(Finding::BeyondDrive, i, e.End());
                w.Damage(-17);
            }
            if (e.End() > llEnd)
                llEnd = e.End();
        }
        from = i;
        i = e.next;
    }
    for (uint16_t k = 0; k < cnt; ++k)
        if (!w.out.chained[k] && !EntryAt(image, k).Empty()) {
            w.Report(Finding::Unchained, k, 0);
            if (++w.out.unchained == 1)
                w.out.repairedEntry = k;
        }
    // Stamps name takes to applications: a second take with one is out of their reach.
    uint16_t leftovers = 0, leftover = kChainEnd;
    for (uint16_t i = U16(image + 2), n = 0; i < cnt && n < cnt && w.out.chained[i]; ++n) {
        const Entry e = EntryAt(image, i);
        for (uint16_t j = U16(image + 2), m = 0; j != i && j < cnt && m < n; ++m) {
            const Entry o = EntryAt(image, j);
            if (e.active != kBadSectorRun && o.active != kBadSectorRun && SameStamp(e, o)) {
                const bool moved = SameButPlace(e, o);
                w.Report(moved ? Finding::MoveLeftover : Finding::SharedStamp, i, j);
                if (moved && ++leftovers == 1)
                    leftover = i;
                break;
            }
            j = o.next;
        }
        i = e.next;
    }
    if (w.out.unchained > 1)
        w.Damage(-16);
    // One change is interrupted at a time: it leaves one entry unchained or one take twice.
    if (w.out.verdict == Verdict::Damaged)
        w.out.repairedEntry = kChainEnd;
    else if (w.out.unchained == 1)
        w.out.verdict = Verdict::Repaired;
    else if (leftovers == 1) {
        w.out.verdict = Verdict::Repaired;
        w.out.repairedEntry = leftover;
    }
    return w.out;
}

std::bitset<kMaxEntries> SalvageableEntries(const uint8_t *image, uint16_t cnt, uint32_t driveSectors) {
    if (cnt > kMaxEntries)
        cnt = kMaxEntries;
    const int64_t llDriveEnd = int64_t{driveSectors} * kSectorSamples;
    std::bitset<kMaxEntries> ok;
    for (uint16_t k = 0; k < cnt; ++k) {
        const Entry e = EntryAt(image, k);
        ok[k] = !e.Empty() && e.active == 0 && e.len >= 1 && e.ss >= kTakeAreaSample && e.End() <= llDriveEnd;
    }
    // Whole sectors are a take's: two entries sharing one cannot both be trusted.
    std::bitset<kMaxEntries> out = ok;
    for (uint16_t a = 0; a < cnt; ++a) {
        if (!ok[a])
            continue;
        const Entry ea = EntryAt(image, a);
        for (uint16_t b = static_cast<uint16_t>(a + 1); b < cnt; ++b) {
            if (!ok[b])
                continue;
            const Entry eb = EntryAt(image, b);
            const int64_t aFirst = ea.ss / kSectorSamples, aLast = (ea.End() - 1) / kSectorSamples;
            const int64_t bFirst = eb.ss / kSectorSamples, bLast = (eb.End() - 1) / kSectorSamples;
            if (aFirst <= bLast && bFirst <= aLast)
                out[a] = out[b] = false;
        }
    }
    return out;
}

} // namespace qvdisk
