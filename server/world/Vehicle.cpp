/*
 * Holds one vehicle's state and keeps clients in step with it. Sync and script calls change the
 * stored state and send the matching message to the players streaming the vehicle, and every
 * position change is noted in the vehicle grid. Mod, paintjob and respray requests from a player
 * are first put to the scripts through ScriptsAgree. Process, driven by the caller with a random
 * source, raises the death callback and respawns the vehicle. Once retired_ is set, no message
 * goes out and the grid is left alone.
 */
#include "server/world/Vehicle.h"

#include <cmath>
#include <cstring>

#include "net/util/BitStream.h"
#include "server/game/GameServer.h"
#include "server/game/Player.h"
#include "server/game/PlayerPool.h"
#include "server/game/StreamingIndexes.h"
#include "server/runtime/RaiseCallback.h"
#include "server/runtime/ScriptServices.h"
#include "server/shared/GameRpc.h"

namespace velt {

namespace {

// For example, component 1010 is stored as 11 and read back as 11 + 999 = 1010; 0 marks an empty
// slot.
constexpr int kComponentByteOffset = 999;  // a slot holds component - 999

void WriteVector(BitStream& bs, const Vector3& v) {
    bs.Write(v.x);
    bs.Write(v.y);
    bs.Write(v.z);
}

Matrix4 SpawnMatrix(const Vector3& position) {
    Matrix4 m;
    // Only the position row is set; the rest is Matrix4's default.
    m.pos = {position.x, position.y, position.z, 0.0f};
    return m;
}

}  // namespace

Vehicle::Vehicle(GameServer& server, uint16_t id, int32_t model, const Vector3& position, float angle,
                 int32_t colour1, int32_t colour2, int32_t respawnDelay)
    : server_(server),
      id_(id),
      model_(model),
      position_(position),
      matrix_(SpawnMatrix(position)),
      spawnPosition_(position),
      spawnAngle_(angle),
      colour1_(colour1),
      colour2_(colour2),
      respawnDelay_(respawnDelay) {
    // lastSpawn_ starts at creation, so the idle respawn waits kVehicleMinIdleMs from then.
    lastSpawn_ = Now();
    NoteGridPosition();
}

uint32_t Vehicle::Now() const { return server_.GetTickMs(); }

void Vehicle::NoteGridPosition() {
    // A deleted vehicle's id may already be a new one's.
    if (!retired_) server_.StreamIndexes().vehicleGrid.Place(id_, position_.x, position_.y);
}

void Vehicle::SetPosition(const Vector3& position) {
    position_ = position;
    // matrix_.pos is kept equal to position_, since SpawnForPlayer sends the matrix position.
    matrix_.pos.x = position.x;
    matrix_.pos.y = position.y;
    matrix_.pos.z = position.z;
    NoteGridPosition();
}

int32_t Vehicle::GetComponentInSlot(int slot) const {
    // Out-of-range slots and empty ones both give 0.
    if (slot < 0 || slot >= kComponentSlots || components_[slot] == 0) return 0;
    return int32_t(components_[slot]) + kComponentByteOffset;
}

// ---- seats ------------------------------------------------------------------------------------

uint16_t Vehicle::FindDriver() const {
    // Scans every connected player id up to the pool's upper index and returns the first one
    // driving this vehicle; 0xFFFF if none or there is no pool.
    PlayerPool* pool = server_.GetPlayerPool();
    if (pool == nullptr) return 0xFFFF;
    for (int32_t i = 0; i <= pool->GetUpperIndex(); ++i) {
        const uint16_t id = uint16_t(i);
        const Player* p = pool->IsConnected(id) ? pool->GetAt(id) : nullptr;
        if (p != nullptr && p->GetState() == PLAYER_STATE_DRIVER && p->GetVehicleId() == id_) return id;
    }
    return 0xFFFF;
}

bool Vehicle::IsOccupied() const {
    PlayerPool* pool = server_.GetPlayerPool();
    if (pool == nullptr) return false;
    for (int32_t i = 0; i <= pool->GetUpperIndex(); ++i) {
        const uint16_t id = uint16_t(i);
        const Player* p = pool->IsConnected(id) ? pool->GetAt(id) : nullptr;
        // A matching vehicle id counts only in the driver or passenger state.
        if (p == nullptr || p->GetVehicleId() != id_) continue;
        if (p->GetState() == PLAYER_STATE_DRIVER || p->GetState() == PLAYER_STATE_PASSENGER) return true;
    }
    return false;
}

bool Vehicle::PlayerStreamsMe(uint16_t player) const {
    PlayerPool* pool = server_.GetPlayerPool();
    const Player* p = pool != nullptr && pool->IsConnected(player) ? pool->GetAt(player) : nullptr;
    // False when there is no pool or the player is not connected.
    return p != nullptr && p->Streaming().IsVehicleStreamedIn(id_);
}

// ---- geometry ---------------------------------------------------------------------------------

float Vehicle::GetZAngle() const {
    // With the up vector at zero in x and y no heading can be read, so the spawn angle is
    // returned.
    if (matrix_.up.x == 0.0f && matrix_.up.y == 0.0f) return spawnAngle_;
    return FacingAngleFromUp(matrix_.up.x, matrix_.up.y);
}

// Train engines always stream in at their spawn angle; other vehicles use the current heading.
float Vehicle::StreamInAngle() const { return IsTrainEngine(model_) ? spawnAngle_ : GetZAngle(); }

float Vehicle::GetSquaredDistanceFromPoint(const Vector3& point) const {
    const float dx = position_.x - point.x, dy = position_.y - point.y, dz = position_.z - point.z;
    return dx * dx + dy * dy + dz * dz;
}

float Vehicle::GetSquaredDistance2DFromPoint(float x, float y) const {
    const float dx = position_.x - x, dy = position_.y - y;
    return dx * dx + dy * dy;
}

float Vehicle::GetDistanceFromPoint(const Vector3& point) const {
    return std::sqrt(GetSquaredDistanceFromPoint(point));
}

// ---- synchronisation ----------------------------------------------------------------------------

void Vehicle::UpdateFromSync(uint16_t player, const Matrix4& matrix, float health, uint16_t trailer,
                             bool storeHealth) {
    // Sync from a player who does not stream the vehicle is dropped whole; player 0xFFFF skips the
    // check.
    if (player != 0xFFFF && !PlayerStreamsMe(player)) return;
    driver_ = player;
    matrix_ = matrix;
    position_ = {matrix.pos.x, matrix.pos.y, matrix.pos.z};
    NoteGridPosition();
    if (storeHealth) {
        // Only a sync that stores health marks the vehicle used and refreshes lastUpdate_, the
        // clock the idle respawn measures from.
        used_ = true;
        health_ = health;
        lastUpdate_ = Now();
    }
    // Trailer ids outside 1 to 1999 are stored as 0.
    trailer_ = trailer >= 1 && trailer < 2000 ? trailer : 0;
    // health_ is tested even when this sync did not store it, so an earlier zero health still
    // marks death, with this player as killer.
    if (health_ <= 0.0f) {
        dead_ = true;
        killer_ = player;
    }
}

void Vehicle::MarkDestroyed(uint16_t killer) {
    dead_ = true;
    killer_ = killer;
}

void Vehicle::SetSirenState(uint16_t player, uint8_t state) {
    // A repeated state raises no callback.
    if (state == sirenState_) return;
    sirenState_ = state;
    // Any nonzero state sets the siren param to 1.
    params_[VEHICLE_PARAM_SIREN] = state != 0 ? 1 : 0;
    const uint16_t vehicle = id_;
    RaiseCallback(
        server_, {.stop = CallbackStop::AtNonZero}, [&] { return PlayerStillConnected(player); },
        [&](auto& side) { return side.OnVehicleSirenStateChange(player, vehicle, state); });
}

void Vehicle::ResetDoorParams() {
    // Sets the four door params from VEHICLE_PARAM_CAR_DOORS on to -1, the value SpawnForPlayer
    // treats as unset.
    for (int i = 0; i < 4; ++i) params_[VEHICLE_PARAM_CAR_DOORS + i] = -1;
}

// ---- messages ---------------------------------------------------------------------------------

void Vehicle::SendToStreamers(uint8_t rpcId, const BitStream& bs, uint16_t exceptPlayer) {
    if (retired_) return;
    server_.SendRpcToPlayersStreamingVehicle(rpcId, &bs, id_, exceptPlayer, RpcChannel::World);
}

void Vehicle::SpawnForPlayer(uint16_t to) {
    if (retired_) return;
    BitStream bs;
    bs.Write(id_);
    bs.Write(model_);
    bs.Write(matrix_.pos.x);
    bs.Write(matrix_.pos.y);
    bs.Write(matrix_.pos.z);
    // The heading comes from StreamInAngle, so trains ignore their synced rotation.
    bs.Write(StreamInAngle());
    // Colours and interior are each cut to one byte.
    bs.Write(uint8_t(colour1_));
    bs.Write(uint8_t(colour2_));
    bs.Write(health_);
    bs.Write(uint8_t(interior_));
    bs.Write(damage_.doors);
    bs.Write(damage_.panels);
    bs.Write(damage_.lights);
    bs.Write(damage_.tyres);
    bs.Write(uint8_t(sirenEnabled_ ? 1 : 0));
    for (uint8_t slot : components_) bs.Write(slot);
    bs.Write(paintjob_);
    bs.Write(respray1_);
    bs.Write(respray2_);
    server_.SendRpcToPlayer(RPC_VehicleStreamIn, &bs, to, RpcChannel::World);

    // The plate goes as a separate message only when set, with its length as one byte.
    if (!plate_.empty()) {
        BitStream plate;
        plate.Write(id_);
        plate.Write(uint8_t(plate_.size()));
        plate.WriteBytes(plate_.data(), int32_t(plate_.size()));
        server_.SendRpcToPlayer(RPC_NumberPlateSet, &plate, to, RpcChannel::World);
    }
    bool paramsSet = false;
    // Params go only when at least one is not -1.
    for (int8_t p : params_) paramsSet = paramsSet || p != -1;
    if (paramsSet) {
        BitStream params;
        params.Write(id_);
        for (int8_t p : params_) params.Write(p);
        server_.SendRpcToPlayer(RPC_VehicleParamsExSet, &params, to, RpcChannel::World);
    }
}

void Vehicle::SendPosition(uint16_t to, const Vector3& position) {
    if (retired_) return;
    BitStream bs;
    bs.Write(id_);
    WriteVector(bs, position);
    server_.SendRpcToPlayer(RPC_VehiclePosSet, &bs, to, RpcChannel::World);
}

void Vehicle::SetHealth(float health) {
    BitStream bs;
    bs.Write(id_);
    bs.Write(health);
    SendToStreamers(RPC_VehicleHealthSet, bs, 0xFFFF);
    health_ = health;
}

void Vehicle::UpdateDamageStatus(uint16_t player, const VehicleDamage& damage) {
    // Stored before the callback, so scripts reading the damage see the reported state.
    damage_ = damage;
    if (player != 0xFFFF) {
        const uint16_t vehicle = id_;
        RaiseCallback(server_, {}, NoPlayerToLose,
                      [&](auto& side) { return side.OnVehicleDamageStatusUpdate(vehicle, player); });
    }
    // A script may have changed the damage again meanwhile: its state is what goes out.
    BitStream bs;
    bs.Write(id_);
    bs.Write(damage_.panels);
    bs.Write(damage_.doors);
    bs.Write(damage_.lights);
    bs.Write(damage_.tyres);
    SendToStreamers(RPC_VehicleDamageStatus, bs, player);
}

void Vehicle::Repair() {
    // Full health, no damage, bonnet and boot 0, doors back to -1; the other params stay as they
    // were.
    SetHealth(kVehicleFullHealth);
    UpdateDamageStatus(0xFFFF, VehicleDamage{});
    params_[VEHICLE_PARAM_BONNET] = 0;
    params_[VEHICLE_PARAM_BOOT] = 0;
    ResetDoorParams();
}

template <class Call>
bool Vehicle::ScriptsAgree(uint16_t player, Call&& call) {
    // refused records a zero from any script that ran, whatever the overall outcome says.
    bool refused = false;
    const CallbackOutcome outcome = RaiseCallback(
        server_, {.gameModeFirst = true}, [&] { return PlayerStillConnected(player); },
        [&](auto& side) {
            const int32_t result = call(side);
            if (result == 0) refused = true;
            return result;
        });
    // Agreement also needs the second side not skipped, the player still connected and the vehicle
    // not retired by a callback.
    return !refused && !outcome.secondSkipped && PlayerStillConnected(player) && !retired_;
}

bool Vehicle::PlayerStillConnected(uint16_t player) const {
    PlayerPool* pool = server_.GetPlayerPool();
    return pool != nullptr && pool->IsConnected(player);
}

void Vehicle::SendModEvent(uint16_t player, uint32_t type, uint32_t value1, uint32_t value2) {
    BitStream bs;
    bs.Write(player);
    bs.Write(type);
    bs.Write(uint32_t(id_));
    bs.Write(value1);
    bs.Write(value2);
    SendToStreamers(RPC_VehicleModEvent, bs, player);
}

int Vehicle::AddComponent(uint16_t player, int32_t component) {
    // A part that does not fit the model is refused before any script hears of it.
    if (!ComponentFitsModel(component, model_)) return 0;
    if (player != 0xFFFF) {
        const uint16_t vehicle = id_;
        const bool agreed =
            ScriptsAgree(player, [&](auto& side) { return side.OnVehicleMod(player, vehicle, component); });
        if (!agreed) {
            // The buyer's client fitted the part already: it takes it off again.
            if (!PlayerStillConnected(player)) return 0;
            BitStream bs;
            bs.Write(vehicle);
            bs.Write(uint16_t(component));
            server_.SendRpcToPlayer(RPC_VehicleComponentRemove, &bs, player, RpcChannel::World);
            return 0;
        }
    }
    const int slot = ComponentSlot(component);
    // A part whose slot is not stored is neither kept nor announced, even after the scripts
    // agreed.
    if (slot == kUnstoredComponentSlot) return 0;
    components_[slot] = uint8_t(component - kComponentByteOffset);
    SendModEvent(player, VEHICLE_MOD_COMPONENT, uint32_t(component), 0);
    return 1;
}

void Vehicle::RemoveComponent(uint16_t player, int32_t component) {
    const int slot = ComponentSlot(component);
    // Only removed when that exact part is in its slot.
    if (slot < 0 || GetComponentInSlot(slot) != component) return;
    BitStream bs;
    bs.Write(id_);
    bs.Write(uint16_t(component));
    SendToStreamers(RPC_VehicleComponentRemove, bs, player);
    components_[slot] = 0;
}

void Vehicle::ChangePaintjob(uint16_t player, uint8_t paintjob) {
    if (player != 0xFFFF) {
        // A player's paintjob request is dropped whole when the game mode or the filter scripts
        // are missing.
        if (server_.GetGameMode() == nullptr || server_.GetFilterScripts() == nullptr) return;
        const uint16_t vehicle = id_;
        if (!ScriptsAgree(player,
                          [&](auto& side) { return side.OnVehiclePaintjob(player, vehicle, paintjob); }))
            return;
    }
    // Stored one higher, so 0 means none: paintjob 2 is kept as 3 while the event carries 2.
    paintjob_ = uint8_t(paintjob + 1);
    SendModEvent(player, VEHICLE_MOD_PAINTJOB, paintjob, 0);
}

void Vehicle::ChangeColor(uint16_t player, int32_t colour1, int32_t colour2) {
    if (player != 0xFFFF) {
        const uint16_t vehicle = id_;
        if (!ScriptsAgree(
                player, [&](auto& side) { return side.OnVehicleRespray(player, vehicle, colour1, colour2); }))
            return;
    }
    respray1_ = colour1;
    respray2_ = colour2;
    SendModEvent(player, VEHICLE_MOD_RESPRAY, uint32_t(colour1), uint32_t(colour2));
}

void Vehicle::SetParams(const VehicleParams& params) {
    params_ = params;
    BitStream bs;
    bs.Write(id_);
    for (int8_t p : params_) bs.Write(p);
    SendToStreamers(RPC_VehicleParamsExSet, bs, 0xFFFF);
}

void Vehicle::SetNumberPlate(const char* text) {
    // Null clears the plate; a text longer than kMaxNumberPlate is ignored and the old plate kept.
    if (text == nullptr) {
        plate_.clear();
        return;
    }
    const size_t length = std::strlen(text);
    if (length <= kMaxNumberPlate) plate_.assign(text, length);
}

// ---- life -------------------------------------------------------------------------------------

void Vehicle::Process(const std::function<int()>& random) {
    // A dead vehicle waits for its death to be handled: an idle respawn now would bring it back
    // before the scripts ever heard of the death.
    if (!deathHandled_ && !dead_ && respawnDelay_ > 0 && random() % 20 == 0) {
        // The idle check runs on about one pass in twenty and ends that pass.
        CheckIdleRespawn();
        return;
    }
    if (!dead_) return;
    if (!deathHandled_) {
        // The death callback is raised once per death; lastUpdate_ now starts the wait before
        // respawn.
        deathHandled_ = true;
        lastUpdate_ = Now();
        if (server_.GetGameMode() != nullptr && server_.GetFilterScripts() != nullptr) {
            const uint16_t vehicle = id_, killer = killer_;
            RaiseCallback(server_, {}, NoPlayerToLose,
                          [&](auto& side) { return side.OnVehicleDeath(vehicle, killer); });
            // A callback may have retired the vehicle; then nothing more is done.
            if (retired_) return;
        }
    }
    // The signed cast keeps the gap right across a tick wrap: from 0xFFFFFF00 to 0x100 is 512 ms.
    if (random() % 20 == 0 && int32_t(Now() - lastUpdate_) > int32_t(kVehicleRespawnAfterDeathMs)) Respawn();
}

void Vehicle::CheckIdleRespawn() {
    // Rail vehicles, and vehicles no health-storing sync has touched, are never idle-respawned.
    if (IsRailVehicle(model_) || !used_) return;
    const uint32_t now = Now();
    if (int32_t(now - lastSpawn_) < int32_t(kVehicleMinIdleMs) || IsOccupied()) return;
    // respawnDelay_ is compared with the time since the last health-storing sync.
    if (int32_t(now - lastUpdate_) >= respawnDelay_) Respawn();
}

void Vehicle::Respawn() {
    matrix_ = SpawnMatrix(spawnPosition_);
    position_ = spawnPosition_;
    NoteGridPosition();
    velocity_ = {};
    angularVelocity_ = {};
    health_ = kVehicleFullHealth;
    damage_ = {};
    components_.fill(0);
    paintjob_ = 0;
    respray1_ = respray2_ = -1;
    params_ = kUnsetVehicleParams;
    // Clearing dead_ and deathHandled_ together readies Process for the next death.
    dead_ = deathHandled_ = used_ = false;
    lastSpawn_ = lastUpdate_ = Now();
    // The next streaming pass of each player streams it in again, as it now is.
    if (PlayerPool* pool = server_.GetPlayerPool()) pool->StreamOutVehicleForAll(id_);
    // A retired vehicle is still reset and streamed out but raises no spawn callback.
    if (retired_) return;
    if (server_.GetGameMode() != nullptr && server_.GetFilterScripts() != nullptr) {
        const uint16_t vehicle = id_;
        RaiseCallback(server_, {}, NoPlayerToLose, [&](auto& side) { return side.OnVehicleSpawn(vehicle); });
    }
}

}  // namespace velt
