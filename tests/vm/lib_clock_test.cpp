// The scripts' clock: settime and setdate move what gettime and getdate read, in every script of
// the process, and never the machine's clock. A test binary of its own, as the clock it sets is
// the process's.

#include "tests/vm/lib_fixture.h"
#include "tests/vm/machine_clock_watch.h"

#include <ctime>
#include <tuple>

namespace velt::libtest {
namespace {

std::tm Local(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

class ScriptClock : public ::testing::Test {
protected:
    void SetUp() override {
        for (Script* s : {&a, &b}) {
            ASSERT_EQ(s->loadError, VM_ERR_NONE);
            ASSERT_EQ(s->attach({vm_AttachTimeLib}), VM_ERR_NONE);
        }
    }
    void TearDown() override { vm_DetachTimeLib(&a.vm); }

    // What gettime and getdate of `s` read: year, month, day, hour, minute, second; and gettime's
    // result.
    std::tuple<std::vector<cell>, std::time_t> Read(Script& s) {
        const cell out = s.alloc({-1, -1, -1, -1, -1, -1});
        EXPECT_EQ(s.call("getdate", {out, out + 4, out + 8}).err, VM_ERR_NONE);
        const std::time_t seconds = s.call("gettime", {out + 12, out + 16, out + 20}).value;
        return {s.read(out, 6), seconds};
    }

    Script a{"lib_time"};
    Script b{"lib_time"};
};

TEST_F(ScriptClock, SetTimeAndDateMoveTheScriptsClockAndNotTheMachines) {
    const MachineClockWatch machineClock;

    EXPECT_EQ(a.call("setdate", {2001, 2, 3}), (Outcome{VM_ERR_NONE, 0}));
    EXPECT_EQ(a.call("settime", {4, 5, 6}), (Outcome{VM_ERR_NONE, 0}));
    auto [fields, seconds] = Read(a);
    EXPECT_EQ(std::vector<cell>(fields.begin(), fields.begin() + 5), (std::vector<cell>{2001, 2, 3, 4, 5}));
    EXPECT_GE(fields[5], 6);
    EXPECT_LE(fields[5], 8);  // the clock runs on (a slow machine may see a second or two pass)
    const std::tm tm = Local(seconds);
    EXPECT_EQ(std::tuple(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min),
              std::tuple(2001, 2, 3, 4, 5));

    // Another script of the process reads the same clock; the fields left out keep its values.
    EXPECT_EQ(b.call("settime", {-1, -1, 30}).err, VM_ERR_NONE);
    EXPECT_EQ(b.call("setdate", {0, 0, 15}).err, VM_ERR_NONE);
    EXPECT_EQ(std::get<0>(Read(a)), (std::vector<cell>{2001, 2, 15, 4, 5, 30}));

    // Fields that make no date (setdate's usual arguments among them) leave the clock alone.
    EXPECT_EQ(a.call("setdate", {INT32_MIN, INT32_MIN, INT32_MIN}).err, VM_ERR_NONE);
    EXPECT_EQ(a.call("setdate", {INT32_MAX, INT32_MAX, 1}).err, VM_ERR_NONE);
    const std::vector<cell> date = std::get<0>(Read(b));
    EXPECT_EQ(std::vector<cell>(date.begin(), date.begin() + 3), (std::vector<cell>{2001, 2, 15}));

    // The machine's clock was not asked to move, and did not.
    machineClock.ExpectUntouched();
}

}  // namespace
}  // namespace velt::libtest
