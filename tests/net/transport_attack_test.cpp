// Attacker scenarios against a server-role peer. Each drives the peer in-process with datagrams
// from addresses of its choosing (a spoofing sender writes any source it likes), the peer's
// answers landing in a tap: what a victim whose address was written on them would receive, what
// reaches the game, what the log and the ban list say.

#include <gtest/gtest.h>

#include <set>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/net/channel_test_util.h"
#include "tests/net/peer_test_util.h"

namespace velt {
namespace {

using namespace peertest;
using channeltest::DatagramBuilder;
using channeltest::Message;

constexpr uint32_t kSeed = 0x0BADC0DE;
constexpr uint16_t kServerPort = 7777;
constexpr uint8_t kKey[ConnectionCookie::kKeyBytes] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

PlayerID Addr(const char* dotted, uint16_t port) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return PlayerID{a.s_addr, port};
}

// The i-th of many spoofed senders: first.(i >> 16).(i >> 8).i
PlayerID Spoofed(uint8_t first, uint32_t i, uint16_t port = 9) {
    return PlayerID{uint32_t(first) | ((i >> 16) & 0xFF) << 8 | ((i >> 8) & 0xFF) << 16 | (i & 0xFF) << 24,
                    port};
}

std::vector<uint8_t> Open(uint16_t cookie) {
    const uint16_t masked = cookie ^ kCookieMask;
    return {ID_CONN_INCOMING, uint8_t(masked), uint8_t(masked >> 8)};
}

// The server under attack, socketless: everything it sends goes to the tap.
struct Target {
    ManualClock clock;
    Tap tap;
    NetPeer peer{SocketRole::Server};

    explicit Target(uint16_t slots = 8) {
        peer.SetClock(&clock);
        peer.SetManualCycle(true);
        peer.SetSocketless(true);
        peer.SetRawSendTap(Tap::Record, &tap);
        peer.SetLogHook(CaptureLog);
        peer.SetCookieKey(kKey);
        peer.Settings().SetCookieSeed(kSeed);
        peer.SetMaximumIncomingConnections(slots);
        EXPECT_TRUE(peer.Initialize(slots, kServerPort, 0, "127.0.0.1"));
        TakeLog();
    }
    ~Target() { peer.Disconnect(0, 0); }

    std::vector<SentDatagram> Feed(PlayerID from, const std::vector<uint8_t>& bytes) {
        peer.HandleDatagram(from.binaryAddress, from.port, bytes.data(), uint32_t(bytes.size()));
        return TakeSent();
    }
    // What went to one address only (the rest, pings to players who left, say, is dropped).
    std::vector<SentDatagram> FeedAndTakeTo(PlayerID from, const std::vector<uint8_t>& bytes) {
        std::vector<SentDatagram> to;
        for (SentDatagram& d : Feed(from, bytes))
            if (d.to == from) to.push_back(std::move(d));
        return to;
    }
    std::vector<SentDatagram> TakeSent() {
        pingsSeen = 0;
        return tap.Take();
    }
    // What a client learns from the [26] answer to a request without a cookie.
    uint16_t LearnCookie(PlayerID from) {
        const std::vector<SentDatagram> reply = FeedAndTakeTo(from, {ID_CONN_INCOMING, 0, 0});
        EXPECT_EQ(reply.size(), 1u);
        if (reply.size() != 1 || reply[0].bytes.size() != 3 || reply[0].bytes[0] != ID_CONN_COOKIE_REPLY)
            return 0;
        return uint16_t(reply[0].bytes[1] | reply[0].bytes[2] << 8);
    }
    bool HasSlot(PlayerID who) { return peer.GetConnectedSystem(who, true) != nullptr; }
    // A pass; the joined players then answer the pings it sent them, and the server takes what
    // that proves within the pass (as a client on a fast link would answer).
    void Pass(uint32_t ms = 10) {
        clock.AdvanceMs(ms);
        peer.RunCycle();
        for (int round = 0; round < 3 && AnswerPings(); ++round) peer.RunCycle();
    }
    bool AnswerPings();
    std::vector<struct Player*> answering;
    size_t pingsSeen = 0;  // of tap.sent
    uint32_t Rejections(Rejected kind) { return peer.GetStatistics(UNASSIGNED_PLAYER_ID)->Rejections(kind); }
    // A pass after which the given players acknowledge what the server sent them reliably, so
    // that their connections stay alive however long a test runs. Returns the messages sent to
    // them; everything else sent is dropped.
    std::vector<Message> PassAndAck(uint32_t ms, std::initializer_list<struct Player*> players);
};

// A remote system that speaks just enough of the reliability layer: each message it says goes in
// a datagram of its own, numbered in order; of what the server sends back it reads only the pings,
// and answers them, which is what lets the server take what it said.
struct Player {
    PlayerID id;
    uint16_t next = 0;
    Target* answers = nullptr;   // the target whose pings it answers, once joined
    std::vector<uint8_t> token;  // of the last ping answered

    explicit Player(PlayerID who) : id(who) {}
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;
    ~Player() {
        if (answers != nullptr) std::erase(answers->answering, this);
    }

