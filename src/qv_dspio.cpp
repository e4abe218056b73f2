// Word exchange with the DSP host interface: command vectors, 16-bit and 24-bit words in
// their forms, every transfer bounded by one time-out for the whole call.
#include "hostif.h"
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
        if (wTime != 0 && ElapsedTimeSince(start) >= wTime)
            return 0;
    }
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
        if (wTime != 0 && ElapsedTimeSince(start) >= wTime)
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
        if (wTime != 0 && ElapsedTimeSince(start) >= wTime)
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
        if (wTime != 0 && ElapsedTimeSince(start) >= wTime)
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
        if (wTime != 0 && ElapsedTimeSince(start) >= wTime)
            break;
    }
    return count;
}
