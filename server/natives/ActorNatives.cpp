/*
 * Exposes the actor pool to scripts. Each native turns its id cell into an actor through ActorArg
 * and returns 0 (or kNoActor) when the pool or the actor is missing; otherwise it changes or reads
 * that actor. Position and facing changes are also sent at once to the players streaming the
 * actor, while virtual world, animation, health and invulnerability changes are only stored here.
 * The kActorNatives table pairs each script name with its handler and documented result, and
 * ActorNatives hands that table out.
 */
#include "server/natives/ActorNatives.h"

#include "net/util/BitStream.h"
#include "server/game/GameServer.h"
#include "server/natives/NativeArgs.h"
#include "server/natives/NativeSends.h"
#include "server/shared/GameRpc.h"
#include "server/world/WorldPools.h"

namespace velt {

namespace {

// The actor an id argument names, else null.
Actor* ActorArg(cell value) {
    // Actors() can be null while no game server runs, so every native resolves its id through this
    // check before touching the pool.
    ActorPool* actors = Actors();
    return actors != nullptr ? actors->GetAt(NativeId(value)) : nullptr;
}

// CreateActor(skin, Float:x, Float:y, Float:z, Float:facingAngle)
cell n_CreateActor(VmInstance*, const cell* params) {
    ActorPool* actors = Actors();
    // Without a pool there is no id to hand out, so the script gets the same kNoActor the table
    // documents for a full pool.
    if (actors == nullptr) return kNoActor;
    // params[1] is the skin, params[2..4] the position read by VectorArg, and params[5] the facing
    // angle as float bits; the pool's result goes back to the script unchanged as the actor id.
    return actors->Create(params[1], VectorArg(params, 2), CellToFloat(params[5]));
}

// DestroyActor(actor)
cell n_DestroyActor(VmInstance*, const cell* params) {
    if (ActorArg(params[1]) == nullptr) return 0;
    // Actors() cannot be null here, since ActorArg has just found the actor in it.
    return Actors()->Destroy(NativeId(params[1]));
}

cell n_IsValidActor(VmInstance*, const cell* params) { return ActorArg(params[1]) != nullptr ? 1 : 0; }

// SetActorPos(actor, Float:x, Float:y, Float:z)
cell n_SetActorPos(VmInstance*, const cell* params) {
    Actor* actor = ActorArg(params[1]);
    // Without a player pool the actor keeps its old position and the script gets 0, even though
    // the actor exists.
    if (actor == nullptr || Players() == nullptr) return 0;
    actor->SetPosition(VectorArg(params, 2));
    // The message is the actor id followed by three floats, read back from the actor after the
    // set.
    BitStream bs;
    bs.Write(actor->GetId());
    WriteFloats(bs, actor->GetPosition());
    SendRpcToActorStreamers(*TheGameServer, actor->GetId(), RPC_ActorPosSet, bs);
    return 1;
}

// GetActorPos(actor, &Float:x, &Float:y, &Float:z)
cell n_GetActorPos(VmInstance* vm, const cell* params) {
    const Actor* actor = ActorArg(params[1]);
    // params + 2 points at the three reference cells; the result is 1 only when the actor exists
    // and SetVectorRefs reports the writes done.
    return actor != nullptr && SetVectorRefs(vm, params + 2, actor->GetPosition()) ? 1 : 0;
}

// SetActorFacingAngle(actor, Float:angle)
cell n_SetActorFacingAngle(VmInstance*, const cell* params) {
    Actor* actor = ActorArg(params[1]);
    // Same gate as SetActorPos: with no player pool the angle is not changed.
    if (actor == nullptr || Players() == nullptr) return 0;
    actor->SetFacingAngle(CellToFloat(params[2]));
    BitStream bs;
    bs.Write(actor->GetId());
    bs.Write(actor->GetFacingAngle());
    SendRpcToActorStreamers(*TheGameServer, actor->GetId(), RPC_ActorFacingAngleSet, bs);
    return 1;
}

// GetActorFacingAngle(actor, &Float:angle)
cell n_GetActorFacingAngle(VmInstance* vm, const cell* params) {
    Actor* actor = ActorArg(params[1]);
    return actor != nullptr && SetFloatRef(vm, params[2], actor->GetFacingAngle()) ? 1 : 0;
}

// SetActorVirtualWorld(actor, world): the players' next streaming passes apply it.
cell n_SetActorVirtualWorld(VmInstance*, const cell* params) {
    if (ActorArg(params[1]) == nullptr) return 0;
    // The world is only stored in the pool; no message goes out from here.
    Actors()->SetVirtualWorld(NativeId(params[1]), params[2]);
    return 1;
}

cell n_GetActorVirtualWorld(VmInstance*, const cell* params) {
    if (ActorArg(params[1]) == nullptr) return 0;
    // A result of 0 cannot tell a missing actor from one in world 0.
    return Actors()->GetVirtualWorld(NativeId(params[1]));
}

// ApplyActorAnimation(actor, library[], name[], Float:delta, loop, lockX, lockY, freeze, time)
cell n_ApplyActorAnimation(VmInstance* vm, const cell* params) {
    Actor* actor = ActorArg(params[1]);
    if (actor == nullptr) return 0;
    // Read cut to the 64 characters an actor keeps.
    char library[kMaxActorAnimationName + 1] = {};
    char name[kMaxActorAnimationName + 1] = {};
    // A ReadScriptString result of 0, as for an empty name, refuses the call before the actor is
    // touched.
    if (ReadScriptString(vm, params[2], library, sizeof library) == 0 ||
        ReadScriptString(vm, params[3], name, sizeof name) == 0)
        return 0;
    // params[5] to params[8] become flags by comparison with 0, so any non-zero cell counts as on;
    // params[9], the time, is passed as it is.
    actor->ApplyAnimation(library, name, CellToFloat(params[4]), params[5] != 0, params[6] != 0,
                          params[7] != 0, params[8] != 0, params[9]);
    return 1;
}

cell n_ClearActorAnimations(VmInstance*, const cell* params) {
    Actor* actor = ActorArg(params[1]);
    if (actor == nullptr) return 0;
    actor->ClearAnimations();
    return 1;
}

// GetActorHealth(actor, &Float:health)
cell n_GetActorHealth(VmInstance* vm, const cell* params) {
    Actor* actor = ActorArg(params[1]);
    return actor != nullptr && SetFloatRef(vm, params[2], actor->GetHealth()) ? 1 : 0;
}

// SetActorHealth(actor, Float:health)
cell n_SetActorHealth(VmInstance*, const cell* params) {
    Actor* actor = ActorArg(params[1]);
    if (actor == nullptr) return 0;
    // The health is stored on the actor only; nothing is sent from here.
    actor->SetHealth(CellToFloat(params[2]));
    return 1;
}

// SetActorInvulnerable(actor, invulnerable): clients learn it at the next stream-in.
cell n_SetActorInvulnerable(VmInstance*, const cell* params) {
    Actor* actor = ActorArg(params[1]);
    if (actor == nullptr) return 0;
    actor->SetInvulnerable(params[2] != 0);
    return 1;
}

cell n_IsActorInvulnerable(VmInstance*, const cell* params) {
    Actor* actor = ActorArg(params[1]);
    return actor != nullptr && actor->IsInvulnerable() ? 1 : 0;
}

// Where a row has a trailing value, it matches what the handler returns on failure, as kNoActor
// does for CreateActor.
constexpr DocumentedNative kActorNatives[] = {
    {"CreateActor", n_CreateActor, "skin, Float:x, Float:y, Float:z, Float:angle",
     "the actor id (0 to 999); 0xFFFF when every id is in use", kNoActor},
    {"DestroyActor", n_DestroyActor, "actorid", "1; 0 when the actor does not exist"},
    {"SetActorPos", n_SetActorPos, "actorid, Float:x, Float:y, Float:z",
     "1; 0 when the actor does not exist"},
    {"GetActorPos", n_GetActorPos, "actorid, &Float:x, &Float:y, &Float:z",
     "1 and the position written; 0 when the actor does not exist"},
    {"SetActorVirtualWorld", n_SetActorVirtualWorld, "actorid, worldid",
     "1; 0 when the actor does not exist"},
    {"GetActorVirtualWorld", n_GetActorVirtualWorld, "actorid",
     "the actor's virtual world; 0 when the actor does not exist"},
    {"ApplyActorAnimation", n_ApplyActorAnimation,
     "actorid, animlib[], animname[], Float:delta, loop, lockx, locky, freeze, time",
     "1; 0 when the actor does not exist or a name is empty"},
    {"ClearActorAnimations", n_ClearActorAnimations, "actorid", "1; 0 when the actor does not exist"},
    {"SetActorFacingAngle", n_SetActorFacingAngle, "actorid, Float:angle",
     "1; 0 when the actor does not exist"},
    {"GetActorFacingAngle", n_GetActorFacingAngle, "actorid, &Float:angle",
     "1 and the angle written; 0 when the actor does not exist"},
    {"GetActorHealth", n_GetActorHealth, "actorid, &Float:health",
     "1 and the health written; 0 when the actor does not exist"},
    {"SetActorHealth", n_SetActorHealth, "actorid, Float:health", "1; 0 when the actor does not exist"},
    {"IsValidActor", n_IsValidActor, "actorid", "1 when the actor exists, else 0"},
    {"SetActorInvulnerable", n_SetActorInvulnerable, "actorid, invulnerable",
     "1; 0 when the actor does not exist"},
    {"IsActorInvulnerable", n_IsActorInvulnerable, "actorid",
     "1 when the actor exists and is invulnerable, else 0"},
};

}  // namespace

ScriptNativeRows ActorNatives() { return CountCheckedRows<kActorNatives>(); }

}  // namespace velt
