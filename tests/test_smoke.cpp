/*
 * Checks that the library links and answers a call, with WEP(0) returning 1.
 */
#include "qvtest.h"
TEST_F(QvTest, Loads) { EXPECT_EQ(1, WEP(0)); }
