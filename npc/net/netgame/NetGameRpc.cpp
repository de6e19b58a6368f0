/*
 * Handlers for the calls the server sends the bot, and the two tables that register them with the
 * transport's client. Most handlers first fetch the game through Game() and return at once once it
 * has ended. They then read their payload through Payload, whose reads stop at the first failure,
 * so a short call changes nothing. Join runs through three of them in turn: GameInit stores the
 * settings, sets the state in game, runs OnNPCConnect and asks for class 0; the class reply fills
 * the bot's own state and asks to spawn; the spawn reply runs OnNPCSpawn and marks the bot
 * spawned.
 */
#include "npc/net/netgame/NetGameRpc.h"

#include <cstring>

#include "common/LittleEndian.h"
#include "net/peer/NetClientInterface.h"
#include "net/util/BitStream.h"
#include "npc/net/netgame/NetGame.h"
#include "server/shared/GameRpc.h"
#include "server/shared/JoinTerms.h"

namespace velt {

namespace {

// Spawn info is a 50-byte block: the position is three little-endian floats at bytes 10 to 21, and
// the facing angle is a float at bytes 22 to 25.
constexpr size_t kSpawnInfoBytes = 50;
constexpr size_t kSpawnInfoPositionOffset = 10;
constexpr size_t kSpawnInfoAngleOffset = 22;
// Only the first two bytes of a streamed-in vehicle's block, its id, are used; the whole 40 bytes
// must still arrive.
constexpr size_t kVehicleBlockBytes = 40;
// The GameInit bytes after the server name are read past and dropped; they must be present all the
// same, or the whole GameInit is refused.
constexpr size_t kGameInitOpaqueBytes = 212;
// A joining player whose name length byte is above this is dropped without being added.
constexpr size_t kMaxPlayerNameBytes = 24;

// The game the handlers act on; null once it has ended (nothing more is to be done then).
NetGame* Game() {
    // A null game covers both a game not yet made and one already gone; an ended game counts as
    // none, so no handler acts after Exit or Fail.
    NetGame* game = TheNetGame();
    return game != nullptr && !game->Ended() ? game : nullptr;
}

// A reader over exactly the call's bits, so a call cut short inside its last byte is refused
// instead of reading the padding.
class Payload {
public:
    // The byte count rounds the bit count up: 17 bits gives 3 bytes, and the write cursor at bit
    // 17 stops reads at bit 17, not 24. A null params or payload gives an empty stream, so every
    // read fails.
    explicit Payload(const RpcCallParams* params)
        : bs_(params != nullptr ? static_cast<const uint8_t*>(params->payload) : nullptr,
              params != nullptr && params->payload != nullptr ? (params->payloadBits + 7u) / 8u : 0u, false) {
        if (params != nullptr && params->payload != nullptr) bs_.SetWriteCursor(int32_t(params->payloadBits));
    }
    template <class T>
    bool Read(T& value) {
        // ok_ is sticky: after one failed read, later reads return false without touching the
        // stream. This is what lets GameInit read every field and check Ok() just once.
        return ok_ = ok_ && bs_.Read(value);
    }
    bool ReadBits(bool& bit) { return ok_ = ok_ && bs_.Read(bit); }
    bool ReadBytes(void* out, size_t count) {
        return ok_ = ok_ && bs_.ReadBytes(static_cast<uint8_t*>(out), int32_t(count));
    }
    bool Ok() const { return ok_; }

private:
    BitStream bs_;
    bool ok_ = true;
};

// Handles ids the bot takes and drops, reading nothing of their payload.
void RpcIgnore(RpcCallParams*) {}

// ---- core set ---------------------------------------------------------------------------------

void RpcPlayerJoined(RpcCallParams* params) {
    NetGame* game = Game();
    if (game == nullptr) return;
    Payload in(params);
    uint16_t id = 0;
    uint32_t unused = 0;
    uint8_t isNpc = 0, length = 0;
    // The 32-bit field after the id is read only to move past it.
    if (!in.Read(id) || !in.Read(unused) || !in.Read(isNpc) || !in.Read(length)) return;
    if (length > kMaxPlayerNameBytes) return;
    // The buffer is zeroed and one byte longer than the longest name, so any accepted name ends
    // with a zero.
    char name[kMaxPlayerNameBytes + 1] = {};
    if (!in.ReadBytes(name, length)) return;
    game->Players().Add(id, name);
}

void RpcPlayerLeft(RpcCallParams* params) {
    NetGame* game = Game();
    if (game == nullptr) return;
    Payload in(params);
    uint16_t id = 0;
    uint8_t reason = 0;
    // The reason must be present for the call to count, though only the id is used.
    if (!in.Read(id) || !in.Read(reason)) return;
    game->Players().Remove(id);
}

void RpcGameInit(RpcCallParams* params) {
    NetGame* game = Game();
    if (game == nullptr) return;
    Payload in(params);
    bool flag = false;
    uint32_t word = 0;
    uint16_t ownId = 0;
    uint8_t hour = 0, weather = 0, nameLength = 0;
    float gravity = 0.0f;
    char name[kNpcServerNameMax + 1] = {};
    uint8_t opaque[kGameInitOpaqueBytes];
    // Fields are read in wire order; only ownId, hour, weather, gravity and the server name are
    // kept, and the rest are read into flag and word to move the cursor.
    for (int i = 0; i < 4; ++i) in.ReadBits(flag);
    in.Read(word);
    in.ReadBits(flag);
    in.Read(word);
    for (int i = 0; i < 3; ++i) in.ReadBits(flag);
    in.Read(word);
    in.Read(ownId);
    in.ReadBits(flag);
    in.Read(word);
    in.Read(hour);
    in.Read(weather);
    in.Read(gravity);
    in.ReadBits(flag);
    in.Read(word);
    in.ReadBits(flag);
    for (int i = 0; i < 5; ++i) in.Read(word);
    in.Read(nameLength);
    // nameLength can be at most 255, which fits the 256-byte buffer, so the name always keeps a
    // trailing zero.
    in.ReadBytes(name, nameLength);
    in.ReadBytes(opaque, sizeof opaque);
    in.Read(word);
    // A GameInit cut short is dropped whole: nothing of it is applied.
    if (!in.Ok()) return;

    game->Players().SetOwnId(ownId);
    NpcGameSettings& settings = game->Settings();
    settings.worldHour = hour;
    settings.weather = weather;
    settings.gravity = gravity;
    // The whole buffer is copied, so the zero bytes after a new, shorter name also overwrite the
    // tail of the old one. A length of 0 keeps the previous name.
    if (nameLength != 0) std::memcpy(settings.serverName, name, sizeof settings.serverName);
    // The state is in game before OnNPCConnect runs, so the script already sees the bot as in
    // game.
    game->SetState(NpcConnectionState::InGame);
    game->Mode().OnNPCConnect(ownId);
    // The script may end the process inside OnNPCConnect; no ClassRequest goes out then.
    if (Game() == nullptr) return;
    BitStream request;
    // The class asked for is 0, written as a 32-bit value.
    request.Write(uint32_t(0));
    game->SendRpc(RPC_ClassRequest, request, RELIABILITY_RELIABLE);
}

void RpcChatText(RpcCallParams* params) {
    NetGame* game = Game();
    if (game == nullptr) return;
    Payload in(params);
    uint16_t player = 0;
    uint8_t length = 0;
    // The length byte allows at most 255 characters, so the zeroed 256-byte buffer always ends
    // with a zero.
    char text[256] = {};
    if (!in.Read(player) || !in.Read(length) || !in.ReadBytes(text, length)) return;
    game->Mode().OnPlayerText(player, text);
}

void RpcClassRequest(RpcCallParams* params) {
    NetGame* game = Game();
    if (game == nullptr) return;
    Payload in(params);
    uint8_t allowed = 0;
    uint8_t spawn[kSpawnInfoBytes];
    // Own state is reset and placed at the spawn position even when the server refuses the class;
    // only SpawnRequest depends on allowed.
    if (!in.Read(allowed) || !in.ReadBytes(spawn, sizeof spawn)) return;
    NpcOwnState& self = game->Self();
    self.onFoot.health = 100;
    self.onFoot.armour = 100;
    self.onFoot.weaponId = 0;  // the weapon byte's two key bits stay
    self.onFoot.specialAction = 0;
    self.onFoot.position = {ReadF32(spawn + kSpawnInfoPositionOffset),
                            ReadF32(spawn + kSpawnInfoPositionOffset + 4),
                            ReadF32(spawn + kSpawnInfoPositionOffset + 8)};
    self.SetFacing(ReadF32(spawn + kSpawnInfoAngleOffset));
    // SpawnRequest carries no payload.
    if (allowed != 0) game->SendRpc(RPC_SpawnRequest, BitStream(), RELIABILITY_RELIABLE);
}

void RpcSpawnRequest(RpcCallParams* params) {
    NetGame* game = Game();
    if (game == nullptr) return;
    Payload in(params);
    uint8_t allowed = 0;
    // A refused or short spawn reply leaves the bot unspawned, and nothing is sent back.
    if (!in.Read(allowed) || allowed == 0) return;
    game->Mode().OnNPCSpawn();
    // Spawned is set and PlayerSpawned sent only if the script did not end the process in
    // OnNPCSpawn.
    if (Game() == nullptr) return;
    game->SetSpawned();
    game->SendRpc(RPC_PlayerSpawned, BitStream(), RELIABILITY_RELIABLE_SEQUENCED);
}

void RpcPlayerStreamIn(RpcCallParams* params) {
    NetGame* game = Game();
    if (game == nullptr) return;
    Payload in(params);
    uint16_t id = 0;
    // A stream-in for an id the pool does not hold as connected is dropped before the script hears
    // of it.
    if (!in.Read(id) || !game->Players().IsConnected(id)) return;
    game->Players().SetStreamedIn(id, true);
    game->Mode().OnPlayerStreamIn(id);
}

void RpcPlayerStreamOut(RpcCallParams* params) {
    NetGame* game = Game();
    if (game == nullptr) return;
    Payload in(params);
    uint16_t id = 0;
    if (!in.Read(id) || !game->Players().IsConnected(id)) return;
    game->Players().SetStreamedIn(id, false);
    game->Mode().OnPlayerStreamOut(id);
}

void RpcPlayerDeath(RpcCallParams* params) {
    NetGame* game = Game();
    if (game == nullptr) return;
    Payload in(params);
    uint16_t id = 0;
    if (!in.Read(id) || !game->Players().IsConnected(id)) return;
    game->Mode().OnPlayerDeath(id);
}

void RpcVehicleStreamIn(RpcCallParams* params) {
    NetGame* game = Game();
    if (game == nullptr) return;
    Payload in(params);
    uint8_t block[kVehicleBlockBytes];
    if (!in.ReadBytes(block, sizeof block)) return;
    // The id is the block's first two bytes, read little-endian.
    const uint16_t id = ReadU16(block);
    game->Vehicles().Add(id);
    game->Mode().OnVehicleStreamIn(id);
}

void RpcVehicleStreamOut(RpcCallParams* params) {
    NetGame* game = Game();
    if (game == nullptr) return;
    Payload in(params);
    uint16_t id = 0;
    if (!in.Read(id)) return;
    game->Vehicles().Remove(id);
    game->Mode().OnVehicleStreamOut(id);
}

void RpcClientMessage(RpcCallParams* params) {
    NetGame* game = Game();
    if (game == nullptr) return;
    Payload in(params);
    uint32_t color = 0, length = 0;
    // The length is checked before any text is read: at 4096 the text fills text[0] to text[4095],
    // and the zero goes to text[4096].
    if (!in.Read(color) || !in.Read(length) || length > kNpcMaxClientMessage) return;
    char text[kNpcMaxClientMessage + 1];
    if (!in.ReadBytes(text, length)) return;
    // The buffer is not zeroed, so the terminator must be placed here.
    text[length] = '\0';
    game->Mode().OnClientMessage(int32_t(color), text);
}

void RpcNetStats(RpcCallParams* params) {
    NetGame* game = Game();
    if (game == nullptr) return;
    Payload in(params);
    uint8_t stats[kNpcNetStatsBytes];
    if (!in.ReadBytes(stats, sizeof stats)) return;
    // Stats are replaced only when all 296 bytes arrived; a short call keeps the previous ones.
    std::memcpy(game->NetStats(), stats, sizeof stats);
}

void RpcGameModeRestart(RpcCallParams*) {
    if (NetGame* game = Game()) game->Reset();
}

// What the bot's operator is told of a refused join.
const char* RefusalText(uint8_t reason) {
    // Any reason not in this table gives the default text.
    switch (reason) {
        case JOIN_REJECT_VERSION: return "the server speaks another protocol version";
        case JOIN_REJECT_NAME: return "the name is not allowed or already in use";
        case JOIN_REJECT_CHECK: return "the join check failed";
        case JOIN_REJECT_NO_SLOT: return "no free bot slot (the server's maxnpc)";
        default: return "no reason given";
    }
}

void RpcConnectionRejected(RpcCallParams* params) {
    NetGame* game = Game();
    if (game == nullptr) return;
    // Any refusal ends the bot, also one that arrives without its reason.
    Payload in(params);
    uint8_t reason = 0;
    (void)in.Read(reason);
    // The client disconnects before Fail, since Fail ends the process and nothing runs afterwards.
    game->Client()->Disconnect(500, 0);
    game->Fail("the server at %s:%u refused to let %s join: %s", game->Host(), unsigned(game->Port()),
               game->Players().OwnName(), RefusalText(reason));
}

// ---- scripting set ----------------------------------------------------------------------------

void RpcPlayerPosSet(RpcCallParams* params) {
    NetGame* game = Game();
    if (game == nullptr) return;
    Payload in(params);
    Vector3 p;
    // The position changes only when all three floats are present.
    if (!in.Read(p.x) || !in.Read(p.y) || !in.Read(p.z)) return;
    game->Self().onFoot.position = p;
}

void RpcPlayerFacingAngleSet(RpcCallParams* params) {
    NetGame* game = Game();
    if (game == nullptr) return;
    Payload in(params);
    float angle = 0.0f;
    if (!in.Read(angle)) return;
    game->Self().SetFacing(angle);
}

void RpcPutInVehicle(RpcCallParams* params) {
    NetGame* game = Game();
    if (game == nullptr) return;
    Payload in(params);
    uint16_t vehicle = 0;
    uint8_t seat = 0;
    if (!in.Read(vehicle) || !in.Read(seat)) return;
    // A 16-bit field: 0xFFFF is "no vehicle".
    game->Self().vehicleId = int16_t(vehicle);
    game->Self().seat = seat;
    game->Mode().OnNPCEnterVehicle(vehicle, seat);
}

void RpcRemoveFromVehicle(RpcCallParams*) {
    NetGame* game = Game();
    if (game == nullptr) return;
    // Leaving a vehicle sets the no-vehicle id and seat 0 before the script is told.
    game->Self().vehicleId = kNpcNoVehicle;
    game->Self().seat = 0;
    game->Mode().OnNPCExitVehicle();
}

// The spawn info is read and dropped; nothing of the bot's state changes.
void RpcSpawnInfoSet(RpcCallParams* params) {
    Payload in(params);
    uint8_t spawn[kSpawnInfoBytes];
    (void)in.ReadBytes(spawn, sizeof spawn);
}

// Game text is read up to kNpcMaxGameText bytes and dropped; a longer length drops the call before
// any text is read.
void RpcGameTextShow(RpcCallParams* params) {
    Payload in(params);
    int32_t style = 0, time = 0;
    uint32_t length = 0;
    if (!in.Read(style) || !in.Read(time) || !in.Read(length) || length > kNpcMaxGameText) return;
    char text[kNpcMaxGameText];
    (void)in.ReadBytes(text, length);
}

}  // namespace

// The entry count here must match kNpcCoreRpcCount in the header; registration follows table
// order.
const NpcRpcEntry kNpcCoreRpcs[] = {
    {RPC_VehicleEnter, RpcIgnore},
    {RPC_VehicleExit, RpcIgnore},
    {RPC_CheckpointSet, RpcIgnore},
    {RPC_CheckpointDisable, RpcIgnore},
    {RPC_RaceCheckpointSet, RpcIgnore},
    {RPC_RaceCheckpointDisable, RpcIgnore},
    {RPC_ScoresPingsUpdate, RpcIgnore},
    {RPC_NetStats, RpcNetStats},
    {RPC_GameModeRestart, RpcGameModeRestart},
    {RPC_ConnectionRejected, RpcConnectionRejected},
    {RPC_ClientMessage, RpcClientMessage},
    {RPC_WorldTimeSet, RpcIgnore},
    {RPC_PickupCreate, RpcIgnore},
    {RPC_PickupDestroy, RpcIgnore},
    {RPC_ValueRelayBroadcast, RpcIgnore},
    {RPC_VehicleModEvent, RpcIgnore},
    {RPC_WeatherSet, RpcIgnore},
    {RPC_PlayerTimeSet, RpcIgnore},
    {RPC_PlayerClockToggle, RpcIgnore},
    {RPC_PlayerJoined, RpcPlayerJoined},
    {RPC_PlayerLeft, RpcPlayerLeft},
    {RPC_GameInit, RpcGameInit},
    {RPC_ChatText, RpcChatText},
    {RPC_ClassRequest, RpcClassRequest},
    {RPC_SpawnRequest, RpcSpawnRequest},
    {RPC_PlayerStreamIn, RpcPlayerStreamIn},
    {RPC_PlayerDeath, RpcPlayerDeath},
    {RPC_PlayerStreamOut, RpcPlayerStreamOut},
    {RPC_VehicleStreamIn, RpcVehicleStreamIn},
    {RPC_VehicleStreamOut, RpcVehicleStreamOut},
};

// The entry count here must match kNpcScriptingRpcCount in the header. Entries are registered in
// this order, with bare numbers used as they stand.
const NpcRpcEntry kNpcScriptingRpcs[] = {
    {RPC_SpawnInfoSet, RpcSpawnInfoSet},
    {RPC_PlayerTeamSet, RpcIgnore},
    {RPC_PlayerSkinSet, RpcIgnore},
    {RPC_PlayerNameSet, RpcIgnore},
    {RPC_PlayerPosSet, RpcPlayerPosSet},
    {RPC_PlayerPosFindZ, RpcIgnore},
    {RPC_PlayerHealthSet, RpcIgnore},
    {RPC_PutInVehicle, RpcPutInVehicle},
    {RPC_RemoveFromVehicle, RpcRemoveFromVehicle},
    {RPC_PlayerColorSet, RpcIgnore},
    {RPC_GameTextShow, RpcGameTextShow},
    {RPC_PlayerInteriorSet, RpcIgnore},
    {RPC_CameraPosSet, RpcIgnore},
    {RPC_CameraLookAtSet, RpcIgnore},
    {RPC_VehiclePosSet, RpcIgnore},
    {RPC_VehicleZAngleSet, RpcIgnore},
    {RPC_VehicleParamsSet, RpcIgnore},
    {RPC_CameraBehindSet, RpcIgnore},
    {RPC_PlayerControllableToggle, RpcIgnore},
    {RPC_PlayerSoundPlay, RpcIgnore},
    {RPC_PlayerWorldBoundsSet, RpcIgnore},
    {RPC_PlayerMoneyGive, RpcIgnore},
    {RPC_PlayerFacingAngleSet, RpcPlayerFacingAngleSet},
    {RPC_PlayerMoneyReset, RpcIgnore},
    {RPC_PlayerWeaponsReset, RpcIgnore},
    {RPC_PlayerWeaponGive, RpcIgnore},
    {64, RpcIgnore},
    {RPC_VehicleInteriorLink, RpcIgnore},
    {RPC_PlayerArmourSet, RpcIgnore},
    {RPC_DeathMessage, RpcIgnore},
    {RPC_MapIconSet, RpcIgnore},
    {RPC_MapIconRemove, RpcIgnore},
    {RPC_PlayerAmmoSet, RpcIgnore},
    {RPC_GravitySet, RpcIgnore},
    {RPC_VehicleHealthSet, RpcIgnore},
    {RPC_TrailerAttach, RpcIgnore},
    {RPC_TrailerDetach, RpcIgnore},
    {RPC_ObjectCreate, RpcIgnore},
    {RPC_ObjectPosSet, RpcIgnore},
    {RPC_ObjectRotSet, RpcIgnore},
    {RPC_ObjectDestroy, RpcIgnore},
    {RPC_PlayerVirtualWorldSet, RpcIgnore},
    {49, RpcIgnore},
    {RPC_ExplosionCreate, RpcIgnore},
    {RPC_NameTagShow, RpcIgnore},
    {RPC_ObjectMove, RpcIgnore},
    {RPC_ObjectStop, RpcIgnore},
    {RPC_NumberPlateSet, RpcIgnore},
    {RPC_SpectatingToggle, RpcIgnore},
    {125, RpcIgnore},
    {RPC_SpectatePlayer, RpcIgnore},
    {RPC_SpectateVehicle, RpcIgnore},
    {RPC_VehicleComponentRemove, RpcIgnore},
    {RPC_ClassSelectionForce, RpcIgnore},
    {RPC_ObjectAttachToPlayer, RpcIgnore},
    {RPC_MenuInit, RpcIgnore},
    {RPC_MenuShow, RpcIgnore},
    {RPC_MenuHide, RpcIgnore},
    {RPC_WantedLevelSet, RpcIgnore},
    {RPC_TextDrawShow, RpcIgnore},
    {RPC_TextDrawHide, RpcIgnore},
    {RPC_GangZoneShow, RpcIgnore},
    {RPC_GangZoneHide, RpcIgnore},
    {RPC_GangZoneFlash, RpcIgnore},
    {RPC_GangZoneFlashStop, RpcIgnore},
    {RPC_AnimationApply, RpcIgnore},
    {RPC_AnimationClear, RpcIgnore},
    {RPC_SpecialActionSet, RpcIgnore},
};

void RegisterNpcCoreRpcs(NetClientInterface* client) {
    // Each id is passed by address from a static table, so the pointer outlives any registration.
    for (const NpcRpcEntry& e : kNpcCoreRpcs) client->RegisterRpc(&e.id, e.handler);
}

void RegisterNpcScriptingRpcs(NetClientInterface* client) {
    for (const NpcRpcEntry& e : kNpcScriptingRpcs) client->RegisterRpc(&e.id, e.handler);
}

// Unregistering passes the same id addresses that registration used.
void UnregisterNpcCoreRpcs(NetClientInterface* client) {
    for (const NpcRpcEntry& e : kNpcCoreRpcs) client->UnregisterRpc(&e.id);
}

void UnregisterNpcScriptingRpcs(NetClientInterface* client) {
    for (const NpcRpcEntry& e : kNpcScriptingRpcs) client->UnregisterRpc(&e.id);
}

}  // namespace velt
