// The Sounddisk layout: the label in sector 0, the take allocation table from sector 1 on,
// its image in memory (the take list), the checks an opened disk must pass, and the two
// ways the table goes back to disk.
#include <cstdint>

#include "qvint.h"
#include "qvres.h"

namespace {

constexpr WORD kSectBytes = 512;
constexpr DWORD kTatFirstSect = 1;

/* The sample rates behind the rate ids 1 to 6; id 0 is any other rate, 7 is unused. */
constexpr WORD kTkOSRates[] = {0, 22050, 32000, 44056, 44100, 47952, 48000};
constexpr BYTE kTkOSCount = sizeof(kTkOSRates) / sizeof(kTkOSRates[0]);

/* Drops a take list whose check failed, so that no take function runs on it. */
LONG RejectTakeList(PQVD pQV, LONG lCode) {
    GlobalFree(pQV->hTkList);
    pQV->hTkList = 0;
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
    pQV->hTkList = hTkList;
    return QV_OK;
}

/* CheckTakeList: the chain runs from head through valid indices in order of position, each
   take at least one sample long, and chain plus empty entries make up the whole table.
   0, or -16 with the take list dropped. */
LONG CheckTakeList(PQVD pQV) {
    auto *pTkList = static_cast<const TKLIST *>(GlobalLock(pQV->hTkList));
    const WORD wCnt = pTkList->cnt;
    DWORD dwEntries = 0;
    for (WORD i = 0; i < wCnt; ++i)
        if (pTkList->tk[i].ss == -1)
            ++dwEntries;
    // The end of the previous take only grows, so a chain in a circle fails here too.
    int64_t llEnd = 0;
    WORD i = pTkList->head;
    while (i != QV_TAKE_NONE) {
        if (i >= wCnt)
            break;
        const TAKE &tk = pTkList->tk[i];
        if (tk.len < 1 || tk.ss < llEnd)
            break;
        ++dwEntries;
        llEnd = static_cast<int64_t>(tk.ss) + tk.len;
        i = tk.nxt;
    }
    GlobalUnlock(pQV->hTkList);
    if (i != QV_TAKE_NONE || dwEntries != wCnt)
        return RejectTakeList(pQV, QVERR_BAD_TAT);
    return QV_OK;
}

/* CheckSDiskSize: no take ends beyond the drive; one that ends exactly at its end is good.
   0, or -17 with the take list dropped. */
LONG CheckSDiskSize(PQVD pQV) {
    auto *pTkList = static_cast<const TKLIST *>(GlobalLock(pQV->hTkList));
    const int64_t llDriveEnd = static_cast<int64_t>(pQV->lSDiskEndSect) * 256;
    bool fBeyond = false;
    for (WORD i = 0; i < pTkList->cnt && !fBeyond; ++i) {
        const TAKE &tk = pTkList->tk[i];
        fBeyond = tk.ss != -1 && static_cast<int64_t>(tk.ss) + tk.len > llDriveEnd;
    }
    GlobalUnlock(pQV->hTkList);
    return fBeyond ? RejectTakeList(pQV, QVERR_TAKE_BEYOND_DISK) : QV_OK;
}

/* TakeList2DiskTAT: writes the table's sectors from sector 1 on; the rest of the table's
   range keeps what it held. 0 or -14. */
LONG TakeList2DiskTAT(PQVD pQV) {
    auto *pTkList = static_cast<const TKLIST *>(GlobalLock(pQV->hTkList));
    const WORD wSects = TatSectorCount(pTkList->cnt);
    const DWORD dwDone =
        Dsp1DiskWriteSect(pQV->nPortBase, kTatFirstSect, wSects, reinterpret_cast<const int16_t *>(pTkList));
    GlobalUnlock(pQV->hTkList);
    return dwDone == wSects ? QV_OK : QVERR_DISK_IO;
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
