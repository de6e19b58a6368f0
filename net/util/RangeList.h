#pragma once

#include <cassert>
#include <cstdint>

#include "net/util/BitStream.h"
#include "net/util/OrderedList.h"

namespace velt::DataStructures {

template <class RangeType>
struct RangeNode {
    RangeType minIndex;
    RangeType maxIndex;
};

template <class RangeType>
int RangeNodeComp(const RangeType& key, const RangeNode<RangeType>& node) {
    if (key < node.minIndex) return -1;
    if (key == node.minIndex) return 0;
    return 1;
}

// Sorted, disjoint, never adjacent ranges of numbers (acknowledged message numbers). Numbers are
// compared without wrap: the highest number and 0 stay in separate ranges.
template <class RangeType>
class RangeList {
public:
    // Starts fetching the last range, where numbers arriving in order land (a hint).
    void PrefetchEnd() const { ranges_.PrefetchEnd(); }
    using Node = RangeNode<RangeType>;
    using Ranges = OrderedList<RangeType, Node, RangeNodeComp<RangeType>>;

    // Room kept free in the budget for the range count and the widest range (16 + 33 bits).
    static constexpr int32_t kSerializeReserveBits = 49;

    void Insert(RangeType n) {
        [[maybe_unused]] const uint32_t at = InsertNumber(n);
        assert(OrderedAround(at));
    }

    // Writes as many ranges from the front as the budget allows (a range is added while the bits
    // of the ranges so far plus kSerializeReserveBits stay within maxBits): the compressed count,
    // then per range the min-equals-max bit, min and, for a wider range, max. The written ranges
    // are removed when clearSerialized is set. Returns the number of bits appended.
    int32_t Serialize(BitStream* out, int32_t maxBits, bool clearSerialized) {
        VELT_DS_ASSERT(ranges_.Size() < static_cast<uint16_t>(-1), "ranges.Size() < (unsigned short)-1");
        const int32_t start = out->GetNumberOfBitsUsed();
        int64_t rangeBits = 0;
        uint16_t count = 0;
        for (uint32_t i = 0; i < ranges_.Size(); ++i) {
            if (rangeBits + kSerializeReserveBits > maxBits) break;
            rangeBits += RangeBits(ranges_[i]);
            ++count;
        }
        if constexpr (sizeof(RangeType) == 2) {
            // The fields gathered in a register and written a few ranges at a time: a write per
            // field costs more than the field.
            uint32_t pendingBits = 0;
            uint64_t pending = BitStream::CompressedBits(count, pendingBits);
            for (uint16_t i = 0; i < count; ++i) {
                const Node& node = ranges_[i];
                const bool single = node.minIndex == node.maxIndex;
                const uint32_t bits = single ? 17 : 33;
                const uint64_t fields = single ? (uint64_t(1) << 16 | BitStream::WireBits(node.minIndex))
                                               : (uint64_t(BitStream::WireBits(node.minIndex)) << 16 |
                                                  BitStream::WireBits(node.maxIndex));
                if (pendingBits + bits > kMostPackedBits) {
                    out->WritePacked(pending, pendingBits);
                    pending = 0;
                    pendingBits = 0;
                }
                pending = pending << bits | fields;
                pendingBits += bits;
            }
            if (pendingBits != 0) out->WritePacked(pending, pendingBits);
        } else {
            out->WriteCompressed(count);
            for (uint16_t i = 0; i < count; ++i) {
                const Node& node = ranges_[i];
                const bool single = node.minIndex == node.maxIndex;
                out->Write(single);
                out->Write(node.minIndex);
                if (!single) out->Write(node.maxIndex);
            }
        }
        if (clearSerialized) ranges_.RemoveFirst(count);
        return out->GetNumberOfBitsUsed() - start;
    }

    enum class ReadOutcome : uint8_t { Read, Truncated, Inverted };
    // Replaces the list with the ranges read from in, in one pass. Truncated when the stream
    // ends early, Inverted for a range whose max lies below its min (the first fault found
    // counts); either way the list is left empty. Ranges are kept in the order they arrive: a
    // received list is only walked, never inserted into.
    ReadOutcome Read(BitStream* in) {
        ranges_.Clear();
        uint16_t count;
        if (!in->ReadCompressed(count)) return ReadOutcome::Truncated;
        for (uint16_t i = 0; i < count; ++i) {
            bool single;
            Node node;
            if (!in->Read(single) || !in->Read(node.minIndex)) return Fail(ReadOutcome::Truncated);
            if (single) {
                node.maxIndex = node.minIndex;
            } else {
                if (!in->Read(node.maxIndex)) return Fail(ReadOutcome::Truncated);
                if (node.maxIndex < node.minIndex) return Fail(ReadOutcome::Inverted);
            }
            ranges_.InsertAtEnd(node);
        }
        return ReadOutcome::Read;
    }
    // The same, false for either fault.
    bool Deserialize(BitStream* in) { return Read(in) == ReadOutcome::Read; }

    uint32_t Size() const { return ranges_.Size(); }
    const Node& operator[](uint32_t index) const { return ranges_[index]; }
    void Clear() { ranges_.Clear(); }

private:
    // Insert: the index of the range that holds n afterwards.
    uint32_t InsertNumber(RangeType n) {
        const uint32_t size = ranges_.Size();
        if (size == 0) {
            ranges_.InsertAtEnd(Node{n, n});
            return 0;
        }
        bool exists;
        const uint32_t index = ranges_.GetIndexFromKey(n, &exists);
        if (exists) return index;  // n starts a range

        // The range before the insertion point may already hold n or end right below it; checking
        // it keeps the ranges disjoint and non-adjacent when numbers arrive out of order or twice.
        if (index > 0) {
            Node& previous = ranges_[index - 1];
            if (n <= previous.maxIndex) return index - 1;
            if (n == static_cast<RangeType>(previous.maxIndex + 1)) {
                previous.maxIndex = n;
                if (index < size && ranges_[index].minIndex == static_cast<RangeType>(n + 1)) {
                    previous.maxIndex = ranges_[index].maxIndex;
                    ranges_.RemoveAtIndex(index);
                }
                return index - 1;
            }
        }
        if (index == size) {
            ranges_.InsertAtEnd(Node{n, n});
            return index;
        }
        Node& next = ranges_[index];  // next.minIndex > n
        if (next.minIndex == static_cast<RangeType>(n + 1)) {
            next.minIndex = n;
            return index;
        }
        ranges_.InsertAtIndex(Node{n, n}, index);
        return index;
    }

    // The list's rule next to index: every range well formed, below the next one and not touching it.
    bool OrderedAround(uint32_t index) const {
        const uint32_t first = index > 0 ? index - 1 : 0;
        for (uint32_t i = first; i <= index + 1 && i < ranges_.Size(); ++i) {
            if (ranges_[i].minIndex > ranges_[i].maxIndex) return false;
            if (i + 1 < ranges_.Size() &&
                uint64_t(ranges_[i].maxIndex) + 1 >= uint64_t(ranges_[i + 1].minIndex))
                return false;
        }
        return true;
    }

    static int32_t RangeBits(const Node& node) {
        constexpr int32_t width = static_cast<int32_t>(sizeof(RangeType) * 8);
        return node.minIndex == node.maxIndex ? 1 + width : 1 + 2 * width;
    }
    ReadOutcome Fail(ReadOutcome outcome) {
        ranges_.Clear();
        return outcome;
    }
    // What one packed write takes (see BitStream::WritePacked).
    static constexpr uint32_t kMostPackedBits = 57;

    Ranges ranges_;
};

}  // namespace velt::DataStructures
