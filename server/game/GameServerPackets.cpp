/*
 * Empties the network layer's queue of received packets and routes each by its identifier.
 * Handshake completions are logged and then dispatched, incoming connections are passed to the
 * scripts, and closed or lost connections disconnect the player's slot. Modified packets are only
 * logged, and every other identifier goes to the client protocol's dispatcher. Each packet is
 * freed once its case is done, so nothing it handles may keep the pointer.
 */
#include "net/peer/NetServerInterface.h"
#include "net/wire/MessageIdentifiers.h"
#include "net/wire/Packet.h"
#include "server/console/Log.h"
#include "server/game/ClientProtocol.h"
#include "server/game/GameServer.h"
#include "server/game/NetworkWarnings.h"
#include "server/game/PlayerPool.h"
#include "server/runtime/RaiseCallback.h"
#include "server/runtime/ScriptServices.h"

namespace velt {

void GameServer::ProcessPackets() {
    NetServerInterface* net = netServer_;
    if (net == nullptr) return;
    // Runs until Receive yields null, so a single call handles everything queued so far.
    while (Packet* packet = net->Receive()) {
        // The sender's player slot; it is the id used for logging, script callbacks and
        // disconnects alike.
        uint16_t slot = packet->playerIndex;
        const uint8_t packetId = GetPacketIdentifier(packet);
        switch (packetId) {
            case ID_CONN_HANDSHAKE_DONE: {
                // Logged once the handshake is through rather than when the slot is handed out:
                // a request refused for its password (logged as refused) held a slot for a moment.
                char address[PlayerID::kStringSize];
                packet->sender.ToString(true, address, sizeof address);
                LogPrintf("[connection] incoming connection: %s id: %u", address, unsigned(slot));
                protocol_.DispatchPacket(*this, packet, packetId);
                break;
            }
            case ID_CONN_INCOMING: {
                // Nothing is raised unless both a game mode and filter scripts are loaded.
                if (gameMode_ && filterScripts_) {
                    char ip[PlayerID::kStringSize];
                    // Written without the port, which the callback gets as a separate argument.
                    packet->sender.ToString(false, ip, sizeof ip);
                    RaiseCallback(*this, {}, NoPlayerToLose, [&](auto& side) {
                        return side.OnIncomingConnection(slot, ip, packet->sender.port);
                    });
                }
                break;
            }
            case ID_CONN_CLOSED:
                // A close the peer asked for counts as quitting.
                if (playerPool_) playerPool_->Disconnect(slot, DISCONNECT_QUIT);
                break;
            case ID_CONN_LOST:
                // A connection that stopped answering counts as a timeout.
                if (playerPool_) playerPool_->Disconnect(slot, DISCONNECT_TIMEOUT);
                break;
            case ID_PACKET_MODIFIED: {
                char address[PlayerID::kStringSize];
                packet->sender.ToString(true, address, sizeof address);
                LogPlayerWarning("Packet was modified, sent by id: %d, ip: %s", int(slot), address);
                break;
            }
            default:
                // Synchronisation records and in-game console lines; any other id is freed unread.
                protocol_.DispatchPacket(*this, packet, packetId);
                break;
        }
        // Frees the packet after every case, including those that passed it to the dispatcher.
        net->FreePacket(packet);
    }
}

}  // namespace velt
