#pragma once

// The server's record of one connected client or bot: the last synchronisation record of each
// kind and what follows from them (position, health, keys, state), what is streamed in for him,
// his checkpoints, weapons, attached objects and clock, and the small pools he owns. The player
// pool creates one at connect and retires it at disconnect. Each part of one concern is a member
// of its own class; the Player coordinates them where a record or a script call touches several.

#include <array>
#include <cstdint>
#include <memory>

#include "server/game/PlayerAttachedObjects.h"
#include "server/game/PlayerCheckpoints.h"
#include "server/game/PlayerClock.h"
#include "server/game/PlayerState.h"
#include "server/game/PlayerStreaming.h"
#include "server/game/PlayerSyncState.h"
#include "server/game/PlayerVariables.h"
#include "server/game/PlayerWeapons.h"
#include "server/game/SpawnInfo.h"
#include "server/shared/GameRpc.h"
#include "server/shared/RecordingFile.h"
#include "server/shared/VectorMath.h"

namespace velt {

class BitStream;
class FileDownload;
class GameServer;
class PlayerLabelPool;
class PlayerTextDrawPool;

// What a spectating player watches; the target is a vehicle or player id, -1 for none.
enum SpectateMode : uint8_t {
    SPECTATE_MODE_NONE = 0,
    SPECTATE_MODE_VEHICLE = 1,
    SPECTATE_MODE_PLAYER = 2,
};

class Player {
public:
    explicit Player(GameServer& server);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Gives the id to the player and the pools it owns.
    void SetId(uint16_t id);
    uint16_t GetId() const { return id_; }

    // Back to the state of a player that has just joined (also for every player at the end of a
    // gamemode): records, streams, checkpoints, weapons, objects and recording cleared; the
    // per-player pools made anew and the variables dropped.
    void Reset();

    // ---- the parts of one concern -----------------------------------------------------------
    const PlayerSyncState& Sync() const { return sync_; }
    PlayerStreaming& Streaming() { return streaming_; }
    const PlayerStreaming& Streaming() const { return streaming_; }
    PlayerWeapons& Weapons() { return weapons_; }
    const PlayerWeapons& Weapons() const { return weapons_; }
    PlayerCheckpoints& Checkpoints() { return checkpoints_; }
    const PlayerCheckpoints& Checkpoints() const { return checkpoints_; }
    PlayerAttachedObjects& AttachedObjects() { return attachedObjects_; }
    const PlayerAttachedObjects& AttachedObjects() const { return attachedObjects_; }
    PlayerClock& Clock() { return clock_; }
    const PlayerClock& Clock() const { return clock_; }

    // ---- stores (records that passed the packet readers' checks) -----------------------------
    void StoreOnFootSync(const OnFootSyncRecord& record);
    void StoreInCarSync(const InCarSyncRecord& record);
    void StorePassengerSync(const PassengerSyncRecord& record);
    void StoreSpectatorSync(const SpectatorSyncRecord& record);
    void StoreAimSync(const AimSyncRecord& record);
    void StoreTrailerSync(const TrailerSyncRecord& record);
    // 0 when the vehicle does not exist.
    int StoreUnoccupiedSync(const UnoccupiedSyncRecord& record);
    void StoreCameraTarget(uint16_t object, uint16_t vehicle, uint16_t player, uint16_t actor);
    // The scripts' veto of his pending record (the packet readers).
    void SetPendingRelay(int32_t kind) { sync_.pendingRelay = kind; }

    // ---- setters and relays -----------------------------------------------------------------
    void SetState(uint8_t state);
    // The weapon into his hands (PlayerWeapons::Arm); the weapon's slot, -1 for a weapon without
    // one.
    int SetArmedWeapon(uint8_t weapon);
    void Spawn();
    void SetSpawnInfo(const SpawnInfo& info);
    // Team, skin and custom skin live in the spawn record; the scripts may change them before any
    // spawn information exists, which these leave as it is.
    void SetTeam(uint8_t team) { spawnInfo_.team = team; }
    void SetSkin(int32_t skin, int32_t customSkin) {
        spawnInfo_.skin = skin;
        spawnInfo_.customSkin = customSkin;
    }
    void SetSpectating(uint8_t mode, int32_t target) {
        spectateMode_ = mode;
        spectateTarget_ = target;
    }
    uint8_t GetSpectateMode() const { return spectateMode_; }
    int32_t GetSpectateTarget() const { return spectateTarget_; }
    void Die(int32_t reason, uint16_t killer);
    void EnterVehicle(uint16_t vehicle, uint8_t passenger);
    void ExitVehicle(uint16_t vehicle);
    void EnterExitModShop(int32_t enter, int32_t interior);
    void SetColor(uint32_t colour);
    void SetSkillLevel(int32_t skill, uint16_t level);
    void EnableCameraTarget(bool on);
    void SendServerTick();
    void BroadcastChat(const char* text, uint8_t length);
    int32_t GetPing() const;
    // His appearance (and what he wears) to a player streaming him in.
    void SendStreamIn(uint16_t to);
    // To his own client, and to the players who have him streamed in; nothing once he has left.
    void SendRpcToSelf(uint8_t rpcId, const BitStream& bs, RpcChannel channel = RpcChannel::World);
    void SendRpcToStreamers(uint8_t rpcId, const BitStream& bs, RpcChannel channel = RpcChannel::World);

