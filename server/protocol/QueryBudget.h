#pragma once

// What the query port spends on whom. A query datagram can name any sender, so limits that all
// senders share let one spoofer starve every server browser; limits per sender alone let a flood
// from made-up addresses send without end, or aim every reply at one victim. So each sender has
// its own rate gates and its own allowance of reply bytes per second, in a table of fixed size,
// and all replies together stay under one ceiling of bytes per second.
//
// The table is set-associative under a salted hash, so a flood cannot aim at the entry of a
// particular browser. A sender seen again while still in the table is a returning one: a flood of
// addresses that each send once only ever displaces the oldest of its own kind, and never takes
// the last half of the ceiling's bytes, which stay for the senders that keep coming back.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/game/RateBucket.h"

namespace velt {

// One last-accepted time: a request passes when none was accepted yet or when more than the
// window has elapsed since the last one. A dropped request leaves the time as it was.
class QueryGate {
public:
    bool Pass(uint32_t nowMs, int32_t windowMs) {
        if (used_ && int32_t(nowMs - lastMs_) <= windowMs) return false;
        used_ = true;
        lastMs_ = nowMs;
        return true;
    }

private:
    uint32_t lastMs_ = 0;
    bool used_ = false;
};

class QueryBudget {
public:
    enum class Gate : uint8_t { Ping, Info, Rules, Lists, kCount };

    static constexpr uint32_t kSets = 2048;
    static constexpr uint32_t kWays = 4;
    // Reply bytes one address receives per second: a browser's full refresh (information, rules,
    // a detailed list of a hundred players, a ping) fits a few times over.
    static constexpr uint32_t kAddressBytesPerSecond = 16384;
    // Reply bytes per second to everybody; senders seen only once leave the last half of a
    // second's worth to returning ones.
    static constexpr uint32_t kTotalBytesPerSecond = 512 * 1024;

    struct Sender {
        uint32_t binaryAddress = 0;
        uint32_t lastMs = 0;
        bool used = false;
        bool returning = false;
        QueryGate gates[size_t(Gate::kCount)];
        // Stays with the entry when another address takes it over: churning the table never
        // hands out fresh allowances.
        RateBucket bytes;
    };

    // The salt keys the hash of addresses; give it a secret random value.
    explicit QueryBudget(uint64_t salt);

    // Once per request, before its gate or its reply: the sender's entry, found or made.
    Sender& Arrive(uint32_t binaryAddress, uint32_t nowMs);
    bool PassGate(Sender& sender, Gate gate, uint32_t nowMs);
    // True when a reply of `bytes` fits the sender's allowance and the ceiling; both are then
    // charged. False: the reply must not be sent.
    bool Spend(Sender& sender, size_t bytes, uint32_t nowMs);

    // Replies refused for an address's allowance, and for the ceiling.
    uint64_t OverAddress() const { return overAddress_; }
    uint64_t OverTotal() const { return overTotal_; }

private:
    size_t SetOf(uint32_t binaryAddress) const;

    std::vector<Sender> senders_;
    uint64_t salt_;
    RateBucket total_;
    uint64_t overAddress_ = 0;
    uint64_t overTotal_ = 0;
};

}  // namespace velt
