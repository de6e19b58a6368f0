#pragma once

// Wrong remote-console passwords and what they earn, for both routes to the console: the `login`
// line of a player in the game, and a datagram to the query port. Nothing they earn is a ban or a
// kick, and nothing outlives its minute: a guesser is held by limits that expire.
//
// The routes are counted apart because their sender addresses are not worth the same. A line in
// the game comes through a joined player's connection, whose address the handshake proved; a
// query datagram can carry any sender address at all. Were its failures counted for the game, five
// datagrams with a playing admin's address written on them would lock him out of his own login.
//
// On the query port a request from an address seen for the first time is indistinguishable from a
// flood's: so each one is checked, and a flood of made-up addresses can never decide whether an
// administrator on a new address is. What a real guesser's addresses have and a flood's lack is
// that they come back and fail again: an address's further failures within its minute share one
// allowance of checks per second with every other such address, and five lock it for the rest of
// the minute. An address that logged in within the hour is checked always and its failures cost
// it nothing, so that no forged datagram can shut a known administrator out.

#include <array>
#include <cstddef>
#include <cstdint>

#include "server/game/LoginFailures.h"
#include "server/game/RateBucket.h"

namespace velt {

class RconLoginGuard {
public:
    // This many failures of an address within kWindowMs of its first one lock it for the rest.
    static constexpr uint32_t kMaxFailures = 5;
    static constexpr uint32_t kWindowMs = 60000;
    // Query-port passwords checked per second, all together, from addresses that failed within
    // their window and came back.
    static constexpr uint32_t kQueryChecksPerSecond = 20;
    // Addresses counted at once on each route. A flood of fresh addresses at 2,000 a second keeps
    // a query-port count for half a minute; a returning one's for its whole minute.
    static constexpr size_t kQuerySets = 16384;
    static constexpr size_t kGameSets = 256;
    // How long, and for how many addresses, a login spares the address every query-port limit.
    static constexpr uint32_t kTrustedMs = 3600000;
    static constexpr size_t kTrustedCapacity = 16;

    // Salted with a secret random value.
    RconLoginGuard();
    explicit RconLoginGuard(uint64_t salt);

    // ---- in game ----
    // How long the address's login in the game stays locked (0: not locked).
    uint32_t GameLockedMs(uint32_t binaryAddress, uint32_t nowMs) const;
    // A wrong password in the game; returns how long the address is now locked when this one
    // reached the limit, else 0.
    uint32_t GameFailed(uint32_t binaryAddress, uint32_t nowMs);

    // ---- query port ----
    enum class QueryCheck : uint8_t {
        Check,     // compare the password
        Locked,    // the address is locked for the rest of its window
        OverRate,  // it failed before in its window, and the second's checks for such are spent
    };
    // Whether a password from the address is compared at all; spends the allowance it needs.
    QueryCheck MayCheckQuery(uint32_t binaryAddress, uint32_t nowMs);
    // A wrong password through the query port; returns how long the address is now locked when
    // this one reached the limit, else 0.
    uint32_t QueryFailed(uint32_t binaryAddress, uint32_t nowMs);

    // The right password through either route: the address starts from nothing on both and is
    // trusted on the query port.
    void Succeeded(uint32_t binaryAddress, uint32_t nowMs);

private:
    bool IsTrusted(uint32_t binaryAddress, uint32_t nowMs) const;

    struct Trusted {
        uint32_t binaryAddress = 0;
        uint32_t sinceMs = 0;
        bool used = false;
    };

    LoginFailures query_;
    LoginFailures game_;
    RateBucket returningChecks_;
    std::array<Trusted, kTrustedCapacity> trusted_{};
};

}  // namespace velt
