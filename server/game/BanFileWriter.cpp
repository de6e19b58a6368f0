#include "server/game/BanFileWriter.h"

#include <cstddef>
#include <system_error>
#include <utility>

#include "server/runtime/RequestSignals.h"

namespace velt {

BanFileWriter::BanFileWriter(std::string path, FailureSink onFailure)
    : path_(std::move(path)), onFailure_(std::move(onFailure)) {}

BanFileWriter::~BanFileWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    // The thread writes what is still queued before it ends: a ban made just before the stop is in
    // the file after it.
    if (thread_.joinable()) thread_.join();
}

void BanFileWriter::Queue(BanChange change) {
    std::unique_lock<std::mutex> lock(mutex_);
    pending_.push_back(std::move(change));
    ++queuedCount_;
    if (!thread_.joinable()) {
        try {
            // Only the main thread takes the operator's signals.
            const RequestSignalsBlocked mainThreadOnly;
            thread_ = std::thread(&BanFileWriter::Run, this);
        } catch (const std::system_error&) {
            // Without a thread the pass waits for the disk, as the only way left not to lose the ban.
            const std::vector<BanChange> batch(pending_.begin(), pending_.end());
            Write(batch);
            pending_.clear();
            doneCount_ += batch.size();
            return;
        }
    }
    lock.unlock();
    queued_.notify_one();
}

std::vector<BanChange> BanFileWriter::Unwritten() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {pending_.begin(), pending_.end()};
}

void BanFileWriter::Flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t wanted = queuedCount_;
    written_.wait(lock, [&] { return doneCount_ >= wanted; });
}

void BanFileWriter::SetWriteHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    writeHook_ = std::move(hook);
}

void BanFileWriter::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) return;
        // Everything that waits goes in one rewrite; it stays listed as unwritten until done.
        const std::vector<BanChange> batch(pending_.begin(), pending_.end());
        const std::function<void()> hook = writeHook_;
        lock.unlock();
        if (hook) hook();
        Write(batch);
        lock.lock();
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(batch.size()));
        doneCount_ += batch.size();
        written_.notify_all();
    }
}

void BanFileWriter::Write(const std::vector<BanChange>& batch) {
    const BanFileWrite write = WriteBanChanges(path_, batch);
    if (write.written || write.failure == nullptr || !onFailure_) return;
    for (const BanChange& change : batch) onFailure_(change, write.failure);
}

}  // namespace velt
