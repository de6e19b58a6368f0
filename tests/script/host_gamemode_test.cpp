// The gamemode host: start-up order, main with sleep and resume, unload order, refused files.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/hosts/FilterScriptHost.h"
#include "server/hosts/GameModeHost.h"
#include "tests/script/HostTestUtil.h"

namespace velt::test {
namespace {

using Names = std::vector<std::string>;

class GameModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.filterScripts = &fs;
        dir.FilterScript("actor", "actor");
        recorder = dir.Gamemode("recorder", "rec");
        sleeper = dir.Gamemode("sleeper", "sleeper");
    }
    void Clear() {
        env.recs.clear();
        env.events.clear();
    }

    ScriptDir dir;
    HostTestEnv env;
    VmFilterScripts fs{env};
    std::string recorder, sleeper;
};

TEST_F(GameModeTest, LoadBindsNativesThenRunsInitPublicsThenMain) {
    ASSERT_TRUE(fs.LoadFilterScript("actor"));
    Clear();
    VmGameMode gm(env);
    ASSERT_EQ(gm.Load(recorder.c_str()), 1);
    EXPECT_TRUE(gm.IsLoaded());
    // Server natives, then the database natives, then the plugins, before any script code.
    EXPECT_EQ(env.events, (Names{"db natives", "VmLoad"}));
    EXPECT_EQ(env.Names(), (Names{"gm:OnGameModeInit", "fs0:OnGameModeInit", "gm:main"}));
    EXPECT_STREQ(CurrentScriptPath(), recorder.c_str());
}

TEST_F(GameModeTest, UnloadRunsExitPublicsThenDropsTimersThenTellsPluginsWhileIntact) {
    ASSERT_TRUE(fs.LoadFilterScript("actor"));
    VmGameMode gm(env);
    ASSERT_EQ(gm.Load(recorder.c_str()), 1);
    const ScriptRef ref = gm.Ref();
    Clear();
    gm.Unload();
    EXPECT_EQ(env.Names(), (Names{"gm:OnGameModeExit", "fs0:OnGameModeExit"}));
    EXPECT_EQ(env.events, (Names{"timers gm", "VmUnload intact", "db cleanup"}));
    EXPECT_FALSE(gm.IsLoaded());
    EXPECT_FALSE(IsScriptAlive(ref));
    EXPECT_EQ(gm.Instance(), nullptr);

    // Nothing runs in an empty host.
    Clear();
    EXPECT_EQ(gm.OnPlayerConnect(0), 0);
    EXPECT_EQ(gm.OnPlayerUpdate(0), 0);
    EXPECT_EQ(gm.CallPublic("OnPlayerConnect"), 0);
    EXPECT_TRUE(env.recs.empty());

    // Unloading a host that holds nothing still tells the filterscripts, and only them.
    gm.Unload();
    EXPECT_EQ(env.Names(), (Names{"fs0:OnGameModeExit"}));
    EXPECT_TRUE(env.events.empty());
}

TEST_F(GameModeTest, LoadingOverALoadedGamemodeEndsTheOldOneFirst) {
    ASSERT_TRUE(fs.LoadFilterScript("actor"));
    VmGameMode gm(env);
    ASSERT_EQ(gm.Load(recorder.c_str()), 1);
    Clear();
    ASSERT_EQ(gm.Load(sleeper.c_str()), 1);
    EXPECT_EQ(env.Names(), (Names{"gm:OnGameModeExit", "fs0:OnGameModeExit", "gm:OnGameModeInit",
                                  "fs0:OnGameModeInit", "gm:main.start"}));
}

