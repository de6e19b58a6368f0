#pragma once
// Hand-over of query and remote-console datagrams from the network thread to the main thread.
// The network thread only classifies and copies; everything that reads console variables, pools
// or scripts (the answering) runs on the main thread, which sends the reply on the same socket.
//
// The main thread drains the inbox once per pass, so whatever waits in it must be chosen before
// it waits: public requests pass their sender's share (QueryShares) first, and remote-console
// datagrams have a queue of their own, and those that carry the console's password one more. A
// flood from made-up addresses then neither fills the room a browser's request needs nor an
// administrator's: a flood of wrong passwords fills its own queue only, whatever addresses it
// writes on them (an administrator's own included).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "net/peer/QueryShares.h"
#include "net/util/SingleProducerConsumer.h"

namespace velt {

// Largest datagram kept whole; the socket layer never reads more than this.
inline constexpr std::size_t kQueryDatagramCapacity = 1492;

// Shortest datagram that carries a whole query header (magic, address, port, opcode).
inline constexpr std::uint32_t kQueryHeaderSize = 11;

struct QueuedQuery {
    std::uint32_t binaryAddress = 0;  // sender, network byte order
    std::uint16_t port = 0;           // sender, host byte order
    int socket = -1;                  // the socket it arrived on, for the reply
    std::uint16_t length = 0;
    std::uint8_t data[kQueryDatagramCapacity];
};

class QueryInbox {
public:
    // Public requests waiting (small: see kPublicBytes), and remote-console datagrams waiting
    // (kept whole), in each of the two console queues.
    static constexpr std::uint32_t kDefaultCapacity = 1024;
    static constexpr std::uint32_t kConsoleCapacity = 64;
    // What is kept of a public request: its header, a ping's four bytes, and one byte more so that
    // a longer ping is still told from one of exactly 15 bytes (only those are echoed). Nothing
    // else reads past the header.
    static constexpr std::uint32_t kPublicBytes = kQueryHeaderSize + 5;

    // The salt keys the senders' table (QueryShares); give it a secret random value.
    explicit QueryInbox(std::uint32_t capacity = kDefaultCapacity,
                        std::uint32_t consoleCapacity = kConsoleCapacity, std::uint64_t salt = 0);
    QueryInbox(const QueryInbox&) = delete;
    QueryInbox& operator=(const QueryInbox&) = delete;

    // Main thread: published whenever the game state changes. While the game is not running,
    // "VELT" datagrams are not queries and go on to the game protocol.
    void SetGameRunning(bool running) { gameRunning_.store(running, std::memory_order_release); }
    bool GameRunning() const { return gameRunning_.load(std::memory_order_acquire); }

    // Main thread: the remote-console password in force (null: none, then every console datagram
    // waits in the one queue). The network thread keeps only a keyed digest of it to sort by; the
    // main thread still checks every datagram in full, whichever queue it came through.
    void SetConsolePassword(const char* password);

    // True when `data` begins a query of the current game state: longer than 4 bytes, the magic
    // "VELT", game running. Pure: safe on any thread.
    bool IsQuery(const std::uint8_t* data, std::uint32_t length) const;

    // Network thread. Returns false when the datagram is not a query (the caller passes it on
    // as a game datagram). Otherwise the datagram is consumed: a query too short for its header
    // is dropped (it would get no reply anyway), a public request over its sender's share is
    // dropped and counted, one that finds its queue full is dropped and counted, and any other is
    // copied in for the main thread. `nowMs` is the monotonic clock unless given.
    bool Offer(std::uint32_t binaryAddress, std::uint16_t port, const std::uint8_t* data,
               std::uint32_t length, int socket);
    bool Offer(std::uint32_t binaryAddress, std::uint16_t port, const std::uint8_t* data,
               std::uint32_t length, int socket, std::uint32_t nowMs);

    // Main thread: calls `answer(const QueuedQuery&)` for each query that waited when the call
    // began (remote-console ones with the password first, then the other remote-console ones,
    // then the public ones, each oldest first), and returns
    // how many there were. What arrives meanwhile waits for the next call: a pass never turns
    // into an endless drain.
    template <class Answer>
    std::uint32_t Drain(Answer&& answer) {
        std::uint32_t n = 0;
        for (auto* queue : {&withPassword_, &console_}) {
            for (std::uint32_t left = queue->Size(); left != 0; --left) {
                const QueuedQuery* q = queue->ReadLock();
                if (q == nullptr) break;
                answer(*q);
                queue->ReadUnlock();
                ++n;
            }
        }
        for (std::uint32_t left = public_.Size(); left != 0; --left) {
            const PublicQuery* p = public_.ReadLock();
            if (p == nullptr) break;
            Expand(*p);
            public_.ReadUnlock();
            answer(expanded_);
            ++n;
        }
        return n;
    }

    std::uint32_t Capacity() const { return capacity_; }
    // Queries waiting for the main thread (approximate while the network thread runs).
    std::uint32_t Pending() const { return withPassword_.Size() + console_.Size() + public_.Size(); }
    // Queries dropped because the main thread had fallen a whole queue behind.
    std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
    // Public requests dropped because their sender asked more often than its share.
    std::uint64_t OverShare() const { return overShare_.load(std::memory_order_relaxed); }
    // Addresses that asked in the last second, as the network thread counted them last.
    std::uint32_t Senders() const { return senders_.load(std::memory_order_relaxed); }

private:
    struct PublicQuery {
        std::uint32_t binaryAddress = 0;
        std::uint16_t port = 0;
        std::uint16_t length = 0;
        int socket = -1;
        std::uint8_t data[kPublicBytes];
    };

    void Expand(const PublicQuery& p);
    std::uint64_t Digest(const std::uint8_t* password, std::size_t length) const;
    // Network thread: whether a remote-console datagram carries the password last published.
    bool CarriesPassword(const std::uint8_t* data, std::uint32_t length) const;

    DataStructures::SingleProducerConsumer<QueuedQuery> withPassword_;
    DataStructures::SingleProducerConsumer<QueuedQuery> console_;
    DataStructures::SingleProducerConsumer<PublicQuery> public_;
    const std::uint32_t capacity_;
    const std::uint32_t consoleCapacity_;
    QueryShares shares_;    // network thread
    QueuedQuery expanded_;  // main thread
    std::atomic<bool> gameRunning_{false};
    // The digest of the console's password (0: none published), under a secret random key.
    std::atomic<std::uint64_t> passwordDigest_{0};
    std::uint8_t digestKey_[16] = {};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> overShare_{0};
    std::atomic<std::uint32_t> senders_{0};
};

}  // namespace velt
