// The send side of the replica manager, on one system: which participants a request reaches,
// how object results steer the requests, and objects that change the manager from inside its
// update. The peer is never started, so what would be sent goes nowhere; the manager's
// bookkeeping and the calls it makes on the objects tell what happened.

#include <gtest/gtest.h>

#include <memory>

#include "net/ext/ReplicaManager.h"
#include "net/peer/NetworkFactory.h"
#include "tests/ext/replica_test_objects.h"

namespace velt {
namespace {

using replicatest::EventLog;
using replicatest::Thing;

const PlayerID P1{0x0100007F, 1001}, P2{0x0100007F, 1002}, P3{0x0100007F, 1003};

// Each test starts with P1, P2 and P3 already added as participants, so a broadcast has three
// possible receivers before any test adds more.
class ReplicaUpdate : public ::testing::Test {
protected:
    ReplicaUpdate() {
        for (PlayerID id : {P1, P2, P3}) manager.AddParticipant(id);
    }
    // The peer is destroyed in the destructor body, which runs before any member is destroyed, so
    // the manager and the objects still exist at that point.
    ~ReplicaUpdate() override { DestroyNetPeer(peer); }
    Thing& Make() {
        // Each object gets its position in things as its number, so the first made gets 0 and the
        // second gets 1; the vector owns them, so references from Make stay valid as it grows.
        things.push_back(std::make_unique<Thing>(registry, true, log, int32_t(things.size())));
        // The object keeps a pointer to the manager so that it can call back into it from inside
        // Update, as the last test needs.
        things.back()->manager = &manager;
        return *things.back();
    }
    void Update() { manager.Update(peer); }

