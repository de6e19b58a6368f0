// Console lines end to end: variables, commands, the configuration file, the scripts' fall-through,
// and the rules reply. Output is collected through the remote-console echo of the logger, one
// entry per logged line, exactly as a remote administrator would receive it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "net/peer/NetPeer.h"
#include "server/console/Console.h"
#include "server/console/ConsoleCommands.h"
#include "server/console/ConsoleHostStandIn.h"
#include "server/console/ConsoleVariables.h"
#include "server/console/Log.h"
#include "server/game/ServerStartup.h"
#include "server/hosts/ScriptServicesStandIn.h"

namespace velt {
namespace {

// The console holds "mtu" to what the transport takes, so that a note tells the value in use.
static_assert(kMtuRange.low == NetPeer::kMinMtu && kMtuRange.high == NetPeer::kMaxMtu);

using Lines = std::vector<std::string>;

// Files the console opens are relative; keep them in a folder of this test program's own.
void EnterScratchDir() {
    static bool done = false;
    if (done) return;
    // Beside the binary, wherever the program is started from.
    std::filesystem::path dir =
        std::filesystem::canonical("/proc/self/exe").parent_path() / "console_test_tmp";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    done = true;
}

Lines g_rconLines;
Lines g_adminLines;
void RconSink(const char* line) { g_rconLines.emplace_back(line); }
void AdminSink(uint16_t id, const char* line) { g_adminLines.push_back(std::to_string(id) + ":" + line); }

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnterScratchDir();
        g_rconLines.clear();
        g_adminLines.clear();
        SetLogSinks(&AdminSink, &RconSink);
        RconQueryActive = true;
        ExitRequested = 0;
        GameModeChangePending = 0;
        RegisterServerVariables(console, settings);
        host.filterScripts = &fs;
        host.gameMode = &gm;
        console.SetHost(&host);
    }
    void TearDown() override {
        RconQueryActive = false;
        RconAdminId = kNoRconAdmin;
        SetLogSinks(nullptr, nullptr);
    }

    Lines Run(const char* line) {
        g_rconLines.clear();
        console.Execute(line);
        return g_rconLines;
    }
    Lines Run(const std::string& line) { return Run(line.c_str()); }

    ServerSettings settings;
    Console console;
    StandInScripts scripts;
    StandInFilterScripts fs{scripts};
    StandInGameMode gm{scripts};
    StandInConsoleHost host;
};

struct LineCase {
    std::string line;
    Lines out;
};

void RunTable(ConsoleTest& t, const std::vector<LineCase>& cases,
              Lines (ConsoleTest::*run)(const std::string&)) {
    for (const LineCase& c : cases) EXPECT_EQ((t.*run)(c.line), c.out) << "line: [" << c.line << "]";
}

// ---------------------------------------------------------------------------------------------
// Variables

TEST_F(ConsoleTest, SetsAndShowsVariablesOfEveryType) {
    const std::vector<LineCase> cases = {
        {"MaxPlayers 20", {}},
        {"maxplayers", {"maxplayers = 20  (int)"}},
        // A switch takes any number, but one other than 0 or 1 is not what it says.
        {"LANMODE 5", {"lanmode 5 is out of range; it is set to 1."}},
        {"lanmode", {"lanmode = 1  (bool)"}},
        {"lanmode -1", {"lanmode -1 is out of range; it is set to 0."}},
        {"lanmode", {"lanmode = 0  (bool)"}},
        {"lanmode 1", {}},
        {"stream_distance 75.5", {}},
        {"stream_distance", {"stream_distance = 75.500000  (float)"}},
        {"mapname", {"mapname = \"Corvessa\"  (string)"}},
        // Inner blanks of a string value stay; trailing blanks and tabs go.
        {"hostname My  Server \t ", {}},
        {"hostname", {"hostname = \"My  Server\"  (string)"}},
        // Only blanks after a one-word value: nothing is joined, no trailing blank is kept.
        {"hostname  Solo  ", {}},
        {"hostname", {"hostname = \"Solo\"  (string)"}},
        // TABs separate like blanks: none stays in a name or at the end of a value. The one inside
        // the value stays, and the log shows it as "\t", as any control byte of a line it is given.
        {"hostname\tTab\tServer\t", {}},
        {"hostname", {"hostname = \"Tab\\tServer\"  (string)"}},
        {"maxplayers\t12", {}},
        {"maxplayers", {"maxplayers = 12  (int)"}},
        {"hostname  Solo  ", {}},
        {"   sleep    7", {}},
        {"sleep", {"sleep = 7  (int)"}},
        {"\tsleep\t\t8\t", {}},
        {"sleep\t", {"sleep = 8  (int)"}},
        // Out-of-range numbers saturate rather than wrap, and say so.
        {"chatlogging 99999999999", {"chatlogging 99999999999 is out of range; it is set to 2147483647."}},
        {"chatlogging", {"chatlogging = 2147483647  (int)"}},
        {"", {}},
        {"      ", {}},
    };
    RunTable(*this, cases, &ConsoleTest::Run);
    EXPECT_EQ(settings.maxPlayers, 12);
    EXPECT_EQ(settings.lanMode, 1);
    EXPECT_FLOAT_EQ(settings.streamDistance, 75.5f);
    EXPECT_STREQ(console.GetStringVariable("hostname"), "Solo");
    EXPECT_EQ(settings.sleep, 8);
}

