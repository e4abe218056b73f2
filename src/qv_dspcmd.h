// The pieces every command exchange is made of: the vector after an optional idle wait, word
// groups in their forms with the step time-out, and the value conversions of the wire forms.
// One group of words is one output or input call, as the firmware counts them.
#ifndef QV_DSPCMD_H
#define QV_DSPCMD_H

#include "qvint.h"

/* Host command vectors. The library's side of the wire: the emulated card keeps its own
   numbers (emulator/decoder.h, emulator/cmdtable.cpp) on purpose, so that the two sides
   agree only through the exchanges the tests watch. */
enum {
    DSP_VEC_LOAD = 0x12,
    DSP_VEC_MODULE = 0x13,
    DSP_VEC_INPEAKS = 0x14,
    DSP_VEC_OUTPEAKS = 0x15,
    DSP_VEC_CLOC = 0x16,
    DSP_VEC_STATUS = 0x17,
    DSP_VEC_GET = 0x18,
    DSP_VEC_SET = 0x19,
    DSP_VEC_RUN = 0x1A,
    DSP_VEC_DISK = 0x1B,
    DSP_VEC_STOP = 0x1C,
};

/* The busy bits of the status word: background work. */
#define DSP_STATUS_BUSY 0x3F

/* The idle wait when fIdle, then the vector; true when the vector was written. */
static inline bool DspCmdBegin(int16_t nPortBase, WORD wVector, bool fIdle) {
    if (fIdle)
        DspIdleWait(nPortBase);
    return DspComVector(nPortBase, wVector, QV_STEP_TIMEOUT_MS) == 1;
}

static inline bool DspSendW16L(int16_t nPortBase, const WORD *pw, WORD n) {
    return DspOut16(nPortBase, pw, n, 0, QV_STEP_TIMEOUT_MS) == n;
}
static inline bool DspSendW16H(int16_t nPortBase, const WORD *pw, WORD n) {
    return DspOut16(nPortBase, pw, n, 1, QV_STEP_TIMEOUT_MS) == n;
}
static inline bool DspSendW24(int16_t nPortBase, const LONG *pl, WORD n) {
    return DspOut24(nPortBase, pl, n, QV_STEP_TIMEOUT_MS) == n;
}
static inline bool DspRecvW16L(int16_t nPortBase, WORD *pw, WORD n, WORD wTime = QV_STEP_TIMEOUT_MS) {
    return DspInp16(nPortBase, pw, n, 0, wTime) == n;
}
static inline bool DspRecvW16H(int16_t nPortBase, WORD *pw, WORD n, WORD wTime = QV_STEP_TIMEOUT_MS) {
    return DspInp16(nPortBase, pw, n, 1, wTime) == n;
}
static inline bool DspRecvW24(int16_t nPortBase, LONG *pl, WORD n, WORD wTime = QV_STEP_TIMEOUT_MS) {
    return DspInp24(nPortBase, pl, n, wTime) == n;
}

/* The vector and the head group of W16L (item or command number first). */
static inline bool DspCmdHead(int16_t nPortBase, WORD wVector, bool fIdle, const WORD *pwHead, WORD nHead) {
    return DspCmdBegin(nPortBase, wVector, fIdle) && DspSendW16L(nPortBase, pwHead, nHead);
}

/* A command whose whole argument list is one group of W16L. */
static inline int16_t DspCmdW16L(int16_t nPortBase, WORD wVector, bool fIdle, const WORD *pw, WORD n) {
    return DspCmdHead(nPortBase, wVector, fIdle, pw, n) ? 1 : 0;
}

/* The head group of W16L, then one group of W24. */
static inline int16_t DspCmdW24(int16_t nPortBase, WORD wVector, bool fIdle, const WORD *pwHead, WORD nHead,
                                const LONG *pl, WORD n) {
    return DspCmdHead(nPortBase, wVector, fIdle, pwHead, nHead) && DspSendW24(nPortBase, pl, n) ? 1 : 0;
}

/* SL: bits 23..0 first, then the value shifted right arithmetically by 24. */
static inline void SLSplit(LONG lValue, LONG *plWords) {
    plWords[0] = static_cast<LONG>(static_cast<DWORD>(lValue) & 0xFFFFFFu);
    plWords[1] = lValue >> 24;
}
/* SL on receipt: the first word's 24 bits, the low byte of the second as bits 31..24. */
static inline LONG SLJoin(LONG lFirst, LONG lSecond) {
    return static_cast<LONG>((static_cast<DWORD>(lFirst) & 0xFFFFFFu) | ((static_cast<DWORD>(lSecond) & 0xFFu) << 24));
}
/* A received signed 24-bit peak as its magnitude. */
static inline LONG PeakMagnitude(LONG lWord) {
    if (lWord & 0x800000)
        return -static_cast<LONG>(static_cast<DWORD>(lWord) | 0xFF000000u);
    return lWord;
}
/* A gain or level as the firmware takes it: negated, 24 bits used; wraps as the 32-bit
   arithmetic of the wire does. */
static inline LONG NegateWord(LONG lValue) { return static_cast<LONG>(0u - static_cast<DWORD>(lValue)); }
static inline LONG ScaleNegate256(LONG lValue) {
    return NegateWord(static_cast<LONG>(static_cast<DWORD>(lValue) * 256u));
}

/* The program file loader both loaders share (qv_dspio). */
typedef struct tagDSPPROG {
    HLOCAL hBuf;
    const BYTE *pbBytes; /* the program bytes, after the magic */
    LONG lCount;         /* bytes to send; 0 or fewer: none */
} DSPPROG;

/* Opens, reads and checks a program file; 0, -9 or -7. On 0 the caller frees with
   DspFreeProgram. fAbsolute asks for the 512-word absolute header as well. */
int16_t DspReadProgram(LPCSTR szFileName, bool fAbsolute, DSPPROG *pProg);
void DspFreeProgram(DSPPROG *pProg);
/* Sends the remaining program bytes one per 24-bit word; false at the first word not taken. */
bool DspSendProgramBytes(int16_t nPortBase, DSPPROG *pProg, WORD wTime);

#endif
