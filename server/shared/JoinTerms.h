#pragma once

// What the server and the programs that join it agree on beyond the RPC ids: the reasons a join
// is refused, and how a bot the server starts receives the join password.

#include <cstdint>

namespace velt {

// Reasons a join is refused (the one byte of ConnectionRejected).
enum JoinRejectReason : uint8_t {
    JOIN_REJECT_VERSION = 1,  // wrong version or challenge answer
    JOIN_REJECT_NAME = 2,     // bad or taken name
    JOIN_REJECT_CHECK = 3,    // wrong check byte
    JOIN_REJECT_NO_SLOT = 4,  // no valid connection, slot out of range, or no room for bots
};

// The environment variable that carries the server's join password to a bot it starts. An
// argument vector is readable by every user of the machine (/proc/<pid>/cmdline), a process's
// environment by its owner alone; the bot takes the password out of its environment once read.
inline constexpr const char* kNpcPasswordVariable = "VELT_NPC_PASSWORD";

}  // namespace velt
