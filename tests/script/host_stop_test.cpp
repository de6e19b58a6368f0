// A script that holds the main thread: the watchdog names it once, a stop request from another
// thread (what a stop signal does) ends it and the public that called it, each with its run-time
// error line, and the next run is not touched by the request; after a stop signal the watchdog
// ends such a run itself.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/hosts/FilterScriptHost.h"
#include "server/hosts/GameModeHost.h"
#include "server/runtime/RunningScript.h"
#include "server/runtime/ScriptWatchdog.h"
#include "tests/net/peer_test_util.h"  // a log sink safe from any thread
#include "tests/script/HostTestUtil.h"

namespace velt::test {
namespace {

using Names = std::vector<std::string>;

class ScriptStopTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.filterScripts = &fs;
        path = dir.Gamemode("spinner", "spinner");
        env.onCmd = [this](const std::string& word, VmInstance*) {
            if (word == "spinning") spinning = true;
        };
        peertest::TakeLog();
    }

    ScriptDir dir;
    HostTestEnv env;
    VmFilterScripts fs{env};
    std::string path;
    std::atomic<bool> spinning{false};
};

TEST_F(ScriptStopTest, TheWatchdogNamesTheStuckPublicOnceAndAStopEndsItAndItsCaller) {
    LogCapture log;
    VmGameMode gm(env);
    ASSERT_EQ(gm.Load(path.c_str()), 1);
    const uint32_t reportAfterMs = 50;
    Names watched;
    ScriptStop stopped = ScriptStop::NoRun;
    std::thread signaller([&] {
        auto take = [&watched] {
            const Names lines = peertest::TakeLog();
            watched.insert(watched.end(), lines.begin(), lines.end());
        };
        // Bounded: a run that never reaches Spin fails the test below, it does not hang it.
        for (int ms = 0; ms < 20000 && !spinning; ++ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        {
            // Watching from here on, once Spin runs for good: a main thread held up on its way
            // there longer than the report time would otherwise have Outer named.
            ScriptWatchdog watchdog(&peertest::CaptureLog, reportAfterMs);
            for (int ms = 0; ms < 20000 && watched.empty(); ++ms) {
                take();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Several more looks at the same run must not name it again.
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * reportAfterMs));
        }
        take();
        stopped = StopRunningScript();
    });
    // Outer runs Spin through CallLocalFunction; the stop ends Spin, then Outer at its own loop.
    EXPECT_EQ(gm.CallPublic("Outer"), 0);
    signaller.join();
    EXPECT_EQ(stopped, ScriptStop::Asked);

    ASSERT_EQ(watched.size(), 1u) << ::testing::PrintToString(watched);
    const std::string prefix = "Script[gamemodes/spinner.vmb]: Spin has been running for ";
    const std::string suffix = " seconds; the server waits for it (a stop signal ends it)";
    EXPECT_EQ(watched[0].rfind(prefix, 0), 0u) << watched[0];
    EXPECT_EQ(watched[0].substr(watched[0].size() - suffix.size()), suffix) << watched[0];
    const std::string exit = "Run time error 1: \"Forced exit\"";
    EXPECT_EQ(LogCapture::Lines(), (Names{"Script[gamemodes/spinner.vmb]: " + exit + " in Spin",
                                          "Script[gamemodes/spinner.vmb]: " + exit + " in Outer"}));
    // The request ended with the run it stopped.
    EXPECT_EQ(gm.CallPublic("Ok"), 1);
}

// Once a stop signal came the server is ending: a run that holds it (an exit public in an endless
// loop, which started after the signal and so was not asked by it) is stopped by the watchdog when
// it names it, instead of waited for, and the next run is not touched.
TEST_F(ScriptStopTest, AfterAStopSignalTheWatchdogStopsTheRunItNames) {
    LogCapture log;
    VmGameMode gm(env);
    ASSERT_EQ(gm.Load(path.c_str()), 1);
    StopHeldRunsFromNowOn();
    std::atomic<bool> ended{false};
    std::atomic<bool> rescued{false};
    // Bounded: a watchdog that never stops the run fails the test below, it does not hang it.
    std::thread guard([&] {
        for (int ms = 0; ms < 20000 && !ended; ++ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!ended) rescued = StopRunningScript() == ScriptStop::Asked;
    });
    {
        ScriptWatchdog watchdog(&peertest::CaptureLog, 200);
        EXPECT_EQ(gm.CallPublic("Outer"), 0);
    }
    ended = true;
    guard.join();
    running_script_detail::stopHeld = false;
    EXPECT_FALSE(rescued);

    const Names watched = peertest::TakeLog();
    ASSERT_EQ(watched.size(), 1u) << ::testing::PrintToString(watched);
    const std::string prefix = "Script[gamemodes/spinner.vmb]: Spin has been running for ";
    const std::string suffix = " seconds after a stop signal came; it is stopped";
    EXPECT_EQ(watched[0].rfind(prefix, 0), 0u) << watched[0];
    EXPECT_EQ(watched[0].substr(watched[0].size() - suffix.size()), suffix) << watched[0];
    const std::string exit = "Run time error 1: \"Forced exit\"";
    EXPECT_EQ(LogCapture::Lines(), (Names{"Script[gamemodes/spinner.vmb]: " + exit + " in Spin",
                                          "Script[gamemodes/spinner.vmb]: " + exit + " in Outer"}));
    EXPECT_EQ(gm.CallPublic("Ok"), 1);
}

TEST_F(ScriptStopTest, ARequestWhileNoScriptRunsStopsNothingLater) {
    VmGameMode gm(env);
    ASSERT_EQ(gm.Load(path.c_str()), 1);
    EXPECT_EQ(StopRunningScript(), ScriptStop::NoRun);
    EXPECT_EQ(gm.CallPublic("Ok"), 1);
    // A request that came in as the last run ended is dropped when the next run starts: what a
    // stop signal on another thread does when the run whose serial it read has ended meanwhile.
    running_script_detail::stopAsked = true;
    vm_RequestStop();
    EXPECT_EQ(gm.CallPublic("Ok"), 1);
}

}  // namespace
}  // namespace velt::test
