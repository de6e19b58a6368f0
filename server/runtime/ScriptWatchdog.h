#pragma once

// A thread that notices script code holding the main thread: once one run (a callback, a timer,
// main) has gone on for a few seconds, it logs once which script and which public are still
// running, so that a server frozen by an endless loop says why. Only another thread can: the main
// thread is the one stuck. It reads what ExecScript publishes (RunningScript.h) a few times a
// second and the names of the registry (DescribeLiveScript); it never touches a script, but once
// a stop signal came (StopHeldRunsFromNowOn) it asks the run it names to end, as the signal would.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "server/vm/ScriptLoader.h"

namespace velt {

inline constexpr uint32_t kStuckScriptReportMs = 5000;

class ScriptWatchdog {
public:
    // Starts the thread. `log` is called on it, so it must be safe from any thread; a run is
    // reported once it has been seen running for `reportAfterMs`.
    explicit ScriptWatchdog(ScriptLogFunction log, uint32_t reportAfterMs = kStuckScriptReportMs);
    // Stops the thread and waits for it.
    ~ScriptWatchdog();
    ScriptWatchdog(const ScriptWatchdog&) = delete;
    ScriptWatchdog& operator=(const ScriptWatchdog&) = delete;

private:
    void Watch();

    const ScriptLogFunction log_;
    const uint32_t reportAfterMs_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;  // guarded by mutex_
    std::thread thread_;     // started last, once everything it reads is in place
};

}  // namespace velt
