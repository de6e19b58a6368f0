// The natives of a player's checkpoint and race checkpoint, his map icons, one player's marker and
// name tag as another sees them, and the world-wide display settings. Checkpoints live in the
// player's record, where his position updates find him entering and leaving them; the display
// settings reach players in the game settings they get at join, so a change shows to those who
// join later (the stunt bonus alone is also sent at once).

#include "net/util/BitStream.h"
#include "server/console/Log.h"
#include "server/game/GameServer.h"
#include "server/game/Player.h"
#include "server/game/PlayerPool.h"
#include "server/natives/NativeArgs.h"
#include "server/natives/NativeSends.h"
#include "server/natives/ScriptNatives.h"
#include "server/shared/GameRpc.h"

namespace velt {

namespace {

// Icon slots a client keeps: the low byte of the argument names one of 0..99.
constexpr uint8_t kMapIconSlots = 100;

bool MapIconArg(cell value, uint8_t& icon) {
    icon = static_cast<uint8_t>(value & 0xFF);
    return icon < kMapIconSlots;
}

// ---- checkpoints ----------------------------------------------------------------------------

// SetPlayerCheckpoint(player, Float:x, Float:y, Float:z, Float:size)
cell n_SetPlayerCheckpoint(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    player->Checkpoints().Set(CellToFloat(params[2]), CellToFloat(params[3]), CellToFloat(params[4]),
                              CellToFloat(params[5]));
    return 1;
}

// DisablePlayerCheckpoint(player)
cell n_DisablePlayerCheckpoint(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    player->Checkpoints().Toggle(false);
    return 1;
}

// IsPlayerInCheckpoint(player)
cell n_IsPlayerInCheckpoint(VmInstance*, const cell* params) {
    const Player* player = NativeConnectedPlayer(params[1]);
    return player != nullptr && player->Checkpoints().IsInside() ? 1 : 0;
}

// SetPlayerRaceCheckpoint(player, type, Float:x, Float:y, Float:z, Float:nextx, Float:nexty,
//                         Float:nextz, Float:size)
cell n_SetPlayerRaceCheckpoint(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    player->Checkpoints().SetRace(static_cast<uint8_t>(params[2] & 0xFF), CellToFloat(params[3]),
                                  CellToFloat(params[4]), CellToFloat(params[5]), CellToFloat(params[6]),
                                  CellToFloat(params[7]), CellToFloat(params[8]), CellToFloat(params[9]));
    return 1;
}

// DisablePlayerRaceCheckpoint(player)
cell n_DisablePlayerRaceCheckpoint(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    player->Checkpoints().ToggleRace(false);
    return 1;
}

// IsPlayerInRaceCheckpoint(player)
cell n_IsPlayerInRaceCheckpoint(VmInstance*, const cell* params) {
    const Player* player = NativeConnectedPlayer(params[1]);
    return player != nullptr && player->Checkpoints().IsInsideRace() ? 1 : 0;
}

// ---- map icons, markers, name tags ------------------------------------------------------------

// SetPlayerMapIcon(player, icon, Float:x, Float:y, Float:z, type, colour, style): the client
// keeps the icon; the server does not.
cell n_SetPlayerMapIcon(VmInstance*, const cell* params) {
    uint8_t icon = 0;
    if (!MapIconArg(params[2], icon) || NativeConnectedPlayer(params[1]) == nullptr) return 0;
    BitStream bs;
    bs.Write(icon);
    for (int arg = 3; arg <= 5; ++arg) bs.Write(CellToFloat(params[arg]));
    bs.Write(static_cast<uint8_t>(params[6] & 0xFF));
    bs.Write(static_cast<uint32_t>(params[7]));
    bs.Write(static_cast<uint8_t>(params[8] & 0xFF));
    SendToPlayer(RPC_MapIconSet, bs, params[1]);
    return 1;
}

// RemovePlayerMapIcon(player, icon)
cell n_RemovePlayerMapIcon(VmInstance*, const cell* params) {
    uint8_t icon = 0;
    if (NativeConnectedPlayer(params[1]) == nullptr || !MapIconArg(params[2], icon)) return 0;
    BitStream bs;
    bs.Write(icon);
    SendToPlayer(RPC_MapIconRemove, bs, params[1]);
    return 1;
}

// SetPlayerMarkerForPlayer(player, showplayer, colour): only how the one player sees the other;
// the other's own colour stays as it is.
cell n_SetPlayerMarkerForPlayer(VmInstance*, const cell* params) {
    if (NativeConnectedPlayer(params[1]) == nullptr || NativeConnectedPlayer(params[2]) == nullptr) return 0;
    BitStream bs;
    bs.Write(NativeId(params[2]));
    bs.Write(static_cast<uint32_t>(params[3]));
    SendToPlayer(RPC_PlayerColorSet, bs, params[1]);
    return 1;
}

// ShowPlayerNameTagForPlayer(player, showplayer, show)
cell n_ShowPlayerNameTagForPlayer(VmInstance*, const cell* params) {
    if (NativeConnectedPlayer(params[1]) == nullptr || NativeConnectedPlayer(params[2]) == nullptr) return 0;
    BitStream bs;
    bs.Write(NativeId(params[2]));
    bs.Write(static_cast<uint8_t>(params[3] & 0xFF));
    SendToPlayer(RPC_NameTagShow, bs, params[1]);
    return 1;
}

// ---- world display settings (sent to players at join) ---------------------------------------

// ShowPlayerMarkers(mode): any mode is stored; the clients decide what it means.
cell n_ShowPlayerMarkers(VmInstance*, const cell* params) {
    if (TheGameServer == nullptr) return 0;
    TheGameServer->world.playerMarkerMode = static_cast<uint32_t>(params[1]);
    return 1;
}

// ShowNameTags(show)
cell n_ShowNameTags(VmInstance*, const cell* params) {
    if (TheGameServer == nullptr) return 0;
    TheGameServer->world.showNameTags = params[1] != 0 ? 1 : 0;
    return 1;
}

// SetNameTagDrawDistance(Float:distance)
cell n_SetNameTagDrawDistance(VmInstance*, const cell* params) {
    if (TheGameServer == nullptr) return 0;
    TheGameServer->world.nameTagDrawDistance = CellToFloat(params[1]);
    return 1;
}

// DisableNameTagLOS()
cell n_DisableNameTagLOS(VmInstance*, const cell*) {
    if (TheGameServer == nullptr) return 0;
    TheGameServer->world.nameTagLineOfSight = 0;
    return 1;
}

// AllowInteriorWeapons(allow)
cell n_AllowInteriorWeapons(VmInstance*, const cell* params) {
    if (TheGameServer == nullptr) return 0;
    TheGameServer->world.allowInteriorWeapons = params[1] != 0 ? 1 : 0;
    return 1;
}

// UsePlayerPedAnims()
cell n_UsePlayerPedAnims(VmInstance*, const cell*) {
    if (TheGameServer == nullptr) return 0;
    TheGameServer->world.usePlayerPedAnims = 1;
    return 1;
}

// DisableInteriorEnterExits()
cell n_DisableInteriorEnterExits(VmInstance*, const cell*) {
    if (TheGameServer == nullptr) return 0;
    TheGameServer->world.disableInteriorEnterExits = 1;
    return 1;
}

// Only exactly 1 switches the bonus on.
bool StuntBonusArg(cell value) { return value == 1; }

// EnableStuntBonusForAll(enable): stored for those who join later and told to everyone now.
cell n_EnableStuntBonusForAll(VmInstance*, const cell* params) {
    if (TheGameServer == nullptr) return 0;
    const bool on = StuntBonusArg(params[1]);
    TheGameServer->world.stuntBonus = on ? 1 : 0;
    BitStream bs;
    bs.Write(on);
    TheGameServer->SendRpcToAll(RPC_StuntBonusEnable, &bs, kNoPlayer, RpcChannel::World);
    return 1;
}

// EnableStuntBonusForPlayer(player, enable): this player only, and nothing kept.
cell n_EnableStuntBonusForPlayer(VmInstance*, const cell* params) {
    if (NativeConnectedPlayer(params[1]) == nullptr) return 0;
    BitStream bs;
    bs.Write(StuntBonusArg(params[2]));
    SendToPlayer(RPC_StuntBonusEnable, bs, params[1]);
    return 1;
}

// Teleporting on a map click is the scripts' own business now (OnPlayerClickMap); these only say
// so, on every call, to whoever still uses them. They read no argument, so their rows declare
// "...": whatever a script passes, the line is logged.
cell n_AllowPlayerTeleport(VmInstance*, const cell*) {
    LogPrintf("AllowPlayerTeleport() : function is deprecated. Please see OnPlayerClickMap()");
    return 1;
}

cell n_AllowAdminTeleport(VmInstance*, const cell*) {
    LogPrintf("AllowAdminTeleport() : function is deprecated. Please see OnPlayerClickMap()");
    return 1;
}

}  // namespace

constexpr DocumentedNative kCheckpointNatives[] = {
    {"SetPlayerCheckpoint", n_SetPlayerCheckpoint, "playerid, Float:x, Float:y, Float:z, Float:size",
     "1; 0 when the player is not connected"},
    {"DisablePlayerCheckpoint", n_DisablePlayerCheckpoint, "playerid",
     "1; 0 when the player is not connected"},
    {"IsPlayerInCheckpoint", n_IsPlayerInCheckpoint, "playerid",
     "1 when the player is inside his checkpoint, else 0"},
    {"SetPlayerRaceCheckpoint", n_SetPlayerRaceCheckpoint,
     "playerid, type, Float:x, Float:y, Float:z, Float:nextx, Float:nexty, Float:nextz, Float:size",
     "1; 0 when the player is not connected"},
    {"DisablePlayerRaceCheckpoint", n_DisablePlayerRaceCheckpoint, "playerid",
     "1; 0 when the player is not connected"},
    {"IsPlayerInRaceCheckpoint", n_IsPlayerInRaceCheckpoint, "playerid",
     "1 when the player is inside his race checkpoint, else 0"},
    {"SetPlayerMapIcon", n_SetPlayerMapIcon,
     "playerid, iconid, Float:x, Float:y, Float:z, markertype, color, style",
     "1; 0 when the player is not connected or the icon id is outside 0 to 99"},
    {"RemovePlayerMapIcon", n_RemovePlayerMapIcon, "playerid, iconid",
     "1; 0 when the player is not connected or the icon id is outside 0 to 99"},
    {"SetPlayerMarkerForPlayer", n_SetPlayerMarkerForPlayer, "playerid, showplayerid, color",
     "1; 0 when either player is not connected"},
    {"ShowPlayerMarkers", n_ShowPlayerMarkers, "mode", "1 (clients learn it when they join)"},
    {"ShowNameTags", n_ShowNameTags, "show", "1 (clients learn it when they join)"},
    {"ShowPlayerNameTagForPlayer", n_ShowPlayerNameTagForPlayer, "playerid, showplayerid, show",
     "1; 0 when either player is not connected"},
    {"SetNameTagDrawDistance", n_SetNameTagDrawDistance, "Float:distance",
     "1 (clients learn it when they join)"},
    {"DisableNameTagLOS", n_DisableNameTagLOS, "", "1 (clients learn it when they join)"},
    {"AllowInteriorWeapons", n_AllowInteriorWeapons, "allow", "1"},
    {"UsePlayerPedAnims", n_UsePlayerPedAnims, "", "1 (clients learn it when they join)"},
    {"DisableInteriorEnterExits", n_DisableInteriorEnterExits, "", "1 (clients learn it when they join)"},
    {"EnableStuntBonusForAll", n_EnableStuntBonusForAll, "enable", "1"},
    {"EnableStuntBonusForPlayer", n_EnableStuntBonusForPlayer, "playerid, enable",
     "1; 0 when the player is not connected"},
    {"AllowPlayerTeleport", n_AllowPlayerTeleport, "...", "1; does nothing"},
    {"AllowAdminTeleport", n_AllowAdminTeleport, "...", "1; does nothing"},
};

ScriptNativeRows CheckpointNatives() { return CountCheckedRows<kCheckpointNatives>(); }

}  // namespace velt
