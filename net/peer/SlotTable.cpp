/*
 * Keeps the slot records, their channels, the address index and the idle marks in step. Create
 * builds every slot inactive and never served, Assign resets the first inactive slot for a new
 * connection and makes it due, and Release returns it to unused. Create, Destroy, Assign and
 * Release each clear the two kept lookup answers, so Find's shortcut never gives a slot for an
 * address whose entry has changed. Find asks the kept answers and then the index, while FindAny
 * scans the records.
 */
#include "net/peer/SlotTable.h"

#include <cstring>

namespace velt {

void SlotTable::Create(uint16_t count, const ChannelSetup& setup) {
    // Made only at the first Create; a later Create after Destroy hands the same workspace to its
    // new channels.
    if (!channelWorkspace_) channelWorkspace_ = std::make_unique<ReliabilityChannel::Workspace>();
    idleUntil_ = std::make_unique<std::atomic<uint64_t>[]>(count);
    idleFrom_ = std::make_unique<std::atomic<uint64_t>[]>(count);
    generations_ = std::make_unique<std::atomic<uint32_t>[]>(count);
    channels_ = std::make_unique<ReliabilityChannel*[]>(count);
    records_ = std::make_unique<ConnectedSystem[]>(count);
    for (uint32_t i = 0; i < count; ++i) {
        auto channel = std::make_unique<ReliabilityChannel>(setup.role, setup.nowUs, *setup.settings,
                                                            setup.log, channelWorkspace_.get());
        // The channel clears this slot's until mark itself when it becomes due, so the pass sees
        // the wake without touching the channel.
        channel->SetWakeMirror(&idleUntil_[i]);
        channel->SetAckHold(setup.ackHoldMs);
        // Only a raw pointer: the record owns the channel, so this entry is valid only while
        // records_ lives.
        channels_[i] = channel.get();
        records_[i].channel = std::move(channel);
        // Inactive slots are never served: idle from 0 until UINT64_MAX.
        MarkUnused(i);
    }
    count_ = count;
    lookup_.Reset(count);
    ForgetLookupAnswers();
}

void SlotTable::Destroy(uint64_t nowUs) {
    for (uint32_t i = 0; i < count_; ++i) {
        ConnectedSystem& slot = records_[i];
        slot.isActive = 0;
        slot.connectMode = CM_NONE;
        slot.channel->Reset(nowUs);
    }
    lookup_.Reset(0);
    ForgetLookupAnswers();
    count_ = 0;
    channels_.reset();
    // The records, and with them the channels, are freed before the idle arrays that the channels
    // write into.
    records_.reset();
    generations_.reset();
    idleUntil_.reset();
    idleFrom_.reset();
}

int32_t SlotTable::Find(PlayerID address) const {
    if (address == UNASSIGNED_PLAYER_ID || count_ == 0) return -1;
    // A kept -1 also returns at once, so a sender with no slot is answered without the index.
    for (const LookupAnswer& answer : lookupAnswers_)
        if (answer.sender == address) return answer.index;
    return lookup_.Find(address);
}

int32_t SlotTable::FindAny(PlayerID address, bool onlyActive) const {
    if (address == UNASSIGNED_PLAYER_ID || count_ == 0) return -1;
    // An active slot with the address wins over any inactive one that still holds it.
    for (uint32_t i = 0; i < count_; ++i)
        if (records_[i].isActive && records_[i].playerId == address) return int32_t(i);
    if (onlyActive) return -1;
    for (uint32_t i = 0; i < count_; ++i)
        if (records_[i].playerId == address) return int32_t(i);
    return -1;
}

uint32_t SlotTable::CountConnectedIncoming() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < count_; ++i) {
        const ConnectedSystem& s = records_[i];
        // weInitiated is 0 for a slot the remote system opened.
        if (s.isActive && s.connectMode == CM_CONNECTED && !s.weInitiated) ++n;
    }
    return n;
}

int32_t SlotTable::Assign(PlayerID address, int32_t connectMode, const SlotDefaults& defaults, NetTime now,
                          uint64_t nowUs) {
    for (uint32_t i = 0; i < count_; ++i) {
        ConnectedSystem& s = records_[i];
        if (s.isActive) continue;
        s.rpcTable.Clear();
        s.playerId = address;
        ReliabilityChannel& channel = *s.channel;
        channel.Reset(nowUs);
        // A reused slot must not keep a timeout an earlier connection was given.
        channel.SetTimeoutTime(defaults.timeoutMs);
        channel.SetSplitMessageProgressInterval(defaults.splitMessageProgressInterval);
        channel.SetUnreliableTimeout(defaults.unreliableTimeoutMs);
        channel.SetEncryption(nullptr);
        for (PingAndClockDifferential& p : s.pingHistory) p = {kNoPing, 0};
        s.pingWriteIndex = 0;
        s.weInitiated = 0;
        s.lowestPing = kNoPing;
        // Due at once. (A zero here would stop counting as "before now" once the clock passes
        // 2^31 ms, and connections made after 24.8 days of uptime would never be pinged.)
        s.nextPingTime = now;
        s.staticData.Clear();
        s.hasLinkKey = 0;
        s.secureResponseSent = 0;
        s.cipher.UnsetKey();
        s.cipherConfirmed = 0;
        std::memset(s.linkKey, 0, sizeof s.linkKey);
        s.connectionTime = now;
        s.lastReliableSend = now;
        s.externalId = UNASSIGNED_PLAYER_ID;
        s.loggedOn = 0;
        s.queueOver = false;
        s.connectMode = connectMode;
        MarkDue(i);
        // Each assignment gets a new generation, so messages queued for the slot's previous
        // connection no longer match it.
        generations_[i].fetch_add(1, std::memory_order_release);
        s.isActive = 1;
        lookup_.Insert(address, uint16_t(i));
        ForgetLookupAnswers();
        return int32_t(i);
    }
    // Also the answer for a table of zero slots.
    return -1;
}

void SlotTable::Release(uint32_t index, uint64_t nowUs) {
    ConnectedSystem& s = records_[index];
    s.queueOver = false;
    s.isActive = 0;
    s.connectMode = CM_NONE;
    s.channel->Reset(nowUs);
    MarkUnused(index);
    // The record keeps its playerId, so FindAny with onlyActive false can still find the released
    // slot.
    lookup_.Remove(s.playerId);
    ForgetLookupAnswers();
}

int32_t SlotTable::LookUpAndKeep(PlayerID sender) {
    const int32_t index = Find(sender);
    // The two entries are written in turn: after looking up A, B and C, the table keeps B and C.
    lookupAnswers_[nextLookupAnswer_] = LookupAnswer{sender, index};
    nextLookupAnswer_ ^= 1u;
    return index;
}

int32_t SlotTable::KeptAnswer(PlayerID sender) const {
    for (const LookupAnswer& answer : lookupAnswers_)
        if (answer.sender == sender) return answer.index;
    return -1;
}

}  // namespace velt
