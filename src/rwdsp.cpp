// Block transfers of 16-bit data words through base+6 and base+7: one flag wait per block,
// then the block's words back to back. The first byte of a word in memory travels at base+6
// (DSP bits 15-8), the second at base+7, in both bus widths.
#include <bit>
#include <cstring>

#include "hostif.h"
#include "qvint.h"

namespace {

// Waits for the interface flag before a block; false when it does not come in time. The flag
// is polled first: it is mostly set already, and then the tick is not read at all.
bool WaitFlag(int16_t nPortBase, int flag) {
    if (_inp(HiPort(nPortBase, HI_ISR)) & flag)
        return true;
    DWORD start = ElapsedTimeSince(0);
    while (!(_inp(HiPort(nPortBase, HI_ISR)) & flag))
        if (TimeIsUp(start, QV_BLOCK_WAIT_MS))
            return false;
    return true;
}

// Blocks of one word each are a poll and a data access per word: the bus may move a run of them
// in one call, the words as they are in memory (the first byte low, as at base+6). Moves block
// b on past the run the device took; true when no block is left.
constexpr bool kPolledRuns = std::endian::native == std::endian::little;

template <typename Word, typename Run>
bool PolledRun(Run run, int16_t nPortBase, int flag, Word *pwBuf, WORD wBlockSize, WORD wBlocks, WORD &b) {
    if (kPolledRuns && wBlockSize == 1)
        b = static_cast<WORD>(b + run(HiPort(nPortBase, HI_ISR), static_cast<uint8_t>(flag), HiPort(nPortBase, HI_TXM),
                                      pwBuf + b, wBlocks - b));
    return b == wBlocks;
}

} // namespace

/* DspBlock16bRead: one 16-bit read of base+6 per word. Returns the blocks moved. */
WORD DspBlock16bRead(int16_t nPortBase, WORD *pwBuf, WORD wBlockSize, WORD wBlocks) {
    for (WORD b = 0; b < wBlocks; ++b) {
        if (PolledRun(PlatPortPolledIn16, nPortBase, ISR_RXDF, pwBuf, wBlockSize, wBlocks, b))
            break;
        if (!WaitFlag(nPortBase, ISR_RXDF))
            return b;
        auto *p = reinterpret_cast<uint8_t *>(pwBuf + static_cast<size_t>(b) * wBlockSize);
        for (WORD i = 0; i < wBlockSize; ++i, p += 2) {
            unsigned short w = _inpw(HiPort(nPortBase, HI_TXM));
            p[0] = static_cast<uint8_t>(w & 0xFF);
            p[1] = static_cast<uint8_t>(w >> 8);
        }
    }
    return wBlocks;
}

/* DspBlock8bRead: base+6 into the word's first byte, then base+7 into its second. */
WORD DspBlock8bRead(int16_t nPortBase, WORD *pwBuf, WORD wBlockSize, WORD wBlocks) {
    auto *p = reinterpret_cast<uint8_t *>(pwBuf);
    for (WORD b = 0; b < wBlocks; ++b) {
        if (!WaitFlag(nPortBase, ISR_RXDF))
            return b;
        for (WORD i = 0; i < wBlockSize; ++i, p += 2) {
            p[0] = static_cast<uint8_t>(_inp(HiPort(nPortBase, HI_TXM)));
            p[1] = static_cast<uint8_t>(_inp(HiPort(nPortBase, HI_TXL)));
        }
    }
    return wBlocks;
}

/* DspBlock16bWrite: one 16-bit write to base+6 per word. */
WORD DspBlock16bWrite(int16_t nPortBase, const WORD *pwBuf, WORD wBlockSize, WORD wBlocks) {
    for (WORD b = 0; b < wBlocks; ++b) {
        if (PolledRun(PlatPortPolledOut16, nPortBase, ISR_TXDE, pwBuf, wBlockSize, wBlocks, b))
            break;
        if (!WaitFlag(nPortBase, ISR_TXDE))
            return b;
        const auto *p = reinterpret_cast<const uint8_t *>(pwBuf + static_cast<size_t>(b) * wBlockSize);
        for (WORD i = 0; i < wBlockSize; ++i, p += 2)
            _outpw(HiPort(nPortBase, HI_TXM), static_cast<unsigned short>(p[0] | (p[1] << 8)));
    }
    return wBlocks;
}

/* DspBlock8bWrite: the word's first byte to base+6, then its second to base+7. */
WORD DspBlock8bWrite(int16_t nPortBase, const WORD *pwBuf, WORD wBlockSize, WORD wBlocks) {
    const auto *p = reinterpret_cast<const uint8_t *>(pwBuf);
    for (WORD b = 0; b < wBlocks; ++b) {
        if (!WaitFlag(nPortBase, ISR_TXDE))
            return b;
        for (WORD i = 0; i < wBlockSize; ++i, p += 2) {
            _outp(HiPort(nPortBase, HI_TXM), p[0]);
            _outp(HiPort(nPortBase, HI_TXL), p[1]);
        }
    }
    return wBlocks;
}
