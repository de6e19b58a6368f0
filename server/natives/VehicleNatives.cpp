// The vehicle natives: creating, destroying, moving, repairing, tuning and querying vehicles,
// trailers, the per-vehicle parameter bytes and the damage state. Each checks its ids, then acts
// on the vehicle pool or one vehicle, which tell the players that have the vehicle streamed in.

#include <array>
#include <cassert>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "net/util/BitStream.h"
#include "server/console/Log.h"
#include "server/game/GameServer.h"
#include "server/game/Player.h"
#include "server/game/PlayerPool.h"
#include "server/natives/NativeArgs.h"
#include "server/natives/NativeSends.h"
#include "server/natives/ScriptNatives.h"
#include "server/shared/GameRpc.h"
#include "server/world/WorldPools.h"

namespace velt {

namespace {

// What AddStaticVehicle gives a vehicle: two minutes unused, then it respawns.
constexpr int32_t kStaticRespawnDelayMs = 120000;
// The never-respawn delay. The -1 from scripts maps to it, and AddTrainCarriages gives it to every
// carriage it creates.
constexpr int32_t kNeverRespawn = -1;
// AddTrainCarriages creates this many carriages for each engine, and each takes its own pool id.
// One static engine call can therefore use up to four ids.
constexpr uint16_t kCarriagesPerTrain = 3;

// Scripts give the respawn delay in seconds, -1 for never; a delay too long for the millisecond
// counter is as good as never running out.
int32_t RespawnDelayMs(cell seconds) {
    // Only exactly -1 means never. Any other negative value goes through the multiplication, so -2
    // seconds becomes a delay of -2000 ms.
    if (seconds == -1) return kNeverRespawn;
    // The 64-bit product cannot wrap. For example, 3,000,000 seconds gives 3,000,000,000 ms, which
    // is above the int32 maximum of 2,147,483,647, so the next line returns that maximum.
    const int64_t ms = int64_t(seconds) * 1000;
    if (ms > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (ms < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(ms);
}

// Reads the argument layout shared by all three creation natives: params[1] is the model,
// params[2..4] the position, params[5] the angle as a float bit pattern, and params[6] and
// params[7] the two colours. The pool's id is returned unchanged, including its refusal value.
uint16_t NewVehicle(const cell* params, int32_t respawnDelay) {
    return Vehicles()->New(params[1], VectorArg(params, 2), CellToFloat(params[5]), params[6], params[7],
                           respawnDelay);
}

// An optional ninth argument switches the siren on.
void ApplySirenArg(VmInstance* vm, const cell* params, uint16_t id) {
    // When argument 9 is left out it counts as 0, so the siren stays off. Ids 0 and kNoVehicle are
    // what the creation natives return instead of a vehicle, so no lookup is made for them.
    if (OptionalArg(vm, params, 9, 0) == 0 || id == 0 || id == kNoVehicle) return;
    if (Vehicle* vehicle = Vehicles()->Get(id)) vehicle->EnableSiren();
}

// An engine brings its carriages, at its own place, whether or not the engine itself fitted.
void AddTrainCarriages(const cell* params) {
    // Models that are not train engines return before any pool work. For an engine, model 538 gets
    // carriage model 570 and every other engine gets 569.
    const int32_t model = params[1];
    if (!IsTrainEngine(model)) return;
    const int32_t carriage = model == 538 ? 570 : 569;
    // Every carriage reuses the engine's position, angle and colours, so all of them start at one
    // spot. Their ids are never returned to the script.
    for (uint16_t i = 0; i < kCarriagesPerTrain; ++i)
        Vehicles()->New(carriage, VectorArg(params, 2), CellToFloat(params[5]), params[6], params[7],
                        kNeverRespawn);
}

// Sends one RPC about a vehicle, on the World channel, to the players streaming that vehicle. The
// interior and trailer natives all route through here.
void SendToStreamers(uint8_t rpcId, const BitStream& bs, uint16_t vehicle) {
    TheGameServer->SendRpcToPlayersStreamingVehicle(rpcId, &bs, vehicle, kNoPlayer, RpcChannel::World);
}

// ---- creating and destroying ------------------------------------------------------------------

// CreateVehicle(model, Float:x, Float:y, Float:z, Float:angle, colour1, colour2, respawn_delay
//               [, addsiren])
cell n_CreateVehicle(VmInstance* vm, const cell* params) {
    // With no vehicle pool the refusal id is returned. A train model instead returns 0 below, so a
    // script can see either value on failure.
    if (Vehicles() == nullptr) return kNoVehicle;
    // Train engines are refused here because only the two static natives call AddTrainCarriages.
    // An engine made here would have no carriages.
    if (IsTrainEngine(params[1])) {
        LogPrintf("Only create trains with AddStaticVehicle/Ex");
        return 0;
    }
    // params[8] holds seconds and is converted before creation. The siren step runs afterwards
    // because it needs the new id.
    const uint16_t id = NewVehicle(params, RespawnDelayMs(params[8]));
    ApplySirenArg(vm, params, id);
    return id;
}

// AddStaticVehicle(model, Float:x, Float:y, Float:z, Float:angle, colour1, colour2)
cell n_AddStaticVehicle(VmInstance*, const cell* params) {
    // No respawn argument is taken, so every vehicle made here gets the two-minute delay and never
    // a siren.
    if (Vehicles() == nullptr) return kNoVehicle;
    const uint16_t id = NewVehicle(params, kStaticRespawnDelayMs);
    // Runs after the engine is created. The id returned to the script is the engine's alone, and
    // any carriages are reachable only through the pool.
    AddTrainCarriages(params);
    return id;
}

// AddStaticVehicleEx(model, Float:x, Float:y, Float:z, Float:angle, colour1, colour2,
//                    respawn_delay [, addsiren])
cell n_AddStaticVehicleEx(VmInstance* vm, const cell* params) {
    if (Vehicles() == nullptr) return kNoVehicle;
    // The same delay conversion as CreateVehicle. The difference is that train engines are
    // accepted here and get carriages.
    const uint16_t id = NewVehicle(params, RespawnDelayMs(params[8]));
    // The siren goes on the returned vehicle only; the carriages created next never get one.
    ApplySirenArg(vm, params, id);
    AddTrainCarriages(params);
    return id;
}

// VehicleArg first confirms the id names a vehicle. The pool's Delete result then becomes the
// native's answer.
cell n_DestroyVehicle(VmInstance*, const cell* params) {
    if (VehicleArg(params[1]) == nullptr) return 0;
    return Vehicles()->Delete(NativeId(params[1]));
}

// Uses the same VehicleArg lookup that every per-vehicle native here starts with, so its answer
// matches their 0 cases.
cell n_IsValidVehicle(VmInstance*, const cell* params) { return VehicleArg(params[1]) != nullptr ? 1 : 0; }

// ---- place --------------------------------------------------------------------------------------

// GetVehiclePos(vehicle, &Float:x, &Float:y, &Float:z)
cell n_GetVehiclePos(VmInstance* vm, const cell* params) {
    const Vehicle* vehicle = VehicleArg(params[1]);
    // params + 2 hands SetVectorRefs the three reference arguments x, y and z. The result is 1
    // only when the vehicle exists and the write reports success.
    return vehicle != nullptr && SetVectorRefs(vm, params + 2, vehicle->GetPosition()) ? 1 : 0;
}

// SetVehiclePos(vehicle, Float:x, Float:y, Float:z): every player who sees it is told; its driver
// also keeps his client's older positions from streaming the old place.
cell n_SetVehiclePos(VmInstance*, const cell* params) {
    Vehicle* vehicle = VehicleArg(params[1]);
    PlayerPool* pool = Players();
    // A missing player pool returns 0 before SetPosition runs, so the stored position stays as it
    // was.
    if (vehicle == nullptr || pool == nullptr) return 0;
    const uint16_t id = NativeId(params[1]);
    const Vector3 position = VectorArg(params, 2);
    // The stored position changes even when no player has the vehicle streamed in; the loop below
    // only tells those who do.
    vehicle->SetPosition(position);
    // Visits ids 0 through GetUpperIndex inclusive. For example, with the highest index at 3,
    // player 3 is still checked.
    for (int32_t i = 0; i <= pool->GetUpperIndex(); ++i) {
        const uint16_t player = uint16_t(i);
        // GetAt is reached only for connected slots, so an empty slot is skipped rather than read.
        Player* p = pool->IsConnected(player) ? pool->GetAt(player) : nullptr;
        if (p == nullptr || !p->Streaming().IsVehicleStreamedIn(id)) continue;
        vehicle->SendPosition(player, position);
        // The driver is found only among players streaming the vehicle. A driver whose client does
        // not stream it gets no server-side position update.
        if (vehicle->GetDriver() == player) p->SetServerPosition(position.x, position.y, position.z);
    }
    return 1;
}

// GetVehicleZAngle(vehicle, &Float:angle), GetVehicleHealth(vehicle, &Float:health)
template <float (Vehicle::*Get)() const>
cell n_VehicleFloat(VmInstance* vm, const cell* params) {
    const Vehicle* vehicle = VehicleArg(params[1]);
    // The getter is bound at compile time, so this one body serves both GetVehicleZAngle and
    // GetVehicleHealth in the table below.
    return vehicle != nullptr && SetFloatRef(vm, params[2], (vehicle->*Get)()) ? 1 : 0;
}

// GetVehicleRotationQuat(vehicle, &Float:w, &Float:x, &Float:y, &Float:z)
cell n_GetVehicleRotationQuat(VmInstance* vm, const cell* params) {
    const Vehicle* vehicle = VehicleArg(params[1]);
    if (vehicle == nullptr) return 0;
    // The quaternion is derived from the stored matrix on every call; nothing is cached between
    // calls.
    const Quaternion q = Matrix4ToQuaternion(vehicle->GetMatrix());
    // The four references get w, x, y and z in that order. A failed write, as SetScriptCells
    // reports it, makes the native return 0.
    const bool wrote =
        SetScriptCells(vm, {params[2], params[3], params[4], params[5]},
                       {FloatToCell(q.w), FloatToCell(q.x), FloatToCell(q.y), FloatToCell(q.z)});
    return wrote ? 1 : 0;
}

// SetVehicleZAngle(vehicle, Float:angle): only a driving client can turn it; nothing is stored.
cell n_SetVehicleZAngle(VmInstance*, const cell* params) {
    const Vehicle* vehicle = VehicleArg(params[1]);
    if (vehicle == nullptr) return 0;
    const uint16_t driver = vehicle->FindDriver();
    // With no driver there is no one to send to. The angle is dropped, yet 1 is still returned.
    if (driver == kNoPlayer) return 1;
    BitStream bs;
    bs.Write(NativeId(params[1]));
    bs.Write(CellToFloat(params[2]));
    // The packet holds the id and then the float angle, and it goes to the driver alone. Other
    // players learn the turn only from that driver's later updates.
    TheGameServer->SendRpcToPlayer(RPC_VehicleZAngleSet, &bs, driver, RpcChannel::World);
    return 1;
}

cell n_SetVehicleToRespawn(VmInstance*, const cell* params) {
    Vehicle* vehicle = VehicleArg(params[1]);
    if (vehicle == nullptr) return 0;
    // The whole respawn is left to Vehicle::Respawn; this native only checks that the id exists.
    vehicle->Respawn();
    return 1;
}

// LinkVehicleToInterior(vehicle, interior)
cell n_LinkVehicleToInterior(VmInstance*, const cell* params) {
    Vehicle* vehicle = VehicleArg(params[1]);
    if (vehicle == nullptr) return 0;
    // The full cell goes to SetInterior, but the packet carries only uint8_t(params[2]). An
    // interior of 260 is therefore sent as 4.
    vehicle->SetInterior(params[2]);
    BitStream bs;
    bs.Write(NativeId(params[1]));
    bs.Write(uint8_t(params[2]));
    SendToStreamers(RPC_VehicleInteriorLink, bs, NativeId(params[1]));
    return 1;
}

// ---- health, damage, tuning, plate --------------------------------------------------------------

cell n_RepairVehicle(VmInstance*, const cell* params) {
    Vehicle* vehicle = VehicleArg(params[1]);
    if (vehicle == nullptr) return 0;
    // Repair happens entirely inside Vehicle::Repair; nothing is sent from here.
    vehicle->Repair();
    return 1;
}

// SetVehicleHealth(vehicle, Float:health)
cell n_SetVehicleHealth(VmInstance*, const cell* params) {
    Vehicle* vehicle = VehicleArg(params[1]);
    if (vehicle == nullptr) return 0;
    // The float is passed on with no range check in this native.
    vehicle->SetHealth(CellToFloat(params[2]));
    return 1;
}

// GetVehicleDamageStatus(vehicle, &panels, &doors, &lights, &tires)
cell n_GetVehicleDamageStatus(VmInstance* vm, const cell* params) {
    const Vehicle* vehicle = VehicleArg(params[1]);
    if (vehicle == nullptr) return 0;
    // The damage record is read by reference and copied into the four references in the order
    // panels, doors, lights, tyres.
    const VehicleDamage& damage = vehicle->GetDamage();
    const bool wrote = SetScriptCells(vm, {params[2], params[3], params[4], params[5]},
                                      {damage.panels, damage.doors, damage.lights, damage.tyres});
    return wrote ? 1 : 0;
}

// UpdateVehicleDamageStatus(vehicle, panels, doors, lights, tires)
cell n_UpdateVehicleDamageStatus(VmInstance*, const cell* params) {
    Vehicle* vehicle = VehicleArg(params[1]);
    if (vehicle == nullptr) return 0;
    // Panels and doors are passed as full cells, while lights and tyres are cut to their low byte:
    // a lights value of 257 arrives as 1. As in the other changes a script makes here, kNoPlayer
    // fills the player argument.
    vehicle->UpdateDamageStatus(kNoPlayer, {params[2], params[3], uint8_t(params[4]), uint8_t(params[5])});
    return 1;
}

// AddVehicleComponent(vehicle, component): 1 for an existing vehicle, whether or not it fits.
cell n_AddVehicleComponent(VmInstance*, const cell* params) {
    Vehicle* vehicle = VehicleArg(params[1]);
    if (vehicle == nullptr) return 0;
    // The component id passes through NativeId without any fit or range check here.
    vehicle->AddComponent(kNoPlayer, NativeId(params[2]));
    return 1;
}

cell n_RemoveVehicleComponent(VmInstance*, const cell* params) {
    Vehicle* vehicle = VehicleArg(params[1]);
    if (vehicle == nullptr) return 0;
    // Once the vehicle exists the answer is 1; the component argument is not checked in this
    // native.
    vehicle->RemoveComponent(kNoPlayer, NativeId(params[2]));
    return 1;
}

// ChangeVehicleColor(vehicle, colour1, colour2)
cell n_ChangeVehicleColor(VmInstance*, const cell* params) {
    Vehicle* vehicle = VehicleArg(params[1]);
    if (vehicle == nullptr) return 0;
    // Each colour keeps only its low byte, so 257 becomes colour 1.
    vehicle->ChangeColor(kNoPlayer, params[2] & 0xFF, params[3] & 0xFF);
    return 1;
}

// ChangeVehiclePaintjob(vehicle, paintjob): 1 whenever there is a vehicle pool.
cell n_ChangeVehiclePaintjob(VmInstance*, const cell* params) {
    if (Vehicles() == nullptr) return 0;
    // The vehicle is looked up directly rather than through VehicleArg. An unknown id therefore
    // falls through to return 1.
    if (Vehicle* vehicle = Vehicles()->Get(NativeId(params[1])))
        vehicle->ChangePaintjob(kNoPlayer, uint8_t(params[2] & 0xFF));
    return 1;
}

// SetVehicleNumberPlate(vehicle, const plate[]): an empty plate clears it (and answers 0).
cell n_SetVehicleNumberPlate(VmInstance* vm, const cell* params) {
    Vehicle* vehicle = VehicleArg(params[1]);
    if (vehicle == nullptr) return 0;
    // The plate is copied out of script memory into a std::string. An empty plate is passed to
    // SetNumberPlate as nullptr rather than as an empty string.
    const std::string plate = TextArg(vm, params[2]);
    if (plate.empty()) {
        vehicle->SetNumberPlate(nullptr);
        return 0;
    }
    vehicle->SetNumberPlate(plate.c_str());
    return 1;
}

cell n_GetVehicleModel(VmInstance*, const cell* params) {
    const Vehicle* vehicle = VehicleArg(params[1]);
    // Returns the model number, or 0, which no vehicle model uses per the CreateVehicle range in
    // the table.
    return vehicle != nullptr ? vehicle->GetModel() : 0;
}

// GetVehicleModelInfo(model, kind, &Float:x, &Float:y, &Float:z)
cell n_GetVehicleModelInfo(VmInstance* vm, const cell* params) {
    const std::optional<Vector3> info = VehicleModelInfo(params[1], params[2]);
    // When VehicleModelInfo has nothing for the model and kind, 0 is returned before any reference
    // is touched.
    return info && SetVectorRefs(vm, params + 3, *info) ? 1 : 0;
}

// GetVehicleComponentInSlot(vehicle, slot)
cell n_GetVehicleComponentInSlot(VmInstance*, const cell* params) {
    const Vehicle* vehicle = VehicleArg(params[1]);
    if (vehicle == nullptr) return 0;
    // The slot keeps only its low byte, so slot 256 reads slot 0.
    return vehicle->GetComponentInSlot(params[2] & 0xFF);
}

// GetVehicleComponentType(component): the slot 0..13, -1 for no component.
cell n_GetVehicleComponentType(VmInstance*, const cell* params) { return ComponentSlot(NativeId(params[1])); }

// ---- parameters ---------------------------------------------------------------------------------

// Replaces `count` parameter bytes from `first` with the low bytes of the arguments after the id.
cell SetParamBytes(const cell* params, int first, int count) {
    // The whole record is copied, edited and written back through one SetParams call. Bytes
    // outside the range keep their values. For example, SetVehicleParamsEx(v, -1, ...) stores
    // (0xFFFFFFFF & 0xFF) = 255 as int8_t -1 in the engine byte, and a value of 256 stores 0.
    Vehicle* vehicle = VehicleArg(params[1]);
    if (vehicle == nullptr) return 0;
    VehicleParams bytes = vehicle->GetParams();
    // The assert only checks in builds with asserts on. Every caller below passes a constant start
    // and count that fit the record.
    assert(first >= 0 && first + count <= VEHICLE_PARAM_COUNT);
    for (int i = 0; i < count; ++i) bytes[first + i] = static_cast<int8_t>(params[2 + i] & 0xFF);
    vehicle->SetParams(bytes);
    return 1;
}

// Writes `count` parameter bytes from `first`, sign-extended (-1 stays -1), to the references.
cell GetParamBytes(VmInstance* vm, const cell* params, int first, int count) {
    const Vehicle* vehicle = VehicleArg(params[1]);
    if (vehicle == nullptr) return 0;
    const VehicleParams& bytes = vehicle->GetParams();
    // The buffer is sized for the whole record and zeroed, so any allowed count fits and unused
    // entries are 0.
    std::array<cell, VEHICLE_PARAM_COUNT> values{};
    // The parameter natives name ranges of the record.
    assert(first >= 0 && first + count <= VEHICLE_PARAM_COUNT);
    // The int8_t bytes widen to cells with their sign kept. A stored 255 pattern reads back as -1.
    for (int i = 0; i < count; ++i) values[i] = bytes[first + i];
    // Both spans have the same length, count: the reference addresses from params[2] on, and the
    // values buffer.
    const bool wrote = SetScriptCells(vm, std::span(params + 2, static_cast<size_t>(count)),
                                      std::span(values.data(), static_cast<size_t>(count)));
    return wrote ? 1 : 0;
}

cell n_SetVehicleParamsEx(VmInstance*, const cell* params) {
    // Seven bytes from the engine byte: engine, lights, alarm, doors, bonnet, boot and objective,
    // in the script's argument order.
    return SetParamBytes(params, VEHICLE_PARAM_ENGINE, 7);
}
cell n_GetVehicleParamsEx(VmInstance* vm, const cell* params) {
    return GetParamBytes(vm, params, VEHICLE_PARAM_ENGINE, 7);
}
cell n_SetVehicleParamsCarDoors(VmInstance*, const cell* params) {
    // Four door bytes, matching the driver, passenger, backleft and backright arguments.
    return SetParamBytes(params, VEHICLE_PARAM_CAR_DOORS, 4);
}
cell n_GetVehicleParamsCarDoors(VmInstance* vm, const cell* params) {
    return GetParamBytes(vm, params, VEHICLE_PARAM_CAR_DOORS, 4);
}
cell n_SetVehicleParamsCarWindows(VmInstance*, const cell* params) {
    // Four window bytes, in the same seat order as the doors.
    return SetParamBytes(params, VEHICLE_PARAM_CAR_WINDOWS, 4);
}
cell n_GetVehicleParamsCarWindows(VmInstance* vm, const cell* params) {
    return GetParamBytes(vm, params, VEHICLE_PARAM_CAR_WINDOWS, 4);
}

cell n_GetVehicleParamsSirenState(VmInstance*, const cell* params) {
    const Vehicle* vehicle = VehicleArg(params[1]);
    // Reads the single siren byte and widens it with its sign, so -1 comes back when it was never
    // set.
    return vehicle != nullptr ? vehicle->GetParams()[VEHICLE_PARAM_SIREN] : 0;
}

// SetVehicleParamsForPlayer(vehicle, player, objective, doorslocked): for that player only,
// and not kept.
cell n_SetVehicleParamsForPlayer(VmInstance*, const cell* params) {
    // Both the vehicle and the connected player are checked before any packet is built. params[2]
    // is the player id.
    if (VehicleArg(params[1]) == nullptr || NativeConnectedPlayer(params[2]) == nullptr) return 0;
    BitStream bs;
    bs.Write(NativeId(params[1]));
    bs.Write(uint8_t(params[3]));
    // Objective and doors-locked go out as single bytes after the vehicle id. Nothing is written
    // to the vehicle's own parameters.
    bs.Write(uint8_t(params[4]));
    SendToPlayer(RPC_VehicleParamsSet, bs, params[2]);
    return 1;
}

// Engines and lights stay off until the scripts switch them on; joining clients are told.
cell n_ManualVehicleEngineAndLights(VmInstance*, const cell*) {
    // Only ever sets the flag to 1; this native cannot clear it. It returns 1 even when there is
    // no game server.
    if (TheGameServer != nullptr) TheGameServer->world.manualVehicleEngineAndLights = 1;
    return 1;
}

// ---- trailers -----------------------------------------------------------------------------------

// AttachTrailerToVehicle(trailer, vehicle): the clients hitch it; the link itself is learnt from
// the driver's synchronisation.
cell n_AttachTrailerToVehicle(VmInstance*, const cell* params) {
    VehiclePool* vehicles = Vehicles();
    if (vehicles == nullptr) return 0;
    const uint16_t trailer = NativeId(params[1]), vehicle = NativeId(params[2]);
    // Both ids must exist, or nothing is sent, but 1 is returned either way. The packet goes to
    // players streaming the trailer, not the towing vehicle.
    if (vehicles->Exists(trailer) && vehicles->Exists(vehicle)) {
        BitStream bs;
        bs.Write(trailer);
        bs.Write(vehicle);
        SendToStreamers(RPC_TrailerAttach, bs, trailer);
    }
    return 1;
}

// DetachTrailerFromVehicle(vehicle)
cell n_DetachTrailerFromVehicle(VmInstance*, const cell* params) {
    VehiclePool* vehicles = Vehicles();
    if (vehicles == nullptr) return 0;
    const uint16_t vehicle = NativeId(params[1]);
    // Only the towing vehicle's id is sent. Neither this native nor the attach native changes the
    // stored trailer link.
    if (vehicles->Exists(vehicle)) {
        BitStream bs;
        bs.Write(vehicle);
        SendToStreamers(RPC_TrailerDetach, bs, vehicle);
    }
    return 1;
}

cell n_IsTrailerAttachedToVehicle(VmInstance*, const cell* params) {
    const Vehicle* vehicle = VehicleArg(params[1]);
    // Both 0 and kNoVehicle count as no trailer.
    return vehicle != nullptr && vehicle->GetTrailer() != 0 && vehicle->GetTrailer() != kNoVehicle ? 1 : 0;
}

cell n_GetVehicleTrailer(VmInstance*, const cell* params) {
    const Vehicle* vehicle = VehicleArg(params[1]);
    // The stored trailer id is returned as it is.
    return vehicle != nullptr ? vehicle->GetTrailer() : 0;
}

// DisableRemoteVehicleCollisions(player, disable)
cell n_DisableRemoteVehicleCollisions(VmInstance*, const cell* params) {
    if (NativeConnectedPlayer(params[1]) == nullptr) return 0;
    BitStream bs;
    // Any nonzero disable argument is written as true, so 2 behaves like 1.
    bs.Write(params[2] != 0);
    SendToPlayer(RPC_RemoteVehicleCollisionsDisable, bs, params[1]);
    return 1;
}

// Each row gives the native's name, function, argument list and return description. Only the
// creation rows and GetVehicleComponentType carry a trailing value, and it matches the refusal
// value their descriptions name.
constexpr DocumentedNative kVehicleNatives[] = {
    {"IsValidVehicle", n_IsValidVehicle, "vehicleid", "1 when the vehicle exists, else 0"},
    {"CreateVehicle", n_CreateVehicle,
     "modelid, Float:x, Float:y, Float:z, Float:angle, color1, color2, respawn_delay, addsiren = 0",
     "the vehicle id; 0xFFFF when the model is outside 400 to 611 or every id is in use; 0 for a train "
     "model. respawn_delay in seconds, -1: never",
     kNoVehicle},
    {"DestroyVehicle", n_DestroyVehicle, "vehicleid", "1; 0 when the vehicle does not exist"},
    {"GetVehiclePos", n_GetVehiclePos, "vehicleid, &Float:x, &Float:y, &Float:z",
     "1 and the position written; 0 when the vehicle does not exist"},
    {"SetVehiclePos", n_SetVehiclePos, "vehicleid, Float:x, Float:y, Float:z",
     "1; 0 when the vehicle does not exist"},
    {"GetVehicleZAngle", n_VehicleFloat<&Vehicle::GetZAngle>, "vehicleid, &Float:z_angle",
     "1 and the heading written; 0 when the vehicle does not exist"},
    {"GetVehicleRotationQuat", n_GetVehicleRotationQuat, "vehicleid, &Float:w, &Float:x, &Float:y, &Float:z",
     "1 and the rotation written; 0 when the vehicle does not exist"},
    {"SetVehicleZAngle", n_SetVehicleZAngle, "vehicleid, Float:z_angle",
     "1; 0 when the vehicle does not exist"},
    {"SetVehicleParamsForPlayer", n_SetVehicleParamsForPlayer, "vehicleid, playerid, objective, doorslocked",
     "1; 0 when the vehicle does not exist or the player is not connected"},
    {"ManualVehicleEngineAndLights", n_ManualVehicleEngineAndLights, "",
     "1 (clients learn it when they join)"},
    {"SetVehicleParamsEx", n_SetVehicleParamsEx,
     "vehicleid, engine, lights, alarm, doors, bonnet, boot, objective",
     "1; 0 when the vehicle does not exist"},
    {"GetVehicleParamsEx", n_GetVehicleParamsEx,
     "vehicleid, &engine, &lights, &alarm, &doors, &bonnet, &boot, &objective",
     "1 and the parameters (-1: never set) written; 0 when the vehicle does not exist"},
    {"SetVehicleParamsCarDoors", n_SetVehicleParamsCarDoors,
     "vehicleid, driver, passenger, backleft, backright", "1; 0 when the vehicle does not exist"},
    {"GetVehicleParamsCarDoors", n_GetVehicleParamsCarDoors,
     "vehicleid, &driver, &passenger, &backleft, &backright",
     "1 and the door states (-1: never set) written; 0 when the vehicle does not exist"},
    {"SetVehicleParamsCarWindows", n_SetVehicleParamsCarWindows,
     "vehicleid, driver, passenger, backleft, backright", "1; 0 when the vehicle does not exist"},
    {"GetVehicleParamsCarWindows", n_GetVehicleParamsCarWindows,
     "vehicleid, &driver, &passenger, &backleft, &backright",
     "1 and the window states (-1: never set) written; 0 when the vehicle does not exist"},
    {"SetVehicleToRespawn", n_SetVehicleToRespawn, "vehicleid", "1; 0 when the vehicle does not exist"},
    {"GetVehicleModelInfo", n_GetVehicleModelInfo, "vehiclemodel, infotype, &Float:x, &Float:y, &Float:z",
     "1 and the size or place written; 0 for a model or kind the server does not know"},
    {"RepairVehicle", n_RepairVehicle, "vehicleid", "1; 0 when the vehicle does not exist"},
    {"AddVehicleComponent", n_AddVehicleComponent, "vehicleid, componentid",
     "1 when the vehicle exists (whatever the component); else 0"},
    {"RemoveVehicleComponent", n_RemoveVehicleComponent, "vehicleid, componentid",
     "1; 0 when the vehicle does not exist"},
    {"ChangeVehicleColor", n_ChangeVehicleColor, "vehicleid, color1, color2",
     "1; 0 when the vehicle does not exist"},
    {"ChangeVehiclePaintjob", n_ChangeVehiclePaintjob, "vehicleid, paintjobid",
     "1, also when the vehicle does not exist"},
    {"LinkVehicleToInterior", n_LinkVehicleToInterior, "vehicleid, interiorid",
     "1; 0 when the vehicle does not exist"},
    {"SetVehicleHealth", n_SetVehicleHealth, "vehicleid, Float:health",
     "1; 0 when the vehicle does not exist"},
    {"GetVehicleHealth", n_VehicleFloat<&Vehicle::GetHealth>, "vehicleid, &Float:health",
     "1 and the health written; 0 when the vehicle does not exist"},
    {"AttachTrailerToVehicle", n_AttachTrailerToVehicle, "trailerid, vehicleid",
     "1, also when a vehicle does not exist"},
    {"DetachTrailerFromVehicle", n_DetachTrailerFromVehicle, "vehicleid",
     "1, also when the vehicle does not exist"},
    {"IsTrailerAttachedToVehicle", n_IsTrailerAttachedToVehicle, "vehicleid",
     "1 when the vehicle pulls a trailer, else 0"},
    {"GetVehicleTrailer", n_GetVehicleTrailer, "vehicleid", "the trailer the vehicle pulls; 0 when none"},
    {"SetVehicleNumberPlate", n_SetVehicleNumberPlate, "vehicleid, const numberplate[]",
     "1 for a plate of 1 to 32 characters; 0 when the plate was cleared or the vehicle does not exist"},
    {"GetVehicleModel", n_GetVehicleModel, "vehicleid",
     "the vehicle's model; 0 when the vehicle does not exist"},
    {"GetVehicleParamsSirenState", n_GetVehicleParamsSirenState, "vehicleid",
     "1 siren on, 0 off, -1 never set; 0 when the vehicle does not exist"},
    {"GetVehicleComponentInSlot", n_GetVehicleComponentInSlot, "vehicleid, slot",
     "the component in the slot; 0 when none or the slot is outside 0 to 13"},
    {"GetVehicleComponentType", n_GetVehicleComponentType, "component",
     "the component's slot (0 to 13); -1 outside 1000 to 1193", -1},
    {"GetVehicleDamageStatus", n_GetVehicleDamageStatus, "vehicleid, &panels, &doors, &lights, &tires",
     "1 and the damage states written; 0 when the vehicle does not exist"},
    {"UpdateVehicleDamageStatus", n_UpdateVehicleDamageStatus, "vehicleid, panels, doors, lights, tires",
     "1; 0 when the vehicle does not exist"},
    {"AddStaticVehicle", n_AddStaticVehicle,
     "modelid, Float:spawn_x, Float:spawn_y, Float:spawn_z, Float:z_angle, color1, color2",
     "the vehicle id; 0xFFFF when refused (as CreateVehicle)", kNoVehicle},
    {"AddStaticVehicleEx", n_AddStaticVehicleEx,
     "modelid, Float:spawn_x, Float:spawn_y, Float:spawn_z, Float:z_angle, color1, color2, respawn_delay, "
     "addsiren = 0",
     "the vehicle id; 0xFFFF when refused (as CreateVehicle)", kNoVehicle},
    {"DisableRemoteVehicleCollisions", n_DisableRemoteVehicleCollisions, "playerid, disable",
     "1; 0 when the player is not connected"},
};

}  // namespace

// The table is a template argument, so its row count is fixed at compile time when it is handed to
// the script layer.
ScriptNativeRows VehicleNatives() { return CountCheckedRows<kVehicleNatives>(); }

}  // namespace velt