TEST_F(GameModeTest, CallPublicRunsANamedPublicWithoutArguments) {
    VmGameMode gm(env);
    EXPECT_EQ(gm.CallPublic("OnPlayerConnect"), 0);
    ASSERT_EQ(gm.Load(recorder.c_str()), 1);
    Clear();
    env.results["gm:OnPlayerConnect"] = 42;
    EXPECT_EQ(gm.CallPublic("OnPlayerConnect"), 42);
    ASSERT_EQ(env.recs.size(), 1u);
    EXPECT_TRUE(env.recs[0].args.empty());
    EXPECT_EQ(gm.CallPublic("NoSuchPublic"), 0);
}

// main sleeps 1000 ms; with passes of 0.25 s, four passes bring the time left to exactly 0 and the
// fifth resumes it. It then sleeps 500 ms: two passes, resumed on the third.
TEST_F(GameModeTest, SleepingMainResumesOnePassAfterItsTimeRunsOut) {
    VmGameMode gm(env);
    ASSERT_EQ(gm.Load(sleeper.c_str()), 1);
    EXPECT_TRUE(gm.IsSleeping());
    EXPECT_FLOAT_EQ(gm.SleepRemaining(), 1.0f);
    Clear();
    for (int pass = 1; pass <= 4; ++pass) {
        gm.Process(0.25f);
        EXPECT_TRUE(env.recs.empty()) << "pass " << pass;
    }
    EXPECT_EQ(gm.SleepRemaining(), 0.0f);
    gm.Process(0.25f);
    ASSERT_EQ(env.Names(), (Names{"gm:main.resumed"}));
    EXPECT_EQ(env.recs[0].args, (std::vector<cell>{12345}));
    EXPECT_TRUE(gm.IsSleeping());
    EXPECT_FLOAT_EQ(gm.SleepRemaining(), 0.5f);

    Clear();
    gm.Process(0.25f);
    gm.Process(0.25f);
    EXPECT_TRUE(env.recs.empty());
    gm.Process(0.25f);
    EXPECT_EQ(env.Names(), (Names{"gm:main.end"}));
    EXPECT_FALSE(gm.IsSleeping());
    EXPECT_TRUE(gm.IsLoaded());
    gm.Process(10.0f);  // a finished main is not run again
    EXPECT_EQ(env.recs.size(), 1u);
}

// Callbacks and sleeping callbacks run on the instance while main sleeps: they overwrite the
// machine's registers and restore points, and a callback that sleeps is abandoned. None of it
// may change where and how main resumes, nor leave stack or heap behind.
TEST_F(GameModeTest, CallbacksDuringTheSleepDoNotDisturbTheResume) {
    VmGameMode gm(env);
    ASSERT_EQ(gm.Load(sleeper.c_str()), 1);
    ASSERT_TRUE(gm.IsSleeping());
    VmInstance* inst = gm.Instance();
    const cell stack = inst->stack, heap = inst->heap;
    env.connected.insert(1);
    Clear();
    for (int i = 0; i < 3000; ++i) {
        gm.OnPlayerConnect(1);
        gm.OnPlayerSpawn(1);  // sleeps inside the callback
    }
    EXPECT_EQ(env.recs.size(), 6000u);
    EXPECT_EQ(inst->stack, stack);
    EXPECT_EQ(inst->heap, heap);

    Clear();
    for (int pass = 0; pass < 5; ++pass) gm.Process(0.25f);
    ASSERT_EQ(env.Names(), (Names{"gm:main.resumed"}));
    EXPECT_EQ(env.recs[0].args, (std::vector<cell>{12345}));
    EXPECT_FLOAT_EQ(gm.SleepRemaining(), 0.5f);
    gm.OnPlayerSpawn(1);
    Clear();
    for (int pass = 0; pass < 3; ++pass) gm.Process(0.25f);
    EXPECT_EQ(env.Names(), (Names{"gm:main.end"}));
}

