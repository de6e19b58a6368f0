// The server's channel against a forger who writes a player's address on datagrams but does not
// see the traffic: he knows neither the player's message numbers nor the tokens of our pings. His
// datagrams, spread over the whole number space, get nothing through; a run of his ahead of the
// player (he knew the number) is taken back on the player's proof; acknowledgements of numbers we
// never sent release nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/net/channel_test_util.h"

using namespace velt;
using namespace velt::channeltest;

namespace {

constexpr uint8_t kForged = 0xEE;
constexpr uint8_t kOwn = 0x01;
constexpr uint8_t kOwnSync = 0x02;

Message Numbered(uint16_t number, MessageReliability r, std::vector<uint8_t> payload) {
    Message m;
    m.number = number;
    m.reliability = r;
    m.payload = std::move(payload);
    return m;
}

Message OrderedLine(uint16_t number, uint16_t index, uint8_t tag) {
    Message m = Numbered(number, RELIABILITY_RELIABLE_ORDERED, {tag, uint8_t(index), uint8_t(index >> 8)});
    m.index = index;
    return m;
}

// A server channel and the player it serves, who numbers his messages in order, says reliable
// ordered lines, and answers the server's pings as a client does.
struct Link {
    ReliabilityChannel ch{WireRole::Server, kT0};
    uint64_t t = kT0 + 1000;
    uint16_t next = 0;
    uint16_t lines = 0;
    std::vector<std::vector<uint8_t>> got;

    Link() { ch.SetTimeoutTime(10000); }

    void Feed(const std::vector<uint8_t>& datagram) {
        channeltest::Feed(ch, datagram, t);
        for (auto& m : Drain(ch)) got.push_back(std::move(m));
    }
    // One line, 5 ms after the last: well within the messages limit.
    void Says() {
        Feed(DatagramBuilder().Add(OrderedLine(next++, lines++, kOwn)).Bytes());
        Wait(5000);
    }
    void AnswersProbe() {
        if (ch.WantsProbe(t)) Feed(DatagramBuilder().Add(ProofPong(ch, next++, t)).Bytes());
    }
    void Wait(uint64_t us) { t += us; }

    uint32_t Count(uint8_t tag) const {
        return uint32_t(std::count_if(got.begin(), got.end(), [&](const auto& m) { return m[0] == tag; }));
    }
    // The player's lines, in the order they were delivered, are 0, 1, 2, ...
    bool OwnLinesInOrder() const {
        uint16_t expected = 0;
        for (const auto& m : got) {
            if (m[0] != kOwn) continue;
            if (m.size() < 3 || uint16_t(m[1] | m[2] << 8) != expected++) return false;
        }
        return expected == lines;
    }
};

struct Shape {
    const char* name;
    // The forged datagrams for one guess at number n.
    std::vector<std::vector<uint8_t>> (*datagrams)(uint16_t n);
};

const Shape kShapes[] = {
    {"one reliable message",
     [](uint16_t n) {
         return std::vector<std::vector<uint8_t>>{
             DatagramBuilder().Add(Numbered(n, RELIABILITY_RELIABLE, {kForged})).Bytes()};
     }},
    {"a closing notice, then a message right after it",
     [](uint16_t n) {
         return std::vector<std::vector<uint8_t>>{
             DatagramBuilder().Add(Numbered(n, RELIABILITY_RELIABLE, {kForged, ID_CONN_CLOSED})).Bytes(),
             DatagramBuilder().Add(Numbered(uint16_t(n + 1), RELIABILITY_UNRELIABLE, {kForged, 32})).Bytes()};
     }},
    {"twelve ordered lines at indices 0 to 11",
     [](uint16_t n) {
         DatagramBuilder d;
         for (uint16_t i = 0; i < 12; ++i) d.Add(OrderedLine(uint16_t(n + i), i, kForged));
         return std::vector<std::vector<uint8_t>>{d.Bytes()};
     }},
    {"five calls in one datagram",
     [](uint16_t n) {
         DatagramBuilder d;
         for (uint16_t i = 0; i < 5; ++i)
             d.Add(Numbered(uint16_t(n + i), RELIABILITY_RELIABLE, {kForged, 201}));
         return std::vector<std::vector<uint8_t>>{d.Bytes()};
     }},
};

// Every 2979th number: each number within the hole limit of the player's lies within reach of one
// of these guesses, wherever his numbers stand.
TEST(ChannelProof, ForgedGuessesAcrossTheNumberSpaceGetNothingThrough) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        Link link;
        for (int i = 0; i < 1000; ++i) link.Says();
        for (uint32_t k = 0; k * 2979 < 65536; ++k) {
            for (const auto& d : shape.datagrams(uint16_t(k * 2979))) link.Feed(d);
            link.AnswersProbe();
            link.Says();
            link.Wait(100000);
        }
        link.Wait(5000000);
        for (int i = 0; i < 5; ++i) link.Says();
        EXPECT_EQ(link.Count(kForged), 0u);
        EXPECT_TRUE(link.OwnLinesInOrder());
        EXPECT_GT(link.ch.GetStatistics(true).Rejections(Rejected::UnprovenMessage), 0u);
    }
}