TEST_F(ConsoleTest, RefusesReadOnlyAndDebugVariablesFromLines) {
    console.SetVariableFlags("port", CON_VARFLAG_READONLY);
    int32_t secret = 11;
    console.AddVariable("Secret", CON_VARTYPE_INT, CON_VARFLAG_DEBUG, &secret);
    LockStartupVariables(console);

    const std::vector<LineCase> cases = {
        {"port 9999", {"port = 8192  (int, read-only)"}},
        {"PORT", {"port = 8192  (int, read-only)"}},
        {"logtimeformat %Y", {"logtimeformat = \"[%H:%M:%S]\"  (string, read-only)"}},
        {"secret 5", {"Unable to access variable 'secret'. Debug mode required."}},
        {"SECRET", {"Unable to access variable 'secret'. Debug mode required."}},
    };
    RunTable(*this, cases, &ConsoleTest::Run);
    EXPECT_EQ(settings.port, 8192);
    EXPECT_EQ(secret, 11);
    // The core's own setters ignore the flag.
    console.SetIntVariable("port", 7777);
    EXPECT_EQ(settings.port, 7777);
}

TEST_F(ConsoleTest, ChangeCallbackRunsAtRegistrationAndAfterLineChangesOnly) {
    int calls = 0;
    int32_t value = 0;
    console.AddVariable("watched", CON_VARTYPE_INT, 0, &value, [&] { ++calls; });
    EXPECT_EQ(calls, 1);
    Run("watched 5");
    EXPECT_EQ(calls, 2);
    Run("watched");  // a show is no change
    console.SetIntVariable("watched", 9);
    EXPECT_EQ(calls, 2);
    console.SetVariableFlags("watched", CON_VARFLAG_READONLY);
    Run("watched 6");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(value, 9);

    // A callback that removes its own variable must not pull the rug from under itself.
    int32_t gone = 0;
    console.AddVariable("selfremove", CON_VARTYPE_INT, 0, &gone, [&] {
        if (console.FindVariable("selfremove")) console.RemoveVariable("selfremove");
    });
    Run("selfremove 3");
    EXPECT_EQ(gone, 3);
    EXPECT_EQ(console.FindVariable("selfremove"), nullptr);
}

TEST_F(ConsoleTest, VariableApiEdges) {
    int32_t dup = 1;
    EXPECT_EQ(console.AddVariable("MAXPLAYERS", CON_VARTYPE_INT, 0, &dup), nullptr);
    EXPECT_EQ(g_rconLines, Lines{"Unable to add console variable 'maxplayers'. Already exists."});
    EXPECT_EQ(settings.maxPlayers, 50);  // the first registration stays
    EXPECT_EQ(console.AddVariable("nostorage", CON_VARTYPE_INT, 0, nullptr), nullptr);

    // Wrong type or absent: the defaults.
    EXPECT_EQ(console.GetIntVariable("hostname"), 0);
    EXPECT_EQ(console.GetStringVariable("port"), nullptr);
    EXPECT_EQ(console.GetFloatVariable("nothing"), 0.0f);
    EXPECT_EQ(console.GetBoolVariable("port"), 0);
    console.SetStringVariable("port", "x");  // ignored
    EXPECT_EQ(settings.port, 8192);
    EXPECT_EQ(console.SetVariableFlags("nothing", 2), 0);

    // Setting a string from its own text.
    console.SetStringVariable("hostname", "abcdef");
    console.SetStringVariable("hostname", console.GetStringVariable("hostname") + 2);
    EXPECT_STREQ(console.GetStringVariable("hostname"), "cdef");

    // Names are cut to 255 characters and looked up without case.
    std::string longName(300, 'Q');
    int32_t v = 4;
    ASSERT_NE(console.AddVariable(longName.c_str(), CON_VARTYPE_INT, 0, &v), nullptr);
    EXPECT_EQ(console.GetIntVariable(std::string(255, 'q').c_str()), 4);
    console.RemoveVariable(longName.c_str());
    EXPECT_EQ(console.FindVariable(std::string(255, 'q').c_str()), nullptr);

    // A line longer than 255 characters is cut before it is read.
    Run("hostname " + std::string(300, 'h'));
    EXPECT_EQ(std::string(console.GetStringVariable("hostname")), std::string(255 - 9, 'h'));
}

// ---------------------------------------------------------------------------------------------
// Listings

TEST_F(ConsoleTest, CmdlistListsEveryCommandInTableOrder) {
    EXPECT_EQ(Run("CMDLIST"), (Lines{"Console Commands:",
                                     "  echo",
                                     "  exec",
                                     "  cmdlist",
                                     "  varlist",
                                     "  exit",
                                     "  kick",
                                     "  ban",
                                     "  gmx",
                                     "  changemode",
                                     "  say",
                                     "  reloadbans",
                                     "  reloadlog",
                                     "  players",
                                     "  banip",
                                     "  unbanip",
                                     "  gravity",
                                     "  weather",
                                     "  loadfs",
                                     "  unloadfs",
                                     "  reloadfs",
                                     ""}));
}

TEST_F(ConsoleTest, VarlistFormatsEveryTypeAndFlagInByteOrder) {
    Console small;
    small.SetHost(&host);
    int32_t x = 1, lvl = -3;
    float a = 1.5f;
    uint8_t flag5 = 1, sixsix = 0;
    small.AddVariable("sixsix", CON_VARTYPE_BOOL, 0, &sixsix);
    small.AddVariable("Zed", CON_VARTYPE_STRING, 0, nullptr);
    small.AddVariable("lvl", CON_VARTYPE_INT, CON_VARFLAG_DEBUG, &lvl);
    small.AddStringVariable("hostname", CON_VARFLAG_READONLY | CON_VARFLAG_RULE, "X y");
    small.AddVariable("flag5", CON_VARTYPE_BOOL, CON_VARFLAG_RULE, &flag5);
    small.AddVariable("a", CON_VARTYPE_FLOAT, 0, &a);
    small.AddVariable("_x", CON_VARTYPE_INT, 0, &x);
    g_rconLines.clear();
    small.Execute("varlist");
    EXPECT_EQ(g_rconLines, (Lines{
                               "Console Variables:",
                               "  _x\t\t= 1  (int)",
                               "  a\t\t= 1.500000  (float)",
                               "  flag5\t\t= 1  (bool) (rule)",
                               "  hostname\t= \"X y\"  (string) (read-only) (rule)",
                               "  lvl\t\t= -3  (int) (debug)",
                               "  sixsix\t= 0  (bool)",
                               "  zed\t\t= \"\"  (string)",
                               "",
                           }));
}