    static std::vector<uint8_t> Datagram(uint16_t number, const std::vector<uint8_t>& payload) {
        Message m;
        m.number = number;
        m.reliability = RELIABILITY_RELIABLE;
        m.payload = payload;
        return DatagramBuilder().Add(m).Bytes();
    }
    std::vector<SentDatagram> Say(Target& t, const std::vector<uint8_t>& payload) {
        return t.Feed(id, Datagram(next++, payload));
    }
    // The answer to the last ping again, under the next number, with his clock (ms).
    Message Pong(uint64_t clockUs) {
        const uint32_t ms = uint32_t(clockUs / 1000);
        Message pong;
        pong.number = next++;
        pong.reliability = RELIABILITY_UNRELIABLE;
        pong.payload = {ID_INTERNAL_PONG, token[0],         token[1],          token[2],         token[3],
                        uint8_t(ms),      uint8_t(ms >> 8), uint8_t(ms >> 16), uint8_t(ms >> 24)};
        return pong;
    }
    // A message in a datagram that also answers the last ping: taken at once.
    void SayWithAnswer(Target& t, const std::vector<uint8_t>& payload) {
        Message m;
        m.number = next++;
        m.reliability = RELIABILITY_RELIABLE;
        m.payload = payload;
        t.Feed(id, DatagramBuilder().Add(m).Add(Pong(t.clock.NowUs())).Bytes());
    }
    // From now on he answers the server's pings.
    void Answers(Target& t) {
        if (answers == nullptr) t.answering.push_back(this);
        answers = &t;
    }
    // Cookie, connection request and completion; the game then marks the player as joined. From
    // the request on he answers the server's pings.
    void Join(Target& t, bool loggedOn = true) {
        ASSERT_EQ(t.Feed(id, Open(t.LearnCookie(id)))[0].bytes,
                  (std::vector<uint8_t>{ID_CONN_OPEN_REPLY, 0}));
        Answers(t);
        Say(t, {ID_CONN_REQUEST});
        t.Pass();
        Say(t, {ID_CONN_HANDSHAKE_DONE, 127, 0, 0, 1, kServerPort & 0xFF, kServerPort >> 8});
        t.Pass();
        ConnectedSystem* slot = t.peer.GetConnectedSystem(id, true);
        ASSERT_NE(slot, nullptr);
        ASSERT_EQ(slot->connectMode.load(), CM_CONNECTED);
        slot->loggedOn.store(loggedOn ? 1 : 0);
        Drain(t.peer);
        t.TakeSent();
    }
    bool Connected(Target& t) {
        ConnectedSystem* slot = t.peer.GetConnectedSystem(id, true);
        return slot != nullptr && slot->connectMode.load() == CM_CONNECTED;
    }
    // A line said and its echo, both ways: what the player says reaches the game, and what the
    // server sends him goes out to him (and is acknowledged).
    bool Talks(Target& t, uint8_t line);
};

std::vector<Message> Target::PassAndAck(uint32_t ms, std::initializer_list<Player*> players) {
    Pass(ms);
    const std::vector<SentDatagram> sent = TakeSent();
    std::vector<Message> out;
    for (Player* p : players) {
        std::vector<std::pair<uint16_t, uint16_t>> ranges;
        for (const SentDatagram& d : sent) {
            if (d.to != p->id) continue;
            for (Message& m : channeltest::Decode(d.bytes).messages) {
                if (m.reliability >= RELIABILITY_RELIABLE) ranges.emplace_back(m.number, m.number);
                out.push_back(std::move(m));
            }
        }
        if (!ranges.empty()) Feed(p->id, DatagramBuilder().Acks(ranges).Bytes());
    }
    return out;
}

bool Target::AnswerPings() {
    bool answered = false;
    for (; pingsSeen < tap.sent.size(); ++pingsSeen) {
        const SentDatagram d = tap.sent[pingsSeen];
        for (Player* p : answering) {
            if (d.to != p->id) continue;
            for (const Message& m : channeltest::Decode(d.bytes).messages) {
                if (m.payload.size() != 5 || m.payload[0] != ID_INTERNAL_PING) continue;
                p->token = {m.payload[1], m.payload[2], m.payload[3], m.payload[4]};
                const std::vector<uint8_t> bytes = DatagramBuilder().Add(p->Pong(clock.NowUs())).Bytes();
                peer.HandleDatagram(p->id.binaryAddress, p->id.port, bytes.data(), uint32_t(bytes.size()));
                answered = true;
            }
        }
    }
    return answered;
}

bool Player::Talks(Target& t, uint8_t line) {
    const uint16_t number = next;
    Say(t, {210, line});
    // Taken on the answer to the ping it draws, which goes within a few passes; or, where datagrams
    // made up in his name came lately, on the answer after his resend of it (he resends as a client
    // does, the same bytes under the same number, until it is taken).
    bool heard = false;
    for (int pass = 0; pass < 12 && !heard; ++pass) {
        if (pass % 4 == 3) t.Feed(id, Datagram(number, {210, line}));
        t.Pass();
        for (const Got& g : Drain(t.peer)) heard = heard || g.bytes == std::vector<uint8_t>{210, line};
    }
    const uint8_t echo[2] = {211, line};
    t.peer.SendBytes(echo, sizeof echo, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE_ORDERED, 0, id, false);
    bool echoed = false;
    for (const Message& m : t.PassAndAck(10, {this}))
        echoed = echoed || m.payload == std::vector<uint8_t>{211, line};
    return heard && echoed;
}

// ---- amplification ---------------------------------------------------------------------------------

// Bytes a victim receives for the bytes sent in its name, over the exchange and 15 s of the
// server's passes after it (long enough for every resend). Wire bytes in: each datagram a client
// sends carries the scrambler's checksum byte in front.
struct Exchange {
    const char* name;
    std::function<void(Target&, PlayerID)> prepare;
    std::function<std::vector<std::vector<uint8_t>>(Target&, PlayerID)> datagrams;
    bool bounded = true;  // ratio at most 1
};

TEST(TransportAttack, NoUnconnectedExchangeAmplifies) {
    const PlayerID victim = Addr("10.1.0.1", 5000);
    auto repeat = [](std::vector<uint8_t> d, int n) {
        return std::vector<std::vector<uint8_t>>(size_t(n), d);
    };
    const uint16_t predicted = uint16_t(kSeed ^ victim.binaryAddress);  // the old cookie rule
    std::vector<uint8_t> oversized(513, 0x41);
    const Exchange exchanges[] = {
        {"open request, no cookie", nullptr,
         [&](Target&, PlayerID) {
             return repeat({ID_CONN_INCOMING, 0, 0}, 1);
         }},
        {"open request, predicted cookie", nullptr,
         [&](Target&, PlayerID) { return repeat(Open(predicted), 1); }},
        {"open request, 250 guessed cookies", nullptr,
         [&](Target&, PlayerID) {
             std::vector<std::vector<uint8_t>> out;
             for (int i = 0; i < 250; ++i) out.push_back(Open(uint16_t(i * 263)));
             return out;
         }},
        {"open request, right cookie", nullptr,
         [&](Target& t, PlayerID from) { return repeat(Open(t.LearnCookie(from)), 1); }},
        {"open request, server full",
         [&](Target& t, PlayerID) {
             for (int i = 0; i < 2; ++i) {
                 const PlayerID other = Addr(("10.9.0." + std::to_string(i + 1)).c_str(), 1);
                 t.Feed(other, Open(t.LearnCookie(other)));
             }
         },
         [&](Target& t, PlayerID from) { return repeat(Open(t.LearnCookie(from)), 1); }},
        {"open request, already connected", [&](Target& t, PlayerID from) { Player(from).Join(t); },
         [&](Target& t, PlayerID from) { return repeat(Open(t.LearnCookie(from)), 1); }},
        {"banned, one 2-byte datagram", [&](Target& t, PlayerID) { t.peer.AddToBanList("10.1.0.1", 0); },
         [&](Target&, PlayerID) {
             return repeat({ID_UNCONNECTED_PING, 0}, 1);
         }},
        {"banned, 1-byte datagram", [&](Target& t, PlayerID) { t.peer.AddToBanList("10.1.0.1", 0); },
         [&](Target&, PlayerID) { return repeat({ID_UNCONNECTED_PING}, 1); }},
        {"banned, 1000 datagrams", [&](Target& t, PlayerID) { t.peer.AddToBanList("10.1.0.1", 0); },
         [&](Target&, PlayerID) {
             return repeat({ID_CONN_INCOMING, 0, 0}, 1000);
         }},
        {"offline ping", nullptr,
         [&](Target&, PlayerID) {
             return repeat({ID_UNCONNECTED_PING, 1, 2, 3, 4}, 1);
         }},
        {"offline ping, open only", nullptr,
         [&](Target&, PlayerID) {
             return repeat({ID_UNCONNECTED_PING_OPEN, 1, 2, 3, 4}, 1);
         }},
        {"oversized datagram", nullptr, [&](Target&, PlayerID) { return repeat(oversized, 1); }},
        {"pong and advertisement", nullptr,
         [&](Target&, PlayerID) {
             return std::vector<std::vector<uint8_t>>{{ID_UNCONNECTED_PONG, 1, 2, 3, 4}, {ID_ADVERTISE, 0}};
         }},
        {"connection request without a slot", nullptr,
         [&](Target&, PlayerID) { return repeat(Player::Datagram(0, {ID_CONN_REQUEST}), 250); }},
        {"cookies off: 250 connection requests in one slot",
         [&](Target& t, PlayerID) { t.peer.Settings().SetConnCookies(0); },
         [&](Target&, PlayerID) {
             std::vector<std::vector<uint8_t>> out{{ID_CONN_INCOMING, 0, 0}};
             for (uint16_t n = 0; n < 250; ++n) out.push_back(Player::Datagram(n, {ID_CONN_REQUEST}));
             return out;
         }},
        // With the cookie switched off nothing proves that the requester receives where it says:
        // the one answer the slot gets is sent reliably, and resent.
        {"cookies off: one connection request",
         [&](Target& t, PlayerID) { t.peer.Settings().SetConnCookies(0); },
         [&](Target&, PlayerID) {
             return std::vector<std::vector<uint8_t>>{{ID_CONN_INCOMING, 0, 0},
                                                      Player::Datagram(0, {ID_CONN_REQUEST})};
         },
         false},
    };
    // Bytes the victim receives with and without the exchange: a connection it holds sends keep-
    // alives and pings of its own, which are not the exchange's doing.
    auto measure = [&](const Exchange& e, bool send) {
        Target t(3);
        if (e.prepare) e.prepare(t, victim);
        const std::vector<std::vector<uint8_t>> datagrams = e.datagrams(t, victim);
        t.TakeSent();
        uint64_t in = 0, out = 0;
        auto collect = [&] {
            for (const SentDatagram& d : t.TakeSent())
                if (d.to.binaryAddress == victim.binaryAddress) out += d.bytes.size();
        };
        for (const std::vector<uint8_t>& d : datagrams) {
            in += d.size() + 1;
            if (send) t.peer.HandleDatagram(victim.binaryAddress, victim.port, d.data(), uint32_t(d.size()));
            collect();
            t.Pass(1);
            collect();
        }
        for (int i = 0; i < 1500; ++i) {
            t.Pass(10);
            collect();
        }
        return std::pair<uint64_t, uint64_t>{in, out};
    };
    std::printf("%-52s %8s %8s %6s\n", "exchange", "in (B)", "out (B)", "ratio");
    for (const Exchange& e : exchanges) {
        SCOPED_TRACE(e.name);
        const auto [in, out] = measure(e, true);
        const uint64_t own = measure(e, false).second;
        const uint64_t caused = out > own ? out - own : 0;
        const double ratio = double(caused) / double(in);
        std::printf("%-52s %8llu %8llu %6.2f\n", e.name, static_cast<unsigned long long>(in),
                    static_cast<unsigned long long>(caused), ratio);
        if (e.bounded) {
            EXPECT_LE(ratio, 1.0);
        }
    }
}

// ---- cookies ---------------------------------------------------------------------------------------

TEST(TransportAttack, CookiesCannotBePredictedOrMoved) {
    Target t(16);
    // Ten thousand spoofed senders, each with the cookie the old rule (seed XOR address) gave.
    for (uint32_t i = 0; i < 10000; ++i) {
        const PlayerID from = Spoofed(10, i, 5000);
        const std::vector<SentDatagram> reply = t.Feed(from, Open(uint16_t(kSeed ^ from.binaryAddress)));
        ASSERT_EQ(reply.size(), 1u);
        ASSERT_EQ(reply[0].bytes[0], ID_CONN_COOKIE_REPLY);
    }
    EXPECT_EQ(t.Rejections(Rejected::WrongCookie), 10000u);
    EXPECT_TRUE(Drain(t.peer).empty());  // no slot, no notice of one

    // A cookie belongs to its address and port, and stops working after a minute at most.
    const PlayerID a = Addr("10.3.0.1", 6000);
    const uint16_t cookie = t.LearnCookie(a);
    for (PlayerID other : {Addr("10.3.0.2", 6000), Addr("10.3.1.1", 6000), Addr("10.3.0.1", 6001)}) {
        EXPECT_EQ(t.Feed(other, Open(cookie))[0].bytes[0], ID_CONN_COOKIE_REPLY);
        EXPECT_FALSE(t.HasSlot(other));
    }
    t.clock.AdvanceMs(30000);  // the next time bucket: still good
    EXPECT_EQ(t.Feed(a, Open(cookie))[0].bytes[0], ID_CONN_OPEN_REPLY);
    const PlayerID b = Addr("10.3.0.3", 6000);
    const uint16_t old = t.LearnCookie(b);
    t.clock.AdvanceMs(60000);
    EXPECT_EQ(t.Feed(b, Open(old))[0].bytes[0], ID_CONN_COOKIE_REPLY);
    EXPECT_EQ(t.Feed(b, Open(t.LearnCookie(b)))[0].bytes[0], ID_CONN_OPEN_REPLY);
}

TEST(TransportAttack, SlotFillingFloodLeavesARealClientAbleToJoin) {
    PeerPair pair(4, nullptr, 1);
    ASSERT_TRUE(pair.ok);
    // Guessed cookies from spoofed senders: none gets a slot.
    for (uint32_t i = 0; i < 20000; ++i) {
        const uint8_t open[3] = {ID_CONN_INCOMING, uint8_t(i * 7), uint8_t(i >> 3)};
        const PlayerID from = Spoofed(11, i, uint16_t(1000 + i));
        pair.server.HandleDatagram(from.binaryAddress, from.port, open, 3);
    }
    EXPECT_TRUE(pair.Connect(0));
}

// ---- bans ------------------------------------------------------------------------------------------

TEST(TransportAttack, SpoofedOversizedDatagramDoesNotLockOutAPlayer) {
    Target t;
    Player player(Addr("10.5.0.1", 4000));
    player.Join(t);
    // The player's address on another port, as anyone can write it.
    std::vector<uint8_t> oversized(513, 0x41);
    t.Feed(Addr("10.5.0.1", 4001), oversized);
    EXPECT_FALSE(t.peer.IsBanned("10.5.0.1"));
    EXPECT_TRUE(player.Connected(t));
    player.Say(t, {200, 1, 2});
    t.Pass();
    std::vector<Got> got = Drain(t.peer);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Id(), 200);
    // Nor is an address without a connected player: an administrator's, or a player's about to
    // join, would be shut out for the price of one datagram.
    t.Feed(Addr("10.5.0.2", 4001), oversized);
    EXPECT_FALSE(t.peer.IsBanned("10.5.0.2"));
    EXPECT_EQ(t.Rejections(Rejected::OversizedUnconnected), 2u);
}

