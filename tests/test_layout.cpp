// The bytes of the packed records as the disk and the card hold them, where the record names
// its flags as bit-fields, and the stop at a broken invariant.
#include <cstring>

#include "qvtest.h"

namespace {

template <typename T> std::vector<uint8_t> Bytes(const T &v) {
    std::vector<uint8_t> b(sizeof(T));
    std::memcpy(b.data(), &v, sizeof(T));
    return b;
}

} // namespace

// A take entry's byte +21: the activity in bits 0-1, the rate id in bits 2-4, the rest 0.
TEST(Layout, TakeEntryFlagsAsTheDiskHoldsThem) {
    struct Case {
        BYTE act, rate, byte21;
    };
    for (const Case &c : {Case{0, 0, 0x00}, Case{2, 0, 0x02}, Case{0, 5, 0x14}, Case{3, 7, 0x1F}, Case{2, 6, 0x1A}}) {
        TAKE t{};
        t.ActSt = c.act;
        t.TkOS = c.rate;
        EXPECT_EQ(Bytes(t)[21], c.byte21) << int(c.act) << "/" << int(c.rate);
        TAKE back{};
        std::memcpy(&back, Bytes(t).data(), sizeof(TAKE));
        EXPECT_EQ(back.ActSt, c.act);
        EXPECT_EQ(back.TkOS, c.rate);
    }
}

// A playlist entry's word +16: the phase in bit 0, the fade curve in bits 1-3.
TEST(Layout, PlaylistEntryFlagsAsTheCardTakesThem) {
    QVPLAYLIST p{};
    p.fPhase = 1;
    p.uFCurv = 5;
    const auto b = Bytes(p);
    EXPECT_EQ(b[16], 0x0B);
    EXPECT_EQ(b[17], 0x00);
    p.fPhase = 0;
    p.uFCurv = 7;
    EXPECT_EQ(Bytes(p)[16], 0x0E);
}

#ifndef NDEBUG
// The work buffer holds 256 runs: appending a 257th stops the program instead of writing past it.
TEST(LayoutDeathTest, RunPastTheWorkBufferStops) {
    std::vector<DSPYYTAKE> runs(QV_DSP_LIST_MAX + 1);
    runs[QV_DSP_LIST_MAX - 2].ss = 1000; // an active run before: the silence is not folded into it
    EXPECT_EQ(AddSilentDspYYTake(runs.data(), QV_DSP_LIST_MAX - 1, 10), QV_DSP_LIST_MAX);
    EXPECT_DEATH(AddSilentDspYYTake(runs.data(), QV_DSP_LIST_MAX, 10), "broken invariant");
    EXPECT_DEATH(AddActiveDspYYTake(runs.data(), QV_DSP_LIST_MAX, 100, 10, 32768, 32768, 0, 0), "broken invariant");
}
#endif
