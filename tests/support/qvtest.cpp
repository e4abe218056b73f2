#include "qvtest.h"

void QvFreshState() {
    PlatClockSetMode(PLAT_CLOCK_VIRTUAL);
    PlatResetAll();
    PlatBusSkipConfiguration();
    QvLibReset();
}

void QvTest::SetUp() { QvFreshState(); }
void QvTest::TearDown() { PlatResetAll(); }
