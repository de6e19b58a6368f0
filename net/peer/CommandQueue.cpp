/*
 * The user thread's four calls each fill one node of the command queue and wake the network
 * thread, which walks the commands with Next, an optional PeekNext, TakeSlots and Finish. A slot
 * list goes into the second queue ahead of its command, and the command records how many slots it
 * owns. Finish drains any slots that were not taken, so both queues stay aligned.
 */
#include "net/peer/CommandQueue.h"

namespace velt {

void CommandQueue::Queue(const CommandHeader& header, OwnedPayload&& payload) {
    // The command is written in place in the queue's node: the header is assigned through its base
    // class, and the payload is moved in separately.
    QueuedCommand& command = *commands_.WriteLock();
    static_cast<CommandHeader&>(command) = header;
    command.payload = std::move(payload);
    commands_.WriteUnlock();
    // Notify comes after WriteUnlock, so a woken network thread finds the command already
    // published.
    wakeup_.Notify();
}

void CommandQueue::Send(PlayerID target, OwnedPayload&& payload, const Delivery& delivery,
                        int32_t connectModeAfter) {
    Queue({.kind = CommandHeader::Kind::Send,
           .delivery = delivery,
           .target = target,
           .connectModeAfter = connectModeAfter},
          std::move(payload));
}

void CommandQueue::Broadcast(PlayerID except, int32_t exceptSlot, OwnedPayload&& payload,
                             const Delivery& delivery) {
    Queue({.kind = CommandHeader::Kind::Broadcast,
           .delivery = delivery,
           .target = except,
           .exceptSlot = exceptSlot},
          std::move(payload));
}

void CommandQueue::SendToSlots(std::span<const SlotRef> slots, OwnedPayload&& payload,
                               const Delivery& delivery) {
    // The slots are published before their command, so whenever Next returns a command with
    // slotCount 3, its 3 SlotRefs are already readable in slots_.
    for (const SlotRef& slot : slots) {
        *slots_.WriteLock() = slot;
        slots_.WriteUnlock();
    }
    Queue(
        {.kind = CommandHeader::Kind::SendToSlots, .delivery = delivery, .slotCount = uint32_t(slots.size())},
        std::move(payload));
}

void CommandQueue::Close(PlayerID target) {
    Queue({.kind = CommandHeader::Kind::Close, .delivery = {}, .target = target}, {});
}

QueuedCommand* CommandQueue::Next() {
    // A node that PeekNext has already locked is reused here instead of locking a further one.
    QueuedCommand* command = peeked_ != nullptr ? peeked_ : commands_.ReadLock();
    peeked_ = nullptr;
    // Non-SendToSlots commands carry slotCount 0, so TakeSlots does nothing for them.
    slotsLeft_ = command != nullptr ? command->slotCount : 0;
    return command;
}

const QueuedCommand* CommandQueue::PeekNext() {
    // A second read lock: Finish gives back the older one first, the current command's.
    if (peeked_ == nullptr) peeked_ = commands_.ReadLock();
    return peeked_;
}

void CommandQueue::Finish() {
    // Consumes the remaining slots with a callback that does nothing, so the next SendToSlots
    // command starts at its own first slot.
    TakeSlots([](const SlotRef&) {});
    commands_.ReadUnlock();
}

void CommandQueue::Clear() {
    // Each command goes through Next and Finish, so a peeked node and its leftover slots are
    // drained before both queues are cleared.
    while (QueuedCommand* command = Next()) {
        command->payload.Clear();
        Finish();
    }
    commands_.Clear();
    slots_.Clear();
    slotsLeft_ = 0;
    peeked_ = nullptr;
}

}  // namespace velt
