/*
 * Arranges NAT punch-throughs between a requester and a target through a facilitator that both are
 * connected to, keeping one PunchRecord in records_ for each pending step. RequestPunch sends the
 * request and stores the requester's record. Received lets through only punch messages from
 * connected systems and hands each to OnPunchRequest, OnFailure, OnConnectAt or OnExpectAt, which
 * add, time or remove records. Update first works through the connections ConnectionClosed noted
 * on the network thread, then drops expired records and lets Act run each due one, erasing it when
 * Act reports it done. Every time is read from clock_, so a clock given to SetClock drives the
 * whole timeline.
 */
#include "net/ext/NatPunchthrough.h"

#include <string>

#include "net/ext/GraphWire.h"
#include "net/peer/NetPeerInterface.h"
#include "net/util/BitStream.h"
#include "net/wire/MessageIdentifiers.h"
#include "net/wire/Packet.h"

namespace velt {

namespace {

// The playerIndex a packet carries when it did not arrive through a connection slot; Received
// treats such packets as not from a connected system.
constexpr uint16_t kUnassignedIndex = 0xFFFF;
// RequestPunch cuts longer passwords to this many bytes.
constexpr uint32_t kMaxPasswordBytes = 255;

}  // namespace

// Only the peer that is attached clears peer_; detaching some other peer leaves the attachment as
// it is.
void NatPunchthrough::Detached(NetPeerInterface* peer) {
    if (peer_ == peer) peer_ = nullptr;
}

// Every insertion goes through here, so records_ never grows past kMaxRecords. A refused record is
// counted and the caller gets false. Appending keeps records_ oldest first, which OnFailure and
// OnConnectAt rely on when they take the first match.
bool NatPunchthrough::AddRecord(const PunchRecord& record) {
    if (records_.size() >= kMaxRecords) {
        ++rejections_.tooManyRecords;
        return false;
    }
    records_.push_back(record);
    return true;
}

bool NatPunchthrough::RequestPunch(PlayerID target, const char* password, uint32_t passwordLength,
                                   PlayerID facilitator) {
    // GetIndexFromPlayerID gives -1 for a system this peer is not connected to, and the request
    // can only travel over an existing connection to the facilitator.
    if (peer_ == nullptr || peer_->GetIndexFromPlayerID(facilitator) == -1) return false;
    // Checked before sending so no request goes out that could not be followed by a record;
    // AddRecord checks the cap again.
    if (records_.size() >= kMaxRecords) return false;
    SendAddress(peer_, ID_PUNCH_REQUEST, target, facilitator);
    // The requester's record keeps nextActionTime at 0 until ID_PUNCH_CONNECT_AT arrives, and
    // keeps the facilitator so answers can be matched by their sender.
    PunchRecord record;
    record.target = target;
    record.timeout = clock_() + kRecordTimeoutMs;
    record.facilitator = facilitator;
    // A null password or a length of 0 leaves the password empty, and Act then passes nullptr to
    // Connect; a length of 300 copies 255 bytes.
    if (password != nullptr && passwordLength != 0)
        record.password.assign(
            password, password + (passwordLength < kMaxPasswordBytes ? passwordLength : kMaxPasswordBytes));
    return AddRecord(record);
}

bool NatPunchthrough::RequestPunch(const char* host, uint16_t port, const char* password,
                                   uint32_t passwordLength, PlayerID facilitator) {
    if (peer_ == nullptr || host == nullptr) return false;
    PlayerID target = UNASSIGNED_PLAYER_ID;
    // target starts unassigned so that a lookup that leaves it unchanged is caught on the next
    // line.
    peer_->IPToPlayerID(host, port, &target);
    if (target == UNASSIGNED_PLAYER_ID) return false;
    return RequestPunch(target, password, passwordLength, facilitator);
}

// Sends [id][address] reliably at high priority to the one system named by to.
void NatPunchthrough::SendAddress(NetPeerInterface* peer, uint8_t id, PlayerID address, PlayerID to) {
    BitStream out;
    out.Write(id);
    WriteAddress(out, address);
    peer->Send(&out, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE, 0, to, false);
}

// Layout is [ID_TIMESTAMPED][time][id][address, if given]; the receiving peer turns the prefixed
// time into its own clock, which OnConnectAt and OnExpectAt depend on.
void NatPunchthrough::SendTimed(NetPeerInterface* peer, uint8_t id, NetTime time, const PlayerID* address,
                                PlayerID to) {
    BitStream out;
    out.Write(uint8_t(ID_TIMESTAMPED));
    out.Write(time);
    out.Write(id);
    if (address != nullptr) WriteAddress(out, *address);
    peer->Send(&out, SYSTEM_PRIORITY_LEVEL, RELIABILITY_RELIABLE, 0, to, false);
}

PluginReceiveResult NatPunchthrough::Received(NetPeerInterface* peer, Packet* packet) {
    if (peer == nullptr || packet == nullptr) return PRR_CONTINUE;
    const uint8_t id = GetPacketIdentifier(packet);
    // Closed and lost notices are always passed on with PRR_CONTINUE, so the rest of the chain
    // still sees them.
    const bool notice = id == ID_CONN_CLOSED || id == ID_CONN_LOST;
    // The punch ids run from 81 to 85 without gaps, so this range test picks out exactly the five
    // punch messages.
    if (!notice && (id < ID_PUNCH_REQUEST || id > ID_PUNCH_EXPECT_AT)) return PRR_CONTINUE;
    if (notice) {
        // The peer's notices come with the slot that closed; a routed copy names any sender.
        if (packet->playerIndex != kUnassignedIndex) OnClosed(peer, packet->sender);
        return PRR_CONTINUE;
    }
    // Every step is taken on the word of a system we are connected to; anything else (an
    // unconnected datagram, a routed message naming a source of its choice) would let anybody
    // make this system connect or ping where it says.
    if (packet->playerIndex == kUnassignedIndex || peer->GetIndexFromPlayerID(packet->sender) < 0) {
        ++rejections_.notConnected;
        // PRR_DEALLOCATE swallows the message so that nothing further down acts on it.
        return PRR_DEALLOCATE;
    }
    // Offset of the payload behind the message id: 1 for a plain message, kTimestampPrefixBytes +
    // 1 when a timestamp prefix stands before the id.
    const uint32_t body = packet->data[0] == ID_TIMESTAMPED ? kTimestampPrefixBytes + 1 : 1;
    switch (id) {
        case ID_PUNCH_REQUEST:
            // With the facilitator role off, a request is still swallowed but gets no answer.
            if (facilitatorEnabled_) OnPunchRequest(peer, packet, body);
            return PRR_DEALLOCATE;
        case ID_PUNCH_TARGET_NOT_CONNECTED:
        // A failure that matches a record is passed on, so the application learns the punch
        // failed; one that matches nothing is swallowed.
        case ID_PUNCH_TARGET_LOST: return OnFailure(packet) ? PRR_CONTINUE : PRR_DEALLOCATE;
        case ID_PUNCH_CONNECT_AT: OnConnectAt(packet); return PRR_DEALLOCATE;
        // Only ID_PUNCH_EXPECT_AT is left in the range at this point.
        default: OnExpectAt(packet, body); return PRR_DEALLOCATE;
    }
}

// Facilitator side: checks that the target is connected here, stores a facilitating record and
// starts the first ping round to both sides.
void NatPunchthrough::OnPunchRequest(NetPeerInterface* peer, const Packet* packet, uint32_t body) {
    BitStream in(packet->data, packet->length, false);
    in.SkipBits(int32_t(body * 8));
    PlayerID target{};
    if (!ReadAddress(in, target)) {
        ++rejections_.truncated;
        return;
    }
    const PlayerID requester = packet->sender;
    // The reply carries the target's address so the requester can tell which punch failed.
    if (peer->GetIndexFromPlayerID(target) == -1) {
        SendAddress(peer, ID_PUNCH_TARGET_NOT_CONNECTED, target, requester);
        return;
    }
    const NetTime now = clock_();
    PunchRecord record;
    // This is ping round 1 of kPingRounds; Act runs the remaining rounds kPingIntervalMs apart.
    record.nextActionTime = now + kPingIntervalMs;
    record.facilitating = true;
    record.target = target;
    record.timeout = now + kRecordTimeoutMs;
    record.otherSide = requester;
    record.pingCount = 1;
    // When the cap refuses the record, no pings go out and no answer is sent; the requester's own
    // record then expires after kRecordTimeoutMs.
    if (!AddRecord(record)) return;
    peer->Ping(target);
    peer->Ping(requester);
}

// Removes the oldest record whose facilitator sent the failure, returning true if there was one;
// the facilitator's own records hold an unassigned facilitator and never match.
bool NatPunchthrough::OnFailure(const Packet* packet) {
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        if (it->facilitator != packet->sender) continue;
        // Returning straight after erase means the invalidated iterator is never used again.
        records_.erase(it);
        return true;
    }
    ++rejections_.unexpected;
    return false;
}

