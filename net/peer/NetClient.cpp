/*
 * Client side of a peer with one connection slot, whose slot 0 is treated as the server. Each
 * send, ping, RPC, static data and statistics call resolves ServerId first and fails with false,
 * -1 or null when no slot exists. Receive passes packets through Filter. Filter records this
 * client's index from the acceptance and keeps otherClients_ updated from announcements, static
 * data and ping lists. It stores the seeds from their time-stamped message and consumes ping
 * lists, seed messages and malformed announcements itself. The password is kept with its trailing
 * zero and sent with every Connect.
 */
#include "net/peer/NetClient.h"

#include <cstdio>
#include <cstring>

#include "net/peer/SocketLayer.h"
#include "net/wire/MessageIdentifiers.h"

namespace velt {

namespace {

// Longest text kept with its zero; the peer sends at most 255 password bytes anyway.
constexpr size_t kPasswordLengthCap = 255;

// [id][u32 address][u16 port][u16 index]: the announcements of other clients.
constexpr uint32_t kRemoteClientMessageBytes = 9;
// A ping list is read for at most this many records, however long the packet is.
constexpr uint32_t kPingListMaxRecords = 32;

// Reads a 32-bit address then a 16-bit port; false as soon as either read runs out.
bool ReadPlayerID(BitStream& in, PlayerID& out) {
    uint32_t address = 0;
    uint16_t port = 0;
    if (!in.Read(address) || !in.Read(port)) return false;
    out = PlayerID{address, port};
    return true;
}

// [id][u32 address][u16 port][u16 index] opens every message about another client: the
// packet is given that client's address and index; false for a message too short for it.
bool ReadRemoteClientHeader(BitStream& in, Packet* packet, PlayerID& who) {
    uint16_t index = 0;
    // The message id is skipped; the length check below covers the 9 bytes 1 + 4 + 2 + 2.
    in.SkipBits(8);
    if (packet->length < kRemoteClientMessageBytes || !ReadPlayerID(in, who) || !in.Read(index)) return false;
    packet->sender = who;
    packet->playerIndex = index;
    return true;
}

// A reader over the packet's bytes, made only where a message is read: most of what a client
// receives is game data it passes on untouched.
BitStream ReaderOver(const Packet* packet) { return BitStream(packet->data, packet->length, false); }

}  // namespace

// All behaviour comes from NetPeer with the given role; client state starts empty.
NetClient::NetClient(SocketRole role) : NetPeer(role) {}

// The network thread must be gone before this object stops being a NetClient: it calls into the
// peer through virtual functions, and the peer's own destructor would stop it too late.
NetClient::~NetClient() { NetPeer::Disconnect(0, 0); }

PlayerID NetClient::ServerId() const {
    // With no slots (not initialized) there is no server to name.
    if (NetPeer::GetMaximumNumberOfPeers() == 0) return UNASSIGNED_PLAYER_ID;
    return NetPeer::GetSlotPlayerID(0);
}

bool NetClient::Connect(const char* host, uint16_t serverPort, uint16_t clientPort, uint32_t reserved,
                        int32_t threadSleepTimer) {
    (void)reserved;
    // Any earlier connection is closed before the key and socket are set up again.
    NetPeer::Disconnect(100, 0);
    // What we send is scrambled with a key the server derives from its own port.
    NetPeer::Endpoint().SetKey(serverPort);
    // One slot: the server. A local address is passed only when SetLocalAddress stored a non-empty
    // one.
    NetPeer::Initialize(1, clientPort, threadSleepTimer, localAddress_[0] != 0 ? localAddress_ : nullptr);
    if (host == nullptr || host[0] == 0) return false;
    const char* address = host;
    // 16 bytes hold the longest dotted IPv4 text with its zero.
    char resolved[16];
    // Text starting with 0, 1 or 2 is passed as an address as it stands; any other text is
    // resolved first.
    if (host[0] != '0' && host[0] != '1' && host[0] != '2') {
        address = SocketLayer::DomainNameToIP(host, resolved, sizeof resolved);
        if (address == nullptr) return false;
    }
    // The other-client table is emptied for the new session before connecting.
    for (OtherClient& other : otherClients_) {
        other.isActive = false;
        other.playerId = UNASSIGNED_PLAYER_ID;
        other.staticData.Clear();
    }
    // 0xFFFF marks no index until ID_CONN_ACCEPTED supplies one.
    localPlayerIndex_ = 0xFFFF;
    return NetPeer::Connect(address, serverPort, reinterpret_cast<const char*>(password_.GetData()),
                            password_.GetNumberOfBytesUsed());
}

void NetClient::SetLocalAddress(const char* address) {
    // snprintf truncates to the buffer and always ends it with a zero; null stores an empty text.
    std::snprintf(localAddress_, sizeof localAddress_, "%s", address != nullptr ? address : "");
}

void NetClient::InitializeSecurity(const uint8_t* publicKeyE, const uint8_t* publicKeyN) {
    NetPeer::InitializeSecurity(publicKeyE, publicKeyN, nullptr, nullptr);
}

void NetClient::SetPassword(const char* password) {
    password_.Clear();
    // An empty or null password leaves password_ empty, so Connect sends no password bytes.
    if (password == nullptr || password[0] == 0) return;
    // For example, "abc" gives 3, then 4 with its zero. Text of 255 or more bytes gives 255 bytes
    // and no zero.
    size_t length = strnlen(password, kPasswordLengthCap);
    // The zero goes with the text: the server compares it as part of the password. A text cut
    // at the cap keeps its first bytes and no zero, as the peer would cut it.
    if (length < kPasswordLengthCap) ++length;
    password_.WriteBytes(password, static_cast<int32_t>(length));
}

bool NetClient::SendBytes(const uint8_t* data, int32_t length, PacketPriority priority,
                          MessageReliability reliability, uint8_t orderingChannel) {
    PlayerID server = ServerId();
    if (server == UNASSIGNED_PLAYER_ID) return false;
    // The trailing false presumably makes the send target the server alone rather than broadcast
    // to all.
    return NetPeer::SendBytes(data, length, priority, reliability, orderingChannel, server, false);
}

bool NetClient::Send(const BitStream* bitStream, PacketPriority priority, MessageReliability reliability,
                     uint8_t orderingChannel) {
    PlayerID server = ServerId();
    if (server == UNASSIGNED_PLAYER_ID) return false;
    return NetPeer::Send(bitStream, priority, reliability, orderingChannel, server, false);
}

Packet* NetClient::Receive() {
    // Consumed or malformed library messages do not end the call: the caller loops until null,
    // and a null here would hold back what is queued behind them until its next round.
    while (Packet* packet = NetPeer::Receive()) {
        // A false from Filter means the packet was consumed or freed, so the loop takes the next
        // one.
        if (Filter(packet)) return packet;
    }
    return nullptr;
}

bool NetClient::Filter(Packet* packet) {
    // Empty packets are passed on as they are; there is no id to filter on.
    if (packet->length == 0 || packet->data == nullptr) return true;
    switch (packet->data[0]) {
        case ID_CONN_ACCEPTED: {
            // [34][u32 address][u16 port][u16 index][u32 challenge]: the index field is ours.
            BitStream in = ReaderOver(packet);
            uint16_t index = 0;
            // 8 + 32 + 16 = 56 bits lead to the index. A packet too short to hold it is passed on
            // unchanged.
            in.SkipBits(8 + 32 + 16);
            if (in.Read(index)) {
                localPlayerIndex_ = index;
                packet->playerIndex = index;
            }
            return true;
        }
        case ID_REMOTE_CLIENT_CLOSED:
        case ID_REMOTE_CLIENT_LOST:
        case ID_REMOTE_CLIENT_NEW:
        case ID_REMOTE_CLIENT_EXISTING: {
            BitStream in = ReaderOver(packet);
            PlayerID who;
            if (!ReadRemoteClientHeader(in, packet, who)) {
                // A malformed announcement is freed here and never reaches the caller.
                NetPeer::FreePacket(packet);
                return false;
            }
            if (packet->data[0] == ID_REMOTE_CLIENT_CLOSED || packet->data[0] == ID_REMOTE_CLIENT_LOST) {
                // Only the active flag is cleared; the entry keeps its id and data until reused.
                if (OtherClient* other = FindOtherClient(who)) other->isActive = false;
            }
            return true;
        }
        case ID_STATIC_DATA_OF: {
            // [46][u32 address][u16 port][u16 index][static data]
            BitStream in = ReaderOver(packet);
            PlayerID who;
            if (!ReadRemoteClientHeader(in, packet, who)) {
                NetPeer::FreePacket(packet);
                return false;
            }
            // With a full table of active clients, no entry is stored, but the packet is still
            // passed on.
            if (OtherClient* other = FindOtherClientOrFree(who)) {
                other->playerId = who;
                other->isActive = true;
                other->staticData.Clear();
                // Everything after the 9-byte header is this client's static data; the length
                // check above keeps it non-negative.
                other->staticData.WriteBytes(packet->data + kRemoteClientMessageBytes,
                                             int32_t(packet->length - kRemoteClientMessageBytes));
            }
            return true;
        }
        case ID_PING_LIST: {
            BitStream in = ReaderOver(packet);
            in.SkipBits(8);
            // Records are [u32 address][u16 port][u16 ping]. The loop stops at the first record
            // cut short.
            for (uint32_t record = 0; record < kPingListMaxRecords; ++record) {
                PlayerID who;
                if (!ReadPlayerID(in, who)) break;
                OtherClient* other = FindOtherClient(who);
                if (other == nullptr) {
                    // An unknown client takes a free or inactive entry and becomes active; a full
                    // table just skips the ping.
                    other = FindOtherClientOrFree(who);
                    if (other != nullptr) {
                        other->isActive = true;
                        other->playerId = who;
                        other->staticData.Clear();
                    }
                }
                uint16_t ping = 0;
                if (!in.Read(ping)) break;
                if (other != nullptr) other->ping = ping;
            }
            NetPeer::FreePacket(packet);
            return false;
        }
        case ID_TIMESTAMPED: {
            // Only a message of exactly kSeedMessageBytes whose byte after the id and 4-byte stamp
            // is ID_RANDOM_SEEDS is taken here. Any other time-stamped message passes on.
            if (packet->length != kSeedMessageBytes || packet->data[5] != ID_RANDOM_SEEDS) return true;
            uint32_t stamp = 0;
            uint8_t id = 0;
            uint32_t seed = 0, next = 0;
            BitStream in = ReaderOver(packet);
            in.SkipBits(8);
            if (in.Read(stamp) && in.Read(id) && in.Read(seed) && in.Read(next)) {
                // The peer has already turned the stamp into our clock.
                seed_ = seed;
                nextSeed_ = next;
                // The next seed takes over kSeedPeriodMs after the stamp; see GetSynchronizedSeed.
                nextSeedUpdate_ = stamp + kSeedPeriodMs;
            }
            NetPeer::FreePacket(packet);
            return false;
        }
        default: return true;
    }
}

NetClient::OtherClient* NetClient::FindOtherClient(PlayerID playerId) {
    // Unassigned never matches, so entries never filled cannot be found by it.
    if (playerId == UNASSIGNED_PLAYER_ID) return nullptr;
    for (OtherClient& other : otherClients_)
        if (other.playerId == playerId) return &other;
    return nullptr;
}

const NetClient::OtherClient* NetClient::FindOtherClient(PlayerID playerId) const {
    // Shares the lookup of the non-const overload, which changes nothing.
    return const_cast<NetClient*>(this)->FindOtherClient(playerId);
}

NetClient::OtherClient* NetClient::FindOtherClientOrFree(PlayerID playerId) {
    if (OtherClient* other = FindOtherClient(playerId)) return other;
    // A known client keeps its own entry; otherwise the first inactive entry is reused.
    for (OtherClient& other : otherClients_)
        if (!other.isActive) return &other;
    return nullptr;
}

void NetClient::PingServer() {
    PlayerID server = ServerId();
    if (server != UNASSIGNED_PLAYER_ID) NetPeer::Ping(server);
}

void NetClient::PingServerOffline(const char* host, uint16_t serverPort, uint16_t clientPort,
                                  bool onlyReplyOnAcceptingConnections) {
    // The key may only change while the network thread is not running.
    if (!NetPeer::IsActive()) NetPeer::Endpoint().SetKey(serverPort);
    // One slot and a sleep timer of 0; the ping then goes to host directly.
    NetPeer::Initialize(1, clientPort, 0, nullptr);
    NetPeer::Ping(host, serverPort, onlyReplyOnAcceptingConnections);
}

int32_t NetClient::GetAveragePing() const {
    PlayerID server = ServerId();
    return server == UNASSIGNED_PLAYER_ID ? -1 : NetPeer::GetAveragePing(server);
}

int32_t NetClient::GetLastPing() const {
    PlayerID server = ServerId();
    return server == UNASSIGNED_PLAYER_ID ? -1 : NetPeer::GetLastPing(server);
}

int32_t NetClient::GetLowestPing() const {
    PlayerID server = ServerId();
    return server == UNASSIGNED_PLAYER_ID ? -1 : NetPeer::GetLowestPing(server);
}

int32_t NetClient::GetPlayerPing(PlayerID playerId) const {
    const OtherClient* other = FindOtherClient(playerId);
    return other != nullptr ? other->ping : -1;
}

bool NetClient::IsConnected() const {
    uint16_t count = 0;
    // A null list asks only for the count; exactly one connection means connected to the server.
    NetPeer::GetConnectionList(nullptr, &count);
    return count == 1;
}

uint32_t NetClient::GetSynchronizedSeed() const {
    // Once nextSeedUpdate_ lies before the clock's now, by TimeBefore, the next seed is returned;
    // until then the current one.
    return TimeBefore(nextSeedUpdate_, Clock().NowMs()) ? nextSeed_ : seed_;
}

bool NetClient::RpcBytes(const uint8_t* uniqueId, const uint8_t* data, uint32_t bitLength,
                         PacketPriority priority, MessageReliability reliability, uint8_t orderingChannel,
                         bool shiftTimestamp, NetworkID networkId, BitStream* replyFromTarget) {
    PlayerID server = ServerId();
    if (server == UNASSIGNED_PLAYER_ID) return false;
    return NetPeer::RpcBytes(uniqueId, data, bitLength, priority, reliability, orderingChannel, server, false,
                             shiftTimestamp, networkId, replyFromTarget);
}

bool NetClient::RpcWithObject(const uint8_t* uniqueId, const BitStream* parameters, PacketPriority priority,
                              MessageReliability reliability, uint8_t orderingChannel, bool shiftTimestamp,
                              NetworkID networkId, BitStream* replyFromTarget) {
    PlayerID server = ServerId();
    if (server == UNASSIGNED_PLAYER_ID) return false;
    return NetPeer::Rpc(uniqueId, parameters, priority, reliability, orderingChannel, server, false,
                        shiftTimestamp, networkId, replyFromTarget);
}

bool NetClient::Rpc(const uint8_t* uniqueId, const BitStream* parameters, PacketPriority priority,
                    MessageReliability reliability, uint8_t orderingChannel, bool shiftTimestamp) {
    // Sends without a network object and without waiting for a reply.
    return RpcWithObject(uniqueId, parameters, priority, reliability, orderingChannel, shiftTimestamp,
                         UNASSIGNED_NETWORK_ID, nullptr);
}

BitStream* NetClient::GetStaticServerData() {
    PlayerID server = ServerId();
    return server == UNASSIGNED_PLAYER_ID ? nullptr : NetPeer::GetRemoteStaticData(server);
}

void NetClient::SetStaticServerData(const uint8_t* data, int32_t length) {
    PlayerID server = ServerId();
    if (server != UNASSIGNED_PLAYER_ID) NetPeer::SetRemoteStaticData(server, data, length);
}

BitStream* NetClient::GetStaticClientData(PlayerID playerId) {
    // Unassigned means this client's own data, kept by the peer under its internal id.
    if (playerId == UNASSIGNED_PLAYER_ID) return NetPeer::GetRemoteStaticData(GetInternalID());
    OtherClient* other = FindOtherClient(playerId);
    return other != nullptr ? &other->staticData : nullptr;
}

void NetClient::SetStaticClientData(PlayerID playerId, const uint8_t* data, int32_t length) {
    if (playerId == UNASSIGNED_PLAYER_ID) {
        NetPeer::SetRemoteStaticData(GetInternalID(), data, length);
        return;
    }
    // Data of a known other client is changed locally only; any other id goes to the peer's remote
    // data.
    if (OtherClient* other = FindOtherClient(playerId)) {
        other->staticData.Clear();
        if (data != nullptr && length > 0) other->staticData.WriteBytes(data, length);
        return;
    }
    NetPeer::SetRemoteStaticData(playerId, data, length);
}

void NetClient::SendStaticClientDataToServer() {
    PlayerID server = ServerId();
    if (server != UNASSIGNED_PLAYER_ID) NetPeer::SendStaticDataTo(server);
}

PlayerID NetClient::GetServerID() const { return ServerId(); }

PlayerID NetClient::GetPlayerID() const {
    PlayerID server = ServerId();
    if (server == UNASSIGNED_PLAYER_ID) return UNASSIGNED_PLAYER_ID;
    PlayerID external = NetPeer::GetExternalID(server);
    // The address the server sees for us when known, else our own internal id.
    return external != UNASSIGNED_PLAYER_ID ? external : NetPeer::GetInternalID();
}

void NetClient::SetTimeoutTime(uint32_t timeMs) {
    PlayerID server = ServerId();
    // Only the connection to the server gets the new timeout.
    if (server != UNASSIGNED_PLAYER_ID) NetPeer::SetTimeoutTime(timeMs, server);
}

NetworkStatistics* NetClient::GetStatistics() {
    PlayerID server = ServerId();
    // Unassigned would ask for the sums over every connection, which is not the server's.
    return server == UNASSIGNED_PLAYER_ID ? nullptr : NetPeer::GetStatistics(server);
}

}  // namespace velt
