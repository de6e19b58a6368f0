// The server's channel takes a datagram as its player's only when it answers one of our pings,
// or, without one, on the word of the next datagram that does. First the rules, with datagrams
// made by hand; then what a player whose client sends as the game's does, over a link that loses
// datagrams, gets out of them beside a server that takes everything (as before the proof), and
// what a forger who writes his address on datagrams but does not see the traffic gets: nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "common/LittleEndian.h"
#include "tests/net/channel_test_util.h"
#include "tests/net/game_link_harness.h"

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

// A server channel and its player's side, made by hand: the pings the channel writes are read
// off its datagrams, and answered (or not) in datagrams built here.
struct Server {
    ReliabilityChannel ch{WireRole::Server, kT0, ReportSettings()};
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
    std::vector<std::vector<uint8_t>> Taken() { return Drain(ch); }
    // Game messages taken, answers to pings left out.
    std::vector<std::vector<uint8_t>> Game() {
        std::vector<std::vector<uint8_t>> out;
        for (auto& m : Drain(ch))
            if (m[0] != ID_INTERNAL_PONG) out.push_back(std::move(m));
        return out;
    }
};

std::vector<uint8_t> Line(uint8_t n) { return {ID_RPC_CALL, 101, n, 0, 0, 0}; }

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

// A datagram that waits goes whole once the next proven one shows it made up: a number beyond the
// proven datagram's, or one it has with other bytes, or two messages under one number. A few such
// and the channel doubts: then only a sequenced message whose index follows its player's last is
// taken on another datagram's word; the rest proves itself or waits for its sender's resend.
TEST(ChannelProof, MadeUpDatagramsGoWholeAndAFewMakeTheChannelDoubt) {
    Server s;
    uint32_t token = s.Ping();
    s.Feed(DatagramBuilder().Add(s.Answer(0, token)));  // his first proof
    struct Case {
        const char* name;
        std::vector<uint16_t> numbers;  // of the made-up datagram
    };
    const Case cases[] = {
        {"beyond the proof", {40}},
        {"under the proof's own number, other bytes", {1}},
        {"a second message under a number", {2}},
    };
    uint16_t next = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DatagramBuilder forged;
        for (uint16_t n : c.numbers)
            forged.Add(Numbered(uint16_t(n + next - 1), RELIABILITY_RELIABLE, Line(0xEE)));
        if (c.numbers[0] == 2)
            s.Feed(DatagramBuilder().Add(Numbered(next, RELIABILITY_RELIABLE, Line(next))));
        s.Feed(forged);
        token = s.Ping();
        // His next datagram with an answer settles what waits.
        const uint16_t answer = c.numbers[0] == 2 ? uint16_t(next + 1) : next;
        s.Feed(DatagramBuilder().Add(s.Answer(answer, token)));
        for (const auto& m : s.Game()) EXPECT_NE(m[2], 0xEE) << "a made-up message was taken";
        next = uint16_t(answer + 1);
    }
    EXPECT_TRUE(s.ch.SuspectsStrangers(s.t));

    // Doubting: a line of his waits for a resend that proves itself; his report is taken on the
    // next answer when its index follows his last one, and a stranger's with a guessed index is not.
    token = s.Ping();
    s.Feed(DatagramBuilder().Add(Numbered(next, RELIABILITY_RELIABLE, Line(9))));
    s.Feed(DatagramBuilder().Add(
        Numbered(uint16_t(next + 1), RELIABILITY_UNRELIABLE_SEQUENCED, {kReport, 1, 2, 3, 4, 5}, 0)));
    s.Feed(DatagramBuilder().Add(
        Numbered(uint16_t(next + 2), RELIABILITY_UNRELIABLE_SEQUENCED, {kReport, 0xEE, 2, 3, 4, 5}, 999)));
    s.Feed(DatagramBuilder().Add(s.Answer(uint16_t(next + 3), token)));
    const auto game = s.Game();
    ASSERT_EQ(game.size(), 1u);
    EXPECT_EQ(game[0][1], 1) << "his report, its index next on its stream";
    // His resend of the line, with an answer, is taken.
    token = s.Ping();
    s.Feed(DatagramBuilder()
               .Add(Numbered(next, RELIABILITY_RELIABLE, Line(9)))
               .Add(s.Answer(uint16_t(next + 4), token)));
    EXPECT_EQ(s.Game(), std::vector<std::vector<uint8_t>>{Line(9)});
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
        planner.Reset(t);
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

