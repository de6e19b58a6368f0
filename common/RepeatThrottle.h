#pragma once
// Lines that something outside the program's control can repeat at will (a remote system, a
// script): the first of a run goes through, the rest within the interval are only counted, and
// the count comes out when the run ends. A flood then costs one line and one count per key and
// interval. Times are milliseconds of a 32-bit clock that wraps.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velt {

// One run of repeated events.
class RepeatRun {
public:
    // True: let this one through (the first of a run). When it starts a new run, the count of
    // the one before is handed out in endedCount (0 when it let everything through).
    bool Admit(uint32_t now, uint32_t intervalMs, uint32_t& endedCount) {
        endedCount = 0;
        if (open_ && int32_t(now - start_) < int32_t(intervalMs)) {
            ++suppressed_;
            return false;
        }
        endedCount = open_ ? suppressed_ : 0;
        open_ = true;
        start_ = now;
        suppressed_ = 0;
        return true;
    }
    bool IsOpen() const { return open_; }
    // Ends a run whose interval has passed (or any run when force) and hands out what it held back.
    bool TakeEnded(uint32_t now, uint32_t intervalMs, bool force, uint32_t& count) {
        if (!open_ || (!force && int32_t(now - start_) < int32_t(intervalMs))) return false;
        count = suppressed_;
        open_ = false;
        suppressed_ = 0;
        return count != 0;
    }

private:
    uint32_t start_ = 0;
    uint32_t suppressed_ = 0;
    bool open_ = false;
};

// Runs per key in a fixed table: memory stays the same however many keys a flood makes up. Two
// keys that share an entry take turns, which at worst lets one more through.
class RepeatRunTable {
public:
    struct Ended {
        uint64_t key = 0;
        uint32_t count = 0;
    };

    RepeatRunTable(uint32_t entriesLog2, uint32_t intervalMs)
        : entries_(size_t(1) << entriesLog2),
          mask_((uint64_t(1) << entriesLog2) - 1),
          interval_(intervalMs) {}

    // True: let this one through. A run that ended to make way (its interval passed, or another
    // key took its entry) comes out in ended when it held anything back.
    bool Admit(uint64_t key, uint32_t now, Ended& ended) {
        ended = Ended{};
        Entry& e = entries_[Home(key)];
        // The entry's run is open after this whatever it was before (a run another key held
        // ends and this key's starts). An unused entry's run is closed.
        if (!e.run.IsOpen()) ++openRuns_;
        if (!e.used || e.key != key) {
            uint32_t count = 0;
            if (e.used && e.run.TakeEnded(now, interval_, true, count)) ended = {e.key, count};
            e.used = true;
            e.key = key;
            e.run = RepeatRun{};
        }
        uint32_t count = 0;
        const bool pass = e.run.Admit(now, interval_, count);
        if (count != 0) ended = {key, count};
        return pass;
    }

    // Hands every run whose interval has passed and that held something back to report(key,
    // count). Cost follows the table's size while any run is open, else nothing: call it now and
    // then, not per event.
    template <class Report>
    void Sweep(uint32_t now, Report&& report) {
        for (size_t i = 0; i < entries_.size() && openRuns_ != 0; ++i) {
            Entry& e = entries_[i];
            uint32_t count = 0;
            if (!e.run.IsOpen()) continue;
            const bool reported = e.run.TakeEnded(now, interval_, false, count);
            if (!e.run.IsOpen()) --openRuns_;
            if (reported) report(e.key, count);
        }
    }

private:
    struct Entry {
        uint64_t key = 0;
        bool used = false;
        RepeatRun run;
    };
    size_t Home(uint64_t key) const {
        key ^= key >> 33;
        key *= 0xff51afd7ed558ccdull;
        key ^= key >> 33;
        return size_t(key & mask_);
    }

    std::vector<Entry> entries_;
    // Entries whose run is open: an idle process's sweep then touches none of the table, which
    // would cost it every one of its cache lines once a second.
    size_t openRuns_ = 0;
    uint64_t mask_;
    uint32_t interval_;
};

}  // namespace velt
