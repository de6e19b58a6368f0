#pragma once
// What the network thread hands to the user thread: received messages and the peer's notices,
// through a lock-free single-producer/single-consumer queue, with the bytes each connection has
// waiting counted so that a game that falls behind cannot make the queue grow without bound.
//
// A message travels in its queue entry as an owned OwnedPayload and the user thread makes its Packet:
// a small one then never becomes a heap block made on one thread and freed on the other, which
// never comes back through the allocator's per-thread cache and costs a trip through its shared
// lists each.
//
// Quiet messages (see SetQuietIds) of one connection travel together instead, packed one after
// the other into one block per pass. Their user reads them in bursts, long after they arrived, on
// another core: an entry of its own per message would come over from the other core's cache line
// by line, its counters with it, and cost more than the message itself.

#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <thread>

#include "net/peer/NetworkWakeup.h"
#include "net/util/SingleProducerConsumer.h"
#include "net/wire/OwnedPayload.h"
#include "net/wire/Packet.h"
#include "net/wire/PlayerID.h"

namespace velt {

class IncomingQueue {
public:
    IncomingQueue() = default;
    ~IncomingQueue() { ClearBundles(); }
    IncomingQueue(const IncomingQueue&) = delete;
    IncomingQueue& operator=(const IncomingQueue&) = delete;

    // Packets from senders without a connection (pongs, advertisements) and notices of tampered
    // datagrams waiting for the user; more are dropped so a flood of them cannot grow the queue
    // without bound.
    static constexpr uint32_t kMaxCappedPackets = 128;

    // While no network thread runs: room for the shares of slots connections (0 frees it).
    void SizeShares(uint16_t slots);
    // While no network thread runs: drops everything queued, as both ends of the queue.
    void Clear();

    // ---- network thread ----
    // Queues a packet for the user. A capped packet beyond the cap is freed instead and false
    // returned (the caller counts the refusal).
    bool PushPacket(Packet* packet, bool capped);
    // A one-byte notice with the sender and its slot (0xFFFF without one). False as PushPacket.
    bool PushNotice(uint8_t id, PlayerID sender, uint16_t playerIndex, bool capped = false);
    // A message of a connection. charged: it takes its share of the slot's room (RoomFor said yes).
    // A quiet one joins the connection's bundle, which is queued by FlushQuiet (and before
    // anything else is queued, so that the order holds); its charge is taken then.
    // onWord: it becomes the Packet's tookOnWord.
    void PushMessage(OwnedPayload&& message, PlayerID sender, uint16_t playerIndex, bool charged,
                     bool onWord = false);
    // Queues the quiet messages gathered so far. The network thread calls it at the end of each
    // pass: a quiet message waits for its user's next turn, never for the next pass.
    void FlushQuiet();

    // What a message of length bytes costs against its connection's share while it waits.
    static uint32_t ChargeFor(uint32_t length);
    // Bytes waiting for the user: one slot's, and in all (approximate while both threads run).
    // The user thread gives back what it took once per run of entries, a few at most (see
    // PublishDischarges): both read a little high while it takes them.
    uint64_t SlotBytes(uint32_t slot) const { return shares_[slot].load(std::memory_order_relaxed); }
    uint64_t TotalBytes() const { return total_.load(std::memory_order_relaxed); }
    uint32_t CappedWaiting() const { return cappedWaiting_.load(std::memory_order_relaxed); }

    // ---- user thread ----
    // The next entry as a Packet of its own, or null.
    Packet* Take();
    // The user is done with a Packet: a small one given back on the thread that takes them is
    // kept for the next small message Take makes. False when it is not kept (the caller frees it).
    bool Recycle(Packet* packet);
    // While no network thread runs, by a user that will wait with WaitForMessages: messages
    // whose identifier (the one after a time stamp) lies in [first, last] wait for the next
    // Take without ending a wait (first > last: none). A user whose loop reads such messages
    // only to keep a model that nothing reads between two of its turns need not wake for each.
    // Only a queue set up so notifies its user: one that never waits pays nothing per entry.
    void SetQuietIds(uint8_t first, uint8_t last);
    bool Waitable() const { return waitable_; }
    // A Waitable queue: waits until an entry that is not quiet waits for Take, at most
    // timeoutUs (see NetworkWakeup::Wait for 0 and less).
    void WaitForMessages(int64_t timeoutUs);

private:
    // A bundle's block: room for a few datagrams' worth of sync.
    static constexpr uint32_t kBundleBytes = 1024;
    // Blocks the user gives back wait for the network thread's next bundles: a block made on one
    // thread and freed on the other would take the allocator's slow path on both. More than
    // these are freed.
    static constexpr uint32_t kMaxSpareBlocks = 64;
    // Ahead of each message in a bundle: its length in bits.
    static constexpr uint32_t kBundledHeaderBytes = 4;

