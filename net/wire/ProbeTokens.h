#pragma once
// The four bytes a connection's pings carry, which its peer echoes in its pongs.
//
// A ping could carry its send time, but then anyone could answer it: the clock is guessable. A
// random token echoed back shows that the answer's sender receives what we send to the address,
// which a datagram that merely has the address written on it cannot show. The receiving side takes
// such an answer as proof of where its sender's message numbers stand (see the reliability
// channel), and the round trip is measured from the send time kept here.

#include <array>
#include <cstdint>

#include "net/crypto/SecureRandom.h"

namespace velt {

class ProbeTokens {
public:
    // Pings outstanding at once. Pings go every few seconds and proof is sought a few times a
    // second at most, so an answer that comes back at all comes back while its token is kept.
    static constexpr uint32_t kKept = 4;

    // A fresh token for a ping sent at sentMs; it replaces the oldest one kept.
    uint32_t Issue(uint32_t sentMs) {
        Entry& e = entries_[next_];
        next_ = (next_ + 1) % kKept;
        SecureRandomBytes(reinterpret_cast<uint8_t*>(&e.token), sizeof e.token);
        e.sentMs = sentMs;
        e.used = true;
        return e.token;
    }

    // True, with the ping's send time, when token is one of ours still kept.
    bool SentAt(uint32_t token, uint32_t& sentMs) const {
        for (const Entry& e : entries_) {
            if (e.used && e.token == token) {
                sentMs = e.sentMs;
                return true;
            }
        }
        return false;
    }

    void Clear() {
        entries_ = {};
        next_ = 0;
    }

private:
    struct Entry {
        uint32_t token = 0;
        uint32_t sentMs = 0;
        bool used = false;
    };
    std::array<Entry, kKept> entries_{};
    uint32_t next_ = 0;
};

}  // namespace velt
