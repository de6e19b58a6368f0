// The bot's scripts have a clock of their own: settime and setdate move what gettime and getdate
// read and never the machine's clock. A test binary of its own, as the clock it sets is the
// process's.

#include <gtest/gtest.h>

#include "npc/NpcMode.h"
#include "tests/vm/machine_clock_watch.h"

namespace velt {
namespace {

TEST(NpcScriptClock, SetTimeAndDateMoveTheScriptsClockAndNotTheMachines) {
    const MachineClockWatch machineClock;

    NpcMode mode;
    ASSERT_EQ(mode.Load(VELT_NPC_FIXTURE_DIR "/npc_clock.vmb"), 1) << mode.LoadFailure();
    EXPECT_EQ(mode.OnNPCSpawn(), 20010203);
    const int32_t time = mode.OnNPCExitVehicle();
    EXPECT_GE(time, 40506);
    EXPECT_LE(time, 40508);  // the clock runs on (a slow machine may see a second or two pass)
    mode.Unload();

    machineClock.ExpectUntouched();
}

}  // namespace
}  // namespace velt
