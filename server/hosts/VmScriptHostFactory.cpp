/*
 * Connects the VM script hosts to the running game server. GameServerScriptEnv answers the hosts'
 * queries through the global TheGameServer: player connection, chat, timers and database natives.
 * Each query returns quietly when there is no server. VmScriptHostFactory owns one env_ that every
 * gamemode and filterscript host it creates shares. It installs the script log function when it is
 * constructed, and it offers plugins the database lookup functions as data words.
 */
#include "server/hosts/VmScriptHostFactory.h"

#include <algorithm>

#include "server/console/Log.h"
#include "server/game/GameServer.h"
#include "server/game/Player.h"
#include "server/game/PlayerPool.h"
#include "server/game/PluginApi.h"
#include "server/hosts/FilterScriptHost.h"
#include "server/hosts/GameModeHost.h"
#include "server/natives/DatabaseNatives.h"
#include "server/natives/ScriptHttpRequests.h"
#include "server/runtime/ScriptTimers.h"
#include "server/vm/ScriptLoader.h"

namespace velt {

bool GameServerScriptEnv::IsPlayerConnected(int32_t playerid) {
    // The range check comes before the cast, so a negative or oversized id cannot wrap into a
    // valid uint16 slot.
    if (TheGameServer == nullptr || playerid < 0 || playerid >= kMaxPlayerId) return false;
    PlayerPool* pool = TheGameServer->GetPlayerPool();
    return pool != nullptr && pool->IsConnected(static_cast<uint16_t>(playerid));
}

void GameServerScriptEnv::BroadcastChat(int32_t playerid, const char* text, size_t length) {
    // IsPlayerConnected has already checked that TheGameServer and the pool are non-null, so both
    // can be dereferenced here.
    if (!IsPlayerConnected(playerid) || text == nullptr) return;
    Player* player = TheGameServer->GetPlayerPool()->GetAt(static_cast<uint16_t>(playerid));
    if (player == nullptr) return;
    // The length is clamped to fit the uint8 count: a 300-byte line sends its first 255 bytes.
    player->BroadcastChat(text, static_cast<uint8_t>(std::min<size_t>(length, 255)));
}

void GameServerScriptEnv::RemoveScriptTimers(VmInstance* inst) {
    if (TheGameServer == nullptr) return;
    // Only a VmScriptTimers holds per-script timers. Any other timer host leaves this as a no-op.
    if (auto* timers = dynamic_cast<VmScriptTimers*>(TheGameServer->GetScriptTimers()))
        timers->RemoveScriptTimers(inst);
}

// The namespace qualifier selects the free function rather than this member of the same name,
// which would recurse.
void GameServerScriptEnv::RegisterDatabaseNatives(VmInstance* inst) { velt::RegisterDatabaseNatives(inst); }

void GameServerScriptEnv::DatabaseNativesCleanup(VmInstance* inst) { velt::DatabaseNativesCleanup(inst); }

VmScriptHostFactory::VmScriptHostFactory() { SetScriptLogFunction(&LogPrintf); }

namespace {

// These wrappers give the database lookups the plugin::HandleLookupFn signature that the data
// words carry.
void* DatabaseForHandle(uint32_t handle) { return DatabaseConnectionForHandle(handle); }
void* DatabaseResultForPlugin(uint32_t handle) { return DatabaseResultForHandle(handle); }

}  // namespace

void VmScriptHostFactory::SetPlugins(ScriptPluginHooks* plugins) {
    env_.SetPlugins(plugins);
    // With null hooks, env_ is still updated, but no data words are offered.
    if (plugins == nullptr) return;
    plugin::HandleLookupFn connection = &DatabaseForHandle;
    plugin::HandleLookupFn result = &DatabaseResultForPlugin;
    // The function pointers travel as void* data words; plugins fetch them by the kData keys.
    plugins->ProvideDataWord(plugin::kDataDatabaseForHandle, reinterpret_cast<void*>(connection));
    plugins->ProvideDataWord(plugin::kDataDatabaseResultForHandle, reinterpret_cast<void*>(result));
}

std::unique_ptr<GameMode> VmScriptHostFactory::CreateGameMode() { return std::make_unique<VmGameMode>(env_); }

std::unique_ptr<FilterScripts> VmScriptHostFactory::CreateFilterScripts() {
    return std::make_unique<VmFilterScripts>(env_);
}

std::unique_ptr<ScriptTimers> VmScriptHostFactory::CreateScriptTimers() {
    // Timers run their publics only while the server has a gamemode host.
    return std::make_unique<VmScriptTimers>(
        [] { return TheGameServer != nullptr && TheGameServer->GetGameMode() != nullptr; });
}

std::unique_ptr<HttpRequestPool> VmScriptHostFactory::CreateHttpRequestPool() {
    return std::make_unique<ScriptHttpRequests>();
}

}  // namespace velt
