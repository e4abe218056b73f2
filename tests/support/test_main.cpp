#include <gtest/gtest.h>

#include "qvemu.h"
#include "qvtest.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    PlatClockSetMode(QvSuiteClock());
    PlatSetCardDriver(QvEmuAttachConfigured); // linked in: no library to load

    return RUN_ALL_TESTS();
}
