// The tool's waits on the real clock, through the card driver the platform loads: the open's
// pauses and the drive's start-up take their time and leave the processor free.
#include <gtest/gtest.h>

#include <chrono>
#include <sys/resource.h>

#include "toolcard.h"

namespace {

class ToolWaits : public ToolCardTest {
  protected:
    ToolWaits() { virtualClock = false; }
};

double ChildrenCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

TEST_F(ToolWaits, TheOpenSleepsThroughItsWaits) {
    double cpu0 = ChildrenCpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    ToolRun r = Run("info");
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = ChildrenCpuSeconds() - cpu0;
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_GE(wall, 0.3) << "the drive's start-up is waited for";
    // A spinning wait keeps a core busy through all of it.
    EXPECT_LT(cpu, 0.5 * wall) << cpu << " s of processor in " << wall << " s";
}

} // namespace
