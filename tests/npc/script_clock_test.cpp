// The bot's scripts have a clock of their own: settime and setdate move what gettime and getdate
// read and never the machine's clock. A test binary of its own, as the clock it sets is the
// process's.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>

#include "npc/NpcMode.h"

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
namespace {

TEST(NpcScriptClock, SetTimeAndDateMoveTheScriptsClockAndNotTheMachines) {
    const std::time_t wallBefore = std::time(nullptr);
    const auto steadyBefore = std::chrono::steady_clock::now();

    NpcMode mode;
    ASSERT_EQ(mode.Load(VELT_NPC_FIXTURE_DIR "/npc_clock.vmb"), 1) << mode.LoadFailure();
    EXPECT_EQ(mode.OnNPCSpawn(), 20010203);
    const int32_t time = mode.OnNPCExitVehicle();
    EXPECT_GE(time, 40506);
    EXPECT_LE(time, 40508);  // the clock runs on (a slow machine may see a second or two pass)
    mode.Unload();

    EXPECT_EQ(g_machineClockSets, 0);
    const double wall = double(std::time(nullptr) - wallBefore);
    const double steady =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - steadyBefore).count();
    EXPECT_LT(std::fabs(wall - steady), 2.0);
}

}  // namespace
}  // namespace velt
