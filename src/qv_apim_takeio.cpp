// Take audio between the application's memory and the Sounddisk. Every transfer moves whole
// sectors through one bounce buffer, at most 127 sectors (one 64 KB segment) per disk
// command; samples are big-endian in the sector image, so each is byte-swapped on the way.
#include <algorithm>
#include <cstdint>

#include "qvint.h"

namespace {

constexpr LONG kMaxChunkSects = 127;

/* Where a transfer lies on the disk, and its bounce buffer. */
struct Transfer {
    PQVD pQV;
    LONG n;        // samples still to move
    DWORD f;       // next sector
    LONG o;        // samples into sector f where the data starts
    LONG S;        // sectors still to move
    HGLOBAL hBuf;  // bounce buffer, min(S, 127) sectors
    int16_t *pBuf; // locked bounce buffer
};

/* The entry rules, the take and the range checks; on 0 the bounce buffer is allocated and
   locked. *plSize is 0 from here on until chunks move. */
QVRESULT BeginTransfer(HQV hQV, const tagSTAMP *pstTkStamp, int32_t lTkOffset, int32_t *plSize, bool fWrite,
                       Transfer *pT) {
    const LONG n = *plSize;
    *plSize = 0;
    PQVD pQV;
    WORD wID;
    QVRESULT r = QvEnterTake(hQV, QV_RULE_DISK_BUSY, pstTkStamp, &pQV, &wID);
    if (r != QV_OK)
        return r;
    auto *pTkList = static_cast<const TKLIST *>(GlobalLock(pQV->hTkList));
    const LONG lSs = pTkList->tk[wID].ss;
    const LONG lLen = pTkList->tk[wID].len;
    GlobalUnlock(pQV->hTkList);
    // Negative values would address the sectors of other takes.
    if (n <= 0 || lTkOffset < 0 || static_cast<int64_t>(lTkOffset) + n > lLen)
        return QVERR_BAD_PARAM;
    if (fWrite)
        pQV->fPreFilledBufs = 0;

    // On the largest drives a take's samples may lie past the last address a LONG holds.
    const int64_t a = static_cast<int64_t>(lSs) + lTkOffset;
    // A table may hold a take that starts in the label or table area; writing it would
    // overwrite them.
    if (fWrite && a < QV_TAKE_AREA_START)
        return QVERR_BAD_PARAM;
    pT->pQV = pQV;
    pT->n = n;
    pT->f = static_cast<DWORD>(a / kSectSamples);
    pT->o = static_cast<LONG>(a % kSectSamples);
    pT->S = static_cast<LONG>((a + n - 1) / kSectSamples - a / kSectSamples + 1);
    pT->hBuf = GlobalAlloc(GHND, static_cast<DWORD>(std::min(pT->S, kMaxChunkSects)) * kSectBytes);
    if (!pT->hBuf)
        return QVERR_NO_GLOBAL_MEM;
    pT->pBuf = static_cast<int16_t *>(GlobalLock(pT->hBuf));
    return QV_OK;
}

QVRESULT EndTransfer(Transfer &t, QVRESULT r) {
    GlobalUnlock(t.hBuf);
    GlobalFree(t.hBuf);
    return r;
}

bool ReadSects(const Transfer &t, DWORD dwSect, DWORD dwCnt, int16_t *pDst) {
    return Dsp1DiskReadSect(t.pQV->nPortBase, dwSect, dwCnt, pDst) == dwCnt;
}

} // namespace

/* qvTakeRead: *plSize samples of the take from lTkOffset on into psBuf. *plSize receives
   the samples moved: after a disk error those of the chunks read before it. */
QVRESULT qvTakeRead(HQV hQV, const tagSTAMP *pstTkStamp, int32_t lTkOffset, int16_t *psBuf, int32_t *plSize) {
    QvCardGuard card(hQV);
    Transfer t{};
    const QVRESULT r = BeginTransfer(hQV, pstTkStamp, lTkOffset, plSize, false, &t);
    if (r != QV_OK)
        return r;
    while (t.S > 0) {
        const LONG m = std::min(t.S, kMaxChunkSects);
        const LONG lTake = std::min(kSectSamples * m - t.o, t.n);
        QV_ASSERT(t.o >= 0 && t.o < kSectSamples && lTake > 0); // within the bounce buffer
        if (!ReadSects(t, t.f, static_cast<DWORD>(m), t.pBuf))
            return EndTransfer(t, QVERR_DISK_IO);
        t.f += static_cast<DWORD>(m);
        t.S -= m;
        t.n -= lTake;
        *plSize += lTake;
        swapb(psBuf, t.pBuf + t.o, static_cast<WORD>(lTake));
        psBuf += lTake;
        t.o = 0;
    }
    return EndTransfer(t, QV_OK);
}

/* qvTakeWrite: *plSize samples from psBuf into the take from lTkOffset on. The samples of a
   partly covered first or last sector outside the range are read first and written back
   unchanged. *plSize receives the samples written, as for reading. */
QVRESULT qvTakeWrite(HQV hQV, const tagSTAMP *pstTkStamp, int32_t lTkOffset, const int16_t *psBuf, int32_t *plSize) {
    QvCardGuard card(hQV);
    Transfer t{};
    const QVRESULT r = BeginTransfer(hQV, pstTkStamp, lTkOffset, plSize, true, &t);
    if (r != QV_OK)
        return r;
    while (t.S > 0) {
        const LONG m = std::min(t.S, kMaxChunkSects);
        const LONG lPut = std::min(kSectSamples * m - t.o, t.n);
        QV_ASSERT(t.o >= 0 && t.o < kSectSamples && lPut > 0);
        int16_t *pLast = t.pBuf + (m - 1) * kSectSamples;
        const DWORD dwLast = t.f + static_cast<DWORD>(m) - 1;
        if (t.o != 0 && !ReadSects(t, t.f, 1, t.pBuf))
            return EndTransfer(t, QVERR_DISK_IO);
        // One read serves both ends when they lie in the same sector.
        const bool fLastPartial = lPut == t.n && (t.o + lPut) % kSectSamples != 0;
        if (fLastPartial && !(m == 1 && t.o != 0) && !ReadSects(t, dwLast, 1, pLast))
            return EndTransfer(t, QVERR_DISK_IO);
        swapb(t.pBuf + t.o, psBuf, static_cast<WORD>(lPut));
        psBuf += lPut;
        if (Dsp1DiskWriteSect(t.pQV->nPortBase, t.f, static_cast<DWORD>(m), t.pBuf) != static_cast<DWORD>(m))
            return EndTransfer(t, QVERR_DISK_IO);
        t.f += static_cast<DWORD>(m);
        t.n -= lPut;
        *plSize += lPut;
        t.S -= m;
        t.o = 0;
    }
    return EndTransfer(t, QV_OK);
}
