// Test support: a fixture that starts every test from a fresh platform on the virtual clock
// and a freshly loaded library.
#ifndef QVTEST_H
#define QVTEST_H

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "qvint.h"

class QvTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

// A fresh state with a temporary directory that the test can fill with files; the directory
// and the search directories added meanwhile are gone after the test.
class QvDirTest : public QvTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Writes a file of the given bytes into the directory; returns its path.
    std::string Put(const std::string &name, const std::string &bytes);
    std::string dir;
};

// A stamp whose bytes are all btTag except the last, which is btTag ^ 0x5A; never all zero.
tagSTAMP MakeStamp(BYTE btTag);

// Deterministic 16-bit noise within +-amplitude, one sequence per seed.
std::vector<int16_t> Noise(size_t n, uint32_t seed, int amplitude = 12000);

// A playlist segment of the take with stamp st: sloc and len on the time line, offs into the take,
// the envelope from bvol to evol, phase and curve.
QVPLAYLIST MakeSegment(LONG sloc, LONG len, const tagSTAMP &st, LONG offs = 0, LONG bvol = 32768, LONG evol = 32768,
                       unsigned phase = 0, unsigned curve = 0);

// f(path, bytes) for every kept input in the fuzz folders named (fuzz/<sub>, a missing one
// skipped); the count of inputs met.
int ForEachKeptInput(std::initializer_list<const char *> subs,
                     const std::function<void(const std::string &path, const std::string &bytes)> &f);

// Restores the fresh state without a fixture (for tests that need their own base class).
void QvFreshState();

// The clock every test starts on: the virtual clock, or the real one when QV_TEST_CLOCK=real
// (the suite runs the scenario programs once on each).
int QvSuiteClock();

// Timing behaviour is tested on the virtual clock; the real-clock run skips such a test.
#define QV_VIRTUAL_CLOCK_ONLY()                                                                                        \
    do {                                                                                                               \
        if (QvSuiteClock() != PLAT_CLOCK_VIRTUAL)                                                                      \
            GTEST_SKIP() << "timing behaviour is tested on the virtual clock";                                         \
    } while (0)

#endif
