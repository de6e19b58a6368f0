#pragma once
// What proves that a datagram came from the player whose address it bears: the answer to one of
// our recent pings, echoing the random token that ping carried (the rule built on it is stated in
// ProofRule.h). This is the one place that decides "proven".
//
// A token is 32 random bits. It proves for as long as its answer can still be on its way
// (Lifetime), so a long or busy link never outlives its answers; how many tokens live at once is
// bounded by how many pings may go in that time (CanIssue), not by forgetting tokens early. An
// answer also carries its sender's clock: once a connection's answers have agreed on where it
// stands, an answer that disagrees by more than a couple of seconds proves nothing (a real clock
// that jumps is learnt again after a few answers with good tokens, and a client whose answers
// carry no clock that keeps time is left to its tokens). An answer also shows that the datagram
// carrying its ping arrived: the reliable messages that datagram carried count as acknowledged,
// whenever the answer comes.

#include <cstdint>
#include <span>
#include <vector>

#include "net/wire/InternalPacket.h"

namespace velt {

class DatagramProof {
public:
    // Tokens alive at once, at most. A stranger guesses one with a chance of (tokens alive) in
    // 2^32 for each answer he writes, and only the first two answers of a datagram are looked at:
    // at the cap, one in 2 million per datagram before the clock check, which takes another factor
    // of a million once the clock is learnt. Reached only by a server that sends a player more than
    // a few hundred datagrams a second for seconds on end; its pings then wait for room.
    static constexpr uint32_t kMaxAlive = 1024;
    static constexpr uint32_t kAnswersLooked = 2;
    // How long a token proves: as long as its answer can be on its way, two round trips and a
    // second of the client's own stalls, and never less than this.
    static constexpr uint64_t kMinLifetimeUs = 3000000;
    static constexpr uint64_t kStallAllowanceUs = 1000000;
    // The newest token proves longer: our own clients echo the last token they heard with
    // everything they send, and an idle one is pinged for a fresh token only every few seconds.
    static constexpr uint64_t kNewestLifetimeUs = 30000000;
    // How far an answer's clock may stray from where the connection's answers put it.
    static constexpr int32_t kClockToleranceMs = 2000;
    static constexpr uint32_t kClockAgreementsNeeded = 3;
    static constexpr uint32_t kClockStrikesToRelearn = 3;
    static constexpr uint32_t kClockRelearnsToIgnore = 2;
    // A ping is its identifier and the token; the answer echoes both and adds the answerer's clock
    // in ms. Anything longer or shorter is neither.
    static constexpr uint32_t kPingBits = 8 + 32;
    static constexpr uint32_t kAnswerBits = kPingBits + 32;

    static uint64_t LifetimeFor(uint64_t roundTripUs) {
        const uint64_t onItsWay = 2 * roundTripUs + kStallAllowanceUs;
        return onItsWay > kMinLifetimeUs ? onItsWay : kMinLifetimeUs;
    }

    struct Ping {
        uint64_t sentUs = 0;
        // When the message the ping was aimed to ride back with should arrive (0: not aimed).
        uint64_t aimedAtUs = 0;
        // Where the reliable messages of the datagram that carried it are in carried_.
        uint64_t carriedFrom = 0;
        uint32_t carriedCount = 0;
        // The number of the message that answered it first: a datagram the network delivered
        // twice repeats it, an echo comes under a number of its own.
        MessageNumberType answerNumber = 0;
        // When the datagram that answered it first arrived: the one measurement of the link that
        // both the planner (ProbePlanner::OnAnswer) and the peer's ping history take.
        uint64_t answeredUs = 0;
        bool answered = false;
        bool measured = false;
    };

    // How long tokens prove from now on (see LifetimeFor).
    void SetLifetime(uint64_t lifetimeUs) { lifetimeUs_ = lifetimeUs; }
    uint64_t Lifetime() const { return lifetimeUs_; }
    // Whether a ping may go at time: fewer than kMaxAlive tokens still prove.
    bool CanIssue(uint64_t time);
    // A token for a ping written at time into a datagram carrying the reliable messages carried.
    uint32_t Issue(uint64_t time, uint64_t aimedAtUs, std::span<const MessageNumberType> carried = {});

    // Whether a datagram's messages answer one of our pings: otherwise nothing in it is shown to
    // be its sender's. Only its first kAnswersLooked answers can prove it; once one has, every
    // answer in it counts (each shows its ping's datagram arrived), and they are in Answered()
    // until the next call. Learns the sender's clock from a good answer.
    bool Prove(std::span<InternalPacket* const> messages, uint64_t time);
    const std::vector<Ping*>& Answered() const { return answered_; }
    // The reliable messages the datagram of an answered ping carried, once: the first answer
    // acknowledges them, and a repeated one finds none.
    std::span<const MessageNumberType> TakeCarried(Ping& ping);
    // When the ping whose answer proved the last datagram was sent.
    uint64_t ProvingSentUs() const { return provingSentUs_; }
    // Whether the last datagram proven answered a ping again that had been answered before: a
    // client that echoes our last token with everything it sends, its answers included (the
    // game's client answers each ping once).
    bool Echoed() const { return echoed_; }

    // Whether p answers a ping that an earlier message of his answered: an echo.
    bool IsRepeatedAnswer(const InternalPacket& p) const;

    // What an answer naming token measures: nothing when the token is none of ours that still
    // proves, nothing again after its first answer (our own clients echo a token in later
    // datagrams, and only its first answer measures the link), else the link: the ping's send
    // time and the arrival of its first answer, in ms (time where no datagram proved by it came).
    enum class Measured : uint8_t { UnknownToken, Again, First };
    Measured Measure(uint32_t token, uint32_t& sentMs, uint32_t& answeredMs, uint64_t time);

    // Tokens that still prove (tests, the statistics).
    uint32_t Alive() const { return count_; }
    // Fetches what proving the next datagram reads first.
    void Prefetch() const;
    void Clear();

    static bool IsAnswer(const InternalPacket& p);
    static bool IsPing(const InternalPacket& p);

private:
    // The index in pings_ of the live ping with token, newest first (an answer nearly always
    // names one of the last few); -1 when none.
    int32_t Find(uint32_t token, uint64_t time) const;
    uint32_t Slot(uint32_t age) const { return (head_ + count_ - 1 - age) & (uint32_t(pings_.size()) - 1); }
    void Expire(uint64_t time);
    void Grow();
    void KeepCarried(std::span<const MessageNumberType> carried, Ping& ping);
    bool ClockFits(uint32_t remoteMs, uint64_t time);

    std::vector<Ping*> answered_;
    // The live pings, oldest first, in a ring that grows by doubling up to kMaxAlive; tokens_
    // beside it, so that looking one up reads only the tokens.
    std::vector<Ping> pings_;
    std::vector<uint32_t> tokens_;
    uint32_t head_ = 0;
    uint32_t count_ = 0;
    uint64_t lifetimeUs_ = kMinLifetimeUs;
    // The reliable messages pings carried, in a ring of its own (a power of two in size); a ping's
    // span that was written over since is lost, and the client's acknowledgements serve instead.
    std::vector<MessageNumberType> carried_;
    uint64_t carriedWritten_ = 0;
    std::vector<MessageNumberType> scratch_;
    bool echoed_ = false;
    bool clockUnusable_ = false;
    uint64_t provingSentUs_ = 0;
    // Where the sender's clock stands against ours (its ms minus ours at arrival).
    int32_t clockOffsetMs_ = 0;
    uint32_t clockAgreements_ = 0;
    uint32_t clockStrikes_ = 0;
    uint32_t clockRelearnt_ = 0;
};

}  // namespace velt
