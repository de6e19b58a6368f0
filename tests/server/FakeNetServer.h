/*
 * A fake network server that a game server under test creates and destroys through the factory
 * pair. Create stores the new instance in `last` and gives it the preset Start result; Destroy
 * copies its call log into destroyedCalls before deleting it, so tests can still read a teardown
 * the game server performed. Every send and RPC, whether addressed by PlayerID or by slot, passes
 * through Record into `sent`, while control calls such as Start, kicks and bans go into `calls` as
 * text. The `slots` map is the shared state: it resolves slot-addressed sends, stamps queued
 * packets with their sender, and answers the lookup and connected-count queries.
 */
#pragma once

// A transport for game-server tests: records every send, RPC, kick and ban call, maps player
// slots to addresses the test chooses, and hands out packets the test queues. Made and unmade
// through FakeNetServer::Factory(), like the real server through its factory.

#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "net/peer/NetServerInterface.h"
#include "net/util/BitStream.h"
#include "net/wire/TransportSettings.h"
#include "server/game/GameServer.h"

namespace velt::test {

// One object serves both interfaces, and Slots() returns *this, so slot-addressed sends land in
// the same `sent` log as address-addressed ones.
class FakeNetServer : public NetServerInterface, public SlotMessenger {
public:
    // One recorded send: `bytes` holds the stream's used bytes and `bits` its exact bit count, so
    // `bits` can be below 8 × bytes.size().
    struct Message {
        bool isRpc = false;
        uint8_t rpcId = 0;  // RPCs only
        std::vector<uint8_t> bytes;
        int32_t bits = 0;
        PacketPriority priority = HIGH_PRIORITY_LEVEL;
        MessageReliability reliability = RELIABILITY_RELIABLE;
        uint8_t channel = 0;
        PlayerID target = UNASSIGNED_PLAYER_ID;
        bool broadcast = false;
    };

    // The instance the last Factory().create made; null once destroyed.
    static inline FakeNetServer* last = nullptr;
    // Start's result for the next instance.
    static inline bool nextStartSucceeds = true;
    // The calls of the last instance destroyed (its teardown happens inside the game server).
    static inline std::vector<std::string> destroyedCalls;

    // A game server built with this pair creates the fake itself, so tests reach the instance
    // through `last`.
    static NetServerFactory Factory() { return {&Create, &Destroy}; }

    // ---- scripting the fake -------------------------------------------------------------------
    // Slot index <-> address, as the transport would know a connected player.
    void AddSlot(int32_t index, PlayerID address) { slots[index] = address; }
    // Adds (index + 1) << 24 to a fixed base and uses port 20000 + index; index 2 adds 0x03000000
    // and gets port 20002. It only computes the address, so AddSlot is still needed for the fake
    // to know it.
    static PlayerID AddressOf(int32_t index) {
        return PlayerID{0x0100007Fu + (uint32_t(index + 1) << 24), uint16_t(20000 + index)};
    }
    // The data is copied into a new buffer for NewPacket; an empty vector makes a zero-length
    // packet with a null buffer. A slot never added gives the packet UNASSIGNED_PLAYER_ID as its
    // sender.
    void QueuePacket(uint16_t slot, const std::vector<uint8_t>& data) {
        Packet* p = nullptr;
        if (data.empty()) {
            p = NewPacket(0, nullptr);
        } else {
            uint8_t* buffer = new uint8_t[data.size()];
            std::memcpy(buffer, data.data(), data.size());
            p = NewPacket(uint32_t(data.size()), buffer);
        }
        p->playerIndex = slot;
        auto it = slots.find(slot);
        p->sender = it != slots.end() ? it->second : UNASSIGNED_PLAYER_ID;
        packets.push_back(p);
    }
    // Messages (RPCs and packets) that went to one address.
    std::vector<Message> To(PlayerID target) const {
        std::vector<Message> out;
        // Matches the exact target, so broadcasts, which carry UNASSIGNED_PLAYER_ID, are found
        // only by asking for that address.
        for (const Message& m : sent)
            if (m.target == target) out.push_back(m);
        return out;
    }
    std::vector<Message> Rpcs(uint8_t id) const {
        std::vector<Message> out;
        // Plain packets have isRpc false and never match, even for id 0.
        for (const Message& m : sent)
            if (m.isRpc && m.rpcId == id) out.push_back(m);
        return out;
    }

