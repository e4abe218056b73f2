// The Sounddisk layout: the label in sector 0, the take allocation table from sector 1 on,
// its image in memory (the take list), the checks an opened disk must pass, and the two
// ways the table goes back to disk.
#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>

#include "qvint.h"
#include "qvres.h"
#include "tablecheck.h"

namespace {

constexpr DWORD kTatFirstSect = 1;

/* The sample rates behind the rate ids 1 to 6; id 0 is any other rate, 7 is unused. */
constexpr WORD kTkOSRates[] = QV_TAKE_RATES;
constexpr BYTE kTkOSCount = sizeof(kTkOSRates) / sizeof(kTkOSRates[0]);

/* Drops a take list whose check failed, so that no take function runs on it. */
LONG RejectTakeList(PQVD pQV, LONG lCode) {
    FreeTakeList(pQV);
    pQV->SDiskStat = lCode;
    return lCode;
}

/* Reads or rereads the table into the locked block: n sectors from sector 1 on, then the
   count clamped to what 127 sectors hold (entries behind it are ignored). */
bool ReadTat(PQVD pQV, PTKLIST pTkList, WORD wSects) {
    if (Dsp1DiskReadSect(pQV->nPortBase, kTatFirstSect, wSects, reinterpret_cast<int16_t *>(pTkList)) != wSects)
        return false;
    if (pTkList->cnt > QV_TAT_MAX_ENTRIES)
        pTkList->cnt = QV_TAT_MAX_ENTRIES;
    return true;
}

LONG FailLoad(PQVD pQV, HGLOBAL hTkList, LONG lCode) {
    GlobalFree(hTkList);
    pQV->SDiskStat = lCode;
    return lCode;
}

bool IsUnsure(const QVD *pQV, DWORD t) { return (pQV->abTatUnsure[t / 8] >> (t % 8)) & 1; }

void SetUnsure(PQVD pQV, DWORD t, bool fUnsure) {
    const BYTE bt = static_cast<BYTE>(1u << (t % 8));
    pQV->abTatUnsure[t / 8] = static_cast<BYTE>(fUnsure ? pQV->abTatUnsure[t / 8] | bt : pQV->abTatUnsure[t / 8] & ~bt);
}

/* Gives the disk twin at least the take list's size; the new bytes are unknown disk content,
   so their sectors count as unsure. */
bool FitTwin(PQVD pQV) {
    const DWORD dwNeed = GlobalSize(pQV->hTkList);
    const DWORD dwHave = pQV->hTkDisk ? GlobalSize(pQV->hTkDisk) : 0;
    if (dwHave >= dwNeed)
        return true;
    const HGLOBAL hNew =
        pQV->hTkDisk ? GlobalReAlloc(pQV->hTkDisk, dwNeed, GMEM_MOVEABLE | GMEM_ZEROINIT) : GlobalAlloc(GHND, dwNeed);
    if (!hNew)
        return false;
    pQV->hTkDisk = hNew;
    for (DWORD t = dwHave / kSectBytes; t < dwNeed / kSectBytes; ++t)
        SetUnsure(pQV, t, true);
    return true;
}

/* The steps of a table change. Clear: entries the disk's chain does not reach that the take
   list holds empty (what an interrupted change left, read as empty at the open) are emptied
   first, so that no cut leaves them beside an entry the next step writes. Content: entries the disk's chain does not
   reach get their new content, and taken entries their new fields but their old link, the count raised when the table
   grows; nothing reachable changes meaning. Links: the head and the links of the new chain; a mix of old and new links
   is always a valid chain, since both are ordered by position and every entry either can reach is complete by then.
   Rest: entries left out of the chain emptied, the count lowered. */
enum class TatStep { Clear, Content, Links, Rest };

/* A table change in progress: the take list (the aim), the disk twin (what each step starts
   from) and which entries each chain reaches. */
struct TatSync {
    PQVD pQV;
    const TKLIST *pMem;
    TKLIST *pDisk;
    WORD wMemCnt, wDiskCnt;
    std::bitset<QV_TAT_MAX_ENTRIES> inMem, inDisk;
};

void MarkChain(const TKLIST *pTkList, WORD wCnt, std::bitset<QV_TAT_MAX_ENTRIES> &in) {
    for (WORD i = pTkList->head, n = 0; i != QV_TAKE_NONE && i < wCnt && n < wCnt && !in[i]; ++n) {
        in.set(i);
        i = pTkList->tk[i].nxt;
    }
}

TAKE StepEntry(const TatSync &c, TatStep step, WORD i) {
    const TAKE &d = c.pDisk->tk[i];
    if (i >= c.wMemCnt)
        return d; // drops out of the table in the last step
    const TAKE &m = c.pMem->tk[i];
    if (step == TatStep::Clear)
        return !c.inDisk[i] && m.ss == -1 ? m : d;
    if (step == TatStep::Rest || !c.inDisk[i])
        return m;
    if (!c.inMem[i])
        return d; // reachable until the new links are on disk
    TAKE t = m;
    if (step == TatStep::Content)
        t.nxt = d.nxt;
    return t;
}

/* The image of table sector t after a step, built from the disk twin. */
void StepSector(const TatSync &c, TatStep step, DWORD t, BYTE *pbImage) {
    const auto *pbDisk = reinterpret_cast<const BYTE *>(c.pDisk);
    std::memcpy(pbImage, pbDisk + t * kSectBytes, kSectBytes);
    const WORD wCnt = std::max(c.wMemCnt, c.wDiskCnt);
    const LONG lSectStart = static_cast<LONG>(t * kSectBytes);
    if (t == 0 && step != TatStep::Clear) {
        const WORD awHead[2] = {step == TatStep::Rest ? c.wMemCnt : wCnt,
                                step == TatStep::Content ? c.pDisk->head : c.pMem->head};
        std::memcpy(pbImage, awHead, sizeof(awHead));
    }
    const LONG lFirst = std::max<LONG>(0, (lSectStart - 4 - 31) / 32);
    const LONG lLast = std::min<LONG>(wCnt - 1, (lSectStart + kSectBytes - 1 - 4) / 32);
    for (LONG i = lFirst; i <= lLast; ++i) {
        const TAKE tk = StepEntry(c, step, static_cast<WORD>(i));
        const LONG lAt = 4 + 32 * i;
        const LONG lFrom = std::max(lAt, lSectStart), lTo = std::min<LONG>(lAt + 32, lSectStart + kSectBytes);
        if (lFrom < lTo)
            std::memcpy(pbImage + (lFrom - lSectStart), reinterpret_cast<const BYTE *>(&tk) + (lFrom - lAt),
                        static_cast<size_t>(lTo - lFrom));
    }
}

/* Writes, in sector order, every table sector that the step changes (or whose content is
   unknown); the twin follows each write that succeeded. */
bool RunStep(TatSync &c, TatStep step) {
    const WORD wSects = TatSectorCount(std::max(c.wMemCnt, c.wDiskCnt));
    auto *pbDisk = reinterpret_cast<BYTE *>(c.pDisk);
    for (DWORD t = 0; t < wSects; ++t) {
        BYTE abImage[kSectBytes];
        StepSector(c, step, t, abImage);
        // The clearing writes only what it clears: an unsure sector is the later steps' to write.
        if ((step == TatStep::Clear || !IsUnsure(c.pQV, t)) &&
            std::memcmp(abImage, pbDisk + t * kSectBytes, kSectBytes) == 0)
            continue;
        if (Dsp1DiskWriteSect(c.pQV->nPortBase, kTatFirstSect + t, 1, reinterpret_cast<const int16_t *>(abImage)) !=
            1) {
            SetUnsure(c.pQV, t, true);
            return false;
        }
        std::memcpy(pbDisk + t * kSectBytes, abImage, kSectBytes);
        SetUnsure(c.pQV, t, false);
    }
    return true;
}

} // namespace

