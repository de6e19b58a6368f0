#pragma once
// Secret 32-bit words in quantity: a ChaCha20 keystream in user space, keyed once per thread from
// the kernel's generator. A server pings each player many times a second, each ping with a word
// nobody who does not see the traffic can guess; a system call for every word would cost more
// than the ping.

#include <cstdint>

namespace velt {

uint32_t NextSecretWord();

// The ChaCha20 block function (20 rounds) over the 16 input words, for the known-answer test.
void ChaCha20Block(const uint32_t in[16], uint32_t out[16]);

}  // namespace velt
