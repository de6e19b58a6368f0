#pragma once
// The client face of the peer: a NetPeer with one connection slot, connected to one server, that
// the bot sees through NetClientInterface. Besides forwarding it keeps the password it connects
// with, the other clients a server may announce, and the server's synchronized seeds, and it takes
// a few library messages out of Receive. Everything else the peer offers is reached through NetPeer
// itself.

#include <cstdint>

#include "net/peer/NetClientInterface.h"
#include "net/peer/NetPeer.h"
#include "net/util/BitStream.h"

namespace velt {

class NetClient final : public NetPeer, public NetClientInterface {
public:
    static constexpr uint32_t kMaxOtherClients = 32;
    // Identical to the server's broadcast period: a seed message announces the next seed for
    // the period after its own time stamp.
    static constexpr NetTime kSeedPeriodMs = 9000;
    static constexpr uint32_t kSeedMessageBytes = 14;

    // The bot program's client scrambles what it sends; a client for another program of the
    // library (role Library) sends plain datagrams.
    explicit NetClient(SocketRole role = SocketRole::BotClient);
    ~NetClient() override;

    using NetPeer::Connect;
    using NetPeer::GetAveragePing;
    using NetPeer::GetLastPing;
    using NetPeer::GetLowestPing;
    using NetPeer::GetStatistics;
    using NetPeer::InitializeSecurity;
    using NetPeer::Rpc;
    using NetPeer::RpcBytes;
    using NetPeer::Send;
    using NetPeer::SendBytes;
    using NetPeer::SetTimeoutTime;

    // ---- the bot's operations (NetClientInterface) --------------------------------------------
    void SetPassword(const char* password) override;
    bool Connect(const char* host, uint16_t serverPort, uint16_t clientPort, uint32_t reserved,
                 int32_t threadSleepTimer) override;
    bool IsConnected() const override;
    void Disconnect(uint32_t blockDuration, uint8_t orderingChannel) override {
        NetPeer::Disconnect(blockDuration, orderingChannel);
    }

    Packet* Receive() override;
    void FreePacket(Packet* packet) override { NetPeer::FreePacket(packet); }
    void WaitForMessages(int32_t timeoutMs) override { NetPeer::WaitForMessages(timeoutMs); }
    void SetQuietMessages(uint8_t firstId, uint8_t lastId) override {
        NetPeer::SetQuietMessages(firstId, lastId);
    }
    void RegisterRpc(const uint8_t* uniqueId, RpcHandler handler) override {
        NetPeer::RegisterRpc(uniqueId, handler);
    }
    void UnregisterRpc(const uint8_t* uniqueId) override { (void)uniqueId; }

    bool Send(const BitStream* bitStream, PacketPriority priority, MessageReliability reliability,
              uint8_t orderingChannel) override;
    bool Rpc(const uint8_t* uniqueId, const BitStream* parameters, PacketPriority priority,
             MessageReliability reliability, uint8_t orderingChannel, bool shiftTimestamp) override;

    // ---- the rest of the client face: the peer's operations aimed at the server -----------------
    // The server's public key: exponent (4 bytes) and modulus (32 bytes).
    void InitializeSecurity(const uint8_t* publicKeyE, const uint8_t* publicKeyN);
    bool HasPassword() const { return password_.GetNumberOfBitsUsed() > 0; }
    // Queued to the server.
    bool SendBytes(const uint8_t* data, int32_t length, PacketPriority priority,
                   MessageReliability reliability, uint8_t orderingChannel);
    bool RpcBytes(const uint8_t* uniqueId, const uint8_t* data, uint32_t bitLength, PacketPriority priority,
                  MessageReliability reliability, uint8_t orderingChannel, bool shiftTimestamp,
                  NetworkID networkId, BitStream* replyFromTarget);
    bool RpcWithObject(const uint8_t* uniqueId, const BitStream* parameters, PacketPriority priority,
                       MessageReliability reliability, uint8_t orderingChannel, bool shiftTimestamp,
                       NetworkID networkId, BitStream* replyFromTarget);

    void PingServer();
    // Starts the peer if needed and sends an unconnected ping; the answer arrives as a packet.
    void PingServerOffline(const char* host, uint16_t serverPort, uint16_t clientPort,
                           bool onlyReplyOnAcceptingConnections);
    // Round trips to the server in ms; -1 without a connection slot.
    int32_t GetAveragePing() const;
    int32_t GetLastPing() const;
    int32_t GetLowestPing() const;
    // Ping of another client as the server last announced it; -1 when unknown.
    int32_t GetPlayerPing(PlayerID playerId) const;
    uint32_t GetSynchronizedSeed() const;

    BitStream* GetStaticServerData();
    void SetStaticServerData(const uint8_t* data, int32_t length);
    // UNASSIGNED_PLAYER_ID: this side's own static data; else what the server announced for that
    // client, null when nothing.
    BitStream* GetStaticClientData(PlayerID playerId);
    void SetStaticClientData(PlayerID playerId, const uint8_t* data, int32_t length);
    void SendStaticClientDataToServer();

    PlayerID GetServerID() const;
    // This side's address as the server sees it, else as bound locally.
    PlayerID GetPlayerID() const;
    // Silence from the server after which the connection counts as lost.
    void SetTimeoutTime(uint32_t timeMs);
    // Counters of the connection to the server; null without one.
    NetworkStatistics* GetStatistics();
    // This side's slot index on the server, from the connection-accepted message.
    uint16_t GetPlayerIndex() const { return localPlayerIndex_; }

    // Local address Connect binds to (null or empty = every address). The bot program leaves it
    // alone; tests use it to connect from a second loopback address, which unlike 127.0.0.1 can
    // be banned. The text is copied.
    void SetLocalAddress(const char* address);

private:
    struct OtherClient {
        PlayerID playerId = UNASSIGNED_PLAYER_ID;
        uint16_t ping = 0;
        BitStream staticData;
        bool isActive = false;
    };

    // Slot 0 holds the server once Connect has started the peer; UNASSIGNED_PLAYER_ID before.
    PlayerID ServerId() const;
    OtherClient* FindOtherClient(PlayerID playerId);
    const OtherClient* FindOtherClient(PlayerID playerId) const;
    OtherClient* FindOtherClientOrFree(PlayerID playerId);
    // True when the packet is for the user; false when it was consumed or dropped (and freed).
    bool Filter(Packet* packet);

    BitStream password_;
    OtherClient otherClients_[kMaxOtherClients];
    uint32_t seed_ = 0;
    uint32_t nextSeed_ = 0;
    NetTime nextSeedUpdate_ = 0;
    uint16_t localPlayerIndex_ = 0xFFFF;
    char localAddress_[16] = {};
};

}  // namespace velt
