#pragma once

// How many main-loop passes the server made in its last whole second, as the scripts and the
// network statistics report it.

#include <cstdint>

#include "net/util/Clock.h"

namespace velt {

class TickRate {
public:
    explicit TickRate(uint32_t nowMs) : windowStart_(nowMs) {}

    // One pass at nowMs (the server's millisecond clock): a pass a second or more after the
    // window opened closes it and opens the next.
    void Count(uint32_t nowMs) {
        if (!TimeBefore(nowMs, windowStart_ + 1000)) {
            windowStart_ = nowMs;
            lastWindow_ = thisWindow_;
            thisWindow_ = 1;
        } else {
            ++thisWindow_;
        }
    }
    uint32_t PerSecond() const { return lastWindow_; }

private:
    uint32_t windowStart_;
    uint32_t thisWindow_ = 0;
    uint32_t lastWindow_ = 0;
};

}  // namespace velt
