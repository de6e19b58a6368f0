// Connections made and kept through a link that loses a fifth of the datagrams in each direction,
// in virtual time: a socketless server and socketless bot-role clients, every datagram either of
// them sends handed over by the test, or dropped. A connection whose client was accepted, joined
// and saw its join answered must never be lost afterwards.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "tests/net/peer_test_util.h"

namespace velt {
namespace {

using namespace peertest;

constexpr uint16_t kServerPort = 7777;
constexpr uint8_t kJoin = 200;
constexpr uint8_t kWelcome = 201;
constexpr uint8_t kChat = 202;
constexpr uint32_t kStepMs = 20;

struct Client {
    std::unique_ptr<NetPeer> peer;
    Tap tap;
    PlayerID address;  // where the server sees it
    int attempts = 0;
    bool connecting = false;
    bool joined = false;     // its join was answered
    bool lost = false;       // told the connection was lost or closed after it joined
    uint32_t chatsBack = 0;  // chat lines the server echoed
};

class LossyLink {
public:
    LossyLink(uint32_t clientCount, double loss, uint32_t seed) : loss_(loss), rng_(seed) {
        server_.SetClock(&clock_);
        server_.SetManualCycle(true);
        server_.SetSocketless(true);
        server_.SetRawSendTap(Tap::Record, &serverTap_);
        server_.SetLogHook(CaptureLog);
        server_.SetMaximumIncomingConnections(uint16_t(clientCount));
        EXPECT_TRUE(server_.Initialize(uint16_t(clientCount), kServerPort, 0, "127.0.0.1"));
        for (uint32_t i = 0; i < clientCount; ++i) {
            Client c;
            c.peer = std::make_unique<NetPeer>(SocketRole::BotClient);
            c.peer->SetClock(&clock_);
            c.peer->SetManualCycle(true);
            c.peer->SetSocketless(true);
            c.address =
                PlayerID{uint32_t(10) | (30u << 8) | ((i >> 8) & 0xFF) << 16 | (i & 0xFF) << 24, 5000};
            EXPECT_TRUE(c.peer->Initialize(1, 0, 0, "127.0.0.1"));
            clients_.push_back(std::move(c));
        }
        // The taps hold a pointer into each client: set once the vector no longer moves.
        for (Client& c : clients_) c.peer->SetRawSendTap(Tap::Record, &c.tap);
        TakeLog();
    }
    ~LossyLink() {
        for (Client& c : clients_) c.peer->Disconnect(0, 0);
        server_.Disconnect(0, 0);
    }

    // Starts connections, at most a few at once, each client trying up to five times, until
    // every client has joined or given up.
    void ConnectAll() {
        for (int round = 0; round < 30000 && Pending(); ++round) {
            int inFlight = 0;
            for (Client& c : clients_) inFlight += c.connecting ? 1 : 0;
            for (Client& c : clients_) {
                if (inFlight >= 12) break;
                if (c.joined || c.connecting || c.attempts >= 5) continue;
                ++c.attempts;
                c.connecting = c.peer->Connect("127.0.0.1", kServerPort, nullptr, 0);
                inFlight += c.connecting ? 1 : 0;
            }
            Round();
        }
    }
    // Every joined client says a line each second.
    void Chat(uint32_t seconds) {
        for (uint32_t ms = 0; ms < seconds * 1000; ms += kStepMs) {
            if (ms % 1000 == 0)
                for (Client& c : clients_)
                    if (c.joined && !c.lost) Say(c, kChat);
            Round();
        }
    }
    void Idle(uint32_t seconds) {
        for (uint32_t ms = 0; ms < seconds * 1000; ms += kStepMs) Round();
    }

