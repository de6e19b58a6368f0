/*
 * Delivers game messages to connection slots by index, over each slot's reliability channel.
 * Lookups by address (SendTo) and by index (SendToSlot) both end in Send, which compresses a
 * payload once and hands it to every target's channel. Broadcast gathers qualifying slots into a
 * reused list before calling Send. Ping, SendStaticData and NotifyAndClose build small system
 * messages and go through SendToSlot. Every path consumes the payload: it is cleared whether or
 * not anything was sent.
 */
#include "net/peer/SlotSender.h"

#include "common/LittleEndian.h"
#include "net/wire/MessageIdentifiers.h"

namespace velt {

namespace {

// Only these kinds stamp a slot's lastReliableSend in Send.
bool IsReliable(MessageReliability r) {
    return r == RELIABILITY_RELIABLE || r == RELIABILITY_RELIABLE_ORDERED ||
           r == RELIABILITY_RELIABLE_SEQUENCED;
}

// A slot in any of these modes is already closing, so Sendable refuses it further sends.
bool IsDisconnecting(int32_t mode) {
    return mode == CM_DISCONNECT_ASAP || mode == CM_DISCONNECT_ASAP_SILENTLY ||
           mode == CM_DISCONNECT_ON_NO_ACK;
}

}  // namespace

// Gives -1 both when the address has no slot and when its slot is inactive or closing, so callers
// need only one test.
int32_t SlotSender::SlotFor(PlayerID target) const {
    const int32_t index = core_.slots.Find(target);
    return index >= 0 && Sendable(uint32_t(index)) ? index : -1;
}

bool SlotSender::Sendable(uint32_t index) const {
    const ConnectedSystem& slot = core_.slots.At(index);
    return slot.isActive && !IsDisconnecting(slot.connectMode);
}

uint32_t SlotSender::Send(std::span<const uint16_t> targets, OwnedPayload&& message, const Delivery& delivery,
                          uint64_t timeUs) {
    // The payload is cleared even here, so a caller can count on it being consumed on every path.
    if (targets.empty() || message.Empty()) {
        message.Clear();
        return 0;
    }
    ByteCompression& compression = core_.compression;
    OwnedPayload compressed;
    // Compressed once for all targets, while CountSent still tallies each target: three targets
    // count the message three times.
    if (compression.CompressesOutput()) compressed = compression.Compress(message);
    OwnedPayload& onWire = compression.CompressesOutput() ? compressed : message;

    // Microseconds to milliseconds: 2,500,000 us gives 2500 ms.
    const NetTime nowMs = NetTime(timeUs / 1000u);
    uint32_t sent = 0;
    // Targets are not checked here: SendToSlot checks Sendable, and Broadcast filters slots before
    // calling.
    for (size_t k = 0; k < targets.size(); ++k) {
        const uint32_t index = targets[k];
        ConnectedSystem& slot = core_.slots.At(index);
        compression.CountSent(message, onWire);
        ReliabilityChannel& channel = *slot.channel;
        // The last target takes the payload by move and the others a copy of its bits, so a single
        // target costs no copy. Nothing reads onWire after the move, because the loop ends with
        // it.
        const bool last = k + 1 == targets.size();
        const bool taken =
            last ? channel.Send(std::move(onWire), delivery.priority, delivery.reliability,
                                delivery.orderingChannel, core_.mtu, timeUs)
                 : channel.SendCopy(onWire.Data(), onWire.BitLength(), delivery.priority,
                                    delivery.reliability, delivery.orderingChannel, core_.mtu, timeUs);
        // A refused send is skipped, not retried; the result counts only the targets whose channel
        // took the message.
        if (!taken) continue;
        ++sent;
        if (IsReliable(delivery.reliability)) slot.lastReliableSend = nowMs;
    }
    message.Clear();
    return sent;
}

bool SlotSender::SendToSlot(uint32_t index, OwnedPayload&& message, const Delivery& delivery,
                            uint64_t timeUs) {
    if (!Sendable(index)) {
        message.Clear();
        return false;
    }
    const uint16_t target = uint16_t(index);
    return Send({&target, 1}, std::move(message), delivery, timeUs) != 0;
}

bool SlotSender::SendTo(PlayerID target, const uint8_t* data, uint32_t bitLength, const Delivery& delivery,
                        uint64_t timeUs) {
    const int32_t index = SlotFor(target);
    if (index < 0) return false;
    return SendToSlot(uint32_t(index), OwnedPayload::CopyOf(data, bitLength), delivery, timeUs);
}

uint32_t SlotSender::Broadcast(PlayerID except, int32_t exceptSlot, OwnedPayload&& message,
                               const Delivery& delivery, uint64_t timeUs) {
    // Kept as a member and cleared, so its capacity is reused from one broadcast to the next.
    broadcastTargets_.clear();
    const uint32_t count = core_.slots.Count();
    for (uint32_t i = 0; i < count; ++i) {
        const ConnectedSystem& s = core_.slots.At(i);
        // Only fully connected slots with an assigned id qualify. Both the given address and the
        // given slot index are excluded.
        if (s.isActive && s.connectMode == CM_CONNECTED && s.playerId != except &&
            s.playerId != UNASSIGNED_PLAYER_ID && int32_t(i) != exceptSlot)
            broadcastTargets_.push_back(uint16_t(i));
    }
    return Send(broadcastTargets_, std::move(message), delivery, timeUs);
}

bool SlotSender::SendBytes(uint32_t index, const uint8_t* data, uint32_t byteLength,
                           MessageReliability reliability, uint64_t timeUs, PacketPriority priority) {
    Delivery delivery;
    delivery.priority = priority;
    delivery.reliability = reliability;
    delivery.orderingChannel = 0;
    // Whole bytes to bits: the 5-byte ping becomes 40 bits.
    return SendToSlot(index, OwnedPayload::CopyOf(data, byteLength * 8u), delivery, timeUs);
}

void SlotSender::NotifyAndClose(uint32_t index, uint8_t orderingChannel, uint64_t timeUs) {
    if (!core_.slots.At(index).isActive) return;
    const uint8_t notice = ID_CONN_CLOSED;
    // Sent before connectMode changes: SendToSlot refuses slots in a disconnecting mode, so with
    // the order swapped the notice would never go out.
    SendToSlot(index, OwnedPayload::CopyOf(&notice, 8), ClosingNoticeDelivery(orderingChannel), timeUs);
    core_.slots.At(index).connectMode = CM_DISCONNECT_ASAP;
}

Delivery SlotSender::ClosingNoticeDelivery(uint8_t orderingChannel) const {
    Delivery delivery;
    delivery.priority = HIGH_PRIORITY_LEVEL;
    // A server takes a closing notice only once its sender proves it his, which he can do only
    // while his connection stays open: sent reliably, it keeps it open until acknowledged (and
    // carries the echo of the server's last ping token with it).
    delivery.reliability = core_.role == SocketRole::Server ? RELIABILITY_UNRELIABLE : RELIABILITY_RELIABLE;
    delivery.orderingChannel = orderingChannel;
    return delivery;
}

void SlotSender::Ping(uint32_t index, uint64_t timeUs) {
    if (!Sendable(index)) return;
    ReliabilityChannel& channel = core_.slots.ChannelOf(index);
    // The server's channel pings with its own datagrams (its token goes in as it is written).
    if (channel.WritesOwnPings()) {
        channel.RequestPing(timeUs);
        return;
    }
    // One identifier byte, then the 32-bit probe token written by WriteU32: five bytes in all.
    uint8_t ping[5];
    ping[0] = ID_INTERNAL_PING;
    WriteU32(ping + 1, core_.slots.ChannelOf(index).IssueProbeToken(timeUs));
    SendBytes(index, ping, sizeof ping, RELIABILITY_UNRELIABLE, timeUs);
}

void SlotSender::SendStaticData(uint32_t index, uint64_t timeUs) {
    BitStream message;
    message.Write(uint8_t(ID_STATIC_DATA));
    const BitStream& own = core_.myStaticData;
    // Appended only when it has bits; with none, the message is the single identifier byte.
    if (own.GetNumberOfBitsUsed() > 0) message.WriteRawBits(own.GetData(), own.GetNumberOfBitsUsed(), false);
    Delivery delivery;
    delivery.priority = SYSTEM_PRIORITY_LEVEL;
    delivery.reliability = RELIABILITY_RELIABLE;
    SendToSlot(index, OwnedPayload::CopyOf(message.GetData(), uint32_t(message.GetNumberOfBitsUsed())),
               delivery, timeUs);
}

}  // namespace velt
