// The server's channel takes a datagram as its player's only when it answers one of our pings,
// or, without one, on the word of the next datagram that does. First the rules, with datagrams
// made by hand; then what a player whose client sends as the game's does, over a link that loses
// datagrams, gets out of them beside a server that takes everything (as before the proof), and
// what a forger who writes his address on datagrams but does not see the traffic gets: nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "common/LittleEndian.h"
#include "net/wire/ReliabilityChannelInternal.h"
#include "tests/net/channel_test_util.h"
#include "tests/net/game_link_scenario.h"

using namespace velt;
using namespace velt::channeltest;

namespace {

constexpr uint8_t kReport = ID_PLAYER_SYNC;

const TransportSettings& ReportSettings() {
    static TransportSettings settings;
    static const bool marked = (settings.MarkMovementReport(kReport), true);
    (void)marked;
    return settings;
}

Message Numbered(uint16_t number, MessageReliability r, std::vector<uint8_t> payload, uint16_t index = 0) {
    Message m;
    m.number = number;
    m.reliability = r;
    m.payload = std::move(payload);
    m.index = index;
    return m;
}

std::vector<uint8_t> Line(uint8_t n) { return {ID_RPC_CALL, 101, n, 0, 0, 0}; }

// A server channel and its player's side, made by hand: the pings the channel writes are read
// off its datagrams, and answered (or not) in datagrams built here.
struct Server {
    explicit Server(const TransportSettings& settings = ReportSettings())
        : ch(WireRole::Server, kT0, settings) {}
    ReliabilityChannel ch;
    // Late enough for the channel to have earned the credit for a datagram.
    uint64_t t = kT0 + 100000;
    std::vector<uint32_t> tokens;       // of the pings it sent, oldest first
    std::vector<uint16_t> reliableOut;  // numbers of its reliable messages sent

