/*
 * Reaches the game server's pools and network transport for the natives, and on top of them the
 * vehicle and connected-player lookups for an id argument. Every accessor returns null while
 * TheGameServer is null, and each lookup then gives null too.
 */
#include "server/natives/NativeArgs.h"

#include "server/game/GameServer.h"
#include "server/game/PlayerPool.h"
#include "server/world/VehiclePool.h"

namespace velt {

PlayerPool* Players() { return TheGameServer != nullptr ? TheGameServer->GetPlayerPool() : nullptr; }
VehiclePool* Vehicles() { return TheGameServer != nullptr ? TheGameServer->GetVehiclePool() : nullptr; }
ObjectPool* Objects() { return TheGameServer != nullptr ? TheGameServer->GetObjectPool() : nullptr; }
ActorPool* Actors() { return TheGameServer != nullptr ? TheGameServer->GetActorPool() : nullptr; }
PickupPool* Pickups() { return TheGameServer != nullptr ? TheGameServer->GetPickupPool() : nullptr; }
MenuPool* Menus() { return TheGameServer != nullptr ? TheGameServer->GetMenuPool() : nullptr; }
TextDrawPool* TextDraws() { return TheGameServer != nullptr ? TheGameServer->GetTextDrawPool() : nullptr; }
GangZonePool* GangZones() { return TheGameServer != nullptr ? TheGameServer->GetGangZonePool() : nullptr; }
TextLabelPool* TextLabels() { return TheGameServer != nullptr ? TheGameServer->GetTextLabelPool() : nullptr; }
NetServerInterface* NetServer() { return TheGameServer != nullptr ? TheGameServer->GetNetServer() : nullptr; }

Vehicle* VehicleArg(cell value) {
    VehiclePool* vehicles = Vehicles();
    // The id is narrowed by NativeId before Get is called; a missing pool or vehicle gives null.
    return vehicles != nullptr ? vehicles->Get(NativeId(value)) : nullptr;
}

Player* NativeConnectedPlayer(cell value) {
    PlayerPool* pool = Players();
    const uint16_t id = NativeId(value);
    // GetAt is called only after IsConnected passes, so a slot that is not connected yields null
    // rather than whatever record it holds.
    return pool != nullptr && pool->IsConnected(id) ? pool->GetAt(id) : nullptr;
}

}  // namespace velt
