/*
 * Keeps the server's state for one player. Each Store method takes a record that passed the packet
 * checks, copies it into the sync state, updates position, health, weapon, keys and state, and
 * marks what the next pass relays to his streamers. Tick advances the clock and the download, then
 * relays pending records and resyncs the clock. Position updates, key and state changes and death
 * raise script callbacks that can retire the player, so most steps after such a call check
 * retired_ and stop. Sends go through SendRpcToSelf and SendRpcToStreamers, which drop everything
 * once he is retired.
 */
#include "server/game/Player.h"

#include <cmath>

#include "net/peer/NetServerInterface.h"
#include "net/util/BitStream.h"
#include "server/console/ConsoleVariables.h"
#include "server/console/Log.h"
#include "server/game/FileDownload.h"
#include "server/game/GameServer.h"
#include "server/game/PlayerPool.h"
#include "server/game/WeaponNames.h"
#include "server/runtime/RaiseCallback.h"
#include "server/runtime/ScriptServices.h"
#include "server/shared/GameRpc.h"
#include "server/shared/VectorWire.h"
#include "server/world/ObjectPool.h"
#include "server/world/PlayerLabelPool.h"
#include "server/world/PlayerTextDrawPool.h"
#include "server/world/VehiclePool.h"

namespace velt {

namespace {

// How long, in ms, UpdatePosition ignores client positions farther than the stream distance from a
// position the server set; after that the client's position is taken whatever its distance.
constexpr uint32_t kServerPositionHoldMs = 5000;
// Upper bound on the squared length of the aim record's camera front vector, allowing slack around
// a unit vector (a length up to about 1.22).
constexpr float kMaxAimFrontSquared = 1.5f;

// Squared Euclidean distance, which callers compare with squared bounds or root themselves; for
// example (0,0,0) and (1,2,2) give 9.
float Squared3D(const Vector3& a, const Vector3& b) {
    float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

}  // namespace

// ---- construction ---------------------------------------------------------------------------

Player::Player(GameServer& server)
    : server_(server),
      streaming_(server, *this),
      checkpoints_(server, *this),
      attachedObjects_(server, *this),
      clock_(*this) {
    // Created before Reset, which does not remake it, so SetId can hand it the owner id.
    download_ = std::make_unique<FileDownload>(server_);
    // Reset also creates the text-draw and label pools, so every constructed Player has them, made
    // with the id kNoPlayer until SetId.
    Reset();
}

Player::~Player() = default;

void Player::SetId(uint16_t id) {
    id_ = id;
    // The pools were made with the previous id, so each is told the new one here.
    if (textDraws_) textDraws_->SetOwner(id);
    if (labels_) labels_->SetOwner(id);
    if (download_) download_->SetOwner(id);
    streaming_.UpdateGridEntry();
}

uint32_t Player::Now() const { return server_.GetTickMs(); }

void Player::Reset() {
    sync_.Reset();
    // All four camera targets go back to kNoPlayer with targeting off, so StoreCameraTarget
    // ignores reports until EnableCameraTarget(true).
    cameraTargets_.fill(kNoPlayer);
    cameraTargetEnabled_ = false;
    vehicleId_ = 0;
    seat_ = 0;
    health_ = armour_ = 0.0f;
    rotation_ = {};
    state_ = PLAYER_STATE_NONE;
    streaming_.UpdateGridEntry();
    streaming_.Reset();
    checkpoints_.Reset();
    weapons_.Reset();
    attachedObjects_.Reset();
    recording_.Close();
    recordingStart_ = 0;
    fightingStyle_ = 4;
    wantedLevel_ = 0;
    clock_.Reset();
    controllable_ = true;
    serverPositionSet_ = false;
    dialogId_ = 0;
    // The old labels are deleted on the client as their pool goes.
    const OwnerSend toSelf = [this](uint8_t rpcId, const BitStream& bs) { SendRpcToSelf(rpcId, bs); };
    // Both pools send through toSelf, so once the player is retired their sends are dropped by
    // SendRpcToSelf.
    textDraws_ = std::make_unique<PlayerTextDrawPool>(id_, toSelf);
    labels_ = std::make_unique<PlayerLabelPool>(id_, toSelf);
    variables_.Release();
}

// ---- helpers --------------------------------------------------------------------------------

void Player::SendRpcToSelf(uint8_t rpcId, const BitStream& bs, RpcChannel channel) {
    // A retired player's record stays readable until freed, so every send through here becomes a
    // no-op after Retire.
    if (retired_) return;
    server_.SendRpcToPlayer(rpcId, &bs, id_, channel);
}

void Player::SendRpcToStreamers(uint8_t rpcId, const BitStream& bs, RpcChannel channel) {
    if (retired_) return;
    server_.SendRpcToPlayersStreamingPlayer(rpcId, &bs, id_, channel);
}

// ---- stores ---------------------------------------------------------------------------------

void Player::StoreKeys(uint16_t leftRight, uint16_t upDown, uint32_t keyState) {
    // The key axes arrive unsigned and are stored as signed 16-bit values, so 0xFF80 becomes -128.
    sync_.leftRightKeys = int16_t(leftRight);
    sync_.upDownKeys = int16_t(upDown);
    sync_.keyState = keyState;
    // Unchanged keys end here, with no callback.
    if (sync_.keyState == sync_.previousKeyState) return;
    const uint32_t now = sync_.keyState, old = sync_.previousKeyState;
    // Remembered first, so a callback that stores another record sees this change as done.
    sync_.previousKeyState = now;
    // The game mode hears the change first; now and old are copied into locals so the callback
    // reports them as they were before any handler stores another record.
    RaiseAbout(server_, *this,
               [&](auto& side) { return side.OnPlayerKeyStateChange(id_, int32_t(now), int32_t(old)); },
               {.gameModeFirst = true});
}

void Player::StoreOnFootSync(const OnFootSyncRecord& record) {
    vehicleId_ = 0;
    sync_.onFoot = record;
    UpdatePosition(record.position.x, record.position.y, record.position.z, false);
    // UpdatePosition can run streaming or checkpoint callbacks that retire the player; then
    // nothing more is stored or marked for relay.
    if (retired_) return;
    sync_.pendingRelay = RELAY_ONFOOT;
    rotation_ = record.rotation;
    RotationMatrix m = QuaternionToMatrix(record.rotation);
    // The facing angle comes from the up row of the record's rotation matrix.
    facingAngle_ = FacingAngleFromUp(m.up.x, m.up.y);
    health_ = float(record.health);
    armour_ = float(record.armour);
    // Only the low six bits name the weapon: a byte of 0xC5 arms weapon 5.
    SetArmedWeapon(uint8_t(record.weaponId & 0x3F));
    velocity_ = record.velocity;
    StoreKeys(record.lrKeys, record.udKeys, KeyStateOf(record.keys, record.additionalKeys));
    if (retired_) return;
    SetState(PLAYER_STATE_ONFOOT);
    if (retired_) return;
    // The checks below act on the stored copy, because that copy is what gets relayed and
    // recorded.
    OnFootSyncRecord& stored = sync_.onFoot;
    // Surfing ids 2000 to 3999 name object id minus 2000, so 2015 is object 15; if that object
    // does not exist, the surf is cleared and not relayed.
    if (stored.surfingId >= 2000 && stored.surfingId < 4000) {
        ObjectPool* objects = server_.GetObjectPool();
        if (objects == nullptr || !objects->Exists(uint16_t(stored.surfingId - 2000))) {
            stored.surfingId = kNoSyncId;
            stored.surfingOffset = {};
        }
    }
    // Recording times are ms since recordingStart_; unsigned subtraction still gives the elapsed
    // time across a tick wrap.
    if (recording_.IsOpen() && recording_.Type() == RECORDING_ONFOOT)
        recording_.Append(Now() - recordingStart_, stored);
}

void Player::StoreInCarSync(const InCarSyncRecord& record) {
    VehiclePool* vehicles = server_.GetVehiclePool();
    // A driver record for a vehicle not streamed in for this player is not stored and cancels any
    // pending relay.
    if (vehicles == nullptr || !streaming_.IsVehicleStreamedIn(record.vehicleId)) {
        sync_.pendingRelay = RELAY_NONE;
        return;
    }
    vehicleId_ = record.vehicleId;
    // A driver record always means seat 0.
    seat_ = 0;
    sync_.inCar = record;
    UpdatePosition(record.position.x, record.position.y, record.position.z, false);
    if (retired_) return;
    health_ = float(record.playerHealth);
    armour_ = float(record.armour);
    SetArmedWeapon(uint8_t(record.weaponId & 0x3F));
    sync_.pendingRelay = RELAY_DRIVER;
    // The pool is read again after UpdatePosition and its callbacks instead of reusing the earlier
    // pointer.
    if ((vehicles = server_.GetVehiclePool()) != nullptr)
        vehicles->ApplyDriverSync(record.vehicleId, id_, record);
    if (retired_) return;
    StoreKeys(record.lrKeys, record.udKeys, KeyStateOf(record.keys, record.additionalKeys));
    if (retired_) return;
    SetState(PLAYER_STATE_DRIVER);
    if (retired_) return;
    if (recording_.IsOpen() && recording_.Type() == RECORDING_DRIVER)
        recording_.Append(Now() - recordingStart_, sync_.inCar);
}

void Player::StorePassengerSync(const PassengerSyncRecord& record) {
    vehicleId_ = record.vehicleId;
    VehiclePool* vehicles = server_.GetVehiclePool();
    Vector3 vehiclePosition;
    // A passenger's position is the vehicle's, not the record's; if the pool cannot give that
    // position, the record is dropped before it is stored.
    if (vehicles == nullptr || !vehicles->GetPosition(record.vehicleId, vehiclePosition)) return;
    sync_.passenger = record;
    UpdatePosition(vehiclePosition.x, vehiclePosition.y, vehiclePosition.z, false);
    if (retired_) return;
    if ((vehicles = server_.GetVehiclePool()) != nullptr) vehicles->ApplyPassengerSync(record.vehicleId, id_);
    health_ = float(record.health);
    armour_ = float(record.armour);
    SetArmedWeapon(uint8_t(record.weaponId & 0x3F));
    sync_.pendingRelay = RELAY_PASSENGER;
    // The seat is the low six bits, so 0x42 gives seat 2.
    seat_ = uint8_t(record.seat & 0x3F);
    StoreKeys(record.lrKeys, record.udKeys, KeyStateOf(record.keys, record.additionalKeys));
    if (retired_) return;
    SetState(PLAYER_STATE_PASSENGER);
}

void Player::StoreSpectatorSync(const SpectatorSyncRecord& record) {
    vehicleId_ = 0;
    sync_.spectator = record;
    UpdatePosition(record.position.x, record.position.y, record.position.z, false);
    if (retired_) return;
    // Spectator records carry no additional keys, so 0 is passed for them.
    StoreKeys(record.lrKeys, record.udKeys, KeyStateOf(record.keys, 0));
    if (retired_) return;
    SetState(PLAYER_STATE_SPECTATING);
}

void Player::StoreAimSync(const AimSyncRecord& record) {
    sync_.aim = record;
    // A front vector that is no direction, or a camera outside the world, is not passed on.
    float front = VectorLengthSquared(record.cameraFront);
    if (front > 0.0f && front < kMaxAimFrontSquared && IsValidPosition(record.cameraPosition))
        sync_.aimPending = true;
}

void Player::StoreTrailerSync(const TrailerSyncRecord& record) {
    // The record is stored even when rejected below; only trailerPending leads to a relay.
    sync_.trailer = record;
    VehiclePool* vehicles = server_.GetVehiclePool();
    // Only a driver whose own in-car record names this same trailer, and only while it exists, may
    // update it.
    if (state_ != PLAYER_STATE_DRIVER || record.trailerId != sync_.inCar.trailerId || vehicles == nullptr ||
        !vehicles->Exists(record.trailerId))
        return;
    vehicles->ApplyTrailerSync(record.trailerId, id_, sync_.inCar.rotation, record);
    // Either side may keep the trailer's record from being passed on.
    const CallbackOutcome update =
        RaiseAbout(server_, *this, [&](auto& side) { return side.OnTrailerUpdate(id_, record.trailerId); },
                   {.stop = CallbackStop::AtZero, .initial = 1});
    // It is also not relayed when the second side was skipped, or when a callback retired the
    // player.
    if (update.secondSkipped || retired_ || update.result == 0) return;
    sync_.trailerPending = true;
}

int Player::StoreUnoccupiedSync(const UnoccupiedSyncRecord& record) {
    VehiclePool* vehicles = server_.GetVehiclePool();
    if (vehicles == nullptr || !vehicles->Exists(record.vehicleId)) return 0;
    sync_.unoccupied = record;
    // Returning 1 tells the caller the record was accepted and marked for relay.
    sync_.unoccupiedPending = true;
    return 1;
}

void Player::StoreCameraTarget(uint16_t object, uint16_t vehicle, uint16_t player, uint16_t actor) {
    // While targeting is off the report is ignored and the targets stay at kNoPlayer.
    if (cameraTargetEnabled_) cameraTargets_ = {object, vehicle, player, actor};
}

// ---- setters --------------------------------------------------------------------------------

void Player::SetState(uint8_t state) {
    // Setting the current state again raises nothing.
    if (state == state_) return;
    uint8_t old = state_;
    state_ = state;
    streaming_.UpdateGridEntry();
    RaiseAbout(server_, *this, [&](auto& side) { return side.OnPlayerStateChange(id_, state, old); });
}

int Player::SetArmedWeapon(uint8_t weapon) {
    const int slot = weapons_.Arm(weapon);
    // The record keeps the two key bits of its weapon byte, not the unknown weapon.
    if (slot < 0) sync_.onFoot.weaponId = 0;
    return slot;
}

void Player::Spawn() {
    // Without spawn information a spawn does nothing.
    if (!spawnInfoSet_) return;
    // He is streamed out for everyone first; this may retire him, which ends the spawn.
    if (PlayerPool* pool = server_.GetPlayerPool()) pool->StreamOutPlayerForAll(id_);
    if (retired_) return;
    attachedObjects_.RemoveAll();
    // The stored on-foot position and position_ move to the spawn point without UpdatePosition, so
    // no streaming pass or checkpoint check runs here.
    sync_.onFoot.position = spawnInfo_.position;
    position_ = spawnInfo_.position;
    positionTime_ = Now();
    streaming_.UpdateGridEntry();
    controllable_ = true;
    vehicleId_ = 0;
    weapons_.Disarm();
    // The state change comes last, so its callback sees the spawn position, no vehicle and no
    // weapon.
    SetState(PLAYER_STATE_SPAWNED);
}

void Player::SetSpawnInfo(const SpawnInfo& info) {
    spawnInfo_ = info;
    spawnInfoSet_ = true;
}

void Player::Die(int32_t reason, uint16_t killer) {
    // The state becomes wasted before the death callback, and each of the two callbacks may retire
    // him, which stops the relay and log.
    SetState(PLAYER_STATE_WASTED);
    if (retired_) return;
    RaiseAbout(server_, *this, [&](auto& side) { return side.OnPlayerDeath(id_, killer, reason); });
    if (retired_) return;
    BitStream bs;
    bs.Write(id_);
    server_.SendRpcToAll(RPC_PlayerDeath, &bs, id_, RpcChannel::World);
    PlayerPool* pool = server_.GetPlayerPool();
    if (pool != nullptr && server_.Settings().chatLogging != 0) {
        // With no killer the log shows the reason number; otherwise the reason is read as a weapon
        // for its name.
        if (killer == kNoPlayer)
            LogPrintf("[death] %s died %d", pool->GetName(id_), reason);
        else
            LogPrintf("[kill] %s killed %s %s", pool->GetName(killer), pool->GetName(id_),
                      GetWeaponName(uint32_t(reason)));
    }
    streaming_.StreamOutAllPickups();
}

void Player::EnterVehicle(uint16_t vehicle, uint8_t passenger) {
    // The callback's result is not used: the enter goes to the streamers whatever the scripts
    // return, and is dropped only when he is retired.
    RaiseAbout(server_, *this,
               [&](auto& side) { return side.OnPlayerEnterVehicle(id_, vehicle, passenger); });
    BitStream bs;
    bs.Write(id_);
    bs.Write(vehicle);
    bs.Write(passenger);
    SendRpcToStreamers(RPC_VehicleEnter, bs);
}

void Player::ExitVehicle(uint16_t vehicle) {
    RaiseAbout(server_, *this, [&](auto& side) { return side.OnPlayerExitVehicle(id_, vehicle); });
    BitStream bs;
    bs.Write(id_);
    bs.Write(vehicle);
    SendRpcToStreamers(RPC_VehicleExit, bs);
}

void Player::EnterExitModShop(int32_t enter, int32_t interior) {
    // Any nonzero enter counts as being inside.
    inModShop_ = enter != 0;
    RaiseAbout(server_, *this, [&](auto& side) { return side.OnEnterExitModShop(id_, enter, interior); });
    BitStream bs;
    bs.Write(id_);
    bs.Write(uint32_t(4));
    bs.Write(uint32_t(vehicleId_));
    bs.Write(uint32_t(enter));
    bs.Write(uint32_t(interior));
    SendRpcToStreamers(RPC_VehicleModEvent, bs);
}

void Player::SetColor(uint32_t colour) {
    // The colour is stored even for a retired player, so it stays readable, but nothing is sent
    // then.
    colour_ = colour;
    if (retired_) return;
    BitStream bs;
    bs.Write(id_);
    bs.Write(colour);
    server_.SendRpcToAll(RPC_PlayerColorSet, &bs, kNoPlayer, RpcChannel::World);
}

void Player::SetSkillLevel(int32_t skill, uint16_t level) {
    // A level the weapons part rejects sends nothing.
    if (!weapons_.SetSkillLevel(skill, level)) return;
    BitStream bs;
    bs.Write(id_);
    bs.Write(uint32_t(skill));
    bs.Write(level);
    SendRpcToSelf(RPC_SkillLevelSet, bs);
    // Others hear the change only while he is in the world, neither before any state nor while
    // spectating.
    if (state_ != PLAYER_STATE_NONE && state_ != PLAYER_STATE_SPECTATING)
        SendRpcToStreamers(RPC_SkillLevelSet, bs);
}

void Player::EnableCameraTarget(bool on) {
    BitStream bs;
    // Only a real change sends the RPC; repeating the current setting returns without a send.
    if (on && !cameraTargetEnabled_) {
        cameraTargetEnabled_ = true;
        bs.Write(true);
    } else if (!on && cameraTargetEnabled_) {
        cameraTargets_.fill(kNoPlayer);
        cameraTargetEnabled_ = false;
        bs.Write(false);
    } else {
        return;
    }
    SendRpcToSelf(RPC_CameraTargetEnable, bs);
}

void Player::SendServerTick() {
    BitStream bs;
    bs.Write(Now());
    SendRpcToSelf(RPC_ServerTick, bs);
}

void Player::BroadcastChat(const char* text, uint8_t length) {
    if (retired_ || text == nullptr) return;
    BitStream bs;
    bs.Write(id_);
    bs.Write(length);
    bs.WriteBytes(text, length);
    const WorldSettings& world = server_.world;
    PlayerPool* pool = server_.GetPlayerPool();
    // With no radius limit, or no pool to measure with, the line goes to everyone.
    if (world.limitGlobalChatRadius == 0 || pool == nullptr) {
        server_.SendRpcToAll(RPC_ChatText, &bs, kNoPlayer, RpcChannel::ClientMessage);
        return;
    }
    // The upper index is included; each connected player within globalChatRadius gets the line,
    // and the sender gets his own copy after the loop whatever the distance.
    for (int32_t other = 0; other <= pool->GetUpperIndex(); ++other) {
        uint16_t id = uint16_t(other);
        if (id == id_ || !pool->IsConnected(id)) continue;
        if (pool->GetDistance(id_, id) <= world.globalChatRadius)
            server_.SendRpcToPlayer(RPC_ChatText, &bs, id, RpcChannel::ClientMessage);
    }
    server_.SendRpcToPlayer(RPC_ChatText, &bs, id_, RpcChannel::ClientMessage);
}

int32_t Player::GetPing() const {
    NetServerInterface* net = server_.GetNetServer();
    // -1 stands for no network to ask.
    if (net == nullptr) return -1;
    return net->GetLastPing(net->GetPlayerIDFromIndex(id_));
}

void Player::SendStreamIn(uint16_t to) {
    if (retired_) return;
    BitStream bs;
    bs.Write(id_);
    bs.Write(spawnInfo_.team);
    bs.Write(spawnInfo_.skin);
    bs.Write(spawnInfo_.customSkin);
    WriteVector(bs, position_);
    bs.Write(facingAngle_);
    bs.Write(colour_);
    bs.Write(fightingStyle_);
    for (int16_t level : weapons_.SkillLevels()) bs.Write(level);
    server_.SendRpcToPlayer(RPC_PlayerStreamIn, &bs, to, RpcChannel::World);
    // Every slot is offered; SendTo skips slots not in use.
    for (int slot = 0; slot < kAttachedObjectSlots; ++slot) attachedObjects_.SendTo(slot, to);
}

float Player::GetDistanceFromPoint(float x, float y, float z) const {
    return std::sqrt(GetSquaredDistanceFromPoint(x, y, z));
}

float Player::GetSquaredDistanceFromPoint(float x, float y, float z) const {
    return Squared3D(position_, Vector3{x, y, z});
}

float Player::GetSquaredDistance2DFromPoint(float x, float y) const {
    float dx = position_.x - x, dy = position_.y - y;
    return dx * dx + dy * dy;
}

// ---- per pass -------------------------------------------------------------------------------

void Player::Tick(float elapsedSeconds) {
    // The clock and the download run even before the player has a state; relaying and resync
    // happen only while he is in the world.
    clock_.Advance(elapsedSeconds);
    if (download_) download_->Tick();
    if (state_ == PLAYER_STATE_NONE || state_ == PLAYER_STATE_SPECTATING) return;
    RelayPendingNow();
    clock_.ResyncIfDue();
}

void Player::RelayPendingNow() {
    // With nothing pending, nothing is sent and pendingRelay is left as it is.
    if (state_ == PLAYER_STATE_NONE || state_ == PLAYER_STATE_SPECTATING || !sync_.HasPending()) return;
    SendSync();
    // The relay mark is cleared even when SendSync held back for a server-set position, so such a
    // record is dropped, not delayed.
    sync_.pendingRelay = RELAY_NONE;
}

void Player::SendSync() {
    // While a server-set position is unconfirmed, the client's records are not passed on.
    if (serverPositionSet_ || retired_) return;
    sync_.Relay(server_, id_, state_, controllable_);
}

void Player::UpdatePosition(float x, float y, float z, bool force) {
    // Position and time are always updated, even when the streaming pass below is skipped.
    position_ = {x, y, z};
    streaming_.UpdateGridEntry();
    uint32_t now = Now();
    positionTime_ = now;
    if (serverPositionSet_) {
        float distance = std::sqrt(Squared3D(position_, serverPosition_));
        // Until the client has caught up with a position the server set, its old positions far
        // from it must not stream the world around the old place.
        if (int32_t(now - serverPositionTime_) < int32_t(kServerPositionHoldMs) &&
            distance > server_.Settings().streamDistance)
            return;
        // Caught up, or the hold expired: the mark is cleared and a full streaming pass runs at
        // once.
        serverPositionSet_ = false;
        streaming_.Pass();
    } else if (force) {
        streaming_.Pass();
    } else {
        streaming_.PassWhenDue(now);
    }
    if (retired_) return;
    // The checkpoints are checked only when the position was accepted and the pass left him in the
    // game.
    checkpoints_.Check();
}

void Player::SetServerPosition(float x, float y, float z) {
    // position_ is not moved here; the client's next record, through UpdatePosition, decides when
    // the mark clears.
    serverPositionSet_ = true;
    serverPositionTime_ = Now();
    serverPosition_ = {x, y, z};
}

}  // namespace velt
