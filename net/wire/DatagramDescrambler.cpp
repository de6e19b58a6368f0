#include "net/wire/DatagramDescrambler.h"

#include <cstring>

#include "net/wire/ScrambleTable.h"

namespace velt {

std::uint8_t DatagramChecksum(const std::uint8_t* plain, std::size_t length) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < length; ++i) sum ^= static_cast<std::uint8_t>(plain[i] & 0xAA);
    return sum;
}

void DatagramDescrambler::SetKey(std::uint16_t port) {
    key_ = static_cast<std::uint16_t>(port ^ kScrambleKeyConstant);
}

bool DatagramDescrambler::Descramble(std::uint8_t* out, std::size_t outCapacity, const std::uint8_t* in,
                                     std::uint32_t& length) const {
    if (length == 0 || in == nullptr) return false;
    const std::uint32_t payload = length - 1;
    if (payload > outCapacity || (payload != 0 && out == nullptr)) return false;

    // Every datagram of every player passes here: two bytes a turn (the even one plain, the odd
    // one keyed), and the checksum folded from whole words afterwards, since masking each byte
    // and then xoring is xoring first and masking once.
    const std::uint8_t oddMask = static_cast<std::uint8_t>(key_ & 0xFF);
    const std::uint8_t* from = in + 1;
    std::uint32_t i = 0;
    for (; i + 2 <= payload; i += 2) {
        out[i] = kDescrambleTable[from[i]];
        out[i + 1] = kDescrambleTable[std::uint8_t(from[i + 1] ^ oddMask)];
    }
    if (i < payload) out[i] = kDescrambleTable[from[i]];
    length = payload;
    std::uint64_t folded = 0;
    std::uint32_t k = 0;
    for (; k + 8 <= payload; k += 8) {
        std::uint64_t word;
        std::memcpy(&word, out + k, 8);
        folded ^= word;
    }
    folded ^= folded >> 32;
    folded ^= folded >> 16;
    folded ^= folded >> 8;
    std::uint8_t sum = static_cast<std::uint8_t>(folded);
    for (; k < payload; ++k) sum ^= out[k];
    return static_cast<std::uint8_t>(sum & 0xAA) == in[0];
}

}  // namespace velt
