#pragma once
// What the receiving side remembers of the last messages it took, by number: enough to tell a
// resend of one (the same bytes again) from a second message under the same number.
//
// A message someone made up with the sender's address can take a number the sender has not reached
// yet; the sender's own message under that number then reads as a resend of the made-up one.
// Remembering what was taken under each recent number shows the second claim for what it is. The
// client takes it (one rival per number, which a stranger could have had delivered anyway under a
// number of his own). The server also remembers which messages it took on another datagram's word:
// what it does with a second claim is the rule in ProofRule.h.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/wire/InternalPacket.h"

namespace velt {

class NumberClaims {
public:
    // Numbers remembered, the most recent ones taken; a power of two. A client's peer's own message
    // comes within a few numbers of where a made-up one landed. In the server a second message
    // under any number a player used in the last second or so shows its datagram made up.
    static constexpr uint32_t kClientRemembered = 64;
    static constexpr uint32_t kServerRemembered = 1024;

    explicit NumberClaims(uint32_t remembered = kClientRemembered) : claims_(remembered) {}

    // Everything the sender wrote of a message, folded: a resend gives the same, another message
    // almost surely not. Cost: one multiply per 8 payload bytes.
    static uint32_t Fingerprint(const InternalPacket& p) {
        uint64_t h = (uint64_t(p.reliability) << 56) ^ (uint64_t(p.orderingChannel) << 48) ^
                     (uint64_t(p.orderingIndex) << 32) ^ p.bitLength;
        h = Mix(h ^ (uint64_t(p.splitId) << 48) ^ (uint64_t(p.splitCount) << 24) ^ p.splitIndex);
        const uint32_t bytes = (p.bitLength + 7) / 8;
        uint32_t i = 0;
        for (; i + 8 <= bytes; i += 8) {
            uint64_t chunk;
            std::memcpy(&chunk, p.data + i, 8);
            h = Mix(h ^ chunk);
        }
        if (i < bytes) {
            uint64_t chunk = 0;
            std::memcpy(&chunk, p.data + i, bytes - i);
            h = Mix(h ^ chunk);
        }
        return uint32_t(h ^ (h >> 32));
    }

    // A message with this fingerprint was taken under number; second: it is the number's second
    // message (which takes no third), whether or not the first is still remembered. onWord: the
    // server took it on the word of a later datagram, not on its own datagram's proof.
    void Took(MessageNumberType number, uint32_t fingerprint, bool second, bool onWord = false) {
        Claim& c = claims_[number & (claims_.size() - 1)];
        if (c.used && c.number == number) second = true;
        c = Claim{number, true, second, onWord, fingerprint};
    }

    // The fingerprint taken last under number, and whether it was taken on another's word; false
    // when the number is not remembered.
    bool Find(MessageNumberType number, uint32_t& fingerprint, bool& onWord) const {
        const Claim& c = claims_[number & (claims_.size() - 1)];
        if (!c.used || c.number != number) return false;
        fingerprint = c.fingerprint;
        onWord = c.onWord;
        return true;
    }

    // True when a message under number, which the window already counts as received, is not the
    // one taken under it but a rival, and is the first rival: it is to be taken too. A number no
    // longer remembered has none.
    bool IsRival(MessageNumberType number, uint32_t fingerprint) const {
        const Claim& c = claims_[number & (claims_.size() - 1)];
        return c.used && c.number == number && !c.settled && c.fingerprint != fingerprint;
    }

    // True when a message with this fingerprint was the last taken under number.
    bool Matches(MessageNumberType number, uint32_t fingerprint) const {
        const Claim& c = claims_[number & (claims_.size() - 1)];
        return c.used && c.number == number && c.fingerprint == fingerprint;
    }

    void Clear() { std::fill(claims_.begin(), claims_.end(), Claim{}); }
    // Starts fetching where number is remembered (a hint; changes nothing).
    void Prefetch(MessageNumberType number) const {
        __builtin_prefetch(&claims_[number & (claims_.size() - 1)]);
    }

private:
    struct Claim {
        MessageNumberType number = 0;
        bool used = false;
        bool settled = false;  // two messages taken under it already
        bool onWord = false;
        uint32_t fingerprint = 0;
    };
    static uint64_t Mix(uint64_t h) {
        h *= 0x9E3779B97F4A7C15ull;
        return h ^ (h >> 29);
    }

    std::vector<Claim> claims_;
};

}  // namespace velt
