/*
 * Keeps Huffman trees per language id and codes texts as a compressed 16-bit bit count followed by
 * the padded code bits. One process-wide instance, guarded by a mutex, is created on demand by
 * Instance or on the first AddReference, and is destroyed when RemoveReference brings the count to
 * zero. The constructor builds language 0 from DefaultCharacterFrequencies, and
 * GenerateTreeFromStrings adds, replaces or drops languages. The coding calls only read trees_,
 * which has no lock of its own, so they must not overlap with GenerateTreeFromStrings.
 */
#include "net/compression/StringCompressor.h"

#include <cstring>
#include <mutex>

#include "net/util/BitStream.h"

namespace velt {

// Bytes with weight 0 here still get codes, because BuildFromFrequencies counts them as 1.
const uint32_t DefaultCharacterFrequencies[HuffmanEncodingTree::kSymbols] = {
    0,     0,    0,    0,    0,    0,    0,   0,    0,    0,    722, 0,   0,    2,    0,    0,     // 0
    0,     0,    0,    0,    0,    0,    0,   0,    0,    0,    0,   0,   0,    0,    0,    0,     // 16
    11084, 58,   63,   1,    0,    31,   0,   317,  64,   64,   44,  0,   695,  62,   980,  266,   // 32
    69,    67,   56,   7,    73,   3,    14,  2,    69,   1,    167, 9,   1,    2,    25,   94,    // 48
    0,     195,  139,  34,   96,   48,   103, 56,   125,  653,  21,  5,   23,   64,   85,   44,    // 64
    34,    7,    92,   76,   147,  12,   14,  57,   15,   39,   15,  1,   1,    1,    2,    3,     // 80
    0,     3611, 845,  1077, 1884, 5870, 841, 1057, 2501, 3212, 164, 531, 2019, 1330, 3056, 4037,  // 96
    848,   47,   2586, 2919, 4771, 1707, 535, 1106, 152,  1243, 100, 0,   2,    0,    10,   0,     // 112
    0,     0,    0,    0,    0,    0,    0,   0,    0,    0,    0,   0,   0,    0,    0,    0,     // 128
    0,     0,    0,    0,    0,    0,    0,   0,    0,    0,    0,   0,   0,    0,    0,    0,     // 144
    0,     0,    0,    0,    0,    0,    0,   0,    0,    0,    0,   0,   0,    0,    0,    0,     // 160
    0,     0,    0,    0,    0,    0,    0,   0,    0,    0,    0,   0,   0,    0,    0,    0,     // 176
    0,     0,    0,    0,    0,    0,    0,   0,    0,    0,    0,   0,   0,    0,    0,    0,     // 192
    0,     0,    0,    0,    0,    0,    0,   0,    0,    0,    0,   0,   0,    0,    0,    0,     // 208
    0,     0,    0,    0,    0,    0,    0,   0,    0,    0,    0,   0,   0,    0,    0,    0,     // 224
    0,     0,    0,    0,    0,    0,    0,   0,    0,    0,    0,   0,   0,    0,    0,    0,     // 240
};

namespace {

std::mutex& InstanceMutex() {
    // Function-local statics are built on first call, so the mutex, slot and count exist before
    // any use.
    static std::mutex m;
    return m;
}
std::unique_ptr<StringCompressor>& InstanceSlot() {
    static std::unique_ptr<StringCompressor> instance;
    return instance;
}
int& ReferenceCount() {
    static int count = 0;
    return count;
}

}  // namespace

StringCompressor* StringCompressor::Instance() {
    std::lock_guard<std::mutex> lock(InstanceMutex());
    auto& slot = InstanceSlot();
    // Creates the instance even when no reference is held; a later last RemoveReference still
    // destroys it.
    if (!slot) slot = std::make_unique<StringCompressor>();
    return slot.get();
}

void StringCompressor::AddReference() {
    std::lock_guard<std::mutex> lock(InstanceMutex());
    // Only the step from 0 to 1 creates, and only when Instance has not already done so.
    if (++ReferenceCount() == 1 && !InstanceSlot()) InstanceSlot() = std::make_unique<StringCompressor>();
}

void StringCompressor::RemoveReference() {
    std::lock_guard<std::mutex> lock(InstanceMutex());
    // An unbalanced release must not free the instance under a peer that still holds it.
    if (ReferenceCount() == 0) return;
    // The last release destroys the instance and every tree it holds.
    if (--ReferenceCount() == 0) InstanceSlot().reset();
}

StringCompressor::StringCompressor() {
    auto tree = std::make_unique<HuffmanEncodingTree>();
    // Language 0 starts with the fixed code; GenerateTreeFromStrings can later replace or erase
    // it.
    tree->BuildFromFrequencies(DefaultCharacterFrequencies);
    trees_[0] = std::move(tree);
}

const HuffmanEncodingTree* StringCompressor::TreeOf(int32_t languageId) const {
    auto it = trees_.find(languageId);
    // Null for an unknown language, which EncodeString treats as nothing to do and DecodeString as
    // failure.
    return it == trees_.end() ? nullptr : it->second.get();
}

void StringCompressor::EncodeString(const char* text, int32_t maxCharsToWrite, BitStream& output,
                                    int32_t languageId) const {
    const HuffmanEncodingTree* tree = TreeOf(languageId);
    // Nothing at all is written, not even the length field.
    if (!tree) return;
    if (!text) {
        // A null text is a zero bit count with no code after it.
        output.WriteCompressed(uint16_t(0));
        return;
    }
    const size_t length = strlen(text);
    // E.g. maxCharsToWrite 10 with a 12-character text keeps 9, a 9-character text is kept whole,
    // and 0 or less keeps all 12.
    size_t count =
        (maxCharsToWrite < 1 || length < size_t(maxCharsToWrite)) ? length : size_t(maxCharsToWrite) - 1;
    // The bit count travels in 16 bits: a longer code would be announced short and the rest of
    // the message read as text. Keep the longest prefix whose padded code still fits.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    uint64_t bits = 0;
    for (size_t i = 0; i < count; ++i) {
        // Running total of code bits for the first i + 1 bytes, in 64 bits so the sum cannot wrap
        // before the limit check.
        const uint64_t next = bits + tree->CodeOf(bytes[i]).length;
        // Padding is counted because EncodeBytes appends it and the length field carries it too.
        if (next + tree->PaddingBits(next) > kMaxCodeBits) {
            count = i;
            break;
        }
        bits = next;
    }

    // A fresh stream starting at bit 0, so EncodeBytes pads to a byte boundary of the code itself
    // rather than of output.
    BitStream code;
    tree->EncodeBytes(bytes, count, code);
    const int32_t codeBits = code.GetNumberOfBitsUsed();
    // The count includes the padding bits; the prefix check above keeps it at most 0xFFFF.
    output.WriteCompressed(uint16_t(codeBits));
    output.WriteRawBits(code.GetData(), codeBits, false);
}

bool StringCompressor::DecodeString(char* output, int32_t maxCharsToWrite, BitStream& input,
                                    int32_t languageId) const {
    // Nothing is written to output when it cannot hold even the terminator.
    if (!output || maxCharsToWrite < 1) return false;
    output[0] = 0;
    const HuffmanEncodingTree* tree = TreeOf(languageId);
    if (!tree) return false;
    uint16_t bitCount = 0;
    if (!input.ReadCompressed(bitCount)) return false;
    // A count beyond the unread bits fails with the cursor left just after the length field.
    if (int32_t(bitCount) > input.GetNumberOfUnreadBits()) return false;
    const uint32_t limit = uint32_t(maxCharsToWrite);
    const uint32_t n = tree->DecodeToBuffer(input, bitCount, limit, reinterpret_cast<uint8_t*>(output));
    // DecodeToBuffer stores at most limit bytes but may count more: limit 8 with 10 decoded keeps
    // 7 characters and terminates at index 7, while 5 decoded terminates at index 5.
    output[n < limit ? n : limit - 1] = 0;
    return true;
}

void StringCompressor::GenerateTreeFromStrings(const uint8_t* input, uint32_t inputLength,
                                               int32_t languageId) {
    if (!input || inputLength == 0) {
        // Language 0 can be erased too, after which EncodeString writes nothing for it and
        // DecodeString fails.
        trees_.erase(languageId);
        return;
    }
    uint32_t frequencies[HuffmanEncodingTree::kSymbols] = {};
    for (uint32_t i = 0; i < inputLength; ++i) ++frequencies[input[i]];
    auto& tree = trees_[languageId];
    // An existing tree is rebuilt in place, so pointers from TreeOf stay valid.
    if (!tree) tree = std::make_unique<HuffmanEncodingTree>();
    tree->BuildFromFrequencies(frequencies);
}

}  // namespace velt
