// The router against a stand-in peer: what it sends for a target without a connection, what a
// hop forwards and delivers, and the routed messages it refuses. Routing between real peers is
// in graph_mesh_test.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "net/ext/GraphWire.h"
#include "net/ext/Router.h"
#include "net/wire/MessageIdentifiers.h"
#include "tests/ext/graph_fake_peer.h"

namespace velt {
namespace {

using test::FakePeer;
using test::HeldPacket;
using test::Loop;

// Checks Router both as the sender that splits a message over first hops and as a hop that parses,
// forwards and delivers it, using a FakePeer whose connection list and sent messages the tests set
// and read. RouterTest attaches the router to the peer and points it at a test-owned
// UndirectedGraph: edges added to that graph are what Send and Multicast route over, while
// peer.connected decides which first hops exist. HopTest makes the peer kB and builds routed
// messages with the GraphWire writers, so the layout Router emits is fed back to Received.
const PlayerID kA = Loop(1, 1000);
const PlayerID kB = Loop(2, 2000);
const PlayerID kC = Loop(3, 3000);
const PlayerID kD = Loop(4, 4000);
const PlayerID kE = Loop(5, 5000);

// Every node uses group 0, matching how the graph is filled and queried here.
PlayerIdAndGroupId Node(PlayerID id) { return PlayerIdAndGroupId(id, 0); }

// The first byte, 200, is the payload's message type, which the type filter checks against
// AllowType.
const std::vector<uint8_t> kPayload = {200, 1, 2, 3};

class RouterTest : public ::testing::Test {
protected:
    explicit RouterTest(PlayerID self = kA) : peer(self) {
        router.Attached(&peer);
        router.UseGraph(&graph);
    }
    ~RouterTest() override { router.Detached(&peer); }

    bool SendTo(PlayerID target, const std::vector<uint8_t>& data = kPayload) {
        // The length is given in bits, so four payload bytes become 32.
        return router.Send(data.data(), uint32_t(data.size() * 8), HIGH_PRIORITY_LEVEL,
                           RELIABILITY_RELIABLE_ORDERED, 4, target);
    }

