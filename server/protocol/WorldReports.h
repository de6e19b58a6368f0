#pragma once

// What clients report of the world's entities: a pickup their player walked into, and damage
// their player did to an actor. Both only raise the scripts' callbacks, and only for entities
// that exist: scripts index their own tables with these ids.

#include <cstdint>

#include "net/wire/NetworkTypes.h"

namespace velt {

// A pickup report counts only from a player within reach of the pickup at his last known
// position: the one his last record gave (or his spawn), or the one the server last put him at
// while his client has not caught up. The reach is a few metres for the pickup and the client's
// lag, plus what the fastest vehicle covers in the time since that position, that time capped:
// a client that sends nothing for longer is not moving. A report from farther is dropped,
// counted on the player, and logged at his 1st, 2nd, 4th, 8th ... such report.
inline constexpr float kPickupReachMetres = 15.0f;
inline constexpr float kPickupReachSpeed = 100.0f;  // metres per second
inline constexpr uint32_t kPickupReachMaxMs = 2000;

// RPC PickupPickedUp: i32 pickup. Needs a running game; the gamemode hears it first.
void RpcPickupPickedUp(RpcCallParams* params);
// RPC ActorDamage: one bit (no meaning here), u16 actor, f32 amount, i32 weapon, i32 body part.
void RpcActorDamage(RpcCallParams* params);

}  // namespace velt
