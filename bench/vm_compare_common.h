#pragma once
// What the side-by-side VM benchmark's hosts of our VM share: the clock they time a run with and
// their --no-fusion option.

#include <cstring>
#include <ctime>

#include "server/vm/vm_internal.h"  // SetCodeFusion

namespace velt::vmcompare {

// The process CPU time, like os.clock() around the workload in the Lua scripts.
inline double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Takes a leading --no-fusion (loads then keep the code as the file has it, without the loader's
// fused instructions) and returns the index of the first argument after it.
inline int TakeFusionOption(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--no-fusion") == 0) {
        vm_internal::SetCodeFusion(false);
        return 2;
    }
    return 1;
}

}  // namespace velt::vmcompare
