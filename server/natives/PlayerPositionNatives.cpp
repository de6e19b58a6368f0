/*
 * Provides the script natives that read and change a player's position, health, armour, facing
 * angle, keys, interior, special action, surfing target and vehicle seat, plus distance checks and
 * vehicle velocity. Most setters only build a BitStream and send an RPC to the player's client, so
 * the server's copy changes once the client reports back; TogglePlayerControllable and
 * PutPlayerInVehicle also change server state themselves. Getters read the Player's last sync
 * records, and the ones with reference parameters return 1 only when the player is connected and
 * every write succeeded. The table at the end pairs each script name with its handler, parameter
 * text and return text, and PlayerPositionNatives hands it out through CountCheckedRows.
 */
#include "server/natives/PlayerPositionNatives.h"

#include <cstdint>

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

// What a vehicle velocity message asks the driver's client to change.
constexpr uint8_t kLinearVelocity = 0;
// This is the first byte of the vehicle velocity message, chosen by the template argument of
// n_SetVehicleVelocity: 0 asks for a linear push, 1 for a spin.
constexpr uint8_t kAngularVelocity = 1;
// GetPlayerVehicleSeat returns this when the player is neither driver nor passenger, and the table
// row repeats it as that native's empty value.
constexpr cell kNoSeat = -1;
// Surfing ids of the on-foot record: vehicles below, global objects (id + 2000) from here on.
constexpr uint16_t kSurfObjectBase = 2000;
// This is the exclusive upper bound: surfing ids 2000 to 3999 map to objects 0 to 1999, e.g. 2005
// reads as object 5, and 4000 or more reads as no object.
constexpr uint16_t kSurfObjectEnd = 4000;

// Only the driver and passenger states count. Any other state counts as not in a vehicle, even
// while GetVehicleId still holds the last vehicle's id.
bool InVehicle(const Player& player) {
    return player.GetState() == PLAYER_STATE_DRIVER || player.GetState() == PLAYER_STATE_PASSENGER;
}

// ---- setters that only tell the client ----------------------------------------------------------

// name(player, Float:x, Float:y, Float:z): the three floats to the player.
template <uint8_t Rpc>
cell n_SendVector(VmInstance*, const cell* params) {
    // The Rpc template argument picks the message, so this one body serves SetPlayerPos,
    // SetPlayerPosFindZ and SetPlayerVelocity. The server's stored values are left alone until the
    // client reports.
    if (NativeConnectedPlayer(params[1]) == nullptr) return 0;
    BitStream bs;
    // The three floats are taken from params[2] onward and written in x, y, z order.
    WriteFloats(bs, VectorArg(params, 2));
    SendToPlayer(Rpc, bs, params[1]);
    return 1;
}

// name(player, Float:value): one float to the player.
template <uint8_t Rpc>
cell n_SendFloat(VmInstance*, const cell* params) {
    // One body serves health, armour and facing angle. GetPlayerHealth and the others return the
    // new value only after the client's next report.
    if (NativeConnectedPlayer(params[1]) == nullptr) return 0;
    BitStream bs;
    bs.Write(CellToFloat(params[2]));
    SendToPlayer(Rpc, bs, params[1]);
    return 1;
}

// name(player, value): the value's low byte to the player.
template <uint8_t Rpc>
cell n_SendByte(VmInstance*, const cell* params) {
    if (NativeConnectedPlayer(params[1]) == nullptr) return 0;
    BitStream bs;
    // Only the low byte goes out, so 257 is sent as 1. This serves both interior and special
    // action.
    bs.Write(static_cast<uint8_t>(params[2] & 0xFF));
    SendToPlayer(Rpc, bs, params[1]);
    return 1;
}

// SetPlayerWorldBounds(player, Float:x_max, Float:x_min, Float:y_max, Float:y_min)
cell n_SetPlayerWorldBounds(VmInstance*, const cell* params) {
    if (NativeConnectedPlayer(params[1]) == nullptr) return 0;
    BitStream bs;
    // params 2 to 5 go out in the script's order x_max, x_min, y_max, y_min. Nothing checks that a
    // max exceeds its min.
    for (int i = 2; i <= 5; ++i) bs.Write(CellToFloat(params[i]));
    SendToPlayer(RPC_PlayerWorldBoundsSet, bs, params[1]);
    return 1;
}

