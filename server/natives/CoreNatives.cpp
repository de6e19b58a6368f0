#include "server/natives/CoreNatives.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/util/Clock.h"
#include "server/console/Console.h"
#include "server/console/Log.h"
#include "server/game/GameServer.h"
#include "server/natives/NativeArgs.h"
#include "server/natives/ScriptFormat.h"
#include "server/runtime/ScriptArgs.h"
#include "server/runtime/ScriptIdentity.h"
#include "server/runtime/ScriptTimers.h"
#include "server/vm/ScriptLoader.h"

namespace velt {

namespace {

// ---- printing and formatting ------------------------------------------------------------------

cell n_print(VmInstance* vm, const cell* params) {
    LogPrintf("%s", TextArg(vm, params[1]).c_str());
    return 0;
}

cell n_printf(VmInstance* vm, const cell* params) {
    LogPrintf("%s", FormatScriptString(vm, params, 1, nullptr));
    return 0;
}

// format(output[], size, const format[], ...)
cell n_format(VmInstance* vm, const cell* params) {
    const char* text = FormatScriptString(vm, params, 3, nullptr);
    const cell size = params[2];
    // Not even a terminator fits: the output keeps its old text, which must not pass for new.
    if (size < 1) return 0;
    // Only the cells actually written must lie inside the script: the text, cut to size - 1
    // characters, and its terminator.
    const size_t length = std::min<size_t>(std::strlen(text), static_cast<size_t>(size) - 1);
    cell* dest = ScriptCellAddress(vm, static_cast<ucell>(params[1]), static_cast<int32_t>(length + 1));
    if (dest == nullptr) return 0;
    vm_SetString(dest, text, 0, 0, length + 1);
    return 1;
}

// ---- timers and the clock ---------------------------------------------------------------------

std::string TimerName(VmInstance* vm, cell address) {
    char name[kTimerNameMax + 1];
    ReadScriptString(vm, address, name, sizeof name);
    return name;
}

// A timer runs a public of the script that set it, looked up when it is due: one the script lacks
// (a typing error, a public that was never declared) never runs, and nothing else would say so.
// The timer is made all the same, as the script may kill it by its id. A script that sets the same
// timer over and over is named once, not at every call.
void WarnWithoutPublic(VmInstance* vm, const char* native, const std::string& name) {
    int index = -1;
    if (vm_LookupPublic(vm, name.c_str(), &index) == VM_ERR_NONE) return;
    static ScriptRef lastScript;
    static std::string lastName;
    const ScriptRef script = LiveScriptRef(vm);
    if (script == lastScript && name == lastName) return;
    lastScript = script;
    lastName = name;
    std::string file, ignored;
    if (!DescribeLiveScript(vm, -1, file, ignored) || file.empty()) file = "the script";
    LogPrintf("%s: %s has no public \"%s\"; the timer never runs.", native, file.c_str(), name.c_str());
}

// SetTimer(const funcname[], interval, repeating)
cell n_SetTimer(VmInstance* vm, const cell* params) {
    VmScriptTimers* timers = CurrentScriptTimers();
    if (timers == nullptr) return 0;
    const std::string name = TimerName(vm, params[1]);
    WarnWithoutPublic(vm, "SetTimer", name);
    return timers->CreateTimer(name.c_str(), params[2], params[3] != 0, vm);
}

// SetTimerEx(const funcname[], interval, repeating, const format[], ...)
cell n_SetTimerEx(VmInstance* vm, const cell* params) {
    VmScriptTimers* timers = CurrentScriptTimers();
    if (timers == nullptr) return 0;
    const std::string name = TimerName(vm, params[1]);
    WarnWithoutPublic(vm, "SetTimerEx", name);
    return timers->CreateTimerEx(name.c_str(), params[2], params[3] != 0, params, vm);
}

cell n_KillTimer(VmInstance*, const cell* params) {
    VmScriptTimers* timers = CurrentScriptTimers();
    if (timers == nullptr) return 0;
    timers->KillTimer(params[1]);
    return 1;
}

cell n_GetTickCount(VmInstance*, const cell*) {
    const uint32_t now = TheGameServer != nullptr ? TheGameServer->GetTickMs() : GetTimeMs();
    return static_cast<cell>(now);
}

cell n_GetMaxPlayers(VmInstance*, const cell*) {
    return ServerConsole != nullptr ? ServerConsole->GetIntVariable("maxplayers") : 0;
}

// ---- world settings ---------------------------------------------------------------------------

cell n_LimitGlobalChatRadius(VmInstance*, const cell* params) {
    if (TheGameServer == nullptr) return 0;
    TheGameServer->world.limitGlobalChatRadius = 1;
    TheGameServer->world.globalChatRadius = CellToFloat(params[1]);
    return 1;
}

cell n_LimitPlayerMarkerRadius(VmInstance*, const cell* params) {
    if (TheGameServer == nullptr) return 0;
    TheGameServer->world.limitPlayerMarkerRadius = 1;
    TheGameServer->world.playerMarkerRadius = CellToFloat(params[1]);
    return 1;
}

cell n_SetDeathDropAmount(VmInstance*, const cell* params) {
    if (TheGameServer == nullptr) return 0;
    TheGameServer->world.deathDropAmount = params[1];
    return 1;
}

cell n_GetGravity(VmInstance*, const cell*) {
    if (TheGameServer == nullptr) return 0;
    return FloatToCell(TheGameServer->world.gravity);
}

// The team count is decided by the gamemode's own classes; the native is kept for old scripts.
cell n_SetTeamCount(VmInstance*, const cell*) { return 0; }

// ---- gamemode and console ---------------------------------------------------------------------

cell n_GameModeExit(VmInstance*, const cell*) {
    if (TheGameServer == nullptr) return 0;
    if (TheGameServer->PrepareNextGameMode(GameServer::NextGameMode::Rotation)) {
        // Ended by the main loop once the current pass is over: the script that asked is still
        // running and must not be torn down under its own feet.
        GameModeChangePending.store(1);
        return 0;
    }
    // Ending this one would leave the players in a world without a gamemode: it runs on. The line
    // before says which file could not be loaded and why; this one says what became of the request,
    // so that the log never tells of a gamemode that finished while it goes on running.
    const char* running = CurrentScriptPath();
    LogPrintf(
        "GameModeExit did not end the gamemode: %s%s%s runs on with its players and timers; the next "
        "change of gamemode tries the rotation entry after the one that failed.",
        *running != '\0' ? "'" : "", *running != '\0' ? running : "it", *running != '\0' ? "'" : "");
    return 0;
}

cell n_SetGameModeText(VmInstance* vm, const cell* params) {
    if (ServerConsole == nullptr) return 0;
    ServerConsole->SetStringVariable("gamemodetext", TextArg(vm, params[1]).c_str());
    return 0;
}

cell n_SendRconCommand(VmInstance* vm, const cell* params) {
    if (ServerConsole == nullptr) return 0;
    const std::string line = TextArg(vm, params[1]);
    if (!line.empty()) ServerConsole->Execute(line.c_str());
    return 1;
}

// ---- calling publics across scripts -----------------------------------------------------------

// Runs public `name` in `target` with the copied arguments; false when the script is gone, has no
// such public or its stack cannot take the arguments.
bool RunWithArgs(const ScriptRef& target, const char* name, const ScriptArgList& args, cell& result) {
    if (!IsScriptAlive(target)) return false;
    VmInstance* vm = target.instance;
    int index = -1;
    if (vm_LookupPublic(vm, name, &index) != VM_ERR_NONE) return false;
    ScriptArgFrame frame;
    if (!PushScriptArgs(vm, args, frame)) return false;
    ExecScript(vm, &result, index);
    if (IsScriptAlive(target)) ReleaseScriptArgs(vm, frame);
    return true;
}

// CallRemoteFunction / CallLocalFunction(const function[], const format[], ...)
cell CallFunction(VmInstance* vm, const cell* params, bool remote) {
    const std::string name = TextArg(vm, params[1]);
    if (name.empty()) return 0;
    // Read everything from the caller now: the publics that run may unload it.
    const ScriptArgList args = CopyScriptArgs(vm, params, 2);

    cell result = 0;
    if (!remote) {
        const ScriptRef self = LiveScriptRef(vm);
        return RunWithArgs(self, name.c_str(), args, result) ? result : 0;
    }
    ScriptRef scripts[kMaxLiveScripts];
    const size_t count = LiveScriptsInOrder(scripts, kMaxLiveScripts);
    for (size_t i = 0; i < count; ++i) {
        ScriptKind kind = ScriptKind::Other;
        // Every public run before may have loaded or unloaded scripts: each is checked afresh.
        if (!LiveScriptInfo(scripts[i].instance, &kind, nullptr)) continue;
        if (kind != ScriptKind::GameMode && kind != ScriptKind::FilterScript) continue;
        cell r = result;
        if (RunWithArgs(scripts[i], name.c_str(), args, r)) result = r;
    }
    return result;
}

cell n_CallRemoteFunction(VmInstance* vm, const cell* params) { return CallFunction(vm, params, true); }
cell n_CallLocalFunction(VmInstance* vm, const cell* params) { return CallFunction(vm, params, false); }

constexpr DocumentedNative kCoreNatives[] = {
    {"print", n_print, "const string[]", "0; the text goes to the log"},
    {"printf", n_printf, "const format[], ...",
     "0; the formatted text goes to the log. The conversions (%d %i %x %f %s %c ...) are under [Format "
     "texts](#format-texts); "
     "each value after format goes by address"},
    {"format", n_format, "output[], len, const format[], ...",
     "1 and the formatted text written (cut to len - 1 characters); 0, and nothing written, when len is "
     "below 1 or output does not lie in the script's memory: the output then still holds its old text. The "
     "conversions (%d %i %x %f %s %c ...) are under [Format texts](#format-texts); each value after format "
     "goes by address"},
    {"SetTimer", n_SetTimer, "const funcname[], interval, repeating",
     "the timer id; 0 when no timer was made. funcname is a public of the calling script, looked up when "
     "the timer is due: a timer for a public the script lacks never runs, and the log says so when it is "
     "set"},
    {"KillTimer", n_KillTimer, "timerid", "1"},
    {"GetTickCount", n_GetTickCount, "",
     "milliseconds since the server's clock was first read (wraps after 2^32)"},
    {"GetMaxPlayers", n_GetMaxPlayers, "", "the maxplayers setting"},
    {"SetTimerEx", n_SetTimerEx, "const funcname[], interval, repeating, const format[], ...",
     "the timer id; 0 when no timer was made or the argument count is outside 4 to 260. format names each "
     "argument after it by one letter: `a` an array (its size in cells is the argument after it), `s` a "
     "text, "
     "any other (`i`, `d`, `f`) one cell; each goes by address and is copied when the timer is made. As "
     "for SetTimer, a timer for a public the script lacks never runs, and the log says so",
     0, kSetTimerExMaxArgs},
    {"LimitGlobalChatRadius", n_LimitGlobalChatRadius, "Float:chat_radius",
     "1; chat then reaches only players within the radius"},
    {"LimitPlayerMarkerRadius", n_LimitPlayerMarkerRadius, "Float:marker_radius", "1"},
    {"CallRemoteFunction", n_CallRemoteFunction, "const function[], const format[], ...",
     "the result of the last script (the gamemode, then each filterscript) that has the public; 0 when none "
     "has it or the argument count is outside 2 to 258. format as for SetTimerEx (`a` an array and then its "
     "size, `s` a text, any other letter one cell); each argument after it goes by address",
     0, kCallFunctionMaxArgs},
    {"CallLocalFunction", n_CallLocalFunction, "const function[], const format[], ...",
     "the public's result; 0 when the calling script has no such public or the argument count is outside 2 "
     "to 258. format as for SetTimerEx (`a` an array and then its size, `s` a text, any other letter one "
     "cell); each argument after it goes by address",
     0, kCallFunctionMaxArgs},
    {"GameModeExit", n_GameModeExit, "",
     "0; the next gamemode of the rotation starts after the current server pass. When it cannot be "
     "loaded, nothing ends: the log says which file and why, the current gamemode runs on with its players "
     "and timers, and the next change tries the rotation entry after the one that failed"},
    {"SetGameModeText", n_SetGameModeText, "const string[]", "0; sets the gamemodetext setting"},
    {"SetTeamCount", n_SetTeamCount, "count", "0; does nothing"},
    {"SendRconCommand", n_SendRconCommand, "const command[]", "1; the line runs at once as a console line"},
    {"SetDeathDropAmount", n_SetDeathDropAmount, "amount", "1"},
    {"GetGravity", n_GetGravity, "", "the world's gravity as a float"},
};

}  // namespace

VmScriptTimers* CurrentScriptTimers() {
    if (TheGameServer == nullptr) return nullptr;
    return dynamic_cast<VmScriptTimers*>(TheGameServer->GetScriptTimers());
}

ScriptNativeRows CoreNatives() { return CountCheckedRows<kCoreNatives>(); }

}  // namespace velt
