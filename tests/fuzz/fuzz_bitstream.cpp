// Reads every typed and compressed form from fuzz-chosen bytes, in a fuzz-chosen order, and
// checks the stream's promises: a failed read leaves the cursor (and its target) where they were,
// a successful one moves the cursor forward within the written bits, and what was read writes
// back and reads again as the same value.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/util/BitStream.h"

using velt::BitStream;

namespace {

// Uses std::abort rather than assert so a broken promise crashes the fuzzer in every build, not
// only debug ones.
void Check(bool condition) {
    if (!condition) std::abort();
}

// Writes the value into a fresh stream in compressed form and reads it back; it must compare equal
// and leave no written bit unread.
template <typename T>
void CompressedRoundTrip(T value) {
    BitStream out;
    out.WriteCompressed(value);
    T back{};
    Check(out.ReadCompressed(back));
    Check(back == value);
    Check(out.GetNumberOfUnreadBits() == 0);
}

// Fills the target with a 0xA5 pattern first, so a failed read that wrote even one byte shows up
// in the memcmp; a successful read must advance exactly sizeof(T)*8 bits, e.g. 16 for uint16_t.
template <typename T>
void ReadTyped(BitStream& bs) {
    T value;
    std::memset(&value, 0xA5, sizeof(value));
    T before = value;
    int32_t at = bs.GetReadOffset();
    if (bs.Read(value)) {
        Check(bs.GetReadOffset() == at + int32_t(sizeof(T) * 8));
    } else {
        Check(bs.GetReadOffset() == at);
        Check(std::memcmp(&value, &before, sizeof(T)) == 0);
    }
}

// A compressed read's length depends on the value, so success only has to move the cursor forward;
// the value read is then round-tripped on its own.
template <typename T>
void ReadCompressedTyped(BitStream& bs) {
    T value;
    std::memset(&value, 0xA5, sizeof(value));
    T before = value;
    int32_t at = bs.GetReadOffset();
    if (bs.ReadCompressed(value)) {
        Check(bs.GetReadOffset() > at);
        CompressedRoundTrip(value);
    } else {
        Check(bs.GetReadOffset() == at);
        Check(std::memcmp(&value, &before, sizeof(T)) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    // Needs at least the op-count byte and the trailing-bit byte.
    if (size < 2) return 0;
    // Layout: [op count][ops...][stream bytes]; the stream may end inside its last byte.
    size_t opCount = input[0] % 64;
    // The op count is at most 63 and is clamped to what the input holds; e.g. size 10 with
    // input[0] 50 gives 8 ops and an empty payload.
    if (opCount > size - 2) opCount = size - 2;
    const uint8_t* ops = input + 2;
    const uint8_t* payload = ops + opCount;
    uint32_t payloadSize = uint32_t(size - 2 - opCount);
    BitStream bs(payload, payloadSize, false);
    // input[1] & 7 trims 0 to 7 bits off the last byte, e.g. 3 bytes with 5 gives 19 bits; an
    // empty payload is skipped, since 0*8 minus the trim would go negative.
    if (payloadSize > 0) bs.SetWriteCursor(int32_t(payloadSize * 8 - (input[1] & 7)));
    // The written length is fixed here; no read may change it, which is checked after every op.
    const int32_t used = bs.GetNumberOfBitsUsed();

    uint8_t scratch[300];
    for (size_t i = 0; i < opCount; ++i) {
        const uint8_t op = ops[i];
        const int32_t at = bs.GetReadOffset();
        // Counts come from the op's own high bits, so the fuzzer can also ask for odd sizes.
        const int32_t count = int32_t(int8_t(ops[(i + 1) % opCount]));
        switch (op % 24) {
            case 0: {
                bool bit;
                if (!bs.ReadOneBit(bit)) Check(bs.GetReadOffset() == at);
                break;
            }
            case 1: ReadTyped<uint8_t>(bs); break;
            case 2: ReadTyped<int8_t>(bs); break;
            case 3: ReadTyped<uint16_t>(bs); break;
            case 4: ReadTyped<int16_t>(bs); break;
            case 5: ReadTyped<uint32_t>(bs); break;
            case 6: ReadTyped<int32_t>(bs); break;
            case 7: ReadTyped<float>(bs); break;
            case 8: ReadCompressedTyped<uint8_t>(bs); break;
            case 9: ReadCompressedTyped<int8_t>(bs); break;
            case 10: ReadCompressedTyped<uint16_t>(bs); break;
            case 11: ReadCompressedTyped<int16_t>(bs); break;
            case 12: ReadCompressedTyped<uint32_t>(bs); break;
            case 13: ReadCompressedTyped<int32_t>(bs); break;
            case 14: {
                float f;
                if (!bs.ReadCompressed(f))
                    Check(bs.GetReadOffset() == at);
                else
                    Check(f >= -1.0f && f <= 1.0f);
                break;
            }
            case 15: {
                float x, y, z;
                if (!bs.ReadCompressedVector(x, y, z)) Check(bs.GetReadOffset() == at);
                break;
            }
            case 16: {
                float w, x, y, z;
                if (bs.ReadCompressedQuaternion(w, x, y, z)) {
                    // A quaternion always takes 52 bits when it succeeds; w != w rejects NaN
                    // before the range test.
                    Check(bs.GetReadOffset() == at + 52);
                    Check(!(w != w) && w >= -1.0f && w <= 1.0f);
                } else {
                    Check(bs.GetReadOffset() == at);
                }
                break;
            }
            case 17: {
                int32_t bits = count < 0 ? count : count * 9;  // up to 1143 bits, or negative
                if (bits > int32_t(sizeof(scratch) * 8)) bits = int32_t(sizeof(scratch) * 8);
                if (bs.ReadRawBits(scratch, bits, (op & 0x80) != 0))
                    Check(bs.GetReadOffset() == at + bits);
                else
                    Check(bs.GetReadOffset() == at);
                break;
            }
            case 18: {
                // Non-negative counts give 0..127 bytes, which always fits scratch; negative
                // counts pass through so refusal is exercised.
                int32_t bytes = count < 0 ? count : count % int32_t(sizeof(scratch));
                if (bs.ReadBytes(scratch, bytes))
                    Check(bs.GetReadOffset() == at + bytes * 8);
                else
                    Check(bs.GetReadOffset() == at);
                break;
            }
            case 19: {
                int32_t bytes = count < 0 ? count : count % int32_t(sizeof(scratch));
                if (!bs.ReadAlignedBytes(scratch, bytes)) Check(bs.GetReadOffset() == at);
                break;
            }
            case 20: {
                int32_t width = count;  // any width, including odd and negative ones
                if (width > int32_t(sizeof(scratch) * 8)) width = int32_t(sizeof(scratch) * 8);
                if (!bs.ReadCompressedBytes(scratch, width, (op & 0x80) != 0))
                    Check(bs.GetReadOffset() == at);
                break;
            }
            // Any count, including negative or past the end, may be skipped; the checks after the
            // switch bound the result.
            case 21: bs.SkipBits(count); break;
            case 22: bs.AlignReadToByte(); break;
            case 23: {
                // Copy the rest through WriteFromStream and compare it bit for bit.
                BitStream copy;
                int32_t want = bs.GetNumberOfUnreadBits();
                // A negative count asks WriteFromStream for everything that remains.
                copy.WriteFromStream(bs, count < 0 ? INT32_MAX : count);
                int32_t got = copy.GetNumberOfBitsUsed();
                Check(got <= want);
                // A second reader over the same bytes, ending at the same write cursor and
                // starting at the pre-op offset, yields the bits the copy should hold.
                BitStream again(payload, payloadSize, false);
                again.SetWriteCursor(used);
                again.SetReadOffset(at);
                for (int32_t b = 0; b < got; ++b) {
                    bool x = false, y = false;
                    Check(copy.ReadOneBit(x));
                    Check(again.ReadOneBit(y));
                    Check(x == y);
                }
                break;
            }
        }
        // Whatever the op did, successful or refused, the read offset must stay within 0..used.
        Check(bs.GetReadOffset() >= 0 && bs.GetReadOffset() <= used);
        Check(bs.GetNumberOfBitsUsed() == used);
    }
    return 0;
}
