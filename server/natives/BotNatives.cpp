/*
 * Lets scripts start a bot as a separate program and ask whether a player is a bot. ConnectNPC
 * gathers the caller's name and script, the server's bind, password and port settings and the
 * working directory into an NpcLaunchRequest. BuildNpcLaunch turns that request into a launch, and
 * SpawnNpc starts it; every refusal is logged with its reason.
 */
#include "server/natives/BotNatives.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "server/console/Console.h"
#include "server/console/Log.h"
#include "server/game/GameServer.h"
#include "server/game/NpcLauncher.h"
#include "server/game/PlayerPool.h"
#include "server/natives/NativeArgs.h"

namespace velt {

namespace {

// Names the refusal for the log line; any status without its own case falls back to the generic
// text.
const char* LaunchRefusal(NpcLaunchStatus status) {
    switch (status) {
        case NpcLaunchStatus::BadCharacter: return "a character a bot name or option cannot hold";
        case NpcLaunchStatus::TooLong: return "the bot's command line would be too long";
        default: return "bad parameters";
    }
}

// ConnectNPC(const name[], const script[]): 1 once the bot program runs; 0 when the texts are
// refused or the program cannot be started.
cell n_ConnectNPC(VmInstance* vm, const cell* params) {
    if (TheGameServer == nullptr) return 0;
    NpcLaunchRequest request;
    ReadScriptString(vm, params[1], request.name);
    ReadScriptString(vm, params[2], request.script);
    // An empty result from either read refuses the call before any setting is looked up.
    if (request.name.empty() || request.script.empty()) {
        LogPrintf("ConnectNPC: Bad parameters");
        return 0;
    }
    const Console& console = TheGameServer->GetConsole();
    const char* bind = console.GetStringVariable("bind");
    const char* password = console.GetStringVariable("password");
    // A missing setting becomes an empty text in the request rather than a null pointer.
    request.bind = bind != nullptr ? bind : "";
    request.password = password != nullptr ? password : "";
    request.port = console.GetIntVariable("port");
    char directory[kNpcLaunchDirectoryMax + 1];
    // getcwd fails, for example with ERANGE, when the path does not fit in kNpcLaunchDirectoryMax
    // characters, and the call is then refused.
    if (getcwd(directory, sizeof directory) == nullptr) {
        LogPrintf("ConnectNPC: the working directory is not usable (%s)", std::strerror(errno));
        return 0;
    }
    request.directory = directory;

    NpcLaunch launch;
    const NpcLaunchStatus status = BuildNpcLaunch(request, launch);
    if (status != NpcLaunchStatus::Ok) {
        LogPrintf("ConnectNPC: Bad parameters (%s)", LaunchRefusal(status));
        return 0;
    }
    // A negative result means the program did not start, and the command it tried is logged.
    if (SpawnNpc(launch) < 0) {
        LogPrintf("ConnectNPC: cannot start %s", launch.program.c_str());
        return 0;
    }
    return 1;
}

// IsPlayerNPC(playerid)
cell n_IsPlayerNPC(VmInstance*, const cell* params) {
    if (TheGameServer == nullptr) return 0;
    const PlayerPool* pool = Players();
    const uint16_t id = NativeId(params[1]);
    // The pool is checked for null before IsConnected, and an id whose bot has left gives 0.
    return pool != nullptr && pool->IsConnected(id) && pool->IsBot(id) ? 1 : 0;
}

constexpr DocumentedNative kBotNatives[] = {
    {"ConnectNPC", n_ConnectNPC, "const name[], const script[]",
     "1 when the bot program was started; 0 when it could not be (or the name or script is refused)"},
    {"IsPlayerNPC", n_IsPlayerNPC, "playerid", "1 for a connected bot, else 0"},
};

}  // namespace

ScriptNativeRows BotNatives() { return CountCheckedRows<kBotNatives>(); }

}  // namespace velt
