/*
 * Encodes an outgoing datagram. It writes a checksum byte over the plain payload, then each
 * payload byte mapped through the scramble table. Bytes at odd payload positions are also XORed
 * with the low byte of the key that SetKey derives from the port.
 */
#include "net/wire/DatagramScrambler.h"

#include "net/wire/DatagramDescrambler.h"
#include "net/wire/ScrambleTable.h"

namespace velt {

void DatagramScrambler::SetKey(std::uint16_t port) {
    key_ = static_cast<std::uint16_t>(port ^ kScrambleKeyConstant);
}

std::size_t DatagramScrambler::Encode(const std::uint8_t* payload, std::size_t length, std::uint8_t* out,
                                      std::size_t outCapacity) const {
    // Refuses a null output, a payload with no room left for the extra checksum byte (length 10
    // needs a capacity of at least 11), and a null payload unless the length is 0.
    if (out == nullptr || length >= outCapacity || (length != 0 && payload == nullptr)) return 0;

    out[0] = DatagramChecksum(payload, length);
    const std::uint8_t oddMask = static_cast<std::uint8_t>(key_ & 0xFF);
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t b = kScrambleTable[payload[i]];
        if (i & 1u) b ^= oddMask;
        out[i + 1] = b;
    }
    return length + 1;
}

}  // namespace velt
