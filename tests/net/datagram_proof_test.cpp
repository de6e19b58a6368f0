// DatagramProof driven directly, with answers to its pings made by hand: which answers in a
// datagram can prove it, what an answer measures, and when a sender's clock stops being checked.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/LittleEndian.h"
#include "net/wire/DatagramProof.h"
#include "net/wire/MessageIdentifiers.h"

namespace velt {
namespace {

// A received datagram's messages, as the channel hands them to Prove.
class Datagram {
public:
    Datagram& Answer(uint32_t token, uint32_t clockMs) {
        InternalPacket& p = Add(RELIABILITY_UNRELIABLE, 9);
        p.data[0] = ID_INTERNAL_PONG;
        WriteU32(p.data + 1, token);
        WriteU32(p.data + 5, clockMs);
        return *this;
    }
    Datagram& Line() {
        InternalPacket& p = Add(RELIABILITY_RELIABLE, 6);
        const uint8_t line[] = {ID_RPC_CALL, 101, 0, 0, 0, 0};
        for (int i = 0; i < 6; ++i) p.data[i] = line[i];
        return *this;
    }
    std::span<InternalPacket* const> Messages() const { return views_; }

private:
    InternalPacket& Add(MessageReliability reliability, uint32_t bytes) {
        auto p = std::make_unique<InternalPacket>();
        p->messageNumber = MessageNumberType(owned_.size());
        p->reliability = reliability;
        p->splitCount = 0;
        p->bitLength = bytes * 8;
        AllocatePayload(*p, bytes);
        views_.push_back(p.get());
        owned_.push_back(std::move(p));
        return *views_.back();
    }
    std::vector<std::unique_ptr<InternalPacket>> owned_;
    std::vector<InternalPacket*> views_;
};

// One connection's proof: pings issued a little before each answer, the clock of whoever answers
// them set by its offset from ours.
struct Connection {
    DatagramProof proof;
    uint64_t t = 1000000000;  // 1000 s

