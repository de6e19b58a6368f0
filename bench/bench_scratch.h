#pragma once

// What a benchmark program leaves on the machine: its scratch directories and the processes it
// starts (servers, bots, proxies). Both go when the program ends, also when INT, TERM or HUP ends
// it: a benchmark is often stopped half-way, and a server left running on the machine spoils the
// next benchmark's figures the way a forgotten directory fills /tmp. The program then ends by the
// same signal, so that whoever stopped it sees why it ended.
//
// The handlers are installed by the first directory or process registered. They act only in the
// process that registered: a forked child (a server or proxy process of the benchmark) inherits
// them and ends on such a signal as it would without them.

#include <sys/types.h>

#include <filesystem>

namespace velt::bench {

// A directory $TMPDIR/velt_bench_<tag>_XXXXXX (/tmp without TMPDIR), removed with everything in it
// when the object goes, unless kept.
class ScratchDir {
public:
    explicit ScratchDir(const char* tag);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // False when the directory could not be made (the reason is on standard error).
    bool Made() const { return !path_.empty(); }
    const std::filesystem::path& Path() const { return path_; }

    // Leaves the directory in place at the end (a failed run's logs), though not when a signal
    // ends the program before Keep.
    void Keep();

private:
    std::filesystem::path path_;
    int slot_ = -1;
    pid_t owner_ = 0;
    bool keep_ = false;
};

// A started process, killed (SIGKILL) and reaped should a signal end the program; forgotten once the
// program has reaped it itself.
void WatchChild(pid_t pid);
void ForgetChild(pid_t pid);

}  // namespace velt::bench
