// Result codes as text: every code the library returns has its symbolic name, its number and a
// meaning; anything else says it is none.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "qv117b.h"

// Checks the texts by their fixed form, which is the symbolic name, the number in parentheses, a
// colon and a meaning. A few codes are checked by name, the whole range from 0 down to -30 by
// form, and values outside it must be reported as no result code.
TEST(ResultText, EveryCodeGivesItsNameNumberAndMeaning) {
    struct Case {
        QVRESULT code;
        const char *name;
    };
    const Case cases[] = {{QV_OK, "QV_OK"},
                          {QVERR_ID_IN_USE, "QVERR_ID_IN_USE"},
                          {QVERR_DSP_FILE, "QVERR_DSP_FILE"},
                          {QVERR_BUSY_DEFRAG, "QVERR_BUSY_DEFRAG"},
                          {QVERR_DISK_FULL, "QVERR_DISK_FULL"},
                          {QVERR_BUFFER_LOW, "QVERR_BUFFER_LOW"}};
    for (const Case &c : cases) {
        std::string want = std::string(c.name) + " (" + std::to_string(c.code) + "): ";
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(0, std::string(qvResultText(c.code)).rfind(want, 0)) << qvResultText(c.code);
    }
    for (QVRESULT r = 0; r >= -30; --r) {
        std::string t = qvResultText(r);
        std::string number = " (" + std::to_string(r) + "): ";
        size_t at = t.find(number);
        ASSERT_NE(std::string::npos, at) << r << ": " << t;
        EXPECT_EQ(0u, t.rfind(r ? "QVERR_" : "QV_OK", 0)) << t;
        // What is left after the number must be longer than five characters, so an empty meaning
        // fails.
        EXPECT_GT(t.size() - at - number.size(), 5u) << "a meaning follows: " << t;
    }
    EXPECT_EQ(std::string("QVERR_DISK_FULL (-23): no free space on the Sounddisk is large enough"),
              qvResultText(QVERR_DISK_FULL));
}

TEST(ResultText, OtherValuesSayTheyAreNoResultCode) {
    // -31 and 1 lie just outside the two ends of the valid range.
    for (QVRESULT r : {-31, 1, -32768, 2147483647}) {
        std::string t = qvResultText(r);
        EXPECT_NE(std::string::npos, t.find("(" + std::to_string(r) + ")")) << t;
        EXPECT_NE(std::string::npos, t.find("not a result code")) << t;
    }
}
