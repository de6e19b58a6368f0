#pragma once

// The announce program ("announce" in the working directory), run every 300 s while "announce"
// is set with the game port and the bind address: started directly (never through a shell) and
// collected once it ends, however many runs overlap.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velt {

inline constexpr float kAnnounceIntervalSeconds = 300.0f;
inline constexpr size_t kMaxAnnounceRuns = 8;

class AnnounceRuns {
public:
    AnnounceRuns(uint16_t port, std::string bindAddress)
        : port_(port), bindAddress_(std::move(bindAddress)) {}
    AnnounceRuns(const AnnounceRuns&) = delete;
    AnnounceRuns& operator=(const AnnounceRuns&) = delete;

    // Counts the pass down; the first pass runs the program, then every 300 s.
    void Tick(float elapsedSeconds);
    // Collects every run that has ended; runs still going are left to end on their own.
    void Reap();
    bool AnyRunning() const { return !pids_.empty(); }

private:
    void Run();

    uint16_t port_;
    std::string bindAddress_;
    float countdown_ = 0.0f;
    std::vector<pid_t> pids_;  // runs not yet collected
};

}  // namespace velt