/* TatSectorCount: sectors of a table of wCnt entries, at least one. */
WORD TatSectorCount(WORD wCnt) { return static_cast<WORD>((4u + 32u * wCnt + kSectBytes - 1) / kSectBytes); }

/* CheckSDiskInfo: the label test. Sets SDiskStat to 0 (formatted), -15 (not formatted) or -14
   (sector 0 unreadable) and returns it. Only the bytes up to the first NUL count. */
LONG CheckSDiskInfo(PQVD pQV) {
    // One word more than the sector, so the text always ends within the buffer.
    int16_t anSect[kSectBytes / 2 + 1] = {};
    if (Dsp1DiskReadSect(pQV->nPortBase, 0, 1, anSect) != 1) {
        pQV->SDiskStat = QVERR_DISK_IO;
        return pQV->SDiskStat;
    }
    pQV->SDiskStat =
        Str2RscStrCmp(reinterpret_cast<const char *>(anSect), IDS_SDISK_LABEL) == 0 ? QV_OK : QVERR_NOT_FORMATTED;
    return pQV->SDiskStat;
}

/* DiskTAT2List: loads the table into a new take list in hTkList. 0, -8 or -14; a failure is
   also left in SDiskStat and leaves no block behind. */
LONG DiskTAT2List(PQVD pQV) {
    HGLOBAL hTkList = GlobalAlloc(GHND, kSectBytes);
    if (!hTkList) {
        pQV->SDiskStat = QVERR_NO_GLOBAL_MEM;
        return QVERR_NO_GLOBAL_MEM;
    }
    auto *pTkList = static_cast<PTKLIST>(GlobalLock(hTkList));
    bool fRead = ReadTat(pQV, pTkList, 1);
    WORD wSects = TatSectorCount(pTkList->cnt);
    GlobalUnlock(hTkList);
    if (!fRead)
        return FailLoad(pQV, hTkList, QVERR_DISK_IO);
    if (wSects > 1) {
        if (!GlobalReAlloc(hTkList, static_cast<DWORD>(wSects) * kSectBytes, GMEM_MOVEABLE | GMEM_ZEROINIT))
            return FailLoad(pQV, hTkList, QVERR_NO_GLOBAL_MEM);
        // The whole table again: the first read was only there to learn its length.
        pTkList = static_cast<PTKLIST>(GlobalLock(hTkList));
        fRead = ReadTat(pQV, pTkList, wSects);
        GlobalUnlock(hTkList);
        if (!fRead)
            return FailLoad(pQV, hTkList, QVERR_DISK_IO);
    }
    // What was read is what the disk holds, before any repair of the checks.
    const DWORD dwBytes = GlobalSize(hTkList);
    const HGLOBAL hTkDisk = GlobalAlloc(GHND, dwBytes);
    if (!hTkDisk)
        return FailLoad(pQV, hTkList, QVERR_NO_GLOBAL_MEM);
    std::memcpy(GlobalLock(hTkDisk), GlobalLock(hTkList), dwBytes);
    GlobalUnlock(hTkList);
    GlobalUnlock(hTkDisk);
    // A twin left from an earlier table describes another disk state.
    if (pQV->hTkDisk)
        GlobalFree(pQV->hTkDisk);
    pQV->hTkList = hTkList;
    pQV->hTkDisk = hTkDisk;
    std::memset(pQV->abTatUnsure, 0, sizeof(pQV->abTatUnsure));
    return QV_OK;
}

