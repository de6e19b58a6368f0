#pragma once

// The player classes the gamemode adds, in the order it adds them: what class selection offers a
// joining player. Cleared at every gamemode start.

#include <array>
#include <cstdint>

#include "server/game/SpawnInfo.h"

namespace velt {

inline constexpr uint32_t kMaxPlayerClasses = 319;

class PlayerClasses {
public:
    // The new class's index; kMaxPlayerClasses (nothing added) when all are taken.
    uint32_t Add(const SpawnInfo& spawn) {
        if (count_ >= kMaxPlayerClasses) return kMaxPlayerClasses;
        classes_[count_] = spawn;
        return count_++;
    }
    // Null for an index no class has.
    const SpawnInfo* Get(uint32_t index) const { return index < count_ ? &classes_[index] : nullptr; }
    uint32_t Count() const { return count_; }
    void Clear() { count_ = 0; }

private:
    uint32_t count_ = 0;
    std::array<SpawnInfo, kMaxPlayerClasses> classes_{};
};

}  // namespace velt