// ---------------------------------------------------------------------------------------------
// Commands

struct HostCase {
    std::string line;
    Lines out;
    Lines calls;
};

// A line that names nobody touches nobody, and says so: silence would pass for a kick done.
TEST_F(ConsoleTest, KickAndBanOnlyTouchValidUsedSlots) {
    host.players[0] = {"Zero", "5.5.5.5", 10};
    host.players[3] = {"Bob", "1.2.3.4", 55};
    host.players[999] = {"Last", "9.9.9.9", 1};
    const std::vector<HostCase> cases = {
        {"kick 3", {"Bob <#3 - 1.2.3.4> has been kicked."}, {"KickPlayer 3"}},
        {"KICK  999", {"Last <#999 - 9.9.9.9> has been kicked."}, {"KickPlayer 999"}},
        {"kick 1000", {"'1000' is no player id (0 to 999); nobody is kicked."}, {}},
        {"kick 5", {"No player has id 5; nobody is kicked."}, {}},  // free slot
        // 65539 and -65533 both narrow to 3; they must not kick Bob.
        {"kick 65539", {"'65539' is no player id (0 to 999); nobody is kicked."}, {}},
        {"kick -65533", {"'-65533' is no player id (0 to 999); nobody is kicked."}, {}},
        // No number at all must not read as player 0.
        {"kick  Bob ", {"'Bob' is no player id (0 to 999); nobody is kicked."}, {}},
        {"kick", {"Usage:", "  kick <player id>"}, {}},
        {"kick   ", {"Usage:", "  kick <player id>"}, {}},
        {"ban 3",
         {"Bob <#3 - 1.2.3.4> has been banned."},
         {"AddBan Bob|1.2.3.4|CONSOLE BAN", "KickPlayer 3"}},
        {"ban 7", {"No player has id 7; nobody is banned."}, {}},
        {"ban 65539", {"'65539' is no player id (0 to 999); nobody is banned."}, {}},
        {"ban 1000", {"'1000' is no player id (0 to 999); nobody is banned."}, {}},
        {"ban", {"Usage:", "  ban <player id>"}, {}},
    };
    for (const HostCase& c : cases) {
        host.calls.clear();
        EXPECT_EQ(Run(c.line), c.out) << c.line;
        EXPECT_EQ(host.calls, c.calls) << c.line;
    }
}

TEST_F(ConsoleTest, BanIpAcceptsFourPartPatternsOnly) {
    const auto refused = [](const char* text, const char* what) {
        return Lines{"'" + std::string(text) +
                     "' is no IPv4 address or pattern (four parts, each 0 to 255 or *); nothing is " + what +
                     "."};
    };
    const std::vector<HostCase> cases = {
        {"banip 1.2.3.4", {"IP 1.2.3.4 has been banned."}, {"AddBan NONE|1.2.3.4|IP BAN"}},
        {"banip 10.0.*.*", {"IP 10.0.*.* has been banned."}, {"AddBan NONE|10.0.*.*|IP BAN"}},
        {"banip 1.2.3", refused("1.2.3", "banned"), {}},
        {"banip 1.2.3.4.5", refused("1.2.3.4.5", "banned"), {}},
        {"banip 1.2.3.4.", refused("1.2.3.4.", "banned"), {}},
        {"banip 256.0.0.1", refused("256.0.0.1", "banned"), {}},
        {"banip 1.2.3.-1", refused("1.2.3.-1", "banned"), {}},
        {"banip 99999999999.1.1.1", refused("99999999999.1.1.1", "banned"), {}},
        {"banip", {"Usage:", "  banip <address>"}, {}},
        {"unbanip 10.0.*.*", {}, {"RemoveBan 10.0.*.*"}},
        // An unban that leaves the address banned says which entry still bans it, whether it
        // removed one of the address's own or none.
        {"unbanip 9.9.9.9", {"No ban entry bans 9.9.9.9; nothing is unbanned."}, {"RemoveBan 9.9.9.9"}},
        {"unbanip 10.0.0.7",
         {"The ban entry 10.0.0.7 is removed, but 10.0.*.* still bans that address; unbanip 10.0.*.* to lift "
          "it."},
         {"RemoveBan 10.0.0.7"}},
        {"unbanip 10.0.0.8",
         {"No ban entry reads 10.0.0.8, but 10.0.*.* bans that address; unbanip 10.0.*.* to lift it. Nothing "
          "is unbanned."},
         {"RemoveBan 10.0.0.8"}},
        {"unbanip 1.2.3", refused("1.2.3", "unbanned"), {}},
        {"unbanip", {"Usage:", "  unbanip <address>"}, {}},
    };
    host.unbanResults = {
        {"9.9.9.9", {false, ""}}, {"10.0.0.7", {true, "10.0.*.*"}}, {"10.0.0.8", {false, "10.0.*.*"}}};
    for (const HostCase& c : cases) {
        host.calls.clear();
        EXPECT_EQ(Run(c.line), c.out) << c.line;
        EXPECT_EQ(host.calls, c.calls) << c.line;
    }
    const std::string ip = "4.3.2.1";
    EXPECT_TRUE(IsValidBanIp(ip.c_str()));
    EXPECT_EQ(ip, "4.3.2.1");  // left unchanged
}

