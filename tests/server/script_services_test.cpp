// Every callback dispatcher against the stand-in hosts: the result when no script defines the
// public, the filterscript stop rule, the gamemode checks, and the text write-back of chat.
// The expected values are written out here from the callback contract, independently of the
// table in ScriptCallbacks.h, so a wrong row there shows up as a failure here.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "server/hosts/ScriptServicesStandIn.h"

namespace velt {
namespace {

// Each Expected row names one of these rules, and EveryDispatcherDefaultAndStopRule uses it to
// pick, from every Pattern, the result and the slots that must have run.
enum Rule { SZ, SN, AL, AV, A1 };  // stop at 0, stop at non-0, all last, all veto, all always 1

// One row of the callback contract. fsInit and gmInit are the results when no script defines the
// public. playerTest means the gamemode skips the public for an unconnected player and returns
// gmInit instead. gmSide means the callback also has a gamemode dispatcher.
struct Expected {
    int32_t fsInit;
    Rule rule;
    int32_t gmInit;
    bool playerTest;
    bool gmSide;
};

// clang-format off
const std::map<std::string, Expected> kExpected = {
    {"OnGameModeInit",              {0, SZ, 0, false, false}},
    {"OnGameModeExit",              {0, SZ, 0, false, false}},
    {"OnPlayerConnect",             {0, SZ, 0, false, true}},
    {"OnPlayerDisconnect",          {0, SZ, 0, false, true}},
    {"OnPlayerSpawn",               {0, SZ, 0, false, true}},
    {"OnPlayerDeath",               {0, SZ, 0, false, true}},
    {"OnVehicleSpawn",              {0, SZ, 0, false, true}},
    {"OnVehicleDeath",              {0, AL, 0, false, true}},
    {"OnPlayerText",                {1, SZ, 1, false, true}},
    {"OnPlayerCommandText",         {0, SN, 0, true,  true}},
    {"OnPlayerRequestClass",        {1, AL, 1, true,  true}},
    {"OnPlayerRequestSpawn",        {1, SZ, 1, true,  true}},
    {"OnPlayerEnterVehicle",        {0, AL, 0, true,  true}},
    {"OnPlayerExitVehicle",         {0, AL, 0, true,  true}},
    {"OnPlayerStateChange",         {0, AL, 0, true,  true}},
    {"OnPlayerInteriorChange",      {0, AL, 0, true,  true}},
    {"OnPlayerEnterCheckpoint",     {0, AL, 0, true,  true}},
    {"OnPlayerLeaveCheckpoint",     {0, AL, 0, false, true}},
    {"OnPlayerEnterRaceCheckpoint", {0, AL, 0, false, true}},
    {"OnPlayerLeaveRaceCheckpoint", {0, AL, 0, false, true}},
    {"OnPlayerKeyStateChange",      {0, AL, 0, false, true}},
    {"OnRconCommand",               {0, AL, 0, false, true}},
    {"OnObjectMoved",               {0, AL, 0, false, true}},
    {"OnPlayerObjectMoved",         {0, AL, 0, false, true}},
    {"OnPlayerPickUpPickup",        {0, AL, 0, false, true}},
    {"OnPlayerExitedMenu",          {0, AL, 0, false, true}},
    {"OnPlayerSelectedMenuRow",     {0, AL, 0, false, true}},
    {"OnVehicleRespray",            {1, AL, 1, false, true}},
    {"OnVehicleMod",                {1, AV, 1, false, true}},
    {"OnEnterExitModShop",          {1, AV, 1, false, true}},
    {"OnVehiclePaintjob",           {1, AL, 1, false, true}},
    {"OnScriptCash",                {1, AL, 1, false, true}},
    {"OnRconLoginAttempt",          {1, A1, 1, false, true}},
    {"OnPlayerUpdate",              {1, AL, 1, false, true}},
    {"OnPlayerStreamIn",            {1, AL, 1, false, true}},
    {"OnPlayerStreamOut",           {1, AL, 1, false, true}},
    {"OnVehicleStreamIn",           {1, AL, 1, false, true}},
    {"OnVehicleStreamOut",          {1, AL, 1, false, true}},
    {"OnActorStreamIn",             {1, AL, 1, false, true}},
    {"OnActorStreamOut",            {1, AL, 1, false, true}},
    {"OnDialogResponse",            {0, SN, 0, true,  true}},
    {"OnPlayerClickPlayer",         {0, SN, 0, true,  true}},
    {"OnPlayerTakeDamage",          {0, SN, 0, false, true}},
    {"OnPlayerGiveDamage",          {0, SN, 0, false, true}},
    {"OnPlayerGiveDamageActor",     {0, SN, 0, false, true}},
    {"OnVehicleDamageStatusUpdate", {0, SN, 0, false, true}},
    {"OnUnoccupiedVehicleUpdate",   {1, SZ, 1, false, true}},
    {"OnPlayerClickMap",            {0, SN, 0, false, true}},
    {"OnPlayerEditAttachedObject",  {0, SN, 0, false, true}},
    {"OnPlayerEditObject",          {0, SN, 0, false, true}},
    {"OnPlayerSelectObject",        {0, SN, 0, false, true}},
    {"OnPlayerClickTextDraw",       {0, SN, 0, false, true}},
    {"OnPlayerClickPlayerTextDraw", {0, SN, 0, false, true}},
    {"OnPlayerWeaponShot",          {1, SZ, 1, false, true}},
    {"OnIncomingConnection",        {0, SN, 0, false, true}},
    {"OnTrailerUpdate",             {1, AL, 1, false, true}},
    {"OnVehicleSirenStateChange",   {0, AL, 1, false, true}},
    {"OnPlayerFinishedDownloading", {0, AL, 1, false, true}},
    {"OnPlayerRequestDownload",     {1, SZ, 1, false, true}},
};
// clang-format on

// Calls any dispatcher with plain arguments: player id 0, the text "text", 1.5 for floats.
template <class T>
T DefaultArg() {
    // The type is chosen at compile time. Any type that is not float or a string gets 0, which is
    // how every id argument becomes player 0.
    if constexpr (std::is_same_v<T, float>)
        return 1.5f;
    else if constexpr (std::is_same_v<T, const char*>)
        return "text";
    else if constexpr (std::is_same_v<T, char*>) {
        // The buffer is static so that the pointer stays valid after return, and writable because
        // a dispatcher taking char* may write text back. All calls share this one buffer.
        static char buffer[16];
        // The buffer is rewritten on every call, so text written back by one dispatcher does not
        // reach the next.
        std::snprintf(buffer, sizeof buffer, "text");
        return buffer;
    } else
        return 0;
}
// The parameter types A... are deduced from the member pointer and expanded one DefaultArg per
// parameter. One template therefore calls a dispatcher of any signature, provided it returns
// int32_t.
template <class C, class... A>
int32_t CallWithDefaults(C& host, int32_t (C::*fn)(A...)) {
    return (host.*fn)(DefaultArg<A>()...);
}

// One row per callback: its name and two captureless lambdas, turned into function pointers, that
// call the dispatcher with default arguments.
struct Dispatcher {
    std::string name;
    int32_t (*fs)(FilterScripts&);
    int32_t (*gm)(GameMode&);  // null: no gamemode dispatcher
};

// The gmKind column of the callback table selects one of these. None gives a null gamemode
// pointer, and every other kind calls the gamemode method the same way, because default arguments
// do not depend on the kind.
#define TEST_GM_None(name) nullptr
#define TEST_GM_Plain(name) [](GameMode& h) { return CallWithDefaults(h, &GameMode::name); }
#define TEST_GM_PlayerTest TEST_GM_Plain
#define TEST_GM_IgnoreResult TEST_GM_Plain
#define TEST_GM_Chat TEST_GM_Plain

// Built on first use by expanding VELT_SCRIPT_CALLBACKS, one entry per row. The filterscript
// lambda is always generated, while the gamemode one depends on gmKind.
const std::vector<Dispatcher>& AllDispatchers() {
    static const std::vector<Dispatcher> all = {
#define VELT_X(name, params, args, fsInit, fsRule, gmInit, gmKind, doc)                 \
    {#name, [](FilterScripts& h) { return CallWithDefaults(h, &FilterScripts::name); }, \
     TEST_GM_##gmKind(name)},
        VELT_SCRIPT_CALLBACKS(VELT_X)
#undef VELT_X
    };
    return all;
}

// Three filterscripts in slots 0, 2 and 5 (gaps in between) all defining the public.
const int kSlots[3] = {0, 2, 5};
// results[i] is what the filterscript in kSlots[i] returns. expected maps each rule to the
// dispatch result and, in order, the slots whose public ran.
struct Pattern {
    int32_t results[3];
    std::map<Rule, std::pair<int32_t, std::vector<int>>> expected;  // result, slots that ran
};
// For {2, 0, 3}: SZ runs slots 0 and 2, stops at the 0 and returns 0. SN stops at slot 0's 2 and
// returns 1, not 2. AL runs all and returns the last value, 3. AV returns 0 because one script
// returned 0. For {4, 5, 6}, AV gives 1 and SZ runs all three, returning the last value, 6.
const std::vector<Pattern> kPatterns = {
    {{2, 0, 3},
     {{SZ, {0, {0, 2}}}, {SN, {1, {0}}}, {AL, {3, {0, 2, 5}}}, {AV, {0, {0, 2, 5}}}, {A1, {1, {0, 2, 5}}}}},
    {{0, 5, 0},
     {{SZ, {0, {0}}}, {SN, {1, {0, 2}}}, {AL, {0, {0, 2, 5}}}, {AV, {0, {0, 2, 5}}}, {A1, {1, {0, 2, 5}}}}},
    {{4, 5, 6},
     {{SZ, {6, {0, 2, 5}}},
      {SN, {1, {0}}},
      {AL, {6, {0, 2, 5}}},
      {AV, {1, {0, 2, 5}}},
      {A1, {1, {0, 2, 5}}}}},
};

// Checks that the dispatcher list and kExpected hold the same names with no duplicates, and that
// each name resolves through FindScriptCallback.
TEST(ScriptServices, TableCoversEveryCallbackOnce) {
    std::set<std::string> names;
    for (const Dispatcher& d : AllDispatchers()) {
        // insert reports false on a name already seen, which flags a duplicate row.
        EXPECT_TRUE(names.insert(d.name).second) << d.name;
        EXPECT_TRUE(kExpected.count(d.name)) << "unexpected callback " << d.name;
        const ScriptCallbackInfo* info = FindScriptCallback(d.name);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->name, d.name);
    }
    // With every name checked against kExpected above, equal sizes mean neither side has a name
    // the other lacks.
    EXPECT_EQ(names.size(), kExpected.size());
    EXPECT_EQ(FindScriptCallback("onplayerconnect"), nullptr);  // names are exact
}

TEST(ScriptServices, EveryDispatcherDefaultAndStopRule) {
    for (const Dispatcher& d : AllDispatchers()) {
        SCOPED_TRACE(d.name);
        const Expected& e = kExpected.at(d.name);

        // Nobody defines the public.
        {
            // Each block builds fresh scripts, so the call log starts empty.
            StandInScripts s;
            StandInFilterScripts fs{s};
            StandInGameMode gm{s};
            // Slot 0 is occupied by a script with no publics, so the walk passes a loaded script
            // yet runs nothing.
            fs.Occupy(0, "bare");
            EXPECT_EQ(d.fs(fs), e.fsInit);
            // Ties the gmSide column to whether the macro produced a gamemode dispatcher.
            ASSERT_EQ(d.gm != nullptr, e.gmSide);
            if (d.gm) {
                // An unloaded gamemode returns 0 whatever gmInit is.
                EXPECT_EQ(d.gm(gm), 0) << "gamemode not loaded";
                gm.SetLoaded(true);
                EXPECT_EQ(d.gm(gm), e.gmInit) << "gamemode without the public";
            }
            // The call log records only publics that actually ran, so it must stay empty here.
            EXPECT_TRUE(s.calls.empty());
        }

        // The filterscript stop rule.
        for (const Pattern& p : kPatterns) {
            StandInScripts s;
            StandInFilterScripts fs{s};
            for (int i = 0; i < 3; ++i) {
                std::string script = "fs" + std::to_string(kSlots[i]);
                fs.Occupy(kSlots[i], script);
                s.filterScriptPublics[script][d.name] = p.results[i];
            }
            // Slot 1 sits between slots 0 and 2, so a wrong call to its missing public would show
            // up as a 1 in the ran list.
            fs.Occupy(1, "other");  // occupied, but without the public
            s.filterScriptPublics["other"]["SomethingElse"] = 9;
            const auto& [result, slots] = p.expected.at(e.rule);
            EXPECT_EQ(d.fs(fs), result) << "pattern " << p.results[0] << p.results[1] << p.results[2];
            std::vector<int> ran;
            // Calls are logged in run order, so the comparison also checks the walk order.
            for (const ScriptCall& c : s.calls) ran.push_back(c.slot);
            EXPECT_EQ(ran, slots);
        }

        // The gamemode runs the public and returns its result, subject to the player test.
        if (d.gm) {
            StandInScripts s;
            StandInGameMode gm{s};
            gm.SetLoaded(true);
            s.gameModePublics[d.name] = 7;
            // OnRconLoginAttempt returns 1 even though its public returns 7.
            const int32_t direct = d.name == "OnRconLoginAttempt" ? 1 : 7;  // result ignored there
            EXPECT_EQ(d.gm(gm), direct);
            EXPECT_EQ(s.calls.size(), 1u);
            // Makes player 0, the default id, count as disconnected.
            s.isPlayerConnected = [](int32_t) { return false; };
            EXPECT_EQ(d.gm(gm), e.playerTest ? e.gmInit : direct) << "player 0 not connected";
            // The log keeps the earlier call, so it holds 1 entry if the public was skipped and 2
            // if it ran again.
            EXPECT_EQ(s.calls.size(), e.playerTest ? 1u : 2u);
        }
    }
}

// gmInit for OnPlayerRequestSpawn is 1, while the public returns 0.
TEST(ScriptServices, PlayerTestRejectsIdsOutsideThePool) {
    StandInScripts s;
    StandInGameMode gm{s};
    gm.SetLoaded(true);
    s.gameModePublics["OnPlayerRequestSpawn"] = 0;
    // Ids 1000 and -1 are refused without running the public and return gmInit. Id 999 is accepted
    // and gets the public's 0, so the accepted range ends at 999.
    EXPECT_EQ(gm.OnPlayerRequestSpawn(1000), 1);
    EXPECT_EQ(gm.OnPlayerRequestSpawn(-1), 1);
    EXPECT_EQ(gm.OnPlayerRequestSpawn(999), 0);
    EXPECT_EQ(s.calls.size(), 1u);
}

TEST(ScriptServices, ChatTextIsShortenedInPlaceAndBroadcastOnlyWhenAccepted) {
    StandInScripts s;
    StandInFilterScripts fs{s};
    StandInGameMode gm{s};
    gm.SetLoaded(true);
    fs.Occupy(0, "censor");
    fs.Occupy(1, "reader");
    s.filterScriptPublics["censor"]["OnPlayerText"] = 1;
    s.filterScriptPublics["reader"]["OnPlayerText"] = 1;
    s.gameModePublics["OnPlayerText"] = 1;
    std::vector<std::string> seen, broadcast;
    // Slot 0 shortens the text and the gamemode lengthens it. seen shows what each later script
    // received.
    s.onRun = [&](ScriptCall& call) {
        // Argument 0 is the player id and argument 1 is the chat text.
        std::string& text = std::get<std::string>(call.args.at(1));
        seen.push_back(text);
        if (call.slot == 0) text = "hi";
        if (call.side == ScriptSide::GameMode) text = "a text longer than the original";
    };
    s.broadcastChat = [&](int32_t id, const char* text) {
        broadcast.push_back(std::to_string(id) + ":" + text);
    };

    // The buffer has room for 64 bytes, but the write-back limit is the text's length when
    // dispatch starts, not the buffer size.
    char buffer[64] = "hello world";
    // The filterscript walk broadcasts nothing, because only the single gamemode broadcast is
    // expected below.
    EXPECT_EQ(fs.OnPlayerText(3, buffer), 1);
    EXPECT_EQ(gm.OnPlayerText(3, buffer), 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"hello world", "hi", "hi"}));
    // Lengthening is cut to the length the text had when the dispatch started.
    EXPECT_STREQ(buffer, "a ");
    EXPECT_EQ(broadcast, std::vector<std::string>{"3:a "});

