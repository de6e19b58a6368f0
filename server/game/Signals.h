#pragma once

namespace velt {

// Installs the one handler for SIGTERM, SIGQUIT, SIGINT, SIGUSR1, SIGUSR2 and SIGHUP (empty mask,
// no flags), and ignores SIGPIPE so that a peer resetting a TCP connection cannot end the server.
// Called on the main thread, the one that takes these signals (the server's other threads block
// them, RequestSignals.h). The handler only marks what was asked: SIGINT, SIGTERM and SIGQUIT
// request the exit and stop the script code running at that moment at its next call, jump or
// return (its public ends with a run-time error), and have the watchdog stop any later run that
// holds the server for its report time (an exit public in an endless loop); SIGUSR1 and SIGHUP
// ask for a log reopen, SIGUSR2 for a ban-list reload. The main loop does the work on its next
// pass, since reopening files or taking locks inside a handler can deadlock. A stop signal while
// an exit is still pending and no script runs that it could stop ends the process at once with
// status 1, after a notice in the log and on standard error.
void InstallSignalHandlers();

// True once per SIGUSR2 received since the last call (several in between count as one).
bool TakeBanReloadRequest();

// The handler itself, for tests that deliver a signal number without raising it.
void OnSignal(int signal);

}  // namespace velt