TEST(TransportAttack, FloodOfSpoofedOversizedDatagramsBansNobodyAndPingsAreAnswered) {
    Target t;
    t.peer.AddToBanList("10.8.0.1", 0);
    std::vector<uint8_t> oversized(513, 0x41);
    for (uint32_t i = 0; i < 100000; ++i) t.Feed(Spoofed(12, i), oversized);
    EXPECT_EQ(t.Rejections(Rejected::OversizedUnconnected), 100000u);
    // No address written on them is banned; a ban someone asked for stays.
    char text[PlayerID::kStringSize];
    EXPECT_FALSE(t.peer.IsBanned(Spoofed(12, 99999).ToString(false, text, sizeof text)));
    EXPECT_FALSE(t.peer.IsBanned(Spoofed(12, 0).ToString(false, text, sizeof text)));
    EXPECT_TRUE(t.peer.IsBanned("10.8.0.1"));
    const std::vector<SentDatagram> pong = t.Feed(Addr("10.7.0.1", 1), {ID_UNCONNECTED_PING, 1, 2, 3, 4});
    ASSERT_EQ(pong.size(), 1u);
    EXPECT_EQ(pong[0].bytes[0], ID_UNCONNECTED_PONG);
}

// ---- what reaches the game -------------------------------------------------------------------------