// The same with one datagram for every number but those the player is about to use, in random
// order.
TEST(ChannelProof, ASweepOfEveryNumberButTheReachGetsNothingThrough) {
    Link link;
    for (int i = 0; i < 300; ++i) link.Says();
    std::vector<uint16_t> numbers;
    for (uint32_t n = 0; n < 65536; ++n)
        if (uint16_t(n - link.next) >= 1024) numbers.push_back(uint16_t(n));
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(58));
    for (size_t i = 0; i < numbers.size(); ++i) {
        link.Feed(DatagramBuilder().Add(Numbered(numbers[i], RELIABILITY_RELIABLE, {kForged})).Bytes());
        if (i % 500 == 0) {
            link.AnswersProbe();
            link.Says();
            link.Wait(20000);
        }
    }
    EXPECT_EQ(link.Count(kForged), 0u);
    EXPECT_TRUE(link.OwnLinesInOrder());
}

// A forger who knows the player's next number runs ahead of him, so that the player's own messages
// come under numbers already taken. They wait; the player's answer to the ping they cause shows
// where he stands, the run ahead of him is taken back, and his lines go through in order. A
// sequenced stream the run had moved far ahead starts again from his next message.
TEST(ChannelProof, ARunAheadOfThePlayerIsTakenBackOnHisProof) {
    Link link;
    for (int i = 0; i < 100; ++i) link.Says();
    uint16_t forged = link.next;
    Message jump = Numbered(forged++, RELIABILITY_UNRELIABLE_SEQUENCED, {kForged});
    jump.channel = 1;
    jump.index = 30000;
    link.Feed(DatagramBuilder().Add(jump).Bytes());
    for (int d = 0; d < 100; ++d) {
        DatagramBuilder run;
        for (int i = 0; i < 10; ++i) run.Add(Numbered(forged++, RELIABILITY_UNRELIABLE, {kForged}));
        link.Feed(run.Bytes());
        link.Wait(25000);  // within the messages limit
    }
    const uint32_t forgedTaken = link.Count(kForged);
    EXPECT_EQ(forgedTaken, 1001u) << "he knew the number: those get through";

    for (int i = 0; i < 8; ++i) link.Says();
    EXPECT_TRUE(link.ch.WantsProbe(link.t));
    link.AnswersProbe();
    EXPECT_TRUE(link.OwnLinesInOrder()) << "his lines, held under taken numbers, came through";
    EXPECT_EQ(link.ch.GetStatistics(true).Rejections(Rejected::NumbersTakenBack), 1u);

    // The forger goes on where he was, the player where he is.
    link.Feed(DatagramBuilder().Add(Numbered(forged++, RELIABILITY_UNRELIABLE, {kForged})).Bytes());
    for (int i = 0; i < 5; ++i) link.Says();
    Message sync = Numbered(link.next++, RELIABILITY_UNRELIABLE_SEQUENCED, {kOwnSync});
    sync.channel = 1;
    sync.index = 7;
    link.Feed(DatagramBuilder().Add(sync).Bytes());
    EXPECT_EQ(link.Count(kForged), forgedTaken);
    EXPECT_TRUE(link.OwnLinesInOrder());
    EXPECT_EQ(link.got.back(), std::vector<uint8_t>{kOwnSync}) << "the sequenced stream started again";
}

// A guess that lands right next to the player's numbers is the forger's whole-space lottery win:
// it is taken. The player's own message under that number is held, not lost: his resend of it
// in the datagram with his answer to our ping is his beyond doubt.
TEST(ChannelProof, ALuckyGuessTakesOneNumberAndThePlayersOwnStillComes) {
    Link link;
    for (int i = 0; i < 10; ++i) link.Says();
    link.Feed(DatagramBuilder().Add(Numbered(link.next, RELIABILITY_RELIABLE, {kForged})).Bytes());
    EXPECT_EQ(link.Count(kForged), 1u);
    const Message own = OrderedLine(link.next, link.lines, kOwn);
    link.Feed(DatagramBuilder().Add(own).Bytes());
    EXPECT_EQ(link.ch.MessagesAwaitingProof(), 1u);
    ++link.next;
    ++link.lines;
    ASSERT_TRUE(link.ch.WantsProbe(link.t));
    link.Feed(DatagramBuilder().Add(own).Add(ProofPong(link.ch, link.next++, link.t)).Bytes());
    link.Says();
    EXPECT_TRUE(link.OwnLinesInOrder());
}