    // ---- what was asked of it -----------------------------------------------------------------
    std::vector<Message> sent;
    std::vector<std::string> calls;  // start, password, bans, kicks, disconnect, in order
    std::set<std::string> banned;    // exact addresses only, as AddToBanList gave them
    // Reverse lookups scan in ascending index order, so if two slots share an address the lowest
    // index wins.
    std::map<int32_t, PlayerID> slots;
    struct BatchWindow {
        PlayerID target;
        uint32_t windowMs;
    };
    std::vector<BatchWindow> batchWindows;  // SetUnreliableBatchWindow calls, in order
    // Oldest first: Receive pops from the front.
    std::deque<Packet*> packets;
    // Counts only packets returned through FreePacket; the destructor frees leftovers without
    // counting them.
    int freedPackets = 0;
    // Copied from nextStartSucceeds in Create.
    bool startSucceeds = true;
    // SetMTUSize logs the call whether or not this is true.
    bool mtuSucceeds = true;
    uint16_t maxPlayers = 0;
    // Kept in registration order; UnregisterRpc never removes entries.
    std::vector<uint8_t> registeredRpcs;

    ~FakeNetServer() override {
        // Frees only packets never received; velt::FreePacket is called directly, so freedPackets
        // does not change.
        for (Packet* p : packets) velt::FreePacket(p);
    }

    // ---- the interface ------------------------------------------------------------------------
    bool Start(uint16_t allowedPlayers, uint32_t, int32_t sleep, uint16_t port, const char* bind) override {
        // The second argument is not logged, and a null bind shows as "(none)", e.g. "Start 50 5
        // 8192 (none)".
        calls.push_back("Start " + std::to_string(allowedPlayers) + " " + std::to_string(sleep) + " " +
                        std::to_string(port) + " " + (bind != nullptr ? bind : "(none)"));
        return startSucceeds;
    }
    void SetPassword(const char* password) override {
        // A null password logs as "SetPassword (null)", which keeps it apart from an empty one.
        calls.push_back(std::string("SetPassword ") + (password != nullptr ? password : "(null)"));
    }
    void Disconnect(uint32_t block, uint8_t channel) override {
        calls.push_back("Disconnect " + std::to_string(block) + " " + std::to_string(channel));
    }
    Packet* Receive() override {
        // Null ends a receive loop; otherwise the caller now holds the packet and returns it
        // through FreePacket.
        if (packets.empty()) return nullptr;
        Packet* p = packets.front();
        packets.pop_front();
        return p;
    }
    // Only logged: the slot stays in `slots`, so the player still counts as connected.
    void Kick(PlayerID target) override { calls.push_back("Kick " + std::string(target.ToString(true))); }
    void FreePacket(Packet* packet) override {
        ++freedPackets;
        velt::FreePacket(packet);
    }
    void SetMaxPlayers(uint16_t n) override {
        maxPlayers = n;
        calls.push_back("SetMaxPlayers " + std::to_string(n));
    }
    // Counts every slot entry, whether or not anything arrived from it.
    uint16_t GetConnectedCount() override { return uint16_t(slots.size()); }
    // A fixed ping for every target keeps ping-dependent output predictable.
    int32_t GetLastPing(PlayerID) const override { return 42; }
    void SetUnreliableBatchWindow(PlayerID target, uint32_t windowMs) override {
        batchWindows.push_back({target, windowMs});
    }
    void StartOccasionalPing() override { calls.push_back("StartOccasionalPing"); }
    // The handler is dropped, so the fake can never call it.
    void RegisterRpc(const uint8_t* id, RpcHandler) override { registeredRpcs.push_back(*id); }
    void UnregisterRpc(const uint8_t*) override {}
    bool RpcNow(const uint8_t* id, const BitStream* bs, PacketPriority priority,
                MessageReliability reliability, uint8_t channel, PlayerID target, bool broadcast, bool,
                NetworkID, BitStream*) override {
        // The remaining arguments are ignored, and the call always reports success.
        Record(true, *id, bs, priority, reliability, channel, target, broadcast);
        return true;
    }
    ConnectedSystem* GetConnectedSystem(PlayerID target) override {
        // Every known address gets the same pointer to a one-byte member; it only separates
        // connected from unknown and is not a real ConnectedSystem.
        for (const auto& [index, address] : slots)
            if (address == target) return reinterpret_cast<ConnectedSystem*>(&connectedSystemToken_);
        return nullptr;
    }
    int32_t GetIndexFromPlayerID(PlayerID id) const override {
        for (const auto& [index, address] : slots)
            if (address == id) return index;
        // IsActivePlayerID turns this -1 into false.
        return -1;
    }
    PlayerID GetPlayerIDFromIndex(int32_t index) const override {
        auto it = slots.find(index);
        return it != slots.end() ? it->second : UNASSIGNED_PLAYER_ID;
    }
    PlayerID GetSlotPlayerID(int32_t index) const override { return GetPlayerIDFromIndex(index); }
    // `ip` must not be null here; the duration is only logged, so entries never expire.
    void AddToBanList(const char* ip, uint32_t ms) override {
        calls.push_back("AddToBanList " + std::string(ip) + " " + std::to_string(ms));
        banned.insert(ip);
    }
    void RemoveFromBanList(const char* ip) override {
        calls.push_back("RemoveFromBanList " + std::string(ip));
        banned.erase(ip);
    }
    void ClearBanList() override {
        calls.push_back("ClearBanList");
        banned.clear();
    }
    // An exact string match: no masks, and a null address is never banned.
    bool IsBanned(const char* ip) override { return ip != nullptr && banned.count(ip) != 0; }
    std::string BanEntryFor(const char* ip) override { return IsBanned(ip) ? ip : ""; }
    bool IsActivePlayerID(PlayerID target) override { return GetIndexFromPlayerID(target) >= 0; }
    bool SetMTUSize(int32_t size) override {
        calls.push_back("SetMTUSize " + std::to_string(size));
        return mtuSucceeds;
    }
    // Fixed at 576 whatever SetMTUSize was given.
    int32_t GetMTUSize() const override { return 576; }
    NetworkStatistics* GetStatistics(PlayerID) override { return nullptr; }
    PeerSettings& GetPeerSettings() override { return peerSettings; }
    // Only the pointer is kept, so the settings must outlive any use the test makes of it.
    void SetTransportSettings(const TransportSettings* settings) override { transportSettings = settings; }
    void SetLogHook(WireLogFn log) override { logHook = log; }
    void SetConnectionLogHook(WireLogFn log) override { connectionLogHook = log; }
    void SetQueryInbox(QueryInbox*) override {}

