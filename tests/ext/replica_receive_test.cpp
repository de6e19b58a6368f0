// The receive side of the replica manager, fed crafted packets: who may send, what a message
// may name, messages that wait for their object, and the bound on what waits.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "net/ext/ReplicaManager.h"
#include "net/ext/ReplicaWire.h"
#include "net/peer/NetworkFactory.h"
#include "net/wire/Packet.h"
#include "tests/ext/replica_test_objects.h"

namespace velt {
namespace {

using replicatest::EventLog;
using replicatest::Thing;

// The fixture adds this system as a participant; kStranger differs only in address and is never
// added.
const PlayerID kAuthority{0x0100007F, 5000};
const PlayerID kStranger{0x0200007F, 5000};

// A received message of exactly bits bits.
struct Message {
    // Only whole bytes are stored; bits may be less than bytes times 8, which lets a message end
    // mid-byte.
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
};

// Layout: id byte; a construction then carries one bit saying whether an identifier follows; a
// download-done carries no identifier; other messages carry one. Then scope gets a true flag and
// every other id an int32, unless withValue is false, which leaves only the header fields the cut
// test trims.
Message Build(uint8_t id, NetworkID target, int32_t value, bool withValue = true) {
    BitStream out;
    out.Write(id);
    if (id == ID_REPLICA_CONSTRUCT) {
        out.Write(target != UNASSIGNED_NETWORK_ID);
        if (target != UNASSIGNED_NETWORK_ID) WriteNetworkID(out, target);
    } else if (id != ID_REPLICA_DOWNLOAD_DONE) {
        WriteNetworkID(out, target);
    }
    if (withValue && id == ID_REPLICA_SCOPE)
        out.Write(true);
    else if (withValue)
        out.Write(value);
    // The vector keeps the bytes used, and the bit count is exact rather than rounded up to bytes.
    return Message{std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed()),
                   uint32_t(out.GetNumberOfBitsUsed())};
}

// The logs name an object by this index: Id(7) logs as obj7.
NetworkID Id(uint16_t index) { return NetworkID{UNASSIGNED_PLAYER_ID, index}; }

class ReplicaReceive : public ::testing::Test {
protected:
    ReplicaReceive() {
        manager.AddParticipant(kAuthority);
        // Counts every call and returns constructionResult whenever it is not REPLICA_DONE;
        // otherwise it reads the value, makes a non-authority Thing with the incoming identifier,
        // registers it and logs its creation.
        manager.SetConstructionHandler(
            [this](BitStream* in, uint32_t, NetworkID id, PlayerID, ReplicaManager* m) {
                ++constructionCalls;
                if (constructionResult != REPLICA_DONE) return constructionResult;
                int32_t value = 0;
                // A construction without a value cancels processing.
                if (!in->Read(value)) return REPLICA_CANCEL_PROCESS;
                things.push_back(std::make_unique<Thing>(registry, false, log, value));
                things.back()->SetId(id);
                things.back()->manager = m;
                m->Register(things.back().get());
                log.Add(things.back()->Name() + " create " + std::to_string(value));
                return REPLICA_DONE;
            });
    }
    ~ReplicaReceive() override { DestroyNetPeer(peer); }
    // Copies the message into a packet sized in whole bytes, sets the exact bit length and sender,
    // and runs it through Received with no peer; the packet is freed after the result is taken.
    PluginReceiveResult Deliver(const Message& message, PlayerID sender = kAuthority) {
        Packet* packet = NewPacket(uint32_t(message.bytes.size()));
        if (!message.bytes.empty()) std::memcpy(packet->data, message.bytes.data(), message.bytes.size());
        packet->bitLength = message.bits;
        packet->sender = sender;
        const PluginReceiveResult result = manager.Received(nullptr, packet);
        FreePacket(packet);
        return result;
    }

