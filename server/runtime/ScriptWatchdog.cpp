#include "server/runtime/ScriptWatchdog.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "server/runtime/RequestSignals.h"
#include "server/runtime/RunningScript.h"
#include "server/runtime/ScriptIdentity.h"

namespace velt {

namespace {

using Clock = std::chrono::steady_clock;

void Report(ScriptLogFunction log, const RunningScript& run, Clock::duration running, bool stopsIt) {
    std::string file = "?";
    std::string publicName = run.index < 0 ? "main" : "public #" + std::to_string(run.index);
    // A script that unloaded itself and runs on is no longer registered: its run is still named.
    DescribeLiveScript(run.instance, run.index, file, publicName);
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(running).count();
    const char* what = stopsIt ? " after a stop signal came; it is stopped"
                               : "; the server waits for it (a stop signal ends it)";
    log("Script[%s]: %s has been running for %lld seconds%s", file.c_str(), publicName.c_str(), seconds,
        what);
}

}  // namespace

ScriptWatchdog::ScriptWatchdog(ScriptLogFunction log, uint32_t reportAfterMs)
    : log_(log), reportAfterMs_(reportAfterMs) {
    const RequestSignalsBlocked mainThreadOnly;
    thread_ = std::thread([this] { Watch(); });
}

ScriptWatchdog::~ScriptWatchdog() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void ScriptWatchdog::Watch() {
    // A few looks per report interval: a run is named at most a quarter of it late.
    const auto every = std::chrono::milliseconds(std::clamp<uint32_t>(reportAfterMs_ / 4, 10, 250));
    const auto reportAfter = std::chrono::milliseconds(reportAfterMs_);
    uint64_t seenSerial = 0;
    uint64_t reportedSerial = 0;
    Clock::time_point seenSince{};
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, every, [this] { return stopping_; })) {
        uint64_t serial = 0;
        RunningScript run;
        if (!ReadRunningScript(serial, run)) {
            seenSerial = 0;
            continue;
        }
        // The time counts from the first look that saw this run: no clock is read per run.
        const Clock::time_point now = Clock::now();
        if (serial != seenSerial) {
            seenSerial = serial;
            seenSince = now;
            continue;
        }
        if (serial == reportedSerial || now - seenSince < reportAfter) continue;
        reportedSerial = serial;
        // After a stop signal the server is ending: a run that holds it is not waited for. Named
        // first, so that the log tells why before the run's own error line and what follows it.
        const bool stopsIt = running_script_detail::stopHeld.load(std::memory_order_relaxed) &&
                             !running_script_detail::stopAsked.load(std::memory_order_relaxed);
        lock.unlock();
        if (log_ != nullptr) Report(log_, run, now - seenSince, stopsIt);
        if (stopsIt) StopRunningScript(serial);
        lock.lock();
    }
}

}  // namespace velt
