// The queue from the network thread to the user: whatever way a message travels (an entry of its
// own, or packed with the other quiet messages of its connection), the user gets every message
// once, in the order the network thread queued it, with its bytes, bit length, sender and slot;
// what a quiet bundle holds is charged while it waits and given back once read; and nothing is
// left behind by a clear (ASan would name a leak or a double free).

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "net/peer/IncomingQueue.h"
#include "net/wire/MessageIdentifiers.h"

namespace velt {
namespace {

constexpr uint8_t kQuiet = 207;  // sync
constexpr uint8_t kLoud = 150;

struct Sent {
    std::vector<uint8_t> bytes;
    uint32_t bits;
    uint16_t slot;
};

PlayerID SenderOf(uint16_t slot) { return PlayerID{0x0100007Fu, uint16_t(7000 + slot)}; }

// A message of `bytes` bytes opening with id (or a time stamp and id), the rest counting from seed.
Sent Message(uint8_t id, uint32_t bytes, uint16_t slot, uint8_t seed, bool stamped = false,
             uint32_t bits = 0) {
    Sent m{std::vector<uint8_t>(bytes), bits != 0 ? bits : bytes * 8u, slot};
    for (uint32_t i = 0; i < bytes; ++i) m.bytes[i] = uint8_t(seed + i);
    if (stamped) {
        m.bytes[0] = ID_TIMESTAMPED;
        m.bytes[kTimestampPrefixBytes] = id;
    } else {
        m.bytes[0] = id;
    }
    return m;
}

class Queue {
public:
    Queue() {
        q.SizeShares(4);
        q.SetQuietIds(ID_VEHICLE_SYNC, ID_SPECTATOR_SYNC);
    }
    void Push(const Sent& m) {
        sent.push_back(m);
        q.PushMessage(OwnedPayload::CopyOf(m.bytes.data(), m.bits), SenderOf(m.slot), m.slot, true);
    }
    void Notice(uint8_t id, uint16_t slot) {
        sent.push_back(Sent{{id}, 8, slot});
        q.PushNotice(id, SenderOf(slot), slot);
    }
    // Takes up to n packets and checks each against what was sent, in order.
    size_t Take(size_t n = SIZE_MAX) {
        size_t taken = 0;
        while (taken < n) {
            Packet* p = q.Take();
            if (p == nullptr) break;
            EXPECT_LT(next, sent.size()) << "more came out than went in";
            if (next < sent.size()) {
                const Sent& m = sent[next];
                SCOPED_TRACE("message " + std::to_string(next));
                EXPECT_EQ(std::vector<uint8_t>(p->data, p->data + p->length), m.bytes);
                EXPECT_EQ(p->bitLength, m.bits);
                EXPECT_EQ(p->playerIndex, m.slot);
                EXPECT_EQ(p->sender, SenderOf(m.slot));
            }
            if (!recycle || !q.Recycle(p)) FreePacket(p);
            ++next;
            ++taken;
        }
        return taken;
    }