TEST(TransportAttack, InjectedNoticeIdentifiersDoNothing) {
    Target t;
    Player player(Addr("10.10.0.1", 4000));
    player.Join(t);
    const std::vector<std::vector<uint8_t>> forged = {
        {ID_CONN_LOST},
        {ID_CONN_INCOMING},
        {ID_PACKET_MODIFIED},
        {ID_CONN_BANNED, 0},
        {ID_CONN_ATTEMPT_FAILED, 0},
        {ID_PUBLIC_KEY_MISMATCH},
        {ID_TIMESTAMPED, 1, 2, 3, 4, ID_CONN_CLOSED},
        {ID_TIMESTAMPED, 1, 2, 3, 4, ID_CONN_LOST},
        {ID_TIMESTAMPED, 1, 2, 3, 4, ID_CONN_INCOMING},
        {ID_TIMESTAMPED, 1, 2, 3, 4, ID_PACKET_MODIFIED},
    };
    for (const auto& message : forged) player.Say(t, message);
    player.Say(t, {ID_TIMESTAMPED, 1, 2, 3, 4, 207, 9});  // game data behind a timestamp still passes
    t.Pass();
    const std::vector<Got> got = Drain(t.peer);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(GetPacketIdentifier(got[0].bytes.data(), uint32_t(got[0].bytes.size())), 207);
    EXPECT_TRUE(player.Connected(t));
    EXPECT_EQ(t.Rejections(Rejected::ReservedIdentifier), forged.size());
}

