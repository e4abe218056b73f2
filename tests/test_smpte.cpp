// SMPTE time code conversions: fixed points at each frame-rate code and sample rate, the
// drop-frame numbering, the limits of Smpte2Loc, the one-frame carry, and the round trip
// location -> time code -> location over many locations.
#include <cinttypes>
#include <random>

#include "qvtest.h"

namespace {

const WORD kRates[] = {22050, 32000, 44056, 44100, 47952, 48000};
// Codes 29 and 31 number frames with drops, 28 runs at 29.97 without them, and 24, 25 and 30 are
// plain rates.
const int16_t kCodes[] = {24, 25, 28, 29, 30, 31};

// The casts cut the four time fields to 8 bits and smp to 16, so arguments above 255 or 65535
// would wrap silently.
tagSMPTE Tc(int hr, int min, int sec, int frm, int smp = 0) {
    return {static_cast<uint8_t>(hr), static_cast<uint8_t>(min), static_cast<uint8_t>(sec), static_cast<uint8_t>(frm),
            static_cast<uint16_t>(smp)};
}

::testing::AssertionResult SameTc(const tagSMPTE &expected, const tagSMPTE &got) {
    if (expected.hr == got.hr && expected.min == got.min && expected.sec == got.sec && expected.frm == got.frm &&
        expected.smp == got.smp)
        return ::testing::AssertionSuccess();
    char buf[128];
    std::snprintf(buf, sizeof buf, "expected %02d:%02d:%02d:%02d+%d, got %02d:%02d:%02d:%02d+%d", expected.hr,
                  expected.min, expected.sec, expected.frm, expected.smp, got.hr, got.min, got.sec, got.frm, got.smp);
    return ::testing::AssertionFailure() << buf;
}

tagSMPTE ToTc(LONG loc, LONG offset, WORD wSrate, int16_t nFrate) {
    // Starting from 99s makes a field that Loc2Smpte leaves unwritten show up as a mismatch;
    // starting from zeros could hide it.
    tagSMPTE s = Tc(99, 99, 99, 99, 9999);
    Loc2Smpte(&s, loc, offset, wSrate, nFrate);
    return s;
}

TEST(SmpteTest, LocationZeroIsMidnightEverywhere) {
    for (WORD sr : kRates)
        for (int16_t code : kCodes) {
            SCOPED_TRACE(testing::Message() << sr << " Hz, code " << code);
            EXPECT_TRUE(SameTc(Tc(0, 0, 0, 0), ToTc(0, 0, sr, code)));
            tagSMPTE zero = Tc(0, 0, 0, 0);
            EXPECT_EQ(0, Smpte2Loc(&zero, 0, sr, code));
        }
}

// Each case is checked in both directions, so tc must name the exact sample, not just the frame.
// For 60 s at 29.97 a frame lasts 48000 * 100 / 2997 = 1601.6 samples. The 2880000 samples hold
// 1798 whole frames, numbered 59 s and 28 frames; frame 1798 starts at sample 2879680, which
// leaves smp 320.
TEST(SmpteTest, FixedPoints) {
    struct Case {
        const char *name;
        LONG loc, offset;
        WORD sr;
        int16_t code;
        tagSMPTE tc;
    } cases[] = {
        {"one hour at 25", 3600 * 48000, 0, 48000, 25, Tc(1, 0, 0, 0)},
        {"60 real seconds drop-frame", 60 * 48000, 0, 48000, 29, Tc(0, 0, 59, 28, 320)},
        {"600 real seconds drop-frame", 600 * 44100, 0, 44100, 29, Tc(0, 10, 0, 0)},
        {"60 real seconds at 29.97 without drops", 60 * 48000, 0, 48000, 28, Tc(0, 0, 59, 28, 320)},
        {"one frame less a sample at 24", 1999, 0, 48000, 24, Tc(0, 0, 0, 0, 1999)},
        {"the offset counts", 1, 48000 * 61 - 1, 48000, 30, Tc(0, 1, 1, 0)},
        {"hours above 24 are kept", 0, 27 * 3600 * 22050, 22050, 25, Tc(27, 0, 0, 0)},
        {"30 drop-frame minute 1", 0, 1800 * 1600, 48000, 31, Tc(0, 1, 0, 2)},
        {"unknown code 10 as 10 frames", 4800 * 13 + 7, 0, 48000, 10, Tc(0, 0, 1, 3, 7)},
        {"a frame count past 32 bits at code 30000", 27 * 3600 * 22050, 0, 22050, 30000, Tc(27, 0, 0, 0)},
    };
    // The case at code 30000 guards the width of the arithmetic: 97200 s * 30000 is 2916000000
    // frames, above the signed 32-bit limit of 2147483647, although the location itself still fits
    // a LONG.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(SameTc(c.tc, ToTc(c.loc, c.offset, c.sr, c.code)));
        EXPECT_EQ(c.loc, Smpte2Loc(&c.tc, c.offset, c.sr, c.code));
    }
}

