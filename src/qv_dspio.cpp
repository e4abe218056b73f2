// Word exchange with the DSP host interface: command vectors, 16-bit and 24-bit words in
// their forms, every transfer bounded by one time-out for the whole call. The time is tested
// after every pass but the one that completes the transfer, which ends the loop anyway: a
// status word after every sector then costs no tick read of its own.
#include "hostif.h"
#include "qv_dspcmd.h"
#include "qvint.h"

/* DspComVector: waits until the previous host command was taken, then writes the vector
   with the host-command bit. Returns 1, or 0 when base+1 stayed busy for wTime ms (0: no
   limit); nothing is written then. */
int16_t DspComVector(int16_t nPortBase, WORD wVectorNr, WORD wTime) {
    DWORD start = ElapsedTimeSince(0);
    for (;;) {
        if (!(_inp(HiPort(nPortBase, HI_CVR)) & CVR_HC)) {
            _outp(HiPort(nPortBase, HI_CVR), (wVectorNr | CVR_HC) & 0xFF);
            return 1;
        }
        if (wTime != 0 && TimeIsUp(start, wTime))
            return 0;
    }
}

/* DspVectorTaken: waits until the card took the host command last written; 1, or 0 when it
   did not within wTime ms. */
int16_t DspVectorTaken(int16_t nPortBase, WORD wTime) {
    DWORD start = ElapsedTimeSince(0);
    while (_inp(HiPort(nPortBase, HI_CVR)) & CVR_HC)
        if (TimeIsUp(start, wTime))
            return 0;
    return 1;
}

/* DspInp16: receives wBufSize words holding 16-bit values; wAlign 0 takes bits 15-0 (base+6,
   base+7), non-zero bits 23-8 (base+5, base+6, then base+7 dropped). Returns the count. */
WORD DspInp16(int16_t nPortBase, WORD *pwBuf, WORD wBufSize, WORD wAlign, WORD wTime) {
    WORD count = 0;
    DWORD start = ElapsedTimeSince(0);
    while (wBufSize - count > 0) {
        if (_inp(HiPort(nPortBase, HI_ISR)) & ISR_RXDF) {
            WORD v;
            if (wAlign) {
                int hi = _inp(HiPort(nPortBase, HI_TXH));
                int lo = _inp(HiPort(nPortBase, HI_TXM));
                _inp(HiPort(nPortBase, HI_TXL));
                v = static_cast<WORD>((hi << 8) | lo);
            } else {
                int hi = _inp(HiPort(nPortBase, HI_TXM));
                int lo = _inp(HiPort(nPortBase, HI_TXL));
                v = static_cast<WORD>((hi << 8) | lo);
            }
            pwBuf[count++] = v;
        }
        if (wTime != 0 && count < wBufSize && TimeIsUp(start, wTime))
            break;
    }
    return count;
}

/* DspOut16: sends wBufSize 16-bit values in the form wAlign chooses; returns the count. */
WORD DspOut16(int16_t nPortBase, const WORD *pwBuf, WORD wBufSize, WORD wAlign, WORD wTime) {
    WORD count = 0;
    DWORD start = ElapsedTimeSince(0);
    while (wBufSize - count > 0) {
        if (_inp(HiPort(nPortBase, HI_ISR)) & ISR_TXDE) {
            WORD v = pwBuf[count];
            if (wAlign) {
                _outp(HiPort(nPortBase, HI_TXH), v >> 8);
                _outp(HiPort(nPortBase, HI_TXM), v & 0xFF);
                _outp(HiPort(nPortBase, HI_TXL), 0);
            } else {
                _outp(HiPort(nPortBase, HI_TXH), 0);
                _outp(HiPort(nPortBase, HI_TXM), v >> 8);
                _outp(HiPort(nPortBase, HI_TXL), v & 0xFF);
            }
            ++count;
        }
        if (wTime != 0 && count < wBufSize && TimeIsUp(start, wTime))
            break;
    }
    return count;
}

/* DspInp24: receives 24-bit words, stored zero-extended; returns the count. */
WORD DspInp24(int16_t nPortBase, LONG *plBuf, WORD wBufSize, WORD wTime) {
    WORD count = 0;
    DWORD start = ElapsedTimeSince(0);
    while (wBufSize - count > 0) {
        if (_inp(HiPort(nPortBase, HI_ISR)) & ISR_RXDF) {
            DWORD h = static_cast<DWORD>(_inp(HiPort(nPortBase, HI_TXH)));
            DWORD m = static_cast<DWORD>(_inp(HiPort(nPortBase, HI_TXM)));
            DWORD l = static_cast<DWORD>(_inp(HiPort(nPortBase, HI_TXL)));
            plBuf[count++] = static_cast<LONG>((h << 16) | (m << 8) | l);
        }
        if (wTime != 0 && count < wBufSize && TimeIsUp(start, wTime))
            break;
    }
    return count;
}

/* DspOut24: sends bits 23-0 of each value; returns the count. */
WORD DspOut24(int16_t nPortBase, const LONG *plBuf, WORD wBufSize, WORD wTime) {
    WORD count = 0;
    DWORD start = ElapsedTimeSince(0);
    while (wBufSize - count > 0) {
        if (_inp(HiPort(nPortBase, HI_ISR)) & ISR_TXDE) {
            DWORD v = static_cast<DWORD>(plBuf[count]);
            _outp(HiPort(nPortBase, HI_TXH), (v >> 16) & 0xFF);
            _outp(HiPort(nPortBase, HI_TXM), (v >> 8) & 0xFF);
            _outp(HiPort(nPortBase, HI_TXL), v & 0xFF);
            ++count;
        }
        if (wTime != 0 && count < wBufSize && TimeIsUp(start, wTime))
            break;
    }
    return count;
}

