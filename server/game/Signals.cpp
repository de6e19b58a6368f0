#include "server/game/Signals.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "server/console/Console.h"
#include "server/console/Log.h"
#include "server/runtime/RunningScript.h"

namespace velt {

namespace {

std::atomic<bool> g_banReloadRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "ExitRequested is set from a signal handler");

extern "C" void HandleSignal(int signal) { OnSignal(signal); }

// The main loop takes a stop request only between two passes. A script caught in an endless loop
// is stopped by the request (StopRunningScript), so the pass ends and the shutdown runs every exit
// callback; so is an exit callback that loops during the shutdown, by the watchdog once it has
// held the shutdown for its report time (StopHeldRunsFromNowOn), or at once by another request
// that comes while it runs. A request that finds nothing it can stop (no script runs, or the one
// running was asked already and has not ended) while the shutdown is under way is the operator
// insisting: end at once. Only async-signal-safe calls here: two write(2) and _exit. Every log
// line is written whole, with one write(2), before LogPrintf returns, so the log holds everything
// up to this point without a flush.
void ForceExit() {
    static constexpr char kNotice[] =
        "Forced exit: a second stop signal came before the server could shut down.\n";
    WriteRawLogLine(kNotice, sizeof kNotice - 1);
    ssize_t ignored = ::write(STDERR_FILENO, kNotice, sizeof kNotice - 1);
    (void)ignored;
    _exit(1);
}

}  // namespace

void OnSignal(int signal) {
    switch (signal) {
        // QUIT is a stop request too: kill -QUIT from an operator or a service manager means "end",
        // and a server that shrugs it off silently looks hung.
        case SIGINT:
        case SIGTERM:
        case SIGQUIT: {
            const bool shuttingDown = ExitRequested.exchange(1) != 0;
            StopHeldRunsFromNowOn();
            const ScriptStop stop = StopRunningScript();
            if (stop == ScriptStop::AskedBefore || (stop == ScriptStop::NoRun && shuttingDown)) ForceExit();
            break;
        }
        // A closed terminal session or a log rotation: reopen the log, never end the server.
        case SIGHUP:
        case SIGUSR1: RequestLogReopen(); break;
        case SIGUSR2: g_banReloadRequested.store(true); break;
        default: break;
    }
}

void InstallSignalHandlers() {
    // The main thread's first blocking call, before any handler exists. Some runtimes (the thread
    // sanitizer's) set a thread's signal bookkeeping up at that call and lose a signal that arrives
    // while they do; it used to be the main loop's first sleep, so a stop sent the moment the start
    // ended was now and then never answered. Other threads take no request (RequestSignals.h).
    const timespec none{0, 0};
    nanosleep(&none, nullptr);

    struct sigaction action {};
    action.sa_handler = HandleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (int signal : {SIGTERM, SIGQUIT, SIGINT, SIGUSR1, SIGUSR2, SIGHUP})
        sigaction(signal, &action, nullptr);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

bool TakeBanReloadRequest() { return g_banReloadRequested.exchange(false); }

}  // namespace velt
