#pragma once

// Which script code holds the main thread right now, for the two parties that cannot wait for it
// to return: a stop signal, and the watchdog thread that names a run gone on for seconds.
//
// ExecScript publishes every run it starts: a serial number per outermost run (0 while no script
// code runs) and the instance and public of the innermost run. That is a few relaxed stores per
// run, no clock read and no lock: callbacks run for every sync packet. The instance pointer is
// published as a key only; other threads never follow it (see DescribeLiveScript).

#include <cstdint>

#include "server/vm/vm.h"

namespace velt {

struct RunningScript {
    VmInstance* instance = nullptr;
    int32_t index = 0;  // public index, or VM_EXEC_MAIN / VM_EXEC_CONTINUE
};

// Main thread, around each vm_Exec. EnterScriptRun publishes the run and returns the one it
// covers (none for an outermost run), which LeaveScriptRun publishes again. An outermost run draws
// a new serial and clears a stop request left over from before it; leaving it clears the request
// it may have met, so the code that runs next (the rest of the pass, the exit callbacks) runs.
RunningScript EnterScriptRun(VmInstance* inst, int32_t index, bool outermost);
void LeaveScriptRun(const RunningScript& outer, bool outermost);

// Any thread. False when no script code runs; else the outermost run's serial and the innermost
// run, read consistently (the same serial and run before and after).
bool ReadRunningScript(uint32_t& serial, RunningScript& run);

// A stop signal's part, async-signal-safe: when script code runs, asks it to end at its next call
// or backward jump (vm_RequestStop) and returns true. The request ends with the outermost run.
bool StopRunningScript();

}  // namespace velt
