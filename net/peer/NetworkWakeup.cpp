/*
 * Builds the wake-up on a nonblocking eventfd. Notify writes to it only when it takes the armed
 * flag. Poll and WaitOutGap wait on it with ppoll, beside or instead of the socket, and drain it
 * when it fires. NowUs gives the monotonic clock that the gap is measured on.
 */
#include "net/peer/NetworkWakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace velt {

namespace {

// Splits microseconds into whole seconds and nanoseconds: 1,500,000 us gives 1 s and 500,000,000
// ns.
timespec SpanOf(uint64_t us) { return timespec{time_t(us / 1000000u), long(us % 1000000u) * 1000L}; }

}  // namespace

// If eventfd fails the descriptor stays -1: Notify then writes nothing, Poll watches only the
// socket, and WaitOutGap sleeps.
NetworkWakeup::NetworkWakeup() : eventFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

NetworkWakeup::~NetworkWakeup() {
    if (eventFd_ != -1) ::close(eventFd_);
}

void NetworkWakeup::Notify() {
    // Released: whoever takes the notice also sees what was queued before it.
    noticed_.store(true, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // The relaxed load skips the exchange while the thread is busy. The exchange lets only one of
    // several notifiers write, so each arming costs at most one write.
    if (!armed_.load(std::memory_order_relaxed) || !armed_.exchange(false, std::memory_order_relaxed)) return;
    if (eventFd_ == -1) return;
    const uint64_t one = 1;
    ssize_t written;
    do {
        written = ::write(eventFd_, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
}

NetworkWakeup::Woken NetworkWakeup::Poll(int socket, int64_t timeoutUs) {
    pollfd fds[2];
    nfds_t count = 0;
    const int eventAt = eventFd_ != -1 ? int(count++) : -1;
    if (eventAt >= 0) fds[eventAt] = pollfd{eventFd_, POLLIN, 0};
    const int socketAt = socket != -1 ? int(count++) : -1;
    if (socketAt >= 0) fds[socketAt] = pollfd{socket, POLLIN, 0};
    const timespec span = SpanOf(uint64_t(timeoutUs));
    // A signal cuts the wait short: that only makes the next pass come early.
    if (::ppoll(fds, count, &span, nullptr) <= 0) return Woken::TimeOut;
    // The event is checked first and drained whenever it fired, even when the socket is ready too,
    // so it cannot end the following wait early.
    if (eventAt >= 0 && (fds[eventAt].revents & POLLIN) != 0) {
        ReadEvent();
        return Woken::Event;
    }
    // Any returned socket event, error or hang-up included, counts as a datagram and leads to the
    // gap.
    return socketAt >= 0 && fds[socketAt].revents != 0 ? Woken::Socket : Woken::TimeOut;
}

void NetworkWakeup::WaitOutGap(uint32_t minGapUs) {
    // lastWakeUs_ starts at 0, so the first gap has always passed.
    const uint64_t since = NowUs() - lastWakeUs_;
    if (since >= minGapUs) return;
    const timespec rest = SpanOf(minGapUs - since);
    if (eventFd_ == -1) {
        timespec request = rest;
        timespec remaining;
        while (::nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
        return;
    }
    pollfd event{eventFd_, POLLIN, 0};
    // A signal cuts the gap short: the pass only comes early.
    if (::ppoll(&event, 1, &rest, nullptr) > 0 && (event.revents & POLLIN) != 0) ReadEvent();
}

// Without EFD_SEMAPHORE one read returns and resets the whole counter, clearing any number of
// writes at once.
void NetworkWakeup::ReadEvent() {
    uint64_t value;
    (void)!::read(eventFd_, &value, sizeof value);
}

void NetworkWakeup::Yield() {
    timespec none{0, 0};
    ::nanosleep(&none, nullptr);
}

uint64_t NetworkWakeup::NowUs() {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

}  // namespace velt
