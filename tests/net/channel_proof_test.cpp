// The server's channel against a forger who writes a player's address on datagrams but does not
// see the traffic: he knows neither the player's message numbers nor the tokens of our pings. The
// player here is a client as the wire has it: he numbers his messages in order, resends what is
// not acknowledged, and answers each ping in the next datagram he sends. Whatever the forger
// sends, nothing of his runs but movement reports next to the player's numbers, and every line of
// the player's is delivered once, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "common/LittleEndian.h"
#include "tests/net/channel_test_util.h"

using namespace velt;
using namespace velt::channeltest;

namespace {

constexpr uint8_t kForged = 0xEE;
constexpr uint8_t kOwn = 0x01;
constexpr uint8_t kSync = ID_PLAYER_SYNC;
constexpr uint64_t kStepUs = 1000;

Message Numbered(uint16_t number, MessageReliability r, std::vector<uint8_t> payload, uint16_t index = 0) {
    Message m;
    m.number = number;
    m.reliability = r;
    m.payload = std::move(payload);
    m.index = index;
    return m;
}

Message Pong(uint16_t number, uint32_t token) {
    return Numbered(number, RELIABILITY_UNRELIABLE,
                    {ID_INTERNAL_PONG, uint8_t(token), uint8_t(token >> 8), uint8_t(token >> 16),
                     uint8_t(token >> 24), 0, 0, 0, 0});
}

const TransportSettings& GameSettings() {
    static TransportSettings settings;
    static const bool marked = (settings.AllowUnproven(kSync), true);
    (void)marked;
    return settings;
}

// A server channel and the player it serves, in steps of a millisecond. Each step the server sends
// what it has (acknowledgements, pings), and the player sends one datagram with what he has:
// resends that are due, his new messages, and the answer to a ping that came since his last one.
struct Link {
    ReliabilityChannel ch{WireRole::Server, kT0, GameSettings()};
    uint64_t t = kT0 + 1000;
    uint16_t next = 0;
    uint16_t lines = 0;
    uint16_t syncs = 0;
    uint64_t resendUs = 30000;
    bool loseNext = false;  // the player's next datagram is lost on the way
    // Our own clients echo the last token heard again in each datagram with reliable messages.
    bool echoes = false;
    uint32_t lastToken = 0;
    bool heard = false;
    struct Unacked {
        Message m;
        uint64_t due;
    };
    std::map<uint16_t, Unacked> unacked;
    std::vector<Message> queued;
    std::vector<uint32_t> pings;  // tokens of pings that reached him since his last datagram
    uint32_t probes = 0;          // pings the server sent
    std::vector<std::vector<uint8_t>> got;

    Link() { ch.SetTimeoutTime(10000); }

    void Feed(const std::vector<uint8_t>& datagram) {
        channeltest::Feed(ch, datagram, t);
        Collect();
    }
    void Collect() {
        for (auto& m : Drain(ch)) got.push_back(std::move(m));
    }
    // What the server sends now: pings when it wants proof, acknowledgements.
    void ServerTurn() {
        ch.ServeHeld(kPeer, t);
        if (ch.WantsProbe(t)) {
            pings.push_back(ch.IssueProbeToken(t));
            ++probes;
        }
        CaptureSender out;
        ch.Update(out, kPeer, kMtu, t);
        for (const auto& d : out.datagrams)
            for (auto [min, max] : Decode(d).acks)
                for (uint32_t n = min; n <= max; ++n) unacked.erase(uint16_t(n));
        Collect();
    }
    void PlayerTurn() {
        DatagramBuilder d;
        bool any = false;
        bool reliable = false;
        for (auto& [number, u] : unacked) {
            if (u.due > t) continue;
            d.Add(u.m);
            u.due = t + resendUs;
            any = reliable = true;
        }
        for (Message& m : queued) {
            if (m.reliability != RELIABILITY_UNRELIABLE &&
                m.reliability != RELIABILITY_UNRELIABLE_SEQUENCED) {
                unacked[m.number] = Unacked{m, t + resendUs};
                reliable = true;
            }
            d.Add(m);
            any = true;
        }
        queued.clear();
        if (!pings.empty()) {
            lastToken = pings.back();
            heard = true;
            d.Add(Pong(next++, pings.back()));
            pings.clear();
            any = true;
        } else if (echoes && heard && reliable) {
            d.Add(Pong(next++, lastToken));
        }
        if (!any) return;
        if (loseNext)
            loseNext = false;
        else
            Feed(d.Bytes());
    }
    void Step() {
        ServerTurn();
        PlayerTurn();
        t += kStepUs;
    }
    void Says() {
        queued.push_back(Numbered(next++, RELIABILITY_RELIABLE_ORDERED,
                                  {kOwn, uint8_t(lines), uint8_t(lines >> 8)}, lines));
        ++lines;
    }
    void Moves() {
        Message m = Numbered(next++, RELIABILITY_UNRELIABLE_SEQUENCED, {kSync, 0, 1, 2}, syncs++);
        m.channel = 1;
        queued.push_back(m);
    }
    void Run(uint32_t steps) {
        for (uint32_t i = 0; i < steps; ++i) Step();
    }
    // Steps until every line of his is delivered, at most limit; the steps it took.
    uint32_t RunUntilHeard(uint32_t limit) {
        uint32_t steps = 0;
        while (Count(kOwn) < lines && steps < limit) {
            Step();
            ++steps;
        }
        return steps;
    }

