/*
 * Lets scripts steer a connected player's camera and read what his client last reported about it.
 * Each setter checks the player through NativeConnectedPlayer, builds a BitStream and sends one
 * message to that player alone with SendToPlayer. The getters read the aim record in his Sync data
 * or his camera-target fields and send nothing to the client. CutStyle folds every script cut
 * value into one of the two styles the messages carry, and CameraNatives hands out the
 * kCameraNatives table.
 */
#include "server/natives/CameraNatives.h"

#include <cstdint>

#include "net/util/BitStream.h"
#include "server/game/GameServer.h"
#include "server/game/Player.h"
#include "server/natives/NativeArgs.h"
#include "server/natives/NativeSends.h"
#include "server/shared/GameRpc.h"
#include "server/world/WorldPools.h"

namespace velt {

namespace {

// How the camera gets to a new view: at once, or by a smooth move (anything else a script gives).
constexpr uint8_t kCameraMove = 1;
constexpr uint8_t kCameraCut = 2;
// Keeps the six low bits of the zoom byte; the bits above them are dropped.
constexpr uint8_t kZoomBits = 0x3F;

// Only the low byte of the cell counts, read as signed: 0x101 gives 1 and keeps kCameraMove, while
// 0, 0xFF (read as -1) and 7 all become kCameraCut.
uint8_t CutStyle(cell value) {
    const int8_t style = static_cast<int8_t>(value & 0xFF);
    return style == kCameraMove || style == kCameraCut ? static_cast<uint8_t>(style) : kCameraCut;
}

// ---- setters ------------------------------------------------------------------------------------

// SetPlayerCameraPos(player, Float:x, Float:y, Float:z)
cell n_SetPlayerCameraPos(VmInstance*, const cell* params) {
    if (NativeConnectedPlayer(params[1]) == nullptr) return 0;
    BitStream bs;
    // The message is three floats: x, y, z.
    WriteFloats(bs, VectorArg(params, 2));
    SendToPlayer(RPC_CameraPosSet, bs, params[1]);
    return 1;
}

// SetPlayerCameraLookAt(player, Float:x, Float:y, Float:z, cut)
cell n_SetPlayerCameraLookAt(VmInstance*, const cell* params) {
    if (NativeConnectedPlayer(params[1]) == nullptr) return 0;
    BitStream bs;
    WriteFloats(bs, VectorArg(params, 2));
    // The cut byte follows the three look-at floats.
    bs.Write(CutStyle(params[5]));
    SendToPlayer(RPC_CameraLookAtSet, bs, params[1]);
    return 1;
}

cell n_SetCameraBehindPlayer(VmInstance*, const cell* params) {
    if (NativeConnectedPlayer(params[1]) == nullptr) return 0;
    // The stream is empty, so the message id alone carries the request.
    SendToPlayer(RPC_CameraBehindSet, BitStream(), params[1]);
    return 1;
}

// AttachCameraToObject(player, object): a global object only.
cell n_AttachCameraToObject(VmInstance*, const cell* params) {
    ObjectPool* objects = Objects();
    if (objects == nullptr || NativeConnectedPlayer(params[1]) == nullptr) return 0;
    const uint16_t object = NativeId(params[2]);
    // The bounds check runs before Exists, so an id of kMaxObjects or more is refused without
    // asking the pool.
    if (object >= kMaxObjects || !objects->Exists(object)) return 0;
    BitStream bs;
    bs.Write(object);
    SendToPlayer(RPC_CameraAttachToObject, bs, params[1]);
    return 1;
}

// AttachCameraToPlayerObject(player, playerobject): one of the player's own objects.
cell n_AttachCameraToPlayerObject(VmInstance*, const cell* params) {
    ObjectPool* objects = Objects();
    if (objects == nullptr || NativeConnectedPlayer(params[1]) == nullptr) return 0;
    const uint16_t object = NativeId(params[2]);
    // The object is looked up among the player's own objects, yet it goes out in the same message
    // as a global one, carrying only its id.
    if (object >= kMaxObjects || !objects->PlayerObjectExists(NativeId(params[1]), object)) return 0;
    BitStream bs;
    bs.Write(object);
    SendToPlayer(RPC_CameraAttachToObject, bs, params[1]);
    return 1;
}

// InterpolateCameraPos / InterpolateCameraLookAt(player, Float:from_x, Float:from_y, Float:from_z,
// Float:to_x, Float:to_y, Float:to_z, time, cut): one message for both, a leading bit telling
// whether the camera or the point it looks at moves.
template <bool Position>
cell n_InterpolateCamera(VmInstance*, const cell* params) {
    if (NativeConnectedPlayer(params[1]) == nullptr) return 0;
    BitStream bs;
    // Layout: the leading bit (true for InterpolateCameraPos, false for InterpolateCameraLookAt),
    // six floats from params[2..7], the time as an unsigned 32-bit value, then the cut byte.
    bs.Write(Position);
    WriteFloats(bs, VectorArg(params, 2));
    WriteFloats(bs, VectorArg(params, 5));
    bs.Write(static_cast<uint32_t>(params[8]));
    bs.Write(CutStyle(params[9]));
    SendToPlayer(RPC_CameraInterpolate, bs, params[1]);
    return 1;
}

// EnablePlayerCameraTarget(player, enable)
cell n_EnablePlayerCameraTarget(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    // The setting is only stored on the player; nothing is sent here.
    player->EnableCameraTarget(params[2] != 0);
    return 1;
}

// ---- what the client's aim record says ----------------------------------------------------------

// GetPlayerCameraPos(player, &Float:x, &Float:y, &Float:z)
cell n_GetPlayerCameraPos(VmInstance* vm, const cell* params) {
    const Player* player = NativeConnectedPlayer(params[1]);
    // These read the last aim record the client sent, so they give whatever that record last held.
    return player != nullptr && SetVectorRefs(vm, params + 2, player->Sync().aim.cameraPosition) ? 1 : 0;
}

// GetPlayerCameraFrontVector(player, &Float:x, &Float:y, &Float:z)
cell n_GetPlayerCameraFrontVector(VmInstance* vm, const cell* params) {
    const Player* player = NativeConnectedPlayer(params[1]);
    return player != nullptr && SetVectorRefs(vm, params + 2, player->Sync().aim.cameraFront) ? 1 : 0;
}

cell n_GetPlayerCameraMode(VmInstance*, const cell* params) {
    const Player* player = NativeConnectedPlayer(params[1]);
    // -1 rather than 0 marks a missing player, since the mode itself can be 0.
    return player != nullptr ? player->Sync().aim.cameraMode : -1;
}

// The aspect byte spans ratios 1.0 to 2.0.
cell n_GetPlayerCameraAspectRatio(VmInstance*, const cell* params) {
    const Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    // Example: a byte of 0 gives 1.0, 128 gives about 1.502, and 255 gives 2.0.
    return FloatToCell(static_cast<float>(player->Sync().aim.aspectRatio) / 255.0f + 1.0f);
}

// Six bits of zoom span the field of view from 35 to 70 degrees.
cell n_GetPlayerCameraZoom(VmInstance*, const cell* params) {
    const Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    // Example: a byte of 0x7F is masked to 63 and gives 70.0, 0 gives 35.0, and 32 gives about
    // 52.78.
    const float zoom = static_cast<float>(player->Sync().aim.cameraZoom & kZoomBits);
    return FloatToCell(zoom / 63.0f * 35.0f + 35.0f);
}

// name(player): one of the four ids the camera points at, 0xFFFF when none or on failure.
template <uint16_t (Player::*Get)() const>
cell n_GetCameraTarget(VmInstance*, const cell* params) {
    const Player* player = NativeConnectedPlayer(params[1]);
    // The template takes a Player getter, so one handler body serves all four target natives; the
    // uint16_t result widens into the cell unchanged.
    return player != nullptr ? (player->*Get)() : kNoPlayer;
}

// Where a row has a trailing value, it matches what the handler returns on failure: -1 for the
// camera mode and kNoPlayer for the four targets.
constexpr DocumentedNative kCameraNatives[] = {
    {"SetPlayerCameraLookAt", n_SetPlayerCameraLookAt, "playerid, Float:x, Float:y, Float:z, cut",
     "1; 0 when the player is not connected"},
    {"SetPlayerCameraPos", n_SetPlayerCameraPos, "playerid, Float:x, Float:y, Float:z",
     "1; 0 when the player is not connected"},
    {"SetCameraBehindPlayer", n_SetCameraBehindPlayer, "playerid", "1; 0 when the player is not connected"},
    {"GetPlayerCameraMode", n_GetPlayerCameraMode, "playerid",
     "the camera mode of the player's last aim update (0 to 255); -1 when the player is not connected", -1},
    {"GetPlayerCameraAspectRatio", n_GetPlayerCameraAspectRatio, "playerid",
     "the aspect ratio as a float (1.0 to 2.0); 0 when the player is not connected"},
    {"GetPlayerCameraZoom", n_GetPlayerCameraZoom, "playerid",
     "the zoom as a float (35.0 to 70.0); 0 when the player is not connected"},
    {"GetPlayerCameraPos", n_GetPlayerCameraPos, "playerid, &Float:x, &Float:y, &Float:z",
     "1 and the camera position written; 0 when the player is not connected"},
    {"GetPlayerCameraFrontVector", n_GetPlayerCameraFrontVector, "playerid, &Float:x, &Float:y, &Float:z",
     "1 and the direction the camera faces written; 0 when the player is not connected"},
    {"EnablePlayerCameraTarget", n_EnablePlayerCameraTarget, "playerid, enable",
     "1; 0 when the player is not connected"},
    {"GetPlayerCameraTargetObject", n_GetCameraTarget<&Player::GetCameraTargetObject>, "playerid",
     "the object the player's camera points at; 0xFFFF when none or the player is not connected", kNoPlayer},
    {"GetPlayerCameraTargetVehicle", n_GetCameraTarget<&Player::GetCameraTargetVehicle>, "playerid",
     "the vehicle the player's camera points at; 0xFFFF when none or the player is not connected", kNoPlayer},
    {"GetPlayerCameraTargetPlayer", n_GetCameraTarget<&Player::GetCameraTargetPlayer>, "playerid",
     "the player the player's camera points at; 0xFFFF when none or the player is not connected", kNoPlayer},
    {"GetPlayerCameraTargetActor", n_GetCameraTarget<&Player::GetCameraTargetActor>, "playerid",
     "the actor the player's camera points at; 0xFFFF when none or the player is not connected", kNoPlayer},
    {"AttachCameraToObject", n_AttachCameraToObject, "playerid, objectid",
     "1; 0 when the player is not connected or the object does not exist"},
    {"AttachCameraToPlayerObject", n_AttachCameraToPlayerObject, "playerid, playerobjectid",
     "1; 0 when the player is not connected or the player object does not exist"},
    {"InterpolateCameraPos", n_InterpolateCamera<true>,
     "playerid, Float:fromx, Float:fromy, Float:fromz, Float:tox, Float:toy, Float:toz, time, cut",
     "1; 0 when the player is not connected"},
    {"InterpolateCameraLookAt", n_InterpolateCamera<false>,
     "playerid, Float:fromx, Float:fromy, Float:fromz, Float:tox, Float:toy, Float:toz, time, cut",
     "1; 0 when the player is not connected"},
};

}  // namespace

ScriptNativeRows CameraNatives() { return CountCheckedRows<kCameraNatives>(); }

}  // namespace velt
