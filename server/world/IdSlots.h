#pragma once

// Which ids of a pool are taken. Every pool gives a new entry the lowest free id of its range, and
// loops over a pool (and the scripts' pool-size natives) run up to the highest id in use, so that
// is kept here too, for every pool alike.

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace velt {

// Ids kFirst..kCount-1 are handed out; an id below kFirst never is (vehicles, objects and menus
// start at 1).
template <size_t kCount, size_t kFirst = 0>
class IdSlots {
    static_assert(kFirst < kCount && kCount <= 0xFFFF);

public:
    bool IsUsed(size_t id) const { return id < kCount && used_[id]; }

    // The lowest free id, or none when every id is taken.
    std::optional<uint16_t> FirstFree() const {
        return FirstFree([](uint16_t) { return false; });
    }
    // The lowest free id that `blocked` does not refuse (one that another table holds).
    template <class Blocked>
    std::optional<uint16_t> FirstFree(Blocked&& blocked) const {
        for (size_t id = kFirst; id < kCount; ++id) {
            if (!used_[id] && !blocked(uint16_t(id))) return uint16_t(id);
        }
        return std::nullopt;
    }

    void Take(uint16_t id) {
        assert(id >= kFirst && id < kCount && !used_[id]);
        used_[id] = true;
        ++count_;
        if (id > highest_) highest_ = id;
    }
    void Release(uint16_t id) {
        assert(IsUsed(id));
        used_[id] = false;
        --count_;
        if (id == highest_ && id > 0) highest_ = HighestBelow(id);
    }
    void ReleaseAll() {
        used_.fill(false);
        count_ = 0;
        highest_ = 0;
    }

    // The highest id in use; 0 when none is (id 0 alone in use reads the same).
    uint16_t Highest() const { return highest_; }
    size_t Count() const { return count_; }

private:
    uint16_t HighestBelow(uint16_t limit) const {
        for (uint16_t id = uint16_t(limit - 1); id > 0; --id) {
            if (used_[id]) return id;
        }
        return 0;
    }

    // A byte per id rather than a bit: the streaming passes test every id of some pools for
    // every player, every pass.
    std::array<bool, kCount> used_{};
    size_t count_ = 0;
    uint16_t highest_ = 0;
};

}  // namespace velt