using gamelink::GameLink;
using gamelink::Options;
using gamelink::Percentiles;
using gamelink::Summarize;

struct Outcome {
    Percentiles lines, reports;
    uint32_t linesLost = 0;
    uint32_t forged = 0;
    uint32_t notices = 0;
    double bytesPerSecond = 0;
};

struct Load {
    uint32_t lineEveryMs = 0;  // 0: none
    uint32_t reportEveryMs = 0;
    // The forger: datagrams a second, messages each, what they carry.
    uint32_t forgedPerSecond = 0;
    uint32_t forgedMessages = 1;
    uint8_t forgedId = gamelink::kLineId;
    bool forgeAcks = false;
};

Outcome Play(const Options& options, const Load& load, uint64_t seconds) {
    GameLink link(options);
    link.Run(11000000);  // his client has measured its ping; ours has measured his
    std::mt19937 rng(options.seed);
    std::vector<uint16_t> comb(65536);
    for (uint32_t i = 0; i < comb.size(); ++i) comb[i] = uint16_t(i);
    std::shuffle(comb.begin(), comb.end(), rng);
    const uint64_t begin = link.now;
    const uint64_t end = begin + seconds * 1000000;
    const uint64_t bytesBefore = link.bytesToClient;
    uint64_t nextLine = begin + 50000, nextReport = begin;
    double forged = 0;
    size_t at = 0;
    while (link.now < end) {
        if (load.lineEveryMs != 0 && link.now >= nextLine) {
            link.SayLine();
            nextLine = link.now + load.lineEveryMs * 1000 + rng() % 1000;
        }
        if (load.reportEveryMs != 0 && link.now >= nextReport) {
            link.SendReport();
            nextReport += load.reportEveryMs * 1000;
        }
        for (forged += load.forgedPerSecond * 0.0005; forged >= 1; forged -= 1) {
            const uint16_t start = comb[at++ % comb.size()];
            if (load.forgeAcks)
                link.ForgeAcks(start, 32);
            else
                link.Forge(start, load.forgedMessages, load.forgedId,
                           load.forgedId == gamelink::kReportId ? RELIABILITY_UNRELIABLE_SEQUENCED
                                                                : RELIABILITY_RELIABLE);
        }
        link.Step(500);
    }
    Outcome r;
    r.bytesPerSecond = double(link.bytesToClient - bytesBefore) / double(seconds);
    link.Run(12000000);  // what is still on its way arrives, or is resent until it does
    r.lines = Summarize(link.lineTimesMs);
    r.reports = Summarize(link.reportTimesMs);
    r.linesLost = link.LinesOutstanding();
    r.forged = link.forgedTaken;
    r.notices = link.closingNotices;
    return r;
}

Options Game(uint64_t passMs, double loss, bool old, uint32_t seed = 7) {
    Options o;
    o.passUs = passMs * 1000;
    o.loss = loss;
    o.old = old;
    o.seed = seed;
    return o;
}

// Lines of a chatting player over a link of 20 ms each way, beside the same link to a server that
// takes every datagram as its sender's: each arrives within one round trip and one of his passes
// of what it took there, typically and at the 99th percentile, and none is lost.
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
        const Outcome now = Play(Game(c.passMs, c.loss, false), load, 60);
        const double allowance = 40.0 + double(c.passMs);
        EXPECT_EQ(now.linesLost, 0u);
        EXPECT_LE(now.lines.p50, before.lines.p50 + allowance);
        EXPECT_LE(now.lines.p99, before.lines.p99 + allowance);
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
// way all the same, so it comes back within one round trip and one of his passes of what it took
// before the proof, and what keeps the answers coming costs him well under 1 KB a second.
TEST(GameLikeClient, ALineAfterASilenceComesAsBeforeTheProof) {
    for (double loss : {0.0, 0.05}) {
        for (uint64_t passMs : {5u, 15u, 30u}) {
            SCOPED_TRACE(testing::Message() << "pass " << passMs << " ms, loss " << loss);
            Load load;
            load.lineEveryMs = 2000;
            const Outcome before = Play(Game(passMs, loss, true), load, 120);
            const Outcome now = Play(Game(passMs, loss, false), load, 120);
            const double allowance = 40.0 + double(passMs);
            EXPECT_EQ(now.linesLost, 0u);
            EXPECT_LE(now.lines.p50, before.lines.p50 + allowance);
            EXPECT_LE(now.lines.p99, before.lines.p99 + allowance);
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