    // Sends by slot are recorded as sends to the slot's address (unset for an unknown slot).
    SlotMessenger& Slots() override { return *this; }
    // The span covers the local `slot`, which lives only for this call.
    bool SendToSlot(uint16_t slot, const BitStream& bs, const Delivery& how) override {
        return SendToSlots({&slot, 1}, bs, how);
    }
    bool SendToSlots(std::span<const uint16_t> slots, const BitStream& bs, const Delivery& how) override {
        // One Message per slot; an unknown slot is recorded with UNASSIGNED_PLAYER_ID and
        // broadcast false, so it stays distinguishable from Broadcast.
        for (uint16_t slot : slots)
            Record(false, 0, &bs, how.priority, how.reliability, how.orderingChannel,
                   GetPlayerIDFromIndex(slot), false);
        return true;
    }
    bool Broadcast(const BitStream& bs, const Delivery& how, int32_t) override {
        // The exclusion argument is ignored, so no excluded slot is recorded.
        Record(false, 0, &bs, how.priority, how.reliability, how.orderingChannel, UNASSIGNED_PLAYER_ID, true);
        return true;
    }
    bool RpcToSlot(uint8_t id, const BitStream* bs, uint16_t slot, const Delivery& how) override {
        return RpcToSlots(id, bs, {&slot, 1}, how);
    }
    bool RpcToSlots(uint8_t id, const BitStream* bs, std::span<const uint16_t> slots,
                    const Delivery& how) override {
        for (uint16_t slot : slots)
            Record(true, id, bs, how.priority, how.reliability, how.orderingChannel,
                   GetPlayerIDFromIndex(slot), false);
        return true;
    }
    void KickSlot(uint16_t slot) override {
        const PlayerID address = GetSlotPlayerID(slot);
        // An unknown slot logs nothing, instead of a kick at the unassigned address.
        if (address != UNASSIGNED_PLAYER_ID) Kick(address);
    }

    PeerSettings peerSettings;
    const TransportSettings* transportSettings = nullptr;
    WireLogFn logHook = nullptr;
    WireLogFn connectionLogHook = nullptr;

private:
    static NetServerInterface* Create() {
        last = new FakeNetServer();
        last->startSucceeds = nextStartSucceeds;
        return last;
    }
    static void Destroy(NetServerInterface* server) {
        // `last` is cleared only when it is the instance being destroyed; its log is copied before
        // delete so it stays readable.
        if (server == last) last = nullptr;
        if (auto* fake = dynamic_cast<FakeNetServer*>(server)) destroyedCalls = fake->calls;
        delete server;
    }

    void Record(bool isRpc, uint8_t id, const BitStream* bs, PacketPriority priority,
                MessageReliability reliability, uint8_t channel, PlayerID target, bool broadcast) {
        Message m;
        m.isRpc = isRpc;
        m.rpcId = id;
        // An RPC with a null stream records zero bits and no bytes; the bytes are copied while the
        // stream is still alive.
        if (bs != nullptr) {
            m.bits = bs->GetNumberOfBitsUsed();
            const uint8_t* data = bs->GetData();
            if (data != nullptr) m.bytes.assign(data, data + bs->GetNumberOfBytesUsed());
        }
        m.priority = priority;
        m.reliability = reliability;
        m.channel = channel;
        m.target = target;
        m.broadcast = broadcast;
        sent.push_back(std::move(m));
    }

    // Gives GetConnectedSystem a non-null address that belongs to this instance.
    char connectedSystemToken_ = 0;
};

}  // namespace velt::test