void NatPunchthrough::OnConnectAt(const Packet* packet) {
    // The time travels in the timestamp prefix, which the peer has turned into our clock.
    if (packet->data[0] != ID_TIMESTAMPED) {
        ++rejections_.truncated;
        return;
    }
    BitStream in(packet->data, packet->length, false);
    // Steps over the ID_TIMESTAMPED byte; the converted time comes next.
    in.SkipBits(8);
    NetTime connectAt = 0;
    if (!in.Read(connectAt)) {
        ++rejections_.truncated;
        return;
    }
    for (PunchRecord& record : records_) {
        // Only a requester's record still waiting for its time (nextActionTime 0, not
        // facilitating, from this facilitator) can take it, and the oldest such record is chosen.
        if (record.nextActionTime != 0 || record.facilitating || record.facilitator != packet->sender)
            continue;
        // 0 means "not yet known"; a moment one millisecond later is as good.
        record.nextActionTime = connectAt != 0 ? connectAt : 1;
        // Each time message sets one record only.
        return;
    }
    ++rejections_.unexpected;
}

// Target side: stores a record that makes Act send an unconnected ping to the requester at the
// given moment.
void NatPunchthrough::OnExpectAt(const Packet* packet, uint32_t body) {
    if (packet->data[0] != ID_TIMESTAMPED) {
        ++rejections_.truncated;
        return;
    }
    BitStream in(packet->data, packet->length, false);
    in.SkipBits(8);
    NetTime connectAt = 0;
    PlayerID requester{};
    // The time lies in the prefix and the address lies behind the id byte, so the time is read
    // first and the read then jumps to body.
    const bool read = in.Read(connectAt);
    in.SetReadOffset(int32_t(body * 8));
    if (!read || !ReadAddress(in, requester)) {
        ++rejections_.truncated;
        return;
    }
    // target stays unassigned on this record, which is what makes Act ping otherSide instead of
    // connecting.
    PunchRecord record;
    record.nextActionTime = connectAt != 0 ? connectAt : 1;
    record.timeout = clock_() + kRecordTimeoutMs;
    record.facilitator = packet->sender;
    record.otherSide = requester;
    // A refusal is already counted by AddRecord, so the result is not needed here.
    AddRecord(record);
}

