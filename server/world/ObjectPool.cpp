/*
 * Keeps global and per-player objects in one id space and drives their movement. Global ids live
 * in globalIds_, and each player's ids live in a PlayerObjects block that is allocated on demand.
 * playerUseCount_ counts, per id, the players holding it. Create skips any id a player uses, and
 * CreatePlayerObject skips any global id. Moving objects are listed as sorted keys built from
 * owner and id. Move and Stop add and remove keys, Process steps the listed objects in key order
 * and raises arrivals through the host, and every destroy path drops the key before freeing the
 * object.
 */
#include "server/world/ObjectPool.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <utility>

#include "net/util/BitStream.h"
#include "server/shared/GameRpc.h"

namespace velt {

namespace {

// 11 bits hold ids up to 2047, enough for ids below 2000, as the assert checks.
constexpr uint32_t kIdBits = 11;  // ids below 2048
static_assert(kMaxObjects <= (1u << kIdBits));

}  // namespace

ObjectPool::ObjectPool(ObjectPoolHost* host) : host_(host) {}

ObjectPool::~ObjectPool() = default;

std::unique_ptr<WorldObject> ObjectPool::NewObject(uint16_t id, uint16_t owner, int32_t model,
                                                   const Vector3& position, const Vector3& rotation,
                                                   float drawDistance) {
    // The host's default is read once at creation; without a host new objects keep camera
    // collision.
    const bool noCameraCollision = host_ != nullptr && host_->DefaultNoCameraCollision();
    return std::make_unique<WorldObject>(id, owner, model, position, rotation, drawDistance,
                                         noCameraCollision);
}

uint16_t ObjectPool::Create(int32_t model, const Vector3& position, const Vector3& rotation,
                            float drawDistance) {
    const std::optional<uint16_t> id =
        globalIds_.FirstFree([this](uint16_t candidate) { return playerUseCount_[candidate] != 0; });
    if (!id) return kNoObject;
    globals_[*id] = NewObject(*id, kGlobalObjectOwner, model, position, rotation, drawDistance);
    globalIds_.Take(*id);
    return *id;
}

uint16_t ObjectPool::CreatePlayerObject(uint16_t player, int32_t model, const Vector3& position,
                                        const Vector3& rotation, float drawDistance) {
    // Checked before players_ is indexed.
    if (player >= kObjectOwners) return kNoObject;
    std::unique_ptr<PlayerObjects>& mine = players_[player];
    // The ids free of global objects, less the player's own.
    const std::optional<uint16_t> id =
        globalIds_.FirstFree([&mine](uint16_t candidate) { return mine && mine->ids.IsUsed(candidate); });
    if (!id) return kNoObject;
    if (!mine) mine = std::make_unique<PlayerObjects>();
    mine->objects[*id] = NewObject(*id, player, model, position, rotation, drawDistance);
    mine->ids.Take(*id);
    // This count is what keeps Create off the id while any player holds it.
    ++playerUseCount_[*id];
    return *id;
}

int ObjectPool::Destroy(uint16_t id) {
    WorldObject* object = Get(id);
    if (object == nullptr) return 0;
    // The key goes before the object, so Process never looks up a key whose object is gone.
    RemoveMoving(*object);
    globalIds_.Release(id);
    globals_[id].reset();
    return 1;
}

int ObjectPool::DestroyPlayerObject(uint16_t player, uint16_t id) {
    WorldObject* object = GetPlayerObject(player, id);
    if (object == nullptr) return 0;
    RemoveMoving(*object);
    std::unique_ptr<PlayerObjects>& mine = players_[player];
    mine->ids.Release(id);
    mine->objects[id].reset();
    --playerUseCount_[id];
    // Freeing the block with the last object makes later lookups for this player fail at the null
    // check.
    if (mine->ids.Count() == 0) mine.reset();
    return 1;
}

void ObjectPool::DestroyAllPlayerObjects(uint16_t player) {
    // The condition rechecks the block each time, so the loop stops as soon as the last object
    // frees it. Unused ids just return 0.
    for (uint16_t id = 1; id < kMaxObjects && player < kObjectOwners && players_[player]; ++id)
        DestroyPlayerObject(player, id);
}

void ObjectPool::DestroyAll() {
    globalIds_.ReleaseAll();
    for (std::unique_ptr<WorldObject>& object : globals_) object.reset();
    for (std::unique_ptr<PlayerObjects>& mine : players_) mine.reset();
    playerUseCount_.fill(0);
    // The moving list is cleared with the objects, because Process dereferences every key it
    // finds.
    moving_.clear();
}

const WorldObject* ObjectPool::Get(uint16_t id) const {
    if (!globalIds_.IsUsed(id)) return nullptr;
    // No player holds an object under a global object's id.
    assert(globals_[id] != nullptr && playerUseCount_[id] == 0);
    return globals_[id].get();
}

const WorldObject* ObjectPool::GetPlayerObject(uint16_t player, uint16_t id) const {
    if (player >= kObjectOwners || !players_[player] || !players_[player]->ids.IsUsed(id)) return nullptr;
    assert(players_[player]->objects[id] != nullptr && playerUseCount_[id] > 0 && !globalIds_.IsUsed(id));
    return players_[player]->objects[id].get();
}

// The non-const lookups reuse the const ones and their asserts.
WorldObject* ObjectPool::Get(uint16_t id) { return const_cast<WorldObject*>(std::as_const(*this).Get(id)); }

WorldObject* ObjectPool::GetPlayerObject(uint16_t player, uint16_t id) {
    return const_cast<WorldObject*>(std::as_const(*this).GetPlayerObject(player, id));
}

// ---- movement -------------------------------------------------------------------------------

uint32_t ObjectPool::MovingKey(uint16_t owner, uint16_t id) {
    // Globals rank as 1000, above every player rank 0..999, so they sort last. Player 2's id 5
    // gives 2<<11|5 = 4101, and global id 5 gives 1000<<11|5 = 2048005.
    const uint32_t rank = owner == kGlobalObjectOwner ? kObjectOwners : owner;
    return rank << kIdBits | id;
}

WorldObject* ObjectPool::ByMovingKey(uint32_t key) {
    const uint16_t rank = uint16_t(key >> kIdBits);
    const uint16_t id = uint16_t(key & ((1u << kIdBits) - 1));
    return rank == kObjectOwners ? Get(id) : GetPlayerObject(rank, id);
}

void ObjectPool::AddMoving(const WorldObject& object) {
    const uint32_t key = MovingKey(object.GetOwner(), object.GetId());
    // A second Move of an already moving object finds its key and adds no duplicate.
    auto at = std::lower_bound(moving_.begin(), moving_.end(), key);
    if (at == moving_.end() || *at != key) moving_.insert(at, key);
}

void ObjectPool::RemoveMoving(const WorldObject& object) {
    // Relies on the object's moving flag matching its presence in the list.
    if (!object.IsMoving()) return;
    const uint32_t key = MovingKey(object.GetOwner(), object.GetId());
    auto at = std::lower_bound(moving_.begin(), moving_.end(), key);
    if (at != moving_.end() && *at == key) moving_.erase(at);
}

std::optional<float> ObjectPool::Move(WorldObject& object, const Vector3& target, float speed,
                                      const Vector3& rotation) {
    const std::optional<float> seconds = object.Move(target, speed, rotation);
    if (seconds) AddMoving(object);
    return seconds;
}

bool ObjectPool::Stop(WorldObject& object) {
    if (!object.IsMoving()) return false;
    // The key is removed while IsMoving is still true; after Stop, RemoveMoving would return early
    // and leave the key behind.
    RemoveMoving(object);
    object.Stop();
    return true;
}

void ObjectPool::Process(float elapsedSeconds) {
    size_t next = 0;
    while (next < moving_.size()) {
        const uint32_t key = moving_[next];
        WorldObject* object = ByMovingKey(key);
        const uint16_t owner = object->GetOwner();
        const bool global = owner == kGlobalObjectOwner;
        // A disconnected owner's objects stay listed but do not step; with no host, per-player
        // objects never step.
        if (!global && (host_ == nullptr || !host_->IsPlayerConnected(owner))) {
            ++next;
            continue;
        }
        if (!object->Step(elapsedSeconds)) {
            ++next;
            continue;
        }
        // When Step reports the arrival, the key is erased before the scripts run. A callback that
        // moves the object again adds a fresh key.
        moving_.erase(moving_.begin() + std::ptrdiff_t(next));
        const uint16_t id = object->GetId();
        if (host_ != nullptr) {
            // The scripts may destroy, create, move and stop objects (this one included): the
            // walk goes on after this key in the list as it stands when they are done.
            if (global)
                host_->ObjectMoved(id);
            else
                host_->PlayerObjectMoved(owner, id);
        }
        // The walk resumes at the first key above the finished one, whatever the scripts inserted
        // or erased. If object key 4101 arrives and a callback moves key 5000, that key is stepped
        // this pass; a newly moved key 100 waits for the next pass.
        next = size_t(std::upper_bound(moving_.begin(), moving_.end(), key) - moving_.begin());
    }
}

// ---- messages -------------------------------------------------------------------------------

void ObjectPool::SendCreateToPlayer(const WorldObject& object, uint16_t player) {
    if (host_ == nullptr) return;
    BitStream bs;
    object.WriteCreate(bs);
    host_->SendRpcToPlayer(RPC_ObjectCreate, bs, player);
}

void ObjectPool::SendAllToPlayer(uint16_t player) {
    // Starts at 1 because 0 is never handed out; per-player objects are not sent here.
    for (uint16_t id = 1; id < kMaxObjects; ++id) {
        if (globals_[id]) SendCreateToPlayer(*globals_[id], player);
    }
}

}  // namespace velt