TEST_F(ConsoleTest, WorldAndServerCommands) {
    host.players[2] = {"Ann", "7.7.7.7", 42};
    host.players[12] = {"Cy", "8.8.8.8", 120};
    host.gameModeFiles = {"lvdm"};
    const std::string longText(300, 'w');
    const std::vector<HostCase> cases = {
        {"echo  hi  there", {" hi  there"}, {}},
        {"echo", {""}, {}},
        {"Echo 100%s %n", {"100%s %n"}, {}},
        {"exec", {"Usage:", "  exec <filename>"}, {}},
        // A '%' in the text is no format directive; long text is cut to 230 characters.
        {"say 100% %s done", {}, {"SendClientMessageToAll 2587CEAA|* Admin: 100% %s done"}},
        {"say " + longText, {}, {"SendClientMessageToAll 2587CEAA|* Admin: " + std::string(230, 'w')}},
        {"say", {"Usage:", "  say <text>"}, {}},
        {"players", {"ID\tName\tPing\tIP", "2\tAnn\t42\t7.7.7.7", "12\tCy\t120\t8.8.8.8"}, {}},
        {"gravity 0.01", {}, {"SetGravity 0.010000"}},
        // The commands shadow the settings of their names: alone, each shows its setting as any
        // setting's name does.
        {"gravity", {"gravity = \"0.008\"  (string)"}, {}},
        // Their values get the note any setting's do.
        {"gravity abc", {"gravity abc is not a number; it is set to 0.000000."}, {"SetGravity 0.000000"}},
        {"gravity 0,02", {"gravity 0,02 is not a number; it is set to 0.000000."}, {"SetGravity 0.000000"}},
        {"weather 7", {}, {"SetWeather 7"}},
        {"weather 7x", {"weather 7x is not a whole number; it is set to 7."}, {"SetWeather 7"}},
        {"weather 300", {"weather 300 is out of range; it is set to 44."}, {"SetWeather 44"}},
        {"WEATHER", {"weather = \"10\"  (string)"}, {}},
        {"reloadbans", {}, {"LoadBanList"}},
    };
    for (const HostCase& c : cases) {
        host.calls.clear();
        EXPECT_EQ(Run(c.line), c.out) << c.line;
        EXPECT_EQ(host.calls, c.calls) << c.line;
    }
    host.connectedCount = 0;
    EXPECT_EQ(Run("players"), Lines{});

    EXPECT_EQ(ExitRequested.load(), 0);
    Run("EXIT");
    EXPECT_EQ(ExitRequested.load(), 1);
}

TEST_F(ConsoleTest, GamemodeChangesSetThePendingFlagOnlyOnSuccess) {
    host.gameModeFiles = {"lvdm"};
    struct Case {
        const char* line;
        bool rotationOk;
        int pending;
    } cases[] = {
        {"gmx", true, 1},
        {"gmx", false, 0},
        {"changemode lvdm", true, 1},
        {"changemode nope", true, 0},
        {"changemode", true, 0},
    };
    for (const Case& c : cases) {
        GameModeChangePending = 0;
        host.rotationSucceeds = c.rotationOk;
        Run(c.line);
        EXPECT_EQ(GameModeChangePending.load(), c.pending) << c.line;
    }
}

// A remote tool learns from the outcome, not from the wording, whether a line did anything: a line
// that did nothing says why, and one that did something may read like anything.
TEST_F(ConsoleTest, EachLineSaysWhetherItDidAnything) {
    host.players[3] = {"Bob", "1.2.3.4", 55};
    host.gameModeFiles = {"lvdm"};
    host.unbanResults = {
        {"9.9.9.9", {false, ""}}, {"10.0.0.7", {true, "10.0.*.*"}}, {"10.0.0.8", {false, "10.0.*.*"}}};
    scripts.filterScriptFiles = {"admin"};
    console.SetVariableFlags("port", CON_VARFLAG_READONLY);
    std::ofstream("commands.cfg") << "echo hi\nkick 3\n";
    std::ofstream("mixed.cfg") << "hostname Mixed\necho hi\n";
    constexpr LineOutcome kDone = LineOutcome::Done;
    constexpr LineOutcome kRefused = LineOutcome::Refused;
    const struct {
        const char* line;
        LineOutcome outcome;
        std::optional<Lines> out;  // where the output is not shown by the tables above
    } cases[] = {
        {"echo Usage:", kDone, Lines{"Usage:"}},
        {"echo Unknown command or variable:", kDone, std::nullopt},
        {"hostname", kDone, std::nullopt},
        {"hostname Other", kDone, std::nullopt},
        {"port", kDone, std::nullopt},
        {"port 9999", kRefused, std::nullopt},
        {"nosuch", kRefused, std::nullopt},
        {"   ", kRefused, Lines{}},
        {"say", kRefused, std::nullopt},
        {"say hi", kDone, std::nullopt},
        {"kick 5", kRefused, std::nullopt},
        {"kick 3", kDone, std::nullopt},
        {"ban", kRefused, std::nullopt},
        {"changemode nope", kRefused, std::nullopt},
        {"changemode lvdm", kDone, std::nullopt},
        {"gmx", kDone, std::nullopt},
        {"loadfs", kRefused, std::nullopt},
        {"loadfs admin", kDone, std::nullopt},
        {"reloadfs admin", kDone, std::nullopt},
        {"unloadfs admin", kDone, std::nullopt},
        {"unloadfs admin", kRefused, std::nullopt},
        // Unloaded, but not loaded again: the script the line was about is gone.
        {"reloadfs nope", kRefused, std::nullopt},
        {"banip 1.2.3", kRefused, std::nullopt},
        {"banip 1.2.3.4", kDone, std::nullopt},
        {"unbanip 9.9.9.9", kRefused, std::nullopt},
        {"unbanip 10.0.0.7", kDone, std::nullopt},
        {"unbanip 10.0.0.8", kRefused, std::nullopt},
        {"exec", kRefused, std::nullopt},
        {"exec missing", kRefused, std::nullopt},
        {"exec commands", kRefused,
         Lines{"Line 1 of 'commands.cfg': no setting is named 'echo'; the line is ignored.",
               "Line 2 of 'commands.cfg': no setting is named 'kick'; the line is ignored.",
               "No line of 'commands.cfg' names a setting; nothing is set."}},
        {"exec mixed", kDone,
         Lines{"Line 2 of 'mixed.cfg': no setting is named 'echo'; the line is ignored."}},
        {"gravity", kDone, std::nullopt},
        {"weather 7", kDone, std::nullopt},
        {"players", kDone, std::nullopt},
        {"reloadbans", kDone, std::nullopt},
        {"cmdlist", kDone, std::nullopt},
        {"varlist", kDone, std::nullopt},
        {"exit", kDone, std::nullopt},
    };
    for (const auto& c : cases) {
        g_rconLines.clear();
        EXPECT_EQ(console.Execute(c.line), c.outcome) << c.line;
        if (c.out) {
            EXPECT_EQ(g_rconLines, *c.out) << c.line;
        }
    }
    EXPECT_STREQ(console.GetStringVariable("hostname"), "Mixed");

    // Without a loaded gamemode nobody takes an unknown line, and nobody says so.
    gm.SetLoaded(false);
    EXPECT_EQ(console.Execute("nosuch"), kRefused);
    // A script that takes a line did something, whatever it prints.
    fs.Occupy(0, "cmds");
    scripts.filterScriptPublics["cmds"]["OnRconCommand"] = 1;
    scripts.onRun = [](ScriptCall&) { LogPrintf("Unknown command or variable:"); };
    EXPECT_EQ(console.Execute("custom"), kDone);
}

