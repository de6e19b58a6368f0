#include "server/runtime/RunningScript.h"

#include <atomic>

namespace velt {

namespace {

// Written by the main thread only; read by the watchdog thread and by signal handlers.
std::atomic<uint32_t> g_serial{0};
std::atomic<VmInstance*> g_instance{nullptr};
std::atomic<int32_t> g_index{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "read in a signal handler");

uint32_t g_lastSerial = 0;  // main thread only

}  // namespace

RunningScript EnterScriptRun(VmInstance* inst, int32_t index, bool outermost) {
    const RunningScript outer{g_instance.load(std::memory_order_relaxed),
                              g_index.load(std::memory_order_relaxed)};
    if (outermost) {
        vm_ClearStop();
        // 0 stands for "no run".
        if (++g_lastSerial == 0) ++g_lastSerial;
    }
    g_instance.store(inst, std::memory_order_relaxed);
    g_index.store(index, std::memory_order_relaxed);
    if (outermost) g_serial.store(g_lastSerial, std::memory_order_relaxed);
    return outer;
}

void LeaveScriptRun(const RunningScript& outer, bool outermost) {
    if (outermost) {
        // In this order: a stop signal in between finds no run and asks nothing.
        g_serial.store(0, std::memory_order_relaxed);
        vm_ClearStop();
    }
    g_instance.store(outer.instance, std::memory_order_relaxed);
    g_index.store(outer.index, std::memory_order_relaxed);
}

bool ReadRunningScript(uint32_t& serial, RunningScript& run) {
    // A run that holds the thread keeps its values; one read between two changes is read again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const uint32_t before = g_serial.load(std::memory_order_relaxed);
        if (before == 0) return false;
        const RunningScript seen{g_instance.load(std::memory_order_relaxed),
                                 g_index.load(std::memory_order_relaxed)};
        const uint32_t after = g_serial.load(std::memory_order_relaxed);
        if (before == after && seen.instance == g_instance.load(std::memory_order_relaxed) &&
            seen.index == g_index.load(std::memory_order_relaxed)) {
            serial = before;
            run = seen;
            return true;
        }
    }
    return false;
}

bool StopRunningScript() {
    if (g_serial.load(std::memory_order_relaxed) == 0) return false;
    vm_RequestStop();
    return true;
}

}  // namespace velt