    NetworkIDRegistry registry;
    EventLog log;
    NetPeerInterface* peer = CreateNetPeer();
    // Declared after registry, so registry is built first and the manager can take it by
    // reference.
    ReplicaManager manager{registry};
    std::vector<std::unique_ptr<Thing>> things;
};

TEST_F(ReplicaUpdate, BroadcastSkipsTheGivenSystemAndADirectRequestReachesOnlyIt) {
    Thing& a = Make();
    Thing& b = Make();
    // The fourth argument is true here, so the request goes to every participant except P2; on b
    // below it is false, so the request goes to P2 alone.
    manager.Construct(&a, false, P2, true);
    manager.Construct(&b, false, P2, false);
    manager.Construct(&b, false, UNASSIGNED_PLAYER_ID, false);  // nobody
    // The count stays at 3 below: UNASSIGNED_PLAYER_ID is not taken as a participant.
    manager.AddParticipant(UNASSIGNED_PLAYER_ID);
    EXPECT_EQ(manager.GetParticipantCount(), 3u);
    Update();
    EXPECT_TRUE(manager.IsConstructedAt(&a, P1));
    EXPECT_FALSE(manager.IsConstructedAt(&a, P2));
    EXPECT_TRUE(manager.IsConstructedAt(&a, P3));
    EXPECT_FALSE(manager.IsConstructedAt(&b, P1));
    EXPECT_TRUE(manager.IsConstructedAt(&b, P2));
    // One write per receiver of the broadcast: P1 and P3.
    EXPECT_EQ(a.writeConstructionCalls, 2);
    EXPECT_EQ(manager.ReplicaCount(), 2u);
}

TEST_F(ReplicaUpdate, ConstructionLaterIsRetriedAndHoldsBackDownloadComplete) {
    int downloads = 0;
    // The handler counts each download complete and finishes it at once; the second handler is
    // left null.
    manager.SetDownloadCompleteHandlers(
        [&](BitStream*, uint32_t, PlayerID, ReplicaManager*) {
            ++downloads;
            return REPLICA_DONE;
        },
        nullptr);
    Thing& a = Make();
    a.constructionResult = REPLICA_PROCESS_LATER;
    manager.Construct(&a, false, P1, false);
    Update();
    Update();
    // Two updates while the object answers "later" give two calls: the request is kept and asked
    // again on each update.
    EXPECT_EQ(a.writeConstructionCalls, 2);
    EXPECT_FALSE(manager.IsConstructedAt(&a, P1));
    EXPECT_EQ(downloads, 0) << "held back while a construction is pending; P2 and P3 have no requests";
    a.constructionResult = REPLICA_DONE;
    Update();
    Update();
    EXPECT_TRUE(manager.IsConstructedAt(&a, P1));
    EXPECT_EQ(downloads, 1);

    Thing& b = Make();
    b.constructionResult = REPLICA_CANCEL_PROCESS;
    manager.Construct(&b, false, P2, false);
    Update();
    Update();
    EXPECT_FALSE(manager.IsConstructedAt(&b, P2));
    // Two updates, but only the first one calls the object.
    EXPECT_EQ(b.writeConstructionCalls, 1) << "a cancelled request is dropped";
}

TEST_F(ReplicaUpdate, StateWaitsForScopeAndAScopeInSendsOne) {
    Thing& a = Make();
    manager.Construct(&a, false, P1, false);
    // The object is constructed at P1 but is not yet in scope there, so this state request gets no
    // write.
    manager.SignalSerializeNeeded(&a, P1, false);
    Update();
    EXPECT_TRUE(manager.IsConstructedAt(&a, P1));
    EXPECT_FALSE(manager.IsInScopeAt(&a, P1));
    EXPECT_EQ(a.writeStateCalls, 0);
    manager.SignalSerializeNeeded(&a, P1, false);
    Update();
    EXPECT_EQ(a.writeStateCalls, 0) << "out of scope: the request is dropped";

    manager.SetScope(&a, true, P1, false);
    Update();
    EXPECT_TRUE(manager.IsInScopeAt(&a, P1));
    // Coming into scope writes the scope change once and then sends one state write, with no new
    // request.
    EXPECT_EQ(a.writeScopeCalls, 1);
    EXPECT_EQ(a.writeStateCalls, 1);

    a.repeatsLeft = 2;
    manager.SignalSerializeNeeded(&a, P1, false);
    Update();
    // One write plus two repeats makes 3, added to the 1 before it.
    EXPECT_EQ(a.writeStateCalls, 4) << "two repeats, then done";
    a.stateResult = REPLICA_PROCESS_LATER;
    manager.SignalSerializeNeeded(&a, P1, false);
    Update();
    Update();
    // One write on each of the two updates.
    EXPECT_EQ(a.writeStateCalls, 6) << "kept and asked again";
    a.stateResult = REPLICA_REPEAT;  // never done: each update sends a bounded run
    Update();
    // Each update stops the never-ending run after kMaxStateMessagesPerUpdate writes, so the count
    // grows by exactly that much per update.
    EXPECT_EQ(a.writeStateCalls, 6 + int(ReplicaManager::kMaxStateMessagesPerUpdate));
    Update();
    EXPECT_EQ(a.writeStateCalls, 6 + 2 * int(ReplicaManager::kMaxStateMessagesPerUpdate));
}

TEST_F(ReplicaUpdate, InitialScopeInLetsStateFlowAtOnce) {
    manager.SetInitialScope(true);
    Thing& a = Make();
    manager.Construct(&a, false, P3, false);
    manager.SignalSerializeNeeded(&a, P3, false);
    Update();
    EXPECT_TRUE(manager.IsInScopeAt(&a, P3));
    // With the initial scope set to in, the object is in scope at once and no scope message is
    // written.
    EXPECT_EQ(a.writeScopeCalls, 0);
    EXPECT_EQ(a.writeStateCalls, 1);
}

TEST_F(ReplicaUpdate, DestructUnregistersOnlyWhenNobodyElseHoldsTheObject) {
    Thing& a = Make();
    // Broadcast with no system to skip: the object is constructed at all three participants.
    manager.Construct(&a, false, UNASSIGNED_PLAYER_ID, true);
    Update();
    manager.Destruct(&a, P1, false);
    EXPECT_FALSE(manager.IsConstructedAt(&a, P1));
    EXPECT_TRUE(manager.IsConstructedAt(&a, P2));
    // Destruct without broadcast removes only P1's copy; P2 and P3 still hold the object, so it
    // stays registered.
    EXPECT_EQ(manager.ReplicaCount(), 1u);
    manager.Destruct(&a, P1, true);
    // With broadcast, the destruct reaches the others too, and the object is unregistered once
    // nobody holds it.
    EXPECT_EQ(manager.ReplicaCount(), 0u);

    Thing& pending = Make();
    manager.Construct(&pending, false, P3, false);  // a request, not yet constructed
    manager.Destruct(&pending, P1, false);
    EXPECT_EQ(manager.ReplicaCount(), 1u) << "P3 still has a request for it";
}

TEST_F(ReplicaUpdate, OperationFlagsAndCopies) {
    Thing& silent = Make();
    // Denying construction and scope messages means that neither is ever written for this object.
    manager.DenyOperations(&silent, ReplicaManager::kSendConstruction | ReplicaManager::kSendScopeChange);
    manager.Construct(&silent, false, P1, false);
    Update();
    EXPECT_FALSE(manager.IsConstructedAt(&silent, P1));
    EXPECT_EQ(silent.writeConstructionCalls, 0);

    // The second argument marks the object as already present at P2, so it counts as constructed
    // there without a construction write.
    manager.Construct(&silent, true, P2, false);
    manager.SetScope(&silent, true, P2, false);
    Update();
    EXPECT_TRUE(manager.IsConstructedAt(&silent, P2)) << "a copy needs no message";
    EXPECT_TRUE(manager.IsInScopeAt(&silent, P2)) << "scope is set without a message";
    EXPECT_EQ(silent.writeScopeCalls, 0);

    // Once scope messages are allowed again, going out of scope writes one.
    manager.AllowOperations(&silent, ReplicaManager::kSendScopeChange);
    manager.SetScope(&silent, false, P2, false);
    Update();
    EXPECT_EQ(silent.writeScopeCalls, 1);
    EXPECT_FALSE(manager.IsInScopeAt(&silent, P2));
}

TEST_F(ReplicaUpdate, AutoConstructAndRemovedParticipants) {
    // With auto construct on, registered objects are constructed at participants added afterwards.
    manager.SetAutoConstruct(true);
    Thing& a = Make();
    Thing& b = Make();
    manager.Register(&a);
    manager.Register(&b);
    const PlayerID late{0x0100007F, 2000};
    manager.AddParticipant(late);
    Update();
    EXPECT_TRUE(manager.IsConstructedAt(&a, late));
    EXPECT_TRUE(manager.IsConstructedAt(&b, late));
    // P1 was a participant before the objects were registered, so auto construct did not reach it.
    EXPECT_FALSE(manager.IsConstructedAt(&a, P1));
    manager.RemoveParticipant(late);
    // Removing a participant also drops what was constructed there.
    EXPECT_FALSE(manager.IsConstructedAt(&a, late));
    manager.Unregister(&a);
    EXPECT_EQ(manager.ReplicaCount(), 1u);
}

// Objects may change the manager from inside its update: nothing they remove is touched again.
TEST_F(ReplicaUpdate, ObjectsThatChangeTheManagerDuringUpdate) {
    Thing& leaving = Make();
    Thing& dropping = Make();
    Thing& plain = Make();
    // These two flags make the objects unregister themselves, or remove a participant, from inside
    // their state write.
    leaving.unregisterInWriteState = true;
    dropping.removeParticipantInWriteState = true;
    manager.SetInitialScope(true);
    for (Thing* thing : {&leaving, &dropping, &plain}) {
        manager.Construct(thing, false, UNASSIGNED_PLAYER_ID, true);
        manager.SignalSerializeNeeded(thing, UNASSIGNED_PLAYER_ID, true);
    }
    manager.SetDownloadCompleteHandlers(
        [](BitStream*, uint32_t, PlayerID participant, ReplicaManager* m) {
            // For P3 the handler removes P3 itself; for the others it passes UNASSIGNED_PLAYER_ID,
            // which was never added as a participant here.
            m->RemoveParticipant(participant == P3 ? P3 : UNASSIGNED_PLAYER_ID);
            return REPLICA_DONE;
        },
        nullptr);
    Update();
    Update();
    EXPECT_EQ(manager.ReplicaCount(), 2u) << "leaving unregistered itself";
    EXPECT_FALSE(manager.IsConstructedAt(&leaving, P1));
    // At least one participant has been removed, either by dropping or by the handler, so at most
    // two are left.
    EXPECT_LE(manager.GetParticipantCount(), 2u);
}

}  // namespace
}  // namespace velt