TEST_F(ConsoleTest, FilterscriptCommandsReportResultsAndHideLoadChatterFromAdmin) {
    scripts.filterScriptFiles = {"admin"};
    // The script's init and exit code log lines; an in-game admin must see only the results.
    scripts.filterScriptPublics["admin"] = {{"OnFilterScriptInit", 1}, {"OnFilterScriptExit", 1}};
    scripts.onRun = [](ScriptCall& call) { LogPrintf("chatter from %s", call.name.c_str()); };
    RconQueryActive = false;
    RconAdminId = 7;

    // A failure says why, in the host's words.
    const std::vector<LineCase> cases = {
        {"loadfs admin", {"7:  Filterscript 'admin.vmb' loaded."}},
        {"loadfs admin", {"7:  Filterscript 'admin.vmb' load failed (loaded already)."}},
        {"reloadfs admin",
         {"7:  Filterscript 'admin.vmb' unloaded.", "7:  Filterscript 'admin.vmb' loaded."}},
        {"unloadfs admin", {"7:  Filterscript 'admin.vmb' unloaded."}},
        {"unloadfs admin", {"7:  Filterscript 'admin.vmb' unload failed (not loaded)."}},
        {"loadfs nope", {"7:  Filterscript 'nope.vmb' load failed (no such stand-in file)."}},
        {"reloadfs nope",
         {"7:  Filterscript 'nope.vmb' unload failed (not loaded).",
          "7:  Filterscript 'nope.vmb' load failed' (no such stand-in file)."}},
        // The usage, where the name is missing, is no load chatter.
        {"loadfs", {"7:Usage:", "7:  loadfs <filterscript name>"}},
        {"unloadfs", {"7:Usage:", "7:  unloadfs <filterscript name>"}},
        {"reloadfs", {"7:Usage:", "7:  reloadfs <filterscript name>"}},
    };
    for (const LineCase& c : cases) {
        g_adminLines.clear();
        g_rconLines.clear();
        console.Execute(c.line.c_str());
        EXPECT_EQ(g_adminLines, c.out) << c.line;
        EXPECT_TRUE(g_rconLines.empty()) << c.line;
        EXPECT_EQ(RconAdminId, 7);
    }
    EXPECT_EQ(fs.Count(), 0);
}

// ---------------------------------------------------------------------------------------------
// Lines that are neither command nor variable

