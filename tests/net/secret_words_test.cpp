// The words behind ping tokens: the block function that makes them, against the published
// known-answer vector for this block function (a slip in a rotation, the round order or the final
// addition still gives output that looks random), and the stream that hands them out.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "common/LittleEndian.h"
#include "net/crypto/SecretWords.h"

namespace velt {
namespace {

TEST(SecretWords, BlockFunctionGivesThePublishedKnownAnswer) {
    // Key 00 01 .. 1f, block counter 1, nonce 00 00 00 09 00 00 00 4a 00 00 00 00.
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = uint8_t(i);
    const uint8_t nonce[12] = {0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x4a, 0x00, 0x00, 0x00, 0x00};
    // The 64 bytes of the block, each word written least significant byte first.
    const uint8_t expected[64] = {
        0x10, 0xf1, 0xe7, 0xe4, 0xd1, 0x3b, 0x59, 0x15, 0x50, 0x0f, 0xdd, 0x1f, 0xa3, 0x20, 0x71, 0xc4,
        0xc7, 0xd1, 0xf4, 0xc7, 0x33, 0xc0, 0x68, 0x03, 0x04, 0x22, 0xaa, 0x9a, 0xc3, 0xd4, 0x6c, 0x4e,
        0xd2, 0x82, 0x64, 0x46, 0x07, 0x9f, 0xaa, 0x09, 0x14, 0xc2, 0xd7, 0x05, 0xd9, 0x8b, 0x02, 0xa2,
        0xb5, 0x12, 0x9c, 0xd1, 0xde, 0x16, 0x4e, 0xb9, 0xcb, 0xd0, 0x83, 0xe8, 0xa2, 0x50, 0x3c, 0x4e,
    };

    uint32_t in[16] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};
    for (int i = 0; i < 8; ++i) in[4 + i] = ReadU32(key + 4 * i);
    in[12] = 1;
    for (int i = 0; i < 3; ++i) in[13 + i] = ReadU32(nonce + 4 * i);
    uint32_t before[16];
    for (int i = 0; i < 16; ++i) before[i] = in[i];

    uint32_t out[16];
    ChaCha20Block(in, out);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i], ReadU32(expected + 4 * i));
        EXPECT_EQ(in[i], before[i]) << "the input state is the caller's";
    }
}

// A stream whose block counter did not move would hand out the same sixteen words over and over,
// and threads keyed alike would hand out each other's: either makes a token guessable from one seen.
TEST(SecretWords, StreamNeverRepeatsABlockWithinOrAcrossThreads) {
    auto draw = [] {
        std::vector<uint32_t> words(64);
        for (uint32_t& w : words) w = NextSecretWord();
        return words;
    };
    const std::vector<uint32_t> here = draw();
    std::vector<uint32_t> there;
    std::thread([&] { there = draw(); }).join();

    int sameAsABlockBefore = 0, sameAsTheOtherThread = 0;
    for (size_t i = 0; i < here.size(); ++i) {
        if (i >= 16) sameAsABlockBefore += here[i] == here[i - 16];
        sameAsTheOtherThread += here[i] == there[i];
    }
    EXPECT_EQ(sameAsABlockBefore, 0);
    EXPECT_EQ(sameAsTheOtherThread, 0);
}

}  // namespace
}  // namespace velt
