#pragma once

// Wrong passwords per address, each address counted within a window that starts at its first
// failure; at a limit the address is locked until that window ends. Nothing is kept longer.
//
// The table has a fixed size and is looked up at the rate of whoever sends, so it is
// set-associative under a salted hash: no sender can aim at the entry of another address. A
// newcomer whose sets are full takes the place of the entry that weighs least (its failures, and
// one more once the address came back after one), the oldest of those: addresses that fail once
// and never return, as a flood of made-up ones does, only ever displace their own kind, and the
// count of a guesser who comes back stays.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velt {

class LoginFailures {
public:
    static constexpr uint32_t kWays = 4;
    // Sets an address may be kept in, each under a hash of its own.
    static constexpr uint32_t kChoices = 2;

    // sets: how many sets of kWays entries; salt: keys the hash, give it a secret random value.
    LoginFailures(size_t sets, uint32_t maxFailures, uint32_t windowMs, uint64_t salt);

    // Failures of the address in its running window (0 when it has none).
    uint32_t Count(uint32_t binaryAddress, uint32_t nowMs) const;
    // The same for an address that is back with another attempt, which is noted in its entry.
    uint32_t Return(uint32_t binaryAddress, uint32_t nowMs);
    // How long the address stays locked: the rest of its window once it holds the limit, else 0.
    uint32_t LockedMs(uint32_t binaryAddress, uint32_t nowMs) const;
    // Counts one failure. Returns how long the address is now locked when this one reached the
    // limit, else 0 (a locked address is not counted further: its window stays where it began).
    uint32_t Add(uint32_t binaryAddress, uint32_t nowMs);
    void Forget(uint32_t binaryAddress);
    // Addresses counted in a running window.
    size_t Size(uint32_t nowMs) const;

private:
    struct Entry {
        uint32_t binaryAddress = 0;
        uint32_t firstMs = 0;
        uint16_t count = 0;  // 0: free
        bool returned = false;
    };
    bool Live(const Entry& e, uint32_t nowMs) const;
    size_t FirstWay(uint32_t binaryAddress, uint32_t choice) const;
    // entries_.size() when the address has no live entry.
    size_t IndexOf(uint32_t binaryAddress, uint32_t nowMs) const;
    const Entry* Find(uint32_t binaryAddress, uint32_t nowMs) const;
    Entry* Find(uint32_t binaryAddress, uint32_t nowMs);
    // Where a newcomer goes: a free or expired way of either set, else the live entry that weighs
    // least, the oldest of those. With two sets to choose from, next to no address finds no room
    // until the table is nearly full of addresses that came back.
    Entry& Room(uint32_t binaryAddress, uint32_t nowMs);

    std::vector<Entry> entries_;
    uint64_t salt_;
    uint32_t maxFailures_;
    uint32_t windowMs_;
};

}  // namespace velt
