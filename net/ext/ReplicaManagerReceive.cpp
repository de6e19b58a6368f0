// The receive side of the replica manager: messages from participants, applied at once or kept
// until their object is ready.
#include <memory>

#include "net/ext/ReplicaManager.h"
#include "net/ext/ReplicaWire.h"
#include "net/util/Clock.h"
#include "net/wire/MessageIdentifiers.h"

namespace velt {

// Clear forgets every participant, with its waiting messages, and every registration, so the
// manager starts empty if the peer connects again.
void ReplicaManager::Disconnecting(NetPeerInterface* peer) {
    (void)peer;
    Clear();
}

// Only records the remote in closed_; no participant is removed during this call.
void ReplicaManager::ConnectionClosed(NetPeerInterface* peer, PlayerID remote) {
    (void)peer;
    closed_.Push(remote);
}

PluginReceiveResult ReplicaManager::Received(NetPeerInterface* peer, Packet* packet) {
    (void)peer;
    // With no identifier byte there is nothing to dispatch on, so the packet goes on to other
    // handlers untouched.
    if (packet == nullptr || packet->length == 0) return PRR_CONTINUE;
    const bool timestamped = packet->data[0] == ID_TIMESTAMPED;
    // A timestamped packet must hold the whole prefix plus one identifier byte; a shorter one is
    // consumed here instead of being passed on.
    if (timestamped && packet->length < kTimestampPrefixBytes + 1) return PRR_DEALLOCATE;
    const uint8_t id = packet->data[timestamped ? kTimestampPrefixBytes : 0];
    switch (id) {
        case ID_CONN_HANDSHAKE_DONE:
        case ID_CONN_ACCEPTED:
            // Connection events are returned with PRR_CONTINUE, so the application and other
            // plugins still see them after the manager reacts.
            if (autoParticipate_) AddParticipant(packet->sender);
            return PRR_CONTINUE;
        case ID_CONN_CLOSED:
        case ID_CONN_LOST: RemoveParticipant(packet->sender); return PRR_CONTINUE;
        case ID_REPLICA_CONSTRUCT:
        case ID_REPLICA_DESTRUCT:
        case ID_REPLICA_SCOPE:
        case ID_REPLICA_STATE: break;
        case ID_REPLICA_DOWNLOAD_DONE:
            // Without a receiver a download-complete message has no consumer, so it is consumed
            // before any parsing.
            if (!downloadCompleteReceiver_) return PRR_DEALLOCATE;
            break;
        default: return PRR_CONTINUE;
    }

    BitStream in(packet->data, packet->length, false);
    // When bitLength ends inside the last byte, the write cursor is moved there so reads past the
    // real message fail instead of returning padding bits.
    if (packet->bitLength < packet->length * 8u) in.SetWriteCursor(int32_t(packet->bitLength));
    auto command = std::make_unique<ReceivedCommand>();
    command->sender = packet->sender;
    command->networkId = UNASSIGNED_NETWORK_ID;
    command->timestamp = 0;
    // The comma expression skips the ID_TIMESTAMPED byte and then reads the time; the next read
    // takes the identifier byte, so messageId equals id.
    bool ok = !timestamped || (in.SkipBits(8), in.Read(command->timestamp));
    ok = ok && in.Read(command->messageId);
    // A construction carries one bit saying whether an identifier follows; without it networkId
    // stays UNASSIGNED_NETWORK_ID. Download-complete carries none, and every other kind must carry
    // one.
    if (ok && id == ID_REPLICA_CONSTRUCT) {
        bool identified = false;
        ok = in.ReadOneBit(identified) && (!identified || ReadNetworkID(in, command->networkId));
    } else if (ok && id != ID_REPLICA_DOWNLOAD_DONE) {
        ok = ReadNetworkID(in, command->networkId);
    }
    if (!ok) {
        ++statistics_.malformedMessages;
        return PRR_DEALLOCATE;
    }
    // The sender is checked after parsing, so a malformed packet from a non-participant counts as
    // malformed, not as from a non-participant.
    Participant* participant = FindParticipant(packet->sender);
    if (participant == nullptr) {
        ++statistics_.fromNonParticipants;
        return PRR_DEALLOCATE;
    }
    // The rest is copied rounded up to whole bytes while payloadBits keeps the exact length: 13
    // unread bits give a 2-byte payload with payloadBits 13.
    command->payloadBits = uint32_t(in.GetNumberOfUnreadBits());
    command->payload.resize((command->payloadBits + 7u) / 8u);
    if (command->payloadBits > 0)
        (void)in.ReadRawBits(command->payload.data(), int32_t(command->payloadBits), false);

    // Messages of one participant are applied in arrival order: behind any that wait.
    if (!participant->deferred.IsEmpty()) {
        // The queue takes ownership; Defer deletes the command itself if the bound rejects it.
        Defer(participant, command.release());
        return PRR_DEALLOCATE;
    }
    if (Apply(*command) == REPLICA_PROCESS_LATER) {
        // Handlers run by Apply may remove the sender, so the participant is looked up again; if
        // it is gone, the unique_ptr frees the command.
        participant = FindParticipant(packet->sender);
        if (participant != nullptr) Defer(participant, command.release());
    }
    // Every replica message is consumed here, whether it was applied, queued or dropped.
    return PRR_DEALLOCATE;
}

void ReplicaManager::Defer(Participant* participant, ReceivedCommand* command) {
    const uint32_t bytes = uint32_t(command->payload.size());
    // The first message always fits, so one participant's order is never broken by the bound
    // alone; behind it the queue holds a bounded number of bytes.
    if (!participant->deferred.IsEmpty() &&
        (participant->deferred.Size() >= kMaxDeferredMessages ||
         participant->deferredBytes + uint64_t(bytes) > kMaxDeferredBytes)) {
        // With 1 << 20 = 1,048,576 bytes allowed, a queue holding 1,048,000 bytes rejects a
        // 1,000-byte payload; the 64-bit sum keeps this test from wrapping.
        ++statistics_.deferredQueueOverflow;
        delete command;
        return;
    }
    participant->deferred.Push(command);
    participant->deferredBytes += bytes;
}

void ReplicaManager::ProcessDeferred(PlayerID playerId) {
    for (;;) {
        // Looked up on each round because Apply may remove the participant and leave an earlier
        // pointer dangling.
        Participant* participant = FindParticipant(playerId);
        if (participant == nullptr || participant->deferred.IsEmpty()) return;
        std::unique_ptr<ReceivedCommand> command(participant->deferred.Pop());
        participant->deferredBytes -= uint32_t(command->payload.size());
        const ReplicaReturnResult result = Apply(*command);
        // Every result other than REPLICA_PROCESS_LATER ends with the command freed by the
        // unique_ptr and the next one tried.
        if (result != REPLICA_PROCESS_LATER) continue;
        participant = FindParticipant(playerId);
        if (participant == nullptr) return;
        participant->deferredBytes += uint32_t(command->payload.size());
        // Put back at the head, not through Defer, so the bound can never drop it and later
        // messages cannot overtake it; stopping here waits for a later call.
        participant->deferred.PushAtHead(command.release());
        return;
    }
}

ReplicaReturnResult ReplicaManager::Apply(const ReceivedCommand& command) {
    BitStream in(command.payload.data(), uint32_t(command.payload.size()), false);
    // The cursor at payloadBits keeps readers from seeing the padding bits of the last byte.
    in.SetWriteCursor(int32_t(command.payloadBits));
    // The registry may name an object of another kind, or one of another manager: only the
    // address is compared until it is known to be one of ours.
    NetworkIDGenerator* found = registry_.FindBaseObject(command.networkId);
    const ObjectKey key = reinterpret_cast<ObjectKey>(found);
    const RegisteredReplica* registered = found != nullptr ? FindRegistered(key) : nullptr;
    // An identifier that names no object of this manager is dropped; an unknown identifier goes
    // on, which only construction can use.
    if (found != nullptr && registered == nullptr) return REPLICA_CANCEL_PROCESS;
    auto accepts = [&](uint8_t operation) {
        return registered != nullptr && (registered->allowed & operation);
    };

    ReplicaReturnResult result = REPLICA_CANCEL_PROCESS;
    switch (command.messageId) {
        case ID_REPLICA_CONSTRUCT:
            // Construction is only for identifiers that name nothing yet here, so a repeated
            // construction cannot build a second object.
            if (found != nullptr || !constructionHandler_) return REPLICA_CANCEL_PROCESS;
            result = constructionHandler_(&in, command.timestamp, command.networkId, command.sender, this);
            break;
        case ID_REPLICA_DESTRUCT:
            if (!accepts(kAcceptDestruction)) return REPLICA_CANCEL_PROCESS;
            result = registered->replica->OnDestruction(&in, command.sender);
            break;
        case ID_REPLICA_SCOPE:
            if (!accepts(kAcceptScopeChange)) return REPLICA_CANCEL_PROCESS;
            result = registered->replica->OnScopeChange(&in, command.sender);
            break;
        case ID_REPLICA_STATE:
            if (!accepts(kAcceptState)) return REPLICA_CANCEL_PROCESS;
            result = registered->replica->ReadState(&in, command.timestamp, registered->lastReadTime,
                                                    command.sender);
            if (result == REPLICA_DONE)
                if (RegisteredReplica* still = FindRegistered(key)) still->lastReadTime = GetTimeMs();
            break;
        case ID_REPLICA_DOWNLOAD_DONE:
            if (!downloadCompleteReceiver_) return REPLICA_CANCEL_PROCESS;
            result = downloadCompleteReceiver_(&in, command.sender, this);
            break;
        default: return REPLICA_CANCEL_PROCESS;
    }
    // Anything but the four results is the application's mistake; dropping the message is the
    // one answer that cannot loop.
    return result >= REPLICA_PROCESS_LATER && result <= REPLICA_REPEAT ? result : REPLICA_CANCEL_PROCESS;
}

}  // namespace velt
