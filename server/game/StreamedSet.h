#pragma once

// The ids of one kind of entity (players, vehicles, labels, pickups, actors) that a player has
// streamed in: a mark per id for the question every relay asks, and the same ids in ascending
// order for the streaming pass, which looks at what he holds rather than at every id. Only the
// set changes both, so they cannot disagree.

#include <cassert>
#include <cstdint>
#include <span>
#include <vector>

#include "server/game/SortedIds.h"

namespace velt {

class StreamedSet {
public:
    // Ids 0..capacity-1; a stream-in is refused while more than `cap` are in.
    StreamedSet(uint16_t capacity, int32_t cap) : marks_(capacity), cap_(cap) {}

    bool Contains(uint16_t id) const { return id < marks_.size() && marks_[id] != 0; }
    int32_t Count() const { return int32_t(ids_.size()); }
    bool IsFull() const { return Count() > cap_; }
    std::span<const uint16_t> Ids() const { return ids_; }

    // False for an id out of range, or one already in (Add) or not in (Remove).
    bool Add(uint16_t id) {
        if (id >= marks_.size() || marks_[id] != 0) return false;
        marks_[id] = 1;
        const bool listed = InsertSortedId(ids_, id);
        assert(listed);  // the list mirrors the marks
        // The callers refuse a stream-in once the set is full, so it holds at most one beyond.
        assert(Count() <= cap_ + 1);
        return listed;
    }
    bool Remove(uint16_t id) {
        if (!Contains(id)) return false;
        marks_[id] = 0;
        const bool listed = EraseSortedId(ids_, id);
        assert(listed);  // the list mirrors the marks
        return listed;
    }
    void Clear() {
        for (uint16_t id : ids_) marks_[id] = 0;
        ids_.clear();
    }

private:
    std::vector<uint8_t> marks_;
    std::vector<uint16_t> ids_;
    int32_t cap_;
};

}  // namespace velt