    const std::vector<Client>& Clients() const { return clients_; }
    uint32_t ServerLostJoined() const { return serverLostJoined_; }

private:
    bool Pending() const {
        for (const Client& c : clients_)
            if (!c.joined && (c.connecting || c.attempts < 5)) return true;
        return false;
    }
    PlayerID ServerId() const { return PlayerID{Loopback(), kServerPort}; }
    bool Kept() { return std::uniform_real_distribution<double>(0, 1)(rng_) >= loss_; }
    static void Say(Client& c, uint8_t id) {
        const uint8_t message[2] = {id, 0};
        c.peer->SendBytes(message, sizeof message, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE_ORDERED, 0,
                          PlayerID{Loopback(), kServerPort}, false);
    }

    void Round() {
        clock_.AdvanceMs(kStepMs);
        server_.RunCycle();
        for (Client& c : clients_) c.peer->RunCycle();
        for (const SentDatagram& d : serverTap_.Take()) {
            Client* to = ClientAt(d.to);
            if (to != nullptr && Kept())
                to->peer->HandleDatagram(ServerId().binaryAddress, kServerPort, d.bytes.data(),
                                         uint32_t(d.bytes.size()));
        }
        for (Client& c : clients_)
            for (const SentDatagram& d : c.tap.Take())
                if (Kept())
                    server_.HandleDatagram(c.address.binaryAddress, c.address.port, d.bytes.data(),
                                           uint32_t(d.bytes.size()));
        ServeServer();
        for (Client& c : clients_) ServeClient(c);
    }

    // What the game does: a join lets the player in and is answered, chat is echoed.
    void ServeServer() {
        for (const Got& g : Drain(server_)) {
            Client* from = ClientAt(g.sender);
            if (from == nullptr) continue;
            if (g.Id() == kJoin || g.Id() == kChat) {
                if (g.Id() == kJoin)
                    if (ConnectedSystem* s = server_.GetConnectedSystem(g.sender, true)) s->loggedOn = 1;
                const uint8_t answer[2] = {g.Id() == kJoin ? kWelcome : kChat, 0};
                server_.SendBytes(answer, sizeof answer, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE_ORDERED, 0,
                                  g.sender, false);
            } else if ((g.Id() == ID_CONN_LOST || g.Id() == ID_CONN_CLOSED) && from->joined) {
                ++serverLostJoined_;
            }
        }
    }
    void ServeClient(Client& c) {
        for (const Got& g : Drain(*c.peer)) {
            switch (g.Id()) {
                case ID_CONN_ACCEPTED: Say(c, kJoin); break;
                case kWelcome:
                    c.joined = true;
                    c.connecting = false;
                    break;
                case kChat: ++c.chatsBack; break;
                case ID_CONN_LOST:
                case ID_CONN_CLOSED:
                    if (c.joined) c.lost = true;
                    c.connecting = false;
                    break;
                case ID_CONN_ATTEMPT_FAILED:
                case ID_CONN_NO_FREE_SLOT: c.connecting = false; break;
                default: break;
            }
        }
    }
    Client* ClientAt(PlayerID address) {
        for (Client& c : clients_)
            if (c.address == address) return &c;
        return nullptr;
    }

    ManualClock clock_;
    NetPeer server_{SocketRole::Server};
    Tap serverTap_;
    std::vector<Client> clients_;
    double loss_;
    std::mt19937 rng_;
    uint32_t serverLostJoined_ = 0;
};

TEST(LossyConnect, NoJoinedConnectionIsLostAtOneFifthLoss) {
    LossyLink link(300, 0.2, 47);
    link.ConnectAll();
    // Idle while the slowest handshakes finish (the joined ones wait, as players in a menu do),
    // then a while of chat and quiet, well past every timeout.
    link.Idle(20);
    link.Chat(20);
    link.Idle(20);
    link.Chat(10);
    uint32_t joined = 0, lost = 0, silent = 0;
    for (const Client& c : link.Clients()) {
        joined += c.joined ? 1 : 0;
        lost += c.lost ? 1 : 0;
        silent += c.joined && c.chatsBack < 25 ? 1 : 0;
    }
    EXPECT_EQ(joined, link.Clients().size());
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(link.ServerLostJoined(), 0u);
    EXPECT_EQ(silent, 0u) << "joined clients whose chat stopped coming back";
}

}  // namespace
}  // namespace velt
