/*
 * Checks a player's bullet report and, when it passes, relays it to the players who stream him.
 * HandleShot notes the shot on the shooter first, then asks ValidateShot, and on a nonzero answer
 * sends one ID_BULLET_SYNC packet carrying his id and the record.
 */
#include "server/game/PlayerShots.h"

#include <cmath>

#include "net/util/BitStream.h"
#include "net/wire/MessageIdentifiers.h"
#include "server/game/GameServer.h"
#include "server/game/NetworkWarnings.h"
#include "server/game/Player.h"
#include "server/game/PlayerPool.h"
#include "server/shared/SyncRecords.h"
#include "server/world/VehiclePool.h"

namespace velt {

namespace {

// A miss may land this far out on each axis, while any hit is held to kHitBound; an offset of (0,
// 0, 1500) passes as a miss but fails as a hit.
constexpr float kMissBound = 20000.0f;
constexpr float kHitBound = 1000.0f;
// Hit ids above these are refused before any pool is asked about them.
constexpr uint16_t kMaxShotPlayerId = 999;
constexpr uint16_t kMaxShotVehicleId = 1999;

// Weapon ids 22 to 34 and 38; any other weapon is dropped without a warning.
bool IsFirearm(uint8_t weapon) { return (weapon >= 22 && weapon <= 34) || weapon == 38; }

// NaN is outside every bound.
bool Within(const Vector3& v, float bound) {
    auto in = [bound](float c) { return c >= -bound && c <= bound; };
    return in(v.x) && in(v.y) && in(v.z);
}

}  // namespace

int ValidateShot(GameServer& server, const Player& shooter, const BulletSyncRecord& record) {
    const uint16_t id = shooter.GetId();
    if (!IsFirearm(record.weaponId)) return 0;
    if (record.hitType == BULLET_HIT_PLAYER) {
        if (record.hitId == id) {
            LogPlayerWarning("[warning] Invalid shot data for player(%u). Player shoots self.", unsigned(id));
            return 0;
        }
        const PlayerPool* players = server.GetPlayerPool();
        if (players != nullptr && (record.hitId > kMaxShotPlayerId || !players->IsConnected(record.hitId) ||
                                   !shooter.Streaming().IsPlayerStreamedIn(record.hitId)))
            return 0;
    } else if (record.hitType == BULLET_HIT_VEHICLE) {
        const VehiclePool* vehicles = server.GetVehiclePool();
        if (vehicles != nullptr && (record.hitId > kMaxShotVehicleId || !vehicles->Exists(record.hitId) ||
                                    !shooter.Streaming().IsVehicleStreamedIn(record.hitId)))
            return 0;
    } else if (record.hitType == BULLET_HIT_NONE) {
        if (Within(record.offset, kMissBound)) return 1;
        LogPlayerWarning("[warning] Invalid shot data for player(%u). Shot out of bounds.", unsigned(id));
        return 0;
    }
    // Reached by player and vehicle hits that passed their checks and by any other hit type, which
    // gets no id check at all.
    if (Within(record.offset, kHitBound)) return 1;
    LogPlayerWarning("[warning] Invalid shot data for player(%u). Offset out of bounds.", unsigned(id));
    return 0;
}

void HandleShot(GameServer& server, Player& shooter, const BulletSyncRecord& record) {
    // Noted before validation, so a rejected shot still updates the last shot time and weapon.
    shooter.Weapons().NoteShot(server.GetTickMs(), shooter.Weapons().Armed());
    if (!ValidateShot(server, shooter, record)) return;
    BitStream bs;
    bs.Write(uint8_t(ID_BULLET_SYNC));
    bs.Write(shooter.GetId());
    WriteSyncRecord(bs, record);
    server.SendPacketToPlayerStreamers(&bs, shooter.GetId(), false);
}

}  // namespace velt
