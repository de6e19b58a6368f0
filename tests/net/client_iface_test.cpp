// The client face of the peer (what CreateNetClient makes for the bot program): what fails before
// there is a connection, the password it connects with, and the library messages its receive call
// takes out of the stream (fed in through PushBackPacket, exactly as the peer would hand them over).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/peer/NetworkFactory.h"
#include "net/util/BitStream.h"
#include "net/util/Clock.h"
#include "net/wire/MessageIdentifiers.h"
#include "tests/net/iface_support.h"

namespace velt {
namespace {

using test::Drain;
using test::HasId;
using test::MakeClient;
using test::MakeServer;
using test::Received;
using test::WaitFor;

// Used as the first byte of the messages the filter must pass through untouched, so each test can
// tell its own markers from library messages.
constexpr uint8_t kUserId = 150;
constexpr uint8_t kSomeRpc = 90;

// Checked both before Connect and after Disconnect, so it also proves that disconnecting resets
// the client: every send form returns false, the ping getters give -1, both ids are unassigned and
// the statistics and static server data are null.
void ExpectEverythingAddressedToTheServerFails(NetClient* c) {
    uint8_t bytes[4] = {kUserId, 1, 2, 3};
    BitStream bs;
    bs.Write(uint8_t(kUserId));
    EXPECT_FALSE(c->SendBytes(bytes, 4, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE, 0));
    EXPECT_FALSE(c->Send(&bs, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE, 0));
    EXPECT_FALSE(c->Rpc(&kSomeRpc, &bs, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE, 0, false));
    EXPECT_FALSE(c->RpcBytes(&kSomeRpc, bytes, 32, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE, 0, false,
                             UNASSIGNED_NETWORK_ID, nullptr));
    EXPECT_FALSE(c->RpcWithObject(&kSomeRpc, &bs, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE, 0, false,
                                  UNASSIGNED_NETWORK_ID, nullptr));
    EXPECT_EQ(c->GetAveragePing(), -1);
    EXPECT_EQ(c->GetLastPing(), -1);
    EXPECT_EQ(c->GetLowestPing(), -1);
    EXPECT_EQ(c->GetServerID(), UNASSIGNED_PLAYER_ID);
    EXPECT_EQ(c->GetPlayerID(), UNASSIGNED_PLAYER_ID);
    EXPECT_EQ(c->GetStatistics(), nullptr);
    EXPECT_EQ(c->GetStaticServerData(), nullptr);
    EXPECT_FALSE(c->IsConnected());
    EXPECT_EQ(c->Receive(), nullptr);
    // Nothing to address: these do nothing rather than fail loudly.
    c->PingServer();
    c->SetTimeoutTime(1000);
    c->SendStaticClientDataToServer();
    c->SetStaticServerData(bytes, 4);
}

TEST(ClientIface, OperationsFailCleanlyBeforeConnectAndAfterDisconnect) {
    NetClient* client = MakeClient();
    ExpectEverythingAddressedToTheServerFails(client);

    NetServer* server = MakeServer();
    // The client connects to whatever port GetInternalID reports, so the test never depends on a
    // fixed port being free.
    ASSERT_TRUE(server->Start(2, 0, 1, 0, "127.0.0.1"));
    ASSERT_TRUE(client->Connect("127.0.0.1", server->GetInternalID().port, 0, 0, 1));
    std::vector<Received> atClient, atServer;
    // WaitFor polls this lambda; both sides are drained on each round so that handshake traffic
    // keeps moving until the client reports a connection.
    ASSERT_TRUE(WaitFor([&] {
        Drain(server, atServer);
        Drain(client, atClient);
        return client->IsConnected();
    }));
    EXPECT_EQ(client->GetServerID(), server->GetInternalID());
    EXPECT_NE(client->GetPlayerID(), UNASSIGNED_PLAYER_ID);
    EXPECT_NE(client->GetStatistics(), nullptr);
    // After this the same checks must hold again, which is why the helper is called a second time
    // below.
    client->Disconnect(0, 0);
    ExpectEverythingAddressedToTheServerFails(client);
    DestroyNetClient(client);
    DestroyNetServer(server);
}

// The client sends its password with the terminating zero, so an empty text would be a password
// of one zero byte; the client treats it as none. The server keeps that one byte.
TEST(ClientIface, EmptyPasswordMeansNoneOnTheClientOnly) {
    NetClient* client = MakeClient();
    NetServer* server = MakeServer();
    struct Case {
        const char* text;
        bool client, server;
    } cases[] = {{"x", true, true}, {"", false, true}, {nullptr, false, false}, {"pw", true, true}};
    for (const Case& c : cases) {
        client->SetPassword(c.text);
        server->SetPassword(c.text);
        EXPECT_EQ(client->HasPassword(), c.client) << (c.text ? c.text : "(null)");
        EXPECT_EQ(server->HasPassword(), c.server) << (c.text ? c.text : "(null)");
    }
    DestroyNetServer(server);
    DestroyNetClient(client);
}

// ---- what Receive takes out of the stream --------------------------------------------------------

class ClientFilter : public ::testing::Test {
protected:
    void SetUp() override {
        server = MakeServer();
        ASSERT_TRUE(server->Start(2, 0, 1, 0, "127.0.0.1"));
        client = MakeClient();
        ASSERT_TRUE(client->Connect("127.0.0.1", server->GetInternalID().port, 0, 0, 1));
        std::vector<Received> atClient, atServer;
        // The server's static data follows the handshake as a user message; wait for it so
        // that nothing but what a test pushes comes out afterwards.
        ASSERT_TRUE(WaitFor([&] {
            Drain(server, atServer);
            Drain(client, atClient);
            return client->IsConnected() && HasId(atClient, ID_STATIC_DATA);
        }));
    }
    void TearDown() override {
        DestroyNetClient(client);
        DestroyNetServer(server);
    }