cell n_RemovePlayerFromVehicle(VmInstance*, const cell* params) {
    if (NativeConnectedPlayer(params[1]) == nullptr) return 0;
    // The message has no payload. The server's vehicle id and state stay as they were until the
    // client reports leaving.
    SendToPlayer(RPC_RemoveFromVehicle, BitStream(), params[1]);
    return 1;
}

// TogglePlayerControllable(player, toggle): the server keeps whether he may move (his relayed
// keys are blanked while not); the client gets the byte as the script gave it.
cell n_TogglePlayerControllable(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    // Any non-zero toggle counts as controllable. The flag is set before the send, so key blanking
    // starts or stops with this call.
    player->SetControllable(params[2] != 0);
    BitStream bs;
    bs.Write(static_cast<uint8_t>(params[2] & 0xFF));
    SendToPlayer(RPC_PlayerControllableToggle, bs, params[1]);
    return 1;
}

// ---- what the player's records told -------------------------------------------------------------

// GetPlayerPos(player, &Float:x, &Float:y, &Float:z)
cell n_GetPlayerPos(VmInstance* vm, const cell* params) {
    const Player* player = NativeConnectedPlayer(params[1]);
    // SetVectorRefs runs only for a connected player, so a missing player leaves the script's
    // variables untouched. A failed write also gives 0.
    return player != nullptr && SetVectorRefs(vm, params + 2, player->GetPosition()) ? 1 : 0;
}

// GetPlayerLastShotVectors(player, &Float:ox, &Float:oy, &Float:oz, &Float:hx, &Float:hy, &Float:hz)
cell n_GetPlayerLastShotVectors(VmInstance* vm, const cell* params) {
    const Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    // The origin and hit position come from the same stored last-shot record, so they always
    // describe one shot.
    const Vector3& origin = player->Weapons().LastShot().origin;
    const Vector3& hit = player->Weapons().LastShot().hitPosition;
    // Each address gets the value in the same position: params 2 to 4 get the origin and params 5
    // to 7 get the hit position.
    const bool wrote = SetScriptCells(vm, {params[2], params[3], params[4], params[5], params[6], params[7]},
                                      {FloatToCell(origin.x), FloatToCell(origin.y), FloatToCell(origin.z),
                                       FloatToCell(hit.x), FloatToCell(hit.y), FloatToCell(hit.z)});
    return wrote ? 1 : 0;
}

// name(player, &Float:value)
template <float (Player::*Get)() const>
cell n_GetFloat(VmInstance* vm, const cell* params) {
    // The member pointer picks which float getter to read. The table instantiates it for
    // GetHealth, GetArmour and GetFacingAngle.
    const Player* player = NativeConnectedPlayer(params[1]);
    return player != nullptr && SetFloatRef(vm, params[2], (player->*Get)()) ? 1 : 0;
}

// GetPlayerVelocity(player, &Float:x, &Float:y, &Float:z): only the on-foot record carries one;
// a script asking about anybody else still finds zeros in its variables.
cell n_GetPlayerVelocity(VmInstance* vm, const cell* params) {
    const Player* player = NativeConnectedPlayer(params[1]);
    const bool onFoot = player != nullptr && player->GetState() == PLAYER_STATE_ONFOOT;
    // The write happens even for a missing or non-on-foot player, with a zero vector. The script's
    // variables are therefore always overwritten.
    const bool wrote = SetVectorRefs(vm, params + 2, onFoot ? player->GetOnFootVelocity() : Vector3{});
    // Both conditions are needed. A driver gets zeros written and the call still returns 0, so a
    // script can tell real zero velocity from no record.
    return onFoot && wrote ? 1 : 0;
}

// GetPlayerKeys(player, &keys, &updown, &leftright): only states that send keys have any.
cell n_GetPlayerKeys(VmInstance* vm, const cell* params) {
    const Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    const uint8_t state = player->GetState();
    // Only on-foot, driving, riding and spectating players have keys. Any other state returns 0
    // before any variable is written.
    if (state != PLAYER_STATE_ONFOOT && !InVehicle(*player) && state != PLAYER_STATE_SPECTATING) return 0;
    const bool wrote = SetScriptCells(vm, {params[2], params[3], params[4]},
                                      {static_cast<cell>(player->Sync().keyState), player->Sync().upDownKeys,
                                       player->Sync().leftRightKeys});
    return wrote ? 1 : 0;
}

