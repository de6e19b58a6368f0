#pragma once

// Wrong remote-console passwords, counted per address for both routes to the console (a player
// in the game, a datagram to the query port): a guesser is banned once a few fail within a short
// while, whatever connection or route they come through.
//
// Query datagrams can carry any sender address, so neither the table nor the bans may grow with
// what a flood makes up: the table has a fixed size (the oldest count goes first), and only so
// many bans are written per window. Past that an address at the limit is locked out until its
// window has passed, which costs no write to the ban file. For the same reason a count per
// address alone does not hold back a guesser with addresses to spare: passwords from the query
// port are checked only so many times per second in all, except those from addresses that logged
// in lately, so an administrator keeps his console while strangers guess.

#include <array>
#include <cstddef>
#include <cstdint>

#include "server/game/RateBucket.h"

namespace velt {

class RconLoginGuard {
public:
    // This many failures within kWindowMs of the first one end in a ban.
    static constexpr uint32_t kMaxFailures = 5;
    static constexpr uint32_t kWindowMs = 60000;
    // Addresses counted at once; a new one takes the place of the one counting longest.
    static constexpr size_t kCapacity = 256;
    // Bans written per kWindowMs, whatever the number of addresses that reach the limit.
    static constexpr uint32_t kMaxBansPerWindow = 10;
    // Query-port passwords checked per second from addresses that did not log in lately.
    static constexpr uint32_t kQueryChecksPerSecond = 20;
    // How long, and for how many addresses, a login spares the address that limit.
    static constexpr uint32_t kTrustedMs = 3600000;
    static constexpr size_t kTrustedCapacity = 16;

    enum class Verdict : uint8_t {
        Counted,    // below the limit
        Ban,        // reached it: ban the address (its count starts over)
        LockedOut,  // reached it with the window's bans used up: refuse it, without a ban
    };

    // Counts one failure of the address at nowMs. Without mayBan the limit locks the address out
    // instead of banning it: for failures whose sender address proves nothing.
    Verdict CountFailure(uint32_t binaryAddress, uint32_t nowMs, bool mayBan = true);
    // True while the address is locked out (LockedOut and its window not yet over).
    bool IsLockedOut(uint32_t binaryAddress, uint32_t nowMs) const;
    // Whether a password from the address through the query port is checked at all: not while it
    // is locked out, nor past the second's checks unless it logged in lately.
    bool MayCheckQuery(uint32_t binaryAddress, uint32_t nowMs);
    // A successful login: the address starts from nothing, and is spared the checks' limit.
    void Succeeded(uint32_t binaryAddress, uint32_t nowMs);
    size_t Size() const;

private:
    struct Failures {
        uint32_t binaryAddress = 0;
        uint32_t firstMs = 0;
        uint32_t count = 0;  // 0: the entry is free
    };
    // kCapacity when the address has no entry.
    size_t IndexOf(uint32_t binaryAddress) const;
    Failures* Find(uint32_t binaryAddress);
    const Failures* Find(uint32_t binaryAddress) const;
    Failures& Take(uint32_t nowMs);
    bool BanAllowed(uint32_t nowMs);

    struct Trusted {
        uint32_t binaryAddress = 0;
        uint32_t sinceMs = 0;
        bool used = false;
    };
    bool IsTrusted(uint32_t binaryAddress, uint32_t nowMs) const;

    std::array<Failures, kCapacity> failures_{};
    uint32_t bansWindowStartMs_ = 0;
    uint32_t bansInWindow_ = 0;
    std::array<Trusted, kTrustedCapacity> trusted_{};
    RateBucket queryChecks_;
};

}  // namespace velt