TEST(TransportAttack, RefusedCallsAndDatagramsAreCountedByName) {
    Target t;
    Player player(Addr("10.10.1.1", 4000));
    player.Join(t);
    BitStream call;
    WriteRpcMessage(call, 99, nullptr, 0, false, 0);  // nobody registered 99
    player.Say(t, std::vector<uint8_t>(call.GetData(), call.GetData() + call.GetNumberOfBytesUsed()));
    player.Say(t, {ID_RPC_CALL});  // the id is cut off
    t.Feed(player.id, {0, 0});     // a datagram that carries nothing
    t.Feed(Addr("10.10.1.2", 1), {99, 1, 2});
    t.Pass();
    EXPECT_TRUE(Drain(t.peer).size() == 1);  // the tamper notice
    EXPECT_EQ(t.Rejections(Rejected::RpcUnregistered), 1u);
    EXPECT_EQ(t.Rejections(Rejected::RpcUnreadable), 1u);
    EXPECT_EQ(t.Rejections(Rejected::ChannelRejected), 1u);
    EXPECT_EQ(t.Rejections(Rejected::OtherUnconnected), 1u);
    // The connection's refusals stay in the totals once it is gone.
    t.peer.CloseConnection(player.id, false, 0);
    t.Pass();
    EXPECT_EQ(t.Rejections(Rejected::ChannelRejected), 1u);
    char text[4096];
    statsToString(t.peer.GetStatistics(UNASSIGNED_PLAYER_ID), text, sizeof text, 2);
    EXPECT_NE(std::string(text).find("Rejected: calls to an unregistered id:\t1\n"), std::string::npos);
}

TEST(TransportAttack, AServersRefusalOverTheConnectionStillReachesTheClient) {
    // The server answers a connection request it has no room for with [31] over the connection:
    // the same identifier as the peer's own notice of a raw refusal, and it must get through.
    PeerPair pair(4, nullptr, 1);
    ASSERT_TRUE(pair.ok);
    pair.server.SetMaximumIncomingConnections(0);
    ASSERT_TRUE(pair.client(0).Connect("127.0.0.1", pair.serverPort, nullptr, 0));
    EXPECT_TRUE(pair.RoundsUntil([&] { return PeerPair::Has(pair.clientGot[0], ID_CONN_NO_FREE_SLOT); }));
}

