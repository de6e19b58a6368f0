#pragma once

// The ban file written on a thread of its own. A rewrite copies the whole file and waits for the
// disk before its rename; on a busy disk that is hundreds of milliseconds, which the main loop
// must not spend: its players' synchronisation would stall with it. The bans themselves take
// effect in the transport at once; only their lines wait here for the disk.
//
// Changes are written in the order they came, those that wait meanwhile together in one rewrite,
// so a run of bans costs one rewrite per wait for the disk, not one each. Nothing queued is lost
// when the writer goes: its destructor writes the rest first.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/game/BanFile.h"

namespace velt {

class BanFileWriter {
public:
    // Told, on the writing thread, of each change the file did not take and why (a system
    // error's text).
    using FailureSink = std::function<void(const BanChange& change, const char* why)>;

    BanFileWriter(std::string path, FailureSink onFailure);
    ~BanFileWriter();
    BanFileWriter(const BanFileWriter&) = delete;
    BanFileWriter& operator=(const BanFileWriter&) = delete;

    // Queues the change and returns at once. Written here, before returning, only when no thread
    // can be had for it.
    void Queue(BanChange change);
    // The changes not yet through with, oldest first: a reader of the file does not see them yet.
    std::vector<BanChange> Unwritten() const;
    // Waits until every change queued so far is written or has failed.
    void Flush();

    // For tests: runs on the writing thread before each rewrite, standing in for a slow disk.
    void SetWriteHook(std::function<void()> hook);

private:
    void Run();
    void Write(const std::vector<BanChange>& batch);

    const std::string path_;
    const FailureSink onFailure_;
    mutable std::mutex mutex_;
    std::condition_variable queued_;   // to the thread: a change came, or the writer goes
    std::condition_variable written_;  // to Flush: changes went through
    std::deque<BanChange> pending_;    // the batch being written first, then what came since
    uint64_t queuedCount_ = 0;         // every change ever queued
    uint64_t doneCount_ = 0;           // of those, the ones through with
    bool stopping_ = false;
    std::function<void()> writeHook_;
    std::thread thread_;  // started with the first change
};

}  // namespace velt
