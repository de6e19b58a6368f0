#pragma once

// Joining: a connection that finished the transport's handshake becomes a player only through one
// of these join calls. Each checks the protocol version, the answer to the server's challenge, the
// check byte and the requested name, and either refuses with one reason byte and a kick or admits
// the connection into the player pool and hands it the world.

#include <cstdint>

#include "net/wire/NetworkTypes.h"
#include "server/shared/JoinTerms.h"

namespace velt {

class GameServer;

inline constexpr uint32_t kProtocolVersion = 4061;

inline constexpr size_t kMinNameLength = 3;
inline constexpr size_t kMaxClientNameLength = 20;
inline constexpr size_t kMaxBotNameLength = 24;
inline constexpr size_t kMaxClientVersionLength = 24;

// Game clients (RPC PlayerJoin).
void RpcPlayerJoin(RpcCallParams* params);
// The bot program (RPC NpcJoin).
void RpcNpcJoin(RpcCallParams* params);

// What a newly admitted player is sent: the objects, GameInit and the players already there; a
// player who joins during the intermission is also told the gamemode restarts.
void InitPlayerWorld(GameServer& server, uint16_t player);

}  // namespace velt
