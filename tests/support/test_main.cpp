#include <gtest/gtest.h>

#include "qvtest.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    PlatClockSetMode(QvSuiteClock());
    return RUN_ALL_TESTS();
}
