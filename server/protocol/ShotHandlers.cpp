/*
 * Checks a client's bullet report and hands it to the shot logic. HandleBulletSync finds the
 * sender while the game runs and reads the record after the id byte. IsSaneBulletRecord rejects
 * implausible records, and object hits that only the sender can see become player-object hits. The
 * shot is stored on the player, then OnPlayerWeaponShot is raised. Only a shot the scripts accept,
 * from a player not retired in the meantime, reaches HandleShot.
 */
#include "server/protocol/ShotHandlers.h"

#include <cmath>

#include "net/util/BitStream.h"
#include "net/wire/Packet.h"
#include "server/game/GameServer.h"
#include "server/game/Player.h"
#include "server/game/PlayerPool.h"
#include "server/game/PlayerShots.h"
#include "server/protocol/SyncHandlers.h"
#include "server/runtime/RaiseCallback.h"
#include "server/shared/SyncRecords.h"
#include "server/world/ObjectPool.h"
#include "server/world/VehiclePool.h"

namespace velt {

namespace {

constexpr uint8_t kMaxWeaponId = 46;

bool IsFinite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

// Ids are bounded per hit type (players, vehicles, objects), hit types with no table here keep any
// id, and every vector must be finite.
bool IsSaneBulletRecord(const BulletSyncRecord& r) {
    if (r.weaponId > kMaxWeaponId || r.hitType > BULLET_HIT_PLAYER_OBJECT) return false;
    if (r.hitType == BULLET_HIT_PLAYER && r.hitId >= kMaxPlayers) return false;
    if (r.hitType == BULLET_HIT_VEHICLE && r.hitId >= kMaxVehicles) return false;
    if ((r.hitType == BULLET_HIT_OBJECT || r.hitType == BULLET_HIT_PLAYER_OBJECT) && r.hitId >= kMaxObjects)
        return false;
    return IsFinite(r.origin) && IsFinite(r.hitPosition) && IsFinite(r.offset);
}

void HandleBulletSync(GameServer& server, Packet* packet) {
    if (server.GetGameState() != GAME_STATE_RUNNING) return;
    PlayerPool* pool = server.GetPlayerPool();
    if (pool == nullptr || packet == nullptr || packet->playerIndex >= kMaxPlayers) return;
    Player* player = pool->GetAt(packet->playerIndex);
    BitStream bs;
    uint8_t id = 0;
    BulletSyncRecord record;
    if (player == nullptr || !OpenPacketStream(packet, bs) || !bs.Read(id) || !ReadSyncRecord(bs, record))
        return;
    if (!IsSaneBulletRecord(record)) return;
    // The client cannot tell a global object from one of its own: a hit on an id that only the
    // sender's own objects hold is a player-object hit.
    const ObjectPool* objects = server.GetObjectPool();
    // An id held by a global object stays a global hit, and without an object pool the type is
    // left as sent.
    if (record.hitType == BULLET_HIT_OBJECT && objects != nullptr && !objects->Exists(record.hitId) &&
        objects->PlayerObjectExists(player->GetId(), record.hitId))
        record.hitType = BULLET_HIT_PLAYER_OBJECT;
    // The shot is stored before the scripts are asked, so it is kept even when they refuse it.
    player->Weapons().StoreLastShot(record);
    const uint16_t shooter = player->GetId();
    // The scripts hear the shot first and may refuse it; only then is it checked.
    const CallbackOutcome shot = RaiseCallback(
        server, {.stop = CallbackStop::AtZero, .initial = 1}, [&] { return !player->IsRetired(); },
        [&](auto& side) {
            return side.OnPlayerWeaponShot(shooter, record.weaponId, record.hitType, record.hitId,
                                           record.offset.x, record.offset.y, record.offset.z);
        });
    // The player may be retired during the callbacks, and HandleShot takes him by reference, so
    // this is checked again here.
    if (shot.secondSkipped || shot.result == 0 || player->IsRetired()) return;
    HandleShot(server, *player, record);
}

}  // namespace velt
