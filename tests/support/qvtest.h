// Test support: a fixture that starts every test from a fresh platform on the virtual clock
// and a freshly loaded library.
#ifndef QVTEST_H
#define QVTEST_H

#include <gtest/gtest.h>

#include "qvint.h"

class QvTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

// Restores the fresh state without a fixture (for tests that need their own base class).
void QvFreshState();

#endif