void NatPunchthrough::ConnectionClosed(NetPeerInterface* peer, PlayerID remote) {
    (void)peer;
    // Only queued here; records_ is touched from Update alone.
    closed_.Push(remote);
}

// Facilitator side: drops every facilitating record in which the closed system is target or
// requester. Only a lost target is reported to the requester, with ID_PUNCH_TARGET_LOST.
void NatPunchthrough::OnClosed(NetPeerInterface* peer, PlayerID closed) {
    if (!facilitatorEnabled_) return;
    for (auto it = records_.begin(); it != records_.end();) {
        if (!it->facilitating || (it->target != closed && it->otherSide != closed)) {
            ++it;
            continue;
        }
        if (it->target == closed) SendAddress(peer, ID_PUNCH_TARGET_LOST, it->target, it->otherSide);
        // erase returns the next element, so the loop goes on without stepping the iterator.
        it = records_.erase(it);
    }
}

// Both sides are messaged at the same moment, so the slower of the two links sets the timing.
int32_t NatPunchthrough::LargerPing(NetPeerInterface* peer, const PunchRecord& record) const {
    const int32_t toTarget = peer->GetAveragePing(record.target);
    const int32_t toRequester = peer->GetAveragePing(record.otherSide);
    const int32_t larger = toTarget > toRequester ? toTarget : toRequester;
    // No measurement yet (-1): act as on a link without delay rather than in the past.
    return larger < 0 ? 0 : larger;
}

