// A script that holds the main thread: the watchdog names it once, a stop request from another
// thread (what a stop signal does) ends it and the public that called it, each with its run-time
// error line, and the next run is not touched by the request.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/hosts/FilterScriptHost.h"
#include "server/hosts/GameModeHost.h"
#include "server/runtime/RunningScript.h"
#include "server/runtime/ScriptWatchdog.h"
#include "tests/script/HostTestUtil.h"

namespace velt::test {
namespace {

using Names = std::vector<std::string>;

// The watchdog's lines, written on its own thread.
std::mutex g_watchMutex;
std::vector<std::string> g_watchLines;

void WatchLog(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(g_watchMutex);
    g_watchLines.emplace_back(line);
}

Names WatchLines() {
    std::lock_guard<std::mutex> lock(g_watchMutex);
    return g_watchLines;
}

class ScriptStopTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.filterScripts = &fs;
        path = dir.Gamemode("spinner", "spinner");
        env.onCmd = [this](const std::string& word, VmInstance*) {
            if (word == "spinning") spinning = true;
        };
        g_watchLines.clear();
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
    ScriptWatchdog watchdog(&WatchLog, reportAfterMs);
    std::atomic<bool> stopped{false};
    std::thread signaller([&] {
        // Bounded: a watchdog that never speaks fails the test below, it does not hang it.
        for (int ms = 0; ms < 20000 && (!spinning || WatchLines().empty()); ++ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Several more looks at the same run must not name it again.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * reportAfterMs));
        stopped = StopRunningScript();
    });
    // Outer runs Spin through CallLocalFunction; the stop ends Spin, then Outer at its own loop.
    EXPECT_EQ(gm.CallPublic("Outer"), 0);
    signaller.join();
    EXPECT_TRUE(stopped);

    const Names watched = WatchLines();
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

TEST_F(ScriptStopTest, ARequestWhileNoScriptRunsStopsNothingLater) {
    VmGameMode gm(env);
    ASSERT_EQ(gm.Load(path.c_str()), 1);
    EXPECT_FALSE(StopRunningScript());
    EXPECT_EQ(gm.CallPublic("Ok"), 1);
    // A request that came in as the last run ended (a signal on another thread) is dropped when
    // the next run starts.
    vm_RequestStop();
    EXPECT_EQ(gm.CallPublic("Ok"), 1);
}

}  // namespace
}  // namespace velt::test
