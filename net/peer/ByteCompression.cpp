/*
 * Carries out a peer's optional Huffman compression: Compress and Decompress run messages through
 * the output and input trees, and CountSent and Decompress add to byte totals that the two ratio
 * methods divide. Byte frequencies are counted from the uncompressed message, and only while
 * tracking is on.
 */
#include "net/peer/ByteCompression.h"

#include <cstring>

#include "net/util/BitStream.h"

namespace velt {

void ByteCompression::Reset() {
    std::memset(frequencies_, 0, sizeof frequencies_);
    rawBytesSent_ = compressedBytesSent_ = 0;
    compressedBytesReceived_ = uncompressedBytesReceived_ = 0;
}

void ByteCompression::CopyFrequencies(uint32_t out[kFrequencyTableSize]) const {
    std::memcpy(out, frequencies_, sizeof frequencies_);
}

OwnedPayload ByteCompression::Compress(const OwnedPayload& message) const {
    BitStream out;
    outputTree_->EncodeBytes(message.Data(), message.ByteLength(), out);
    // The length passed is the bit count used, as in Decompress, which decodes exactly
    // received.BitLength() bits.
    return OwnedPayload::CopyOf(out.GetData(), uint32_t(out.GetNumberOfBitsUsed()));
}

void ByteCompression::CountSent(const OwnedPayload& message, const OwnedPayload& onWire) {
    // rawBytesSent_ grows only while tracking is on, but compressedBytesSent_ grows whenever an
    // output tree is set; CompressionRatio divides the two, e.g. 400 bytes on the wire over 1000
    // raw gives 0.4.
    if (trackFrequencies_) {
        const uint8_t* data = message.Data();
        const uint32_t bytes = message.ByteLength();
        for (uint32_t b = 0; b < bytes; ++b) ++frequencies_[data[b]];
        rawBytesSent_ += bytes;
    }
    if (outputTree_) compressedBytesSent_ += onWire.ByteLength();
}

OwnedPayload ByteCompression::Decompress(const OwnedPayload& received) {
    BitStream plain;
    // Requires an input tree; the caller checks DecompressesInput first.
    inputTree_->DecodeToStream(received.Data(), received.BitLength(), plain);
    compressedBytesReceived_ += received.ByteLength();
    uncompressedBytesReceived_ += uint32_t(plain.GetNumberOfBytesUsed());
    return OwnedPayload::CopyOf(plain.GetData(), uint32_t(plain.GetNumberOfBitsUsed()));
}

float ByteCompression::CompressionRatio() const {
    // Returns 0 rather than dividing by zero when no raw bytes have been counted.
    return rawBytesSent_ == 0 ? 0.0f : float(double(compressedBytesSent_) / double(rawBytesSent_));
}

float ByteCompression::DecompressionRatio() const {
    return compressedBytesReceived_ == 0
               ? 0.0f
               : float(double(uncompressedBytesReceived_) / double(compressedBytesReceived_));
}

}  // namespace velt
