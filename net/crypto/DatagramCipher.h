#pragma once
// The face of a connection's block cipher as the reliability channel sees it, once the secure
// handshake has switched it on.

#include <cstdint>

namespace velt {

// Both calls work in place; Encrypt may grow the datagram by up to kCipherGrowthBytes.
class DatagramCipher {
public:
    static constexpr uint32_t kCipherGrowthBytes = 9;
    virtual ~DatagramCipher() = default;
    virtual void Encrypt(uint8_t* data, uint32_t length, uint32_t& outLength) = 0;
    // False when the datagram does not decipher to a well-formed frame.
    virtual bool Decrypt(uint8_t* data, uint32_t length, uint32_t& outLength) = 0;
};

}  // namespace velt