    IncomingQueue q;
    std::vector<Sent> sent;
    size_t next = 0;
    bool recycle = false;  // Packets go back to the queue, as the peer's user gives them back
};

TEST(IncomingQueue, EveryMessageComesOutOnceInOrderWhateverWayItTravelled) {
    Queue t;
    uint8_t seed = 0;
    // Quiet messages of one connection, of every size a bundle takes and a few odd bit lengths,
    // some behind a time stamp; then more than one block holds.
    for (uint32_t bytes : {1u, 2u, 7u, 48u, 63u, 64u, 112u, 113u, 500u, 1019u})
        t.Push(Message(kQuiet, bytes, 1, seed++));
    t.Push(Message(kQuiet, 3, 1, seed++, false, 17));
    t.Push(Message(kQuiet, 40, 1, seed++, true));
    for (int i = 0; i < 60; ++i) t.Push(Message(ID_VEHICLE_SYNC, 52, 1, seed++));
    // Too large for a bundle: it goes on its own, after what was gathered before it.
    t.Push(Message(kQuiet, 1500, 1, seed++));
    // Another connection's, then loud messages and notices between quiet ones.
    t.Push(Message(kQuiet, 52, 2, seed++));
    t.Push(Message(kQuiet, 52, 1, seed++));
    t.Push(Message(kLoud, 20, 1, seed++));
    t.Push(Message(kQuiet, 52, 1, seed++));
    t.Notice(ID_CONN_LOST, 3);
    t.Push(Message(kQuiet, 52, 3, seed++));
    t.Push(Message(kLoud, 300, 3, seed++, true));
    t.Push(Message(kQuiet, 52, 3, seed++));
    t.q.FlushQuiet();
    EXPECT_GT(t.q.TotalBytes(), 0u);

    // Read in parts, some ending inside a bundle, with more queued meanwhile.
    EXPECT_EQ(t.Take(5), 5u);
    EXPECT_EQ(t.Take(30), 30u);
    for (int i = 0; i < 5; ++i) t.Push(Message(kQuiet, 52, 2, seed++));
    t.q.FlushQuiet();
    t.Take();
    EXPECT_EQ(t.next, t.sent.size()) << "messages were lost";
    EXPECT_EQ(t.q.TotalBytes(), 0u) << "a charge was not given back";
    EXPECT_EQ(t.q.Take(), nullptr);
}

// Packets given back carry later small messages, each with its own bytes, length, sender and
// slot whatever the block carried before (a one-byte message's block carries a 64-byte one: ASan
// would name an overrun). Only the queue's own kind of Packet, given back on the thread that takes
// them, is kept, and only a few: the rest stay the caller's to free.
TEST(IncomingQueue, GivenBackPacketsCarryLaterSmallMessagesIntact) {
    Queue t;
    t.recycle = true;
    uint8_t seed = 0;
    for (uint16_t slot = 1; slot <= 3; ++slot)
        for (uint32_t bytes : {1u, 64u, 2u, 65u, 33u, 500u, 63u}) t.Push(Message(kLoud, bytes, slot, seed++));
    for (uint32_t i = 0; i < 40; ++i) t.Push(Message(kQuiet, 1 + i % 64, 2, seed++));
    t.q.FlushQuiet();
    t.Take();
    EXPECT_EQ(t.next, t.sent.size()) << "messages were lost";

    IncomingQueue q;
    const auto push = [&q](uint32_t bytes) {
        std::vector<uint8_t> m(bytes, uint8_t(bytes));
        m[0] = kLoud;
        q.PushMessage(OwnedPayload::CopyOf(m.data(), bytes * 8), SenderOf(2), 2, false);
    };
    push(1);
    Packet* first = q.Take();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(q.Recycle(first));
    push(64);
    Packet* again = q.Take();
    ASSERT_EQ(again, first) << "the block given back was not used again";
    EXPECT_EQ(again->length, 64u);
    EXPECT_EQ(again->bitLength, 512u);
    EXPECT_EQ(again->data[63], 64);
    EXPECT_EQ(again->sender, SenderOf(2));

    bool keptElsewhere = true;
    std::thread([&] { keptElsewhere = q.Recycle(again); }).join();
    EXPECT_FALSE(keptElsewhere) << "a Packet given back on another thread was kept";
    FreePacket(again);
    Packet* adopted = NewPacket(8, new uint8_t[8]);
    EXPECT_FALSE(q.Recycle(adopted)) << "a Packet with a data block of its own was kept";
    FreePacket(adopted);
    EXPECT_FALSE(q.Recycle(nullptr));

    std::vector<Packet*> taken;
    for (int i = 0; i < 40; ++i) push(20);
    while (Packet* p = q.Take()) taken.push_back(p);
    ASSERT_EQ(taken.size(), 40u);
    size_t kept = 0;
    for (Packet* p : taken) {
        if (q.Recycle(p))
            ++kept;
        else
            FreePacket(p);
    }
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, taken.size()) << "every Packet given back was kept";
}

TEST(IncomingQueue, GatheredQuietMessagesWaitForTheFlushOrWhateverComesBehindThem) {
    Queue t;
    t.Push(Message(kQuiet, 52, 1, 1));
    t.Push(Message(kQuiet, 52, 1, 2));
    EXPECT_EQ(t.q.Take(), nullptr) << "a bundle was read while still gathering";
    // A loud message goes out behind them, so they go first.
    t.Push(Message(kLoud, 8, 1, 3));
    EXPECT_EQ(t.Take(), 3u);
    t.Push(Message(kQuiet, 52, 1, 4));
    t.Notice(ID_CONN_CLOSED, 1);
    EXPECT_EQ(t.Take(), 2u);
}

TEST(IncomingQueue, ClearDropsBundlesGatheredHalfReadOrQueued) {
    Queue t;
    for (int i = 0; i < 30; ++i) t.Push(Message(kQuiet, 52, 1, uint8_t(i)));
    t.q.FlushQuiet();
    EXPECT_EQ(t.Take(3), 3u);                                                // one bundle half read
    for (int i = 0; i < 5; ++i) t.Push(Message(kQuiet, 52, 2, uint8_t(i)));  // one gathering
    t.q.Clear();
    EXPECT_EQ(t.q.Take(), nullptr);
    EXPECT_EQ(t.q.TotalBytes(), 0u);

    // The queue works on as before.
    t.sent.clear();
    t.next = 0;
    for (int i = 0; i < 3; ++i) t.Push(Message(kQuiet, 52, 1, uint8_t(i)));
    t.q.FlushQuiet();
    EXPECT_EQ(t.Take(), 3u);
}

// The two threads at once: the blocks of read bundles go back to the network thread and carry
// its next ones.
TEST(IncomingQueue, BundlesCrossBetweenRunningThreadsIntact) {
    Queue t;
    constexpr int kMessages = 20000;
    std::vector<Sent> plan;
    for (int i = 0; i < kMessages; ++i) {
        const uint16_t slot = uint16_t(1 + (i / 37) % 3);
        plan.push_back(i % 50 == 49 ? Message(kLoud, 30, slot, uint8_t(i))
                                    : Message(kQuiet, 20 + i % 90, slot, uint8_t(i)));
    }
    t.sent = plan;
    std::atomic<bool> done{false};
    std::thread network([&] {
        for (int i = 0; i < kMessages; ++i) {
            const Sent& m = plan[size_t(i)];
            t.q.PushMessage(OwnedPayload::CopyOf(m.bytes.data(), m.bits), SenderOf(m.slot), m.slot, true);
            if (i % 23 == 22) t.q.FlushQuiet();  // the end of a pass
        }
        t.q.FlushQuiet();
        done.store(true);
    });
    while (!done.load())
        if (t.Take() == 0) std::this_thread::yield();
    network.join();
    t.Take();
    EXPECT_EQ(t.next, t.sent.size()) << "messages were lost";
    EXPECT_EQ(t.q.TotalBytes(), 0u);
}

}  // namespace
}  // namespace velt