    // Wraps the bytes in a fresh packet of the same length and queues it on the client, so that
    // Receive sees it as if it had arrived from the peer.
    void Push(const std::vector<uint8_t>& bytes) {
        Packet* p = NewPacket(uint32_t(bytes.size()));
        std::memcpy(p->data, bytes.data(), bytes.size());
        client->PushBackPacket(p, false);
    }
    // Everything one receive loop hands out.
    std::vector<Received> ReceiveAll() {
        std::vector<Received> out;
        Drain(client, out);
        return out;
    }
    // Appends the lowest byte first: Put(m, 0x1234, 2) adds 0x34 then 0x12.
    static void Put(std::vector<uint8_t>& m, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) m.push_back(uint8_t(v >> (8 * i)));
    }
    // The layout is the timestamp id, a 4-byte stamp, the inner id, then two 4-byte seeds, 1 + 4 +
    // 1 + 4 + 4 = 14 bytes; resize pads with zeros for 15 or cuts the last byte of the next seed
    // for 13.
    static std::vector<uint8_t> Seeds(uint32_t length, uint8_t innerId, uint32_t stamp, uint32_t seed,
                                      uint32_t next) {
        std::vector<uint8_t> m{ID_TIMESTAMPED};
        Put(m, stamp, 4);
        m.push_back(innerId);
        Put(m, seed, 4);
        Put(m, next, 4);
        m.resize(length, 0);
        return m;
    }
    static std::vector<uint8_t> Marker(uint8_t tag) { return {kUserId, tag}; }

    NetServer* server = nullptr;
    NetClient* client = nullptr;
};

TEST_F(ClientFilter, OnlyA14ByteSeedMessageIsConsumed) {
    uint32_t now = GetTimeMs();
    struct Case {
        uint32_t length;
        uint8_t innerId;
        bool consumed;
    } cases[] = {
        {14, ID_RANDOM_SEEDS, true},
        {15, ID_RANDOM_SEEDS, false},
        {13, ID_RANDOM_SEEDS, false},
        {14, kUserId, false},
    };
    // A marker is queued behind each seed message, so a consumed message must not end the receive
    // loop early: the marker has to be the last thing handed out either way.
    for (const Case& c : cases) {
        Push(Seeds(c.length, c.innerId, now, 1001, 2003));
        Push(Marker(7));  // queued behind it: must come out in the same receive loop
        std::vector<Received> got = ReceiveAll();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back().bytes, Marker(7));
        // A consumed seed message leaves only the marker; any other length or inner id comes out
        // too, making two.
        EXPECT_EQ(got.size(), c.consumed ? 1u : 2u) << c.length << " " << int(c.innerId);
    }
}

TEST_F(ClientFilter, SeedSwitchesToTheNextOne9000MsAfterItsStamp) {
    uint32_t now = GetTimeMs();
    Push(Seeds(14, ID_RANDOM_SEEDS, now, 1001, 2003));
    ReceiveAll();
    EXPECT_EQ(client->GetSynchronizedSeed(), 1001u);
    // Stamped 9100 ms ago, past the 9000 ms switch point, so the client is expected to use this
    // message's next seed, 4007, rather than 3005.
    Push(Seeds(14, ID_RANDOM_SEEDS, now - 9100, 3005, 4007));
    ReceiveAll();
    EXPECT_EQ(client->GetSynchronizedSeed(), 4007u);
}