// What waits for proof asks for it again after half a resend delay (here, before any ping was
// measured, a second), and goes after three seconds.
TEST(ChannelProof, HeldDatagramsAskForProofSparinglyAndExpire) {
    Link link;
    for (int i = 0; i < 10; ++i) link.Says();
    link.Feed(
        DatagramBuilder().Add(Numbered(uint16_t(link.next + 500), RELIABILITY_RELIABLE, {kForged})).Bytes());
    EXPECT_EQ(link.ch.MessagesAwaitingProof(), 1u);
    ASSERT_TRUE(link.ch.WantsProbe(link.t));
    link.ch.IssueProbeToken(link.t);
    EXPECT_FALSE(link.ch.WantsProbe(link.t + 900000));
    EXPECT_TRUE(link.ch.WantsProbe(link.t + 1000000));
    link.Wait(3000001);
    link.Says();
    EXPECT_EQ(link.ch.MessagesAwaitingProof(), 0u);
    EXPECT_EQ(link.ch.GetStatistics(true).Rejections(Rejected::UnprovenMessage), 1u);
    EXPECT_EQ(link.Count(kForged), 0u);
}

// A player back from seconds of silence (his server stopped, or his own link went quiet) resends
// what was lost and writes far ahead of what we took: it waits for proof. His answer to our ping
// may never come (his resends fill all he may send), but every datagram of his leads with
// acknowledgements: the one acknowledging the reliable message that went with the ping is his,
// and so is everything in it. Acknowledging another message of ours proves nothing.
TEST(ChannelProof, TheAcknowledgementOfAProofRequestProvesItsDatagram) {
    Link link;
    for (int i = 0; i < 10; ++i) link.Says();
    const uint8_t other = 7;
    link.ch.Send(const_cast<uint8_t*>(&other), 8, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE, 0, true, kMtu,
                 link.t);
    link.next = uint16_t(link.next + 300);
    DatagramBuilder resends;
    for (uint16_t i = 0; i < 3; ++i)
        resends.Add(Numbered(uint16_t(link.next + i), RELIABILITY_RELIABLE, {kOwnSync}));
    link.Feed(resends.Bytes());
    EXPECT_EQ(link.ch.MessagesAwaitingProof(), 3u);
    ASSERT_TRUE(link.ch.WantsProbe(link.t));
    link.ch.IssueProbeToken(link.t);
    const uint8_t request = ID_KEEP_ALIVE;
    link.ch.Send(const_cast<uint8_t*>(&request), 8, SYSTEM_PRIORITY_LEVEL, RELIABILITY_RELIABLE, 0, true,
                 kMtu, link.t);
    link.ch.NoteProofRequest();
    CaptureSender out;
    link.ch.Update(out, kPeer, kMtu, link.t);

    // Our other message (number 0) acknowledged: nothing proven.
    link.Wait(5000);
    link.Feed(DatagramBuilder()
                  .Acks({{0, 0}})
                  .Add(Numbered(uint16_t(link.next + 3), RELIABILITY_RELIABLE, {kOwnSync}))
                  .Bytes());
    EXPECT_EQ(link.Count(kOwnSync), 0u);
    // The request (number 1) acknowledged: the datagram's messages are taken, and what waited
    // next to them with it.
    link.Wait(5000);
    link.Feed(DatagramBuilder()
                  .Acks({{1, 1}})
                  .Add(Numbered(uint16_t(link.next + 4), RELIABILITY_RELIABLE, {kOwnSync}))
                  .Bytes());
    EXPECT_EQ(link.Count(kOwnSync), 5u);
    EXPECT_EQ(link.ch.MessagesAwaitingProof(), 0u);
}

