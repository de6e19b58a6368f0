#include "server/natives/PickupNatives.h"

#include "server/game/GameServer.h"
#include "server/natives/NativeArgs.h"
#include "server/world/WorldPools.h"

namespace velt {

namespace {

// (model, type, Float:x, Float:y, Float:z, virtualWorld) into the pool: the new id, or kNoPickup.
int32_t CreateFromArgs(PickupPool& pickups, const cell* params) {
    return pickups.Create(params[1], params[2], VectorArg(params, 3), params[6]);
}

// CreatePickup(model, type, Float:x, Float:y, Float:z, virtualWorld): the id, -1 when full, 0
// without a pool.
cell n_CreatePickup(VmInstance*, const cell* params) {
    PickupPool* pickups = Pickups();
    if (pickups == nullptr) return 0;
    return CreateFromArgs(*pickups, params);
}

// AddStaticPickup(model, type, Float:x, Float:y, Float:z, virtualWorld): 1 when created.
cell n_AddStaticPickup(VmInstance*, const cell* params) {
    PickupPool* pickups = Pickups();
    if (pickups == nullptr) return 0;
    return CreateFromArgs(*pickups, params) != kNoPickup ? 1 : 0;
}

// DestroyPickup(pickup)
cell n_DestroyPickup(VmInstance*, const cell* params) {
    PickupPool* pickups = Pickups();
    if (pickups == nullptr) return 0;
    return pickups->Destroy(params[1]);
}

constexpr DocumentedNative kPickupNatives[] = {
    {"AddStaticPickup", n_AddStaticPickup, "model, type, Float:x, Float:y, Float:z, virtualworld",
     "1 when the pickup was made; 0 when every id is in use"},
    {"CreatePickup", n_CreatePickup, "model, type, Float:x, Float:y, Float:z, virtualworld",
     "the pickup id (0 to 4095); -1 when every id is in use"},
    {"DestroyPickup", n_DestroyPickup, "pickup", "1; 0 when the pickup does not exist"},
};

}  // namespace

ScriptNativeRows PickupNatives() { return CountCheckedRows<kPickupNatives>(); }

}  // namespace velt
