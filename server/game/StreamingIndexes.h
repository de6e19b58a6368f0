#pragma once

// Where the players and vehicles are, for the streaming passes, and who streams each vehicle, for
// its audience: kept up to date as they move and as streams change, so that both cost the few
// entities around one place rather than a walk over every id.

#include "server/game/PlayerState.h"
#include "server/game/SpatialGrid.h"
#include "server/game/StreamerSets.h"
#include "server/world/VehiclePool.h"

namespace velt {

struct StreamingIndexes {
    SpatialGrid playerGrid{kMaxPlayers};
    SpatialGrid vehicleGrid{kMaxVehicles};
    StreamerSets vehicleStreamers{kMaxVehicles};
};

}  // namespace velt
