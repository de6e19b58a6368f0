#pragma once
// For tests of the scripts' clock, which must never set the machine's. Include it in the one
// source file of a test program: it defines the process's clock_settime.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>

// Where the machine's clock would be set. A build that still set it calls this stand-in instead
// (it comes first in the lookup), so such a build fails here without moving the clock of the
// machine that runs the test.
namespace {
int g_machineClockSets = 0;
}
extern "C" int clock_settime(clockid_t, const struct timespec*) noexcept {
    ++g_machineClockSets;
    return 0;
}

namespace velt {

// Made when a test starts; at its end, ExpectUntouched checks that the machine's clock was not
// asked to move, and did not: the wall clock kept pace with the steady one.
class MachineClockWatch {
public:
    void ExpectUntouched() const {
        EXPECT_EQ(g_machineClockSets, 0);
        const double wall = double(std::time(nullptr) - wallBefore_);
        const double steady =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - steadyBefore_).count();
        EXPECT_LT(std::fabs(wall - steady), 2.0);
    }

private:
    const std::time_t wallBefore_ = std::time(nullptr);
    const std::chrono::steady_clock::time_point steadyBefore_ = std::chrono::steady_clock::now();
};

}  // namespace velt