TEST(TransportAttack, AReconnectingPlayerIsNoServerFullAttack) {
    // Five slots; the earlier connection was the last slot handed out, and when its address asks
    // again one slot is left. Nobody is banned: the earlier slot's cookie may have been swept by
    // anyone who wrote the address on his guesses.
    struct Case {
        const char* name;
        int others;
        std::function<void(Target&, Player&)> earlier;  // the earlier connection
        const char* logged;                             // null: answered without a word
        bool answered;
    };
    const auto join = [](Target& t, Player& p) { p.Join(t); };
    const Case cases[] = {
        {"left the server", 4,
         [&](Target& t, Player& p) {
             join(t, p);
             t.peer.CloseConnection(p.id, false, 0);
             t.Pass();
         },
         nullptr, true},
        {"still playing (a second player behind the same address)", 3, join, nullptr, true},
        {"never got past the open request: that slot gives way", 3,
         [](Target& t, Player& p) { t.Feed(p.id, Open(t.LearnCookie(p.id))); },
         "Gave up a half-open slot of 10.11.1.1 for its newer request: a 'server full' attack (2)", true},
        {"connected, never joined the game", 3, [](Target& t, Player& p) { p.Join(t, false); },
         "Refused 10.11.1.1 a connection slot for a 'server full' attack (2)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Target t(5);
        for (int i = 1; i <= c.others; ++i) Player(Addr(("10.11.0." + std::to_string(i)).c_str(), 1)).Join(t);
        Player earlier(Addr("10.11.1.1", 1000));
        c.earlier(t, earlier);
        TakeLog();
        t.clock.AdvanceMs(5000);  // well within the 30 s of the rule
        const PlayerID again = Addr("10.11.1.1", 1001);
        const std::vector<SentDatagram> reply = t.FeedAndTakeTo(again, Open(t.LearnCookie(again)));
        EXPECT_FALSE(t.peer.IsBanned("10.11.1.1"));
        EXPECT_EQ(TakeLog(),
                  c.logged != nullptr ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
        if (c.answered) {
            ASSERT_EQ(reply.size(), 1u);
            EXPECT_EQ(reply[0].bytes, (std::vector<uint8_t>{ID_CONN_OPEN_REPLY, 0}));
        } else {
            EXPECT_TRUE(reply.empty());
        }
    }
}

TEST(TransportAttack, OnlyTheFirstConnectionRequestOfASlotIsAnswered) {
    Target t;
    Player player(Addr("10.16.0.1", 4000));
    ASSERT_EQ(t.Feed(player.id, Open(t.LearnCookie(player.id))).size(), 1u);
    player.Answers(t);
    std::set<uint16_t> accepted;  // by number: the acceptance is resent while unacknowledged
    for (int i = 0; i < 250; ++i) {
        // The first one is taken on the answer to the ping it draws, the rest with an answer.
        if (i == 0)
            player.Say(t, {ID_CONN_REQUEST});
        else
            player.SayWithAnswer(t, {ID_CONN_REQUEST});
        t.Pass();
        for (const SentDatagram& d : t.TakeSent())
            for (const Message& m : channeltest::Decode(d.bytes).messages)
                if (!m.payload.empty() && m.payload[0] == ID_CONN_ACCEPTED) accepted.insert(m.number);
    }
    EXPECT_EQ(accepted.size(), 1u);
    EXPECT_EQ(t.peer.GetStatistics(player.id)->Rejections(Rejected::RepeatedRequest), 249u);
}

TEST(TransportAttack, AFullServerReportsOnceAnIntervalWithTheHalfOpenSlotsThatExpired) {
    Target t(2);
    // Both slots taken by open requests that go no further.
    for (int i = 1; i <= 2; ++i) {
        const PlayerID p = Addr(("10.17.0." + std::to_string(i)).c_str(), 1);
        t.Feed(p, Open(t.LearnCookie(p)));
    }
    TakeLog();
    auto refused = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const PlayerID p = Addr("10.17.1.1", uint16_t(100 + i));
            ASSERT_EQ(t.Feed(p, Open(t.LearnCookie(p)))[0].bytes,
                      (std::vector<uint8_t>{ID_CONN_NO_FREE_SLOT, 0}));
        }
    };
    refused(50);
    EXPECT_EQ(TakeLog(),
              std::vector<std::string>{"[connection] server full: 1 connection requests refused, 0 "
                                       "half-open connections expired since the last report"});
    // The half-open slots expire after 10 s; the next report, 10 s after the first, tells.
    for (int i = 0; i < 1001; ++i) t.Pass(10);
    EXPECT_EQ(TakeLog(),
              std::vector<std::string>{"[connection] server full: 49 connection requests refused, 2 "
                                       "half-open connections expired since the last report"});
    for (int i = 0; i < 1500; ++i) t.Pass(10);
    EXPECT_TRUE(TakeLog().empty());  // nothing refused since: nothing to report
}

// ---- flood limits ----------------------------------------------------------------------------------

TEST(TransportAttack, TwoMegabyteBurstIsRefusedWithinItsWindowAndCostsNothingElse) {
    Target t;
    Player player(Addr("10.12.0.1", 4000));
    player.Join(t);
    TakeLog();
    t.clock.AdvanceMs(1100);  // a window of its own
    const std::vector<uint8_t> payload(500, 210);
    // Each datagram carries his answer too, so all of it is his: a message and an answer each
    // (the answers count towards no limit).
    const uint16_t firstRefused = uint16_t(player.next + 2 * 501);
    for (uint32_t i = 0; i < 4096; ++i) player.SayWithAnswer(t, payload);
    // All of it within one millisecond: refused once the window holds 500 (the first message
    // still closed the window before), the connection kept. The refused ones are not taken as
    // received, and from 3000 numbers on the rest run past the hole limit as well.
    t.Pass();
    EXPECT_EQ(Drain(t.peer).size(), 501u);
    EXPECT_GE(t.peer.GetStatistics(player.id)->Rejections(Rejected::FloodLimit), 1000u);
    EXPECT_FALSE(t.peer.IsBanned("10.12.0.1"));
    EXPECT_TRUE(player.Connected(t));
    const std::vector<std::string> log = TakeLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].rfind("[warning] client exceeded 'messageslimit' 10.12.0.1:4000 ", 0), 0u);
    EXPECT_EQ(log[1].rfind("[warning] client exceeded 'messageholelimit' (2) 10.12.0.1:4000 ", 0), 0u);
    // Nothing refused was kept: resent once there is room again, a refused message is new. (The
    // first message after a full window still counts towards it, and is refused.)
    t.clock.AdvanceMs(1100);
    for (int resend = 0; resend < 3; ++resend) {
        Message again;
        again.number = firstRefused;
        again.payload = payload;
        t.Feed(player.id, DatagramBuilder().Add(again).Add(player.Pong(t.clock.NowUs())).Bytes());
    }
    t.Pass();
    EXPECT_EQ(Drain(t.peer).size(), 1u);
}

// Refused pieces of input, each in a datagram of its own, sent at a given rate.
struct BadInput {
    const char* name;
    std::function<std::vector<uint8_t>(uint16_t number)> datagram;
};