TEST_F(ConsoleTest, UnknownLinesFallThroughFilterscriptsToGamemode) {
    struct Case {
        const char* what;
        std::vector<std::optional<int32_t>> fsResults;  // per slot; nullopt: no OnRconCommand
        bool gmLoaded;
        std::optional<int32_t> gmResult;
        Lines out;
        Lines ran;
    };
    const Lines unknown = {"Unknown command or variable:\n  foo"};
    const std::vector<Case> cases = {
        {"nobody defines it", {}, true, std::nullopt, unknown, {}},
        {"gamemode declines", {}, true, 0, unknown, {"gm"}},
        {"gamemode handles", {}, true, 1, {}, {"gm"}},
        {"filterscript handles", {1}, true, 0, {}, {"fs0"}},
        {"last filterscript declines", {1, std::nullopt, 0}, true, 0, unknown, {"fs0", "fs2", "gm"}},
        {"no gamemode loaded", {0}, false, 0, {}, {"fs0"}},
    };
    for (const Case& c : cases) {
        StandInScripts s;
        StandInFilterScripts f{s};
        StandInGameMode g{s};
        g.SetLoaded(c.gmLoaded);
        for (size_t slot = 0; slot < c.fsResults.size(); ++slot) {
            std::string name = "fs" + std::to_string(slot);
            f.Occupy(static_cast<int>(slot), name);
            if (c.fsResults[slot]) s.filterScriptPublics[name]["OnRconCommand"] = *c.fsResults[slot];
        }
        if (c.gmResult) s.gameModePublics["OnRconCommand"] = *c.gmResult;
        host.filterScripts = &f;
        host.gameMode = &g;

        EXPECT_EQ(Run("Foo Bar  baz"), c.out) << c.what;
        Lines ran;
        for (const ScriptCall& call : s.calls) {
            ran.push_back(call.side == ScriptSide::GameMode ? "gm" : "fs" + std::to_string(call.slot));
            // Scripts get the line as typed, not the console's lower-cased name.
            EXPECT_EQ(std::get<std::string>(call.args.at(0)), "Foo Bar  baz") << c.what;
        }
        EXPECT_EQ(ran, c.ran) << c.what;
    }
    host.filterScripts = nullptr;
    host.gameMode = nullptr;
    EXPECT_EQ(Run("foo"), Lines{});
    console.SetHost(nullptr);
    EXPECT_EQ(Run("foo"), Lines{});
    EXPECT_EQ(Run("kick 1"), Lines{});
}

TEST_F(ConsoleTest, ScriptMayRunConsoleLinesFromItsHandler) {
    fs.Occupy(0, "cmds");
    scripts.filterScriptPublics["cmds"]["OnRconCommand"] = 1;
    scripts.onRun = [this](ScriptCall&) {
        console.Execute("hostname Inner Name");
        console.Execute("echo nested");
    };
    EXPECT_EQ(Run("customcmd one two"), Lines{"nested"});
    EXPECT_STREQ(console.GetStringVariable("hostname"), "Inner Name");
}

// ---------------------------------------------------------------------------------------------
// Configuration file

TEST_F(ConsoleTest, ExecRunsOnlyVariableLinesOfTheFile) {
    // With a fixed 1024-byte line reader, the tail of this line would come back as a line of its
    // own and set maxnpc.
    const std::string longLine = "language " + std::string(1014, 'x') + "maxnpc 7";
    {
        std::ofstream cfg("test_server.cfg", std::ios::binary);
        cfg << "# comment line\n"
               "// another comment\n"
               "hostname My Server // trailing comment\n"
               "maxplayers 30#hash comment\n"
               "echo this must not appear\n"
               "exit\n"
               " port 1234\n"
               "sleep\t9\n"
               "mtu 1400\r\n"
               "\n"
               "ab\n"
               "/x 5\n"
               "weburl http://velt.example/\n"
               "rcon_password Str0ng#Pass//word\n"
               "gamemodetext Clan #1 Server\n"
               "mapname Town\t# after a tab\n"
               "  # indented comment\n"
            << longLine << "\n"
            << "gamemode0 lvdm 2\n"
            // A zero byte ends the line, and the log says what it left out.
            << std::string("gamemode1 dm 1\0 junk\n", 21) << "lanmode 1";  // no final newline
    }
    g_rconLines.clear();
    EXPECT_TRUE(console.ExecFile("test_server"));
    // A value is never cut or a line dropped silently: each setting line that lost its end to a
    // comment says so, and so does each line that names no setting.
    EXPECT_EQ(
        g_rconLines,
        (Lines{"Line 3 of 'test_server.cfg': \"// trailing comment\" is read as a comment.",
               "Line 4 of 'test_server.cfg': maxplayers 30#hash is not a whole number; it is set to 30.",
               "Line 5 of 'test_server.cfg': no setting is named 'echo'; the line is ignored.",
               "Line 6 of 'test_server.cfg': no setting is named 'exit'; the line is ignored.",
               "Line 7 of 'test_server.cfg': the line starts with a blank, so it names no setting; the "
               "line is ignored.",
               "Line 15 of 'test_server.cfg': \"#1 Server\" is read as a comment.",
               "Line 16 of 'test_server.cfg': \"# after a tab\" is read as a comment.",
               "Line 20 of 'test_server.cfg': the line is cut at a zero byte: 14 of 20 bytes taken."}));
    EXPECT_STREQ(console.GetStringVariable("hostname"), "My Server");
    EXPECT_EQ(settings.maxPlayers, 30);
    EXPECT_EQ(ExitRequested.load(), 0);
    EXPECT_EQ(settings.port, 8192);
    EXPECT_EQ(settings.sleep, 9);  // a TAB separates like a blank
    EXPECT_EQ(settings.mtu, 1400);
    // '#' and "//" inside a word belong to the value.
    EXPECT_STREQ(console.GetStringVariable("weburl"), "http://velt.example/");
    EXPECT_STREQ(console.GetStringVariable("rcon_password"), "Str0ng#Pass//word");
    EXPECT_STREQ(console.GetStringVariable("gamemodetext"), "Clan");
    EXPECT_STREQ(console.GetStringVariable("mapname"), "Town");
    EXPECT_EQ(std::string(console.GetStringVariable("language")), std::string(255 - 9, 'x'));
    EXPECT_EQ(settings.maxNpc, 0);
    EXPECT_STREQ(console.GetStringVariable("gamemode0"), "lvdm 2");
    EXPECT_STREQ(console.GetStringVariable("gamemode1"), "dm 1");
    EXPECT_EQ(settings.lanMode, 1);

    EXPECT_EQ(Run("exec missing"), Lines{"Unable to exec file 'missing.cfg'."});
}