    // Members are built in declaration order, so the router comes after the peer and graph it uses
    // and is destroyed before them.
    FakePeer peer;
    UndirectedGraph graph;
    Router router;
};

TEST_F(RouterTest, SendsOneCopyToEachFirstHop) {
    // A - B - C and A - D - E; A reaches C only through B.
    const std::vector<std::pair<PlayerID, PlayerID>> edges = {{kA, kB}, {kB, kC}, {kA, kD}, {kD, kE}};
    for (const auto& [a, b] : edges) graph.AddEdge(Node(a), Node(b), 1);
    // Only B and D are connected, so C must be reached through B and E through D.
    peer.connected = {kB, kD};
    AddressList recipients;
    recipients.Add(kC);
    recipients.Add(kE);
    // C and E share no first hop, so two copies go out, one to each first hop.
    ASSERT_TRUE(router.Multicast(kPayload.data(), 32, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE_ORDERED, 4,
                                 recipients));
    const std::vector<test::SentMessage> sent = peer.TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    for (const test::SentMessage& copy : sent) {
        const PlayerID far = copy.target == kB ? kC : kE;
        EXPECT_EQ(copy.reliability, RELIABILITY_RELIABLE_ORDERED);
        EXPECT_EQ(copy.orderingChannel, 4);

        // The layout, field by field.
        BitStream in(copy.bytes.data(), uint32_t(copy.bytes.size()), false);
        // The write cursor is set to the recorded bit length so reads stop at the message's real
        // end rather than at the padding of its last byte.
        in.SetWriteCursor(int32_t(copy.bits));
        uint8_t id = 0, priority = 0, reliability = 0, channel = 0;
        uint32_t bits = 0;
        // The header is the id byte, three compressed values and a 32-bit payload length. The
        // payload then starts on a byte boundary, which is why AlignReadToByte comes before
        // ReadBytes.
        ASSERT_TRUE(in.Read(id) && in.ReadCompressed(priority) && in.ReadCompressed(reliability) &&
                    in.ReadCompressed(channel) && in.Read(bits));
        EXPECT_EQ(id, ID_ROUTED);
        EXPECT_EQ(priority, HIGH_PRIORITY_LEVEL);
        EXPECT_EQ(reliability, RELIABILITY_RELIABLE_ORDERED);
        EXPECT_EQ(channel, 4);
        EXPECT_EQ(bits, 32u);
        in.AlignReadToByte();
        std::vector<uint8_t> payload(4);
        ASSERT_TRUE(in.ReadBytes(payload.data(), 4));
        EXPECT_EQ(payload, kPayload);
        PlayerID source{}, node{};
        bool recipient = true;
        uint16_t children = 0;
        ASSERT_TRUE(ReadAddress(in, source));
        EXPECT_EQ(source, kA);
        // The tree is written depth first, each node as a recipient bit, an address and a child
        // count. The first hop therefore appears as a non-recipient with one child, and the far
        // target as a recipient leaf.
        for (const auto& [expectedNode, expectedRecipient, expectedChildren] :
             {std::tuple{copy.target, false, 1}, std::tuple{far, true, 0}}) {
            ASSERT_TRUE(in.ReadOneBit(recipient) && ReadAddress(in, node) && in.ReadCompressed(children));
            EXPECT_EQ(node, expectedNode);
            EXPECT_EQ(recipient, expectedRecipient);
            EXPECT_EQ(children, expectedChildren);
        }
        // Fewer than 8 bits left means nothing follows the tree except padding in the last byte.
        EXPECT_LT(in.GetNumberOfUnreadBits(), 8);
    }
}

TEST_F(RouterTest, TimestampPrefixStaysInFront) {
    graph.AddEdge(Node(kA), Node(kB), 1);
    graph.AddEdge(Node(kB), Node(kC), 1);
    peer.connected = {kB};
    // Bytes 1 to 4 are the time, expected back as 0x04030201. The two bytes after the prefix, 200
    // and 9, are the payload, hence 16 bits, and payloadByteOffset must point at the 200.
    const std::vector<uint8_t> timed = {ID_TIMESTAMPED, 1, 2, 3, 4, 200, 9};
    ASSERT_TRUE(SendTo(kC, timed));
    const std::vector<test::SentMessage> sent = peer.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    RoutedMessage message;
    ASSERT_EQ(ReadRoutedMessage(sent[0].bytes.data(), sent[0].bits, message), RoutedReadResult::Ok);
    EXPECT_TRUE(message.timestamped);
    EXPECT_EQ(message.time, 0x04030201u);
    EXPECT_EQ(message.payloadBits, 16u);
    EXPECT_EQ(sent[0].bytes[message.payloadByteOffset], 200);
}

TEST_F(RouterTest, RootIsAnyConnectedSlotNotJustTheFirst) {
    graph.AddEdge(Node(kA), Node(kB), 1);
    graph.AddEdge(Node(kB), Node(kC), 1);
    // The send succeeds only if the router looks past the empty slot 0 to kB in slot 1.
    peer.connected = {UNASSIGNED_PLAYER_ID, kB};  // slot 0 has closed
    EXPECT_TRUE(SendTo(kC));
    EXPECT_EQ(peer.TakeSent().size(), 1u);
}

TEST_F(RouterTest, RefusesWhatItCannotOrMustNotRoute) {
    graph.AddEdge(Node(kA), Node(kB), 1);
    graph.AddEdge(Node(kB), Node(kC), 1);
    // D - E has no path to A, so kE is unreachable.
    graph.AddEdge(Node(kD), Node(kE), 1);
    peer.connected = {kB};
    struct Case {
        const char* name;
        std::function<bool()> send;
    };
    const std::vector<Case> cases = {
        {"unreachable target", [&] { return SendTo(kE); }},
        {"no target", [&] { return SendTo(UNASSIGNED_PLAYER_ID); }},
        {"already a routed message",
         [&] {
             // Payloads that already begin with ID_ROUTED, with or without the timestamp prefix,
             // are refused, as is a prefix with no id after it.
             return SendTo(kC, {ID_ROUTED, 1, 2});
         }},
        {"already routed, with a time",
         [&] {
             return SendTo(kC, {ID_TIMESTAMPED, 1, 2, 3, 4, ID_ROUTED});
         }},
        {"a time and nothing else",
         [&] {
             return SendTo(kC, {ID_TIMESTAMPED, 1, 2, 3, 4});
         }},
        {"no connection to start from",
         [&] {
             // Cases that change shared state restore it before returning, because later cases and
             // the final send to kC rely on the original setup.
             peer.connected.clear();
             const bool sent = SendTo(kC);
             peer.connected = {kB};
             return sent;
         }},
        {"no graph",
         [&] {
             router.UseGraph(nullptr);
             const bool sent = SendTo(kC);
             router.UseGraph(&graph);
             return sent;
         }},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.send()) << c.name;
        // No refused send may leave anything queued on the peer.
        EXPECT_TRUE(peer.TakeSent().empty()) << c.name;
    }
    // This send succeeding shows each refusal came from its own case and not from a broken setup.
    EXPECT_TRUE(SendTo(kC));
}

// A hop's view: B receives what A sent, to forward and perhaps to keep.
class HopTest : public RouterTest {
protected:
    // B has connections to A, C and D but not to E, which the last hostile case relies on.
    HopTest() : RouterTest(kB) { peer.connected = {kA, kC, kD}; }

