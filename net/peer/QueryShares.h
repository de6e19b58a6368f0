#pragma once
// Which public queries may wait for the main thread. A query's source address can be made up, so
// a spoofed flood can come from thousands of addresses at once, and a browser's first request
// from a fresh address looks like any one of them; what tells them apart is how often each
// address asks. So every address gets a share of requests per second of each kind, and the
// network thread drops what goes over it before it takes a place in the inbox.
//
// The share is what all addresses together may ask, divided among the addresses that asked in
// the last second, but never less than a browser's polling needs: however many addresses ask,
// one that asks about once a second is always let through. A request over the share empties
// what its address had left: an address that keeps asking faster than its share then gets nothing
// at all, rather than its share, so a flood of any size is answered with almost nothing while the
// browsers among it are answered every time; one that slows down to its share is let through
// again at its next request.
//
// Pure state, network thread only. The table is set-associative under a salted hash, so a flood
// cannot aim at the entry of a particular address; a newcomer takes over the levels of the entry
// it displaces, so churning the table with more addresses never hands out fresh allowances.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velt {

class QueryShares {
public:
    // The kinds the main thread gates apart; a request of an unknown kind costs as much as a
    // ping (neither builds a reply from the server's state).
    enum class Kind : uint8_t { Ping, Info, Rules, Lists, kCount };
    static Kind KindOf(uint8_t opcode);

    // 32,768 addresses in sets of 32. A browser is pushed out between his requests, and handed a
    // flooder's spent levels when he returns, once as many flooding addresses as a set holds fall
    // into his: among ten thousand made-up addresses that is one browser in about 270 with sets
    // of 8, one in 70 million with sets of 32 (Poisson tails), for a scan of 512 bytes at most.
    static constexpr uint32_t kSets = 1024;
    static constexpr uint32_t kWays = 32;
    // Requests of one kind per second that all addresses share while few ask.
    static constexpr uint32_t kSharedPerSecond = 2048;
    // What an address may always ask of one kind, in thousandths of a request per second: a
    // browser asks about once a second.
    static constexpr uint32_t kFloorMilliPerSecond = 1200;
    // Requests of one kind an address may ask at once (a retry, a second ping). Small: an address
    // that keeps asking a little faster than its share is cut off once this much is spent.
    static constexpr uint32_t kBurst = 2;

    // The salt keys the hash of addresses; give it a secret random value.
    explicit QueryShares(uint64_t salt);

    // Charges one request of `kind` to the address; true when it is within the address's share.
    bool Admit(uint32_t binaryAddress, Kind kind, uint32_t nowMs);

    // Distinct addresses that asked in the last whole second (or in this one, when more).
    uint32_t Senders() const;
    // Requests of each kind per second one address may ask now, in thousandths.
    uint32_t ShareMilliPerSecond() const;

private:
    // Levels count 1/kUnit of a request.
    static constexpr int32_t kUnit = 1024;
    static constexpr int32_t kFull = int32_t(kBurst) * kUnit;

    struct Sender {
        uint32_t binaryAddress = 0;
        uint32_t lastMs = 0;
        int16_t level[std::size_t(Kind::kCount)] = {kFull, kFull, kFull, kFull};
    };
    // The whole table is kSets * kWays of these, made once.
    static_assert(sizeof(Sender) == 16);

    Sender& Arrive(uint32_t binaryAddress, uint32_t nowMs);
    void Refill(Sender& sender, uint32_t nowMs) const;
    void CountSender(bool seenThisSecond, uint32_t nowMs);

    std::vector<Sender> senders_;
    uint64_t salt_;
    // Distinct addresses in the current whole second of the clock, and in the one before.
    uint32_t second_ = 0;
    uint32_t seenThisSecond_ = 0;
    uint32_t seenLastSecond_ = 0;
};

}  // namespace velt