TEST(SmpteTest, DropFrameNumbering) {
    // 48000 Hz at 29.97: the first frame of minute 1 is numbered 00:01:00:02.
    tagSMPTE m1 = Tc(0, 1, 0, 2);
    // Frame 1800 begins at 2882882.88 samples. A location is a whole sample, so the start is
    // rounded up to 2882883; rounding down would name a sample that still belongs to frame 1799.
    EXPECT_EQ(static_cast<LONG>(std::ceil(1800.0 * 48000 * 100 / 2997)), Smpte2Loc(&m1, 0, 48000, 29));
    EXPECT_EQ(2882883, Smpte2Loc(&m1, 0, 48000, 29));
    // Frame numbers 0 and 1 of minute 1 do not exist: the frame before is 00:00:59:29.
    LONG before = Smpte2Loc(&m1, 0, 48000, 29) - 1;
    // The expected smp is taken from the conversion itself, so this compares only hours, minutes,
    // seconds and frames.
    EXPECT_TRUE(SameTc(Tc(0, 0, 59, 29, ToTc(before, 0, 48000, 29).smp), ToTc(before, 0, 48000, 29)));
    // Minute 10 keeps them: 00:10:00:00 is the 17982nd frame.
    tagSMPTE m10 = Tc(0, 10, 0, 0);
    // Two numbers are skipped in each of minutes 1 to 9, so ten minutes hold 18000 - 18 = 17982
    // frames. At 29.97 that is exactly 600 s, and no rounding is involved.
    EXPECT_EQ(600 * 44100, Smpte2Loc(&m10, 0, 44100, 29));
    EXPECT_TRUE(SameTc(Tc(0, 9, 59, 29, ToTc(600 * 44100 - 1, 0, 44100, 29).smp), ToTc(600 * 44100 - 1, 0, 44100, 29)));
}

TEST(SmpteTest, TimeToLocationIsHeldToTheTimeLine) {
    tagSMPTE one = Tc(0, 0, 1, 0);
    // One second at 48000 Hz is sample 48000. Less the offset 48001 it would be -1, which is held
    // at 0; the next two lines walk the offset down through exactly 0 to 1.
    EXPECT_EQ(0, Smpte2Loc(&one, 48001, 48000, 25)) << "an offset past the time gives 0";
    EXPECT_EQ(0, Smpte2Loc(&one, 48000, 48000, 25));
    EXPECT_EQ(1, Smpte2Loc(&one, 47999, 48000, 25));
    tagSMPTE late = Tc(99, 0, 0, 0);
    // 99 hours come to 17107200000 samples, so the result is held at the largest LONG instead of
    // wrapping.
    EXPECT_EQ(2147483647, Smpte2Loc(&late, 0, 48000, 25)) << "beyond the time line";
    tagSMPTE wild = Tc(0, 99, 99, 99, 65535);
    // 99 min 99 s is 6039 s, or 150975 frames; 99 more make 151074, times 1920 samples plus 65535
    // gives 290127615. Out-of-range fields are simply added up.
    EXPECT_EQ(((99 * 60 + 99) * 25 + 99) * 1920 + 65535, Smpte2Loc(&wild, 0, 48000, 25)) << "fields are not checked";
}

// FormatSmpte is given a frm one past the last of its second and carries it upward, leaving smp
// alone. With drop-frame codes a carry into a new minute lands on frame 2, except in minute 10,
// where it lands on 0. At 99:59:59 the lower fields wrap while the hour stays at 99.
TEST(SmpteTest, OneFrameCarry) {
    struct Case {
        const char *name;
        tagSMPTE in;
        int16_t code;
        tagSMPTE out;
    } cases[] = {
        {"drop-frame into minute 1", Tc(0, 0, 59, 30, 5), 29, Tc(0, 1, 0, 2, 5)},
        {"29.97 without drops", Tc(0, 0, 59, 30), 28, Tc(0, 1, 0, 0)},
        {"drop-frame into minute 10", Tc(0, 9, 59, 30), 29, Tc(0, 10, 0, 0)},
        {"30 drop-frame", Tc(1, 2, 59, 30), 31, Tc(1, 3, 0, 2)},
        {"hours held at 99", Tc(99, 59, 59, 30), 30, Tc(99, 0, 0, 0)},
        {"25 into the next hour", Tc(23, 59, 59, 25), 25, Tc(24, 0, 0, 0)},
        {"24 within a second", Tc(0, 0, 0, 23), 24, Tc(0, 0, 0, 23)},
        {"24 at the end of a second", Tc(0, 0, 0, 24), 24, Tc(0, 0, 1, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // FormatSmpte changes the time code in place, so it works on a copy.
        tagSMPTE s = c.in;
        FormatSmpte(&s, c.code);
        EXPECT_TRUE(SameTc(c.out, s));
    }
}

TEST(SmpteTest, LocationsComeBackExactlyThroughTheTimeCode) {
    // The fixed seed makes a failing location come up again on the next run.
    std::mt19937 rng(0x5EED);
    for (WORD sr : kRates)
        for (int16_t code : kCodes) {
            SCOPED_TRACE(testing::Message() << sr << " Hz, code " << code);
            // The loop gives up after five failures for one rate and code, so a broken conversion
            // does not flood the log.
            int failures = 0;
            for (int i = 0; i < 4000 && failures < 5; ++i) {
                LONG offset = i % 4 == 0 ? 0 : static_cast<LONG>(rng() % 1000000000u);
                // The bound keeps loc + offset within a LONG: with offset 999999999, loc stays
                // below 1147483648.
                LONG loc = static_cast<LONG>(rng() % (2147483647u - static_cast<uint32_t>(offset)));
                if (i % 7 == 0)
                    loc = static_cast<LONG>(rng() % 100000u); // near the start, where frames are small
                tagSMPTE s = ToTc(loc, offset, sr, code);
                LONG back = Smpte2Loc(&s, offset, sr, code);
                if (back != loc) {
                    ++failures;
                    ADD_FAILURE() << "location " << loc << " offset " << offset << " came back as " << back;
                }
                // smp stays within one frame's worth of samples.
                if (s.smp > sr / 23) {
                    // The longest frame here is 48000 / 24 = 2000 samples. Dividing by 23 gives a
                    // limit of 2086, slightly loose so that rounding cannot trip it.
                    ++failures;
                    ADD_FAILURE() << "smp " << s.smp << " at location " << loc;
                }
            }
        }
}

} // namespace
