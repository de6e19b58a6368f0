// The console over the peer transport: console clients are plain peers on 127.0.0.1 that send
// and receive console line messages; the transport's own parser sets the password they need.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/ext/ConsoleServer.h"
#include "net/ext/LogCommandParser.h"
#include "net/ext/NetTransport.h"
#include "net/peer/NetworkFactory.h"
#include "net/wire/MessageIdentifiers.h"
#include "tests/net/iface_support.h"

namespace velt {
namespace {

using test::WaitFor;

// A console client: a peer of its own that types lines and keeps what comes back.
class ConsoleClient {
public:
    ConsoleClient() : peer_(CreateNetPeer()) { peer_->Initialize(1, 0, 1, "127.0.0.1"); }
    ~ConsoleClient() { DestroyNetPeer(peer_); }

    // ASSERT_TRUE only leaves this helper on failure; the calling test goes on, so a failed
    // connect shows up later as a wait that times out.
    void Connect(uint16_t port, const char* password, int32_t length) {
        ASSERT_TRUE(peer_->Connect("127.0.0.1", port, password, length));
    }
    // The target is the server's address, which stays UNASSIGNED_PLAYER_ID until Poll has seen
    // ID_CONN_ACCEPTED, so tests wait for the greeting before sending.
    void SendBytes(const std::string& bytes) {
        ASSERT_TRUE(peer_->SendBytes(reinterpret_cast<const uint8_t*>(bytes.data()),
                                     static_cast<int32_t>(bytes.size()), MEDIUM_PRIORITY_LEVEL,
                                     RELIABILITY_RELIABLE_ORDERED, 0, server_, false));
    }
    // A console line on the wire is the ID_CONSOLE_TEXT byte, the text and a zero byte; "help"
    // goes out as 1 + 4 + 1 = 6 bytes.
    void Type(const std::string& line) { SendBytes(std::string(1, char(ID_CONSOLE_TEXT)) + line + '\0'); }
    // Takes in what arrived: console text is appended to text, other ids noted.
    void Poll() {
        while (Packet* p = peer_->Receive()) {
            const uint8_t id = p->data[0];
            // Only well-framed text counts: at least the id and a terminator, with the last byte
            // zero. The id byte and the terminator are left out of text, so a 7-byte packet adds 5
            // characters.
            if (id == ID_CONSOLE_TEXT && p->length >= 2 && p->data[p->length - 1] == 0) {
                text.append(reinterpret_cast<char*>(p->data) + 1, p->length - 2);
            } else {
                ids.push_back(id);
                // The accept message carries the server's address, which SendBytes needs as its
                // target.
                if (id == ID_CONN_ACCEPTED) server_ = p->sender;
            }
            peer_->FreePacket(p);
        }
    }
    bool Saw(uint8_t id) const {
        for (uint8_t seen : ids)
            if (seen == id) return true;
        return false;
    }

    std::string text;
    std::vector<uint8_t> ids;

private:
    NetPeerInterface* peer_;
    PlayerID server_ = UNASSIGNED_PLAYER_ID;
};

class NetTransportTest : public ::testing::Test {
protected:
    // SetTransport brings up the transport's peer on a port of its own; the port is read back so
    // clients know where to connect.
    void SetUp() override {
        console.AddCommandParser(&log);
        console.SetTransport(&transport, 0);
        ASSERT_NE(transport.GetPeer(), nullptr);
        port = transport.GetPeer()->GetInternalID().port;
    }
    // Runs the console until the client's text holds want (true) or the time is up.
    bool Until(ConsoleClient& client, const std::string& want) {
        // Each attempt pumps the console first, so it handles queued lines and sends replies, then
        // drains the client. Without the Update nothing moves on the server side.
        return WaitFor([&] {
            console.Update();
            client.Poll();
            return client.text.find(want) != std::string::npos;
        });
    }
    bool UntilId(ConsoleClient& client, uint8_t id) {
        return WaitFor([&] {
            console.Update();
            client.Poll();
            return client.Saw(id);
        });
    }