TEST_F(ClientFilter, PingListFillsOtherClientsAndIsConsumed) {
    auto record = [](std::vector<uint8_t>& m, uint32_t address, uint16_t port, uint16_t ping) {
        Put(m, address, 4);
        Put(m, port, 2);
        Put(m, ping, 2);
    };
    // Each record is 8 bytes: a 4-byte address, a 2-byte port and a 2-byte ping; the 33 records
    // plus the 4 trailing bytes make the list 1 + 264 + 4 bytes long.
    std::vector<uint8_t> list{ID_PING_LIST};
    // 33 records: only 32 are read. Then 4 bytes of a cut record, which must not be misread.
    for (uint16_t i = 0; i < 33; ++i) record(list, 0x0A000001u + i, uint16_t(7000 + i), uint16_t(40 + i));
    Put(list, 0x0B000001u, 4);
    Push(list);
    Push(Marker(1));
    std::vector<Received> got = ReceiveAll();
    // Only the marker comes out, so the whole list, extra record and cut tail included, was taken
    // out of the stream.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, Marker(1));
    EXPECT_EQ(client->GetPlayerPing(PlayerID{0x0A000001u, 7000}), 40);
    // Record 31 is the 32nd and last one read, with ping 40 + 31 = 71; record 32 is the 33rd and
    // must stay unknown.
    EXPECT_EQ(client->GetPlayerPing(PlayerID{0x0A000001u + 31, 7031}), 71);
    EXPECT_EQ(client->GetPlayerPing(PlayerID{0x0A000001u + 32, 7032}), -1);
    EXPECT_EQ(client->GetPlayerPing(PlayerID{0x0A000001u, 7001}), -1);  // port matters
    EXPECT_EQ(client->GetPlayerPing(UNASSIGNED_PLAYER_ID), -1);

    // A later list updates the same entry.
    std::vector<uint8_t> update{ID_PING_LIST};
    // Same address and port as the first record, so this changes its ping from 40 to 55 instead of
    // adding an entry.
    record(update, 0x0A000001u, 7000, 55);
    Push(update);
    ReceiveAll();
    EXPECT_EQ(client->GetPlayerPing(PlayerID{0x0A000001u, 7000}), 55);
}

TEST_F(ClientFilter, RemoteClientNoticesNameTheirClientOrAreDropped) {
    for (uint8_t id :
         {ID_REMOTE_CLIENT_CLOSED, ID_REMOTE_CLIENT_LOST, ID_REMOTE_CLIENT_NEW, ID_REMOTE_CLIENT_EXISTING}) {
        // Each full notice is 9 bytes: id, 4-byte address, 2-byte port and 2-byte player index.
        std::vector<uint8_t> m{id};
        Put(m, 0x0C000001u, 4);
        Put(m, 9000, 2);
        Put(m, 17, 2);
        Push(m);
        std::vector<uint8_t> cut(m.begin(), m.end() - 1);  // index cut off
        // The 8-byte copy lacks a whole index, and must be dropped rather than handed out with a
        // partial index.
        Push(cut);
        Push(Marker(2));
        std::vector<Received> got = ReceiveAll();
        // Only the full notice and the marker come out, in that order, for each of the four notice
        // ids.
        ASSERT_EQ(got.size(), 2u) << int(id);
        EXPECT_EQ(got[0].id(), id);
        EXPECT_EQ(got[0].sender, (PlayerID{0x0C000001u, 9000}));
        EXPECT_EQ(got[0].playerIndex, 17);
        EXPECT_EQ(got[1].bytes, Marker(2));
    }
}

TEST_F(ClientFilter, StaticDataOfAnotherClientIsKept) {
    PlayerID other{0x0D000001u, 9100};
    // Laid out like a remote client notice, with the bytes after the index taken as that client's
    // static data.
    std::vector<uint8_t> m{ID_STATIC_DATA_OF};
    Put(m, other.binaryAddress, 4);
    Put(m, other.port, 2);
    Put(m, 3, 2);
    for (char ch : std::string("hello")) m.push_back(uint8_t(ch));
    Push(m);
    std::vector<Received> got = ReceiveAll();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sender, other);
    EXPECT_EQ(got[0].playerIndex, 3);

    BitStream* data = client->GetStaticClientData(other);
    ASSERT_NE(data, nullptr);
    // The five text bytes are stored without a terminating zero.
    ASSERT_EQ(data->GetNumberOfBytesUsed(), 5);
    EXPECT_EQ(std::memcmp(data->GetData(), "hello", 5), 0);
    // Replaces rather than appends: the stored data shrinks from 5 bytes to 2.
    client->SetStaticClientData(other, reinterpret_cast<const uint8_t*>("xy"), 2);
    EXPECT_EQ(client->GetStaticClientData(other)->GetNumberOfBytesUsed(), 2);
    // Same port but a different address, so no entry matches.
    EXPECT_EQ(client->GetStaticClientData(PlayerID{0x0D000002u, 9100}), nullptr);
    EXPECT_NE(client->GetStaticClientData(UNASSIGNED_PLAYER_ID), nullptr);  // our own
}

}  // namespace
}  // namespace velt
