#include "server/natives/PlayerSpawnNatives.h"

#include "net/util/BitStream.h"
#include "server/game/GameServer.h"
#include "server/game/Player.h"
#include "server/game/PlayerPool.h"
#include "server/natives/NativeArgs.h"
#include "server/natives/NativeSends.h"
#include "server/shared/GameRpc.h"
#include "server/world/WorldPools.h"

namespace velt {

namespace {

// The spawn request's value that makes a client spawn at once.
constexpr uint32_t kSpawnNow = 2;

// The spawn record the class and spawn-info natives build from their arguments x, y, z, angle,
// weapon1, ammo1, weapon2, ammo2, weapon3, ammo3, starting at params[first].
SpawnInfo SpawnFromArgs(const cell* params, int first, uint8_t team, int32_t skin) {
    SpawnInfo info;
    info.team = team;
    info.skin = skin;
    info.customSkin = 0;
    info.position = VectorArg(params, first);
    info.facingAngle = CellToFloat(params[first + 3]);
    for (int i = 0; i < 3; ++i) {
        info.weapons[i] = params[first + 4 + 2 * i];
        info.ammo[i] = params[first + 5 + 2 * i];
    }
    return info;
}

// ---- classes ----------------------------------------------------------------------------------

// AddPlayerClass(skin, Float:x, Float:y, Float:z, Float:angle, weapon1, ammo1, weapon2, ammo2,
//                weapon3, ammo3)
cell n_AddPlayerClass(VmInstance*, const cell* params) {
    if (TheGameServer == nullptr) return 0;
    return static_cast<cell>(TheGameServer->Classes().Add(SpawnFromArgs(params, 2, 255, params[1])));
}

// AddPlayerClassEx(team, skin, Float:x, ...): the same with a team (its low byte).
cell n_AddPlayerClassEx(VmInstance*, const cell* params) {
    if (TheGameServer == nullptr) return 0;
    const uint8_t team = static_cast<uint8_t>(params[1] & 0xFF);
    return static_cast<cell>(TheGameServer->Classes().Add(SpawnFromArgs(params, 3, team, params[2])));
}

// SetSpawnInfo(player, team, skin, Float:x, Float:y, Float:z, Float:angle, weapon1, ammo1,
//              weapon2, ammo2, weapon3, ammo3): where and as what the player spawns next, and
// leave to spawn. Skins above 20000 would name custom models, which this server does not load
// yet: the skin is kept as given.
cell n_SetSpawnInfo(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    const SpawnInfo info = SpawnFromArgs(params, 4, static_cast<uint8_t>(params[2] & 0xFF), params[3]);
    player->SetSpawnInfo(info);
    player->SetSpawnAllowed(true);
    BitStream bs;
    WriteSpawnInfo(bs, info);
    SendToPlayer(RPC_SpawnInfoSet, bs, params[1]);
    return 1;
}

// SpawnPlayer(player): gives the player leave to spawn and tells its client to spawn now.
cell n_SpawnPlayer(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    player->SetSpawnAllowed(true);
    BitStream bs;
    bs.Write(static_cast<uint32_t>(kSpawnNow));
    SendToPlayer(RPC_SpawnRequest, bs, params[1]);
    return 1;
}

cell n_ForceClassSelection(VmInstance*, const cell* params) {
    if (NativeConnectedPlayer(params[1]) == nullptr) return 0;
    BitStream bs;
    SendToPlayer(RPC_ClassSelectionForce, bs, params[1]);
    return 1;
}

// ---- team, skin, colour, world ----------------------------------------------------------------

cell n_GetPlayerTeam(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    return player != nullptr ? static_cast<cell>(player->GetSpawnInfo().team) : -1;
}

cell n_GetPlayerSkin(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    return player != nullptr ? player->GetSpawnInfo().skin : 0;
}

// GetPlayerCustomSkin(player): the custom model he wears, 0 for none.
cell n_GetPlayerCustomSkin(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    return player != nullptr ? player->GetSpawnInfo().customSkin : 0;
}

// SetPlayerTeam(player, team): the low byte of the team, told to everybody.
cell n_SetPlayerTeam(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    const uint8_t team = static_cast<uint8_t>(params[2] & 0xFF);
    player->SetTeam(team);
    BitStream bs;
    bs.Write(NativeId(params[1]));
    bs.Write(team);
    TheGameServer->SendRpcToAll(RPC_PlayerTeamSet, &bs, kNoPlayer, RpcChannel::World);
    return 1;
}

// SetPlayerSkin(player, skin): stored at once; the clients only hear of it once the player has
// spawn information, since a skin before that is only what his first spawn will use. Skins above
// 20000 stay as given, as with SetSpawnInfo.
cell n_SetPlayerSkin(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    const uint16_t id = NativeId(params[1]);
    player->SetSkin(params[2], 0);
    if (!player->HasSpawnInfo()) return 1;
    BitStream skin;
    skin.Write(id);
    skin.Write(player->GetSpawnInfo().skin);
    skin.Write(player->GetSpawnInfo().customSkin);
    TheGameServer->SendRpcToPlayersStreamingPlayer(RPC_PlayerSkinSet, &skin, id, RpcChannel::World);
    TheGameServer->SendRpcToPlayer(RPC_PlayerSkinSet, &skin, id, RpcChannel::World);
    BitStream record;
    WriteSpawnInfo(record, player->GetSpawnInfo());
    TheGameServer->SendRpcToPlayer(RPC_SpawnInfoSet, &record, id, RpcChannel::World);
    return 1;
}

cell n_GetPlayerColor(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    return player != nullptr ? static_cast<cell>(player->GetColor()) : 0;
}

cell n_SetPlayerColor(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    player->SetColor(static_cast<uint32_t>(params[2]));
    return 1;
}

cell n_SetPlayerVirtualWorld(VmInstance*, const cell* params) {
    if (NativeConnectedPlayer(params[1]) == nullptr) return 0;
    Players()->SetVirtualWorld(NativeId(params[1]), params[2]);
    return 1;
}

cell n_GetPlayerVirtualWorld(VmInstance*, const cell* params) {
    if (NativeConnectedPlayer(params[1]) == nullptr) return 0;
    return Players()->GetVirtualWorld(NativeId(params[1]));
}

// SetVehicleVirtualWorld(vehicle, world)
cell n_SetVehicleVirtualWorld(VmInstance*, const cell* params) {
    VehiclePool* vehicles = Vehicles();
    if (vehicles == nullptr || !vehicles->Exists(NativeId(params[1]))) return 0;
    vehicles->SetVirtualWorld(NativeId(params[1]), params[2]);
    return 1;
}

cell n_GetVehicleVirtualWorld(VmInstance*, const cell* params) {
    VehiclePool* vehicles = Vehicles();
    if (vehicles == nullptr || !vehicles->Exists(NativeId(params[1]))) return 0;
    return vehicles->GetVirtualWorld(NativeId(params[1]));
}

// ---- spectating -------------------------------------------------------------------------------

// TogglePlayerSpectating(player, toggle): the client switches; the server forgets what the player
// watched either way.
cell n_TogglePlayerSpectating(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    player->SetSpectating(SPECTATE_MODE_NONE, -1);
    BitStream bs;
    bs.Write(static_cast<uint32_t>(params[2]));
    SendToPlayer(RPC_SpectatingToggle, bs, params[1]);
    return 1;
}

// The spectator moves to what he watches, at once for streaming and as a position the server set,
// so that his own next records cannot drag him away before his client has followed. Streaming and
// the state change run scripts, which may kick him: false when he is gone.
bool MoveSpectator(uint16_t id, Player* player, const Vector3& where) {
    player->UpdatePosition(where.x, where.y, where.z, true);
    if (NativeConnectedPlayer(id) != player) return false;
    player->SetServerPosition(where.x, where.y, where.z);
    player->SetState(PLAYER_STATE_SPECTATING);
    return NativeConnectedPlayer(id) == player;
}

// PlayerSpectateVehicle(player, vehicle, mode)
cell n_PlayerSpectateVehicle(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    VehiclePool* vehicles = Vehicles();
    const uint16_t vehicle = NativeId(params[2]);
    Vector3 where;
    if (player == nullptr || vehicles == nullptr || !vehicles->GetPosition(vehicle, where)) return 0;
    const uint16_t id = NativeId(params[1]);
    player->SetSpectating(SPECTATE_MODE_VEHICLE, vehicle);
    if (!MoveSpectator(id, player, where)) return 1;
    BitStream bs;
    bs.Write(vehicle);
    bs.Write(static_cast<uint8_t>(params[3] & 0xFF));
    TheGameServer->SendRpcToPlayer(RPC_SpectateVehicle, &bs, id, RpcChannel::World);
    return 1;
}

// PlayerSpectatePlayer(player, target, mode)
cell n_PlayerSpectatePlayer(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    Player* target = NativeConnectedPlayer(params[2]);
    if (player == nullptr || target == nullptr) return 0;
    const uint16_t id = NativeId(params[1]);
    const uint16_t targetId = NativeId(params[2]);
    player->SetSpectating(SPECTATE_MODE_PLAYER, targetId);
    if (!MoveSpectator(id, player, target->GetPosition())) return 1;
    BitStream bs;
    bs.Write(targetId);
    bs.Write(static_cast<uint8_t>(params[3] & 0xFF));
    TheGameServer->SendRpcToPlayer(RPC_SpectatePlayer, &bs, id, RpcChannel::World);
    return 1;
}

// ---- identity texts and state -----------------------------------------------------------------

// SetPlayerName(player, const name[]): 1 renamed; 0 not connected, empty or taken; -1 a name no
// join would accept for its characters or length.
cell n_SetPlayerName(VmInstance* vm, const cell* params) {
    if (NativeConnectedPlayer(params[1]) == nullptr) return 0;
    const int32_t length = ScriptStringLength(vm, params[2]);
    if (length < 1) return 0;
    // Anything longer than a name is refused unread.
    if (static_cast<size_t>(length) > kMaxPlayerName) return -1;
    char name[kMaxPlayerName + 1];
    ReadScriptString(vm, params[2], name, sizeof name);
    return Players()->SetName(NativeId(params[1]), name);
}

// name(player, out[], size): the text into the script's array, cut to its size.
template <const char* (PlayerPool::*Text)(uint16_t) const>
cell n_PlayerText(VmInstance* vm, const cell* params) {
    if (NativeConnectedPlayer(params[1]) == nullptr) return 0;
    return SetScriptString(vm, params[2], (Players()->*Text)(NativeId(params[1])), params[3]);
}

cell n_IsPlayerConnected(VmInstance*, const cell* params) {
    return NativeConnectedPlayer(params[1]) != nullptr ? 1 : 0;
}

cell n_GetPlayerState(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    return player != nullptr ? player->GetState() : 0;
}

// ---- pools and streaming ----------------------------------------------------------------------

cell n_GetPlayerPoolSize(VmInstance*, const cell*) {
    PlayerPool* pool = Players();
    return pool != nullptr ? pool->GetUpperIndex() : -1;
}

cell n_GetVehiclePoolSize(VmInstance*, const cell*) {
    VehiclePool* vehicles = Vehicles();
    return vehicles != nullptr ? vehicles->GetUpperIndex() : -1;
}

// IsPlayerStreamedIn(player, forplayer)
cell n_IsPlayerStreamedIn(VmInstance*, const cell* params) {
    if (NativeConnectedPlayer(params[1]) == nullptr) return 0;
    Player* viewer = NativeConnectedPlayer(params[2]);
    return viewer != nullptr && viewer->Streaming().IsPlayerStreamedIn(NativeId(params[1])) ? 1 : 0;
}

// IsVehicleStreamedIn(vehicle, forplayer)
cell n_IsVehicleStreamedIn(VmInstance*, const cell* params) {
    VehiclePool* vehicles = Vehicles();
    if (vehicles == nullptr) return 0;
    const uint16_t vehicle = NativeId(params[1]);
    if (vehicle >= kMaxVehicles || !vehicles->Exists(vehicle)) return 0;
    Player* viewer = NativeConnectedPlayer(params[2]);
    return viewer != nullptr && viewer->Streaming().IsVehicleStreamedIn(vehicle) ? 1 : 0;
}

cell n_GetActorPoolSize(VmInstance*, const cell*) {
    ActorPool* actors = Actors();
    return actors != nullptr ? actors->GetUpperIndex() : -1;
}

// IsActorStreamedIn(actor, forplayer)
cell n_IsActorStreamedIn(VmInstance*, const cell* params) {
    ActorPool* actors = Actors();
    if (actors == nullptr || !actors->Exists(NativeId(params[1]))) return 0;
    Player* viewer = NativeConnectedPlayer(params[2]);
    return viewer != nullptr && viewer->Streaming().IsActorStreamedIn(NativeId(params[1])) ? 1 : 0;
}

constexpr DocumentedNative kPlayerSpawnNatives[] = {
    {"gpci", n_PlayerText<&PlayerPool::GetSerial>, "playerid, serial[], len",
     "the number of characters written: the serial text the client gave when it joined; 0 when the player is "
     "not connected"},
    {"GetPlayerPoolSize", n_GetPlayerPoolSize, "",
     "the highest player id in use (0 also when nobody is connected)"},
    {"GetVehiclePoolSize", n_GetVehiclePoolSize, "", "the highest vehicle id in use"},
    {"AddPlayerClass", n_AddPlayerClass,
     "modelid, Float:spawn_x, Float:spawn_y, Float:spawn_z, Float:z_angle, weapon1, weapon1_ammo, weapon2, "
     "weapon2_ammo, weapon3, weapon3_ammo",
     "the class id (0 to 318); 319 when the class table is full"},
    {"AddPlayerClassEx", n_AddPlayerClassEx,
     "teamid, modelid, Float:spawn_x, Float:spawn_y, Float:spawn_z, Float:z_angle, weapon1, weapon1_ammo, "
     "weapon2, weapon2_ammo, weapon3, weapon3_ammo",
     "the class id (0 to 318); 319 when the class table is full"},
    {"GetPlayerVersion", n_PlayerText<&PlayerPool::GetVersion>, "playerid, version[], len",
     "the number of characters written: the client version the player joined with; 0 when the player is not "
     "connected"},
    {"GetPlayerTeam", n_GetPlayerTeam, "playerid",
     "the player's team (255: none); -1 when the player is not connected", -1},
    {"GetPlayerSkin", n_GetPlayerSkin, "playerid",
     "the player's skin (the base model of a custom skin); 0 when the player is not connected"},
    {"GetPlayerCustomSkin", n_GetPlayerCustomSkin, "playerid",
     "the player's custom skin; 0 when he has none or is not connected"},
    {"SetPlayerColor", n_SetPlayerColor, "playerid, color", "1; 0 when the player is not connected"},
    {"GetPlayerColor", n_GetPlayerColor, "playerid",
     "the colour SetPlayerColor gave the player; 0 when none or not connected"},
    {"GetPlayerName", n_PlayerText<&PlayerPool::GetName>, "playerid, name[], len",
     "the number of characters written; 0 when the player is not connected"},
    {"IsPlayerConnected", n_IsPlayerConnected, "playerid", "1 when the player is connected, else 0"},
    {"GetPlayerState", n_GetPlayerState, "playerid",
     "the player's state (0 none, 1 on foot, 2 driver, 3 passenger, 7 wasted, 8 spawned, 9 spectating); "
     "0 when the player is not connected"},
    {"ForceClassSelection", n_ForceClassSelection, "playerid", "1; 0 when the player is not connected"},
    {"SetSpawnInfo", n_SetSpawnInfo,
     "playerid, team, skin, Float:x, Float:y, Float:z, Float:rotation, weapon1, weapon1_ammo, weapon2, "
     "weapon2_ammo, weapon3, weapon3_ammo",
     "1; 0 when the player is not connected; the player may spawn from then on"},
    {"SpawnPlayer", n_SpawnPlayer, "playerid", "1; 0 when the player is not connected"},
    {"IsPlayerStreamedIn", n_IsPlayerStreamedIn, "playerid, forplayerid",
     "1 when forplayerid has the player streamed in, else 0"},
    {"IsVehicleStreamedIn", n_IsVehicleStreamedIn, "vehicleid, forplayerid",
     "1 when forplayerid has the vehicle streamed in, else 0"},
    {"SetPlayerVirtualWorld", n_SetPlayerVirtualWorld, "playerid, worldid",
     "1; 0 when the player is not connected"},
    {"GetPlayerVirtualWorld", n_GetPlayerVirtualWorld, "playerid",
     "the player's virtual world; 0 when the player is not connected"},
    {"GetActorPoolSize", n_GetActorPoolSize, "", "the highest actor id in use"},
    {"SetPlayerTeam", n_SetPlayerTeam, "playerid, teamid", "1; 0 when the player is not connected"},
    {"SetPlayerName", n_SetPlayerName, "playerid, const name[]",
     "1 when renamed; 0 when the name is empty or another player has it (in any case, the player's own name "
     "too) or the player is not connected; -1 when it is longer than 24 characters or holds a character "
     "outside 0-9 A-Z a-z $ ( ) . = @ [ ] _"},
    {"SetPlayerSkin", n_SetPlayerSkin, "playerid, skinid", "1; 0 when the player is not connected"},
    {"IsActorStreamedIn", n_IsActorStreamedIn, "actorid, forplayerid",
     "1 when forplayerid has the actor streamed in, else 0"},
    {"TogglePlayerSpectating", n_TogglePlayerSpectating, "playerid, toggle",
     "1; 0 when the player is not connected"},
    {"PlayerSpectateVehicle", n_PlayerSpectateVehicle, "playerid, targetvehicleid, mode",
     "1; 0 when the player is not connected or the vehicle does not exist"},
    {"PlayerSpectatePlayer", n_PlayerSpectatePlayer, "playerid, targetplayerid, mode",
     "1; 0 when either player is not connected"},
    {"SetVehicleVirtualWorld", n_SetVehicleVirtualWorld, "vehicleid, worldid",
     "1; 0 when the vehicle does not exist"},
    {"GetVehicleVirtualWorld", n_GetVehicleVirtualWorld, "vehicleid",
     "the vehicle's virtual world; 0 when the vehicle does not exist"},
};

}  // namespace

ScriptNativeRows PlayerSpawnNatives() { return CountCheckedRows<kPlayerSpawnNatives>(); }

}  // namespace velt