    float GetDistanceFromPoint(float x, float y, float z) const;
    float GetSquaredDistanceFromPoint(float x, float y, float z) const;
    float GetSquaredDistance2DFromPoint(float x, float y) const;

    // Per main-loop pass.
    void Tick(float elapsedSeconds);
    // Passes the pending records on to the streamers.
    void SendSync();
    // What the pass would relay of his stored records, relayed now.
    void RelayPendingNow();
    // A new position (his record, a spawn or the scripts): the grid, a streaming pass when due
    // (at once with force) and the checkpoints follow.
    void UpdatePosition(float x, float y, float z, bool force);
    void SetServerPosition(float x, float y, float z);

    // ---- state the natives and handlers read ------------------------------------------------
    uint8_t GetState() const { return state_; }
    const Vector3& GetPosition() const { return position_; }
    float GetHealth() const { return health_; }
    float GetArmour() const { return armour_; }
    float GetFacingAngle() const { return facingAngle_; }
    uint16_t GetVehicleId() const { return vehicleId_; }
    void SetVehicleId(uint16_t vehicle) { vehicleId_ = vehicle; }
    // The seat in that vehicle (0 the driver's), from the player's own records.
    uint8_t GetSeat() const { return seat_; }
    void SetSeat(uint8_t seat) { seat_ = seat; }
    uint32_t GetColor() const { return colour_; }
    // The wanted level and the fighting style, as the scripts last set them.
    uint8_t GetWantedLevel() const { return wantedLevel_; }
    void SetWantedLevel(uint8_t level) { wantedLevel_ = level; }
    uint8_t GetFightingStyle() const { return fightingStyle_; }
    void SetFightingStyle(uint8_t style) { fightingStyle_ = style; }
    void SetControllable(bool on) { controllable_ = on; }
    bool IsControllable() const { return controllable_; }
    void SetDownloading(bool on) { downloading_ = on; }
    bool IsDownloading() const { return downloading_; }
    // The player's custom-model download.
    FileDownload& Download() { return *download_; }
    bool HasSpawnInfo() const { return spawnInfoSet_; }
    const SpawnInfo& GetSpawnInfo() const { return spawnInfo_; }
    // Whether a spawn may follow: granted by an allowed spawn request or by the scripts.
    bool IsSpawnAllowed() const { return spawnAllowed_; }
    void SetSpawnAllowed(bool on) { spawnAllowed_ = on; }
    // The class last chosen at class selection.
    uint32_t GetClassIndex() const { return classIndex_; }
    void SetClassIndex(uint32_t index) { classIndex_ = index; }
    // The dialog the scripts showed last; only an answer to it reaches them.
    uint16_t GetDialogId() const { return dialogId_; }
    void SetDialogId(uint16_t dialog) { dialogId_ = dialog; }
    // Set when the scripts open an editor or the object selection for the player; only then do
    // the client's edit results reach them. Nothing clears the marks.
    bool IsEditingObject() const { return editingObject_; }
    void SetEditingObject() { editingObject_ = true; }
    bool IsEditingAttachedObject() const { return editingAttachedObject_; }
    void SetEditingAttachedObject() { editingAttachedObject_ = true; }
    bool HaveGlobalObjectsBeenSent() const { return globalObjectsSent_; }
    void SetGlobalObjectsSent(bool sent) { globalObjectsSent_ = sent; }
    bool IsServerPositionSet() const { return serverPositionSet_; }
    // Where the server last put the player, and when (the server's millisecond clock); only
    // meaningful while IsServerPositionSet, until the client has caught up with it.
    const Vector3& GetServerPosition() const { return serverPosition_; }
    uint32_t GetServerPositionTime() const { return serverPositionTime_; }
    // When GetPosition last changed: a record of the client's, a spawn, or the scripts.
    uint32_t GetPositionTime() const { return positionTime_; }
    // Pickup reports dropped because the player was too far from the pickup; the new count.
    uint32_t CountFarPickupReport() { return ++farPickupReports_; }
    // The velocity of his last on-foot record.
    const Vector3& GetOnFootVelocity() const { return velocity_; }