    struct Tree {
        bool recipient;
        PlayerID id;
        std::vector<Tree> children;
    };
    // Each node is followed at once by its whole subtree, the same depth-first layout
    // SendsOneCopyToEachFirstHop reads.
    static void WriteTree(BitStream& out, const Tree& tree) {
        WriteRoutedNode(out, RoutedNode{tree.recipient, tree.id, uint16_t(tree.children.size())});
        for (const Tree& child : tree.children) WriteTree(out, child);
    }
    static BitStream& Routed(BitStream& out, const Tree& tree, PlayerID source = kA,
                             const std::vector<uint8_t>& payload = kPayload) {
        // No timestamp is written, and delivery is reliable on channel 2, so forwarded copies can
        // be checked for RELIABILITY_RELIABLE.
        WriteRoutedHeader(out, nullptr, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE, 2, payload.data(),
                          uint32_t(payload.size() * 8));
        WriteAddress(out, source);
        WriteTree(out, tree);
        return out;
    }
};

TEST_F(HopTest, ForwardsEachSubtreeAndDeliversWhenARecipient) {
    BitStream message;
    // B is a recipient with children C, a leaf, and D, which leads to E. B keeps the payload,
    // sends C a tree with no subtrees and sends D a tree with one.
    Routed(message, {true, kB, {{true, kC, {}}, {false, kD, {{true, kE, {}}}}}});
    HeldPacket packet(message, kA);
    EXPECT_EQ(router.Received(&peer, packet.get()), PRR_CONTINUE);
    // The packet is rewritten in place to hold only the payload. The sender is the original
    // source, and the index is 0xFFFF, the mark the mesh test uses to recognise a routed message.
    EXPECT_EQ(packet.Bytes(), kPayload);
    EXPECT_EQ(packet.get()->bitLength, 32u);
    EXPECT_EQ(packet.get()->sender, kA);
    EXPECT_EQ(packet.get()->playerIndex, 0xFFFF);

    const std::vector<test::SentMessage> sent = peer.TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    const std::vector<std::pair<PlayerID, size_t>> expected = {{kC, 0}, {kD, 1}};
    for (size_t i = 0; i < sent.size(); ++i) {
        RoutedMessage forwarded;
        ASSERT_EQ(ReadRoutedMessage(sent[i].bytes.data(), sent[i].bits, forwarded), RoutedReadResult::Ok);
        EXPECT_EQ(sent[i].target, expected[i].first);
        EXPECT_EQ(forwarded.self.address, expected[i].first);
        EXPECT_EQ(forwarded.subtrees.size(), expected[i].second);
        EXPECT_EQ(forwarded.source, kA);  // the one who started it, not us
        EXPECT_EQ(forwarded.reliability, RELIABILITY_RELIABLE);
    }
}

TEST_F(HopTest, ForwardsWithoutDeliveringWhenNotARecipient) {
    BitStream message;
    Routed(message, {false, kB, {{true, kC, {}}}});
    HeldPacket packet(message, kA);
    // As a non-recipient, B returns PRR_DEALLOCATE so nothing reaches its user, but it still
    // forwards C's subtree.
    EXPECT_EQ(router.Received(&peer, packet.get()), PRR_DEALLOCATE);
    EXPECT_EQ(peer.TakeSent().size(), 1u);
}

TEST_F(HopTest, TypeFilterDropsOtherPayloads) {
    router.SetTypeFilter(true);
    // With the filter on, 201 does not match the payload's first byte 200, so the whole message is
    // dropped and not even forwarded.
    router.AllowType(201);
    BitStream message;
    Routed(message, {true, kB, {{true, kC, {}}}});
    HeldPacket refused(message, kA);
    EXPECT_EQ(router.Received(&peer, refused.get()), PRR_DEALLOCATE);
    EXPECT_TRUE(peer.TakeSent().empty());
    EXPECT_EQ(router.Rejections().filteredType, 1u);

    // Once 200 is allowed, the same bytes are delivered.
    router.AllowType(200);
    HeldPacket allowed(message, kA);
    EXPECT_EQ(router.Received(&peer, allowed.get()), PRR_CONTINUE);
}

TEST_F(HopTest, HostileMessagesAreDroppedWhole) {
    using R = RouterRejections;
    const Tree good{true, kB, {{true, kC, {}}}};
    Tree wide{true, kB, {}};
    // B plus 300 children make more nodes than the router accepts, which drives the tooManyNodes
    // case.
    for (uint16_t i = 0; i < 300; ++i) wide.children.push_back({true, Loop(40, i), {}});
    struct Case {
        const char* name;
        std::function<void(BitStream&)> build;
        uint32_t R::*counter;
    };
    const std::vector<Case> cases = {
        {"payload longer than the message",
         [&](BitStream& out) {
             Routed(out, good);
             const int32_t used = out.GetNumberOfBitsUsed();
             out.SetWriteCursor(8 + 15);  // the length field, after the id and three small values
             // 1 << 20 bits is far more than the message holds. The cursor is moved back
             // afterwards so the message keeps its full size.
             out.Write(uint32_t(1) << 20);
             out.SetWriteCursor(used);
         },
         &R::badPayloadLength},
        {"payload length beyond any message",
         [&](BitStream& out) {
             Routed(out, good);
             out.SetWriteCursor(8 + 15);
             // 0xFFFFFFFF is the largest length the field can state.
             out.Write(uint32_t(0xFFFFFFFF));
         },
         &R::badPayloadLength},
        {"empty payload", [&](BitStream& out) { Routed(out, good, kA, {}); }, &R::badPayloadLength},
        {"subtree cut off",
         [&](BitStream& out) {
             Routed(out, Tree{true, kB, {{true, kC, {}}}});
             // Cutting 20 bits off the end leaves C's node incomplete.
             out.SetWriteCursor(out.GetNumberOfBitsUsed() - 20);
         },
         &R::truncated},
        {"more subtrees announced than sent",
         [&](BitStream& out) {
             WriteRoutedHeader(out, nullptr, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE, 2, kPayload.data(),
                               32);
             WriteAddress(out, kA);
             // B announces two children, but only C follows.
             WriteRoutedNode(out, RoutedNode{true, kB, 2});
             WriteRoutedNode(out, RoutedNode{true, kC, 0});
         },
         &R::truncated},
        {"a loop back through this hop",
         [&](BitStream& out) {
             // A node appearing twice anywhere in the tree, here B again below C or, in the next
             // case, C twice under B, counts as repeatedNode.
             Routed(out, {true, kB, {{true, kC, {{true, kB, {}}}}}});
         },
         &R::repeatedNode},
        {"the same hop twice",
         [&](BitStream& out) {
             Routed(out, {true, kB, {{true, kC, {}}, {true, kC, {}}}});
         },
         &R::repeatedNode},
        {"more nodes than a graph holds", [&](BitStream& out) { Routed(out, wide); }, &R::tooManyNodes},
        {"priority out of range",
         [&](BitStream& out) {
             // Priority 9 here and reliability 0 in the next case lie outside the accepted ranges.
             WriteRoutedHeader(out, nullptr, PacketPriority(9), RELIABILITY_RELIABLE, 2, kPayload.data(), 32);
             WriteAddress(out, kA);
             WriteTree(out, good);
         },
         &R::badHeader},
        {"reliability out of range",
         [&](BitStream& out) {
             WriteRoutedHeader(out, nullptr, HIGH_PRIORITY_LEVEL, MessageReliability(0), 2, kPayload.data(),
                               32);
             WriteAddress(out, kA);
             WriteTree(out, good);
         },
         &R::badHeader},
        {"source nobody can have", [&](BitStream& out) { Routed(out, good, UNASSIGNED_PLAYER_ID); },
         &R::unassignedSource},
    };
    for (const Case& c : cases) {
        BitStream message;
        c.build(message);
        HeldPacket packet(message, kA);
        const uint32_t before = router.Rejections().*c.counter;
        EXPECT_EQ(router.Received(&peer, packet.get()), PRR_DEALLOCATE) << c.name;
        EXPECT_EQ(router.Rejections().*c.counter, before + 1) << c.name;
        EXPECT_TRUE(peer.TakeSent().empty()) << c.name;
    }
    // Each case raised exactly its own counter, so the total equals the number of cases.
    EXPECT_EQ(router.Rejections().Total(), cases.size());

    // A subtree for a system we have no connection to is not forwarded; the rest is.
    BitStream message;
    // E is not in B's connection list, so its subtree is skipped and counted under hopNotConnected
    // while C's is still sent; B, not a recipient, keeps nothing.
    Routed(message, {false, kB, {{true, kE, {}}, {true, kC, {}}}});
    HeldPacket packet(message, kA);
    EXPECT_EQ(router.Received(&peer, packet.get()), PRR_DEALLOCATE);
    const std::vector<test::SentMessage> sent = peer.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, kC);
    EXPECT_EQ(router.Rejections().hopNotConnected, 1u);
}

}  // namespace
}  // namespace velt
