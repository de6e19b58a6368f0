/*
 * Holds the published state of the running script and the two readers that run off the main
 * thread. ReadRunningScript takes a snapshot that is kept only when the serial, instance and index
 * read the same twice. StopRunningScript turns a stop signal into one VM stop request per
 * outermost run.
 */
#include "server/runtime/RunningScript.h"

namespace velt {

namespace running_script_detail {

std::atomic<uint64_t> serial{0};
std::atomic<VmInstance*> instance{nullptr};
std::atomic<int32_t> index{0};
std::atomic<bool> stopAsked{false};
std::atomic<bool> stopHeld{false};
// Keeps counting while serial sits at 0 between runs, so a later run never reuses an earlier run's
// serial.
uint64_t lastSerial = 0;
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "read and written in a signal handler");

void ClearStop() {
    // The flag first: a request that comes in between sets both again.
    stopAsked.store(false, std::memory_order_relaxed);
    vm_ClearStop();
}

}  // namespace running_script_detail

namespace d = running_script_detail;

bool ReadRunningScript(uint64_t& serial, RunningScript& run) {
    // A run that holds the thread keeps its values; one read between two changes is read again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const uint64_t before = d::serial.load(std::memory_order_relaxed);
        if (before == 0) return false;
        const RunningScript seen{d::instance.load(std::memory_order_relaxed),
                                 d::index.load(std::memory_order_relaxed)};
        const uint64_t after = d::serial.load(std::memory_order_relaxed);
        // A nested run entering or leaving keeps the serial but changes instance or index, so
        // those are compared again too.
        if (before == after && seen.instance == d::instance.load(std::memory_order_relaxed) &&
            seen.index == d::index.load(std::memory_order_relaxed)) {
            serial = before;
            run = seen;
            return true;
        }
    }
    // After four unsettled reads, report no run rather than a mixed one.
    return false;
}

ScriptStop StopRunningScript(uint64_t onlyRun) {
    const uint64_t serial = d::serial.load(std::memory_order_relaxed);
    if (serial == 0 || (onlyRun != 0 && serial != onlyRun)) return ScriptStop::NoRun;
    // The exchange lets only the first of several requests call vm_RequestStop.
    if (d::stopAsked.exchange(true, std::memory_order_relaxed)) return ScriptStop::AskedBefore;
    vm_RequestStop();
    return ScriptStop::Asked;
}

}  // namespace velt