cell n_GetPlayerInterior(VmInstance*, const cell* params) {
    const Player* player = NativeConnectedPlayer(params[1]);
    // The value is the interior the client last reported. A missing player also gives 0, the same
    // as interior 0.
    return player != nullptr ? player->GetInterior() : 0;
}

cell n_GetPlayerSpecialAction(VmInstance*, const cell* params) {
    const Player* player = NativeConnectedPlayer(params[1]);
    // A missing player or one who is not on foot gives 0, the same as special action 0.
    if (player == nullptr || player->GetState() != PLAYER_STATE_ONFOOT) return 0;
    return player->Sync().onFoot.specialAction;
}

// GetPlayerSurfingVehicleID(player), GetPlayerSurfingObjectID(player): what an on-foot player
// stands on, 0xFFFF for nothing of that kind.
cell n_GetPlayerSurfingVehicleID(VmInstance*, const cell* params) {
    const Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr || player->GetState() != PLAYER_STATE_ONFOOT) return kNoVehicle;
    const uint16_t surfing = player->Sync().onFoot.surfingId;
    // surfingId 0 and anything from 2000 up give kNoVehicle. For example, 15 returns vehicle 15,
    // and 2010 returns kNoVehicle because it names an object.
    return surfing >= 1 && surfing < kSurfObjectBase ? surfing : kNoVehicle;
}

cell n_GetPlayerSurfingObjectID(VmInstance*, const cell* params) {
    const Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr || player->GetState() != PLAYER_STATE_ONFOOT) return kNoObject;
    const uint16_t surfing = player->Sync().onFoot.surfingId;
    // The object id is the surfing id minus 2000, e.g. 2010 returns object 10. Vehicle ids below
    // 2000 give kNoObject.
    return surfing >= kSurfObjectBase && surfing < kSurfObjectEnd ? surfing - kSurfObjectBase : kNoObject;
}

// ---- distances ----------------------------------------------------------------------------------

// IsPlayerInRangeOfPoint(player, Float:range, Float:x, Float:y, Float:z): the point on the sphere
// counts as inside. The squares are taken in long double, so that a boundary point is not lost or
// won by the float rounding of each square.
cell n_IsPlayerInRangeOfPoint(VmInstance*, const cell* params) {
    const Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    // The range is squared rather than taking a square root of the distance. A negative range
    // squares to the same value, so -5 acts like 5.
    const long double range = CellToFloat(params[2]);
    const Vector3& at = player->GetPosition();
    const long double dx = static_cast<long double>(at.x) - CellToFloat(params[3]);
    const long double dy = static_cast<long double>(at.y) - CellToFloat(params[4]);
    const long double dz = static_cast<long double>(at.z) - CellToFloat(params[5]);
    // The test is inclusive. With the player at (3,4,0), point (0,0,0) and range 5, 25 >= 25 gives
    // 1.
    return range * range >= dx * dx + dy * dy + dz * dz ? 1 : 0;
}

// GetPlayerDistanceFromPoint(player, Float:x, Float:y, Float:z)
cell n_GetPlayerDistanceFromPoint(VmInstance*, const cell* params) {
    const Player* player = NativeConnectedPlayer(params[1]);
    // A missing player gives 0.0, the same result as a player standing exactly on the point.
    if (player == nullptr) return FloatToCell(0.0f);
    const Vector3 point = VectorArg(params, 2);
    return FloatToCell(player->GetDistanceFromPoint(point.x, point.y, point.z));
}

// GetVehicleDistanceFromPoint(vehicle, Float:x, Float:y, Float:z)
cell n_GetVehicleDistanceFromPoint(VmInstance*, const cell* params) {
    const Vehicle* vehicle = VehicleArg(params[1]);
    // A missing vehicle gives 0.0, which cannot be told apart from a vehicle sitting on the point.
    return FloatToCell(vehicle != nullptr ? vehicle->GetDistanceFromPoint(VectorArg(params, 2)) : 0.0f);
}