    // The message last: a small one then takes the entry's second cache line only.
    struct Entry {
        Packet* packet = nullptr;  // null: the message is in `message`
        PlayerID sender;
        uint16_t playerIndex = 0;
        uint16_t chargedSlot = 0;  // whose share the entry takes (charge bytes)
        uint32_t charge = 0;
        bool capped = false;  // counts against kMaxCappedPackets
        bool quiet = false;   // counts in quietWaiting_
        bool bundle = false;
        bool onWord = false;
        OwnedPayload message;  // a bundle: its messages, each behind its bit length
    };
    // The network thread's bundle while it gathers.
    struct OpenBundle {
        uint8_t* block = nullptr;  // new uint8_t[kBundleBytes]; null: none open
        uint32_t used = 0;
        PlayerID sender;
        uint16_t playerIndex = 0;
        bool charged = false;
    };

    // Flushes the open bundle first: whatever is queued next was handed over after it.
    Entry& Begin();
    Entry& BeginEntry();
    // Queues the entry Begin gave, waking a user that waits for it unless it is quiet.
    void Commit(Entry& entry, bool quiet);
    bool IsQuiet(const uint8_t* data, uint32_t length) const {
        return anyQuiet_ && data != nullptr && length != 0 &&
               quietIds_.test(GetPacketIdentifier(data, length));
    }
    // Adds a quiet message to the connection's bundle; false when it does not fit one.
    bool Bundle(const OwnedPayload& message, PlayerID sender, uint16_t playerIndex, bool charged);
    // The user thread: the bundle's next message as a Packet (null when it cannot be made); the
    // entry is given back after its last one.
    Packet* Unbundle(Entry& entry);
    void Finish(Entry& entry);
    uint8_t* NewBlock();
    void GiveBackBlock(uint8_t* block);
    // While no network thread runs: frees the open bundle and the spare blocks.
    void ClearBundles();
    void Charge(Entry& entry, uint16_t slot, uint32_t charge);
    // User thread: an entry taken gives its charge back with the next PublishDischarges.
    void Discharge(const Entry& entry);
    // Gives back what the entries taken since the last call charged. Once per run of entries
    // taken: the counters stay in the network thread's cache, where giving each entry back on
    // its own would pull them over to the user thread and back for every message.
    void PublishDischarges();

    DataStructures::SingleProducerConsumer<Entry> entries_;
    std::atomic<uint32_t> cappedWaiting_{0};
    // Written by the network thread, given back by the user thread.
    std::unique_ptr<std::atomic<uint32_t>[]> shares_;
    uint16_t shareCount_ = 0;
    std::atomic<uint64_t> total_{0};
    // Quiet entries waiting; written by both threads.
    std::atomic<uint32_t> quietWaiting_{0};
    // User thread: charges of entries taken and not yet given back. Bounded, so that the shares
    // the network thread reads are never more than a few messages behind.
    struct PendingDischarge {
        uint16_t slot;
        uint32_t bytes;
    };
    static constexpr uint32_t kMaxPendingDischarges = 16;
    static constexpr uint64_t kMaxPendingDischargeBytes = 16u << 10;
    PendingDischarge pendingDischarges_[kMaxPendingDischarges];
    uint32_t pendingDischargeCount_ = 0;
    uint64_t pendingDischargeBytes_ = 0;
    // Set while no network thread runs.
    bool waitable_ = false;
    bool anyQuiet_ = false;
    std::bitset<256> quietIds_;
    NetworkWakeup arrivals_;
    OpenBundle open_;                                               // network thread
    DataStructures::SingleProducerConsumer<uint8_t*> spareBlocks_;  // user thread -> network thread
    Entry* unbundling_ = nullptr;  // user thread: the bundle being read, read-locked
    uint32_t unbundledTo_ = 0;     // where its next message starts
    // User thread: Packets given back, each with room for kSmallPacketRoom bytes. A Packet made
    // and freed for every message costs more in the allocator than the rest of its hand-off.
    static constexpr uint32_t kMaxSparePackets = 16;
    Packet* sparePackets_[kMaxSparePackets];
    uint32_t sparePacketCount_ = 0;
    // The thread that made the last Packet: only it may use the spares.
    std::atomic<std::thread::id> taker_{};
    // A Packet for a message of length bytes, on a spare when one is left and the message fits.
    Packet* MakePacket(uint32_t length);
};

}  // namespace velt
