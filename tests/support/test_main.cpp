#include <gtest/gtest.h>

#include "qvplat.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    PlatClockSetMode(PLAT_CLOCK_VIRTUAL);
    return RUN_ALL_TESTS();
}
