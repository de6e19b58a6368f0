// How the network thread waits between passes: a queued send must end the wait even while the
// thread keeps its gap between two passes under load, or every reply of a busy server would sit
// out the rest of that gap before it reaches the wire; a notice given while the thread was busy
// must end its next wait, however long that wait would be; and a wait that nothing ends costs
// the thread one wake-up, not one more for the gap.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "net/peer/NetworkWakeup.h"

namespace {

using velt::NetworkWakeup;
using Clock = std::chrono::steady_clock;

// Far longer than the test runs when it passes, however slow the machine: only a Notify or a
// datagram can end a wait this long.
constexpr int64_t kLongUs = 60'000'000;
constexpr auto kHangBound = std::chrono::microseconds(kLongUs / 2);

// A datagram socket with one datagram waiting on it.
struct ReadySocket {
    int fds[2] = {-1, -1};
    ReadySocket() {
        if (socketpair(AF_UNIX, SOCK_DGRAM, 0, fds) == 0) (void)!write(fds[1], "x", 1);
    }
    ~ReadySocket() {
        for (int fd : fds)
            if (fd != -1) close(fd);
    }
    int Reader() const { return fds[0]; }
};

TEST(NetworkWakeup, NotifyEndsTheGapAfterADatagram) {
    NetworkWakeup wakeup;
    ReadySocket socket;
    ASSERT_NE(socket.Reader(), -1);
    // A first wait that finds work at once: the gap counts from its end.
    wakeup.Wait(-1, 1000, 0, [] { return true; });

    std::atomic<bool> started{false}, done{false};
    std::thread waiter([&] {
        wakeup.TakeNotices();
        started.store(true);
        // The datagram ends the wait at once; then only a Notify ends the gap.
        wakeup.Wait(socket.Reader(), kLongUs, uint32_t(kLongUs), [] { return false; });
        done.store(true);
    });
    while (!started.load()) std::this_thread::yield();
    // Notices keep coming until the waiter is through, for at most half the gap.
    const auto deadline = Clock::now() + kHangBound;
    while (!done.load() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        wakeup.Notify();
    }
    EXPECT_TRUE(done.load()) << "the gap slept through a queued send";
    waiter.join();
}

TEST(NetworkWakeup, WaitsThatFindWorkOrANoticeEndAtOnce) {
    NetworkWakeup wakeup;
    const auto start = Clock::now();
    wakeup.Wait(-1, 1000, 0, [] { return true; });
    wakeup.Wait(-1, kLongUs, uint32_t(kLongUs), [] { return true; });
    // Given while the thread was busy, after it took the notices: its next wait must not sleep.
    wakeup.TakeNotices();
    wakeup.Notify();
    wakeup.Wait(-1, kLongUs, 0, [] { return false; });
    // A datagram waiting ends the wait too (the gap has long passed).
    ReadySocket socket;
    ASSERT_NE(socket.Reader(), -1);
    wakeup.TakeNotices();
    wakeup.Wait(socket.Reader(), kLongUs, 0, [] { return false; });
    EXPECT_LT(Clock::now() - start, kHangBound);
}

TEST(NetworkWakeup, AQuietWaitLastsItsTimeOutAndNoGapAfterIt) {
    NetworkWakeup wakeup;
    wakeup.Wait(-1, 1000, 0, [] { return true; });
    // Notices taken before the wait are for work already seen.
    wakeup.Notify();
    wakeup.TakeNotices();
    const auto start = Clock::now();
    // However long the gap, a wait that times out ends there: the thread has a pass to run.
    wakeup.Wait(-1, 20'000, uint32_t(kLongUs), [] { return false; });
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::microseconds(20'000));
    EXPECT_LT(waited, kHangBound);
}

}  // namespace
