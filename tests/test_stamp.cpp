// Take stamps: local date and time in BCD, the tick byte, the card and the shared counter.
#include <string>

#include "qvtest.h"

namespace {

class StampTest : public QvTest {
  protected:
    // Pins the date and time, so the first six stamp bytes are predictable; the tick is set
    // separately with PlatClockSetTick.
    void FixDate(int year, int month, int day, int hour, int minute, int second) {
        const PLATDATETIME dt{year, month, day, hour, minute, second};
        PlatSetFixedDateTime(&dt);
    }
};

// Dumps the raw bytes in memory order, which checks the layout of tagSTAMP as well as its values.
// Each byte is followed by a space, the last one too, so expected strings end in a space.
std::string Hex(const tagSTAMP &s) {
    const auto *b = reinterpret_cast<const BYTE *>(&s);
    std::string out;
    char buf[4];
    for (size_t i = 0; i < sizeof(s); ++i) {
        snprintf(buf, sizeof(buf), "%02X ", b[i]);
        out += buf;
    }
    return out;
}

} // namespace

TEST_F(StampTest, DateTimeTickCardAndCounter) {
    FixDate(1995, 1, 5, 14, 7, 9);
    PlatClockSetTick(55 * 0x2C + 54); // tick byte 0x2C, just before it changes
    const tagSTAMP s = GetStamp(3);
    // Day and month come first in BCD, then the year as 1995 - 1900 = 95 = 0x5F, then the time.
    // The last byte holds card 3 in the high nibble and counter 0 in the low one.
    EXPECT_EQ(Hex(s), "05 01 5F 14 07 09 2C 30 ");
    PlatClockSetTick(55 * 0x2D);
    EXPECT_EQ(Hex(GetStamp(3)), "05 01 5F 14 07 09 2D 31 ") << "next tick, counter 1";
}

TEST_F(StampTest, DateFieldsAreBcdAndTheYearIsPlain) {
    struct Case {
        PLATDATETIME dt;
        const char *bytes;
    };
    // The year byte counts from 1900 in plain binary: 2024 gives 124 = 0x7C and 2000 gives 100 =
    // 0x64, which two BCD digits could not hold.
    const Case cases[] = {
        {{2024, 12, 31, 23, 59, 58}, "31 12 7C 23 59 58 "},
        {{1999, 10, 10, 0, 0, 0}, "10 10 63 00 00 00 "},
        {{2000, 2, 29, 9, 30, 1}, "29 02 64 09 30 01 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.dt.year) + "-" + std::to_string(c.dt.month) + "-" + std::to_string(c.dt.day));
        PlatSetFixedDateTime(&c.dt);
        tagSTAMP s;
        // Marker values show whether SysDateTime touches the tick and card bytes, which are not
        // its to fill.
        s.btTick = 0xA5;
        s.btXtra = 0x5A;
        SysDateTime(&s);
        EXPECT_EQ(Hex(s), std::string(c.bytes) + "A5 5A ") << "bytes 6 and 7 are left as they were";
    }
}

TEST_F(StampTest, TickByteIsTheMillisecondsDividedBy55) {
    FixDate(1995, 1, 5, 14, 7, 9);
    // 55 * 256 divides to 256, whose low byte is 0. 0xFFFFFFF0 / 55 is 78090314, whose low byte is
    // 0x4A; a signed division would give 0.
    const std::pair<DWORD, BYTE> cases[] = {
        {0, 0},        {54, 0},           {55, 1},
        {55 * 256, 0}, {55 * 257 + 1, 1}, {0xFFFFFFF0u, 0x4A}}; // unsigned division, low 8 bits
    for (auto [tick, byte] : cases) {
        SCOPED_TRACE("tick " + std::to_string(tick));
        PlatClockSetTick(tick);
        EXPECT_EQ(GetStamp(0).btTick, byte);
    }
}

TEST_F(StampTest, EverySixteenthStampWaits100ms) {
    FixDate(1995, 1, 5, 14, 7, 9);
    // Seventeen stamps run the 4-bit counter through 0 to 15 and once past its wrap to 0.
    for (int i = 0; i < 17; ++i) {
        SCOPED_TRACE("stamp " + std::to_string(i + 1));
        const DWORD before = GetTickCount();
        const tagSTAMP s = GetStamp(15);
        const DWORD took = GetTickCount() - before;
        EXPECT_EQ(s.btXtra, 0xF0 | (i % 16)) << "card 15 in the high nibble, the counter in the low";
        if (i == 15)
            EXPECT_GE(took, 100u) << "the sixteenth stamp returns only after 100 ms";
        else
            EXPECT_LT(took, 5u) << "the others return at once";
    }
}

TEST_F(StampTest, OneCounterPerCardResetWithTheLibrary) {
    EXPECT_EQ(GetStamp(1).btXtra, 0x10);
    EXPECT_EQ(GetStamp(2).btXtra, 0x20) << "each card counts its own stamps";
    EXPECT_EQ(GetStamp(1).btXtra, 0x11);
    EXPECT_EQ(GetStamp(2).btXtra, 0x21);
    QvLibReset();
    // Without the reset this third stamp of card 1 would carry 0x12.
    EXPECT_EQ(GetStamp(1).btXtra, 0x10) << "a freshly loaded library counts from 0";
}