// Facilitator timeline with kPingIntervalMs 100 and kPingRounds 5, request at 0: rounds 2 to 5 run
// at 100, 200, 300 and 400, each setting the next step 100 later. At 500, with a larger ping of
// 80, the next step is set for 620 and pingCount becomes 6. At 620 both sides are told 620 + 400 =
// 1020 and the record is done.
bool NatPunchthrough::Act(NetPeerInterface* peer, PunchRecord& record, NetTime now) {
    if (record.facilitating) {
        if (TimeBefore(now, record.nextActionTime)) return false;
        if (record.pingCount < kPingRounds) {
            ++record.pingCount;
            peer->Ping(record.target);
            peer->Ping(record.otherSide);
            record.nextActionTime = now + kPingIntervalMs;
            return false;
        }
        const NetTime ping = NetTime(LargerPing(peer, record));
        if (record.pingCount == kPingRounds) {
            // After the last round, waits one and a half pings before settling the moment.
            record.nextActionTime = now + ping * 3 / 2;
            record.pingCount = kPingRounds + 1;
            return false;
        }
        // Five pings ahead gives both timed messages room to arrive before the moment comes.
        const NetTime connectAt = now + ping * 5;
        // The requester is sent only the time; the target is also sent the requester's address so
        // it knows where to ping.
        SendTimed(peer, ID_PUNCH_CONNECT_AT, connectAt, nullptr, record.otherSide);
        SendTimed(peer, ID_PUNCH_EXPECT_AT, connectAt, &record.otherSide, record.target);
        return true;
    }
    // A requester record with nextActionTime 0 is still waiting for ID_PUNCH_CONNECT_AT and is
    // left alone until it expires.
    if (record.nextActionTime == 0 || TimeBefore(now, record.nextActionTime)) return false;
    // A requester's record holds the target and connects to it; a target's record holds only
    // otherSide and sends an unconnected ping toward the requester.
    if (record.target != UNASSIGNED_PLAYER_ID) {
        const std::string host = peer->PlayerIDToDottedIP(record.target);
        peer->Connect(host.c_str(), record.target.port,
                      record.password.empty() ? nullptr : record.password.data(),
                      int32_t(record.password.size()));
    } else {
        const std::string host = peer->PlayerIDToDottedIP(record.otherSide);
        peer->Ping(host.c_str(), record.otherSide.port, false);
    }
    // Each non-facilitating record acts once, and Update then removes it.
    return true;
}

void NatPunchthrough::Update(NetPeerInterface* peer) {
    if (peer == nullptr) return;
    // Closed connections are handled first, so records that involve a lost system are gone before
    // Act could ping it.
    for (const PlayerID& closed : closed_.TakeAll()) OnClosed(peer, closed);
    if (records_.empty()) return;
    const NetTime now = clock_();
    for (size_t i = 0; i < records_.size();) {
        PunchRecord& record = records_[i];
        // An expired record is erased without acting. The index is not advanced after an erase,
        // because the next record has moved into slot i.
        if (TimeBefore(record.timeout, now) || Act(peer, record, now))
            records_.erase(records_.begin() + std::ptrdiff_t(i));
        else
            ++i;
    }
}

}  // namespace velt
