#pragma once
// The server face of the peer: a NetPeer in the server role that the game sees through
// NetServerInterface. Start, the seed broadcast in Receive, and the mapping of server-style calls
// (players, kicks, addresses) onto peer operations are its own; the rest of the game's operations
// forward to the peer. Everything else the peer offers is reached through NetPeer itself.
//
// Where both bases declare an operation with the same name and parameters, the one method here
// overrides both, so a call through either interface reaches the same code.

#include <cstdint>

#include "net/peer/NetPeer.h"
#include "net/peer/NetServerInterface.h"

namespace velt {

class NetServer final : public NetServerInterface, public NetPeer {
public:
    // Time between two seed broadcasts while they are switched on.
    static constexpr NetTime kSeedPeriodMs = 9000;
    static constexpr uint32_t kSeedMessageBytes = 14;

    NetServer();
    ~NetServer() override;

    using NetPeer::Rpc;

    // ---- the game's operations (NetServerInterface) -------------------------------------------
    PeerSettings& GetPeerSettings() override { return NetPeer::Settings(); }
    void SetTransportSettings(const TransportSettings* settings) override {
        NetPeer::SetTransportSettings(settings);
    }
    void SetLogHook(WireLogFn log) override { NetPeer::SetLogHook(log); }
    void SetConnectionLogHook(WireLogFn log) override { NetPeer::SetConnectionLogHook(log); }
    void SetQueryInbox(QueryInbox* inbox) override { NetPeer::Endpoint().SetQueryInbox(inbox); }

    bool Start(uint16_t allowedPlayers, uint32_t reserved, int32_t threadSleepTimer, uint16_t port,
               const char* forceHostAddress) override;
    void SetPassword(const char* password) override;
    void SetMaxPlayers(uint16_t numberAllowed) override {
        NetPeer::SetMaximumIncomingConnections(numberAllowed);
    }
    bool SetMTUSize(int32_t size) override { return NetPeer::SetMTUSize(size); }
    int32_t GetMTUSize() const override { return NetPeer::GetMTUSize(); }
    void StartOccasionalPing() override { NetPeer::SetOccasionalPing(true); }
    void Disconnect(uint32_t blockDuration, uint8_t orderingChannel) override {
        NetPeer::Disconnect(blockDuration, orderingChannel);
    }

    Packet* Receive() override;
    void FreePacket(Packet* packet) override { NetPeer::FreePacket(packet); }
    void RegisterRpc(const uint8_t* uniqueId, RpcHandler handler) override {
        NetPeer::RegisterRpc(uniqueId, handler);
    }
    void UnregisterRpc(const uint8_t* uniqueId) override { NetPeer::UnregisterRpc(uniqueId); }

    SlotMessenger& Slots() override { return *this; }
    bool RpcNow(const uint8_t* uniqueId, const BitStream* parameters, PacketPriority priority,
                MessageReliability reliability, uint8_t orderingChannel, PlayerID target, bool broadcast,
                bool shiftTimestamp, NetworkID networkId, BitStream* replyFromTarget) override;
    void Kick(PlayerID target) override { NetPeer::NotifyAndClose(target, true, 0); }

    uint16_t GetConnectedCount() override;
    ConnectedSystem* GetConnectedSystem(PlayerID target) override {
        return NetPeer::GetConnectedSystem(target, false);
    }
    bool IsActivePlayerID(PlayerID target) override {
        return NetPeer::GetConnectedSystem(target, true) != nullptr;
    }
    int32_t GetIndexFromPlayerID(PlayerID playerId) const override {
        return NetPeer::GetIndexFromPlayerID(playerId);
    }
    PlayerID GetPlayerIDFromIndex(int32_t index) const override {
        return NetPeer::GetPlayerIDFromIndex(index);
    }
    PlayerID GetSlotPlayerID(int32_t index) const override { return NetPeer::GetSlotPlayerID(index); }
    int32_t GetLastPing(PlayerID target) const override { return NetPeer::GetLastPing(target); }
    void SetUnreliableBatchWindow(PlayerID target, uint32_t windowMs) override {
        NetPeer::SetUnreliableBatchWindow(windowMs, target);
    }
    NetworkStatistics* GetStatistics(PlayerID target) override { return NetPeer::GetStatistics(target); }

    void AddToBanList(const char* ip, uint32_t milliseconds) override {
        NetPeer::AddToBanList(ip, milliseconds);
    }
    void RemoveFromBanList(const char* ip) override { NetPeer::RemoveFromBanList(ip); }
    void ClearBanList() override { NetPeer::ClearBanList(); }
    bool IsBanned(const char* ip) override { return NetPeer::IsBanned(ip); }
    std::string BanEntryFor(const char* ip) override { return NetPeer::BanEntryFor(ip); }

    // ---- the rest of the server face ------------------------------------------------------------
    // True when a password is set (see SetPassword).
    bool HasPassword();
    // Sent from the calling thread at once, not queued.
    bool SendNow(const BitStream* bitStream, PacketPriority priority, MessageReliability reliability,
                 uint8_t orderingChannel, PlayerID target, bool broadcast);
    // Queued call; no object id, no reply.
    bool Rpc(const uint8_t* uniqueId, const BitStream* parameters, PacketPriority priority,
             MessageReliability reliability, uint8_t orderingChannel, PlayerID target, bool broadcast,
             bool shiftTimestamp) {
        return NetPeer::Rpc(uniqueId, parameters, priority, reliability, orderingChannel, target, broadcast,
                            shiftTimestamp, UNASSIGNED_NETWORK_ID, nullptr);
    }
    // Dotted address of target into returnValue (at least 16 bytes) and its port into *port.
    void GetPlayerAddress(PlayerID target, char* returnValue, uint16_t* port);
    void StopOccasionalPing() { NetPeer::SetOccasionalPing(false); }

    uint32_t GetSynchronizedSeed() const { return seed_; }
    void StartSynchronizedSeeds() { synchronizedSeeds_ = true; }
    void StopSynchronizedSeeds() { synchronizedSeeds_ = false; }
    // Test aid: the seed announced for the period after the current one.
    uint32_t GetNextSynchronizedSeed() const { return nextSeed_; }

private:
    void SendSeeds(PlayerID target, bool broadcast);

    uint32_t seed_ = 0;
    uint32_t nextSeed_ = 0;
    NetTime nextSeedUpdate_ = 0;
    bool synchronizedSeeds_ = false;
};

}  // namespace velt
