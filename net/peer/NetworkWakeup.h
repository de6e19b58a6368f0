#pragma once
// How a thread of the peer waits for what another thread hands it. The network thread waits
// between two passes until a datagram arrives on its socket, the user thread queues something for
// it, or its next deadline comes, whichever is first: a fixed sleep would add up to a whole
// interval to every message's way through the peer, in each direction, and an idle peer would
// still wake at every interval. The user thread may wait the same way for the messages the
// network thread queues for it.

#include <atomic>
#include <cstdint>

namespace velt {

class NetworkWakeup {
public:
    NetworkWakeup();
    ~NetworkWakeup();
    NetworkWakeup(const NetworkWakeup&) = delete;
    NetworkWakeup& operator=(const NetworkWakeup&) = delete;

    // Any thread, after queuing work for the waiting thread. Costs a system call only for the
    // first notice while that thread waits, and nothing more while it is busy.
    void Notify();

    // The waiting thread, when it starts to look at what was queued: a Notify before this was
    // for work it is about to see. One after it ends the next Wait at once, since the thread
    // may already have looked past that work. Whether any Notify came since the last call.
    bool TakeNotices() {
        return noticed_.load(std::memory_order_relaxed) &&
               noticed_.exchange(false, std::memory_order_acquire);
    }

    // The waiting thread. Waits at most timeoutUs for socket (-1: none) to have a datagram or for
    // a Notify; 0 only yields, less than 0 returns at once. Under load a datagram still starts
    // the next pass no sooner than minGapUs after the previous wait ended, so that what arrives
    // meanwhile shares one pass; a Notify ends the wait at once, gap or not: the user thread
    // queues its sends in bursts, once per turn of its loop, and each would otherwise wait out
    // the rest of the gap on its way to the wire. A wait that ends by its time-out costs one
    // wake-up, gap or not. hasWork is asked after the thread announced its wait, so work queued
    // meanwhile is never slept through.
    template <class HasWork>
    void Wait(int socket, int64_t timeoutUs, uint32_t minGapUs, HasWork&& hasWork) {
        if (timeoutUs < 0) return;
        if (timeoutUs == 0) {
            Yield();
            return;
        }
        armed_.store(true, std::memory_order_relaxed);
        // Pairs with the fence in Notify: either the notifier sees the thread armed, or the
        // thread sees the notice and what was queued before it.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (!noticed_.load(std::memory_order_relaxed) && !hasWork() &&
            Poll(socket, timeoutUs) == Woken::Socket)
            WaitOutGap(minGapUs);
        armed_.store(false, std::memory_order_relaxed);
        lastWakeUs_ = NowUs();
    }

    static uint64_t NowUs();

private:
    enum class Woken : uint8_t { TimeOut, Event, Socket };
    // Waits for the socket or the event; reads the event when it came.
    Woken Poll(int socket, int64_t timeoutUs);
    // Waits, deaf to the socket, until minGapUs have passed since the last wait ended or the
    // event comes (read).
    void WaitOutGap(uint32_t minGapUs);
    void ReadEvent();
    static void Yield();

    uint64_t lastWakeUs_ = 0;  // waiting thread

    int eventFd_ = -1;
    // Set while the thread is about to wait or waits; the first Notify clears it and writes the
    // event. An event written just after the thread stopped waiting makes its next wait end at
    // once, which costs one early pass and loses nothing.
    std::atomic<bool> armed_{false};
    // A Notify came since the waiting thread last took the notices.
    std::atomic<bool> noticed_{false};
};

}  // namespace velt
