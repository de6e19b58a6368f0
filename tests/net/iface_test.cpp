// The peer interface as other programs of the library use it: the factory, the operations that
// are the peer's own (MTU, password, plugins), and two plain peers talking to each other.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "net/ext/ConnectionGraph.h"
#include "net/ext/ConsoleServer.h"
#include "net/ext/ExtensionFactory.h"
#include "net/ext/LogCommandParser.h"
#include "net/ext/NetCommandParser.h"
#include "net/ext/NetTransport.h"
#include "net/ext/PacketLogger.h"
#include "net/ext/ReplicaManager.h"
#include "net/ext/Router.h"
#include "net/ext/TelnetTransport.h"
#include "net/peer/NetworkFactory.h"
#include "net/util/BitStream.h"
#include "net/wire/MessageIdentifiers.h"
#include "net/wire/NetworkStatistics.h"
#include "tests/net/iface_support.h"

namespace velt {
namespace {

using test::Drain;
using test::HasId;
using test::Received;
using test::WaitFor;

// Every user message these tests send opens with this byte, so userMessages below can tell it from
// the peer's own notices such as ID_CONN_ACCEPTED.
constexpr uint8_t kUserId = 150;  // any identifier the peer hands to the user

// ---- factory ------------------------------------------------------------------------------------

// The factory's contract: Destroy takes what Create made, through the interface pointer, and
// takes null as nothing to do. The interfaces need virtual destructors for the first half
// (AddressSanitizer reports a delete through a base without one as a size mismatch).
static_assert(std::has_virtual_destructor_v<NetClientInterface>);
static_assert(std::has_virtual_destructor_v<NetServerInterface>);
static_assert(std::has_virtual_destructor_v<NetPeerInterface>);

// T is deduced from both function pointers, so a Create and Destroy pair whose types differ fails
// to compile. The run makes two objects, destroys null, then destroys each object once, leaving
// AddressSanitizer to report any mismatch or double free.
template <typename T>
void ExpectCreateAndDestroy(const char* kind, T* (*create)(), void (*destroy)(T*)) {
    // Each failure is tagged with the kind's name, so a failure among the fourteen pairs says
    // which pair it came from.
    SCOPED_TRACE(kind);
    T* made = create();
    ASSERT_NE(made, nullptr);
    // The first object is still alive when the second is made, so equal pointers can only mean
    // that Create hands out one shared object, not that a freed block was reused.
    T* other = create();
    EXPECT_NE(other, made);  // every Create makes a new object
    destroy(nullptr);        // leaves both alone
    destroy(other);
    // Destroyed in the reverse order of creation.
    destroy(made);
}

TEST(IfaceFactory, EveryDestroyTakesWhatItsCreateMadeAndIgnoresNull) {
    ExpectCreateAndDestroy("NetClient", CreateNetClient, DestroyNetClient);
    ExpectCreateAndDestroy("NetServer", CreateNetServer, DestroyNetServer);
    ExpectCreateAndDestroy("NetPeer", CreateNetPeer, DestroyNetPeer);
    ExpectCreateAndDestroy("ConsoleServer", CreateConsoleServer, DestroyConsoleServer);
    ExpectCreateAndDestroy("ReplicaManager", CreateReplicaManager, DestroyReplicaManager);
    ExpectCreateAndDestroy("LogCommandParser", CreateLogCommandParser, DestroyLogCommandParser);
    ExpectCreateAndDestroy("PacketLogger", CreatePacketLogger, DestroyPacketLogger);
    ExpectCreateAndDestroy("CommandParser", CreateCommandParser, DestroyCommandParser);
    ExpectCreateAndDestroy("Transport", CreateTransport, DestroyTransport);
    ExpectCreateAndDestroy("TelnetTransport", CreateTelnetTransport, DestroyTelnetTransport);
    ExpectCreateAndDestroy("PacketConsoleLogger", CreatePacketConsoleLogger, DestroyPacketConsoleLogger);
    ExpectCreateAndDestroy("PacketFileLogger", CreatePacketFileLogger, DestroyPacketFileLogger);
    ExpectCreateAndDestroy("Router", CreateRouter, DestroyRouter);
    ExpectCreateAndDestroy("ConnectionGraph", CreateConnectionGraph, DestroyConnectionGraph);
}

TEST(IfaceFactory, ExtensionsStartEmptyAndDestroyCleanly) {
    ConsoleServer* console = CreateConsoleServer();
    EXPECT_EQ(console->GetTransport(), nullptr);
    EXPECT_EQ(console->GetParserCount(), 0u);
    DestroyConsoleServer(console);

    LogCommandParser* log = CreateLogCommandParser();
    // A new log parser already holds its subscribe and unsubscribe commands but no channels.
    EXPECT_EQ(log->GetCommandCount(), 2u);
    EXPECT_TRUE(log->FindCommand("subscribe", nullptr));  // names match without case
    EXPECT_TRUE(log->FindCommand("Unsubscribe", nullptr));
    EXPECT_EQ(log->GetChannelCount(), 0u);
    DestroyLogCommandParser(log);

    NetCommandParser* net = CreateCommandParser();
    EXPECT_EQ(net->GetCommandCount(), 38u);  // one per mirrored peer operation, no duplicates
    CommandEntry entry{};
    ASSERT_TRUE(net->FindCommand("SetTimeoutTime", &entry));
    EXPECT_EQ(entry.parameterCount, 3);  // ms plus a PlayerID of two words
    EXPECT_EQ(net->GetNetPeerInterface(), nullptr);
    DestroyCommandParser(net);

    NetTransport* transport = CreateTransport();
    EXPECT_EQ(transport->GetPeer(), nullptr);
    DestroyTransport(transport);
    TelnetTransport* telnet = CreateTelnetTransport();
    EXPECT_EQ(telnet->GetClientCount(), 0u);
    DestroyTelnetTransport(telnet);

    Router* router = CreateRouter();
    // Send takes its length in bits, so one byte goes as 8, as FakeRouter below records.
    uint8_t byte = 1;
    // An empty graph knows no route: a peer relying on it reports the send as failed.
    EXPECT_FALSE(
        router->Send(&byte, 8, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE, 0, PlayerID{0x0100007F, 1234}));
    DestroyRouter(router);
    // Only created and destroyed: nothing it reports is checked, only that the pair runs under the
    // sanitizer.
    DestroyConnectionGraph(CreateConnectionGraph());
    ReplicaManager* replicas = CreateReplicaManager();
    // The two counts are added so that one expectation checks both.
    EXPECT_EQ(replicas->GetParticipantCount() + replicas->GetObjectCount(), 0u);
    DestroyReplicaManager(replicas);
    PacketFileLogger* fileLogger = CreatePacketFileLogger();
    EXPECT_FALSE(fileLogger->HasFile());
    DestroyPacketFileLogger(fileLogger);
    PacketConsoleLogger* consoleLogger = CreatePacketConsoleLogger();
    EXPECT_EQ(consoleLogger->GetLogCommandParser(), nullptr);
    DestroyPacketConsoleLogger(consoleLogger);
    DestroyPacketLogger(CreatePacketLogger());
}

// Destroying through the interface pointer must reach the whole object, whichever base the
// interface is (the server's interface is its first base, the client's its second).
TEST(IfaceFactory, PeersDestroyThroughTheirInterfaces) {
    NetServerInterface* server = CreateNetServer();
    NetClientInterface* client = CreateNetClient();
    NetPeerInterface* peer = CreateNetPeer();
    ASSERT_TRUE(server->Start(4, 0, 1, 0, "127.0.0.1"));
    ASSERT_TRUE(peer->Initialize(1, 0, 1, "127.0.0.1"));
    // The port through the server face: the game's interface has no use for it.
    const uint16_t port = static_cast<NetServer*>(server)->GetInternalID().port;
    // The connection attempt need not finish. The point is that each peer is destroyed through its
    // interface while it is started, and the client while its connect is pending.
    EXPECT_TRUE(client->Connect("127.0.0.1", port, 0, 0, 1));
    DestroyNetClient(client);
    DestroyNetPeer(peer);
    DestroyNetServer(server);
}

// ---- the peer's own settings ---------------------------------------------------------------------

TEST(IfacePeer, MtuIsClampedAndRefusedWhileRunning) {
    NetPeerInterface* peer = CreateNetPeer();
    // 576 is the value before any SetMTUSize call; the test below relies on it.
    EXPECT_EQ(peer->GetMTUSize(), 576);
    // Asked values below 512, negative ones included, are raised to 512 and those above 1492 are
    // lowered to 1492. Both bounds and a value between them are kept as asked, and SetMTUSize
    // returns true for every case while the peer is stopped.
    struct Case {
        int32_t asked, stored;
    } cases[] = {{100, 512}, {2000, 1492}, {-5, 512}, {512, 512}, {1492, 1492}, {1000, 1000}};
    for (const Case& c : cases) {
        EXPECT_TRUE(peer->SetMTUSize(c.asked)) << c.asked;
        EXPECT_EQ(peer->GetMTUSize(), c.stored) << c.asked;
    }
    ASSERT_TRUE(peer->Initialize(1, 0, 1, "127.0.0.1"));
    // Once the peer is initialized the call is refused and the last stored value, 1000 from the
    // table, stays.
    EXPECT_FALSE(peer->SetMTUSize(600));
    EXPECT_EQ(peer->GetMTUSize(), 1000);
    // Disconnect stops the peer, so the setting may change again.
    peer->Disconnect(0, 0);
    EXPECT_TRUE(peer->SetMTUSize(600));
    EXPECT_EQ(peer->GetMTUSize(), 600);
    DestroyNetPeer(peer);
}

TEST(IfacePeer, PasswordIsCappedAndCopiedOutByTheCallersLength) {
    NetPeerInterface* peer = CreateNetPeer();
    std::string longPassword(300, 'x');
    // A repeating a to z sequence makes each position's byte differ from its neighbours, so a copy
    // that starts at the wrong offset fails the prefix comparisons.
    for (size_t i = 0; i < longPassword.size(); ++i) longPassword[i] = char('a' + i % 26);
    // A 300-byte password is stored as its first 255 bytes, as the next query shows.
    peer->SetIncomingPassword(longPassword.data(), 300);

    int32_t length = 0;
    // A null buffer only reports the stored length.
    peer->GetIncomingPassword(nullptr, &length);
    EXPECT_EQ(length, 255);

    char small[10];
    // The caller's length is both the room given and where the copied length comes back: with 10
    // of room, 10 bytes are copied and 10 reported.
    length = sizeof small;
    peer->GetIncomingPassword(small, &length);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(std::string(small, 10), longPassword.substr(0, 10));

    std::vector<char> big(400, 0);
    // More room than is stored copies only the 255 stored bytes and reports 255.
    length = 400;
    peer->GetIncomingPassword(big.data(), &length);
    EXPECT_EQ(length, 255);
    EXPECT_EQ(std::string(big.data(), 255), longPassword.substr(0, 255));

    // Null data clears the password even with a nonzero length; 99 is set before the query so the
    // reported 0 proves the length was written.
    peer->SetIncomingPassword(nullptr, 5);
    length = 99;
    peer->GetIncomingPassword(nullptr, &length);
    EXPECT_EQ(length, 0);
    // A zero length with real data clears it too.
    peer->SetIncomingPassword("abc", 0);
    length = 99;
    peer->GetIncomingPassword(nullptr, &length);
    EXPECT_EQ(length, 0);
    DestroyNetPeer(peer);
}

TEST(IfacePeer, StatisticsNeedARunningPeer) {
    NetPeerInterface* peer = CreateNetPeer();
    // Before Initialize no statistics are given, whatever the ID.
    EXPECT_EQ(peer->GetStatistics(UNASSIGNED_PLAYER_ID), nullptr);
    EXPECT_EQ(peer->GetStatistics(PlayerID{0x0100007F, 1}), nullptr);
    ASSERT_TRUE(peer->Initialize(1, 0, 1, "127.0.0.1"));
    EXPECT_EQ(peer->GetStatistics(PlayerID{0x0100007F, 1}), nullptr);  // no such connection
    DestroyNetPeer(peer);
}

// ---- plugins ----------------------------------------------------------------------------------

// Writes down every call in order; its Received answer is chosen per packet id.
class RecordingPlugin : public PluginInterface {
public:
    // Every callback in the order the peer made it; Received adds the packet's tag, or -1 when the
    // packet is too short to carry one.
    std::vector<std::string> calls;
    // Indexed by the packet's second byte, the tag UserPacket writes. Packets without a tag use
    // entry 0.
    PluginReceiveResult answerFor[256];
    // Packets answered with PRR_KEEP: they now belong to the plugin, which frees them.
    std::vector<Packet*> kept;

