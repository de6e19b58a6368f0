#include "server/protocol/ServerProtocol.h"

#include "server/game/GameServer.h"
#include "server/protocol/ServerRpcTable.h"
#include "server/protocol/SyncHandlers.h"

namespace velt {

ServerProtocol::ServerProtocol() = default;

ServerProtocol::~ServerProtocol() = default;

QueryInbox& ServerProtocol::Attach(GameServer& game) {
    // A new game server gets a new answerer; the inbox of the one before went with its transport.
    queries_ = std::make_unique<QueryResponder>(game);
    RegisterServerRpcs(game.GetNetServer());
    return queries_->Inbox();
}

void ServerProtocol::Detach(GameServer& game) { UnregisterServerRpcs(game.GetNetServer()); }

void ServerProtocol::DispatchPacket(GameServer& game, Packet* packet, uint8_t packetId) {
    DispatchGamePacket(game, packet, packetId);
}

void ServerProtocol::AnswerQueries() {
    if (queries_) queries_->AnswerPending();
}

}  // namespace velt
