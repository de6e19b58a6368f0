#pragma once

// How the server's natives read their arguments and write their out values, one definition each:
// the pools and the transport the ids name, the player an id names, vectors of three floats, and
// the reference arguments. Ids, bytes, texts and the arguments a call may leave out are read as
// the bot's natives read them (ScriptNativeArgs.h).
//
// Out values, one rule for every native: a call writes all of its reference arguments and text
// arrays, or none. When one of them lies outside the script, nothing is written and the native
// returns 0 (SetScriptCells, SetScriptText, ScriptTextFits).
//
// Only declarations of the game's types: a natives file includes the headers of what it uses.

#include "server/runtime/ScriptMemory.h"
#include "server/runtime/ScriptNativeArgs.h"
#include "server/shared/VectorMath.h"
#include "server/vm/vm.h"

namespace velt {

class ActorPool;
class GangZonePool;
class MenuPool;
class NetServerInterface;
class ObjectPool;
class PickupPool;
class Player;
class PlayerPool;
class TextDrawPool;
class TextLabelPool;
class Vehicle;
class VehiclePool;

// ---- the game's pools and transport: null while there is no game server ---------------------

PlayerPool* Players();
VehiclePool* Vehicles();
ObjectPool* Objects();
ActorPool* Actors();
PickupPool* Pickups();
MenuPool* Menus();
TextDrawPool* TextDraws();
GangZonePool* GangZones();
TextLabelPool* TextLabels();
NetServerInterface* NetServer();

// The vehicle an id argument names, else null.
Vehicle* VehicleArg(cell value);

// ---- players ------------------------------------------------------------------------------

// The player an id argument names when he is connected and has a record, else null.
Player* NativeConnectedPlayer(cell value);

// One of the own pools (Player::GetLabelPool, GetTextDrawPool) of the player an id argument names
// when he is connected, else null.
template <class Pool>
Pool* NativePlayerPool(cell player, Pool* (Player::*pool)()) {
    Player* owner = NativeConnectedPlayer(player);
    return owner != nullptr ? (owner->*pool)() : nullptr;
}

// The same when the entry argument also names an entry of it in use.
template <class Pool>
Pool* NativePlayerPoolWith(cell player, Pool* (Player::*pool)(), cell entry) {
    Pool* own = NativePlayerPool(player, pool);
    return own != nullptr && own->Exists(NativeId(entry)) ? own : nullptr;
}

// ---- floats -------------------------------------------------------------------------------

// Three float arguments from params[first] on: a position, a rotation, an offset.
inline Vector3 VectorArg(const cell* params, int first) {
    return {CellToFloat(params[first]), CellToFloat(params[first + 1]), CellToFloat(params[first + 2])};
}

// A float through the reference argument at `address`; false, with nothing written, for a bad one.
inline bool SetFloatRef(VmInstance* vm, cell address, float value) {
    return SetScriptCell(vm, address, FloatToCell(value));
}

// The vector through the three reference arguments refs[0..2], all or none.
inline bool SetVectorRefs(VmInstance* vm, const cell* refs, const Vector3& v) {
    return SetScriptCells(vm, {refs[0], refs[1], refs[2]},
                          {FloatToCell(v.x), FloatToCell(v.y), FloatToCell(v.z)});
}

}  // namespace velt
