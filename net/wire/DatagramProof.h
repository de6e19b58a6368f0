#pragma once
// What proves that a datagram came from the player whose address it bears: the answer to one of
// our recent pings, echoing the random token that ping carried.
//
// After the handshake anyone can write a player's address on a datagram. What a stranger who
// does not see the traffic lacks is the token: 32 random bits per ping, of which the last 64
// sent within the last few seconds are kept. An answer also carries its sender's clock, which a
// stranger does not know either: once a connection's answers have agreed on where that clock
// stands, an answer that disagrees by more than a couple of seconds proves nothing (a real clock
// that jumps is learnt again after a few answers with good tokens, and a client whose answers
// carry no clock that keeps time is left to its tokens).
//
// An answer also shows that the datagram carrying its ping arrived: the reliable messages that
// datagram carried count as acknowledged (see Issue).
//
// This is the one place that decides "proven"; the channel asks it of every datagram.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "net/wire/InternalPacket.h"

namespace velt {

class DatagramProof {
public:
    // Pings whose answer still proves: a stranger guesses one with a chance of 64 in 2^32 for
    // each answer he writes, and only the first two answers of a datagram are looked at.
    static constexpr uint32_t kKept = 64;
    static constexpr uint32_t kAnswersLooked = 2;
    // An answer this long after its ping proves nothing more. Our own clients echo the last token
    // they heard with everything they send, and an idle connection is pinged only every few
    // seconds; what bounds a stranger's chances is how many tokens are kept.
    static constexpr uint64_t kLifetimeUs = 30000000;
    // How far an answer's clock may stray from where the connection's answers put it.
    static constexpr int32_t kClockToleranceMs = 2000;
    static constexpr uint32_t kClockAgreementsNeeded = 3;
    static constexpr uint32_t kClockStrikesToRelearn = 3;
    static constexpr uint32_t kClockRelearnsToIgnore = 2;

    struct Ping {
        uint32_t token = 0;
        uint64_t sentUs = 0;
        // When the message the ping was aimed to ride back with should arrive (0: not aimed).
        uint64_t aimedAtUs = 0;
        bool used = false;
        bool answered = false;
        bool measured = false;
        // The number of the message that answered it first: a datagram the network delivered
        // twice repeats it, an echo comes under a number of its own.
        MessageNumberType answerNumber = 0;
        // Reliable messages of the datagram that carried the ping.
        std::vector<MessageNumberType> carried;
    };

    // A token for a ping written into a datagram at time; what the datagram carries is added with
    // Carry until the next Issue.
    uint32_t Issue(uint64_t time, uint64_t aimedAtUs);
    void Carry(MessageNumberType number);

    // Whether a datagram's messages answer one of our pings: otherwise nothing in it is shown to
    // be its sender's. Only its first kAnswersLooked answers can prove it; once one has, every
    // answer in it counts (each shows its ping's datagram arrived), and they are in Answered()
    // until the next call. Learns the sender's clock from a good answer.
    bool Prove(std::span<InternalPacket* const> messages, uint64_t time);
    const std::vector<const Ping*>& Answered() const { return answered_; }
    // When the ping whose answer proved the last datagram was sent.
    uint64_t ProvingSentUs() const { return provingSentUs_; }
    // Whether the last datagram proven answered a ping again that had been answered before: a
    // client that echoes our last token with everything it sends, its answers included (the
    // game's client answers each ping once).
    bool Echoed() const { return echoed_; }

    // Whether p answers a ping that an earlier message of his answered: an echo.
    bool IsRepeatedAnswer(const InternalPacket& p) const;

    // True, with the ping's send time in ms, when token is one of ours still kept.
    bool SentAt(uint32_t token, uint32_t& sentMs) const;
    // As SentAt, but true only for the first asking: our own clients echo a token again in later
    // datagrams, and only its first answer measures the link.
    bool Measure(uint32_t token, uint32_t& sentMs);

    uint32_t Issued() const { return issued_; }
    // Fetches what proving the next datagram reads first: the state, and the newest token and
    // its ping (the one a client that echoes names).
    void Prefetch() const;
    void Clear();

    static bool IsAnswer(const InternalPacket& p);

private:
    Ping* Find(uint32_t token, uint64_t time);
    // The kept ping with token, newest first (an answer nearly always names one of the last few).
    int32_t IndexOf(uint32_t token) const;
    bool ClockFits(uint32_t remoteMs, uint64_t time);

    // What every datagram reads comes first, in one line, then the tokens: a datagram's proof
    // reads these and the one ping its answer names (see Prefetch).
    std::vector<const Ping*> answered_;
    uint32_t next_ = 0;
    uint32_t last_ = kKept;  // the one Carry adds to
    uint32_t issued_ = 0;
    bool echoed_ = false;
    bool clockUnusable_ = false;
    uint64_t provingSentUs_ = 0;
    // Where the sender's clock stands against ours (its ms minus ours at arrival).
    int32_t clockOffsetMs_ = 0;
    uint32_t clockAgreements_ = 0;
    uint32_t clockStrikes_ = 0;
    uint32_t clockRelearnt_ = 0;
    // The tokens of pings_ beside them, so that looking one up reads four cache lines, not the
    // pings.
    alignas(64) std::array<uint32_t, kKept> tokens_{};
    std::array<Ping, kKept> pings_{};
};

}  // namespace velt
