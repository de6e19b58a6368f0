#include "server/game/RateBucket.h"

#include <algorithm>

namespace velt {

uint32_t RateBucket::Level(uint32_t perSecond, uint32_t nowMs) {
    if (!used_) {
        used_ = true;
        level_ = perSecond;
        refillMs_ = nowMs;
        return level_;
    }
    const int32_t elapsed = int32_t(nowMs - refillMs_);
    if (elapsed <= 0) return level_;
    // What a fraction of a unit a refill leaves out is lost: less than one unit per call.
    const uint64_t refill = uint64_t(elapsed) * perSecond / 1000u;
    if (refill == 0) return level_;
    level_ = uint32_t(std::min<uint64_t>(perSecond, level_ + refill));
    refillMs_ = nowMs;
    return level_;
}

}  // namespace velt