// ---- vehicles and seats -------------------------------------------------------------------------

// PutPlayerInVehicle(player, vehicle, seat). Streaming the vehicle in and moving the player there
// raise callbacks, whose scripts may kick him or destroy the vehicle: the command goes out only
// when both are still there, else the native says he was not put in.
cell n_PutPlayerInVehicle(VmInstance*, const cell* params) {
    // Both ids are the low 16 bits of their cells. id is kept for SetDriver, and params[1] is
    // looked up again in stillThere.
    const uint16_t id = NativeId(params[1]);
    const uint16_t vehicleId = NativeId(params[2]);
    Player* player = NativeConnectedPlayer(params[1]);
    VehiclePool* vehicles = Vehicles();
    // The vehicle must exist before anything is streamed or sent.
    if (player == nullptr || vehicles == nullptr || !vehicles->Exists(vehicleId)) return 0;
    // Only the seat's low byte is used, and it goes into the message unchecked. Seat 0 also marks
    // the player as driver.
    const uint8_t seat = static_cast<uint8_t>(params[3] & 0xFF);
    BitStream bs;
    bs.Write(vehicleId);
    bs.Write(seat);

    // stillThere re-reads the vehicle pool, because callbacks may have changed it. It also demands
    // that the slot still maps to this same Player object and that the player is not retired, so a
    // kicked player whose slot was reused fails.
    const auto stillThere = [&] {
        vehicles = Vehicles();
        return NativeConnectedPlayer(params[1]) == player && !player->IsRetired() && vehicles != nullptr &&
               vehicles->Exists(vehicleId);
    };
    // The client must know the vehicle before it is told to sit in it, however far away it is;
    // one it cannot be shown (while downloading, or with too many around him) it cannot enter.
    player->Streaming().StreamInVehicle(vehicleId, false);
    // After streaming, both the player and the vehicle must still exist and the vehicle must
    // really be streamed in for him; otherwise nothing is sent and the call returns 0.
    if (!stillThere() || !player->Streaming().IsVehicleStreamedIn(vehicleId)) return 0;
    // Only seat 0 records the player on the vehicle as its driver; passengers leave the vehicle's
    // driver unchanged.
    if (seat == 0) vehicles->Get(vehicleId)->SetDriver(id);
    player->SetVehicleId(vehicleId);
    const Vector3 where = vehicles->Get(vehicleId)->GetPosition();
    // The player is moved to the vehicle's position. This call can raise callbacks, so stillThere
    // is checked again before using the player or vehicle.
    player->UpdatePosition(where.x, where.y, where.z, true);
    if (!stillThere()) return 0;
    // The server position is set only once the second check passes, and only then does the message
    // built above go out.
    player->SetServerPosition(where.x, where.y, where.z);
    SendToPlayer(RPC_PutInVehicle, bs, params[1]);
    return 1;
}

// IsPlayerInVehicle(player, vehicle)
cell n_IsPlayerInVehicle(VmInstance*, const cell* params) {
    const Player* player = NativeConnectedPlayer(params[1]);
    // Both the in-vehicle state and the stored vehicle id must match. Comparing the id alone would
    // count a player who has since left that vehicle.
    return player != nullptr && InVehicle(*player) && player->GetVehicleId() == NativeId(params[2]) ? 1 : 0;
}

cell n_IsPlayerInAnyVehicle(VmInstance*, const cell* params) {
    const Player* player = NativeConnectedPlayer(params[1]);
    return player != nullptr && InVehicle(*player) ? 1 : 0;
}

cell n_GetPlayerVehicleID(VmInstance*, const cell* params) {
    const Player* player = NativeConnectedPlayer(params[1]);
    // The stored id is returned whatever the state, so a player on foot still reads his last
    // vehicle.
    return player != nullptr ? player->GetVehicleId() : 0;
}

cell n_GetPlayerVehicleSeat(VmInstance*, const cell* params) {
    const Player* player = NativeConnectedPlayer(params[1]);
    // A seat is reported only while the player drives or rides; otherwise the result is -1, and a
    // missing player gives -1 too.
    return player != nullptr && InVehicle(*player) ? player->GetSeat() : kNoSeat;
}