    RecordingPlugin() {
        for (auto& a : answerFor) a = PRR_CONTINUE;
    }
    // Runs when the test ends, after the peer has been destroyed, so kept packets are freed by the
    // plugin and not by the peer.
    ~RecordingPlugin() override {
        for (Packet* p : kept) FreePacket(p);
    }
    void Attached(NetPeerInterface*) override { calls.push_back("attached"); }
    void Detached(NetPeerInterface*) override { calls.push_back("detached"); }
    void Started(NetPeerInterface*) override { calls.push_back("started"); }
    void Update(NetPeerInterface*) override { calls.push_back("update"); }
    PluginReceiveResult Received(NetPeerInterface*, Packet* packet) override {
        // The conditional mixes uint8_t and int, so to_string prints the tag as a number.
        calls.push_back("received " + std::to_string(packet->length > 1 ? packet->data[1] : -1));
        PluginReceiveResult r = answerFor[packet->length > 1 ? packet->data[1] : 0];
        if (r == PRR_KEEP) kept.push_back(packet);
        return r;
    }
    void Disconnecting(NetPeerInterface*) override { calls.push_back("disconnecting"); }
};

// Two bytes, kUserId then the tag, which RecordingPlugin uses to choose its answer.
Packet* UserPacket(uint8_t tag) {
    Packet* p = NewPacket(2);
    p->data[0] = kUserId;
    p->data[1] = tag;
    return p;
}

TEST(IfacePlugin, AttachOnceDetachOnlyWhatIsAttached) {
    NetPeerInterface* peer = CreateNetPeer();
    RecordingPlugin a, b;
    peer->AttachPlugin(&a);
    // A second attach of the same plugin adds no second "attached" call.
    peer->AttachPlugin(&a);
    peer->DetachPlugin(&b);  // never attached
    peer->DetachPlugin(nullptr);
    EXPECT_EQ(a.calls, (std::vector<std::string>{"attached"}));
    EXPECT_TRUE(b.calls.empty());
    peer->DetachPlugin(&a);
    // A second detach adds no second "detached" call.
    peer->DetachPlugin(&a);
    EXPECT_EQ(a.calls, (std::vector<std::string>{"attached", "detached"}));
    DestroyNetPeer(peer);
}

// Each plugin's verdict: 0 frees the packet (nobody else sees it), 2 hands it over (the peer
// forgets it), 1 passes it on; Update comes first in every receive call.
TEST(IfacePlugin, VerdictsDecideWhoSeesEachPacket) {
    NetPeerInterface* peer = CreateNetPeer();
    RecordingPlugin first, second;
    first.answerFor[1] = PRR_DEALLOCATE;
    first.answerFor[2] = PRR_KEEP;
    peer->AttachPlugin(&first);
    peer->AttachPlugin(&second);
    ASSERT_TRUE(peer->Initialize(1, 0, 1, "127.0.0.1"));
    // Tags 1, 2 and 3 go to the tail in that order; first frees 1 and keeps 2, so second only ever
    // sees 3 of these.
    for (uint8_t tag : {1, 2, 3}) peer->PushBackPacket(UserPacket(tag), false);
    // Tag 0 is pushed last but at the head, which is why got[0] carries tag 0.
    peer->PushBackPacket(UserPacket(0), true);  // at the head: handed out first

    std::vector<Received> got;
    Drain(peer, got);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes[1], 0);
    EXPECT_EQ(got[1].bytes[1], 3);
    ASSERT_EQ(first.kept.size(), 1u);
    EXPECT_EQ(first.kept[0]->data[1], 2);