    NetworkIDRegistry registry;
    EventLog log;
    ReplicaManager manager{registry};
    NetPeerInterface* peer = CreateNetPeer();  // never started: Update has nothing to send anyway
    std::vector<std::unique_ptr<Thing>> things;
    // Tests set this to make the handler defer or cancel instead of building.
    ReplicaReturnResult constructionResult = REPLICA_DONE;
    int constructionCalls = 0;
};

// A stranger's construction is consumed, counted and never reaches the handler.
TEST_F(ReplicaReceive, StrangersAndCutMessagesAreDroppedWhole) {
    EXPECT_EQ(Deliver(Build(ID_REPLICA_CONSTRUCT, Id(1), 5), kStranger), PRR_DEALLOCATE);
    EXPECT_EQ(manager.GetStatistics().fromNonParticipants, 1u);
    EXPECT_EQ(constructionCalls, 0);

    uint32_t malformed = 0;
    // Every length from 0 up to one bit short of the full header: 0 bits is left for others
    // (PRR_CONTINUE) and not counted, while every other cut is consumed and counted as malformed.
    for (uint8_t id : {ID_REPLICA_CONSTRUCT, ID_REPLICA_DESTRUCT, ID_REPLICA_SCOPE, ID_REPLICA_STATE}) {
        const Message whole = Build(id, Id(1), 0, false);
        // Every cut inside the identifier fields; the bit that follows the id byte of a
        // construction message is one of them.
        for (uint32_t bits = 0; bits < whole.bits; ++bits) {
            // (bits + 7) / 8 whole bytes hold the cut, e.g. 9 bits need 2 bytes.
            Message cut{std::vector<uint8_t>(whole.bytes.begin(), whole.bytes.begin() + (bits + 7) / 8),
                        bits};
            EXPECT_EQ(Deliver(cut), bits == 0 ? PRR_CONTINUE : PRR_DEALLOCATE)
                << int(id) << " cut at " << bits;
            if (bits != 0) ++malformed;
        }
    }
    EXPECT_EQ(manager.GetStatistics().malformedMessages, malformed);
    EXPECT_EQ(constructionCalls, 0);
    EXPECT_TRUE(log.Snapshot().empty());
}

// Only index 7, a Thing registered with this manager, is acted on; 5 is a plain generator, 6
// belongs to another manager and 8 is unknown, yet every message is still consumed.
TEST_F(ReplicaReceive, OnlyRegisteredObjectsOfThisManagerAreCalled) {
    class Plain : public NetworkIDGenerator {
    public:
        using NetworkIDGenerator::NetworkIDGenerator;
        bool IsNetworkIDAuthority() const override { return false; }
    };
    Plain other(registry);  // found by identifier, not a replicated object at all
    other.SetId(Id(5));
    ReplicaManager elsewhere(registry);
    Thing foreign(registry, false, log);  // registered with another manager
    foreign.SetId(Id(6));
    elsewhere.Register(&foreign);
    Thing mine(registry, false, log);
    mine.SetId(Id(7));
    manager.Register(&mine);

    for (uint16_t index : {5, 6, 7, 8})
        for (uint8_t id : {ID_REPLICA_STATE, ID_REPLICA_SCOPE, ID_REPLICA_DESTRUCT})
            EXPECT_EQ(Deliver(Build(id, Id(index), 3)), PRR_DEALLOCATE);
    // State, scope and destruction reach obj7 in delivery order, and the state sets its value to
    // 3.
    EXPECT_EQ(log.Snapshot(), (std::vector<std::string>{"obj7 state 3", "obj7 scope in", "obj7 destroy"}));
    // A construction for an identifier that is taken never reaches the handler.
    Deliver(Build(ID_REPLICA_CONSTRUCT, Id(5), 1));
    EXPECT_EQ(constructionCalls, 0);

    // With state refused, the next state message leaves the value from the first one in place.
    manager.DenyOperations(&mine, ReplicaManager::kAcceptState);
    Deliver(Build(ID_REPLICA_STATE, Id(7), 4));
    EXPECT_EQ(mine.value, 3) << "state refused by the operation flags";
}

// A deferred construction makes later messages for the same object wait behind it without reaching
// the handler; each Update retries only the head.
TEST_F(ReplicaReceive, WaitingMessagesKeepArrivalOrder) {
    constructionResult = REPLICA_PROCESS_LATER;
    Deliver(Build(ID_REPLICA_CONSTRUCT, Id(3), 30));
    Deliver(Build(ID_REPLICA_STATE, Id(3), 31));  // would be dropped if applied before its object
    Deliver(Build(ID_REPLICA_STATE, Id(3), 32));
    EXPECT_EQ(constructionCalls, 1) << "later messages wait behind the first";
    manager.Update(peer);
    EXPECT_EQ(constructionCalls, 2) << "the head is tried again on each update";
    EXPECT_TRUE(log.Snapshot().empty());

    constructionResult = REPLICA_DONE;
    manager.Update(peer);
    EXPECT_EQ(log.Snapshot(), (std::vector<std::string>{"obj3 create 30", "obj3 state 31", "obj3 state 32"}));
    ASSERT_EQ(things.size(), 1u);
    const std::vector<uint32_t>& times = things[0]->lastReadTimes;
    ASSERT_EQ(times.size(), 2u);
    // Two states were applied, and the first saw no earlier accepted time.
    EXPECT_EQ(times[0], 0u) << "no state was accepted before";

    // With nothing waiting, a message is applied as it arrives; one for an unknown object is
    // dropped rather than kept.
    Deliver(Build(ID_REPLICA_STATE, Id(3), 33));
    // Unknown object with nothing waiting: dropped, so the log gains nothing later.
    Deliver(Build(ID_REPLICA_STATE, Id(99), 1));
    EXPECT_EQ(things[0]->value, 33);
    manager.Update(peer);
    // One creation plus three states.
    EXPECT_EQ(log.Count("obj"), 4u);
}

// Constructions without identifiers all defer: the first is tried once, the rest wait, and those
// beyond kMaxDeferredMessages are counted as overflow.
TEST_F(ReplicaReceive, WaitingQueueIsBoundedInCountAndBytes) {
    constructionResult = REPLICA_PROCESS_LATER;
    for (int i = 0; i < 300; ++i) Deliver(Build(ID_REPLICA_CONSTRUCT, UNASSIGNED_NETWORK_ID, i));
    EXPECT_EQ(manager.GetStatistics().deferredQueueOverflow, 300u - ReplicaManager::kMaxDeferredMessages);
    EXPECT_EQ(constructionCalls, 1);
    // Removing the participant empties the waiting queue, so the byte bound is tested from empty.
    manager.RemoveParticipant(kAuthority);  // frees what waits

    manager.AddParticipant(kAuthority);
    const uint32_t overflowBefore = manager.GetStatistics().deferredQueueOverflow;
    // A construction with no identifier and an 8000-byte payload, so the byte bound is reached
    // long before the count bound.
    BitStream big;
    big.Write(uint8_t(ID_REPLICA_CONSTRUCT));
    big.Write(false);
    std::vector<uint8_t> payload(8000, 0x5A);
    big.WriteBytes(payload.data(), int32_t(payload.size()));
    const Message message{std::vector<uint8_t>(big.GetData(), big.GetData() + big.GetNumberOfBytesUsed()),
                          uint32_t(big.GetNumberOfBitsUsed())};
    for (int i = 0; i < 300; ++i) Deliver(message);
    // Integer division: the number of 8000-byte messages the byte bound is expected to keep.
    const uint32_t kept = ReplicaManager::kMaxDeferredBytes / 8000;
    EXPECT_EQ(manager.GetStatistics().deferredQueueOverflow - overflowBefore, 300u - kept);
}

TEST_F(ReplicaReceive, NoticesAndOtherMessages) {
    // A timestamp prefix with no message after it is still consumed.
    const uint8_t shortTimestamped[] = {ID_TIMESTAMPED, 1, 2, 3, 4};
    EXPECT_EQ(Deliver(Message{std::vector<uint8_t>(shortTimestamped, shortTimestamped + 5), 40}),
              PRR_DEALLOCATE);
    EXPECT_EQ(Deliver(Build(ID_REPLICA_DOWNLOAD_DONE, UNASSIGNED_NETWORK_ID, 0)), PRR_DEALLOCATE)
        << "consumed even without a receiver";
    // An id this manager does not handle is left for others.
    EXPECT_EQ(Deliver(Message{{200, 1, 2}, 24}), PRR_CONTINUE);

    // A timestamped state message hands its time to the object.
    Thing mine(registry, false, log);
    mine.SetId(Id(2));
    manager.Register(&mine);
    Message stamped = Build(ID_REPLICA_STATE, Id(2), 9);
    // These bytes read back as 0x12345678, least significant byte first.
    const uint8_t prefix[] = {ID_TIMESTAMPED, 0x78, 0x56, 0x34, 0x12};
    stamped.bytes.insert(stamped.bytes.begin(), prefix, prefix + 5);
    // Five prefix bytes add 40 bits.
    stamped.bits += 40;
    EXPECT_EQ(Deliver(stamped), PRR_DEALLOCATE);
    EXPECT_EQ(mine.lastTimestamp, 0x12345678u);
    EXPECT_EQ(mine.value, 9);

    manager.SetAutoParticipate(true);
    const PlayerID newcomer{0x0300007F, 6000};
    // With auto-participate on, either notice adds the newcomer once (two participants with the
    // authority) and is left for other plugins.
    for (uint8_t id : {ID_CONN_HANDSHAKE_DONE, ID_CONN_ACCEPTED}) {
        EXPECT_EQ(Deliver(Message{{id}, 8}, newcomer), PRR_CONTINUE);
        EXPECT_EQ(manager.GetParticipantCount(), 2u);
    }
    // A lost connection removes the participant at once, unlike ConnectionClosed below.
    EXPECT_EQ(Deliver(Message{{ID_CONN_LOST}, 8}, newcomer), PRR_CONTINUE);
    EXPECT_EQ(manager.GetParticipantCount(), 1u);
    manager.ConnectionClosed(nullptr, kAuthority);  // as from the network thread
    EXPECT_EQ(manager.GetParticipantCount(), 1u) << "acted on at the next update";
    manager.Update(peer);
    EXPECT_EQ(manager.GetParticipantCount(), 0u);
}

}  // namespace
}  // namespace velt