// GetVehicleVelocity(vehicle, &Float:x, &Float:y, &Float:z)
cell n_GetVehicleVelocity(VmInstance* vm, const cell* params) {
    const Vehicle* vehicle = VehicleArg(params[1]);
    // The written velocity is the vehicle's stored velocity. A missing vehicle writes nothing and
    // returns 0.
    return vehicle != nullptr && SetVectorRefs(vm, params + 2, vehicle->GetVelocity()) ? 1 : 0;
}

// SetVehicleVelocity / SetVehicleAngularVelocity(vehicle, Float:x, Float:y, Float:z): only the
// driving client moves the vehicle, so an empty one cannot be pushed.
template <uint8_t Kind>
cell n_SetVehicleVelocity(VmInstance*, const cell* params) {
    const Vehicle* vehicle = VehicleArg(params[1]);
    // kNoPlayer stands for both a missing vehicle and a vehicle without a driver, so one test
    // covers both.
    const uint16_t driver = vehicle != nullptr ? vehicle->FindDriver() : kNoPlayer;
    if (driver == kNoPlayer) return 0;
    BitStream bs;
    // The Kind byte comes first, then the three floats from params[2] onward.
    bs.Write(Kind);
    WriteFloats(bs, VectorArg(params, 2));
    // The message goes straight to the driver's id through the game server on the World channel,
    // because the target is not the script's id argument.
    TheGameServer->SendRpcToPlayer(RPC_VehicleVelocitySet, &bs, driver, RpcChannel::World);
    return 1;
}

