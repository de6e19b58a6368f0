#pragma once
// Lines and replies that a remote system can trigger at will, held to one per run and key with the
// rest counted (common/RepeatThrottle.h), keyed by the sender's address.

#include <cstdint>

#include "common/RepeatThrottle.h"
#include "net/util/Clock.h"
#include "net/wire/PlayerID.h"

namespace velt {

// How long a run of repeated log lines lasts: its first line is logged, the rest only counted.
inline constexpr NetTime kRepeatedLineIntervalMs = 10000;

// Runs per sender address (and port) in a fixed table: memory stays the same however many senders
// a flood spoofs.
class RepeatThrottle : public RepeatRunTable {
public:
    using RepeatRunTable::RepeatRunTable;

    static uint64_t KeyOf(PlayerID id) { return (uint64_t(id.binaryAddress) << 16) | id.port; }
    static uint64_t KeyOfAddress(uint32_t binaryAddress) { return uint64_t(binaryAddress) << 16; }
    static PlayerID PlayerIdOf(uint64_t key) { return PlayerID{uint32_t(key >> 16), uint16_t(key)}; }
};

}  // namespace velt
