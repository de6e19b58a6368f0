#pragma once

// Which script code holds the main thread right now, for the two parties that cannot wait for it
// to return: a stop signal, and the watchdog thread that names a run gone on for seconds.
//
// ExecScript publishes every run it starts: a serial number per outermost run (0 while no script
// code runs) and the instance and public of the innermost run. That is a few relaxed stores per
// run, inline, with no clock read and no lock: callbacks run for every sync packet. The instance
// pointer is published as a key only; other threads never follow it (see DescribeLiveScript).

#include <atomic>
#include <cstdint>

#include "server/vm/vm.h"

namespace velt {

struct RunningScript {
    VmInstance* instance = nullptr;
    int32_t index = 0;  // public index, or VM_EXEC_MAIN / VM_EXEC_CONTINUE
};

namespace running_script_detail {
// Written by the main thread only (but for stopAsked); read by the watchdog thread and by signal
// handlers.
extern std::atomic<uint64_t> serial;  // never wraps: 0 stays "no run"
extern std::atomic<VmInstance*> instance;
extern std::atomic<int32_t> index;
extern std::atomic<bool> stopAsked;  // a stop was requested and not cleared yet
extern std::atomic<bool> stopHeld;   // a stop signal came: the watchdog stops runs that hold on
extern uint64_t lastSerial;          // main thread only
void ClearStop();
}  // namespace running_script_detail

// Main thread, around each vm_Exec. EnterScriptRun publishes the run and returns the one it
// covers (none for an outermost run), which LeaveScriptRun publishes again. An outermost run draws
// a new serial and clears a stop request left over from before it; leaving it clears the request
// it may have met, so the code that runs next (the rest of the pass, the exit callbacks) runs.
inline RunningScript EnterScriptRun(VmInstance* inst, int32_t index, bool outermost) {
    namespace d = running_script_detail;
    const RunningScript outer{d::instance.load(std::memory_order_relaxed),
                              d::index.load(std::memory_order_relaxed)};
    if (outermost) {
        if (d::stopAsked.load(std::memory_order_relaxed)) d::ClearStop();
        ++d::lastSerial;
    }
    d::instance.store(inst, std::memory_order_relaxed);
    d::index.store(index, std::memory_order_relaxed);
    if (outermost) d::serial.store(d::lastSerial, std::memory_order_relaxed);
    return outer;
}

inline void LeaveScriptRun(const RunningScript& outer, bool outermost) {
    namespace d = running_script_detail;
    if (outermost) {
        // In this order: a stop signal in between finds no run and asks nothing.
        d::serial.store(0, std::memory_order_relaxed);
        if (d::stopAsked.load(std::memory_order_relaxed)) d::ClearStop();
    }
    d::instance.store(outer.instance, std::memory_order_relaxed);
    d::index.store(outer.index, std::memory_order_relaxed);
}

// Any thread. False when no script code runs; else the outermost run's serial and the innermost
// run, read consistently (the same serial and run before and after).
bool ReadRunningScript(uint64_t& serial, RunningScript& run);

// What a stop request found.
enum class ScriptStop : uint8_t {
    NoRun,        // no script code runs
    Asked,        // the running script is now asked to end
    AskedBefore,  // it was asked already and has not ended yet
};

// A stop signal's part, async-signal-safe: when script code runs, asks it to end at its next call,
// jump or return (vm_RequestStop). The request ends with the outermost run. With onlyRun set, only
// the outermost run of that serial is asked (another one finds NoRun).
ScriptStop StopRunningScript(uint64_t onlyRun = 0);

// Also a stop signal's part, async-signal-safe: from now on a run that holds the main thread for
// the watchdog's report time is stopped by the watchdog instead of waited for. So one signal ends
// a server whose shutdown an exit public holds in an endless loop, which starts only after the
// signal and so cannot be asked by it.
inline void StopHeldRunsFromNowOn() {
    running_script_detail::stopHeld.store(true, std::memory_order_relaxed);
}

}  // namespace velt