    uint32_t Ping(std::span<const MessageNumberType> carried = {}) {
        t += 20000;
        return proof.Issue(t, 0, carried);
    }
    uint32_t ClockAt(int32_t offsetMs) const { return uint32_t(t / 1000) + uint32_t(offsetMs); }
    bool Prove(const Datagram& d) {
        t += 10000;
        return proof.Prove(d.Messages(), t);
    }
    // A datagram with only the answer to a fresh ping, from a clock offsetMs from ours.
    bool AnswerFrom(int32_t offsetMs) {
        const uint32_t token = Ping();
        t += 10000;
        return proof.Prove(Datagram().Answer(token, ClockAt(offsetMs)).Messages(), t);
    }
};

// A token no ping of ours carried (tokens are random; one of the few issued in a test being this
// is a one in 2^32 chance per token).
uint32_t Stranger(uint32_t token) { return token ^ 0x5a5a5a5au; }

TEST(DatagramProof, OnlyTheFirstTwoAnswersOfADatagramCanProveIt) {
    // 'v': the answer to our ping; 'x': an answer naming a token of nobody's; 'l': a game message.
    struct Case {
        const char* messages;
        bool proven;
    };
    const Case cases[] = {
        {"v", true},
        {"xv", true},
        {"xxv", false},
        {"xxxv", false},
        // Game messages are no answers and use up nothing.
        {"lllv", true},
        {"lxllv", true},
        {"xlxlv", false},
        // Past the second answer even a good one is not looked at: nothing after it helps.
        {"xxvv", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messages);
        Connection conn;
        const uint32_t token = conn.Ping();
        Datagram d;
        for (const char* m = c.messages; *m != 0; ++m) {
            if (*m == 'v') d.Answer(token, conn.ClockAt(500));
            if (*m == 'x') d.Answer(Stranger(token), conn.ClockAt(500));
            if (*m == 'l') d.Line();
        }
        EXPECT_EQ(conn.Prove(d), c.proven);
        EXPECT_EQ(conn.proof.Answered().empty(), !c.proven);
    }
}

// Once a datagram is proven, every answer in it counts however far down it is: each shows that
// the datagram carrying its ping arrived, and acknowledges what that datagram carried.
TEST(DatagramProof, OnceProvenAnswersPastTheSecondStillAcknowledge) {
    Connection conn;
    const uint32_t first = conn.Ping();
    const uint64_t firstSent = conn.t;
    const MessageNumberType carried[] = {40, 41};
    const uint32_t later = conn.Ping(carried);
    const uint64_t laterSent = conn.t;

    Datagram d;
    d.Answer(first, conn.ClockAt(500));
    d.Answer(Stranger(first), conn.ClockAt(500)).Answer(Stranger(later), conn.ClockAt(500));
    d.Answer(later, conn.ClockAt(500));
    ASSERT_TRUE(conn.Prove(d));
    ASSERT_EQ(conn.proof.Answered().size(), 2u);
    EXPECT_EQ(conn.proof.Answered()[0]->sentUs, firstSent);
    EXPECT_EQ(conn.proof.Answered()[1]->sentUs, laterSent);
    const std::span<const MessageNumberType> acked = conn.proof.TakeCarried(*conn.proof.Answered()[1]);
    EXPECT_EQ(std::vector<MessageNumberType>(acked.begin(), acked.end()),
              (std::vector<MessageNumberType>{40, 41}));
}

// The link is measured once, when the datagram that answered a ping first arrived: the peer, which
// reads the answer later, files the same round trip as the planner took, and a second answer
// measures nothing.
TEST(DatagramProof, AnAnswerMeasuresTheLinkOnceAtItsArrival) {
    Connection conn;
    const uint32_t token = conn.Ping();
    const uint64_t sent = conn.t;
    ASSERT_TRUE(conn.Prove(Datagram().Answer(token, conn.ClockAt(500))));
    const uint64_t arrived = conn.t;
    uint32_t sentMs = 0, answeredMs = 0;
    EXPECT_EQ(conn.proof.Measure(token, sentMs, answeredMs, arrived + 40000), DatagramProof::Measured::First);
    EXPECT_EQ(sentMs, uint32_t(sent / 1000));
    EXPECT_EQ(answeredMs, uint32_t(arrived / 1000)) << "measured when it arrived, not when it was read";
    EXPECT_EQ(conn.proof.Measure(token, sentMs, answeredMs, arrived + 50000), DatagramProof::Measured::Again);
    EXPECT_EQ(conn.proof.Measure(Stranger(token), sentMs, answeredMs, arrived),
              DatagramProof::Measured::UnknownToken);
}

// A clock that jumps is learnt again; after the second time it jumped the clock is left alone for
// good, and only the tokens decide. Until then an answer with a good token and a clock elsewhere
// proves nothing.
TEST(DatagramProof, TheClockIsIgnoredFromItsSecondRelearningOn) {
    Connection conn;
    // Offsets of the player's clock, each far outside the tolerance of the others.
    constexpr int32_t kFirst = 5000, kJumped = -40000, kJumpedAgain = 900000;
    constexpr int32_t kElsewhere[] = {123456, -77777, 31000, 2000000};

    auto learn = [&](int32_t offset, uint32_t answers) {
        for (uint32_t i = 0; i < answers; ++i) EXPECT_TRUE(conn.AnswerFrom(offset)) << "learning " << offset;
    };
    // Strikes against the learnt clock, then the one that makes it learnt anew, then the rest
    // of the learning.
    auto jumpTo = [&](int32_t offset) {
        for (uint32_t i = 1; i < DatagramProof::kClockStrikesToRelearn; ++i)
            EXPECT_FALSE(conn.AnswerFrom(offset)) << "strike " << i << " at " << offset;
        EXPECT_TRUE(conn.AnswerFrom(offset)) << "relearnt at " << offset;
        learn(offset, DatagramProof::kClockAgreementsNeeded - 1);
    };
    // An answer from elsewhere is refused while the clock is checked; one at the learnt clock
    // after it wipes its strike.
    auto checkedAt = [&](int32_t offset) {
        EXPECT_FALSE(conn.AnswerFrom(kElsewhere[0])) << "the clock is checked";
        EXPECT_TRUE(conn.AnswerFrom(offset));
    };

    learn(kFirst, DatagramProof::kClockAgreementsNeeded);
    checkedAt(kFirst);
    {
        SCOPED_TRACE("after the first relearning");
        jumpTo(kJumped);
        checkedAt(kJumped);
    }
    {
        SCOPED_TRACE("after the second relearning");
        jumpTo(kJumpedAgain);
        for (int round = 0; round < 3; ++round)
            for (const int32_t offset : kElsewhere) EXPECT_TRUE(conn.AnswerFrom(offset)) << offset;
        // Its tokens still decide.
        const uint32_t token = conn.Ping();
        EXPECT_FALSE(conn.Prove(Datagram().Answer(Stranger(token), conn.ClockAt(kJumpedAgain))));
    }
    {
        SCOPED_TRACE("the next connection");
        conn.proof.Clear();
        learn(kFirst, DatagramProof::kClockAgreementsNeeded);
        checkedAt(kFirst);
    }
}

}  // namespace
}  // namespace velt