// A forger's guess landed next to the player's numbers and took one; the player's own message
// under it waits, and his answers to our pings come without his resend of it, so no proof says
// whose the number is. After the wait for proof the number stays with the message taken first,
// but the player's is acknowledged, so that he does not resend it until his connection times out,
// and his ordered stream, waiting for just that line, moves on to the lines after it.
TEST(ChannelProof, AnUndecidedRivalIsAcknowledgedAndItsStreamMovesOn) {
    Link link;
    for (int i = 0; i < 10; ++i) link.Says();
    link.Feed(DatagramBuilder().Add(Numbered(link.next, RELIABILITY_RELIABLE, {kForged})).Bytes());
    ASSERT_EQ(link.Count(kForged), 1u);
    CaptureSender before;
    link.ch.Update(before, kPeer, kMtu, link.t);  // the forged message's acknowledgement goes
    const Message own = OrderedLine(link.next++, link.lines++, kOwn);
    link.Feed(DatagramBuilder().Add(own).Bytes());
    ASSERT_EQ(link.ch.MessagesAwaitingProof(), 1u);
    for (int i = 0; i < 3; ++i) link.Says();
    ASSERT_TRUE(link.ch.WantsProbe(link.t));
    link.Feed(DatagramBuilder().Add(ProofPong(link.ch, link.next++, link.t)).Bytes());
    EXPECT_EQ(link.ch.MessagesAwaitingProof(), 1u) << "his resend may yet come with an answer";
    EXPECT_EQ(link.Count(kOwn), 10u);

    link.Wait(3000001);
    link.Says();
    EXPECT_EQ(link.ch.MessagesAwaitingProof(), 0u);
    EXPECT_EQ(link.Count(kOwn), 14u) << "the lines after the lost one wait no longer";
    CaptureSender out;
    link.ch.Update(out, kPeer, kMtu, link.t);
    bool acked = false;
    for (const auto& d : out.datagrams)
        for (const auto& [min, max] : Decode(d).acks)
            acked = acked || (min <= own.number && own.number <= max);
    EXPECT_TRUE(acked) << "the player would resend his line until he timed out";
}

// A stranger's second message under a number the player took long ago, naming the index the
// player's ordered stream is about to use, gets no proof either; its stream holds nothing and is
// not moved on, so the player's next line still comes in its turn.
TEST(ChannelProof, AnUndecidedRivalDoesNotMoveAStreamThatWaitsForNothing) {
    Link link;
    for (int i = 0; i < 10; ++i) link.Says();
    link.Feed(DatagramBuilder().Add(OrderedLine(uint16_t(link.next - 5), link.lines, kForged)).Bytes());
    ASSERT_EQ(link.ch.MessagesAwaitingProof(), 1u);
    ASSERT_TRUE(link.ch.WantsProbe(link.t));
    link.Feed(DatagramBuilder().Add(ProofPong(link.ch, link.next++, link.t)).Bytes());
    link.Wait(3000001);
    link.Says();
    EXPECT_EQ(link.ch.MessagesAwaitingProof(), 0u);
    EXPECT_EQ(link.Count(kForged), 0u);
    EXPECT_TRUE(link.OwnLinesInOrder()) << "the player's next line came late or not at all";
}

// Acknowledgements swept over the whole number space, one range of the hole limit's width per
// datagram: each names numbers the server never sent, so none releases a waiting message, and
// nothing else in those datagrams is taken. A real acknowledgement still works.
TEST(ChannelProof, AcksOfNumbersNeverSentReleaseNothing) {
    Link link;
    for (int i = 0; i < 10; ++i) link.Says();
    for (int i = 0; i < 50; ++i) {
        const uint8_t b = uint8_t(i);
        link.ch.Send(const_cast<uint8_t*>(&b), 8, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE, 0, true, kMtu,
                     link.t);
    }
    CaptureSender out;
    link.ch.Update(out, kPeer, kMtu, link.t);
    ASSERT_EQ(link.ch.GetStatistics(false).messagesWaitingForAck, 50u);
    uint32_t datagrams = 0;
    for (uint32_t first = 0; first < 65536; first += 2979, ++datagrams) {
        const uint16_t last = uint16_t(std::min<uint32_t>(first + 2978, 65535));
        link.Feed(DatagramBuilder()
                      .Acks({{uint16_t(first), last}})
                      .Add(Numbered(link.next, RELIABILITY_RELIABLE, {kForged}))
                      .Bytes());
    }
    EXPECT_EQ(link.ch.GetStatistics(false).messagesWaitingForAck, 50u);
    EXPECT_EQ(link.ch.GetStatistics(true).Rejections(Rejected::AckOfUnsentNumber), datagrams);
    EXPECT_EQ(link.Count(kForged), 0u);
    link.Feed(DatagramBuilder().Acks({{0, 49}}).Bytes());
    EXPECT_EQ(link.ch.GetStatistics(false).messagesWaitingForAck, 0u);
}

}  // namespace