    uint32_t Count(uint8_t tag) const {
        return uint32_t(std::count_if(got.begin(), got.end(), [&](const auto& m) { return m[0] == tag; }));
    }
    // The player's lines, in the order they were delivered, are 0, 1, 2, ..., each once.
    bool OwnLinesInOrder() const {
        uint16_t expected = 0;
        for (const auto& m : got) {
            if (m[0] != kOwn) continue;
            if (m.size() < 3 || uint16_t(m[1] | m[2] << 8) != expected++) return false;
        }
        return expected == lines;
    }
};

// A joined player: his first messages proven, a round trip measured.
void Join(Link& link) {
    link.Says();
    link.Run(10);
    link.ch.SetPing(1);
    ASSERT_TRUE(link.OwnLinesInOrder());
}

struct Shape {
    const char* name;
    uint32_t perDatagram;
    MessageReliability reliability;
    uint8_t tag;
    bool echoes;  // the player is one of our clients
};

// The forger's datagrams: K messages at consecutive numbers from each start, the starts a comb over
// the whole number space in shuffled order, a few datagrams each millisecond while the player talks
// and moves. Includes starts on the very numbers the player is about to use.
TEST(ChannelProof, ASprayOverEveryNumberRunsNothingAndCostsThePlayerNothing) {
    const Shape shapes[] = {
        {"console lines, one a datagram", 1, RELIABILITY_RELIABLE, 201, false},
        {"console lines, eight a datagram", 8, RELIABILITY_RELIABLE_ORDERED, 201, false},
        {"unreliable calls", 8, RELIABILITY_UNRELIABLE, ID_RPC_CALL, false},
        {"closing notices", 1, RELIABILITY_UNRELIABLE, ID_CONN_CLOSED, false},
        {"console lines, one a datagram, a player who echoes", 1, RELIABILITY_RELIABLE, 201, true},
        {"console lines, eight a datagram, a player who echoes", 8, RELIABILITY_RELIABLE_ORDERED, 201, true},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Link link;
        link.echoes = shape.echoes;
        Join(link);
        std::vector<uint16_t> starts(65536);
        for (uint32_t i = 0; i < starts.size(); ++i) starts[i] = uint16_t(i);
        std::shuffle(starts.begin(), starts.end(), std::mt19937(7));
        size_t sent = 0;
        for (uint32_t step = 0; sent < starts.size(); ++step) {
            if (step % 20 == 0) link.Says();
            if (step % 7 == 0) link.Moves();
            for (int k = 0; k < 24 && sent < starts.size(); ++k, ++sent) {
                DatagramBuilder d;
                for (uint32_t i = 0; i < shape.perDatagram; ++i)
                    d.Add(Numbered(uint16_t(starts[sent] + i), shape.reliability,
                                   {shape.tag, kForged, uint8_t(i)}, uint16_t(i)));
                link.Feed(d.Bytes());
            }
            link.Step();
        }
        for (int i = 0; i < 5; ++i) {
            link.Says();
            link.Run(40);
        }
        link.Run(500);
        EXPECT_EQ(std::count_if(link.got.begin(), link.got.end(),
                                [](const auto& m) {
                                    return m[0] != ID_INTERNAL_PONG && m.size() > 1 && m[1] == kForged;
                                }),
                  0);
        EXPECT_TRUE(link.OwnLinesInOrder()) << link.Count(kOwn) << " of " << link.lines;
        EXPECT_TRUE(link.unacked.empty());
    }
}

// A forged message under the number the player is about to use, sent before his own: neither runs
// on the answer to the next ping (two messages under one number), his own resend inside one of his
// answering datagrams settles it, and the forged one never runs.
TEST(ChannelProof, TheNumberThePlayerIsAboutToUseIsSettledByHisResend) {
    Link link;
    Join(link);
    link.Feed(DatagramBuilder().Add(Numbered(link.next, RELIABILITY_RELIABLE, {201, kForged})).Bytes());
    link.Says();
    link.PlayerTurn();  // before any ping reached him
    link.Run(5);
    EXPECT_EQ(link.Count(kOwn), 1u) << "taken before his resend";
    EXPECT_EQ(link.Count(201), 0u);
    // His resends, every 30 ms, until one leaves with an answer: a ping reaches him in the same
    // millisecond about one time in four, so a few of them, rarely a dozen.
    EXPECT_LT(link.RunUntilHeard(3000), 1000u);
    link.Run(100);
    EXPECT_TRUE(link.OwnLinesInOrder());
    EXPECT_EQ(link.Count(201), 0u);
    EXPECT_GE(link.ch.GetStatistics(true).Rejections(Rejected::UnprovenMessage), 2u);
}

// His datagram lost on the way: the number is a hole once he proves a later one. Whatever then
// comes under it alone (a stranger's guess) waits; his resend with an answer is taken.
TEST(ChannelProof, ALostMessageIsTakenOnlyFromHisResend) {
    Link link;
    Join(link);
    const uint16_t lost = link.next;
    link.Says();
    link.loseNext = true;
    link.Step();
    link.Says();  // waits for proof, which shows the number before it used
    link.Run(3);
    link.Feed(DatagramBuilder().Add(Numbered(lost, RELIABILITY_RELIABLE, {201, kForged})).Bytes());
    link.Run(3);
    EXPECT_EQ(link.Count(201), 0u);
    EXPECT_EQ(link.Count(kOwn), 1u) << "his second line waits for the first";
    EXPECT_LT(link.RunUntilHeard(3000), 1000u);
    link.Run(100);
    EXPECT_EQ(link.Count(201), 0u);
    EXPECT_TRUE(link.OwnLinesInOrder());
}

// His datagram of two messages lost on the way, and a stranger's guess under the first of its
// numbers before his next answer: the answer proves that number, but the guess waits beside a
// number that never came, and goes unacknowledged. His resend is taken; had the guess been taken,
// the acknowledgement would have kept him from resending his line, and his later lines would have
// waited for it.
TEST(ChannelProof, AGuessIntoHisLostDatagramIsNotTakenForHis) {
    for (bool echoes : {false, true}) {
        SCOPED_TRACE(echoes ? "a player who echoes" : "a game client");
        Link link;
        link.echoes = echoes;
        Join(link);
        const uint16_t first = link.next;
        link.Says();
        if (!echoes) link.Says();  // ours ends the datagram with the echo instead
        link.loseNext = true;
        link.Step();
        link.Feed(DatagramBuilder().Add(Numbered(first, RELIABILITY_RELIABLE, {201, kForged})).Bytes());
        link.Says();
        EXPECT_LT(link.RunUntilHeard(3000), 1000u);
        link.Run(100);
        EXPECT_EQ(link.Count(201), 0u);
        EXPECT_TRUE(link.OwnLinesInOrder()) << link.Count(kOwn) << " of " << link.lines;
        EXPECT_TRUE(link.unacked.empty());
    }
}

// One of our clients echoes the last token again in each datagram with reliable messages: his
// lines are taken as they come, with no ping between, his lost line at its first resend, and a
// forged copy under the number he is about to use is settled by his datagram alone. The echo
// measures no round trip.
TEST(ChannelProof, AClientThatEchoesTheTokenIsTakenAsItSends) {
    Link link;
    link.echoes = true;
    Join(link);
    const uint32_t probesBefore = link.probes;
    for (int i = 0; i < 20; ++i) {
        link.Says();
        link.Step();
        EXPECT_EQ(link.Count(kOwn), link.lines) << "line " << i << " waited";
    }
    EXPECT_EQ(link.probes, probesBefore) << "pings sent";

    link.Says();
    link.loseNext = true;
    link.Step();
    link.Says();
    link.Step();
    EXPECT_EQ(link.Count(kOwn), link.lines - 2);
    link.Run(31);  // his resend, 30 ms later
    EXPECT_TRUE(link.OwnLinesInOrder());

    link.Feed(DatagramBuilder().Add(Numbered(link.next, RELIABILITY_RELIABLE, {201, kForged})).Bytes());
    link.Says();
    link.Step();
    EXPECT_TRUE(link.OwnLinesInOrder());
    link.Run(100);
    EXPECT_EQ(link.Count(201), 0u);
    EXPECT_TRUE(link.OwnLinesInOrder());

    uint32_t sentMs = 0;
    const uint32_t token = link.ch.IssueProbeToken(link.t);
    EXPECT_TRUE(link.ch.MeasureProbe(token, sentMs));
    EXPECT_FALSE(link.ch.MeasureProbe(token, sentMs)) << "an echo measured the wait";
    EXPECT_TRUE(link.ch.ProbeSentAt(token, sentMs)) << "and still proves";
}

// The client's side of the echo: a datagram with a reliable message ends with the last token heard,
// numbered after everything given out before it; one without, or with an answer of its own, has no
// echo; nor has any before the first ping.
TEST(ChannelProof, OurClientEchoesTheLastTokenWithItsReliableMessages) {
    ReliabilityChannel c{WireRole::Client, kT0, GameSettings()};
    uint64_t t = kT0 + 1000;
    auto send = [&](std::vector<uint8_t> payload, MessageReliability r) {
        c.SendCopy(payload.data(), uint32_t(payload.size() * 8), HIGH_PRIORITY_LEVEL, r, 0, kMtu, t);
    };
    auto datagram = [&] {
        CaptureSender out;
        t += 10000;
        c.Update(out, kPeer, kMtu, t);
        EXPECT_EQ(out.datagrams.size(), 1u);
        return out.datagrams.empty() ? Decoded{} : Decode(out.datagrams[0]);
    };
    auto echoes = [](const Decoded& d) {
        uint32_t n = 0;
        for (const Message& m : d.messages) n += !m.payload.empty() && m.payload[0] == ID_INTERNAL_PONG;
        return n;
    };

    send({kOwn, 1}, RELIABILITY_RELIABLE_ORDERED);
    EXPECT_EQ(echoes(datagram()), 0u) << "before any ping";

    c.HeardPing(0xA1B2C3D4u, t);
    send({kOwn, 2}, RELIABILITY_RELIABLE_ORDERED);
    send({kSync, 3}, RELIABILITY_UNRELIABLE_SEQUENCED);
    const Decoded d = datagram();
    ASSERT_EQ(d.messages.size(), 3u);
    const Message& echo = d.messages.back();
    ASSERT_EQ(echo.payload.size(), 9u);
    EXPECT_EQ(echo.payload[0], ID_INTERNAL_PONG);
    EXPECT_EQ(ReadU32(echo.payload.data() + 1), 0xA1B2C3D4u);
    for (size_t i = 0; i + 1 < d.messages.size(); ++i)
        EXPECT_GT(int16_t(uint16_t(echo.number - d.messages[i].number)), 0);

    send({kSync, 4}, RELIABILITY_UNRELIABLE_SEQUENCED);
    EXPECT_EQ(echoes(datagram()), 0u) << "nothing reliable";

    const uint8_t pong[9] = {ID_INTERNAL_PONG, 1, 2, 3, 4, 0, 0, 0, 0};
    c.SendCopy(pong, 72, SYSTEM_PRIORITY_LEVEL, RELIABILITY_UNRELIABLE, 0, kMtu, t);
    send({kOwn, 5}, RELIABILITY_RELIABLE_ORDERED);
    EXPECT_EQ(echoes(datagram()), 1u) << "an answer of its own";

    c.Reset(t);
    send({kOwn, 6}, RELIABILITY_RELIABLE_ORDERED);
    EXPECT_EQ(echoes(datagram()), 0u) << "a new connection before any ping";
}

// A lost movement report leaves a hole that nothing fills. His numbers run on (reports and answers
// to pings, a few hundred a second, as during a spray): the hole is given up long before they reach
// the hole limit past it, and nothing of his reads as a breach.
TEST(ChannelProof, AHoleNothingFillsDoesNotTurnHisNumbersIntoABreach) {
    Link link;
    Join(link);
    link.Moves();
    link.loseNext = true;
    link.Step();
    uint32_t mostWaiting = 0;
    for (int i = 0; i < 12000; ++i) {
        if (i % 3 == 0) link.Moves();
        if (i % 50 == 0) link.Says();
        link.Step();
        mostWaiting = std::max(mostWaiting, link.lines - link.Count(kOwn));
    }
    EXPECT_GT(link.next, 3200u);
    EXPECT_LE(mostWaiting, 2u) << "lines held up";
    EXPECT_TRUE(link.OwnLinesInOrder()) << link.Count(kOwn) << " of " << link.lines;
}

// A datagram that came before the answer with a number beyond it goes whole, even its message
// under a number the player uses later.
TEST(ChannelProof, ADatagramAheadOfTheAnswerGoesWhole) {
    Link link;
    Join(link);
    DatagramBuilder d;
    for (uint16_t i = 0; i < 8; ++i)
        d.Add(Numbered(uint16_t(link.next + i), RELIABILITY_RELIABLE, {201, kForged}));
    link.Feed(d.Bytes());
    EXPECT_EQ(link.ch.MessagesAwaitingProof(), 8u);
    link.Run(3);
    EXPECT_EQ(link.ch.MessagesAwaitingProof(), 0u);
    for (int i = 0; i < 8; ++i) link.Says();
    link.Run(10);
    EXPECT_EQ(link.Count(201), 0u);
    EXPECT_TRUE(link.OwnLinesInOrder());
    const NetworkStatistics stats = link.ch.GetStatistics(true);
    EXPECT_EQ(stats.Rejections(Rejected::UnprovenMessage) + stats.Rejections(Rejected::RivalMessage), 8u);
}

// A datagram with a message under a number the player proved holds another: none of it is his.
TEST(ChannelProof, ARivalOfAProvenMessageTakesItsDatagramDown) {
    Link link;
    Join(link);
    link.Says();
    link.Run(5);
    const uint16_t his = uint16_t(link.next - 2);  // his line (the pong after it is next - 1)
    link.Feed(DatagramBuilder()
                  .Add(Numbered(his, RELIABILITY_RELIABLE, {201, kForged}))
                  .Add(Numbered(link.next, RELIABILITY_RELIABLE, {201, kForged}))
                  .Bytes());
    EXPECT_EQ(link.ch.MessagesAwaitingProof(), 0u);
    EXPECT_EQ(link.Count(201), 0u);
}

// Movement reports run at once next to his proven numbers; a stranger's far off waits like any
// message, and one with an index far ahead of his does not make his own read as stale.
TEST(ChannelProof, MovementReportsRunNextToHisNumbersAndAStrangersLeapHoldsUpNone) {
    Link link;
    Join(link);
    link.Moves();
    link.PlayerTurn();
    EXPECT_EQ(link.Count(kSync), 1u) << "a report next to his numbers waits for nothing";

    Message far = Numbered(uint16_t(link.next + 1000), RELIABILITY_UNRELIABLE_SEQUENCED, {kSync, kForged}, 1);
    far.channel = 1;
    link.Feed(DatagramBuilder().Add(far).Bytes());
    EXPECT_EQ(link.ch.MessagesAwaitingProof(), 1u);

    Message leap =
        Numbered(uint16_t(link.next + 2), RELIABILITY_UNRELIABLE_SEQUENCED, {kSync, kForged}, 30000);
    leap.channel = 1;
    link.Feed(DatagramBuilder().Add(leap).Bytes());
    link.Run(3);
    const uint32_t before = link.Count(kSync);
    for (int i = 0; i < 20; ++i) {
        link.Moves();
        link.Step();
    }
    uint32_t own = 0;
    for (const auto& m : link.got) own += m[0] == kSync && m[1] != kForged;
    EXPECT_EQ(link.Count(kSync) - before, 20u);
    EXPECT_EQ(own, 21u);
}

// A closing notice is taken on proof, or when its sender falls silent after it; a stranger's,
// while the player goes on answering, never.
TEST(ChannelProof, AClosingNoticeNeedsProofOrTheSendersSilence) {
    {
        Link link;
        Join(link);
        link.queued.push_back(Numbered(link.next++, RELIABILITY_UNRELIABLE, {ID_CONN_CLOSED}));
        link.Run(5);
        EXPECT_EQ(link.Count(ID_CONN_CLOSED), 1u) << "proven";
    }
    {
        Link link;
        Join(link);
        link.Feed(
            DatagramBuilder().Add(Numbered(link.next++, RELIABILITY_UNRELIABLE, {ID_CONN_CLOSED})).Bytes());
        // He is gone: nothing answers the pings.
        for (int i = 0; i < 1000; ++i) {
            link.ServerTurn();
            link.pings.clear();
            link.t += kStepUs;
        }
        EXPECT_EQ(link.Count(ID_CONN_CLOSED), 1u) << "after his silence";
    }
    {
        Link link;
        Join(link);
        link.Feed(DatagramBuilder()
                      .Add(Numbered(uint16_t(link.next + 3), RELIABILITY_UNRELIABLE, {ID_CONN_CLOSED}))
                      .Bytes());
        link.Run(1000);
        link.Says();
        link.Run(4000);
        EXPECT_EQ(link.Count(ID_CONN_CLOSED), 0u) << "a stranger's";
        EXPECT_TRUE(link.OwnLinesInOrder());
    }
}

// Pings go once a round trip while something waits, and not at all while nothing does; what
// nobody proves goes after a while, unacknowledged.
TEST(ChannelProof, ProbesGoWhileSomethingWaitsAndUnprovenMessagesExpire) {
    Link link;
    Join(link);
    link.Run(2000);
    EXPECT_FALSE(link.ch.WantsProbe(link.t));
    link.Feed(DatagramBuilder()
                  .Add(Numbered(uint16_t(link.next + 500), RELIABILITY_RELIABLE, {201, kForged}))
                  .Bytes());
    EXPECT_TRUE(link.ch.WantsProbe(link.t));
    link.ch.IssueProbeToken(link.t);
    EXPECT_FALSE(link.ch.WantsProbe(link.t + 5000)) << "the answer is on its way";
    link.t += 4000000;
    link.ch.ServeHeld(kPeer, link.t);
    EXPECT_EQ(link.ch.MessagesAwaitingProof(), 0u);
    CaptureSender out;
    link.ch.Update(out, kPeer, kMtu, link.t);
    for (const auto& d : out.datagrams) EXPECT_TRUE(Decode(d).acks.empty());
    EXPECT_EQ(link.Count(201), 0u);
}

// Acknowledgements swept over the whole number space, one range of the hole limit's width per
// datagram: each names numbers the server never sent, so nothing else in those datagrams is taken.
// A real acknowledgement still works.
TEST(ChannelProof, AcksOfNumbersNeverSentReleaseNothing) {
    Link link;
    Join(link);
    for (int i = 0; i < 50; ++i) {
        const uint8_t b = uint8_t(i);
        link.ch.Send(const_cast<uint8_t*>(&b), 8, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE, 0, true, kMtu,
                     link.t);
    }
    CaptureSender out;
    link.ch.Update(out, kPeer, kMtu, link.t);
    const uint32_t waiting = link.ch.GetStatistics(false).messagesWaitingForAck;
    ASSERT_EQ(waiting, 50u);
    uint32_t datagrams = 0;
    for (uint32_t first = 0; first < 65536; first += 2979, ++datagrams) {
        const uint16_t last = uint16_t(std::min<uint32_t>(first + 2978, 65535));
        link.Feed(DatagramBuilder()
                      .Acks({{uint16_t(first), last}})
                      .Add(Numbered(link.next, RELIABILITY_RELIABLE, {201, kForged}))
                      .Bytes());
    }
    EXPECT_EQ(link.ch.GetStatistics(false).messagesWaitingForAck, waiting);
    EXPECT_EQ(link.ch.GetStatistics(true).Rejections(Rejected::AckOfUnsentNumber), datagrams);
    EXPECT_EQ(link.ch.MessagesAwaitingProof(), 0u);
    EXPECT_EQ(link.Count(201), 0u);
    link.Feed(DatagramBuilder().Acks({{0, 49}}).Bytes());
    EXPECT_EQ(link.ch.GetStatistics(false).messagesWaitingForAck, 0u);
}

}  // namespace