// Each row holds the script name, the handler, the parameter text and the return text. The surfing
// and seat rows add a fifth field repeating the value those natives give when there is nothing to
// report.
constexpr DocumentedNative kPlayerPositionNatives[] = {
    {"SetPlayerWorldBounds", n_SetPlayerWorldBounds,
     "playerid, Float:x_max, Float:x_min, Float:y_max, Float:y_min", "1; 0 when the player is not connected"},
    {"GetPlayerPos", n_GetPlayerPos, "playerid, &Float:x, &Float:y, &Float:z",
     "1 and the position of the player's last update written; 0 when the player is not connected"},
    {"SetPlayerPos", n_SendVector<RPC_PlayerPosSet>, "playerid, Float:x, Float:y, Float:z",
     "1; 0 when the player is not connected (GetPlayerPos shows the new position once the client reports "
     "it)"},
    {"SetPlayerPosFindZ", n_SendVector<RPC_PlayerPosFindZ>, "playerid, Float:x, Float:y, Float:z",
     "1; 0 when the player is not connected"},
    {"GetPlayerLastShotVectors", n_GetPlayerLastShotVectors,
     "playerid, &Float:fOriginX, &Float:fOriginY, &Float:fOriginZ, &Float:fHitPosX, &Float:fHitPosY, "
     "&Float:fHitPosZ",
     "1 and the origin and hit position of the player's last shot written; 0 when the player is not "
     "connected"},
    {"GetPlayerHealth", n_GetFloat<&Player::GetHealth>, "playerid, &Float:health",
     "1 and the health written; 0 when the player is not connected"},
    {"SetPlayerHealth", n_SendFloat<RPC_PlayerHealthSet>, "playerid, Float:health",
     "1; 0 when the player is not connected"},
    {"GetPlayerArmour", n_GetFloat<&Player::GetArmour>, "playerid, &Float:armour",
     "1 and the armour written; 0 when the player is not connected"},
    {"SetPlayerArmour", n_SendFloat<RPC_PlayerArmourSet>, "playerid, Float:armour",
     "1; 0 when the player is not connected"},
    {"GetPlayerFacingAngle", n_GetFloat<&Player::GetFacingAngle>, "playerid, &Float:angle",
     "1 and the facing angle written; 0 when the player is not connected"},
    {"SetPlayerFacingAngle", n_SendFloat<RPC_PlayerFacingAngleSet>, "playerid, Float:angle",
     "1; 0 when the player is not connected"},
    {"IsPlayerInRangeOfPoint", n_IsPlayerInRangeOfPoint, "playerid, Float:range, Float:x, Float:y, Float:z",
     "1 when the player is at most range away from the point, else 0"},
    {"GetPlayerDistanceFromPoint", n_GetPlayerDistanceFromPoint, "playerid, Float:x, Float:y, Float:z",
     "the distance as a float; 0.0 when the player is not connected"},
    {"GetVehicleDistanceFromPoint", n_GetVehicleDistanceFromPoint, "vehicleid, Float:x, Float:y, Float:z",
     "the distance as a float; 0.0 when the vehicle does not exist"},
    {"PutPlayerInVehicle", n_PutPlayerInVehicle, "playerid, vehicleid, seatid",
     "1; 0 when the player is not connected or the vehicle does not exist"},
    {"RemovePlayerFromVehicle", n_RemovePlayerFromVehicle, "playerid",
     "1; 0 when the player is not connected"},
    {"IsPlayerInVehicle", n_IsPlayerInVehicle, "playerid, vehicleid",
     "1 when the player drives or rides in that vehicle, else 0"},
    {"IsPlayerInAnyVehicle", n_IsPlayerInAnyVehicle, "playerid",
     "1 when the player drives or rides in a vehicle, else 0"},
    {"GetPlayerVehicleID", n_GetPlayerVehicleID, "playerid",
     "the player's vehicle; 0 when he was never in one or is not connected"},
    {"GetPlayerVehicleSeat", n_GetPlayerVehicleSeat, "playerid",
     "the player's seat (0 the driver); -1 when he is in no vehicle", kNoSeat},
    {"GetPlayerSurfingVehicleID", n_GetPlayerSurfingVehicleID, "playerid",
     "the vehicle the player stands on; 0xFFFF when none", kNoVehicle},
    {"GetPlayerSurfingObjectID", n_GetPlayerSurfingObjectID, "playerid",
     "the object the player stands on; 0xFFFF when none", kNoObject},
    {"SetPlayerInterior", n_SendByte<RPC_PlayerInteriorSet>, "playerid, interiorid",
     "1; 0 when the player is not connected"},
    {"GetPlayerInterior", n_GetPlayerInterior, "playerid",
     "the interior the player's client last reported; 0 when the player is not connected"},
    {"SetPlayerSpecialAction", n_SendByte<RPC_SpecialActionSet>, "playerid, actionid",
     "1; 0 when the player is not connected"},
    {"GetPlayerSpecialAction", n_GetPlayerSpecialAction, "playerid",
     "the special action of the player's last on-foot update; 0 when he is not on foot"},
    {"GetPlayerVelocity", n_GetPlayerVelocity, "playerid, &Float:x, &Float:y, &Float:z",
     "1 and the on-foot velocity written; 0 (and zeros written) when the player is not on foot"},
    {"SetPlayerVelocity", n_SendVector<RPC_PlayerVelocitySet>, "playerid, Float:x, Float:y, Float:z",
     "1; 0 when the player is not connected"},
    {"GetVehicleVelocity", n_GetVehicleVelocity, "vehicleid, &Float:x, &Float:y, &Float:z",
     "1 and the velocity written; 0 when the vehicle does not exist"},
    {"SetVehicleVelocity", n_SetVehicleVelocity<kLinearVelocity>, "vehicleid, Float:x, Float:y, Float:z",
     "1; 0 when the vehicle does not exist or has no driver"},
    {"SetVehicleAngularVelocity", n_SetVehicleVelocity<kAngularVelocity>,
     "vehicleid, Float:x, Float:y, Float:z", "1; 0 when the vehicle does not exist or has no driver"},
    {"GetPlayerKeys", n_GetPlayerKeys, "playerid, &keys, &updown, &leftright",
     "1 and the keys of the player's last update written; 0 when the player is not spawned"},
    {"TogglePlayerControllable", n_TogglePlayerControllable, "playerid, toggle",
     "1; 0 when the player is not connected"},
};

}  // namespace

// CountCheckedRows is instantiated over the table above and returns its rows as ScriptNativeRows.
ScriptNativeRows PlayerPositionNatives() { return CountCheckedRows<kPlayerPositionNatives>(); }

}  // namespace velt
