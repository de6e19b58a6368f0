#pragma once

// The protocol layer as the game server holds it: the RPC table registered with its transport,
// the game packets routed to their readers, and the query port's answering side.

#include <memory>

#include "server/game/ClientProtocol.h"
#include "server/protocol/QueryResponder.h"

namespace velt {

class ServerProtocol : public ClientProtocol {
public:
    ServerProtocol();
    ~ServerProtocol() override;
    ServerProtocol(const ServerProtocol&) = delete;
    ServerProtocol& operator=(const ServerProtocol&) = delete;

    QueryInbox& Attach(GameServer& game) override;
    void Detach(GameServer& game) override;
    void DispatchPacket(GameServer& game, Packet* packet, uint8_t packetId) override;
    void AnswerQueries() override;

    // The query port's answering side of the game server last attached; null before.
    QueryResponder* Queries() { return queries_.get(); }

private:
    std::unique_ptr<QueryResponder> queries_;
};

}  // namespace velt
