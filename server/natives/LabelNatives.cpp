/*
 * Script natives for 3D text labels, both the global pool and each player's own pool, and for chat
 * bubbles. Each native first turns its id arguments into a pool through LabelsWith,
 * NativePlayerPool or NativePlayerPoolWith, and returns 0 or kNoLabel when the pool, player or
 * label is missing. Only after that does it read the text arguments and call the pool. Chat
 * bubbles are not stored: SetPlayerChatBubble builds a BitStream and sends it to the players
 * streaming the speaker. kLabelNatives lists every native with its argument list and documented
 * result, and LabelNatives hands that table over.
 */
#include "server/natives/LabelNatives.h"

#include <string>

#include "net/util/BitStream.h"
#include "server/game/GameServer.h"
#include "server/game/Player.h"
#include "server/natives/NativeArgs.h"
#include "server/shared/GameRpc.h"
#include "server/world/WorldPools.h"

namespace velt {

namespace {

// A chat bubble's text travels behind a one-byte length; longer ones are refused, not cut.
constexpr int32_t kMaxChatBubbleText = 144;

// The pool when the id argument names a label in use, else null.
TextLabelPool* LabelsWith(cell value) {
    // Without a game server TextLabels() is null, so every native built on this returns its
    // failure value.
    TextLabelPool* labels = TextLabels();
    // The cell is narrowed by NativeId, and IsUsed on that id alone decides whether the pool is
    // returned.
    return labels != nullptr && labels->IsUsed(NativeId(value)) ? labels : nullptr;
}

// Create3DTextLabel(text[], colour, Float:x, Float:y, Float:z, Float:drawDistance, virtualWorld,
//                   testLOS)
cell n_Create3DTextLabel(VmInstance* vm, const cell* params) {
    // A missing pool fails with kNoLabel, the same value as a full pool, rather than 0, which is a
    // valid label id.
    TextLabelPool* labels = TextLabels();
    if (labels == nullptr) return kNoLabel;
    const std::string text = TextArg(vm, params[1]);
    // VectorArg reads x, y, z from params[3..5], so draw distance is params[6] and the world
    // params[7]. The colour is reinterpreted as unsigned (-1 becomes 0xFFFFFFFF), and testLOS
    // keeps only its low byte (0x101 becomes 1).
    return labels->Create(text.c_str(), static_cast<uint32_t>(params[2]), VectorArg(params, 3),
                          CellToFloat(params[6]), params[7], static_cast<uint8_t>(params[8] & 0xFF));
}

// Delete3DTextLabel(label)
cell n_Delete3DTextLabel(VmInstance*, const cell* params) {
    // Delete runs only on an id that IsUsed accepted; its own result is returned.
    TextLabelPool* labels = LabelsWith(params[1]);
    return labels != nullptr ? labels->Delete(NativeId(params[1])) : 0;
}

// Attach3DTextLabelToPlayer(label, player, Float:offsetX, Float:offsetY, Float:offsetZ)
cell n_Attach3DTextLabelToPlayer(VmInstance*, const cell* params) {
    TextLabelPool* labels = LabelsWith(params[1]);
    if (labels == nullptr) return 0;
    // Only the label is checked here; whether the player id is valid is left to AttachToPlayer,
    // whose result is returned.
    return labels->AttachToPlayer(NativeId(params[1]), NativeId(params[2]), VectorArg(params, 3));
}

// Attach3DTextLabelToVehicle(label, vehicle, Float:offsetX, Float:offsetY, Float:offsetZ)
cell n_Attach3DTextLabelToVehicle(VmInstance*, const cell* params) {
    TextLabelPool* labels = LabelsWith(params[1]);
    if (labels == nullptr) return 0;
    return labels->AttachToVehicle(NativeId(params[1]), NativeId(params[2]), VectorArg(params, 3));
}

// Update3DTextLabelText(label, colour, text[])
cell n_Update3DTextLabelText(VmInstance* vm, const cell* params) {
    TextLabelPool* labels = LabelsWith(params[1]);
    if (labels == nullptr) return 0;
    const std::string text = TextArg(vm, params[3]);
    // UpdateText's result is not used: once the label is known to be in use, the native reports 1.
    labels->UpdateText(NativeId(params[1]), static_cast<uint32_t>(params[2]), text.c_str());
    return 1;
}

// CreatePlayer3DTextLabel(player, text[], colour, Float:x, Float:y, Float:z, Float:drawDistance,
//                         attachedPlayer, attachedVehicle, testLOS): the attached ids are the
// client's concern and go as given.
cell n_CreatePlayer3DTextLabel(VmInstance* vm, const cell* params) {
    // An unconnected player gives a null pool and so kNoLabel.
    PlayerLabelPool* labels = NativePlayerPool(params[1], &Player::GetLabelPool);
    if (labels == nullptr) return kNoLabel;
    const std::string text = TextArg(vm, params[2]);
    // Position comes from params[4..6], draw distance from params[7], the attached player and
    // vehicle from params[8] and params[9] narrowed by NativeId, and testLOS from the low byte of
    // params[10].
    return labels->Create(text, static_cast<uint32_t>(params[3]), VectorArg(params, 4),
                          CellToFloat(params[7]), NativeId(params[8]), NativeId(params[9]),
                          static_cast<uint8_t>(params[10] & 0xFF));
}

// DeletePlayer3DTextLabel(player, label)
cell n_DeletePlayer3DTextLabel(VmInstance*, const cell* params) {
    // NativePlayerPoolWith requires both a connected player and an existing label in his pool, so
    // Delete is only reached for a label that exists.
    PlayerLabelPool* labels = NativePlayerPoolWith(params[1], &Player::GetLabelPool, params[2]);
    return labels != nullptr && labels->Delete(NativeId(params[2])) ? 1 : 0;
}

// UpdatePlayer3DTextLabelText(player, label, colour, text[])
cell n_UpdatePlayer3DTextLabelText(VmInstance* vm, const cell* params) {
    PlayerLabelPool* labels = NativePlayerPoolWith(params[1], &Player::GetLabelPool, params[2]);
    if (labels == nullptr) return 0;
    const std::string text = TextArg(vm, params[4]);
    // Unlike the global version, UpdateText's result decides between 1 and 0 here.
    return labels->UpdateText(NativeId(params[2]), static_cast<uint32_t>(params[3]), text) ? 1 : 0;
}

// SetPlayerChatBubble(player, text[], colour, Float:drawDistance, expireTime): to the players who
// have him streamed in, not to himself; nothing is kept.
cell n_SetPlayerChatBubble(VmInstance* vm, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    const uint8_t state = player->GetState();
    // A player with no state or one spectating has no bubble to show, so the native returns 0.
    if (state == PLAYER_STATE_NONE || state == PLAYER_STATE_SPECTATING) return 0;
    const int32_t length = ScriptStringLength(vm, params[2]);
    // The length is measured before anything is read, so a text over 144 characters is refused
    // whole and the one-byte length written below cannot wrap.
    if (length > kMaxChatBubbleText) return 0;
    // The buffer is zeroed and holds 144 characters plus the terminator, so an empty text sends
    // zero bytes.
    char text[kMaxChatBubbleText + 1] = {};
    // Reading is skipped for an empty text. The count ReadScriptString returns, not `length`, is
    // what goes on the wire.
    const size_t read = length > 0 ? ReadScriptString(vm, params[2], text, sizeof text) : 0;
    BitStream bs;
    // The wire order is the speaker's id, colour, draw distance, expire time, a length byte, then
    // the text bytes.
    bs.Write(NativeId(params[1]));
    bs.Write(static_cast<uint32_t>(params[3]));
    bs.Write(CellToFloat(params[4]));
    bs.Write(static_cast<uint32_t>(params[5]));
    bs.Write(static_cast<uint8_t>(read));
    bs.WriteBytes(text, static_cast<int32_t>(read));
    // TheGameServer is not checked for null here, because NativeConnectedPlayer only found a
    // player if the game server exists.
    TheGameServer->SendRpcToPlayersStreamingPlayer(RPC_ChatBubbleSet, &bs, NativeId(params[1]),
                                                   RpcChannel::World);
    return 1;
}

// The Create rows carry kNoLabel as a fifth field, the value those natives return on failure.
constexpr DocumentedNative kLabelNatives[] = {
    {"Create3DTextLabel", n_Create3DTextLabel,
     "const text[], color, Float:x, Float:y, Float:z, Float:drawdistance, virtualworld, testlos",
     "the label id (0 to 1023); 0xFFFF when every id is in use", kNoLabel},
    {"Delete3DTextLabel", n_Delete3DTextLabel, "labelid", "1; 0 when the label does not exist"},
    {"Attach3DTextLabelToPlayer", n_Attach3DTextLabelToPlayer,
     "labelid, playerid, Float:offsetx, Float:offsety, Float:offsetz",
     "1; 0 when the label or the player does not exist"},
    {"Attach3DTextLabelToVehicle", n_Attach3DTextLabelToVehicle,
     "labelid, vehicleid, Float:offsetx, Float:offsety, Float:offsetz",
     "1; 0 when the label or the vehicle does not exist"},
    {"Update3DTextLabelText", n_Update3DTextLabelText, "labelid, color, const text[]",
     "1; 0 when the label does not exist"},
    {"CreatePlayer3DTextLabel", n_CreatePlayer3DTextLabel,
     "playerid, const text[], color, Float:x, Float:y, Float:z, Float:drawdistance, attachedplayer, "
     "attachedvehicle, testlos",
     "the player's label id (0 to 1023); 0xFFFF when every id is in use or the player is not connected",
     kNoLabel},
    {"DeletePlayer3DTextLabel", n_DeletePlayer3DTextLabel, "playerid, labelid",
     "1; 0 when the player is not connected or the label does not exist"},
    {"UpdatePlayer3DTextLabelText", n_UpdatePlayer3DTextLabelText, "playerid, labelid, color, const text[]",
     "1; 0 when the player is not connected or the label does not exist"},
    {"SetPlayerChatBubble", n_SetPlayerChatBubble,
     "playerid, const text[], color, Float:drawdistance, expiretime",
     "1; 0 when the player is not connected, not spawned or the text is too long"},
};

}  // namespace

ScriptNativeRows LabelNatives() { return CountCheckedRows<kLabelNatives>(); }

}  // namespace velt