    // Runs the channel's Update at t + ms; keeps the tokens of the pings it wrote.
    void Tick(uint64_t ms = 1) {
        t += ms * 1000;
        ch.ServeHeld(kPeer, t);
        CaptureSender out;
        ch.Update(out, kPeer, kMtu, t);
        for (const auto& d : out.datagrams)
            for (const Message& m : Decode(d).messages) {
                if (m.payload.size() == 5 && m.payload[0] == ID_INTERNAL_PING)
                    tokens.push_back(ReadU32(&m.payload[1]));
                if (m.reliability >= RELIABILITY_RELIABLE) reliableOut.push_back(m.number);
            }
    }
    // A fresh ping's token.
    uint32_t Ping() {
        const size_t before = tokens.size();
        ch.RequestPing(t);
        Tick();
        EXPECT_EQ(tokens.size(), before + 1);
        return tokens.empty() ? 0 : tokens.back();
    }
    Message Answer(uint16_t number, uint32_t token, uint32_t clockMs = 0) {
        if (clockMs == 0) clockMs = uint32_t(t / 1000) + 777;
        std::vector<uint8_t> pong(9);
        pong[0] = ID_INTERNAL_PONG;
        WriteU32(&pong[1], token);
        WriteU32(&pong[5], clockMs);
        return Numbered(number, RELIABILITY_UNRELIABLE, pong);
    }
    void Feed(const DatagramBuilder& d) { channeltest::Feed(ch, d.Bytes(), t); }
    // His first datagrams: a line each, with the answer to a ping, as the game's client sends them
    // (so that the channel knows him for a client that proves its own). Returns his next number.
    uint16_t Chat(int datagrams = 16) {
        uint16_t next = 0;
        for (int i = 0; i < datagrams; ++i, next += 2)
            Feed(DatagramBuilder()
                     .Add(Numbered(next, RELIABILITY_RELIABLE, Line(0)))
                     .Add(Answer(uint16_t(next + 1), Ping())));
        Game();
        return next;
    }
    std::vector<std::vector<uint8_t>> Taken() { return Drain(ch); }
    // Game messages taken, answers to pings left out.
    std::vector<std::vector<uint8_t>> Game() {
        std::vector<std::vector<uint8_t>> out;
        for (auto& m : Drain(ch))
            if (m[0] != ID_INTERNAL_PONG) out.push_back(std::move(m));
        return out;
    }
};

TEST(ChannelProof, ADatagramWithAnAnswerIsTakenWholeAndItsAnswerAcknowledges) {
    Server s;
    // A reliable message of the server's goes with a ping.
    const uint8_t hello[] = {ID_RPC_CALL, 1, 2};
    s.ch.SendCopy(hello, 24, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE, 0, kMtu, s.t);
    s.Tick();
    ASSERT_EQ(s.tokens.size(), 1u);
    ASSERT_TRUE(s.ch.AreMessagesAwaitingAck());

    // His acknowledgement without an answer is not taken: anyone could have written it.
    s.Feed(DatagramBuilder().Acks({{s.reliableOut[0], s.reliableOut[0]}}));
    EXPECT_TRUE(s.ch.AreMessagesAwaitingAck());
    // His line with the answer is his, and the answer shows the server's datagram arrived.
    s.Feed(DatagramBuilder().Add(Numbered(0, RELIABILITY_RELIABLE, Line(1))).Add(s.Answer(1, s.tokens[0])));
    EXPECT_EQ(s.Game(), std::vector<std::vector<uint8_t>>{Line(1)});
    EXPECT_FALSE(s.ch.AreMessagesAwaitingAck());
    EXPECT_TRUE(s.ch.AreAcksWaiting()) << "his line is acknowledged";
}

TEST(ChannelProof, WhatCameWithoutAnAnswerWaitsForTheNextDatagramThatHasOne) {
    Server s;
    const uint32_t token = s.Ping();
    s.Feed(DatagramBuilder().Add(Numbered(0, RELIABILITY_RELIABLE, Line(1))));
    s.Feed(DatagramBuilder().Add(Numbered(1, RELIABILITY_RELIABLE, Line(2))));
    EXPECT_TRUE(s.Game().empty());
    EXPECT_FALSE(s.ch.AreAcksWaiting()) << "nothing unproven is acknowledged";
    EXPECT_EQ(s.ch.MessagesAwaitingProof(), 2u);
    s.Feed(DatagramBuilder().Add(s.Answer(2, token)));
    EXPECT_EQ(s.Game(), (std::vector<std::vector<uint8_t>>{Line(1), Line(2)}));
    EXPECT_EQ(s.ch.MessagesAwaitingProof(), 0u);
    // What waits lives a second without an answer coming.
    s.Feed(DatagramBuilder().Add(Numbered(3, RELIABILITY_RELIABLE, Line(3))));
    s.Tick(1001);
    EXPECT_EQ(s.ch.MessagesAwaitingProof(), 0u);
    EXPECT_TRUE(s.Game().empty());
}

// A datagram that cannot be its player's goes whole, is counted, and makes the channel doubt for
// a while: a number past the hole limit, one his proven message was taken under with other bytes,
// one it has twice with other bytes, one the proven datagram itself has with other bytes, or one
// another waiting datagram has with other bytes (the first of each is enough).
TEST(ChannelProof, ADatagramThatCannotBeHisGoesWholeAndMakesTheChannelDoubt) {
    struct Case {
        const char* name;
        // Feeds the made-up datagram (and what shows it up) given his next number.
        std::function<void(Server&, uint16_t)> play;
    };
    auto forged = [](uint16_t n) { return Numbered(n, RELIABILITY_RELIABLE, Line(0xEE)); };
    const Case cases[] = {
        {"past the hole limit",
         [&](Server& s, uint16_t next) { s.Feed(DatagramBuilder().Add(forged(uint16_t(next + 3001)))); }},
        {"under a number his proven line was taken under",
         [&](Server& s, uint16_t next) { s.Feed(DatagramBuilder().Add(forged(uint16_t(next - 2)))); }},
        {"under one number twice in itself",
         [&](Server& s, uint16_t next) {
             s.Feed(DatagramBuilder().Add(Numbered(next, RELIABILITY_RELIABLE, Line(1))).Add(forged(next)));
         }},
        {"under the proven datagram's own number",
         [&](Server& s, uint16_t next) {
             s.Feed(DatagramBuilder().Add(forged(next)));
             s.Feed(DatagramBuilder()
                        .Add(Numbered(next, RELIABILITY_RELIABLE, Line(1)))
                        .Add(s.Answer(uint16_t(next + 1), s.Ping())));
         }},
        {"under the number of another waiting datagram",
         [&](Server& s, uint16_t next) {
             s.Feed(DatagramBuilder().Add(Numbered(next, RELIABILITY_RELIABLE, Line(1))));
             s.Feed(DatagramBuilder().Add(forged(next)));
             s.Feed(DatagramBuilder().Add(s.Answer(uint16_t(next + 1), s.Ping())));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server s;
        const uint16_t next = s.Chat();
        EXPECT_FALSE(s.ch.SuspectsStrangers(s.t));
        c.play(s, next);
        for (const auto& m : s.Game()) EXPECT_NE(m[2], 0xEE) << "a made-up message was taken";
        EXPECT_EQ(s.ch.GetStatistics(true).datagramsMadeUp, 1u);
        EXPECT_TRUE(s.ch.SuspectsStrangers(s.t));
    }
}

// Two waiting datagrams with other bytes under one number: one is a stranger's, and which is
// unknown, so neither is taken on the next answer's word, whichever came first. Both go as made up,
// the pair counted once; his own resend proves itself.
TEST(ChannelProof, TwoWaitingDatagramsContestingANumberAreBothDropped) {
    for (const bool hisFirst : {true, false}) {
        SCOPED_TRACE(hisFirst ? "his came first" : "the stranger's came first");
        Server s;
        const uint16_t next = s.Chat();
        const DatagramBuilder his = DatagramBuilder().Add(Numbered(next, RELIABILITY_RELIABLE, Line(1)));
        const DatagramBuilder forged =
            DatagramBuilder().Add(Numbered(next, RELIABILITY_RELIABLE, Line(0xEE)));
        s.Feed(hisFirst ? his : forged);
        s.Feed(hisFirst ? forged : his);
        s.Feed(DatagramBuilder().Add(s.Answer(uint16_t(next + 1), s.Ping())));
        EXPECT_TRUE(s.Game().empty());
        const NetworkStatistics stats = s.ch.GetStatistics(true);
        EXPECT_EQ(stats.datagramsMadeUp, 1u);
        EXPECT_EQ(stats.Rejections(Rejected::RivalMessage), 2u);
        EXPECT_EQ(s.ch.MessagesAwaitingProof(), 0u);
        s.Feed(DatagramBuilder()
                   .Add(Numbered(next, RELIABILITY_RELIABLE, Line(1)))
                   .Add(s.Answer(uint16_t(next + 2), s.Ping())));
        EXPECT_EQ(s.Game(), std::vector<std::vector<uint8_t>>{Line(1)});
    }
}

// What may wait for proof per connection: 128 messages and 32 KB. A datagram that would pass either
// makes room by dropping the oldest that wait, counted as unproven; the next answer takes the rest.
TEST(ChannelProof, TheHoldKeepsTheNewestWithinItsCaps) {
    constexpr uint32_t kHeldMessages = 128;
    constexpr uint32_t kHeldBytes = 32 * 1024;
    struct Case {
        const char* name;
        uint32_t payloadBytes;
    };
    for (const Case c : {Case{"lines: the message cap", 6}, Case{"large messages: the byte cap", 400}}) {
        SCOPED_TRACE(c.name);
        const uint32_t cost = c.payloadBytes + kHeldMessageOverheadBytes;
        const uint32_t fit = std::min(kHeldMessages, kHeldBytes / cost);
        Server s;
        const uint32_t token = s.Ping();
        auto datagram = [&](uint16_t number) {
            std::vector<uint8_t> payload(c.payloadBytes, uint8_t(number));
            payload[0] = ID_RPC_CALL;
            return DatagramBuilder().Add(Numbered(number, RELIABILITY_RELIABLE, payload));
        };
        for (uint16_t n = 0; n < fit; ++n) s.Feed(datagram(n));
        EXPECT_EQ(s.ch.MessagesAwaitingProof(), fit) << "all of it fits";
        EXPECT_EQ(s.ch.GetStatistics(true).Rejections(Rejected::UnprovenMessage), 0u);
        s.Feed(datagram(uint16_t(fit)));
        EXPECT_EQ(s.ch.MessagesAwaitingProof(), fit);
        const NetworkStatistics stats = s.ch.GetStatistics(true);
        EXPECT_EQ(stats.Rejections(Rejected::UnprovenMessage), 1u);
        EXPECT_EQ(stats.datagramsDroppedUnproven, 1u);
        s.Feed(DatagramBuilder().Add(s.Answer(uint16_t(fit + 1), token)));
        const auto taken = s.Game();
        ASSERT_EQ(taken.size(), fit);
        EXPECT_EQ(taken.front()[1], 1) << "the oldest went";
        EXPECT_EQ(taken.back()[1], uint8_t(fit));
    }
}

// A datagram without an answer waits a second: an answer that comes at its end still takes it,
// one that comes a moment later finds it gone, counted as unproven.
TEST(ChannelProof, WhatWaitsForProofLivesASecond) {
    constexpr uint64_t kHeldUs = 1000000;
    struct Case {
        const char* name;
        uint64_t answerAfterUs;
        bool taken;
    };
    for (const Case c : {Case{"at its end", kHeldUs, true}, Case{"just after", kHeldUs + 1, false}}) {
        SCOPED_TRACE(c.name);
        Server s;
        const uint16_t next = s.Chat();
        const uint32_t token = s.Ping();
        s.Feed(DatagramBuilder().Add(Numbered(next, RELIABILITY_RELIABLE, Line(1))));
        s.t += c.answerAfterUs;
        s.Feed(DatagramBuilder().Add(s.Answer(uint16_t(next + 1), token)));
        EXPECT_EQ(s.Game().size(), c.taken ? 1u : 0u);
        EXPECT_EQ(s.ch.GetStatistics(true).Rejections(Rejected::UnprovenMessage), c.taken ? 0u : 1u);
    }
}

// Held messages that the proven datagram vouches for are taken until one passes the messages limit;
// the rest of them go with the breach, counted as never shown to be his.
TEST(ChannelProof, WhatABreachLeavesOfTheHeldIsCountedUnproven) {
    constexpr int32_t kLimit = 4;
    TransportSettings settings;
    settings.SetMessagesLimit(kLimit);
    Server s(settings);
    const uint32_t token = s.Ping();
    DatagramBuilder held;
    for (uint16_t n = 0; n < kLimit + 2; ++n) held.Add(Numbered(n, RELIABILITY_RELIABLE, Line(uint8_t(n))));
    s.Feed(held);
    bool breached = false;
    channeltest::Feed(s.ch, DatagramBuilder().Add(s.Answer(kLimit + 2, token)).Bytes(), s.t, &breached);
    EXPECT_TRUE(breached);
    EXPECT_EQ(s.Game().size(), size_t(kLimit));
    EXPECT_EQ(s.ch.GetStatistics(true).Rejections(Rejected::UnprovenMessage), 1u);
}

// Doubting, a player whose datagrams prove themselves (the game's client, pinged every pass) has
// his line wait for its own proof, not another datagram's word; his movement report is taken on
// the next answer where its index follows his last, and a stranger's with a guessed index is not.
// A client that answers in datagrams of their own proves nothing of its own, and is taken on the
// next answer's word all the same.
TEST(ChannelProof, DoubtingOnlyWhatAStrangerCannotAimAtIsTakenOnAnotherDatagramsWord) {
    for (const bool provesOwn : {true, false}) {
        SCOPED_TRACE(provesOwn ? "a client that proves its own" : "a client that answers alone");
        Server s;
        uint16_t next = 0;
        for (int i = 0; i < 16; ++i) {
            const uint16_t report = next++;
            const uint16_t answer = next++;
            // His report with the answer beside it, or alone and the answer in a datagram after it.
            const Message r =
                Numbered(report, RELIABILITY_UNRELIABLE_SEQUENCED, {kReport, 0x11, 0, 0, 0, 0}, uint16_t(i));
            const uint32_t token = s.Ping();
            if (provesOwn) {
                s.Feed(DatagramBuilder().Add(r).Add(s.Answer(answer, token)));
            } else {
                s.Feed(DatagramBuilder().Add(r));
                s.Feed(DatagramBuilder().Add(s.Answer(answer, token)));
            }
        }
        s.Game();
        s.Feed(DatagramBuilder().Add(Numbered(uint16_t(next + 3001), RELIABILITY_RELIABLE, Line(0xEE))));
        ASSERT_TRUE(s.ch.SuspectsStrangers(s.t));
        const uint32_t token = s.Ping();
        s.Feed(DatagramBuilder().Add(Numbered(next, RELIABILITY_RELIABLE, Line(9))));
        s.Feed(DatagramBuilder().Add(
            Numbered(uint16_t(next + 1), RELIABILITY_UNRELIABLE_SEQUENCED, {kReport, 1, 2, 3, 4, 5}, 16)));
        s.Feed(DatagramBuilder().Add(Numbered(uint16_t(next + 2), RELIABILITY_UNRELIABLE_SEQUENCED,
                                              {kReport, 0xEE, 2, 3, 4, 5}, 999)));
        s.Feed(DatagramBuilder().Add(s.Answer(uint16_t(next + 3), token)));
        const auto game = s.Game();
        ASSERT_EQ(game.size(), 1u);
        EXPECT_EQ(game.back()[1], 1) << "his report, its index next on its stream";
        if (!provesOwn) {
            // His resend of the line comes alone too, his resend delay later: taken on the next
            // answer's word (a stranger's made-up datagrams do not come again with the same bytes).
            s.Tick(30);
            s.Feed(DatagramBuilder().Add(Numbered(next, RELIABILITY_RELIABLE, Line(9))));
            s.Feed(DatagramBuilder().Add(s.Answer(uint16_t(next + 4), s.Ping())));
            EXPECT_EQ(s.Game(), std::vector<std::vector<uint8_t>>{Line(9)});
            continue;
        }
        // His resend of the line, with an answer, is taken.
        s.Feed(DatagramBuilder()
                   .Add(Numbered(next, RELIABILITY_RELIABLE, Line(9)))
                   .Add(s.Answer(uint16_t(next + 4), s.Ping())));
        EXPECT_EQ(s.Game(), std::vector<std::vector<uint8_t>>{Line(9)});
    }
}

// A player who has just come is taken for one who proves his own until his proven datagrams show
// otherwise. Doubting, a stranger's datagram that lands where a datagram of his was lost and comes
// again at a resend's pace (a spray replays what it has) is not taken on his answers' word; his
// own resend, with an answer, is. A client that answers apart from what it says shows it with two
// proven answers past numbers of its own, and its resends are then taken.
TEST(ChannelProof, UntilHeShowsHowHeAnswersAReplayIsNotTakenAsHisResend) {
    for (const bool provesOwn : {true, false}) {
        SCOPED_TRACE(provesOwn ? "a client that proves its own" : "a client that answers alone");
        Server s;
        s.Feed(DatagramBuilder().Add(Numbered(3001, RELIABILITY_RELIABLE, Line(0xEE))));
        ASSERT_TRUE(s.ch.SuspectsStrangers(s.t));
        if (provesOwn) {
            // His line under 0 was lost; a stranger's under 0 comes and comes again.
            const Message forged = Numbered(0, RELIABILITY_RELIABLE, Line(0xEE));
            for (uint16_t answer = 1; answer <= 4; ++answer) {
                s.Feed(DatagramBuilder().Add(forged));
                s.Feed(DatagramBuilder().Add(s.Answer(answer, s.Ping())));
                s.Tick(30);
            }
            EXPECT_TRUE(s.Game().empty()) << "a replay taken in his name";
            s.Feed(
                DatagramBuilder().Add(Numbered(0, RELIABILITY_RELIABLE, Line(9))).Add(s.Answer(5, s.Ping())));
            EXPECT_EQ(s.Game(), std::vector<std::vector<uint8_t>>{Line(9)});
            continue;
        }
        // Two lines, each alone and its answer after it.
        for (uint16_t line = 0; line < 4; line += 2) {
            s.Feed(DatagramBuilder().Add(Numbered(line, RELIABILITY_RELIABLE, Line(uint8_t(line)))));
            s.Feed(DatagramBuilder().Add(s.Answer(uint16_t(line + 1), s.Ping())));
        }
        EXPECT_TRUE(s.Game().empty());
        s.Tick(30);
        uint16_t answer = 4;
        for (uint16_t line = 0; line < 4; line += 2) {
            s.Feed(DatagramBuilder().Add(Numbered(line, RELIABILITY_RELIABLE, Line(uint8_t(line)))));
            s.Feed(DatagramBuilder().Add(s.Answer(answer++, s.Ping())));
        }
        EXPECT_EQ(s.Game(), (std::vector<std::vector<uint8_t>>{Line(0), Line(2)}));
    }
}

// A joining client's first datagram after the handshake is lost; its next carries an answer and its
// own ping, the transport's own: that shows nothing of how he answers what he says, so his resend
// of the lost line, into a hole left long ago, is still taken on the next answer's word.
TEST(ChannelProof, AJoinsLostFirstLineIsTakenOnWordAfterAPingOfHis) {
    Server s;
    const Message ownPing = Numbered(3, RELIABILITY_UNRELIABLE, {ID_INTERNAL_PING, 1, 2, 3, 4});
    s.Feed(DatagramBuilder().Add(s.Answer(2, s.Ping())).Add(ownPing));
    s.Tick(300);
    s.Feed(DatagramBuilder().Add(Numbered(0, RELIABILITY_RELIABLE, Line(7))));
    s.Feed(DatagramBuilder().Add(s.Answer(4, s.Ping())));
    std::vector<std::vector<uint8_t>> taken = s.Game();
    std::erase_if(taken, [](const std::vector<uint8_t>& m) { return m[0] == ID_INTERNAL_PING; });
    EXPECT_EQ(taken, std::vector<std::vector<uint8_t>>{Line(7)});
}

// Taken on another datagram's word only what fits where his numbers stood: under the numbers
// between the last he had shown and the proven datagram's own, or in a hole the datagram just
// before left (one overtaken on the way). A datagram beyond the proven one's numbers was sent after
// it and waits for its own proof or the next; it is no stranger's. A hole left long ago may be
// anyone's guess.
TEST(ChannelProof, OnlyWhatFitsHisNumbersIsTakenOnAnotherDatagramsWord) {
    Server s;
    const uint16_t n = s.Chat();
    auto line = [&](int k, uint8_t said) {
        return Numbered(uint16_t(n + k), RELIABILITY_RELIABLE, Line(said));
    };
    // +0 and +1 overtaken by +2: +1 comes just after, +0 much later.
    s.Feed(DatagramBuilder().Add(line(2, 2)).Add(s.Answer(uint16_t(n + 3), s.Ping())));
    s.Game();
    s.Feed(DatagramBuilder().Add(line(1, 1)));
    // Sent after the next proven one, and overtaking it.
    s.Feed(DatagramBuilder().Add(line(6, 6)));
    s.Feed(DatagramBuilder().Add(line(4, 4)).Add(s.Answer(uint16_t(n + 5), s.Ping())));
    EXPECT_EQ(s.Game(), (std::vector<std::vector<uint8_t>>{Line(1), Line(4)}));
    EXPECT_EQ(s.ch.MessagesAwaitingProof(), 1u) << "+6 waits";
    s.Tick(300);
    s.Feed(DatagramBuilder().Add(line(0, 0)));
    s.Feed(DatagramBuilder().Add(s.Answer(uint16_t(n + 7), s.Ping())));
    EXPECT_EQ(s.Game(), std::vector<std::vector<uint8_t>>{Line(6)}) << "+0 came into a hole left long ago";
    EXPECT_EQ(s.ch.GetStatistics(true).datagramsMadeUp, 0u);
    EXPECT_FALSE(s.ch.SuspectsStrangers(s.t));
}

// A movement report taken on another datagram's word may skip an index of its stream only where a
// number in between did not come: his own after his lost report is taken, and a stranger's that
// lands in a hole with an index one too far, where everything between came, is not.
TEST(ChannelProof, AReportOnWordSkipsNoMoreIndicesThanNumbersDidNotCome) {
    struct Case {
        const char* what;
        bool lineCame;  // under 32, with an answer under 33
        uint16_t index;
        bool taken;
    };
    const Case cases[] = {
        {"his, after a datagram of his report and its answer was lost", false, 17, true},
        {"his, the next index, where everything between came", true, 16, true},
        {"a stranger's, an index skipped where everything between came", true, 17, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Server s;
        // Reports under the even numbers up to 30 (indices 0 to 15), each with an answer.
        for (uint16_t i = 0; i < 16; ++i)
            s.Feed(DatagramBuilder()
                       .Add(Numbered(uint16_t(2 * i), RELIABILITY_UNRELIABLE_SEQUENCED,
                                     {kReport, 0, 0, 0, 0, 0}, i))
                       .Add(s.Answer(uint16_t(2 * i + 1), s.Ping())));
        if (c.lineCame)
            s.Feed(DatagramBuilder()
                       .Add(Numbered(32, RELIABILITY_RELIABLE, Line(1)))
                       .Add(s.Answer(33, s.Ping())));
        s.Game();
        const uint32_t token = s.Ping();
        s.Feed(DatagramBuilder().Add(
            Numbered(34, RELIABILITY_UNRELIABLE_SEQUENCED, {kReport, 7, 0, 0, 0, 0}, c.index)));
        s.Feed(DatagramBuilder().Add(s.Answer(35, token)));
        EXPECT_EQ(s.Game().size(), c.taken ? 1u : 0u);
    }
}

// A message taken on another datagram's word is not acknowledged: were it a stranger's, his client
// would stop resending its own. His own copy under that number, when it proves itself, is taken
// as well and delivered even where the other one took its turn on the ordered stream; the other
// one shows itself made up.
TEST(ChannelProof, HisOwnCopyOutranksWhatWasTakenOnAnotherDatagramsWord) {
    Server s;
    s.Feed(DatagramBuilder().Add(Numbered(0, RELIABILITY_RELIABLE, Line(0))).Add(s.Answer(1, s.Ping())));
    s.Game();
    while (s.ch.AreAcksWaiting()) s.Tick(20);
    // His line under 2 was lost; a stranger's, with his index, waits there; his next datagram proves.
    s.Feed(DatagramBuilder().Add(Numbered(2, RELIABILITY_RELIABLE_ORDERED, Line(0xEE), 0)));
    s.Feed(DatagramBuilder()
               .Add(Numbered(3, RELIABILITY_RELIABLE_ORDERED, Line(3), 1))
               .Add(s.Answer(4, s.Ping())));
    EXPECT_EQ(s.Game(), (std::vector<std::vector<uint8_t>>{Line(0xEE), Line(3)}));
    CaptureSender out;
    s.t += 20000;
    s.ch.Update(out, kPeer, kMtu, s.t);
    std::vector<uint16_t> acked;
    for (const auto& d : out.datagrams)
        for (const auto& [lo, hi] : Decode(d).acks)
            for (uint32_t n = lo; n <= hi; ++n) acked.push_back(uint16_t(n));
    EXPECT_EQ(std::count(acked.begin(), acked.end(), 2), 0) << "what was taken on another's word";
    EXPECT_EQ(std::count(acked.begin(), acked.end(), 3), 1);
    // His resend of 2 proves itself: taken, past its turn, and the stranger's shows itself.
    s.Feed(DatagramBuilder()
               .Add(Numbered(2, RELIABILITY_RELIABLE_ORDERED, Line(2), 0))
               .Add(s.Answer(5, s.Ping())));
    EXPECT_EQ(s.Game(), std::vector<std::vector<uint8_t>>{Line(2)});
    EXPECT_EQ(s.ch.GetStatistics(true).datagramsMadeUp, 1u);
}

// A token proves for as long as its answer can still be on its way, however many pings went since:
// on a long link a burst of datagrams each with a ping is acknowledged by their answers. Past that,
// an answer proves nothing.
TEST(ChannelProof, ATokenProvesForAsLongAsItsAnswerCanBeOnItsWay) {
    Server s;
    uint16_t n = s.Chat();
    // A round trip of 20 ms measured.
    const uint32_t first = s.Ping();
    s.Tick(20);
    s.Feed(DatagramBuilder().Add(s.Answer(n++, first)));
    std::vector<uint32_t> tokens;
    for (int i = 0; i < 300; ++i) tokens.push_back(s.Ping());
    s.Tick(2500);
    s.Feed(DatagramBuilder()
               .Add(Numbered(n, RELIABILITY_RELIABLE, Line(1)))
               .Add(s.Answer(uint16_t(n + 1), tokens.front())));
    EXPECT_EQ(s.Game(), std::vector<std::vector<uint8_t>>{Line(1)});
    s.Tick(DatagramProof::kMinLifetimeUs / 1000 - 2500 + 100);
    s.Feed(DatagramBuilder()
               .Add(Numbered(uint16_t(n + 2), RELIABILITY_RELIABLE, Line(2)))
               .Add(s.Answer(uint16_t(n + 3), tokens[1])));
    EXPECT_TRUE(s.Game().empty());
}

// The token is the secret; the clock in the answer is a second one a blind stranger lacks. Once a
// connection's answers agree on where its client's clock stands, a good token with a clock far off
// proves nothing, but a client whose clock keeps jumping is left to its tokens.
TEST(ChannelProof, AnAnswerWithAClockFarOffProvesNothingOnceTheClockIsKnown) {
    Server s;
    uint16_t n = 0;
    for (int i = 0; i < 3; ++i) s.Feed(DatagramBuilder().Add(s.Answer(n++, s.Ping())));
    auto lineWithAnswer = [&](uint8_t line, uint32_t clockMs) {
        const uint16_t first = n;
        n += 2;
        s.Feed(DatagramBuilder()
                   .Add(Numbered(first, RELIABILITY_RELIABLE, Line(line)))
                   .Add(s.Answer(uint16_t(first + 1), s.Ping(), clockMs)));
    };
    lineWithAnswer(1, 12345);
    EXPECT_TRUE(s.Game().empty());
    EXPECT_EQ(s.ch.MessagesAwaitingProof(), 2u) << "it waits like a datagram without an answer";
    // Three good tokens in a row with that clock: the client's clock jumped, and is learnt anew.
    lineWithAnswer(2, 12345);
    EXPECT_TRUE(s.Game().empty());
    lineWithAnswer(3, 12345);
    EXPECT_EQ(s.Game(), (std::vector<std::vector<uint8_t>>{Line(1), Line(2), Line(3)}));
}

// His client measures its resend delay by its own pings: one that comes without an answer is
// answered at once, and only once (its second answer, once proven, would measure the wait), the
// very first message of his connection too.
TEST(ChannelProof, AnUnprovenPingIsAnsweredAtOnceAndOnlyOnce) {
    auto pings = [](const std::vector<std::vector<uint8_t>>& got) {
        return std::count_if(got.begin(), got.end(), [](const auto& m) { return m[0] == ID_INTERNAL_PING; });
    };
    for (const bool first : {false, true}) {
        SCOPED_TRACE(first ? "the connection's first message" : "after an answer");
        Server s;
        const uint32_t token = s.Ping();
        const uint16_t number = first ? 0 : 1;
        if (!first) s.Feed(DatagramBuilder().Add(s.Answer(0, token)));
        s.Feed(
            DatagramBuilder().Add(Numbered(number, RELIABILITY_UNRELIABLE, {ID_INTERNAL_PING, 1, 2, 3, 4})));
        EXPECT_EQ(pings(s.Taken()), 1);
        s.Feed(DatagramBuilder().Add(s.Answer(number + 1, first ? token : s.Ping())));
        EXPECT_EQ(pings(s.Taken()), 0);
    }
}

// Our own clients echo the last token heard in every datagram they send: the server takes each
// as it comes.
TEST(ChannelProof, OurClientEchoesTheLastTokenInEveryDatagram) {
    ReliabilityChannel c(WireRole::Client, kT0);
    uint64_t t = kT0 + 100000;
    CaptureSender out;
    auto send = [&](MessageReliability r) {
        const uint8_t m[] = {ID_RPC_CALL, 9};
        c.SendCopy(m, 16, HIGH_PRIORITY_LEVEL, r, 0, kMtu, t);
        t += 1000;
        out.datagrams.clear();
        c.Update(out, kPeer, kMtu, t);
        return Decode(out.datagrams.at(0));
    };
    EXPECT_EQ(send(RELIABILITY_RELIABLE).messages.size(), 1u) << "no token heard yet";
    c.HeardPing(0xA1B2C3D4u, t);
    for (MessageReliability r : {RELIABILITY_RELIABLE, RELIABILITY_UNRELIABLE_SEQUENCED}) {
        const Decoded d = send(r);
        ASSERT_EQ(d.messages.size(), 2u);
        EXPECT_EQ(d.messages[1].payload[0], ID_INTERNAL_PONG);
        EXPECT_EQ(ReadU32(&d.messages[1].payload[1]), 0xA1B2C3D4u);
        EXPECT_EQ(d.messages[1].number, uint16_t(d.messages[0].number + 1));
    }
    // Beside its answer to a ping too: the token answered twice tells the server it echoes.
    uint8_t pong[9] = {ID_INTERNAL_PONG};
    WriteU32(pong + 1, 0xA1B2C3D4u);
    c.SendCopy(pong, 72, SYSTEM_PRIORITY_LEVEL, RELIABILITY_UNRELIABLE, 0, kMtu, t);
    t += 1000;
    out.datagrams.clear();
    c.Update(out, kPeer, kMtu, t);
    const Decoded d = Decode(out.datagrams.at(0));
    ASSERT_EQ(d.messages.size(), 2u);
    for (const Message& m : d.messages) EXPECT_EQ(ReadU32(&m.payload[1]), 0xA1B2C3D4u);
}

// A peer that answers a ping again under another number echoes our token with everything it
// sends (our own clients): it proves itself without pings, so none rides with the server's
// reliable messages and its repeated answers go no further than the channel. A datagram the
// network delivered twice repeats its numbers and is no echo: the game's client keeps its pings.
TEST(ChannelProof, APeerThatEchoesIsPingedOnlyForAFreshToken) {
    for (const bool echo : {true, false}) {
        SCOPED_TRACE(echo ? "answered again under another number" : "one datagram delivered twice");
        Server s;
        const uint32_t token = s.Ping();
        const DatagramBuilder first = DatagramBuilder().Add(s.Answer(0, token));
        s.Feed(first);
        if (echo)
            s.Feed(DatagramBuilder().Add(Numbered(1, RELIABILITY_RELIABLE, Line(1))).Add(s.Answer(2, token)));
        else
            s.Feed(first);
        const auto taken = s.Taken();
        EXPECT_EQ(
            std::count_if(taken.begin(), taken.end(), [](const auto& m) { return m[0] == ID_INTERNAL_PONG; }),
            1)
            << "only the first answer goes on to be measured";
        const size_t pings = s.tokens.size();
        const uint8_t hello[] = {ID_RPC_CALL, 1, 2};
        s.ch.SendCopy(hello, 24, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE, 0, kMtu, s.t);
        s.Tick();
        EXPECT_EQ(s.tokens.size(), pings + (echo ? 0 : 1));
    }
}

// An echo keeps its token for as long as it lives: one echoed 10 s after its ping asks for a fresh
// one, and one that outlived its ping proves nothing, not even beside an acknowledgement alone, but
// asks for a ping at once, so that the peer's next datagram proves itself.
TEST(ChannelProof, AnEchoOfAnOldTokenBringsAFreshOne) {
    Server s;
    const uint32_t token = s.Ping();
    uint16_t n = 0;
    s.Feed(DatagramBuilder().Add(s.Answer(n++, token)));
    s.Feed(DatagramBuilder().Add(s.Answer(n++, token)));
    s.Tick(11000);
    size_t pings = s.tokens.size();
    s.Feed(DatagramBuilder()
               .Add(Numbered(n, RELIABILITY_RELIABLE, Line(1)))
               .Add(s.Answer(uint16_t(n + 1), token)));
    n += 2;
    EXPECT_EQ(s.Game(), std::vector<std::vector<uint8_t>>{Line(1)});
    s.Tick();
    ASSERT_EQ(s.tokens.size(), pings + 1) << "a fresh token after 10 s";

    const uint32_t fresh = s.tokens.back();
    s.Feed(DatagramBuilder().Add(s.Answer(n++, fresh)));
    s.Tick(31000);
    pings = s.tokens.size();
    const uint8_t hello[] = {ID_RPC_CALL, 1, 2};
    s.ch.SendCopy(hello, 24, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE, 0, kMtu, s.t);
    s.Tick();
    ASSERT_EQ(s.tokens.size(), pings) << "no ping rides with it";
    const uint16_t sent = s.reliableOut.back();
    s.Feed(DatagramBuilder().Acks({{sent, sent}}).Add(s.Answer(n++, fresh)));
    EXPECT_TRUE(s.ch.AreMessagesAwaitingAck()) << "a token past its life proves nothing";
    s.Tick();
    ASSERT_EQ(s.tokens.size(), pings + 1) << "pinged at once";
    s.Feed(DatagramBuilder().Acks({{sent, sent}}).Add(s.Answer(n, s.tokens.back())));
    EXPECT_FALSE(s.ch.AreMessagesAwaitingAck());
}

// His reports leave with his first pass after his game queues them, so at a 33 ms pace and 15 ms
// passes they arrive 30 and 45 ms apart. The pace the pings are aimed by is still 33 ms: a 45 ms
// gap is one period, not two (counted as two, the pace learnt shorter made more gaps count as two,
// and pings went for reports that never came).
TEST(ProbePlanner, LearnsHisReportPaceThroughHisPasses) {
    for (const uint64_t lostEvery : {0, 7}) {
        SCOPED_TRACE(lostEvery == 0 ? "none lost" : "one in seven lost");
        ProbePlanner planner;
        uint64_t t = 1000000;
        for (int i = 0; i < 20; ++i) planner.OnArrival(t += 15000, true, true, true);
        planner.OnAnswer(t - 40000, 0, t, false);
        const uint64_t pace = 33000, pass = 15000;
        const uint64_t start = (t / pass + 1) * pass;
        for (uint64_t k = 0; k < 60; ++k) {
            if (lostEvery != 0 && k % lostEvery == 3) continue;
            const uint64_t queued = start + 1000 + k * pace;
            const uint64_t leaves = (queued + pass - 1) / pass * pass;
            planner.OnReportTaken(leaves, leaves);
        }
        EXPECT_NEAR(double(planner.ReportPeriodUs()), double(pace), 1500.0);
    }
}

// ---- a player whose client sends as the game's does ----------------------------------------------

using gamelink::Aim;
using gamelink::Game;
using gamelink::GameLink;
using gamelink::kReportPatterns;
using gamelink::Load;
using gamelink::Options;
using gamelink::Outcome;
using gamelink::Percentiles;
using gamelink::Play;
using gamelink::ReportPattern;
using gamelink::Reports;

// What a player gets beside a server that takes every datagram as its sender's (as before the
// proof), on the same link: each line within a round trip and a pass of what it took there at the
// median, and within a quarter more, a round trip and a pass, and one resend delay at the 99th
// percentile (a line lost on the way is resent by his client, and the resend proves itself rather
// than being taken on another datagram's word); none lost; as many of his reports passed on to the
// others, give or take a few; and not one datagram of his found made up.
void ExpectAsBeforeTheProof(const Outcome& before, const Outcome& now, uint64_t delayMs, uint64_t passMs) {
    const double rtt = 2.0 * double(delayMs), pass = double(passMs);
    const double resend = 3 * (rtt + pass);
    EXPECT_EQ(now.linesLost, 0u);
    EXPECT_LE(now.lines.p50, before.lines.p50 + rtt + pass);
    EXPECT_LE(now.lines.p99, 1.25 * before.lines.p99 + rtt + pass + resend);
    const double missed = double(before.reportsSent - before.reportsRelayed);
    EXPECT_LE(double(now.reportsSent - now.reportsRelayed), missed + std::max(3.0, 2 * std::sqrt(missed)));
    EXPECT_EQ(now.stats.datagramsMadeUp, 0u);
}

// A player who moves and chats, as his client's passes come (steadily or not) and his reports
// (steadily, stopping and starting, or only when something changed), on links short and long,
// lossy, and reordering (a share of datagrams held back so that the next overtakes them).
TEST(GameLikeClient, KeepsWhatHeHadBeforeTheProofOnEveryLink) {
    struct Link {
        const char* name;
        uint64_t delayMs;
        double loss, reorder;
    };
    const Link links[] = {{"20 ms", 20, 0, 0},        {"20 ms, 5%", 20, 0.05, 0},
                          {"20 ms, 20%", 20, 0.2, 0}, {"80 ms, 5%", 80, 0.05, 0},
                          {"250 ms", 250, 0, 0},      {"20 ms, reordering, 5%", 20, 0.05, 0.05}};
    for (const Link& l : links)
        for (const ReportPattern& p : kReportPatterns)
            for (uint64_t passMs : {5u, 15u, 30u}) {
                // Every pattern on the lossy link, the steady one on the rest.
                if (p.reports != Reports::Steady || p.jittery) {
                    if (l.loss != 0.05 || l.delayMs != 20 || l.reorder != 0) continue;
                }
                SCOPED_TRACE(testing::Message() << l.name << ", " << p.name << ", pass " << passMs << " ms");
                Options o = Game(passMs, l.loss, true);
                o.delayUs = l.delayMs * 1000;
                o.reorder = l.reorder;
                o.jitteryPasses = p.jittery;
                Load load;
                load.lineEveryMs = 300;
                load.reports = p.reports;
                const Outcome before = Play(o, load, 120);
                o.old = false;
                ExpectAsBeforeTheProof(before, Play(o, load, 120), l.delayMs, passMs);
            }
}

// Lines of a chatting player over a link of 20 ms each way, as above.
TEST(GameLikeClient, LinesArriveAsBeforeTheProofOnALossyLink) {
    struct Case {
        uint64_t passMs;
        double loss;
    };
    for (const Case c : {Case{5, 0.05}, Case{5, 0.2}, Case{15, 0.05}, Case{15, 0.2}}) {
        SCOPED_TRACE(testing::Message() << "pass " << c.passMs << " ms, loss " << c.loss);
        Load load;
        load.lineEveryMs = 100;
        const Outcome before = Play(Game(c.passMs, c.loss, true), load, 60);
        ExpectAsBeforeTheProof(before, Play(Game(c.passMs, c.loss, false), load, 60), 20, c.passMs);
    }
}

// Where a fifth of what goes each way is lost, so are a third of the answers that would prove
// his lines: the pings go closer, and a chatting player's line waits for its proof at the median
// no longer than on a clean link (a pass more at most).
TEST(GameLikeClient, LostAnswersBringThePingsCloser) {
    for (uint64_t passMs : {5u, 15u, 30u}) {
        SCOPED_TRACE(testing::Message() << "pass " << passMs << " ms");
        Load load;
        load.lineEveryMs = 300;
        auto extra = [&](double loss) {
            return Play(Game(passMs, loss, false), load, 240).lines.p50 -
                   Play(Game(passMs, loss, true), load, 240).lines.p50;
        };
        EXPECT_LE(extra(0.2), extra(0.0) + double(passMs));
    }
}

// A player who is not spawned sends nothing but a line now and then. Each finds an answer on its
// way all the same, so it comes back as before the proof (as above), and what keeps the answers
// coming costs him well under 1 KB a second.
TEST(GameLikeClient, ALineAfterASilenceComesAsBeforeTheProof) {
    for (double loss : {0.0, 0.05}) {
        for (uint64_t passMs : {5u, 15u, 30u}) {
            SCOPED_TRACE(testing::Message() << "pass " << passMs << " ms, loss " << loss);
            Load load;
            load.lineEveryMs = 2000;
            const Outcome before = Play(Game(passMs, loss, true), load, 120);
            const Outcome now = Play(Game(passMs, loss, false), load, 120);
            ExpectAsBeforeTheProof(before, now, 20, passMs);
            EXPECT_LE(now.bytesPerSecond - before.bytesPerSecond, 500.0);
        }
    }
}

// Movement reports a second at his pace, whatever his pass: the pings reach him in the pass before
// each report, so it proves itself as it comes, or one pass later.
TEST(GameLikeClient, ReportsAreTakenAsBeforeTheProof) {
    for (uint64_t passMs : {5u, 15u, 30u}) {
        for (uint32_t every : {33u, 250u}) {
            SCOPED_TRACE(testing::Message() << "pass " << passMs << " ms, a report every " << every << " ms");
            Load load;
            load.reports = Reports::Steady;
            load.reportEveryMs = every;
            const Outcome before = Play(Game(passMs, 0, true), load, 20);
            const Outcome now = Play(Game(passMs, 0, false), load, 20);
            // The first few of a stream come before their pace is known: a median can move by a
            // step of the report timer's phase against his passes (3 ms here).
            EXPECT_LE(now.reports.p50, before.reports.p50 + 3.0);
            EXPECT_LE(now.reports.p99, before.reports.p99 + double(passMs));
            EXPECT_EQ(now.reports.count, before.reports.count);
        }
    }
}

// A player who moves sends a report every 33 ms; each must prove itself as it comes, so each costs
// a ping. His last reports' arrivals tell in which of his passes the next one leaves, so one ping
// does, where two a pass apart would otherwise go: what the proof adds to what the server sends him
// stays within a tenth of what a player moving among three others is sent (3.7 KB/s), on a link
// that moves each datagram by up to a millisecond too, and his reports come as before.
TEST(GameLikeClient, AMovingPlayerCostsAboutOnePingAReport) {
    constexpr double kMovingAmongOthersBytesPerSecond = 3700;
    for (uint64_t jitterUs : {0u, 1000u}) {
        for (uint64_t passMs : {5u, 15u, 30u}) {
            SCOPED_TRACE(testing::Message() << "pass " << passMs << " ms, jitter " << jitterUs << " us");
            Load load;
            load.reports = Reports::Steady;
            load.reportEveryMs = 33;
            Options o = Game(passMs, 0, true);
            o.jitterUs = jitterUs;
            const Outcome before = Play(o, load, 20);
            o.old = false;
            const Outcome now = Play(o, load, 20);
            EXPECT_LE(now.bytesPerSecond - before.bytesPerSecond, kMovingAmongOthersBytesPerSecond / 10);
            EXPECT_LE(now.reports.p50, before.reports.p50 + 3.0);
            EXPECT_LE(now.reports.p99, before.reports.p99 + double(passMs));
            EXPECT_EQ(now.reports.count, before.reports.count);
        }
    }
}

// A blind forger's comb over every number, 60,000 datagrams a second in his name while he chats,
// moves, or sends nothing at all: nothing forged runs, none of his lines is lost, and what the
// server sends him at most doubles.
TEST(GameLikeClient, ASprayInHisNameRunsNothingAndCostsHimNothing) {
    struct Case {
        const char* name;
        uint32_t lineEveryMs;
        uint32_t reportEveryMs;
        uint32_t messages;
        uint8_t id;
        bool acks;
    };
    const Case cases[] = {
        {"lines, idle", 250, 250, 1, gamelink::kLineId, false},
        {"lines, silent", 0, 0, 1, gamelink::kLineId, false},
        {"eight lines a datagram, idle", 250, 250, 8, gamelink::kLineId, false},
        {"reports, moving", 250, 33, 1, gamelink::kReportId, false},
        {"eight reports a datagram, moving", 250, 33, 8, gamelink::kReportId, false},
        {"acknowledgements, moving", 250, 33, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load load;
        load.lineEveryMs = c.lineEveryMs;
        load.reports = c.reportEveryMs != 0 ? Reports::Steady : Reports::None;
        load.reportEveryMs = c.reportEveryMs;
        const Outcome quiet = Play(Game(5, 0, false), load, 4);
        load.forgedPerSecond = 60000;
        load.forgedMessages = c.messages;
        load.forgedId = c.id;
        load.forgeAcks = c.acks;
        const Outcome sprayed = Play(Game(5, 0, false), load, 4);
        EXPECT_EQ(sprayed.forged, 0u);
        EXPECT_EQ(sprayed.linesLost, 0u);
        EXPECT_LE(sprayed.bytesPerSecond, 2 * quiet.bytesPerSecond);
    }
}

// Acknowledgements in his name while a tenth of what the server sends him is lost: an
// acknowledgement counts only from a datagram that proves itself, so every line he is owed comes.
TEST(GameLikeClient, ForgedAcknowledgementsLoseHimNothing) {
    Options o = Game(5, 0, false);
    o.loss = 0.1;
    Load load;
    load.lineEveryMs = 50;
    load.forgedPerSecond = 60000;
    load.forgeAcks = true;
    const Outcome r = Play(o, load, 4);
    EXPECT_EQ(r.linesLost, 0u);
    EXPECT_GT(r.lines.count, 60u);
}

// His link pauses for longer than the moment a reply takes, and a stranger's closing notices come
// meanwhile: none is taken, and he plays on.
TEST(GameLikeClient, AForgedClosingNoticeDuringAPauseCostsNothing) {
    for (uint64_t pauseMs : {800u, 2000u}) {
        SCOPED_TRACE(pauseMs);
        GameLink link(Game(15, 0, false));
        link.Run(11000000);
        testlink::LinkModel silent = GameLink::Model(link.options_);
        silent.loss = 1.0;
        link.toServer.SetModel(silent);
        std::mt19937 rng(3);
        for (uint64_t end = link.now + pauseMs * 1000; link.now < end;) {
            for (int i = 0; i < 30; ++i) link.ForgeClosingNotice(uint16_t(rng()));
            link.Step(500);
        }
        link.toServer.SetModel(GameLink::Model(link.options_));
        link.SayLine();
        link.Run(2000000);
        EXPECT_EQ(link.closingNotices, 0u);
        EXPECT_EQ(link.lineTimesMs.size(), 1u);
        EXPECT_FALSE(link.server.IsDead());
    }
}

// A client that answers a ping at once in a datagram of its own and sends and resends each
// message alone never puts an answer beside a message: what it says is taken on the word of the
// answer that follows, and a lost line on that of the answer after its resend. Nothing is lost.
TEST(EagerClient, LosesNothingOnALossyLink) {
    Load load;
    load.lineEveryMs = 100;
    Options o = Game(5, 0.05, false);
    o.kind = gameclient::GameClientModel::Kind::Eager;
    const Outcome now = Play(o, load, 30);
    o.old = true;
    const Outcome before = Play(o, load, 30);
    EXPECT_EQ(now.linesLost, 0u);
    EXPECT_LE(now.lines.max, before.lines.max + 1000.0);
}

}  // namespace