    LogCommandParser log;
    NetTransport transport;
    ConsoleServer console;
    uint16_t port = 0;
};

TEST_F(NetTransportTest, ASessionWithPasswordCommands) {
    ConsoleClient alice;
    alice.Connect(port, nullptr, 0);
    // The greeting lists the parsers in the order the console holds them: the Logger added in
    // SetUp, then the transport's own parser.
    ASSERT_TRUE(Until(alice,
                      "Connected to remote command console.\r\nType 'help' for help.\r\n"
                      "INSTALLED PARSERS:\r\n1. Logger\r\n2. NetTransport\r\n"));

    // Clearing text lets the next check compare the whole help reply.
    alice.text.clear();
    alice.Type("help NetTransport");
    // The help reply ends with an empty line, so a blank line marks it as complete.
    EXPECT_TRUE(Until(alice, "\r\n\r\n"));
    EXPECT_EQ(alice.text,
              "Provides a secure connection between your console\r\n"
              "and the console server.  Used to modify the console password.\r\n"
              "COMMAND LIST:\r\nClearPassword, GetPassword, SetPassword\r\n\r\n");

    alice.Type("GetPassword");
    EXPECT_TRUE(Until(alice, "No password is set.\r\n"));
    alice.Type("SetPassword abc");
    EXPECT_TRUE(Until(alice, "Password changed to abc\r\n"));
    alice.Type("GetPassword");
    EXPECT_TRUE(Until(alice, "Password is abc\r\n"));

    // The password is the word and its zero byte.
    ConsoleClient withoutZero, withZero;
    withoutZero.Connect(port, "abc", 3);
    EXPECT_TRUE(UntilId(withoutZero, ID_CONN_BAD_PASSWORD));
    withZero.Connect(port, "abc", 4);
    EXPECT_TRUE(Until(withZero, "Type 'help' for help.\r\n"));

    alice.Type("ClearPassword");
    EXPECT_TRUE(Until(alice, "Password cleared\r\n"));

    // Log lines reach the subscribers through the transport.
    alice.Type("Logger Subscribe");
    EXPECT_TRUE(Until(alice, "Subscribed to all channels.\r\n"));
    log.Log("Net", "over the peer %d%%", 100);
    EXPECT_TRUE(Until(alice, "over the peer 100%\r\n"));
    // withZero never subscribed, so the log line reaches alice alone.
    EXPECT_EQ(withZero.text.find("over the peer"), std::string::npos);

    alice.Type("quit");
    EXPECT_TRUE(Until(alice, "Goodbye!"));
    // After the goodbye the server closes the connection, which the client sees as ID_CONN_CLOSED.
    EXPECT_TRUE(UntilId(alice, ID_CONN_CLOSED));
}

TEST_F(NetTransportTest, MalformedLinesAndEmptyTextAreDropped) {
    ConsoleClient client;
    client.Connect(port, nullptr, 0);
    ASSERT_TRUE(Until(client, "2. NetTransport\r\n"));
    client.text.clear();

    // Both framing faults are dropped, counted by the transport, and answered with nothing.
    client.SendBytes(std::string(1, char(ID_CONSOLE_TEXT)) + "GetPassword");  // no zero byte
    client.SendBytes(std::string(1, char(ID_CONSOLE_TEXT)));
    // An empty text is not sent at all, so it adds nothing to the client's text.
    transport.Send(UNASSIGNED_PLAYER_ID, "%s", "");  // nothing to send
    client.Type("Logger Subscribe");
    ASSERT_TRUE(Until(client, "Subscribed to all channels.\r\n"));
    // The exact match shows that only the subscription reply reached the client.
    EXPECT_EQ(client.text, "Subscribed to all channels.\r\n");
    EXPECT_EQ(transport.GetRejectedLineCount(), 2u);
}

TEST(NetTransport, WithoutAPeerNothingHappens) {
    // Never handed to a console, this transport has no peer; the calls below act on nothing, and
    // the getters answer with null and UNASSIGNED_PLAYER_ID.
    NetTransport transport;
    transport.Send(UNASSIGNED_PLAYER_ID, "x");
    transport.CloseConnection(PlayerID{1, 1});
    transport.DeallocatePacket(nullptr);
    transport.Stop();
    EXPECT_EQ(transport.Receive(), nullptr);
    EXPECT_EQ(transport.TakeNewConnection(), UNASSIGNED_PLAYER_ID);
    EXPECT_EQ(transport.TakeLostConnection(), UNASSIGNED_PLAYER_ID);
    // The transport's parser exists even without a peer.
    EXPECT_STREQ(transport.GetTransportParser()->GetParserName(), "NetTransport");
}

}  // namespace
}  // namespace velt
