/*
 * Lets scripts fill, clear and query the attached-object slots of a connected player, open the
 * client's editor on a slot, and send a building removal to one player. Every native first
 * resolves the player through NativeConnectedPlayer and gives 0 when he is not connected. Slot
 * changes are stored in the player's AttachedObjects, while the editor request and the removal are
 * sent to that player alone with SendToPlayer.
 */
#include "server/natives/AttachedObjectNatives.h"

#include "net/util/BitStream.h"
#include "server/game/GameServer.h"
#include "server/game/Player.h"
#include "server/game/PlayerPool.h"
#include "server/natives/NativeArgs.h"
#include "server/natives/NativeSends.h"
#include "server/shared/GameRpc.h"
#include "server/world/WorldObject.h"

namespace velt {

namespace {

// SetPlayerAttachedObject(player, index, model, bone, Float:x, Float:y, Float:z, Float:rx, Float:ry,
//                         Float:rz, Float:sx, Float:sy, Float:sz, colour1, colour2): a slot outside
// 0..9 changes nothing and still gives 1.
cell n_SetPlayerAttachedObject(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    AttachedObjectSlot slot;
    slot.model = params[3];
    slot.bone = params[4];
    // VectorArg takes three cells at a time: the offset comes from params[5..7], the rotation from
    // [8..10] and the scale from [11..13].
    slot.offset = VectorArg(params, 5);
    slot.rotation = VectorArg(params, 8);
    slot.scale = VectorArg(params, 11);
    // Both script colours are stored with their red and blue bytes exchanged by SwapRedAndBlue.
    slot.colour1 = SwapRedAndBlue(static_cast<uint32_t>(params[14]));
    slot.colour2 = SwapRedAndBlue(static_cast<uint32_t>(params[15]));
    player->AttachedObjects().Set(params[2], slot);
    return 1;
}

cell n_RemovePlayerAttachedObject(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    // The result is 1 whether or not the slot held anything.
    player->AttachedObjects().Remove(params[2]);
    return 1;
}

cell n_IsPlayerAttachedObjectSlotUsed(VmInstance*, const cell* params) {
    const Player* player = NativeConnectedPlayer(params[1]);
    return player != nullptr && player->AttachedObjects().IsSlotUsed(params[2]) ? 1 : 0;
}

// EditAttachedObject(player, index): the editor opens only on a used slot, but the result is 1
// for a free one too.
cell n_EditAttachedObject(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    if (!player->AttachedObjects().IsSlotUsed(params[2])) return 1;
    BitStream bs;
    // The message carries only the slot index, widened to an unsigned 32-bit value.
    bs.Write(static_cast<uint32_t>(params[2]));
    SendToPlayer(RPC_AttachedObjectEdit, bs, params[1]);
    // The player is marked as editing only after the request has gone out.
    player->SetEditingAttachedObject();
    return 1;
}

// RemoveBuildingForPlayer(player, model, Float:x, Float:y, Float:z, Float:radius): always 0.
cell n_RemoveBuildingForPlayer(VmInstance*, const cell* params) {
    if (NativeConnectedPlayer(params[1]) == nullptr) return 0;
    BitStream bs;
    bs.Write(static_cast<int32_t>(params[2]));
    // The model goes first as a 32-bit integer, then x, y, z and radius as four floats from
    // params[3..6].
    for (int i = 3; i <= 6; ++i) bs.Write(CellToFloat(params[i]));
    SendToPlayer(RPC_BuildingRemove, bs, params[1]);
    return 0;
}

// Each row pairs the script name with its handler, its parameter list and its result text.
constexpr DocumentedNative kAttachedObjectNatives[] = {
    {"SetPlayerAttachedObject", n_SetPlayerAttachedObject,
     "playerid, index, modelid, bone, Float:offsetx, Float:offsety, Float:offsetz, Float:rotx, Float:roty, "
     "Float:rotz, Float:scalex, Float:scaley, Float:scalez, materialcolor1, materialcolor2",
     "1 (also for an index outside 0 to 9, which changes nothing); 0 when the player is not connected"},
    {"RemovePlayerAttachedObject", n_RemovePlayerAttachedObject, "playerid, index",
     "1; 0 when the player is not connected"},
    {"IsPlayerAttachedObjectSlotUsed", n_IsPlayerAttachedObjectSlotUsed, "playerid, index",
     "1 when the slot holds an object, else 0"},
    {"EditAttachedObject", n_EditAttachedObject, "playerid, index",
     "1 (also for a free slot, which sends nothing); 0 when the player is not connected"},
    {"RemoveBuildingForPlayer", n_RemoveBuildingForPlayer,
     "playerid, modelid, Float:x, Float:y, Float:z, Float:radius",
     "0 (the removal is sent to a connected player all the same)"},
};

}  // namespace

ScriptNativeRows AttachedObjectNatives() { return CountCheckedRows<kAttachedObjectNatives>(); }

}  // namespace velt