// Nothing in the file's place, or something no configuration is: refused before a byte is read,
// with the reason. Nobody writes into the FIFO: a blocking open would hold the console for good.
TEST_F(ConsoleTest, ExecRefusesWhatIsNoConfigurationWithoutReadingIt) {
    std::filesystem::create_directories("folder.cfg");
    ::unlink("pipe.cfg");
    ASSERT_EQ(::mkfifo("pipe.cfg", 0600), 0);
    // Sparse: a read of it would take its time and bring nothing.
    std::ofstream("huge.cfg").close();
    std::filesystem::resize_file("huge.cfg", kMaxConfigFileBytes + 1);
    {
        std::ofstream cfg("largest.cfg");
        cfg << "hostname Largest";
    }
    std::filesystem::resize_file("largest.cfg", kMaxConfigFileBytes);
    const std::string huge = std::to_string(kMaxConfigFileBytes + 1) + " bytes, over the " +
                             std::to_string(kMaxConfigFileBytes) + " a configuration may have";
    const struct {
        const char* name;
        bool missing;
        std::string reason;
    } cases[] = {
        {"missing", true, "No such file or directory"},
        {"folder", false, "not a regular file"},
        {"pipe", false, "not a regular file"},
        {"huge", false, huge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Console::ExecFailure failure;
        g_rconLines.clear();
        EXPECT_FALSE(console.ExecFile(c.name, &failure));
        EXPECT_EQ(failure.missing, c.missing);
        EXPECT_EQ(failure.reason, c.reason);
        EXPECT_EQ(g_rconLines, Lines{});  // the caller reports it
        const std::string said = "Unable to exec file '" + std::string(c.name) + ".cfg'" +
                                 (c.missing ? std::string() : " (" + c.reason + ")") + ".";
        EXPECT_EQ(Run("exec " + std::string(c.name)), Lines{said});
    }
    EXPECT_TRUE(console.ExecFile("largest"));
    EXPECT_STREQ(console.GetStringVariable("hostname"), "Largest");
}

// ---------------------------------------------------------------------------------------------
// Registration table and rules reply

TEST_F(ConsoleTest, ServerVariableTableDefaultsAndFlags) {
    EXPECT_EQ(console.Variables().size(), 47u + 16u);
    std::set<std::string> rules;
    for (const auto& [name, var] : console.Variables())
        if (var->IsRule()) rules.insert(name);
    EXPECT_EQ(rules, (std::set<std::string>{"mapname", "weather", "weburl", "worldtime"}));

    const std::vector<LineCase> shows = {
        {"port", {"port = 8192  (int)"}},
        {"stream_distance", {"stream_distance = 200.000000  (float)"}},
        {"timestamp", {"timestamp = 1  (bool)"}},
        {"rcon_password", {"rcon_password = \"lanterns\"  (string)"}},
        {"hostname", {"hostname = \"VELT Server\"  (string)"}},
        {"logtimeformat", {"logtimeformat = \"[%H:%M:%S]\"  (string)"}},
        {"connseedtime", {"connseedtime = 300000  (int)"}},
        {"gamemode15", {"gamemode15 = \"\"  (string)"}},
        {"gamemode16", {}},
    };
    RunTable(*this, shows, &ConsoleTest::Run);

    LockStartupVariables(console);
    std::set<std::string> readOnly;
    for (const auto& [name, var] : console.Variables())
        if (var->IsReadOnly()) readOnly.insert(name);
    EXPECT_EQ(readOnly,
              (std::set<std::string>{"artpath", "bind", "filterscripts", "incar_rate", "lagcompmode",
                                     "lanmode", "logtimeformat", "maxplayers", "mtu", "nosign", "onfoot_rate",
                                     "plugins", "port", "useartwork", "weapon_rate"}));

    settings.lagCompMode = 0;
    settings.useArtwork = 1;
    RegisterDerivedServerVariables(console, settings);
    EXPECT_EQ(Run("lagcomp"), Lines{"lagcomp = \"Off\"  (string, read-only)"});
    EXPECT_EQ(Run("artwork"), Lines{"artwork = \"Yes\"  (string, read-only)"});
    EXPECT_EQ(Run("version"), Lines{"version = \"1.0.0\"  (string, read-only)"});
    EXPECT_EQ(console.FindVariable("version")->flags, CON_VARFLAG_READONLY | CON_VARFLAG_RULE);
}

TEST_F(ConsoleTest, StartupCallbacksAreInstalledAndRunOnRegistration) {
    Console c;
    ServerSettings s;
    std::vector<std::string> ran;
    ServerVariableCallbacks cb;
    cb.maxPlayers = [&] { ran.push_back("maxplayers"); };
    cb.streamRate = [&] { ran.push_back("stream_rate"); };
    cb.streamDistance = [&] { ran.push_back("stream_distance"); };
    cb.password = [&] { ran.push_back("password"); };
    RegisterServerVariables(c, s, cb);
    EXPECT_EQ(ran, (std::vector<std::string>{"maxplayers", "stream_rate", "stream_distance", "password"}));
    c.Execute("password secret");
    EXPECT_EQ(ran.back(), "password");
    EXPECT_EQ(ran.size(), 5u);
}

// A value the server does not take as written still starts the server as it has always been read,
// but never silently: one line each, naming the line of the file. Lines typed later say the same
// without a place.
TEST_F(ConsoleTest, ValuesNotTakenAsWrittenAreLogged) {
    Console c;
    ServerSettings s;
    RegisterServerVariables(c, s, MakeServerVariableCallbacks(c, s));
    const std::vector<LineCase> cases = {
        {"maxplayers 20", {}},
        {"maxplayer 20", {"no setting is named 'maxplayer'; the line is ignored."}},
        {"onfoot_rate 30abc", {"onfoot_rate 30abc is not a whole number; it is set to 30."}},
        {"maxnpc 1.5", {"maxnpc 1.5 is not a whole number; it is set to 1."}},
        {"output yes", {"output yes is not a whole number; it is set to 0."}},
        {"stream_distance far", {"stream_distance far is not a number; it is set to 50.000000."}},
        {"stream_distance 1e3", {"stream_distance 1e3 is out of range; it is set to 400.000000."}},
        {"maxplayers 99999", {"maxplayers 99999 is out of range; it is set to 1000."}},
        {"stream_rate 10000", {"stream_rate 10000 is out of range; it is set to 5000."}},
        // Values that would leave the server refusing every client, deaf or dropping everyone.
        {"sleep -5", {"sleep -5 is out of range; it is set to 0."}},
        {"sleep 100000", {"sleep 100000 is out of range; it is set to 100."}},
        {"messageslimit 0", {"messageslimit 0 is out of range; it is set to 100."}},
        {"messageslimit -1", {"messageslimit -1 is out of range; it is set to 100."}},
        {"ackslimit 0", {"ackslimit 0 is out of range; it is set to 100."}},
        {"messageholelimit -7", {"messageholelimit -7 is out of range; it is set to 100."}},
        {"playertimeout -1", {"playertimeout -1 is out of range; it is set to 1000."}},
        {"mtu 10", {"mtu 10 is out of range; it is set to 512."}},
        {"mtu 100000", {"mtu 100000 is out of range; it is set to 1492."}},
        {"maxnpc -3", {"maxnpc -3 is out of range; it is set to 0."}},
        {"lanmode 5", {"lanmode 5 is out of range; it is set to 1."}},
        {"stream_distance nan", {"stream_distance nan is not a number; it is set to 50.000000."}},
        // The settings that commands of their names set (the game server takes them at its start).
        {"gravity 0,008", {"gravity 0,008 is not a number; it is set to 0.000000."}},
        {"gravity xyz", {"gravity xyz is not a number; it is set to 0.000000."}},
        {"weather rainy", {"weather rainy is not a whole number; it is set to 0."}},
        {"weather 300", {"weather 300 is out of range; it is set to 44."}},
        {"sleep 0", {}},
        {"hostname 30abc", {}},
        // The game server's rule: taken before it starts, as the console takes it afterwards.
        {"worldtime 07:00", {}},
    };
    {
        std::ofstream cfg("values.cfg");
        for (const LineCase& line : cases) cfg << line.line << "\n";
    }
    g_rconLines.clear();
    ASSERT_TRUE(c.ExecFile("values"));
    Lines expected;
    for (size_t i = 0; i < cases.size(); ++i)
        for (const std::string& line : cases[i].out)
            expected.push_back("Line " + std::to_string(i + 1) + " of 'values.cfg': " + line);
    EXPECT_EQ(g_rconLines, expected);
    EXPECT_EQ(s.onFootRate, 30);
    EXPECT_EQ(s.sleep, 0);
    EXPECT_EQ(s.messagesLimit, 100);
    EXPECT_EQ(s.acksLimit, 100);
    EXPECT_EQ(s.messageHoleLimit, 100);
    EXPECT_EQ(s.playerTimeout, 1000);
    EXPECT_EQ(s.mtu, 1492);
    EXPECT_EQ(s.maxNpc, 0);
    EXPECT_STREQ(c.GetStringVariable("weather"), "44");
    EXPECT_STREQ(c.GetStringVariable("worldtime"), "07:00");

    for (const LineCase& typed : cases) {
        if (typed.line.rfind("maxplayer ", 0) == 0) continue;  // no variable: the scripts' business
        g_rconLines.clear();
        c.Execute(typed.line.c_str());
        EXPECT_EQ(g_rconLines, typed.out) << typed.line;
    }

    // Refusals quote what the line wrote, not what it was read as; once the server sets the
    // value itself, the value held.
    c.Execute("port abc");
    EXPECT_EQ(s.port, 0);
    EXPECT_EQ(c.ValueAsWritten("port"), "abc");
    c.SetIntVariable("port", 7);
    EXPECT_EQ(c.ValueAsWritten("port"), "7");
    EXPECT_EQ(c.ValueAsWritten("weapon_rate"), "30");
}

TEST(ConsoleRules, ReplyListsRuleVariablesInNameOrder) {
    Console c;
    int32_t b = 7, hidden = 1;
    float a = 1.5f;
    c.AddVariable("b_int", CON_VARTYPE_INT, CON_VARFLAG_RULE, &b);
    c.AddVariable("A_Float", CON_VARTYPE_FLOAT, CON_VARFLAG_RULE | CON_VARFLAG_READONLY, &a);
    c.AddVariable("d_hidden", CON_VARTYPE_INT, 0, &hidden);
    c.AddStringVariable("c_str", CON_VARFLAG_RULE, "hi");
    c.AddStringVariable("e_long", CON_VARFLAG_RULE, std::string(300, 'L').c_str());
    const uint8_t header[11] = {'V', 'E', 'L', 'T', 127, 0, 0, 1, 0x00, 0x20, 'r'};

    std::vector<uint8_t> expected(header, header + 11);
    auto addText = [&](const std::string& s) {
        expected.push_back(static_cast<uint8_t>(s.size()));
        expected.insert(expected.end(), s.begin(), s.end());
    };
    expected.push_back(4);  // u16 count, little-endian
    expected.push_back(0);
    addText("a_float");
    addText("1.500000");
    addText("b_int");
    addText("7");
    addText("c_str");
    addText("hi");
    addText("e_long");
    addText(std::string(255, 'L'));
    EXPECT_EQ(c.BuildRulesReply(header), expected);
}

}  // namespace
}  // namespace velt