    s.gameModePublics["OnPlayerText"] = 0;
    broadcast.clear();
    // A gamemode result of 0 is returned as is and suppresses the broadcast.
    EXPECT_EQ(gm.OnPlayerText(3, buffer), 0);
    EXPECT_TRUE(broadcast.empty());
}

TEST(ScriptServices, FilterscriptSlotsLoadUnloadAndCallPublic) {
    StandInScripts s;
    // filterScriptFiles lists the names LoadFilterScript can find. Only "b" defines
    // OnFilterScriptInit.
    s.filterScriptFiles = {"a", "b", "c"};
    s.filterScriptPublics["b"] = {{"OnFilterScriptInit", 1}, {"Tick", 0}};
    s.filterScriptPublics["c"] = {{"Tick", 5}};
    StandInFilterScripts fs{s};
    // "a" takes slot 0 and "b" takes slot 1.
    EXPECT_TRUE(fs.LoadFilterScript("a"));
    EXPECT_TRUE(fs.LoadFilterScript("b"));
    EXPECT_FALSE(fs.LoadFilterScript("b"));        // already loaded
    EXPECT_FALSE(fs.LoadFilterScript("missing"));  // no file
    // The first unload of "a" returns 1. The second returns 0 because nothing is loaded under that
    // name.
    EXPECT_EQ(fs.UnloadFilterScript("a"), 1);
    EXPECT_EQ(fs.UnloadFilterScript("a"), 0);
    EXPECT_TRUE(fs.LoadFilterScript("c"));
    EXPECT_EQ(fs.SlotName(0), "c");  // the lowest free slot
    EXPECT_EQ(fs.Count(), 2);
    // Loading runs OnFilterScriptInit only where it is defined, so "a" and "c" add nothing to the
    // log.
    EXPECT_EQ(s.RanNames(), std::vector<std::string>{"OnFilterScriptInit"});

    // Slot 0 ("c") returns 5 and the walk goes on.
    EXPECT_EQ(fs.CallPublic("Tick"), 0);  // slot 1 ("b") returns 0 and stops the walk
    EXPECT_EQ(fs.CallPublic("Nobody"), 0);
    // A null image is refused with 0, and a non-null one loads with 1.
    EXPECT_EQ(fs.LoadFilterScriptFromMemory("mem", nullptr), 0);
    int image = 0;
    EXPECT_EQ(fs.LoadFilterScriptFromMemory("mem", &image), 1);
    // Occupy fills every slot directly, so the next load finds no free slot.
    for (int i = 0; i < kMaxFilterScripts; ++i) fs.Occupy(i, "filler" + std::to_string(i));
    s.filterScriptFiles.insert("late");
    EXPECT_FALSE(fs.LoadFilterScript("late"));  // all 16 slots taken
}

}  // namespace
}  // namespace velt
