// The interface's settings and accessors: password, limits, static data, addresses, link
// settings, byte compression, plugins, router, network simulator and statistics.

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "net/peer/NetPeer.h"
#include "net/wire/MessageIdentifiers.h"

namespace velt {

namespace {

// Adds every counter of from into into; the time stamps of into stay.
void AddStatistics(NetworkStatistics& into, const NetworkStatistics& from) {
    // Each per-priority counter is summed index by index, so the loop must cover every priority
    // the record holds: with kStatisticsPriorities at 4, from's four messagesSent values add onto
    // into's four.
    for (int p = 0; p < kStatisticsPriorities; ++p) {
        into.messagesInSendBuffer[p] += from.messagesInSendBuffer[p];
        into.messagesSent[p] += from.messagesSent[p];
        into.reliableMessagesSent[p] += from.reliableMessagesSent[p];
        into.messageDataBitsSent[p] += from.messageDataBitsSent[p];
        into.messageTotalBitsSent[p] += from.messageTotalBitsSent[p];
    }
    // The remaining counters are plain totals added one by one. A counter added to
    // NetworkStatistics later is left out of the sum unless a line is added here.
    into.packetsWithOnlyAcks += from.packetsWithOnlyAcks;
    into.acksSent += from.acksSent;
    into.acksPending += from.acksPending;
    into.ackBitsSent += from.ackBitsSent;
    into.packetsWithOnlyAcksAndResends += from.packetsWithOnlyAcksAndResends;
    into.messagesResent += from.messagesResent;
    into.messageDataBitsResent += from.messageDataBitsResent;
    into.messageTotalBitsResent += from.messageTotalBitsResent;
    into.messagesWaitingForAck += from.messagesWaitingForAck;
    into.messagesUnsplit += from.messagesUnsplit;
    into.messagesSplit += from.messagesSplit;
    into.splitsPerformed += from.splitsPerformed;
    into.packetsSent += from.packetsSent;
    into.encryptionBitsSent += from.encryptionBitsSent;
    into.totalBitsSent += from.totalBitsSent;
    into.sequencedOutOfOrder += from.sequencedOutOfOrder;
    into.sequencedInOrder += from.sequencedInOrder;
    into.orderedOutOfOrder += from.orderedOutOfOrder;
    into.orderedInOrder += from.orderedInOrder;
    into.packetsReceived += from.packetsReceived;
    into.packetsReceivedBad += from.packetsReceivedBad;
    into.bitsReceived += from.bitsReceived;
    into.bitsReceivedBad += from.bitsReceivedBad;
    into.acksReceived += from.acksReceived;
    into.duplicateAcksReceived += from.duplicateAcksReceived;
    into.messagesReceived += from.messagesReceived;
    into.invalidMessagesReceived += from.invalidMessagesReceived;
    into.duplicateMessagesReceived += from.duplicateMessagesReceived;
    into.messagesWaitingForReassembly += from.messagesWaitingForReassembly;
    into.internalOutputQueueSize += from.internalOutputQueueSize;
    into.bitsPerSecond += from.bitsPerSecond;
    into.messagesWindowCount += from.messagesWindowCount;
    into.messagesLastSecond += from.messagesLastSecond;
    into.acksWindowCount += from.acksWindowCount;
    into.acksLastSecond += from.acksLastSecond;
    // Rejection counts are kept per kind in an array of kRejectedKinds entries, summed per kind
    // like the priority counters.
    for (int i = 0; i < kRejectedKinds; ++i) into.rejected[i] += from.rejected[i];
    into.datagramsHeld += from.datagramsHeld;
    into.datagramsTakenOnWord += from.datagramsTakenOnWord;
    into.datagramsDroppedUnproven += from.datagramsDroppedUnproven;
    into.datagramsMadeUp += from.datagramsMadeUp;
}

}  // namespace

void NetPeer::SetMaximumIncomingConnections(uint16_t numberAllowed) {
    // The limit is an atomic, so it needs no peerLock and may change while the network thread
    // admits connections.
    core_.maximumIncomingConnections.store(numberAllowed);
}

uint16_t NetPeer::GetMaximumIncomingConnections() const { return core_.maximumIncomingConnections.load(); }

void NetPeer::SetIncomingPassword(const char* passwordData, int32_t passwordDataLength) {
    // The password is shared with admission on the network thread, so both setting and clearing
    // hold peerLock.
    MutexLock lock(core_.slots.peerLock);
    if (passwordData == nullptr || passwordDataLength <= 0) {
        admission_.SetPassword(nullptr, 0);
        return;
    }
    // The length is known to be positive here, so the unsigned cast keeps its value. Cutting to
    // the stored maximum is left to admission_.
    admission_.SetPassword(reinterpret_cast<const uint8_t*>(passwordData), uint32_t(passwordDataLength));
}

void NetPeer::GetIncomingPassword(char* passwordData, int32_t* passwordDataLength) {
    // There is nowhere to report a length, so the call does nothing.
    if (passwordDataLength == nullptr) return;
    MutexLock lock(core_.slots.peerLock);
    // A null buffer asks only for the size. GetPassword with capacity 0 copies nothing and returns
    // the stored length.
    if (passwordData == nullptr) {
        *passwordDataLength = int32_t(admission_.GetPassword(nullptr, 0));
        return;
    }
    // A negative capacity counts as 0. For example, with *passwordDataLength = 8 and a 12-byte
    // password, 8 bytes are copied and 8 is reported; with 20, all 12 are copied and 12 is
    // reported.
    const uint32_t capacity = uint32_t(std::max(0, *passwordDataLength));
    const uint32_t length = admission_.GetPassword(reinterpret_cast<uint8_t*>(passwordData), capacity);
    *passwordDataLength = int32_t(std::min(capacity, length));
}

// ---- static data ---------------------------------------------------------------------------------

BitStream* NetPeer::GetRemoteStaticData(PlayerID playerId) {
    MutexLock lock(core_.slots.peerLock);
    // The own PlayerID is checked before the slots, so the peer's own static data wins even if a
    // slot holds the same address.
    if (playerId == core_.myPlayerId) return &core_.myStaticData;
    // false allows a slot that is no longer active, matching the interface's promise that inactive
    // slots still answer.
    const int32_t index = FindSlot(playerId, false);
    return index < 0 ? nullptr : &core_.slots.At(uint32_t(index)).staticData;
}

void NetPeer::SetRemoteStaticData(PlayerID playerId, const uint8_t* data, int32_t length) {
    MutexLock lock(core_.slots.peerLock);
    BitStream* target = nullptr;
    if (playerId == core_.myPlayerId) {
        target = &core_.myStaticData;
    } else {
        // true limits the search to active slots, so writing to a closed slot's data is silently
        // skipped.
        const int32_t index = FindSlot(playerId, true);
        if (index < 0) return;
        target = &core_.slots.At(uint32_t(index)).staticData;
    }
    // The old data is cleared first, so null data or a length of 0 leaves the stream empty instead
    // of unchanged.
    target->Clear();
    if (data != nullptr && length > 0) target->WriteBytes(data, length);
}

void NetPeer::SendStaticDataTo(PlayerID target) {
    // The message is [ID_STATIC_DATA] followed by the own static data's bits, copied bit-exact
    // without realignment.
    BitStream message;
    message.Write(uint8_t(ID_STATIC_DATA));
    {
        // The lock is held only while copying the own data. It is released before Send, which
        // takes the locks it needs itself.
        MutexLock lock(core_.slots.peerLock);
        const BitStream& own = core_.myStaticData;
        if (own.GetNumberOfBitsUsed() > 0)
            message.WriteRawBits(own.GetData(), own.GetNumberOfBitsUsed(), false);
    }
    // For UNASSIGNED_PLAYER_ID, broadcast is set. Broadcast excludes target, and no connection has
    // that address, so every connected system receives the data.
    Send(&message, SYSTEM_PRIORITY_LEVEL, RELIABILITY_RELIABLE, 0, target, target == UNASSIGNED_PLAYER_ID);
}

// ---- addresses and link settings ----------------------------------------------------------------

PlayerID NetPeer::GetExternalID(PlayerID target) const {
    MutexLock lock(core_.slots.peerLock);
    // An active slot wins at once. Otherwise the last inactive slot that matched is returned, or
    // UNASSIGNED_PLAYER_ID when none matched.
    PlayerID inactiveMatch = UNASSIGNED_PLAYER_ID;
    for (uint32_t i = 0; i < core_.slots.Count(); ++i) {
        const ConnectedSystem& s = core_.slots.At(i);
        // UNASSIGNED_PLAYER_ID matches every slot. For example, with slot 0 inactive and slot 2
        // active, slot 2's externalId is returned.
        const bool matches = target == UNASSIGNED_PLAYER_ID || s.playerId == target;
        if (!matches) continue;
        if (s.isActive) return s.externalId;
        inactiveMatch = s.externalId;
    }
    return inactiveMatch;
}

template <class Change>
void NetPeer::ChangeChannelDeadlines(PlayerID target, Change&& change) {
    {
        MutexLock lock(core_.slots.peerLock);
        const int32_t index = FindSlot(target, false);
        if (index < 0) return;
        change(core_.slots.ChannelOf(uint32_t(index)));
    }
    // The connection's deadlines moved: the network thread plans its wait anew.
    wakeup_.Notify();
}

void NetPeer::SetTimeoutTime(uint32_t timeMs, PlayerID target) {
    ChangeChannelDeadlines(target, [timeMs](ReliabilityChannel& channel) { channel.SetTimeoutTime(timeMs); });
}

void NetPeer::SetUnreliableBatchWindow(uint32_t windowMs, PlayerID target) {
    ChangeChannelDeadlines(
        target, [windowMs](ReliabilityChannel& channel) { channel.SetUnreliableBatchWindow(windowMs); });
}

bool NetPeer::SetMTUSize(int32_t size) {
    // The MTU sizes the datagrams of every connection, so it can only change while the peer is
    // stopped.
    if (IsActive()) return false;
    // For example, 2000 becomes 1492 and 100 becomes 512.
    core_.mtu = std::clamp(size, kMinMtu, kMaxMtu);
    return true;
}

uint32_t NetPeer::GetNumberOfAddresses() {
    // The address table is refreshed on each call, so the count reflects the machine's current
    // addresses.
    SocketLayer::GetMyIP(localIps_);
    uint32_t n = 0;
    while (n < 10 && localIps_[n][0] != '\0') ++n;
    return n;
}

const char* NetPeer::GetLocalIP(uint32_t index) {
    SocketLayer::GetMyIP(localIps_);
    // Indexes past the table read entry 9, the table's last. The returned text lives in localIps_
    // and changes with the next call.
    return localIps_[index < 10 ? index : 9];
}

const char* NetPeer::PlayerIDToDottedIP(PlayerID playerId) const {
    // dottedIp_ is written even though the method is const, so each call overwrites the text the
    // previous one returned.
    return playerId.ToString(false, dottedIp_, sizeof dottedIp_);
}

void NetPeer::IPToPlayerID(const char* host, uint16_t remotePort, PlayerID* playerId) {
    if (host == nullptr || playerId == nullptr) return;
    in_addr a{};
    // inet_pton returns 1 only for valid dotted IPv4 text. Anything else, names included, yields
    // UNASSIGNED_PLAYER_ID.
    if (inet_pton(AF_INET, host, &a) != 1) {
        *playerId = UNASSIGNED_PLAYER_ID;
        return;
    }
    *playerId = PlayerID{a.s_addr, remotePort};
}

void NetPeer::SetSplitMessageProgressInterval(int32_t interval) {
    MutexLock lock(core_.slots.peerLock);
    // A negative interval means off (0). The value is kept in core_ and also pushed to every
    // existing slot's channel.
    core_.splitMessageProgressInterval = interval < 0 ? 0u : uint32_t(interval);
    for (uint32_t i = 0; i < core_.slots.Count(); ++i)
        core_.slots.ChannelOf(i).SetSplitMessageProgressInterval(core_.splitMessageProgressInterval);
    wakeup_.Notify();
}

void NetPeer::SetUnreliableTimeout(uint32_t timeoutMs) {
    MutexLock lock(core_.slots.peerLock);
    // The timeout is recorded on the peer and applied to each slot's channel. The wakeup lets the
    // network thread replan its drop deadlines.
    core_.unreliableTimeoutMs = timeoutMs;
    for (uint32_t i = 0; i < core_.slots.Count(); ++i)
        core_.slots.ChannelOf(i).SetUnreliableTimeout(timeoutMs);
    wakeup_.Notify();
}

// ---- byte compression ----------------------------------------------------------------------------

void NetPeer::SetTrackFrequencyTable(bool doCompile) {
    MutexLock lock(core_.slots.peerLock);
    core_.compression.SetTrackFrequencies(doCompile);
}

bool NetPeer::GetSendFrequencyTable(uint32_t outputFrequencyTable[kFrequencyTableSize]) {
    // The counters are read only while the peer is stopped, because the network thread updates
    // them while it runs.
    if (IsActive() || outputFrequencyTable == nullptr) return false;
    MutexLock lock(core_.slots.peerLock);
    if (!core_.compression.TracksFrequencies()) return false;
    core_.compression.CopyFrequencies(outputFrequencyTable);
    return true;
}

bool NetPeer::BuildCompressionTree(const uint32_t inputFrequencyTable[kFrequencyTableSize], bool inputLayer) {
    if (IsActive() || inputFrequencyTable == nullptr) return false;
    // The tree is built before the lock is taken, so peerLock covers only the swap into
    // compression.
    auto tree = std::make_unique<HuffmanEncodingTree>();
    tree->BuildFromFrequencies(inputFrequencyTable);
    MutexLock lock(core_.slots.peerLock);
    core_.compression.SetTree(inputLayer, std::move(tree));
    return true;
}

bool NetPeer::DeleteCompressionTree(bool inputLayer) {
    if (IsActive()) return false;
    MutexLock lock(core_.slots.peerLock);
    // Replacing the tree with null removes that layer's compression.
    core_.compression.SetTree(inputLayer, nullptr);
    return true;
}

float NetPeer::GetCompressionRatio() const {
    // Ratios come from byte counters kept by compression. The interface promises 0 when nothing
    // was counted.
    MutexLock lock(core_.slots.peerLock);
    return core_.compression.CompressionRatio();
}

float NetPeer::GetDecompressionRatio() const {
    MutexLock lock(core_.slots.peerLock);
    return core_.compression.DecompressionRatio();
}

// ---- plugins and router --------------------------------------------------------------------------

void NetPeer::AttachPlugin(PluginInterface* plugin) {
    if (plugin == nullptr) return;
    {
        MutexLock lock(core_.slots.peerLock);
        // Add reports a duplicate as false, so a plugin attached twice gets a single Attached
        // call.
        if (!core_.plugins.Add(plugin)) return;
    }
    // Attached and Detached run after peerLock is released, so the plugin's callback is free to
    // call back into this peer.
    plugin->Attached(this);
}

void NetPeer::DetachPlugin(PluginInterface* plugin) {
    if (plugin == nullptr) return;
    {
        MutexLock lock(core_.slots.peerLock);
        if (!core_.plugins.Remove(plugin)) return;
    }
    plugin->Detached(this);
}

void NetPeer::SetRouter(RouterInterface* router) { router_ = router; }

void NetPeer::RemoveRouter(RouterInterface* router) {
    // Only the router currently set is cleared. Removing a stale router leaves the current one in
    // place.
    if (router_ == router) router_ = nullptr;
}

// ---- network simulator and statistics ------------------------------------------------------------

void NetPeer::ApplyNetworkSimulator(double maxSendBps, uint16_t minExtraPing, uint16_t extraPingVariance) {
    MutexLock lock(core_.slots.peerLock);
    // The settings are stored as well as pushed to each slot's channel. IsNetworkSimulatorActive
    // reads these stored values.
    simulatorMaxBps_ = maxSendBps;
    simulatorMinExtraPing_ = minExtraPing;
    simulatorExtraPingVariance_ = extraPingVariance;
    for (uint32_t i = 0; i < core_.slots.Count(); ++i)
        core_.slots.ChannelOf(i).ApplyNetworkSimulator(maxSendBps, minExtraPing, extraPingVariance);
    wakeup_.Notify();
}

bool NetPeer::IsNetworkSimulatorActive() const {
    MutexLock lock(core_.slots.peerLock);
    // Any nonzero setting counts as active. All three at 0 means off.
    return simulatorMaxBps_ != 0 || simulatorMinExtraPing_ != 0 || simulatorExtraPingVariance_ != 0;
}

NetworkStatistics* NetPeer::GetStatistics(PlayerID target) {
    // Slots exist only while running, so a stopped peer returns null before taking the lock.
    if (!IsActive()) return nullptr;
    MutexLock lock(core_.slots.peerLock);
    if (core_.slots.Count() == 0) return nullptr;
    if (target == UNASSIGNED_PLAYER_ID) {
        // The first active slot's record is copied, which sets the time stamps, and later active
        // slots only add their counters onto it.
        bool first = true;
        for (uint32_t i = 0; i < core_.slots.Count(); ++i) {
            const ConnectedSystem& s = core_.slots.At(i);
            if (!s.isActive) continue;
            if (first) {
                statisticsCopy_ = s.channel->GetStatistics(false);
                first = false;
            } else {
                AddStatistics(statisticsCopy_, s.channel->GetStatistics(false));
            }
        }
        // Without a connection the totals still hold what the peer refused.
        if (first) statisticsCopy_.Reset(core_.NowMs());
        // The peer-wide rejections and the endpoint's checksum failures belong to no single slot,
        // so they appear only in the UNASSIGNED_PLAYER_ID total.
        core_.AddRejections(statisticsCopy_);
        statisticsCopy_.Rejections(Rejected::BadChecksum) += core_.endpoint.BadChecksums();
        // The record is statisticsCopy_, shared by all callers, so its contents change on the next
        // call.
        return &statisticsCopy_;
    }
    // false also finds an inactive slot, so a recently closed connection still reports its
    // counters.
    const int32_t index = FindSlot(target, false);
    if (index < 0) return nullptr;
    statisticsCopy_ = core_.slots.ChannelOf(uint32_t(index)).GetStatistics(false);
    return &statisticsCopy_;
}

RpcTable* NetPeer::GetRpcTable(PlayerID target) {
    // The peer's own table is returned without taking peerLock. A slot's table is looked up under
    // the lock.
    if (target == UNASSIGNED_PLAYER_ID) return &rpcTable_;
    MutexLock lock(core_.slots.peerLock);
    const int32_t index = FindSlot(target, false);
    return index < 0 ? nullptr : &core_.slots.At(uint32_t(index)).rpcTable;
}

}  // namespace velt
