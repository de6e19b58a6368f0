#pragma once

// The signals an operator asks the server things with (stop, log reopen, ban reload) are the main
// thread's alone. A thread the server starts takes none of them: it is started inside a
// RequestSignalsBlocked scope and keeps the mask it starts with. Otherwise the system may hand a
// request to it, and then the main loop's sleep is not cut short by a stop; and some runtimes (the
// thread sanitizer's) set a thread's signal bookkeeping up at its first blocking call and drop a
// signal that arrives while they do, which a thread that never takes one cannot meet.

#include <pthread.h>
#include <signal.h>

namespace velt {

inline constexpr int kRequestSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2};

// Blocks the request signals on the calling thread for its lifetime; threads started meanwhile
// inherit the block. The mask before is restored at the end.
class RequestSignalsBlocked {
public:
    RequestSignalsBlocked() {
        sigset_t requests;
        sigemptyset(&requests);
        for (const int request : kRequestSignals) sigaddset(&requests, request);
        pthread_sigmask(SIG_BLOCK, &requests, &before_);
    }
    ~RequestSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    RequestSignalsBlocked(const RequestSignalsBlocked&) = delete;
    RequestSignalsBlocked& operator=(const RequestSignalsBlocked&) = delete;

private:
    sigset_t before_;
};

}  // namespace velt