    // Three receive calls: packet 0, then packet 3 (1 freed and 2 kept on the way), then none.
    EXPECT_EQ(first.calls, (std::vector<std::string>{"attached", "started", "update", "received 0", "update",
                                                     "received 1", "received 2", "received 3", "update"}));
    // second never sees tags 1 and 2: first's verdicts removed them before second's turn.
    EXPECT_EQ(second.calls, (std::vector<std::string>{"attached", "started", "update", "received 0", "update",
                                                      "received 3", "update"}));

    peer->Disconnect(0, 0);
    // Disconnect tells the attached plugins, as the last recorded call shows.
    EXPECT_EQ(first.calls.back(), "disconnecting");
    peer->DetachPlugin(&first);
    peer->DetachPlugin(&second);
    // The packet first kept outlives this peer and is freed by first's destructor as the test
    // ends.
    DestroyNetPeer(peer);
}

// ---- two plain peers --------------------------------------------------------------------------

// Peers made for other programs of the library scramble nothing and accept split messages, so
// two of them talk to each other; messages larger than the MTU arrive whole and in order.
TEST(IfaceLibraryPeers, ExchangeSplitMessagesLargerThanTheMtu) {
    NetPeerInterface* a = CreateNetPeer();
    NetPeerInterface* b = CreateNetPeer();
    ASSERT_TRUE(a->Initialize(2, 0, 1, "127.0.0.1"));
    ASSERT_TRUE(b->Initialize(2, 0, 1, "127.0.0.1"));
    // a accepts up to two incoming connections; b connects to a, never the other way.
    a->SetMaximumIncomingConnections(2);
    // The port comes from a's own ID after Initialize, so the test uses no fixed port.
    ASSERT_TRUE(b->Connect("127.0.0.1", a->GetInternalID().port, nullptr, 0));

    std::vector<Received> atA, atB;
    ASSERT_TRUE(WaitFor([&] {
        Drain(a, atA);
        Drain(b, atB);
        // Both sides must have seen the connection finish before either sends.
        return HasId(atB, ID_CONN_ACCEPTED) && HasId(atA, ID_CONN_HANDSHAKE_DONE);
    }));
    // b's address at a is only known from the sender of a's handshake notice; b connected to a's
    // own bound address, so a's internal ID is how b sees a.
    PlayerID bAtA{}, aAtB = a->GetInternalID();
    for (const Received& r : atA)
        if (r.id() == ID_CONN_HANDSHAKE_DONE) bAtA = r.sender;
    // Each side learned from the other how it is seen; both are bound to 127.0.0.1 itself.
    EXPECT_EQ(a->GetExternalID(bAtA), a->GetInternalID());
    EXPECT_EQ(b->GetExternalID(aAtB), b->GetInternalID());
    // An address with no connection gives UNASSIGNED_PLAYER_ID.
    EXPECT_EQ(a->GetExternalID(PlayerID{0x0200007F, 1}), UNASSIGNED_PLAYER_ID);

    // Every size is above the default MTU of 576, so each message is split. 20000 bytes needs many
    // pieces.
    const uint32_t sizes[] = {600, 1500, 4096, 20000};
    auto message = [](uint32_t size, uint32_t salt) {
        std::vector<uint8_t> m(size);
        // The salt tells the two directions apart. For size 600 and salt 1 the bytes run 150
        // (after the overwrite below), 8, 15, 22 and so on.
        for (uint32_t i = 0; i < size; ++i) m[i] = uint8_t(i * 7 + salt);
        m[0] = kUserId;
        return m;
    };
    for (uint32_t s : sizes) {
        auto m = message(s, 1);
        ASSERT_TRUE(a->SendBytes(m.data(), int32_t(m.size()), HIGH_PRIORITY_LEVEL,
                                 RELIABILITY_RELIABLE_ORDERED, 0, bAtA, false));
        auto n = message(s, 2);
        ASSERT_TRUE(b->SendBytes(n.data(), int32_t(n.size()), HIGH_PRIORITY_LEVEL,
                                 RELIABILITY_RELIABLE_ORDERED, 0, aAtB, false));
    }
    // The handshake notices are dropped so that only the exchange is gathered.
    atA.clear();
    atB.clear();
    auto userMessages = [](const std::vector<Received>& all) {
        std::vector<std::vector<uint8_t>> out;
        for (const Received& r : all)
            if (r.id() == kUserId) out.push_back(r.bytes);
        return out;
    };
    ASSERT_TRUE(WaitFor([&] {
        Drain(a, atA);
        Drain(b, atB);
        return userMessages(atA).size() >= 4 && userMessages(atB).size() >= 4;
    }));
    auto gotAtB = userMessages(atB), gotAtA = userMessages(atA);
    // The wait stops at four or more, so exact counts here catch a message delivered twice.
    ASSERT_EQ(gotAtB.size(), 4u);
    ASSERT_EQ(gotAtA.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // Comparing by index checks order as well as content, which RELIABILITY_RELIABLE_ORDERED
        // on channel 0 promises.
        EXPECT_EQ(gotAtB[i], message(sizes[i], 1)) << sizes[i];
        EXPECT_EQ(gotAtA[i], message(sizes[i], 2)) << sizes[i];
    }
    DestroyNetPeer(b);
    DestroyNetPeer(a);
}

// Both directions compressed with one shared code; the per-byte send counters see the raw bytes.
TEST(IfaceLibraryPeers, CompressedLinkDeliversIntactAndCountsBytes) {
    uint32_t frequencies[kFrequencyTableSize];
    // Every byte gets a nonzero weight, so every byte has a code. Common letters get 1000 and the
    // user ID 500.
    for (uint32_t i = 0; i < kFrequencyTableSize; ++i) frequencies[i] = 1;
    for (char ch : std::string("etaoin shrdlu")) frequencies[uint8_t(ch)] = 1000;
    frequencies[kUserId] = 500;

    NetPeerInterface* a = CreateNetPeer();
    NetPeerInterface* b = CreateNetPeer();
    for (NetPeerInterface* p : {a, b}) {
        // Each peer builds both its trees, for the flag's two values, from one table, so both
        // sides use the same code in both directions.
        ASSERT_TRUE(p->BuildCompressionTree(frequencies, true));
        ASSERT_TRUE(p->BuildCompressionTree(frequencies, false));
    }
    // a counts the bytes it sends; the count can only be read back once it has stopped.
    a->SetTrackFrequencyTable(true);
    ASSERT_TRUE(a->Initialize(2, 0, 1, "127.0.0.1"));
    ASSERT_TRUE(b->Initialize(2, 0, 1, "127.0.0.1"));
    // The trees and the counters may only change while the peer is stopped.
    EXPECT_FALSE(a->BuildCompressionTree(frequencies, true));
    EXPECT_FALSE(a->DeleteCompressionTree(true));
    uint32_t table[kFrequencyTableSize];
    EXPECT_FALSE(a->GetSendFrequencyTable(table));

    a->SetMaximumIncomingConnections(2);
    ASSERT_TRUE(b->Connect("127.0.0.1", a->GetInternalID().port, nullptr, 0));
    std::vector<Received> atA, atB;
    PlayerID bAtA = UNASSIGNED_PLAYER_ID;
    ASSERT_TRUE(WaitFor([&] {
        Drain(a, atA);
        Drain(b, atB);
        for (const Received& r : atA)
            if (r.id() == ID_CONN_HANDSHAKE_DONE) bAtA = r.sender;
        return HasId(atB, ID_CONN_ACCEPTED) && bAtA != UNASSIGNED_PLAYER_ID;
    }));
    std::string text = "the rain in spain stays mainly on the plain; ";
    std::vector<uint8_t> m{kUserId};
    while (m.size() < 3000) m.insert(m.end(), text.begin(), text.end());
    const int kMessages = 4;
    for (int i = 0; i < kMessages; ++i)
        ASSERT_TRUE(a->SendBytes(m.data(), int32_t(m.size()), HIGH_PRIORITY_LEVEL,
                                 RELIABILITY_RELIABLE_ORDERED, 0, bAtA, false));
    std::vector<std::vector<uint8_t>> got;
    ASSERT_TRUE(WaitFor([&] {
        Drain(a, atA);
        // atB is emptied on every step while got keeps growing, so each delivered message is added
        // once.
        atB.clear();
        Drain(b, atB);
        for (const Received& r : atB)
            if (r.id() == kUserId) got.push_back(r.bytes);
        return got.size() >= kMessages;
    }));
    for (const auto& g : got) EXPECT_EQ(g, m);
    float sent = a->GetCompressionRatio();
    float received = b->GetDecompressionRatio();
    EXPECT_GT(sent, 0.0f);
    // The ratio is compressed size over raw size at the sender; the receiver's ratio is the
    // inverse and so lies above 1.
    EXPECT_LT(sent, 0.8f);  // common letters cost few bits
    EXPECT_GT(received, 1.2f);

    a->Disconnect(0, 0);
    // After Disconnect the send table can be read. Four messages give at least 4 × 402 = 1608 'n',
    // above the 1200 asked.
    ASSERT_TRUE(a->GetSendFrequencyTable(table));
    EXPECT_GE(table[kUserId], uint32_t(kMessages));
    EXPECT_GE(table[uint8_t('n')], uint32_t(kMessages) * 300);
    // Deleting a tree is refused while the peer runs (see above) and allowed once it has stopped.
    EXPECT_TRUE(a->DeleteCompressionTree(true));
    DestroyNetPeer(b);
    DestroyNetPeer(a);
}

// Counts its calls and records the last bit length and target; Send returns whatever answer holds.
class FakeRouter : public RouterInterface {
public:
    bool answer = true;
    int calls = 0;
    uint32_t lastBits = 0;
    PlayerID lastTarget{};
    bool Send(const uint8_t*, uint32_t bitLength, PacketPriority, MessageReliability, uint8_t,
              PlayerID target) override {
        ++calls;
        lastBits = bitLength;
        lastTarget = target;
        return answer;
    }
};

TEST(IfacePeer, SendsWithoutAConnectionGoThroughTheRouterWhileOneIsSet) {
    NetPeerInterface* peer = CreateNetPeer();
    ASSERT_TRUE(peer->Initialize(1, 0, 1, "127.0.0.1"));
    FakeRouter router, other;
    PlayerID stranger{0x0300007F, 4444};
    uint8_t m[3] = {kUserId, 1, 2};
    peer->SetRouter(&router);
    // stranger has no connection to this peer, so the send goes to the router, and 3 bytes arrive
    // as 24 bits.
    EXPECT_TRUE(peer->SendBytes(m, 3, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE, 0, stranger, false));
    EXPECT_EQ(router.calls, 1);
    EXPECT_EQ(router.lastBits, 24u);
    EXPECT_EQ(router.lastTarget, stranger);
    router.answer = false;
    // The router's refusal becomes SendBytes' result.
    EXPECT_FALSE(peer->SendBytes(m, 3, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE, 0, stranger, false));

    // RemoveRouter only removes the router that is set, so the next send is router's third call.
    peer->RemoveRouter(&other);  // not the one set: stays
    peer->SendBytes(m, 3, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE, 0, stranger, false);
    EXPECT_EQ(router.calls, 3);
    peer->RemoveRouter(&router);
    // With no router set, the send to a stranger does not reach the removed router; its result is
    // not checked.
    peer->SendBytes(m, 3, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE, 0, stranger, false);
    EXPECT_EQ(router.calls, 3);
    EXPECT_EQ(other.calls, 0);
    DestroyNetPeer(peer);
}

TEST(IfacePeer, SimulatorIsActiveWhileAnySettingIsNonZero) {
    NetPeerInterface* peer = CreateNetPeer();
    EXPECT_FALSE(peer->IsNetworkSimulatorActive());
    struct Case {
        double bps;
        uint16_t ping, variance;
        bool active;
    } cases[] = {{0, 0, 5, true}, {0, 20, 0, true}, {1e6, 0, 0, true}, {0, 0, 0, false}};
    for (const Case& c : cases) {
        peer->ApplyNetworkSimulator(c.bps, c.ping, c.variance);
        EXPECT_EQ(peer->IsNetworkSimulatorActive(), c.active);
    }
    DestroyNetPeer(peer);
}

TEST(IfacePeer, LocalAddressesPastTheTableGiveItsLastEntry) {
    NetPeerInterface* peer = CreateNetPeer();
    uint32_t n = peer->GetNumberOfAddresses();
    // The table of local addresses holds at most ten entries, so index 9 is its last.
    EXPECT_LE(n, 10u);
    // Copied into a string so that the comparisons are of text, not of pointers.
    std::string last = peer->GetLocalIP(9);
    EXPECT_EQ(std::string(peer->GetLocalIP(10)), last);
    EXPECT_EQ(std::string(peer->GetLocalIP(1000)), last);
    DestroyNetPeer(peer);
}

}  // namespace
}  // namespace velt
