/*
 * Builds a Huffman code from 256 byte weights and keeps it two ways: an index-linked node array
 * and a per-byte table of root-first code bits. BuildFromFrequencies must run before any coding
 * call; until it has, IsBuilt is false and the encode and decode calls do nothing. EncodeBytes
 * looks each code up in the table and pads the stream to a byte boundary, and PaddingBits predicts
 * that padding. Both decoders walk the node array bit by bit from the root and go back to the root
 * after each leaf.
 */
#include "net/compression/HuffmanEncodingTree.h"

#include "net/util/BitStream.h"

namespace velt {

void HuffmanEncodingTree::FreeTree() {
    nodes_.clear();
    root_ = -1;
    // The table must be reset because BuildFromFrequencies sets code bits with |= and never clears
    // them.
    table_ = {};
    longestCode_ = 0;
}

void HuffmanEncodingTree::BuildFromFrequencies(const uint32_t frequencies[kSymbols]) {
    FreeTree();
    // 256 leaves and 255 inner nodes make 511 nodes, so every index fits the int16_t links.
    nodes_.reserve(2 * kSymbols - 1);

    // Work list in ascending weight. A node goes in front of the first one whose weight is
    // greater or equal, so among equal weights the newest leads: the clients build the same
    // tree only with this exact tie-break.
    std::vector<int16_t> work;
    work.reserve(kSymbols);
    auto insert = [&](int16_t n) {
        const uint32_t w = nodes_[n].weight;
        // Linear scan to the first weight not below w; e.g. with weights 2, 5, 5, 9 a new 5 goes
        // in at index 1, ahead of both older 5s.
        auto it = work.begin();
        while (it != work.end() && nodes_[*it].weight < w) ++it;
        work.insert(it, n);
    };

    for (int v = 0; v < kSymbols; ++v) {
        Node leaf;
        // Zero becomes 1 so that each byte keeps a leaf and so a code.
        leaf.weight = frequencies[v] == 0 ? 1u : frequencies[v];
        leaf.value = uint8_t(v);
        nodes_.push_back(leaf);
        insert(int16_t(v));
    }

    for (;;) {
        // The two lightest nodes are taken; the first becomes the left (bit 0) child and the
        // second the right (bit 1).
        const int16_t lesser = work.front();
        work.erase(work.begin());
        const int16_t greater = work.front();
        work.erase(work.begin());
        Node parent;
        // Weights wrap like the peer's 32-bit arithmetic; both ends must build the same tree.
        parent.weight = nodes_[lesser].weight + nodes_[greater].weight;
        parent.left = lesser;
        parent.right = greater;
        const int16_t p = int16_t(nodes_.size());
        nodes_.push_back(parent);
        nodes_[lesser].parent = p;
        nodes_[greater].parent = p;
        // The list empties only when the last two nodes merge, so the parent just made is the
        // root; 256 leaves give exactly 255 merges.
        if (work.empty()) {
            root_ = p;
            break;
        }
        insert(p);
    }

    for (int v = 0; v < kSymbols; ++v) {
        // Collect the path leaf-to-root, then store it root-first.
        uint8_t path[kMaxCodeBits];
        int length = 0;
        // Bit 1 marks a right child; the walk stops at the root, whose parent stays -1.
        for (int n = v; nodes_[n].parent >= 0; n = nodes_[n].parent)
            path[length++] = nodes_[nodes_[n].parent].right == n ? 1 : 0;
        Code& code = table_[v];
        code.length = uint16_t(length);
        if (code.length > longestCode_) longestCode_ = code.length;
        // Bit i of the code goes to byte i >> 3 under mask 0x80 >> (i & 7); e.g. i = 10 sets 0x20
        // in byte 1.
        for (int i = 0; i < length; ++i)
            if (path[length - 1 - i]) code.bits[i >> 3] |= uint8_t(0x80u >> (i & 7));
    }
}

uint32_t HuffmanEncodingTree::PaddingBits(uint64_t codeBits) const {
    const uint32_t used = uint32_t(codeBits & 7);
    if (used == 0 || !IsBuilt()) return 0;
    const uint32_t r = 8 - used;
    // Mirrors EncodeBytes, whose r bits of padding need a code longer than r: 13 code bits leave 5
    // used, r = 3, and 3 is returned when longestCode_ exceeds 3, else 0.
    return longestCode_ > r ? r : 0;
}

void HuffmanEncodingTree::EncodeBytes(const uint8_t* input, size_t count, BitStream& output) const {
    if (!IsBuilt()) return;
    for (size_t i = 0; i < count; ++i) {
        const Code& c = table_[input[i]];
        // Codes go out most significant bit first, matching the root-first table.
        output.WriteRawBits(c.bits.data(), c.length, false);
    }
    // Alignment is judged on the whole output stream, so bits already in it before this call
    // count.
    const uint32_t used = uint32_t(output.GetNumberOfBitsUsed()) & 7;
    if (used == 0) return;
    const uint32_t r = 8 - used;
    // A proper prefix of a longer code: the decoder stops inside the tree and emits nothing.
    for (const Code& c : table_) {
        // The first code longer than r, in byte order; its first r bits end at an inner node. When
        // no code is that long, nothing is appended and the stream stays unaligned.
        if (c.length > r) {
            output.WriteRawBits(c.bits.data(), int32_t(r), false);
            return;
        }
    }
}

uint32_t HuffmanEncodingTree::DecodeToBuffer(BitStream& input, uint32_t bitCount, uint32_t maxCharsToWrite,
                                             uint8_t* output) const {
    if (!IsBuilt() || bitCount == 0) return 0;
    const int64_t start = input.GetReadOffset();
    // Checked before any bit is read, so a short stream leaves the read cursor where it was.
    if (int64_t(bitCount) > int64_t(input.GetNumberOfUnreadBits())) return 0;
    const uint8_t* data = input.GetData();
    uint32_t produced = 0;
    int n = root_;
    for (int64_t i = start, end = start + bitCount; i < end; ++i) {
        // Bits are taken straight from the stream's buffer, with the offset counted in bits and
        // each byte read most significant bit first.
        const bool bit = (data[i >> 3] >> (7 - (i & 7))) & 1;
        n = bit ? nodes_[n].right : nodes_[n].left;
        if (IsLeaf(n)) {
            // A null output, or one already full, still lets the count grow; callers compare it
            // with the size they expected.
            if (produced < maxCharsToWrite && output) output[produced] = nodes_[n].value;
            ++produced;
            n = root_;
        }
    }
    // The cursor moves only now, past all bitCount bits, including any padding that ended inside
    // the tree.
    input.SkipBits(int32_t(bitCount));
    return produced;
}

uint32_t HuffmanEncodingTree::DecodeToStream(const uint8_t* input, uint32_t bitCount,
                                             BitStream& output) const {
    // Unlike DecodeToBuffer there is no length check here: input must hold bitCount bits.
    if (!IsBuilt() || !input) return 0;
    uint32_t produced = 0;
    int n = root_;
    for (uint32_t i = 0; i < bitCount; ++i) {
        const bool bit = (input[i >> 3] >> (7 - (i & 7))) & 1;
        n = bit ? nodes_[n].right : nodes_[n].left;
        if (IsLeaf(n)) {
            output.Write(nodes_[n].value);
            ++produced;
            n = root_;
        }
    }
    return produced;
}

}  // namespace velt