TEST_F(GameModeTest, UnloadWhileSleepingForgetsTheSleep) {
    VmGameMode gm(env);
    ASSERT_EQ(gm.Load(sleeper.c_str()), 1);
    ASSERT_TRUE(gm.IsSleeping());
    gm.Unload();
    EXPECT_FALSE(gm.IsSleeping());
    Clear();
    for (int pass = 0; pass < 10; ++pass) gm.Process(0.25f);
    EXPECT_TRUE(env.recs.empty());
    ASSERT_EQ(gm.Load(recorder.c_str()), 1);
    EXPECT_FALSE(gm.IsSleeping());
}

// Files that cannot become a gamemode: each gives its own lines and leaves an empty host.
TEST_F(GameModeTest, UnloadableFilesAreReportedAndLeaveTheHostEmpty) {
    // Truncated: the header promises more bytes than the file holds.
    {
        std::filesystem::copy_file(ScriptDir::Fixture("host_recorder"), "gamemodes/trunc.vmb");
        std::filesystem::resize_file("gamemodes/trunc.vmb", 200);
    }
    {
        std::ofstream junk("gamemodes/junk.vmb", std::ios::binary);
        junk << std::string(80, 'J');
    }
    dir.Gamemode("newer_version", "newer");
    dir.Gamemode("oversize", "huge");
    struct Case {
        const char* path;
        Names lines;
    };
    const Case cases[] = {
        {"gamemodes/missing.vmb", {}},
        {"gamemodes/trunc.vmb",
         {"Script[gamemodes/trunc.vmb]: Run time error 17: \"Invalid/unsupported P-code file format\"",
          "Failed to load 'gamemodes/trunc.vmb' script."}},
        {"gamemodes/junk.vmb",
         {"Script[gamemodes/junk.vmb]: Run time error 17: \"Invalid/unsupported P-code file format\"",
          "Failed to load 'gamemodes/junk.vmb' script."}},
        {"gamemodes/newer.vmb",
         {"Script[gamemodes/newer.vmb]: Run time error 18: \"File is for a newer version of the VM\"",
          "Failed to load 'gamemodes/newer.vmb' script."}},
        {"gamemodes/huge.vmb",
         {"Script[gamemodes/huge.vmb]: Run time error 16: \"Out of memory\"",
          "Failed to load 'gamemodes/huge.vmb' script."}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        VmGameMode gm(env);
        EXPECT_EQ(gm.Load(c.path), 0) << c.path;
        EXPECT_FALSE(gm.IsLoaded()) << c.path;
        EXPECT_EQ(LogCapture::Lines(), c.lines) << c.path;
        EXPECT_EQ(gm.OnPlayerConnect(0), 0);
    }
}

// The next gamemode is prepared while the current one runs: loaded and bound (the plugins told),
// none of its code run and the current one untouched. A host that only prepared releases its
// script unseen (no exit publics, the filterscripts not told); Load of the same path starts that
// very script; what cannot be prepared says why and logs only the natives it lacks.
TEST_F(GameModeTest, PrepareLoadsWithoutRunningAndLoadStartsThePreparedScript) {
    ASSERT_TRUE(fs.LoadFilterScript("actor"));
    VmGameMode current(env);
    ASSERT_EQ(current.Load(sleeper.c_str()), 1);
    std::string why;
    Clear();
    {
        VmGameMode dropped(env);
        ASSERT_TRUE(dropped.Prepare(recorder.c_str(), why)) << why;
        EXPECT_EQ(env.events, (Names{"db natives", "VmLoad"}));
        EXPECT_FALSE(dropped.IsLoaded());
        EXPECT_STREQ(CurrentScriptPath(), sleeper.c_str());
        Clear();
    }
    EXPECT_TRUE(env.recs.empty());
    EXPECT_EQ(env.events, (Names{"VmUnload intact", "db cleanup"}));

    VmGameMode next(env);
    ASSERT_TRUE(next.Prepare(recorder.c_str(), why)) << why;
    current.Unload();
    Clear();
    ASSERT_EQ(next.Load(recorder.c_str()), 1);
    EXPECT_TRUE(env.events.empty());
    EXPECT_EQ(env.Names(), (Names{"gm:OnGameModeInit", "fs0:OnGameModeInit", "gm:main"}));
    EXPECT_STREQ(CurrentScriptPath(), recorder.c_str());

    const std::string unbound = dir.Gamemode("unbound_native", "unbound");
    const std::string natives =
        "Script[gamemodes/unbound.vmb]: Natives not registered, so none of its code can run: no_such_native";
    struct Case {
        std::string path, why;
        Names lines;
    } cases[] = {
        {"gamemodes/missing.vmb", "No such file or directory", {}},
        {"gamemodes", "not a regular file", {}},
        {unbound, "natives not registered", {natives}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        VmGameMode refused(env);
        testing::internal::CaptureStderr();
        why.clear();
        EXPECT_FALSE(refused.Prepare(c.path.c_str(), why)) << c.path;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(why, c.why) << c.path;
        EXPECT_EQ(LogCapture::Lines(), c.lines) << c.path;
    }
}

// A native nobody registers: none of the script's code could run. A gamemode in that state fails
// to load like a broken one (a dead world is no gamemode); a filterscript loads and stays quiet.
// Both are named once, in the log and on standard error.
TEST_F(GameModeTest, UnboundNativesAreNamedAtLoadAndFailAGamemode) {
    const std::string path = dir.Gamemode("unbound_native", "unbound");
    dir.FilterScript("unbound_native", "unboundfs");
    LogCapture log;
    VmGameMode gm(env);
    testing::internal::CaptureStderr();
    EXPECT_EQ(gm.Load(path.c_str()), 0);
    EXPECT_FALSE(gm.IsLoaded());
    ASSERT_TRUE(fs.LoadFilterScript("unboundfs"));
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gm.OnPlayerConnect(0), 0);
    fs.OnPlayerConnect(0);
    const std::string gamemodeLine =
        "Script[gamemodes/unbound.vmb]: Natives not registered, so none of its code can run: no_such_native";
    const std::string filterScriptLine =
        "Script[filterscripts/unboundfs.vmb]: Natives not registered, so none of its code can run: "
        "no_such_native";
    EXPECT_EQ(LogCapture::Lines(),
              (Names{gamemodeLine, "Failed to load 'gamemodes/unbound.vmb' script.", filterScriptLine}));
    EXPECT_EQ(stderrText, gamemodeLine + "\n" + filterScriptLine + "\n");
}

// The clock the runs of repeated run-time errors are timed with, in the test's hand.
class ErrorClock {
public:
    ErrorClock() { SetScriptErrorClock(&Now); }
    ~ErrorClock() { SetScriptErrorClock(nullptr); }
    void Advance(uint32_t ms) { now += ms; }

private:
    static uint32_t Now() { return now; }
    static inline uint32_t now = 0;
};

// A public that ends in an error is logged with the script's file and the public's name. Each
// distinct error (public, code, native) is logged when it first happens, whatever failed before it
// in the same public; the repeats of one are only counted, and the count is logged once its run
// has ended: a callback failing on every sync packet must not flood the log, nor hide the next
// fault behind the first.
TEST_F(GameModeTest, EachDistinctRunTimeErrorIsLoggedAndItsRepeatsCounted) {
    const std::string path = dir.Gamemode("faulty", "faulty");
    dir.FilterScript("faulty", "faultyfs");
    const std::string gmFile = "Script[gamemodes/faulty.vmb]: ";
    const std::string fsFile = "Script[filterscripts/faultyfs.vmb]: ";
    const std::string stack = "Run time error 3: \"Stack/heap collision (insufficient stack size)\"";
    const std::string divide = "Run time error 11: \"Divide by zero\" in OnPlayerConnect";
    const std::string bounds = "Run time error 4: \"Array index out of bounds\" in OnPlayerConnect";
    const std::string clamp =
        "Run time error 10: \"Native function failed\" in OnPlayerConnect (native clamp)";
    ErrorClock clock;
    LogCapture log;
    VmGameMode gm(env);
    ASSERT_EQ(gm.Load(path.c_str()), 1);  // its OnGameModeInit recurses without end
    ASSERT_TRUE(fs.LoadFilterScript("faultyfs"));
    for (int i = 0; i < 3; ++i) {
        for (int32_t playerid : {0, 1, 2}) EXPECT_EQ(gm.OnPlayerConnect(playerid), 0);
        fs.OnPlayerConnect(0);
        EXPECT_EQ(gm.OnPlayerSpawn(0), 1);  // a sound public of the same script still runs
        clock.Advance(1000);
        gm.Process(0.0f);  // no run has lasted its interval yet
    }
    EXPECT_EQ(LogCapture::Lines(),
              (Names{gmFile + stack + " in OnGameModeInit", fsFile + stack + " in OnFilterScriptInit",
                     gmFile + divide, gmFile + bounds, gmFile + clamp, fsFile + divide}));

    // Once the interval has passed, each run that held repeats back says how many, once.
    LogCapture::Lines().clear();
    clock.Advance(kRepeatedScriptErrorMs);
    gm.Process(0.0f);
    gm.Process(0.0f);
    Names counts = LogCapture::Lines();
    Names expected{gmFile + divide + " 2 more times", gmFile + bounds + " 2 more times",
                   gmFile + clamp + " 2 more times", fsFile + divide + " 2 more times"};
    std::sort(counts.begin(), counts.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(counts, expected);

    // The next one starts a new run: logged again, and its repeats counted again.
    LogCapture::Lines().clear();
    gm.OnPlayerConnect(1);
    gm.OnPlayerConnect(1);
    EXPECT_EQ(LogCapture::Lines(), Names{gmFile + bounds});

    // A new load of the script is a new script: what the old one held back is told as it goes, and
    // its errors are told again. The filterscript's OnGameModeInit, which the new gamemode raises,
    // is a public of its own; its OnPlayerConnect run ended with the interval above.
    LogCapture::Lines().clear();
    ASSERT_EQ(gm.Load(path.c_str()), 1);
    gm.OnPlayerConnect(0);
    fs.OnPlayerConnect(0);
    EXPECT_EQ(LogCapture::Lines(),
              (Names{gmFile + bounds + " 1 more times", gmFile + stack + " in OnGameModeInit",
                     fsFile + stack + " in OnGameModeInit", gmFile + divide, fsFile + divide}));
}

// Every error raised by or for a native names it: main's line and a public's, a native the script
// called by an index it has no native for. A gamemode without main logs nothing at its start.
TEST_F(GameModeTest, NativeErrorsNameTheNativeAndAMissingMainIsNoError) {
    const std::string faults = dir.Gamemode("native_faults", "faults");
    const std::string noMain = dir.Gamemode("no_main", "nomain");
    LogCapture log;
    VmGameMode gm(env);
    ASSERT_EQ(gm.Load(faults.c_str()), 1);
    gm.OnPlayerConnect(0);
    gm.OnPlayerSpawn(0);
    const std::string failed = "Run time error 10: \"Native function failed\"";
    EXPECT_EQ(LogCapture::Lines(),
              (Names{"Script[gamemodes/faults.vmb]: " + failed + " (native strcmp)",
                     "Script[gamemodes/faults.vmb]: " + failed + " in OnPlayerConnect (native strcmp)",
                     "Script[gamemodes/faults.vmb]: Run time error 19: \"File or function is not found\" in "
                     "OnPlayerSpawn (native #999)"}));

    LogCapture::Lines().clear();
    Clear();
    ASSERT_EQ(gm.Load(noMain.c_str()), 1);
    EXPECT_EQ(env.Names(), (Names{"gm:OnGameModeInit"}));
    EXPECT_EQ(LogCapture::Lines(), Names{});
}

}  // namespace
}  // namespace velt::test
