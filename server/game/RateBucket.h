#pragma once

#include <cassert>
#include <cstdint>

namespace velt {

// Units (bytes, attempts) that refill at a steady rate up to one second's worth. A bucket never
// used is full.
class RateBucket {
public:
    // Refilled to nowMs.
    uint32_t Level(uint32_t perSecond, uint32_t nowMs);
    // At most what Level returned.
    void Spend(uint32_t units) {
        assert(units <= level_);
        level_ -= units;
    }

private:
    uint32_t level_ = 0;
    uint32_t refillMs_ = 0;
    bool used_ = false;
};

}  // namespace velt
