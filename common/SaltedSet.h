#pragma once

// The set of a set-associative table that a key (an address, with whatever else the table adds to
// it) falls into. Tables that senders fill at will hash under a secret random salt: without one, a
// sender could work out addresses that all fall into the set of a particular address and push its
// entry out whenever he likes.

#include <cstddef>
#include <cstdint>

namespace velt {

// Which of `sets` sets (not 0) the key falls into under the salt. The mix moves about half the
// bits of the result for every bit of the key, so neighbouring addresses land in unrelated sets.
inline size_t SaltedSet(uint64_t key, uint64_t salt, size_t sets) {
    uint64_t x = key ^ salt;
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return size_t((x ^ (x >> 31)) % sets);
}

}  // namespace velt