// ---- presence test and program loading ----------------------------------------------------

namespace {

const BYTE kProgMagic[3] = {0x10, 0xF3, 0x29};
constexpr WORD kAbsHeaderWords = 512; /* absolute form: 512 words of three bytes first */
constexpr DWORD kPresenceRetryMs = 50;
constexpr DWORD kLoadPauseMs = 100;

} // namespace

/* DspReset: writes 0 to the vector register position and gives the DSP 100 ms. */
void DspReset(int16_t nPortBase) {
    _outp(HiPort(nPortBase, HI_IVR), 0);
    Wait(kLoadPauseMs);
}

/* DspPresent: clears any pending host command, writes the load vector without the
   host-command bit and initialises the interface; 1 when the control register reads back 0
   and the command vector register 0x12 within two tries 50 ms apart, else 0. */
int16_t DspPresent(int16_t nPortBase) {
    int cvr = _inp(HiPort(nPortBase, HI_CVR));
    _outp(HiPort(nPortBase, HI_CVR), cvr & 0x1F);
    _outp(HiPort(nPortBase, HI_CVR), DSP_VEC_LOAD);
    _outp(HiPort(nPortBase, HI_ICR), ICR_INIT);
    for (int i = 0; i < 2; ++i) {
        if (_inp(HiPort(nPortBase, HI_ICR)) == 0 && _inp(HiPort(nPortBase, HI_CVR)) == DSP_VEC_LOAD)
            return 1;
        Wait(kPresenceRetryMs);
    }
    return 0;
}

/* DspReadProgram: the whole file into one zero-filled local block. A short read leaves
   zeros. The size is a 16-bit count, as the loader's buffer is one local block. */
int16_t DspReadProgram(LPCSTR szFileName, bool fAbsolute, DSPPROG *pProg) {
    OFSTRUCT of;
    HFILE hFile = OpenFile(szFileName, &of, OF_READ);
    if (hFile == HFILE_ERROR) {
        PlatReportNotFound(szFileName);
        return QVERR_DSP_FILE;
    }
    WORD wSize = static_cast<WORD>(_llseek(hFile, 0, 2));
    _llseek(hFile, 0, 0);
    // Never less than the magic, so that a tiny file fails the magic test, not the heap.
    WORD wAlloc = wSize < sizeof(kProgMagic) ? static_cast<WORD>(sizeof(kProgMagic)) : wSize;
    HLOCAL hBuf = LocalAlloc(LPTR, wAlloc);
    if (!hBuf) {
        _lclose(hFile);
        return QVERR_NO_LOCAL_MEM;
    }
    auto *pb = static_cast<BYTE *>(LocalLock(hBuf));
    _lread(hFile, pb, wSize);
    _lclose(hFile);
    LONG lCount = static_cast<LONG>(wSize) - 5;
    // An absolute header that the file cannot hold is as bad as a wrong magic.
    bool fShort = fAbsolute && lCount < 3 * kAbsHeaderWords;
    if (pb[0] != kProgMagic[0] || pb[1] != kProgMagic[1] || pb[2] != kProgMagic[2] || fShort) {
        PlatReport("%s: not a program file of the card (%s)", of.szPathName,
                   fShort ? "too short for its header" : "no magic bytes");
        LocalUnlock(hBuf);
        LocalFree(hBuf);
        return QVERR_DSP_FILE;
    }
    pProg->hBuf = hBuf;
    pProg->pbBytes = pb + sizeof(kProgMagic);
    pProg->lCount = lCount;
    return 0;
}

void DspFreeProgram(DSPPROG *pProg) {
    LocalUnlock(pProg->hBuf);
    LocalFree(pProg->hBuf);
    pProg->hBuf = 0;
}

bool DspSendProgramBytes(int16_t nPortBase, DSPPROG *pProg, WORD wTime) {
    for (; pProg->lCount > 0; --pProg->lCount) {
        LONG lWord = *pProg->pbBytes++;
        if (DspOut24(nPortBase, &lWord, 1, wTime) != 1)
            return false;
    }
    return true;
}

/* DspLoadBin: loads program 0 from szFileName: presence test, vector 0x12, 100 ms for the
   boot code, then (fAbsolute) the 512-word header and the program bytes one per word.
   Returns 0, -9 (file), -7 (local heap), -10 (no interface) or -12 (not taken). */
int16_t DspLoadBin(int16_t nPortBase, LPCSTR szFileName, int16_t fAbsolute, WORD wTime) {
    DSPPROG prog;
    int16_t nResult = DspReadProgram(szFileName, fAbsolute != 0, &prog);
    if (nResult != 0)
        return nResult;
    if (!DspPresent(nPortBase)) {
        DspFreeProgram(&prog);
        return QVERR_NO_DSP;
    }
    if (!DspComVector(nPortBase, DSP_VEC_LOAD, wTime)) {
        DspFreeProgram(&prog);
        return QVERR_DSP_TIMEOUT;
    }
    Wait(kLoadPauseMs);
    bool fSent = true;
    if (fAbsolute) {
        for (WORD i = 0; i < kAbsHeaderWords && fSent; ++i) {
            const BYTE *pb = prog.pbBytes;
            LONG lWord = static_cast<LONG>(pb[0] | (pb[1] << 8) | (pb[2] << 16));
            fSent = DspOut24(nPortBase, &lWord, 1, wTime) == 1;
            prog.pbBytes += 3;
            prog.lCount -= 3;
        }
    }
    fSent = fSent && DspSendProgramBytes(nPortBase, &prog, wTime);
    if (!fSent)
        _outp(HiPort(nPortBase, HI_CVR), DSP_VEC_LOAD); // the load vector, host-command bit clear
    DspFreeProgram(&prog);
    return fSent ? 0 : QVERR_DSP_TIMEOUT;
}