/* CheckTakeList: the table's judge decides. The one entry an interrupted change leaves (a take
   written but not yet linked, unlinked but not yet emptied, or entered at its new place while
   the old one is still chained) is read as empty, and the next change writes the repair;
   anything more is damage. 0, or -16 with the take list dropped. */
LONG CheckTakeList(PQVD pQV) {
    auto *pTkList = static_cast<PTKLIST>(GlobalLock(pQV->hTkList));
    const qvdisk::TableCheck c = qvdisk::CheckTable(reinterpret_cast<const uint8_t *>(pTkList), pTkList->cnt,
                                                    static_cast<uint32_t>(pQV->lSDiskEndSect));
    const WORD wRepair = c.result == QVERR_BAD_TAT ? qvdisk::kChainEnd : c.repairedEntry;
    const bool fChained = wRepair != qvdisk::kChainEnd && c.chained[wRepair];
    if (wRepair != qvdisk::kChainEnd && !fChained)
        pTkList->tk[wRepair].ss = -1;
    GlobalUnlock(pQV->hTkList);
    if (c.result == QVERR_BAD_TAT)
        return RejectTakeList(pQV, QVERR_BAD_TAT);
    if (fChained)
        (void)DeleteTake(pQV, wRepair, 0); // in the chain: found, and nothing is written
    return QV_OK;
}

/* CheckSDiskSize: no take ends beyond the drive; one that ends exactly at its end is good.
   0, or -17 with the take list dropped. */
LONG CheckSDiskSize(PQVD pQV) {
    auto *pTkList = static_cast<const TKLIST *>(GlobalLock(pQV->hTkList));
    const int64_t llDriveEnd = static_cast<int64_t>(pQV->lSDiskEndSect) * kSectSamples;
    bool fBeyond = false;
    for (WORD i = 0; i < pTkList->cnt && !fBeyond; ++i) {
        const TAKE &tk = pTkList->tk[i];
        fBeyond = tk.ss != -1 && static_cast<int64_t>(tk.ss) + tk.len > llDriveEnd;
    }
    GlobalUnlock(pQV->hTkList);
    return fBeyond ? RejectTakeList(pQV, QVERR_TAKE_BEYOND_DISK) : QV_OK;
}

/* TakeList2DiskTAT: writes the table's sectors from sector 1 on; the rest of the table's
   range keeps what it held. The disk twin follows what was written. 0, -8 (no memory for the
   twin; the table was written) or -14. */
LONG TakeList2DiskTAT(PQVD pQV) {
    auto *pTkList = static_cast<const TKLIST *>(GlobalLock(pQV->hTkList));
    const WORD wSects = TatSectorCount(pTkList->cnt);
    const DWORD dwDone =
        Dsp1DiskWriteSect(pQV->nPortBase, kTatFirstSect, wSects, reinterpret_cast<const int16_t *>(pTkList));
    GlobalUnlock(pQV->hTkList);
    if (!FitTwin(pQV))
        return QVERR_NO_GLOBAL_MEM;
    auto *pDisk = static_cast<BYTE *>(GlobalLock(pQV->hTkDisk));
    std::memcpy(pDisk, GlobalLock(pQV->hTkList), static_cast<size_t>(dwDone) * kSectBytes);
    GlobalUnlock(pQV->hTkList);
    GlobalUnlock(pQV->hTkDisk);
    for (DWORD t = 0; t < wSects; ++t)
        SetUnsure(pQV, t, t >= dwDone);
    return dwDone == wSects ? QV_OK : QVERR_DISK_IO;
}

