#pragma once

// What the game core asks of the protocol layer built above it (server/protocol): the handlers of
// the RPCs clients call, the readers of the game packets they send and the query port's answers.
// The program and the tests hand the game server the real one (ServerProtocol); the core names
// none of the handlers itself, so the protocol depends on the game and not the other way round.

#include <cstdint>

namespace velt {

class GameServer;
class QueryInbox;
struct Packet;

class ClientProtocol {
public:
    virtual ~ClientProtocol() = default;

    // At construction, before the transport starts: the RPC handlers registered with the game
    // server's transport and the query port's answerer made. Returns the inbox the transport is to
    // fill; it lasts as long as this object.
    virtual QueryInbox& Attach(GameServer& game) = 0;
    // At destruction, once the transport has disconnected: the handlers unregistered.
    virtual void Detach(GameServer& game) = 0;
    // A received packet that is no connection notice: to its reader; any other id is left for the
    // caller to free unread.
    virtual void DispatchPacket(GameServer& game, Packet* packet, uint8_t packetId) = 0;
    // Once per pass, after the received packets: every waiting query answered.
    virtual void AnswerQueries() = 0;
};

}  // namespace velt
