// Fade curves, volume/fade codes and the envelope of a segment at a cut.
#include <cmath>

#include "qvtest.h"

namespace {

// The curve shapes, from 0 at a run's start to 1 at its end.
double CurveShape(int nCurve, double x) {
    switch (nCurve) {
    case 0:
        return x;
    case 1:
        return (1 - std::cos(M_PI * x)) / 2;
    case 2:
        return std::log(1 + 4 * x) / std::log(5.0);
    case 4:
        return std::log(1 + 16 * x) / std::log(17.0);
    case 6:
        return std::log(1 + 128 * x) / std::log(129.0);
    default: // 3, 5, 7 mirror 2, 4, 6
        return 1 - CurveShape(nCurve - 1, 1 - x);
    }
}

// -trunc(2^23 y(k/16)), with the points where y is exactly rational (where double evaluation
// lands one below) taken exactly.
LONG ExpectedPoint(int nCurve, int k) {
    if (k == 16)
        return -8388608;
    if (nCurve == 0)
        return -524288 * k;
    if (nCurve == 1 && k == 8)
        return -4194304;
    return -static_cast<LONG>(std::trunc(8388608.0 * CurveShape(nCurve, k / 16.0)));
}

QVPLAYLIST Segment(LONG lLen, LONG lBVol, LONG lEVol, unsigned uCurve) {
    QVPLAYLIST e{};
    e.lLen = lLen;
    e.lBVol = lBVol;
    e.lEVol = lEVol;
    e.uFCurv = uCurve & 7;
    return e;
}

TEST(FadeTables, PrintedPointsOfEveryCurve) {
    struct Row {
        LONG p1, p8, p16;
    };
    const Row rows[8] = {{-524288, -4194304, -8388608},  {-80592, -4194304, -8388608},   {-1163054, -5726115, -8388608},
                         {-267347, -2662492, -8388608},  {-2052277, -6505565, -8388608}, {-179498, -1883042, -8388608},
                         {-3792668, -7205483, -8388608}, {-110509, -1183124, -8388608}};
    for (int c = 0; c < 8; ++c) {
        SCOPED_TRACE(testing::Message() << "curve " << c);
        EXPECT_EQ(rows[c].p1, glFadeTables[c][0]);
        EXPECT_EQ(rows[c].p8, glFadeTables[c][7]);
        EXPECT_EQ(rows[c].p16, glFadeTables[c][15]);
    }
}

TEST(FadeTables, EveryPointIsTheTruncatedCurve) {
    for (int c = 0; c < 8; ++c)
        for (int k = 1; k <= 16; ++k) {
            SCOPED_TRACE(testing::Message() << "curve " << c << " point " << k);
            EXPECT_EQ(ExpectedPoint(c, k), glFadeTables[c][k - 1]);
        }
}

TEST(FadeTables, CurvesRiseMonotonically) {
    for (int c = 0; c < 8; ++c)
        for (int k = 1; k < 16; ++k) {
            SCOPED_TRACE(testing::Message() << "curve " << c << " point " << k);
            EXPECT_GT(glFadeTables[c][k - 1], glFadeTables[c][k]) << "points grow in magnitude";
        }
}

struct VfcCase {
    WORD wBeg, wEnd;
    BYTE btPh, btCurv;
    WORD wBegCode, wEndCode;
};

TEST(VolumeFadeCodes, GainPhaseAndCurveBits) {
    const VfcCase cases[] = {
        {32768, 0, 0, 2, 0x8000, 0x0003},      // fade down: curve 2 traced as 3
        {0, 32768, 0, 6, 0x0001, 0x8002},      // fade up keeps 6: bit 2 in the begin code
        {0, 32768, 0, 7, 0x0001, 0x8003},      //
        {32768, 0, 0, 7, 0x8001, 0x0002},      // 7 falls as 6
        {32768, 0, 0, 1, 0x8000, 0x0001},      // curves 0 and 1 are their own mirrors
        {32768, 0, 0, 0, 0x8000, 0x0000},      //
        {32768, 32768, 0, 5, 0x8001, 0x8001},  // flat: no mirror
        {1, 3, 0, 0, 0x0000, 0x0000},          // below 4 the gain vanishes
        {5, 4, 0, 0, 0xFFFC, 0xFFFC},          // -4 * floor(v / 4)
        {7, 8, 0, 0, 0xFFFC, 0xFFF8},          //
        {32768, 32768, 1, 0, 0x7FFC, 0x7FFC},  // inverted phase tops out at 32767, low bits cut
        {40000, 32767, 1, 0, 0x7FFC, 0x7FFC},  //
        {100, 103, 1, 0, 100, 100},            // inverted: +v cut down to a multiple of 4
        {16384, 8192, 1, 4, 0x4001, 0x2001},   // inverted fade down, curve 4 used as 5
        {0xFFFF, 0x8000, 0, 3, 0x0004, 0x8002} // 16-bit arithmetic; 0x8000 is below 0xFFFF unsigned
    };
    for (const VfcCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "beg " << c.wBeg << " end " << c.wEnd << " phase " << int(c.btPh)
                                        << " curve " << int(c.btCurv));
        EXPECT_EQ(c.wBegCode, MakeBegVFC(c.wBeg, c.wEnd, c.btPh, c.btCurv));
        EXPECT_EQ(c.wEndCode, MakeEndVFC(c.wBeg, c.wEnd, c.btPh, c.btCurv));
    }
}

