// The natives of a player's weapons: what he carries and holds as his client last reported it,
// the weapons and ammunition scripts give, set or take away (sent, not stored: the client's next
// report says what he has), whom he aims at, weapon names and weapon skills.
//
// Player ids are the low 16 bits of their cell; a bad id or a player who is not connected gives
// the native's failure value at once, without a log line.

#include "net/util/BitStream.h"
#include "server/game/GameServer.h"
#include "server/game/Player.h"
#include "server/game/WeaponNames.h"
#include "server/natives/NativeArgs.h"
#include "server/natives/NativeSends.h"
#include "server/natives/ScriptNatives.h"
#include "server/shared/GameRpc.h"
#include "server/world/ActorPool.h"

namespace velt {

namespace {

constexpr cell kHighestNamedWeapon = 54;

// Clients count ammunition in 16 bits; scripts see the count signed.
cell AmmoCell(int32_t ammo) { return static_cast<int16_t>(static_cast<uint16_t>(ammo)); }

// GetPlayerAmmo(player): the ammunition of the slot of the weapon he holds.
cell n_GetPlayerAmmo(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    const int slot = PlayerWeapons::SlotOf(player->Weapons().Armed());
    return slot >= 0 ? AmmoCell(player->Weapons().Ammo(slot)) : 0;
}

// SetPlayerAmmo(player, weapon, ammo)
cell n_SetPlayerAmmo(VmInstance*, const cell* params) {
    if (NativeConnectedPlayer(params[1]) == nullptr) return 0;
    BitStream bs;
    bs.Write(static_cast<uint8_t>(params[2]));
    bs.Write(static_cast<uint16_t>(params[3]));
    SendToPlayer(RPC_PlayerAmmoSet, bs, params[1]);
    return 1;
}

// GetPlayerWeaponData(player, slot, &weapon, &ammo): slot is read as its low byte.
cell n_GetPlayerWeaponData(VmInstance* vm, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    const int slot = ByteArg(params[2]);
    if (player == nullptr || slot >= kWeaponSlots) return 0;
    const bool wrote = SetScriptCells(vm, {params[3], params[4]},
                                      {player->Weapons().Get(slot), AmmoCell(player->Weapons().Ammo(slot))});
    return wrote ? 1 : 0;
}

cell n_ResetPlayerWeapons(VmInstance*, const cell* params) {
    if (NativeConnectedPlayer(params[1]) == nullptr) return 0;
    SendToPlayer(RPC_PlayerWeaponsReset, BitStream(), params[1]);
    return 1;
}

// GivePlayerWeapon(player, weapon, ammo)
cell n_GivePlayerWeapon(VmInstance*, const cell* params) {
    if (NativeConnectedPlayer(params[1]) == nullptr) return 0;
    BitStream bs;
    bs.Write(static_cast<uint32_t>(params[2]));
    bs.Write(static_cast<uint32_t>(params[3]));
    SendToPlayer(RPC_PlayerWeaponGive, bs, params[1]);
    return 1;
}

// SetPlayerArmedWeapon(player, weapon)
cell n_SetPlayerArmedWeapon(VmInstance*, const cell* params) {
    if (NativeConnectedPlayer(params[1]) == nullptr) return 0;
    BitStream bs;
    bs.Write(static_cast<uint32_t>(params[2]));
    SendToPlayer(RPC_ArmedWeaponSet, bs, params[1]);
    return 1;
}

// GetPlayerWeapon(player): the weapon of his last on-foot record.
cell n_GetPlayerWeapon(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    return player != nullptr ? player->Sync().onFoot.weaponId & 0x3F : -1;
}

// GetPlayerWeaponState(player): from his aim record, and only while he is on foot.
cell n_GetPlayerWeaponState(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    if (player->GetState() != PLAYER_STATE_ONFOOT) return -1;
    return player->Sync().aim.weaponState & 0x03;
}

cell n_GetPlayerTargetPlayer(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    return player != nullptr ? player->Weapons().TargetPlayer() : kNoPlayer;
}

cell n_GetPlayerTargetActor(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    return player != nullptr ? player->Weapons().TargetActor() : kNoActor;
}

// GetWeaponName(weapon, name[], size): a negative weapon passes the limit test and has no name,
// so it writes the empty text.
cell n_GetWeaponName(VmInstance* vm, const cell* params) {
    if (params[1] > kHighestNamedWeapon) return 0;
    return SetScriptString(vm, params[2], GetWeaponName(static_cast<uint32_t>(params[1])), params[3]);
}

// SetPlayerSkillLevel(player, skill, level): a skill outside 0..10 changes nothing and still
// answers 1.
cell n_SetPlayerSkillLevel(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    player->SetSkillLevel(params[2], static_cast<uint16_t>(params[3]));
    return 1;
}

constexpr DocumentedNative kPlayerWeaponNatives[] = {
    {"ResetPlayerWeapons", n_ResetPlayerWeapons, "playerid", "1; 0 when the player is not connected"},
    {"GivePlayerWeapon", n_GivePlayerWeapon, "playerid, weaponid, ammo",
     "1; 0 when the player is not connected"},
    {"SetPlayerArmedWeapon", n_SetPlayerArmedWeapon, "playerid, weaponid",
     "1; 0 when the player is not connected"},
    {"GetPlayerWeapon", n_GetPlayerWeapon, "playerid",
     "the weapon of the player's last on-foot update (0 to 63); -1 when the player is not connected", -1},
    {"GetPlayerAmmo", n_GetPlayerAmmo, "playerid",
     "the ammunition of the weapon the player holds; 0 when it has no slot or the player is not connected"},
    {"SetPlayerAmmo", n_SetPlayerAmmo, "playerid, weaponid, ammo", "1; 0 when the player is not connected"},
    {"GetPlayerTargetPlayer", n_GetPlayerTargetPlayer, "playerid",
     "the player the player aims at; 0xFFFF when none or not connected", kNoPlayer},
    {"GetPlayerTargetActor", n_GetPlayerTargetActor, "playerid",
     "the actor the player aims at; 0xFFFF when none or not connected", kNoActor},
    {"GetPlayerWeaponData", n_GetPlayerWeaponData, "playerid, slot, &weapons, &ammo",
     "1 and the slot's weapon and ammunition written; 0 when the player is not connected or the slot is "
     "outside 0 to 12"},
    {"GetPlayerWeaponState", n_GetPlayerWeaponState, "playerid",
     "the weapon state (0 to 3); -1 when the player is not on foot; 0 when not connected"},
    {"GetWeaponName", n_GetWeaponName, "weaponid, weapon[], len",
     "the number of characters written; 0 for a weapon above 54"},
    {"SetPlayerSkillLevel", n_SetPlayerSkillLevel, "playerid, skill, level",
     "1 (also for a skill outside 0 to 10, which changes nothing); 0 when the player is not connected"},
};

}  // namespace

ScriptNativeRows PlayerWeaponNatives() { return CountCheckedRows<kPlayerWeaponNatives>(); }

}  // namespace velt
