/*
 * Carries received packets and messages from the network thread to the user thread and counts the
 * bytes each slot has waiting. The network thread fills an entry from Begin or BeginEntry and
 * publishes it with Commit. Quiet messages are first packed into open_, and FlushQuiet queues them
 * as one bundle entry; Begin calls FlushQuiet, so nothing overtakes them. Take turns entries into
 * Packets, walking a bundle one message per call through Unbundle. Finish releases each entry and
 * batches its charge for PublishDischarges. Bundle blocks and small Packets come back for reuse
 * through spareBlocks_ and sparePackets_.
 */
#include "net/peer/IncomingQueue.h"

#include <cassert>
#include <cstring>
#include <new>

namespace velt {

void IncomingQueue::SizeShares(uint16_t slots) {
    // Pending discharges are applied to the old shares before the array is replaced. A slot beyond
    // the new shareCount_ is skipped there.
    PublishDischarges();
    shares_.reset();
    shareCount_ = slots;
    if (slots != 0) shares_ = std::make_unique<std::atomic<uint32_t>[]>(slots);
}

void IncomingQueue::Clear() {
    // A bundle half read stays read-locked until here, so it is released first, before the loop
    // below reads on.
    if (unbundling_ != nullptr) {
        unbundling_->message.Clear();
        Discharge(*unbundling_);
        entries_.ReadUnlock();
        unbundling_ = nullptr;
    }
    // Draining through the read side frees every packet and returns every charge, so the shares
    // fall back as well.
    while (Entry* entry = entries_.ReadLock()) {
        FreePacket(entry->packet);
        entry->packet = nullptr;
        entry->message.Clear();
        Discharge(*entry);
        entries_.ReadUnlock();
    }
    PublishDischarges();
    entries_.Clear();
    ClearBundles();
    // These counters are reset outright, since nothing that counted in them is left.
    cappedWaiting_.store(0, std::memory_order_relaxed);
    total_.store(0, std::memory_order_relaxed);
    quietWaiting_.store(0, std::memory_order_relaxed);
}

IncomingQueue::Entry& IncomingQueue::Begin() {
    FlushQuiet();
    return BeginEntry();
}

// Every field is reset because entries are reused slots of the ring. A stale packet or charge
// would be freed or discharged twice.
IncomingQueue::Entry& IncomingQueue::BeginEntry() {
    Entry& entry = *entries_.WriteLock();
    entry.packet = nullptr;
    entry.capped = false;
    entry.chargedSlot = 0;
    entry.charge = 0;
    entry.quiet = false;
    entry.bundle = false;
    return entry;
}

inline void IncomingQueue::Commit(Entry& entry, bool quiet) {
    entry.quiet = quiet;
    // Counted before the entry can be taken, so that the count never dips below what waits.
    if (quiet) quietWaiting_.fetch_add(1, std::memory_order_relaxed);
    entries_.WriteUnlock();
    // A quiet entry neither wakes the user nor counts toward ending WaitForMessages.
    if (!quiet && waitable_) arrivals_.Notify();
}

void IncomingQueue::SetQuietIds(uint8_t first, uint8_t last) {
    quietIds_.reset();
    // id is 32 bits wide, so last = 255 still ends the loop. With first > last no bit is set and
    // anyQuiet_ stays false.
    for (uint32_t id = first; id <= last; ++id) quietIds_.set(id);
    anyQuiet_ = quietIds_.any();
    waitable_ = true;
}

void IncomingQueue::WaitForMessages(int64_t timeoutUs) {
    // A notice taken here was given after its entry was queued (and is seen with it); one given
    // later ends the wait.
    arrivals_.TakeNotices();
    // The wait ends once the queue holds more entries than quiet ones. For example, 5 waiting with
    // 5 quiet keeps waiting; a sixth that is not quiet ends it.
    arrivals_.Wait(-1, timeoutUs, 0,
                   [this] { return entries_.Size() > quietWaiting_.load(std::memory_order_relaxed); });
}

bool IncomingQueue::PushPacket(Packet* packet, bool capped) {
    // A null packet counts as accepted; there is nothing to queue or refuse.
    if (packet == nullptr) return true;
    if (capped) {
        if (cappedWaiting_.load(std::memory_order_relaxed) >= kMaxCappedPackets) {
            FreePacket(packet);
            return false;
        }
        // Taken back by Take when the entry is handed out.
        cappedWaiting_.fetch_add(1, std::memory_order_relaxed);
    }
    Entry& entry = Begin();
    entry.packet = packet;
    entry.capped = capped;
    Commit(entry, IsQuiet(packet->data, packet->length));
    return true;
}

bool IncomingQueue::PushNotice(uint8_t id, PlayerID sender, uint16_t playerIndex, bool capped) {
    Packet* packet = NewPacket(1);
    // Allocation failure returns true, so it is not counted as a cap refusal.
    if (packet == nullptr) return true;
    packet->data[0] = id;
    packet->sender = sender;
    packet->playerIndex = playerIndex;
    return PushPacket(packet, capped);
}

void IncomingQueue::PushMessage(OwnedPayload&& message, PlayerID sender, uint16_t playerIndex, bool charged,
                                bool onWord) {
    const bool quiet = IsQuiet(message.Data(), message.ByteLength());
    // A quiet message that cannot be bundled (too large, or no block) falls through as an entry of
    // its own. Begin has then already flushed the bundle, so order holds.
    if (quiet && !onWord && Bundle(message, sender, playerIndex, charged)) return;
    const uint32_t charge = charged ? ChargeFor(message.ByteLength()) : 0;
    Entry& entry = Begin();
    entry.message = std::move(message);
    entry.sender = sender;
    entry.playerIndex = playerIndex;
    entry.onWord = onWord;
    Charge(entry, playerIndex, charge);
    Commit(entry, quiet);
}

// Each message is stored as a 4-byte bit length followed by its bytes. For example, 20-byte
// messages take 24 bytes each, so a 1024-byte block holds 42 of them.
bool IncomingQueue::Bundle(const OwnedPayload& message, PlayerID sender, uint16_t playerIndex, bool charged) {
    const uint32_t length = message.ByteLength();
    const uint32_t need = kBundledHeaderBytes + length;
    if (need > kBundleBytes) {
        FlushQuiet();
        return false;
    }
    // A bundle holds one sender and slot only. Another sender, or a message that would overflow,
    // closes the current bundle first.
    if (open_.block != nullptr &&
        (open_.sender != sender || open_.playerIndex != playerIndex || open_.used + need > kBundleBytes))
        FlushQuiet();
    if (open_.block == nullptr) {
        open_.block = NewBlock();
        if (open_.block == nullptr) return false;
        open_.used = 0;
        open_.sender = sender;
        open_.playerIndex = playerIndex;
        open_.charged = false;
    }
    const uint32_t bits = message.BitLength();
    // The length is copied in host byte order; Unbundle reads it back the same way in this
    // process.
    std::memcpy(open_.block + open_.used, &bits, kBundledHeaderBytes);
    std::memcpy(open_.block + open_.used + kBundledHeaderBytes, message.Data(), length);
    open_.used += need;
    // The bundle is charged if any of its messages was.
    open_.charged = open_.charged || charged;
    return true;
}

void IncomingQueue::FlushQuiet() {
    if (open_.block == nullptr) return;
    OpenBundle bundle = open_;
    // open_ is emptied before queuing. BeginEntry is used rather than Begin, because Begin would
    // call back into this flush.
    open_ = OpenBundle{};
    Entry& entry = BeginEntry();
    // The block is larger than what it holds; only the bytes in use are ever read.
    entry.message = OwnedPayload::Adopt(bundle.block, bundle.used * 8u);
    entry.sender = bundle.sender;
    entry.playerIndex = bundle.playerIndex;
    entry.bundle = true;
    // A charged bundle costs one Entry plus a whole block, however many messages it holds.
    Charge(entry, bundle.playerIndex, bundle.charged ? uint32_t(sizeof(Entry)) + kBundleBytes : 0);
    Commit(entry, true);
}

uint32_t IncomingQueue::ChargeFor(uint32_t length) {
    // The entry itself, and for a message that does not fit it its block and the Packet made for
    // it on the user's side.
    uint32_t charge = uint32_t(sizeof(Entry));
    // Messages up to kInlineBytes cost sizeof(Entry) alone. A longer one of n bytes adds
    // sizeof(Packet) + n.
    if (length > OwnedPayload::kInlineBytes) charge += uint32_t(sizeof(Packet)) + length;
    return charge;
}

void IncomingQueue::Charge(Entry& entry, uint16_t slot, uint32_t charge) {
    entry.chargedSlot = slot;
    entry.charge = charge;
    if (charge == 0) return;
    // Only a connection's messages are charged, and every connection has its share.
    assert(shares_ && slot < shareCount_);
    // The slot share and total_ grow together here. Discharge and PublishDischarges shrink them
    // together.
    shares_[slot].fetch_add(charge, std::memory_order_relaxed);
    total_.fetch_add(charge, std::memory_order_relaxed);
}

void IncomingQueue::Discharge(const Entry& entry) {
    if (entry.charge == 0) return;
    PendingDischarge* last =
        pendingDischargeCount_ != 0 ? &pendingDischarges_[pendingDischargeCount_ - 1] : nullptr;
    // Consecutive entries of one slot share a record. For example, slots 3, 3, 5 give {3, a+b} and
    // {5, c}.
    if (last != nullptr && last->slot == entry.chargedSlot) {
        last->bytes += entry.charge;
    } else {
        // Records for different slots flush the list when all 16 are taken.
        if (pendingDischargeCount_ == kMaxPendingDischarges) PublishDischarges();
        pendingDischarges_[pendingDischargeCount_++] = PendingDischarge{entry.chargedSlot, entry.charge};
    }
    pendingDischargeBytes_ += entry.charge;
    // Once 16 KiB of charges are held back, they are published early.
    if (pendingDischargeBytes_ >= kMaxPendingDischargeBytes) PublishDischarges();
}

void IncomingQueue::PublishDischarges() {
    for (uint32_t i = 0; i < pendingDischargeCount_; ++i) {
        const PendingDischarge& d = pendingDischarges_[i];
        // A slot beyond the current shares is skipped, but its bytes still leave total_.
        if (shares_ && d.slot < shareCount_) shares_[d.slot].fetch_sub(d.bytes, std::memory_order_relaxed);
    }
    if (pendingDischargeBytes_ != 0) {
        [[maybe_unused]] const uint64_t before =
            total_.fetch_sub(pendingDischargeBytes_, std::memory_order_relaxed);
        assert(before >= pendingDischargeBytes_);
    }
    pendingDischargeCount_ = 0;
    pendingDischargeBytes_ = 0;
}

Packet* IncomingQueue::Take() {
    // A bundle being read is finished before any later entry, keeping arrival order. A message
    // whose Packet cannot be made is skipped.
    while (unbundling_ != nullptr) {
        if (Packet* packet = Unbundle(*unbundling_)) return packet;
    }
    while (Entry* entry = entries_.ReadLock()) {
        if (entry->bundle) {
            // The bundle entry stays read-locked until Unbundle reaches its end, so the producer
            // cannot reuse it meanwhile.
            unbundling_ = entry;
            unbundledTo_ = 0;
            while (unbundling_ != nullptr) {
                if (Packet* packet = Unbundle(*unbundling_)) return packet;
            }
            // Every message of the bundle failed to become a Packet; the next entry is tried.
            continue;
        }
        Packet* packet = entry->packet;
        entry->packet = nullptr;
        if (packet == nullptr && !entry->message.Empty()) {
            OwnedPayload& message = entry->message;
            const uint32_t length = message.ByteLength();
            const uint32_t bits = message.BitLength();
            // A block of its own becomes the Packet's data as it is; inline bytes go into the
            // Packet's own block.
            if (message.OnHeap()) {
                uint8_t* block = message.Release();
                // The heap block becomes the Packet's data. If NewPacket fails, the block is freed
                // here because the message no longer owns it.
                packet = NewPacket(length, block);
                if (packet == nullptr) delete[] block;
            } else {
                packet = MakePacket(length);
                if (packet != nullptr) std::memcpy(packet->data, message.Data(), length);
                message.Clear();
            }
            if (packet != nullptr) {
                packet->bitLength = bits;
                packet->sender = entry->sender;
                packet->playerIndex = entry->playerIndex;
                packet->tookOnWord = entry->onWord ? 1 : 0;
            }
        }
        // Capped entries are counted down whether or not a Packet could be made.
        if (entry->capped) {
            [[maybe_unused]] const uint32_t before = cappedWaiting_.fetch_sub(1, std::memory_order_relaxed);
            assert(before > 0);
        }
        Finish(*entry);
        // An entry with no Packet (empty message, or allocation failure) is finished and skipped.
        if (packet != nullptr) return packet;
    }
    // The queue is empty, so the charges held back are given back now. Each run of Takes ends with
    // one publish.
    PublishDischarges();
    return nullptr;
}

Packet* IncomingQueue::Unbundle(Entry& entry) {
    const uint8_t* at = entry.message.Data() + unbundledTo_;
    uint32_t bits = 0;
    std::memcpy(&bits, at, kBundledHeaderBytes);
    // Messages are read in order from unbundledTo_, which only Take and Unbundle move.
    const uint32_t length = OwnedPayload::BytesFor(bits);
    assert(unbundledTo_ + kBundledHeaderBytes + length <= entry.message.ByteLength());
    Packet* packet = MakePacket(length);
    if (packet != nullptr) {
        std::memcpy(packet->data, at + kBundledHeaderBytes, length);
        packet->bitLength = bits;
        packet->sender = entry.sender;
        packet->playerIndex = entry.playerIndex;
    }
    // The offset advances even when MakePacket failed, so that message is dropped rather than
    // retried.
    unbundledTo_ += kBundledHeaderBytes + length;
    if (unbundledTo_ >= entry.message.ByteLength()) {
        // The block goes back to the network thread for NewBlock, then the entry is finished and
        // unlocked.
        GiveBackBlock(entry.message.Release());
        unbundling_ = nullptr;
        Finish(entry);
    }
    return packet;
}

Packet* IncomingQueue::MakePacket(uint32_t length) {
    taker_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    // A spare is used only when 0 < length <= kSmallPacketRoom and one is left; otherwise a fresh
    // Packet is made.
    if (length == 0 || length > kSmallPacketRoom || sparePacketCount_ == 0) return NewPacket(length);
    return RenewPacket(sparePackets_[--sparePacketCount_], length);
}

bool IncomingQueue::Recycle(Packet* packet) {
    // Only a block with the data behind the header has the room every such block has.
    if (packet == nullptr || packet->ownsData != 0 ||
        packet->data != reinterpret_cast<uint8_t*>(packet + 1) || sparePacketCount_ == kMaxSparePackets ||
        taker_.load(std::memory_order_relaxed) != std::this_thread::get_id())
        return false;
    // Kept for MakePacket on this same thread, which taker_ was just checked against.
    sparePackets_[sparePacketCount_++] = packet;
    return true;
}

void IncomingQueue::Finish(Entry& entry) {
    // Counted down before ReadUnlock, after which the network thread may reuse the entry.
    if (entry.quiet) quietWaiting_.fetch_sub(1, std::memory_order_relaxed);
    Discharge(entry);
    entries_.ReadUnlock();
}

uint8_t* IncomingQueue::NewBlock() {
    // Blocks returned by Unbundle are reused first. Otherwise a new one is made, and null on
    // failure makes Bundle return false.
    if (uint8_t** spare = spareBlocks_.ReadLock()) {
        uint8_t* block = *spare;
        spareBlocks_.ReadUnlock();
        return block;
    }
    return new (std::nothrow) uint8_t[kBundleBytes];
}

void IncomingQueue::GiveBackBlock(uint8_t* block) {
    // At most kMaxSpareBlocks wait for reuse; any beyond that are freed.
    if (spareBlocks_.Size() >= kMaxSpareBlocks) {
        delete[] block;
        return;
    }
    *spareBlocks_.WriteLock() = block;
    spareBlocks_.WriteUnlock();
}

void IncomingQueue::ClearBundles() {
    // This runs from Clear and the destructor, so it frees every pooled block and Packet.
    delete[] open_.block;
    open_ = OpenBundle{};
    while (sparePacketCount_ != 0) FreePacket(sparePackets_[--sparePacketCount_]);
    while (uint8_t** spare = spareBlocks_.ReadLock()) {
        delete[] * spare;
        spareBlocks_.ReadUnlock();
    }
}

}  // namespace velt