TEST(TransportAttack, BadSplitPiecesAndAckRangesAreDroppedWithFewLogLines) {
    const BadInput inputs[] = {
        {"split pieces",
         [](uint16_t n) {
             Message m;
             m.number = n;
             m.split = true;
             m.splitId = n;
             m.splitCount = 2;
             return DatagramBuilder().Add(m).Bytes();
         }},
        {"backwards acknowledgement ranges",
         [](uint16_t n) {
             return DatagramBuilder().Acks({{uint16_t(n + 10), n}}).Bytes();
         }},
    };
    for (const BadInput& input : inputs) {
        SCOPED_TRACE(input.name);
        Target t;
        Player player(Addr("10.13.0.1", 4000));
        player.Join(t);
        TakeLog();
        // A thousand a second for twenty seconds, from the player's address: whoever wrote them,
        // they cost their datagrams only, and a line or two per interval.
        for (uint32_t sent = 0; sent < 20000; ++sent) {
            t.Feed(player.id, input.datagram(uint16_t(sent)));
            if (sent % 10 == 9) t.PassAndAck(10, {&player});
        }
        EXPECT_FALSE(t.peer.IsBanned("10.13.0.1"));
        EXPECT_TRUE(player.Connected(t));
        player.Say(t, {210, 1});
        t.Pass();
        const std::vector<Got> got = Drain(t.peer);
        size_t notices = 0, game = 0;
        for (const Got& g : got) {
            notices += g.Id() == ID_PACKET_MODIFIED ? 1 : 0;
            game += g.Id() == 210 ? 1 : 0;
        }
        EXPECT_EQ(game, 1u);
        EXPECT_LE(notices, 2u);
        const std::vector<std::string> log = TakeLog();
        for (const std::string& line : log) std::printf("  log: %s\n", line.c_str());
        EXPECT_LE(log.size(), 8u);
    }
}

TEST(TransportAttack, BadInputBelowTheLimitLogsOnceAnIntervalWithACount) {
    Target t;
    Player player(Addr("10.14.0.1", 4000));
    player.Join(t);
    TakeLog();
    // 300 split pieces a second for 30 s: under the messages limit, so no ban; and no line each.
    Message piece;
    piece.split = true;
    piece.splitCount = 2;
    const std::vector<uint8_t> datagram = DatagramBuilder().Add(piece).Bytes();
    std::vector<Got> got;
    for (uint32_t i = 0; i < 9000; ++i) {
        t.Feed(player.id, datagram);
        if (i % 3 == 2) t.PassAndAck(10, {&player});
        for (Got& g : Drain(t.peer)) got.push_back(std::move(g));
    }
    EXPECT_FALSE(t.peer.IsBanned("10.14.0.1"));
    EXPECT_TRUE(player.Connected(t));
    size_t lines = 0, counts = 0, modifiedCounts = 0;
    for (const std::string& line : TakeLog()) {
        lines += line == "[warning] dropping a split packet from client" ? 1 : 0;
        counts += line.rfind("[warning] dropping a split packet: ", 0) == 0 ? 1 : 0;
        modifiedCounts += line.rfind("Packet was modified ", 0) == 0 ? 1 : 0;
    }
    size_t notices = 0;
    for (const Got& g : got) notices += g.Id() == ID_PACKET_MODIFIED ? 1 : 0;
    // One of each per 10 s, and the count of the rest.
    EXPECT_GE(lines, 3u);
    EXPECT_LE(lines, 4u);
    EXPECT_GE(counts, 2u);
    EXPECT_GE(notices, 3u);
    EXPECT_LE(notices, 4u);
    EXPECT_GE(modifiedCounts, 2u);
    EXPECT_GE(t.peer.GetStatistics(player.id)->Rejections(Rejected::RefusedSplit), 9000u);
}

// ---- forged datagrams on a player's connection ------------------------------------------------------
// Anyone can write a player's address and port on a datagram. One that breaks a limit, or makes
// no sense on an established connection, must cost itself only: the player is not banned, keeps
// his connection, and both ways keep working.

// The datagram of the report, as the server reads it once descrambled: a message numbered far
// ahead of any player's.
const std::vector<uint8_t> kReported = {0xE2, 0x00, 0x00, 0x88, 0x13};

struct Forgery {
    const char* name;
    std::function<std::vector<std::vector<uint8_t>>(Player&)> datagrams;
    Rejected counted;  // how the peer counts it
};

// Talks for 15 s, twice a second; true when every exchange went through.
bool KeepsTalking(Target& t, Player& player) {
    bool all = true;
    for (int i = 0; i < 30; ++i) {
        all = player.Talks(t, uint8_t(i)) && all;
        t.PassAndAck(480, {&player});
    }
    return all;
}

