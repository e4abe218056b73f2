// Disk and buffer commands, and the bus-width test that chooses the block width.
//
// Sector data moves by the block functions, in the width the card's f16bIO chooses. The protocol leaves
// the ready word, the sector data and status words and the buffer block without a time-out;
// here each has a bound (QV_REPLY_WAIT_MS for words, QV_BLOCK_WAIT_MS inside the block
// functions), so a card that stops answering mid-transfer fails the command instead of
// hanging the application.
#include <mutex>
#include <vector>

#include "qv_dspcmd.h"
#include "qvint.h"

namespace {

/* The bus-width flag f16bIO of each card, by its port base: non-zero moves sector data in
   16-bit accesses. A card's own, since two cards may sit in slots of different widths; 0
   for a port never tested. */
struct BusWidths {
    std::mutex m;
    struct Entry {
        int16_t port;
        int16_t f16bIO;
    };
    std::vector<Entry> ports;
};

BusWidths &Widths() {
    static BusWidths w;
    return w;
}

enum {
    DISK_INIT = 0,
    DISK_RECAL = 1,
    DISK_READ = 2,
    DISK_WRITE = 3,
    DISK_READ2BUF = 4,
    DISK_READBUF = 5,
    DISK_WRITEBUF = 6,
    DISK_WRITEFROMBUF = 7,
};

WORD BlockRead(int16_t nPortBase, void *pBuf, WORD wBlockSize, WORD wBlocks) {
    auto *pw = static_cast<WORD *>(pBuf);
    return Qv16bIO(nPortBase) ? DspBlock16bRead(nPortBase, pw, wBlockSize, wBlocks)
                              : DspBlock8bRead(nPortBase, pw, wBlockSize, wBlocks);
}

WORD BlockWrite(int16_t nPortBase, const void *pBuf, WORD wBlockSize, WORD wBlocks) {
    const auto *pw = static_cast<const WORD *>(pBuf);
    return Qv16bIO(nPortBase) ? DspBlock16bWrite(nPortBase, pw, wBlockSize, wBlocks)
                              : DspBlock8bWrite(nPortBase, pw, wBlockSize, wBlocks);
}

/* Idle wait, vector 27 and the command number. */
bool DiskBegin(int16_t nPortBase, WORD wCmd) { return DspCmdHead(nPortBase, DSP_VEC_DISK, true, &wCmd, 1); }

/* Start sector as W24 and a count in the form the command takes. */
bool DiskSendStartAndCount(int16_t nPortBase, DWORD dwStartSect, DWORD dwCount, bool fCountW24) {
    LONG lStart = static_cast<LONG>(dwStartSect);
    if (!DspSendW24(nPortBase, &lStart, 1))
        return false;
    if (fCountW24) {
        LONG lCount = static_cast<LONG>(dwCount);
        return DspSendW24(nPortBase, &lCount, 1);
    }
    WORD wCount = static_cast<WORD>(dwCount);
    return DspSendW16L(nPortBase, &wCount, 1);
}

/* Sectors between the disk and PC memory, each word handshaken, each sector followed by its
   status; returns the sectors the firmware reported good. */
DWORD DiskTransferSect(int16_t nPortBase, WORD wCmd, DWORD dwStartSect, DWORD dwSectCnt, int16_t *pnRead,
                       const int16_t *pnWrite) {
    if (!DiskBegin(nPortBase, wCmd) || !DiskSendStartAndCount(nPortBase, dwStartSect, dwSectCnt, true))
        return 0;
    LONG lReady;
    if (!DspRecvW24(nPortBase, &lReady, 1, QV_REPLY_WAIT_MS)) // bound: QV_REPLY_WAIT_MS
        return 0;
    DWORD dwGood = 0;
    for (; dwGood < dwSectCnt; ++dwGood) {
        DWORD dwOffset = dwGood * kSectWords;
        WORD wMoved = pnRead ? BlockRead(nPortBase, pnRead + dwOffset, 1, kSectWords)
                             : BlockWrite(nPortBase, pnWrite + dwOffset, 1, kSectWords);
        LONG lSectStat = 0;
        if (wMoved != kSectWords || !DspRecvW24(nPortBase, &lSectStat, 1, QV_REPLY_WAIT_MS) || lSectStat == 0)
            break; // bound on the sector status: QV_REPLY_WAIT_MS
    }
    return dwGood;
}

/* The card's sector buffer from its start, one block of wSectCnt sectors (16-bit count). */
int16_t BufTransfer(int16_t nPortBase, WORD wCmd, WORD wSectCnt, int16_t *pnRead, const int16_t *pnWrite) {
    WORD wWords = static_cast<WORD>(wSectCnt * kSectWords);
    if (!DiskBegin(nPortBase, wCmd) || !DspSendW16L(nPortBase, &wWords, 1))
        return 0;
    WORD wMoved = pnRead ? BlockRead(nPortBase, pnRead, wWords, 1) : BlockWrite(nPortBase, pnWrite, wWords, 1);
    return wMoved == 1 ? 1 : 0;
}

} // namespace

