/*
 * Each thread keeps its own ChaCha20 state, keyed from SecureRandomBytes on its first call to
 * NextSecretWord. It hands out the sixteen words of each block before computing the next block
 * with the counter advanced.
 */
#include "net/crypto/SecretWords.h"

#include "net/crypto/SecureRandom.h"

namespace velt {

namespace {

// Only called with 7, 8, 12 or 16, so neither shift reaches 32.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline void QuarterRound(uint32_t* x, int a, int b, int c, int d) {
    x[a] += x[b];
    x[d] = Rotl(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = Rotl(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = Rotl(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = Rotl(x[b] ^ x[c], 7);
}

class Keystream {
public:
    Keystream() {
        // "expand 32-byte k", a fresh key, and a nonce; the counter starts at 0.
        state_[0] = 0x61707865u;
        state_[1] = 0x3320646eu;
        state_[2] = 0x79622d32u;
        state_[3] = 0x6b206574u;
        uint8_t seed[44];
        SecureRandomBytes(seed, sizeof seed);
        // The 44 random bytes fill words 4 to 14, each little-endian; word 12 is then reset to
        // zero.
        for (int i = 0; i < 11; ++i)
            state_[4 + i] = uint32_t(seed[4 * i]) | uint32_t(seed[4 * i + 1]) << 8 |
                            uint32_t(seed[4 * i + 2]) << 16 | uint32_t(seed[4 * i + 3]) << 24;
        // Word 12 is the block counter; 13..15 the nonce.
        state_[12] = 0;
    }

    uint32_t Next() {
        if (left_ == 0) {
            ChaCha20Block(state_, block_);
            // 2^32 blocks of one key: a new nonce word before the counter could repeat.
            if (++state_[12] == 0) ++state_[13];
            left_ = 16;
        }
        // Words leave the block last to first.
        return block_[--left_];
    }

private:
    uint32_t state_[16] = {};
    uint32_t block_[16] = {};
    int left_ = 0;
};

}  // namespace

void ChaCha20Block(const uint32_t in[16], uint32_t out[16]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = in[i];
    // Ten passes of a column round followed by a diagonal round make the 20 rounds.
    for (int round = 0; round < 10; ++round) {
        QuarterRound(x, 0, 4, 8, 12);
        QuarterRound(x, 1, 5, 9, 13);
        QuarterRound(x, 2, 6, 10, 14);
        QuarterRound(x, 3, 7, 11, 15);
        QuarterRound(x, 0, 5, 10, 15);
        QuarterRound(x, 1, 6, 11, 12);
        QuarterRound(x, 2, 7, 8, 13);
        QuarterRound(x, 3, 4, 9, 14);
    }
    // Adding the input back keeps the output from being run backwards to the state.
    for (int i = 0; i < 16; ++i) out[i] = x[i] + in[i];
}

uint32_t NextSecretWord() {
    // Being thread_local, the stream needs no lock and no two threads share a key.
    thread_local Keystream stream;
    return stream.Next();
}

}  // namespace velt