TEST(TransportAttack, ForgedDatagramsOnAPlayersConnectionCostThemselvesOnly) {
    const std::vector<uint8_t> accepted = {ID_CONN_ACCEPTED, 127, 0, 0, 1, 0x61, 0x1E, 0, 0, 1, 2, 3, 4};
    const Forgery forgeries[] = {
        // Acknowledgements in a datagram that proves nothing are not read at all.
        {"the reported datagram", [](Player&) { return std::vector<std::vector<uint8_t>>{kReported}; },
         Rejected::UnprovenAcks},
        {"a message number past the hole limit",
         [](Player& p) {
             return std::vector<std::vector<uint8_t>>{Player::Datagram(uint16_t(p.next + 3001), {210})};
         },
         Rejected::FloodLimit},
        {"a message number behind the hole limit",
         [](Player& p) {
             return std::vector<std::vector<uint8_t>>{Player::Datagram(uint16_t(p.next - 3001), {210})};
         },
         Rejected::FloodLimit},
        {"an acknowledgement range wider than the hole limit",
         [](Player&) {
             return std::vector<std::vector<uint8_t>>{DatagramBuilder().Acks({{20000, 23001}}).Bytes()};
         },
         Rejected::UnprovenAcks},
        {"acknowledgements of numbers never sent",
         [](Player&) {
             return std::vector<std::vector<uint8_t>>{
                 DatagramBuilder().Acks({{20000, 22000}, {30000, 32000}}).Bytes()};
         },
         Rejected::UnprovenAcks},
        // Far beyond the player's numbers: it waits for a proof that never comes.
        {"a closing notice numbered far ahead",
         [](Player& p) {
             return std::vector<std::vector<uint8_t>>{
                 Player::Datagram(uint16_t(p.next + 1000), {ID_CONN_CLOSED})};
         },
         Rejected::UnprovenMessage},
        // With the very number the player would have used next.
        {"a connection acceptance out of turn",
         [&](Player& p) { return std::vector<std::vector<uint8_t>>{Player::Datagram(p.next++, accepted)}; },
         Rejected::OutOfTurn},
    };
    for (const Forgery& f : forgeries) {
        SCOPED_TRACE(f.name);
        Target t;
        Player player(Addr("10.18.0.1", 4000));
        player.Join(t);
        for (const std::vector<uint8_t>& d : f.datagrams(player)) t.Feed(player.id, d);
        EXPECT_TRUE(KeepsTalking(t, player));
        EXPECT_FALSE(t.peer.IsBanned("10.18.0.1"));
        EXPECT_TRUE(player.Connected(t));
        EXPECT_GE(t.peer.GetStatistics(player.id)->Rejections(f.counted), 1u);
        TakeLog();
    }
}

TEST(TransportAttack, TheReportedDatagramFromEveryPortOfAPlayersAddress) {
    Target t;
    Player player(Addr("10.18.1.1", 45000));
    player.Join(t);
    for (uint32_t port = 32768; port <= 60999; ++port) t.Feed(Addr("10.18.1.1", uint16_t(port)), kReported);
    EXPECT_TRUE(KeepsTalking(t, player));
    EXPECT_FALSE(t.peer.IsBanned("10.18.1.1"));
    EXPECT_TRUE(player.Connected(t));
    // On his own port it proves nothing, so its acknowledgements are not even read.
    EXPECT_GE(t.peer.GetStatistics(player.id)->Rejections(Rejected::UnprovenAcks), 1u);
    EXPECT_EQ(t.Rejections(Rejected::OtherUnconnected), 60999u - 32768);
}

TEST(TransportAttack, RandomJunkFromAPlayersAddressLeavesHimTalking) {
    Target t;
    Player player(Addr("10.18.2.1", 4000));
    player.Join(t);
    std::mt19937 rng(47);
    // Five datagrams a second of 2 to 512 random bytes for four minutes, the player talking
    // twice a second meanwhile.
    uint32_t failed = 0;
    for (int i = 0; i < 1200; ++i) {
        std::vector<uint8_t> junk(2 + rng() % 511);
        for (uint8_t& b : junk) b = uint8_t(rng());
        t.Feed(player.id, junk);
        if (i % 2 == 0 && !player.Talks(t, uint8_t(i))) ++failed;
        t.PassAndAck(i % 2 == 0 ? 180 : 200, {&player});
    }
    EXPECT_EQ(failed, 0u);
    EXPECT_FALSE(t.peer.IsBanned("10.18.2.1"));
    EXPECT_TRUE(player.Connected(t));
    EXPECT_GT(t.peer.GetStatistics(player.id)->Rejections(Rejected::FloodLimit), 0u);
    TakeLog();
}

// ---- the queue to the game --------------------------------------------------------------------------

TEST(TransportAttack, GameThatFallsBehindDropsCountsAndLogsOnce) {
    TransportSettings caps;
    caps.SetIncomingQueueCapBytes(64 * 1024);
    caps.SetIncomingTotalCapBytes(100 * 1024);
    Target t;
    t.peer.SetTransportSettings(&caps);
    Player a(Addr("10.15.0.1", 1)), b(Addr("10.15.0.2", 1));
    a.Join(t);
    b.Join(t);
    TakeLog();
    // Nobody takes anything while both say 400 messages a second.
    for (int second = 0; second < 3; ++second)
        for (int i = 0; i < 400; ++i) {
            a.Say(t, {210, uint8_t(i)});
            b.Say(t, std::vector<uint8_t>(300, 211));
            if (i % 4 == 3) t.PassAndAck(10, {&a, &b});
        }
    EXPECT_LE(t.peer.QueuedIncomingBytes(), 100u * 1024);
    EXPECT_GT(t.Rejections(Rejected::GameBehind), 0u);
    std::vector<std::string> log = TakeLog();
    EXPECT_EQ(log.size(), 2u);  // the game behind; b over its share
    // b stayed over its share for more than 5 s: closed. a never was over its own.
    for (int i = 0; i < 300; ++i) {
        b.Say(t, std::vector<uint8_t>(300, 211));
        t.PassAndAck(20, {&a, &b});
    }
    EXPECT_FALSE(b.Connected(t));
    EXPECT_TRUE(a.Connected(t));
    EXPECT_EQ(t.Rejections(Rejected::KickedGameBehind), 1u);
    // Once the game catches up, what was queued is handed over in order and the shares are back.
    size_t got = Drain(t.peer).size();
    EXPECT_GT(got, 100u);
    EXPECT_EQ(t.peer.QueuedIncomingBytes(), 0u);
}

}  // namespace
}  // namespace velt
