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
    // Pings outstanding at once: while a sender's resend is awaited a ping goes every quarter of a
    // round trip or so (and about once a millisecond at most), so an answer that comes back at all
    // comes back while its token is kept. A stranger guesses one of them with a chance of 8 in
    // 2^32.
    static constexpr uint32_t kKept = 8;

    // A fresh token for a ping sent at sentMs; it replaces the oldest one kept.
    uint32_t Issue(uint32_t sentMs) {
        Entry& e = entries_[next_];
        next_ = (next_ + 1) % kKept;
        e.token = FreshToken();
        e.sentMs = sentMs;
        e.used = true;
        e.measured = false;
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

    // As SentAt, but true only the first time a token is asked for: its sender may echo it again
    // in later datagrams, and only the first answer measures the round trip.
    bool Measure(uint32_t token, uint32_t& sentMs) {
        for (Entry& e : entries_) {
            if (e.used && e.token == token) {
                if (e.measured) return false;
                e.measured = true;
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
    // Tokens go out at the pace of pings, hundreds a second on a busy server: the kernel's
    // generator is asked for many at once, and each thread hands out its own.
    static uint32_t FreshToken() {
        constexpr size_t kBatch = 128;
        thread_local uint32_t batch[kBatch];
        thread_local size_t left = 0;
        if (left == 0) {
            SecureRandomBytes(reinterpret_cast<uint8_t*>(batch), sizeof batch);
            left = kBatch;
        }
        return batch[--left];
    }

    struct Entry {
        uint32_t token = 0;
        uint32_t sentMs = 0;
        bool used = false;
        bool measured = false;
    };
    std::array<Entry, kKept> entries_{};
    uint32_t next_ = 0;
};

}  // namespace velt
