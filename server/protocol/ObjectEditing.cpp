/*
 * Turns the client's reports from the two object editors and from object selection into script
 * callbacks. Each handler first asks ReportingPlayer for the sender, then reads every field of the
 * payload. It drops the report without an answer when a read fails, a response or slot is out of
 * range, a vector is not finite, or the object is unknown. Only then does it call RaiseCallback,
 * with the AtNonZero stop rule and a check that the sender is still connected.
 */
#include "server/protocol/ObjectEditing.h"

#include <cmath>

#include "net/util/BitStream.h"
#include "server/game/GameServer.h"
#include "server/game/Player.h"
#include "server/game/PlayerPool.h"
#include "server/protocol/RpcCall.h"
#include "server/runtime/RaiseCallback.h"
#include "server/world/ObjectPool.h"

namespace velt {

namespace {

// What the client selected, as the scripts are told: the client's own word for it is not used.
enum SelectType : int32_t {
    // Zero means the object id is in neither pool; RpcObjectSelect returns before raising anything
    // for it.
    SELECT_NOTHING = 0,
    SELECT_GLOBAL_OBJECT = 1,
    SELECT_PLAYER_OBJECT = 2,
};

// The sender of an editor or selection report, while the game runs; null otherwise.
Player* ReportingPlayer(GameServer* server, const RpcCallParams* params, uint16_t& id) {
    // Outside the running state no report passes, and id keeps whatever value the caller set.
    if (server == nullptr || server->GetGameState() != GAME_STATE_RUNNING) return nullptr;
    id = RpcConnectedSender(params, true);
    // Callers treat a null from GetAt the same as an unknown sender.
    return id != kNoPlayer ? server->GetPlayerPool()->GetAt(id) : nullptr;
}

// The reads short-circuit: a failed read of x leaves y and z unread, and the caller drops the
// whole report.
bool ReadVector(BitStream& bs, Vector3& v) { return bs.Read(v.x) && bs.Read(v.y) && bs.Read(v.z); }

// Scripts store what an editor reports and hand it to every client: no NaN or infinity gets that
// far.
bool IsFinite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Only the three EditResponse values pass; any other integer from the client drops the report
// instead of reaching the scripts as an unknown response.
bool IsEditResponse(int32_t response) {
    return response == EDIT_RESPONSE_CANCEL || response == EDIT_RESPONSE_FINAL ||
           response == EDIT_RESPONSE_UPDATE;
}

}  // namespace

void RpcAttachedObjectEdit(RpcCallParams* params) {
    GameServer* server = TheGameServer;
    uint16_t id = kNoPlayer;
    Player* player = ReportingPlayer(server, params, id);
    // A result is taken only while this player's attached-object editor is open, so an unrequested
    // one is dropped.
    if (player == nullptr || !player->IsEditingAttachedObject()) return;
    BitStream bs;
    int32_t response = 0;
    int32_t slot = 0;
    AttachedObjectSlot record;
    // The whole record is read before any field is checked, so a payload that stops anywhere in it
    // returns here.
    if (!OpenRpcPayload(params, bs) || !bs.Read(response) || !bs.Read(slot) || !bs.Read(record.model) ||
        !bs.Read(record.bone) || !ReadVector(bs, record.offset) || !ReadVector(bs, record.rotation) ||
        !ReadVector(bs, record.scale) || !bs.Read(record.colour1) || !bs.Read(record.colour2))
        return;
    // slot must lie in 0..kAttachedObjectSlots-1; a slot equal to kAttachedObjectSlots is one past
    // the end and is dropped, and so is -1.
    if (!IsEditResponse(response) || slot < 0 || slot >= kAttachedObjectSlots) return;
    if (!IsFinite(record.offset) || !IsFinite(record.rotation) || !IsFinite(record.scale)) return;
    // The filterscript that handles the result ends it.
    RaiseCallback(
        *server, {.stop = CallbackStop::AtNonZero}, [&] { return StillConnected(*server, id); },
        [&](auto& side) {
            // The callback gets the record's fields one by one, with each vector split into x, y
            // and z.
            return side.OnPlayerEditAttachedObject(id, response, slot, record.model, record.bone,
                                                   record.offset.x, record.offset.y, record.offset.z,
                                                   record.rotation.x, record.rotation.y, record.rotation.z,
                                                   record.scale.x, record.scale.y, record.scale.z);
        });
}

void RpcObjectEdit(RpcCallParams* params) {
    GameServer* server = TheGameServer;
    uint16_t id = kNoPlayer;
    Player* player = ReportingPlayer(server, params, id);
    // As with attached objects, a report counts only while this player's object editor is open.
    if (player == nullptr || !player->IsEditingObject()) return;
    BitStream bs;
    if (!OpenRpcPayload(params, bs)) return;
    bool playerObject = false;
    uint16_t object = 0;
    int32_t response = 0;
    Vector3 position;
    Vector3 rotation;
    if (!bs.Read(playerObject) || !bs.Read(object) || !bs.Read(response) || !ReadVector(bs, position) ||
        !ReadVector(bs, rotation))
        return;
    if (!IsEditResponse(response) || !IsFinite(position) || !IsFinite(rotation)) return;
    ObjectPool* objects = server->GetObjectPool();
    if (objects == nullptr) return;
    // A player object is looked up under the sender's own id, so an id that exists only among
    // another player's objects is dropped; a global object just has to exist.
    if (playerObject ? !objects->PlayerObjectExists(id, object) : !objects->Exists(object)) return;
    // The callback takes the flag as the integer 1 or 0.
    const int32_t flag = playerObject ? 1 : 0;
    RaiseCallback(
        *server, {.stop = CallbackStop::AtNonZero}, [&] { return StillConnected(*server, id); },
        [&](auto& side) {
            return side.OnPlayerEditObject(id, flag, object, response, position.x, position.y, position.z,
                                           rotation.x, rotation.y, rotation.z);
        });
}

void RpcObjectSelect(RpcCallParams* params) {
    GameServer* server = TheGameServer;
    uint16_t id = kNoPlayer;
    // Selection needs only a connected sender in a running game; no editor state is checked.
    if (ReportingPlayer(server, params, id) == nullptr) return;
    BitStream bs;
    int32_t claimedType = 0;
    uint16_t object = 0;
    int32_t model = 0;
    Vector3 position;
    // claimedType is read only to move past it, and the position must be finite.
    if (!OpenRpcPayload(params, bs) || !bs.Read(claimedType) || !bs.Read(object) || !bs.Read(model) ||
        !ReadVector(bs, position) || !IsFinite(position))
        return;
    ObjectPool* objects = server->GetObjectPool();
    if (objects == nullptr) return;
    int32_t type = SELECT_NOTHING;
    // The type is decided by the server: a global object wins over a player object with the same
    // id, so if id 5 exists in both pools it is reported as SELECT_GLOBAL_OBJECT.
    if (objects->Exists(object))
        type = SELECT_GLOBAL_OBJECT;
    else if (objects->PlayerObjectExists(id, object))
        type = SELECT_PLAYER_OBJECT;
    if (type == SELECT_NOTHING) return;
    RaiseCallback(
        *server, {.stop = CallbackStop::AtNonZero}, [&] { return StillConnected(*server, id); },
        [&](auto& side) {
            return side.OnPlayerSelectObject(id, type, object, model, position.x, position.y, position.z);
        });
}

}  // namespace velt