/* WipeTatHeader: zeroes the table's first sector, its header with it; true when written. */
bool WipeTatHeader(int16_t nPortBase) {
    const BYTE abZero[kSectBytes] = {};
    return Dsp1DiskWriteSect(nPortBase, kTatFirstSect, 1, reinterpret_cast<const int16_t *>(abZero)) == 1;
}

/* WrTkEntry2SDiskTAT: writes the one or two table sectors that hold entry TkListEntry of the
   locked take list. 1 when all were written, else 0. */
int16_t WrTkEntry2SDiskTAT(int16_t nPortBase, const TKLIST *pTkList, WORD TkListEntry) {
    const DWORD dwFirst = (32u * TkListEntry + 4) / kSectBytes;
    const DWORD dwLast = (32u * TkListEntry + 35) / kSectBytes;
    const DWORD dwSects = dwLast - dwFirst + 1;
    const auto *pSect = reinterpret_cast<const BYTE *>(pTkList) + dwFirst * kSectBytes;
    return Dsp1DiskWriteSect(nPortBase, kTatFirstSect + dwFirst, dwSects, reinterpret_cast<const int16_t *>(pSect)) ==
                   dwSects
               ? 1
               : 0;
}

/* Srate2TkOS: the rate id of a sample rate; 0 for a rate without one. */
BYTE Srate2TkOS(WORD wSrate) {
    for (BYTE id = 1; id < kTkOSCount; ++id)
        if (kTkOSRates[id] == wSrate)
            return id;
    return 0;
}

/* TkOS2Srate: the sample rate of a rate id; 0 for ids 0 and 7 and anything larger. */
WORD TkOS2Srate(BYTE btTkOS) { return btTkOS < kTkOSCount ? kTkOSRates[btTkOS] : 0; }

/* SyncSDiskTAT: the steps, each from what the steps before left on disk; the first
   failed write stops the change (the take list keeps it; the next change writes the rest).
   Once the links are on disk the change has taken effect: what the last step leaves undone is
   what the open repairs, so only a failure before it gives -14. -8 when the twin cannot grow
   to the take list's size. */
LONG SyncSDiskTAT(PQVD pQV) {
    // Without a twin nothing is known of the disk's table: it is written whole.
    if (!pQV->hTkDisk)
        return TakeList2DiskTAT(pQV);
    if (!FitTwin(pQV))
        return QVERR_NO_GLOBAL_MEM;
    TatSync c{};
    c.pQV = pQV;
    c.pMem = static_cast<const TKLIST *>(GlobalLock(pQV->hTkList));
    c.pDisk = static_cast<PTKLIST>(GlobalLock(pQV->hTkDisk));
    c.wMemCnt = c.pMem->cnt;
    c.wDiskCnt = std::min<WORD>(c.pDisk->cnt, QV_TAT_MAX_ENTRIES);
    MarkChain(c.pMem, c.wMemCnt, c.inMem);
    MarkChain(c.pDisk, c.wDiskCnt, c.inDisk);
    const bool fDone = RunStep(c, TatStep::Clear) && RunStep(c, TatStep::Content) && RunStep(c, TatStep::Links);
    if (fDone)
        (void)RunStep(c, TatStep::Rest); // a sector it cannot write stays unsure: the next change writes it
    GlobalUnlock(pQV->hTkDisk);
    GlobalUnlock(pQV->hTkList);
    return fDone ? QV_OK : QVERR_DISK_IO;
}

bool FitTakeList(PQVD pQV, WORD wCnt) {
    const DWORD dwNeed = static_cast<DWORD>(TatSectorCount(wCnt)) * kSectBytes;
    if (GlobalSize(pQV->hTkList) < dwNeed) {
        const HGLOBAL hNew = GlobalReAlloc(pQV->hTkList, dwNeed, GMEM_MOVEABLE | GMEM_ZEROINIT);
        if (!hNew)
            return false;
        pQV->hTkList = hNew;
    }
    // A larger take list with a smaller twin is still consistent: the twin grows next time.
    return FitTwin(pQV);
}

void FreeTakeList(PQVD pQV) {
    if (pQV->hTkList)
        GlobalFree(pQV->hTkList);
    if (pQV->hTkDisk)
        GlobalFree(pQV->hTkDisk);
    pQV->hTkList = 0;
    pQV->hTkDisk = 0;
}
