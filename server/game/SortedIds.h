#pragma once

// Short lists of ids kept in ascending order: who streams a player or a vehicle, and what a player
// has streamed in. A walk over such a list meets the ids in the order a walk over every id would,
// so the messages and callbacks it causes come in the same order, at the cost of the few ids
// listed.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace velt {

// Each false when the list already was as asked.
inline bool InsertSortedId(std::vector<uint16_t>& ids, uint16_t id) {
    auto at = std::lower_bound(ids.begin(), ids.end(), id);
    if (at != ids.end() && *at == id) return false;
    ids.insert(at, id);
    return true;
}

inline bool EraseSortedId(std::vector<uint16_t>& ids, uint16_t id) {
    auto at = std::lower_bound(ids.begin(), ids.end(), id);
    if (at == ids.end() || *at != id) return false;
    ids.erase(at);
    return true;
}

}  // namespace velt