/* Dsp1InitDrive: the drive's size in sectors, given 20000 ms to start up; 0 on failure. */
DWORD Dsp1InitDrive(int16_t nPortBase) {
    LONG lSize = 0;
    if (!DiskBegin(nPortBase, DISK_INIT) || !DspRecvW24(nPortBase, &lSize, 1, QV_DRIVE_TIMEOUT_MS))
        return 0;
    return static_cast<DWORD>(lSize);
}

/* Dsp1RecalibrateDrive: 1, or 0 on failure. */
DWORD Dsp1RecalibrateDrive(int16_t nPortBase) { return DiskBegin(nPortBase, DISK_RECAL) ? 1 : 0; }

/* Dsp1GetDiskRecalStat: the recalibration status; no idle wait; 0 on failure. */
int16_t Dsp1GetDiskRecalStat(int16_t nPortBase) {
    const WORD wItem = 2;
    WORD wStat = 0;
    if (!DspCmdHead(nPortBase, DSP_VEC_GET, false, &wItem, 1) || !DspRecvW16L(nPortBase, &wStat, 1))
        return 0;
    return static_cast<int16_t>(wStat);
}

/* Dsp1DiskReadSect: the good sectors read into pnBuf; a sector whose status is 0 is stored
   but not counted, and ends the transfer. */
DWORD Dsp1DiskReadSect(int16_t nPortBase, DWORD dwStartSect, DWORD dwSectCnt, int16_t *pnBuf) {
    return DiskTransferSect(nPortBase, DISK_READ, dwStartSect, dwSectCnt, pnBuf, nullptr);
}

/* Dsp1DiskWriteSect: the good sectors written from pnBuf. */
DWORD Dsp1DiskWriteSect(int16_t nPortBase, DWORD dwStartSect, DWORD dwSectCnt, const int16_t *pnBuf) {
    return DiskTransferSect(nPortBase, DISK_WRITE, dwStartSect, dwSectCnt, nullptr, pnBuf);
}

/* Dsp1DiskReadSect2Buf: starts the firmware filling its buffer from the disk; 1 when sent. */
int16_t Dsp1DiskReadSect2Buf(int16_t nPortBase, DWORD dwStartSect, WORD wSectCnt) {
    return DiskBegin(nPortBase, DISK_READ2BUF) && DiskSendStartAndCount(nPortBase, dwStartSect, wSectCnt, false) ? 1
                                                                                                                 : 0;
}

/* Dsp1ReadBuf: wSectCnt sectors from the card's buffer; 0 when the header or the block did
   not move. */
int16_t Dsp1ReadBuf(int16_t nPortBase, WORD wSectCnt, int16_t *pnBuf) {
    return BufTransfer(nPortBase, DISK_READBUF, wSectCnt, pnBuf, nullptr);
}

/* Dsp1WriteBuf: wSectCnt sectors into the card's buffer. */
int16_t Dsp1WriteBuf(int16_t nPortBase, WORD wSectCnt, const int16_t *pnBuf) {
    return BufTransfer(nPortBase, DISK_WRITEBUF, wSectCnt, nullptr, pnBuf);
}

/* Dsp1DiskWriteSectFromBuf: starts the firmware writing its buffer to the disk. */
int16_t Dsp1DiskWriteSectFromBuf(int16_t nPortBase, DWORD dwStartSect, WORD wSectCnt) {
    return DiskBegin(nPortBase, DISK_WRITEFROMBUF) && DiskSendStartAndCount(nPortBase, dwStartSect, wSectCnt, false)
               ? 1
               : 0;
}

/* CheckPC16To8bIO: one sector of 0..255 through the card's buffer in 16-bit accesses; the
   16-bit width stays only when it comes back unchanged. The buffer commands' results are not
   needed: a card that does not answer leaves zeros and so the 8-bit width. */
int16_t CheckPC16To8bIO(int16_t nPortBase) {
    int16_t anBuf[kSectWords];
    int16_t f16bIO = 1;
    QvSet16bIO(nPortBase, 1);
    for (WORD i = 0; i < kSectWords; ++i)
        anBuf[i] = static_cast<int16_t>(i);
    (void)Dsp1WriteBuf(nPortBase, 1, anBuf);
    for (auto &n : anBuf)
        n = 0;
    (void)Dsp1ReadBuf(nPortBase, 1, anBuf);
    for (WORD i = 0; i < kSectWords; ++i)
        if (anBuf[i] != static_cast<int16_t>(i)) {
            f16bIO = 0;
            break;
        }
    QvSet16bIO(nPortBase, f16bIO);
    return f16bIO;
}

int16_t Qv16bIO(int16_t nPortBase) {
    BusWidths &w = Widths();
    std::lock_guard<std::mutex> lock(w.m);
    for (const auto &e : w.ports)
        if (e.port == nPortBase)
            return e.f16bIO;
    return 0;
}

void QvSet16bIO(int16_t nPortBase, int16_t f16bIO) {
    BusWidths &w = Widths();
    std::lock_guard<std::mutex> lock(w.m);
    for (auto &e : w.ports)
        if (e.port == nPortBase) {
            e.f16bIO = f16bIO;
            return;
        }
    w.ports.push_back({nPortBase, f16bIO});
}

void QvReset16bIO(void) {
    BusWidths &w = Widths();
    std::lock_guard<std::mutex> lock(w.m);
    w.ports.clear();
}