    // The player's own text draws and labels.
    PlayerTextDrawPool* GetTextDrawPool() { return textDraws_.get(); }
    PlayerLabelPool* GetLabelPool() { return labels_.get(); }

    // The recording under way (opened and closed by the recording natives).
    RecordingWriter& Recording() { return recording_; }
    void SetRecordingStart(uint32_t ms) { recordingStart_ = ms; }

    // The variables the scripts keep on this player; dropped when he leaves.
    PlayerVars& Variables() { return variables_; }
    const PlayerVars& Variables() const { return variables_; }

    // What the camera points at while targeting is on: 0xFFFF each when nothing, or while off.
    uint16_t GetCameraTargetObject() const { return cameraTargets_[0]; }
    uint16_t GetCameraTargetVehicle() const { return cameraTargets_[1]; }
    uint16_t GetCameraTargetPlayer() const { return cameraTargets_[2]; }
    uint16_t GetCameraTargetActor() const { return cameraTargets_[3]; }
    // The interior the client last said it is in; a script's SetPlayerInterior counts only once
    // the client confirms it.
    uint8_t GetInterior() const { return interior_; }
    void SetInterior(uint8_t interior) { interior_ = interior; }

    // Set by the pool once the player has left: the record stays readable until the pool frees
    // it between two passes, but raises no further callback and sends nothing.
    void Retire() {
        retired_ = true;
        variables_.Release();
    }
    bool IsRetired() const { return retired_; }

private:
    void CheckKeyStateChange();
    // The keys of a record just stored, and the key-change callback when they changed.
    void StoreKeys(uint16_t leftRight, uint16_t upDown, uint32_t keyState);
    uint32_t Now() const;

    GameServer& server_;
    uint16_t id_ = kNoPlayer;
    bool retired_ = false;

    PlayerSyncState sync_;
    PlayerStreaming streaming_;
    PlayerWeapons weapons_;
    PlayerCheckpoints checkpoints_;
    PlayerAttachedObjects attachedObjects_;
    PlayerClock clock_;

    std::array<uint16_t, 4> cameraTargets_{};  // object, vehicle, player, actor
    bool cameraTargetEnabled_ = false;

    bool serverPositionSet_ = false;
    uint32_t serverPositionTime_ = 0;
    Vector3 serverPosition_;

    uint8_t state_ = PLAYER_STATE_NONE;
    Vector3 position_;
    uint32_t positionTime_ = 0;
    float health_ = 0.0f;
    float armour_ = 0.0f;
    Quaternion rotation_;
    float facingAngle_ = 0.0f;
    Vector3 velocity_;
    bool controllable_ = true;
    uint16_t vehicleId_ = 0;
    uint8_t seat_ = 0;
    bool inModShop_ = false;
    uint8_t interior_ = 0;  // set from the client's interior reports
    uint32_t farPickupReports_ = 0;

    SpawnInfo spawnInfo_;
    bool spawnInfoSet_ = false;
    bool spawnAllowed_ = false;
    uint32_t classIndex_ = 0;
    uint8_t spectateMode_ = SPECTATE_MODE_NONE;
    int32_t spectateTarget_ = -1;
    uint32_t colour_ = 0;
    uint8_t fightingStyle_ = 4;
    uint8_t wantedLevel_ = 0;  // cleared with the rest of the player

    uint16_t dialogId_ = 0;
    bool globalObjectsSent_ = false;
    bool editingObject_ = false;
    bool editingAttachedObject_ = false;
    bool downloading_ = false;

    std::unique_ptr<PlayerTextDrawPool> textDraws_;
    std::unique_ptr<PlayerLabelPool> labels_;
    RecordingWriter recording_;
    uint32_t recordingStart_ = 0;
    PlayerVars variables_;
    std::unique_ptr<FileDownload> download_;
};

}  // namespace velt
