/*
 * Carries console text over a NetPeer. Start creates and initializes the peer, and SendText frames
 * each line as [ID_CONSOLE_TEXT][text][0]. Receive hands back only well-formed console lines, with
 * the data moved past the id byte, and records finished handshakes and closed or lost connections
 * in two queues that TakeNewConnection and TakeLostConnection drain. A packet Receive returned
 * must go back through DeallocatePacket, which undoes the move before freeing it.
 * NetTransportCommandParser adds console commands that set, clear or show the peer's incoming
 * password.
 */
#include "net/ext/NetTransport.h"

#include <cstring>

#include "net/ext/NetCommandParser.h"
#include "net/peer/NetPeerInterface.h"
#include "net/peer/NetworkFactory.h"
#include "net/wire/MessageIdentifiers.h"

namespace velt {

namespace {

// The console peer's network thread may sleep this long between passes.
constexpr int32_t kPeerSleepMs = 250;

PlayerID Take(std::deque<PlayerID>& queue) {
    // An empty queue gives UNASSIGNED_PLAYER_ID, which callers can take to mean nothing is
    // waiting.
    if (queue.empty()) return UNASSIGNED_PLAYER_ID;
    const PlayerID id = queue.front();
    queue.pop_front();
    return id;
}

}  // namespace

NetTransport::~NetTransport() {
    // Stop disconnects the peer before it is destroyed.
    Stop();
    DestroyNetPeer(peer_);
}

bool NetTransport::Start(uint16_t port, bool serverMode) {
    // The peer is created on the first Start and reused on later ones.
    if (peer_ == nullptr) peer_ = CreateNetPeer();
    peer_->InitializeSecurity(nullptr, nullptr, nullptr, nullptr);
    // Only server mode accepts incoming connections.
    if (serverMode) peer_->SetMaximumIncomingConnections(kMaxConnections);
    return peer_->Initialize(kMaxConnections, port, kPeerSleepMs, nullptr);
}

void NetTransport::Stop() {
    if (peer_ == nullptr) return;
    // The pending connection queues are cleared so a later Start does not hand out systems from
    // the earlier session.
    peer_->Disconnect(1000, 0);
    newConnections_.clear();
    lostConnections_.clear();
}

void NetTransport::SendText(PlayerID client, const char* text, uint32_t length) {
    if (peer_ == nullptr) return;
    uint8_t message[1 + kConsoleLineBytes];
    message[0] = ID_CONSOLE_TEXT;
    std::memcpy(message + 1, text, length);
    // The zero byte follows the text, so length + 2 bytes go out: the id, the text and the
    // terminator.
    message[1 + length] = 0;
    // UNASSIGNED_PLAYER_ID as client sends the line to every connected system.
    const bool broadcast = client == UNASSIGNED_PLAYER_ID;
    peer_->SendBytes(message, static_cast<int32_t>(length + 2), MEDIUM_PRIORITY_LEVEL,
                     RELIABILITY_RELIABLE_ORDERED, 0, client, broadcast);
}

void NetTransport::CloseConnection(PlayerID client) {
    if (peer_ != nullptr) peer_->CloseConnection(client, true, 0);
}

Packet* NetTransport::Receive() {
    if (peer_ == nullptr) return nullptr;
    Packet* packet = peer_->Receive();
    if (packet == nullptr) return nullptr;
    // An empty packet gets 0xFF, which matches none of the ids below, so it is just freed.
    const uint8_t id = packet->length != 0 ? packet->data[0] : 0xFF;
    if (id == ID_CONSOLE_TEXT) {
        // The line must carry its zero byte: whoever reads it takes it for a C string.
        if (packet->length >= 2 && packet->data[packet->length - 1] == 0) {
            // Moves past the id byte so the caller sees only the text; a 4-byte packet holding the
            // id and "hi" with its zero byte becomes 3 bytes.
            packet->data += 1;
            packet->length -= 1;
            packet->bitLength = packet->length * 8u;
            return packet;
        }
        // Lines without their zero byte are counted and freed, never handed out.
        ++rejectedLines_;
    } else if (id == ID_CONN_HANDSHAKE_DONE) {
        newConnections_.push_back(packet->sender);
    } else if (id == ID_CONN_CLOSED || id == ID_CONN_LOST) {
        lostConnections_.push_back(packet->sender);
    }
    // Every packet that is not handed to the caller is freed here.
    peer_->FreePacket(packet);
    return nullptr;
}

void NetTransport::DeallocatePacket(Packet* packet) {
    if (peer_ == nullptr || packet == nullptr) return;
    // Steps back over the id byte that Receive skipped, so the peer frees the packet as it gave it
    // out; only packets from Receive may be passed in.
    packet->data -= 1;
    packet->length += 1;
    packet->bitLength = packet->length * 8u;
    peer_->FreePacket(packet);
}

PlayerID NetTransport::TakeNewConnection() { return Take(newConnections_); }

PlayerID NetTransport::TakeLostConnection() { return Take(lostConnections_); }

// ---- the password commands ------------------------------------------------------------------------

NetTransportCommandParser::NetTransportCommandParser(NetTransport* owner) : owner_(owner) {
    // SetPassword needs one word; the other two need none.
    AddCommand(1, "SetPassword", "Changes the console password to whatever.");
    AddCommand(0, "ClearPassword", "Removes the console passwords.");
    AddCommand(0, "GetPassword", "Gets the console password.");
}

void NetTransportCommandParser::WriteHelp(TransportInterface* transport, PlayerID client) {
    transport->Send(client, "Provides a secure connection between your console\r\n");
    transport->Send(client, "and the console server.  Used to modify the console password.\r\n");
}

bool NetTransportCommandParser::ExecuteCommand(const char* command, uint32_t parameterCount,
                                               char** parameters, TransportInterface* transport,
                                               PlayerID client, const char* lineCopy) {
    (void)lineCopy;
    NetPeerInterface* peer = owner_->GetPeer();
    // With no peer, the command is still reported as handled.
    if (peer == nullptr) return true;
    if (std::strcmp(command, "SetPassword") == 0 && parameterCount >= 1) {
        // The zero byte is part of the password a console client has to present.
        peer->SetIncomingPassword(parameters[0], static_cast<int32_t>(std::strlen(parameters[0]) + 1));
        transport->Send(client, "Password changed to %s\r\n", parameters[0]);
    } else if (std::strcmp(command, "ClearPassword") == 0) {
        // A null password with length 0 clears it.
        peer->SetIncomingPassword(nullptr, 0);
        transport->Send(client, "Password cleared\r\n");
    } else if (std::strcmp(command, "GetPassword") == 0) {
        char password[kPasswordTextBytes];
        if (CopyIncomingPassword(peer, password) != 0)
            transport->Send(client, "Password is %s\r\n", password);
        else
            transport->Send(client, "No password is set.\r\n");
    }
    // Every command, known or not, is reported as handled.
    return true;
}

}  // namespace velt