TEST(VolumeFadeCodes, NormalPhaseIsMinusFourTimesFloorQuarter) {
    for (unsigned v = 0; v <= 32768; ++v) {
        WORD code = MakeBegVFC(static_cast<WORD>(v), static_cast<WORD>(v), 0, 0);
        ASSERT_EQ(-4 * static_cast<int>(v / 4), static_cast<int16_t>(code)) << "volume " << v;
        WORD inv = MakeEndVFC(static_cast<WORD>(v), static_cast<WORD>(v), 1, 0);
        ASSERT_EQ(4 * static_cast<int>(std::min(v, 32767u) / 4), static_cast<int16_t>(inv)) << "inverted volume " << v;
    }
}

TEST(Envelope, CutPointsOfTheCurves) {
    struct Case {
        LONG lOffset, lBVol, lEVol;
        unsigned uCurve;
        LONG lExpected;
    };
    const Case cases[] = {
        {100, 0, 32768, 0, 2048},
        {100, 0, 32768, 2, static_cast<LONG>(std::floor(1163054 / 256.0))}, // 4543
        {800, 0, 32768, 1, 16384},
        {100, 32768, 0, 2, 32768 + static_cast<LONG>(std::floor(-267347 / 256.0))},  // used as curve 3
        {100, 32768, 0, 3, 32768 + static_cast<LONG>(std::floor(-1163054 / 256.0))}, // used as curve 2
        {50, 0, 32768, 0, 1024},                                                     // between 0 and point 1
        {150, 0, 32768, 1, 780},   // half way from point 1 to point 2 of curve 1:
                                   // (80592 + 319272) / 2 / 256
        {0, 1000, 2000, 4, 1000},  // start
        {-5, 1000, 2000, 4, 1000}, // before the start
        {1600, 1000, 2000, 4, 2000},
        {1700, 1000, 2000, 4, 2000},
        {1599, 0, 32768, 0, 32747}, // last sample: floor(32768 * 1599 / 1600)
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.lOffset << " from " << c.lBVol << " to " << c.lEVol
                                        << " curve " << c.uCurve);
        QVPLAYLIST e = Segment(1600, c.lBVol, c.lEVol, c.uCurve);
        EXPECT_EQ(c.lExpected, GetPartVolumeAtOffset(c.lOffset, &e));
    }
}

TEST(Envelope, FlatSegmentKeepsItsVolumeAtEveryOffset) {
    for (unsigned c = 0; c < 8; ++c) {
        QVPLAYLIST e = Segment(1000, 12345, 12345, c);
        for (LONG off : {-1, 0, 1, 499, 999, 1000, 5000}) {
            SCOPED_TRACE(testing::Message() << "curve " << c << " offset " << off);
            EXPECT_EQ(12345, GetPartVolumeAtOffset(off, &e));
        }
    }
}

TEST(Envelope, FadeDownMirrorsTheFadeUp) {
    // A fade down with curve c traces the fade up of c backwards: at offset x down it stands
    // where the fade up stands at len - x, within the floor of each.
    for (unsigned c = 0; c < 8; ++c)
        for (LONG off = 100; off < 1600; off += 100) {
            SCOPED_TRACE(testing::Message() << "curve " << c << " offset " << off);
            QVPLAYLIST up = Segment(1600, 0, 32768, c);
            QVPLAYLIST down = Segment(1600, 32768, 0, c);
            LONG u = GetPartVolumeAtOffset(1600 - off, &up);
            LONG d = GetPartVolumeAtOffset(off, &down);
            EXPECT_NEAR(u, d, 1);
        }
}

} // namespace
