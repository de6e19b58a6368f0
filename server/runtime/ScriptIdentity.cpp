#include "server/runtime/ScriptIdentity.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/RepeatThrottle.h"
#include "server/runtime/RunningScript.h"
#include "server/vm/ScriptLoader.h"

namespace velt {

namespace {

struct LiveEntry {
    VmInstance* instance = nullptr;
    uint64_t generation = 0;
    ScriptKind kind = ScriptKind::Other;
    int slot = -1;
    uint64_t order = 0;  // registration order, for "others"
    // The script's file as its run-time error lines name it, and the runs of its errors, one per
    // distinct error (RunErrorKey): a callback that fails on every sync packet says so once an
    // interval, not thirty times a second, and an error never hides another one behind it. A
    // fixed table per script (made at registration): nothing a script does makes it grow.
    std::array<char, kScriptFileMax> file{};
    std::optional<RepeatRunTable> errors;
    // The names of the script's publics, copied at registration: the watchdog thread names a run
    // from them without touching the script's image, which the main thread owns.
    std::vector<std::string> publics;
};

// A fixed table: registration happens per load, lookups per dispatch step; no allocation.
struct Registry {
    std::array<LiveEntry, kMaxLiveScripts> entries{};
    uint64_t nextGeneration = 1;
    // Held by the main thread while it writes an entry's names (registration) and by the watchdog
    // thread while it reads them. The main thread's own reads take no lock.
    std::mutex names;
};

// Constant-initialised: the lookups of every callback dispatch pay no first-use guard.
constinit Registry g_registry;
Registry& Reg() { return g_registry; }

LiveEntry* Find(const VmInstance* inst) {
    if (inst == nullptr) return nullptr;
    for (LiveEntry& e : Reg().entries) {
        if (e.instance == inst) return &e;
    }
    return nullptr;
}

// Runs in progress per instance. Entries exist only while a run is in progress, so the table holds
// at most one entry per distinct running instance; no allocation on the run path.
struct RunEntry {
    VmInstance* instance = nullptr;
    int depth = 0;
    bool releasePending = false;
};

struct RunTable {
    // The first `used` entries are the instances running now (usually none or one): the lookup
    // on every run scans only those.
    std::array<RunEntry, kMaxLiveScripts * 2> entries{};
    size_t used = 0;
    int totalDepth = 0;
    // Releases waiting for their instance's last run; allocated only when an unload meets a
    // running script.
    std::vector<std::pair<VmInstance*, std::function<void()>>> pending;
};

constinit RunTable g_runs;
RunTable& Runs() { return g_runs; }

RunEntry* FindRun(const VmInstance* inst) {
    RunTable& runs = Runs();
    for (size_t i = 0; i < runs.used; ++i) {
        if (runs.entries[i].instance == inst) return &runs.entries[i];
    }
    return nullptr;
}

// Drops a finished entry, keeping the used entries at the front. Entries of runs further out on
// the host stack are re-found by instance, never held across a nested run.
void RemoveRun(RunEntry* e) {
    RunTable& runs = Runs();
    RunEntry* last = &runs.entries[runs.used - 1];
    if (e != last) *e = *last;
    *last = RunEntry{};
    --runs.used;
}

void RunPendingReleases(VmInstance* inst) {
    RunTable& runs = Runs();
    // A release may unload or release further scripts; take ours out of the list first.
    for (size_t i = 0; i < runs.pending.size();) {
        if (runs.pending[i].first != inst) {
            ++i;
            continue;
        }
        std::function<void()> fn = std::move(runs.pending[i].second);
        runs.pending.erase(runs.pending.begin() + static_cast<std::ptrdiff_t>(i));
        fn();
        i = 0;
    }
}

}  // namespace

namespace {

// A run refused before it started leaves the arguments pushed for it on the stack; they would
// otherwise be taken as the arguments of the next run.
void DropPushedArgs(VmInstance* inst) {
    if (inst->pushed_args > 0) inst->stack += inst->pushed_args * 4;
    inst->pushed_args = 0;
}

// Distinct errors a script's table follows at once; more take turns in its entries.
constexpr uint32_t kErrorRunsLog2 = 6;

uint32_t (*g_errorClock)() = nullptr;

uint32_t ErrorClockMs() {
    if (g_errorClock != nullptr) return g_errorClock();
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// One distinct error of a script in 64 bits: the public's index, the native (its index + 1, 0 for
// none) and the code. A script's tables hold fewer than 2^23 publics and natives, so the 24 bits
// of each are exact for everything but a call by an index no table has; such indexes, like codes
// above 16 bits, share the field's last value.
struct RunError {
    uint32_t publicIndex;
    uint32_t native;
    uint32_t code;
};
constexpr uint32_t kPublicMax = 0xFFFFFF;
constexpr uint32_t kNativeMax = 0xFFFFFF;
constexpr uint32_t kCodeMax = 0xFFFF;

uint64_t RunErrorKey(const RunError& e) {
    return uint64_t(std::min(e.publicIndex, kPublicMax)) << 40 |
           uint64_t(std::min(e.native, kNativeMax)) << 16 | std::min(e.code, kCodeMax);
}

RunError RunErrorOf(uint64_t key) {
    return RunError{uint32_t(key >> 40) & kPublicMax, uint32_t(key >> 16) & kNativeMax,
                    uint32_t(key) & kCodeMax};
}

const char* PublicName(const LiveEntry& e, uint32_t index) {
    return index < e.publics.size() ? e.publics[index].c_str() : "";
}

void LogErrorRepeats(VmInstance* inst, const LiveEntry& e, uint64_t key, uint32_t count) {
    const RunError error = RunErrorOf(key);
    const std::string native =
        error.native != 0 ? NativeNameAt(inst, int32_t(error.native - 1)) : std::string();
    LogScriptRunErrorRepeats(e.file.data(), int(error.code), PublicName(e, error.publicIndex), native.c_str(),
                             count);
}

// Every count the entry still holds back, at once: before its names go.
void FlushErrorRuns(LiveEntry& e) {
    if (!e.errors) return;
    // A sweep one interval ahead finds every run's interval passed.
    e.errors->Sweep(ErrorClockMs() + kRepeatedScriptErrorMs,
                    [&e](uint64_t key, uint32_t count) { LogErrorRepeats(e.instance, e, key, count); });
}

// A public that ended in an error leaves no other trace: the host only sees a result it ignores.
// Main's errors have their own line (the sleeping-main runner), a sleeping public is no error,
// an unloaded script's forced end is none of its own, and a script whose natives were never all
// bound was named at its load.
void ReportPublicError(VmInstance* inst, int index, int err) {
    if (index < 0 || err == VM_ERR_NONE || err == VM_ERR_SLEEP) return;
    if (err == VM_ERR_NOTFOUND && !(inst->flags & VMF_NATIVES_READY)) return;
    LiveEntry* e = Find(inst);
    if (e == nullptr || !e->errors) return;
    const uint64_t key = RunErrorKey(RunError{uint32_t(index), uint32_t(inst->error_native), uint32_t(err)});
    RepeatRunTable::Ended ended;
    const bool first = e->errors->Admit(key, ErrorClockMs(), ended);
    if (ended.count != 0) LogErrorRepeats(inst, *e, ended.key, ended.count);
    if (first)
        LogScriptRunError(e->file.data(), err, PublicName(*e, uint32_t(index)),
                          ErrorNativeName(inst).c_str());
}

std::vector<std::string> PublicNames(VmInstance* inst) {
    std::vector<std::string> names;
    int count = 0;
    int nameLength = 0;
    if (inst->image == nullptr || vm_CountPublics(inst, &count) != VM_ERR_NONE ||
        vm_NameLength(inst, &nameLength) != VM_ERR_NONE)
        return names;
    std::string name(size_t(nameLength) + 1, '\0');
    names.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        names.emplace_back(vm_GetPublic(inst, i, name.data()) == VM_ERR_NONE ? name.c_str() : "");
    return names;
}

}  // namespace

int ExecScript(VmInstance* inst, cell* retval, int index) {
    if (inst == nullptr || inst->image == nullptr) return VM_ERR_INIT;
    RunTable& runs = Runs();
    RunEntry* entry = FindRun(inst);
    // More distinct instances running at once than the table holds is far beyond what the
    // server can nest: the nesting cap is reached first in practice.
    if (runs.totalDepth >= kMaxScriptNesting || (entry == nullptr && runs.used >= runs.entries.size())) {
        if (index != VM_EXEC_CONTINUE) DropPushedArgs(inst);
        ReportPublicError(inst, index, VM_ERR_STACKERR);
        return VM_ERR_STACKERR;
    }
    if (entry == nullptr) {
        entry = &runs.entries[runs.used++];
        *entry = RunEntry{inst, 0, false};
    }
    ++entry->depth;
    const bool outermost = runs.totalDepth++ == 0;
    const RunningScript outer = EnterScriptRun(inst, index, outermost);
    int err = vm_Exec(inst, retval, index);
    LeaveScriptRun(outer, outermost);
    if (err == VM_ERR_SLEEP && index >= 0) {
        // The sleeping public is abandoned; its restore points are the values at its entry.
        inst->stack = inst->resume_stack;
        inst->heap = inst->resume_heap;
    } else if (err != VM_ERR_NONE && err != VM_ERR_SLEEP && index != VM_EXEC_CONTINUE) {
        DropPushedArgs(inst);
    }
    --runs.totalDepth;
    // Nested runs of other instances may have moved this entry.
    entry = FindRun(inst);
    const bool unloaded = entry != nullptr && entry->releasePending;
    if (!unloaded && err != VM_ERR_NONE && err != VM_ERR_SLEEP) ReportPublicError(inst, index, err);
    if (entry != nullptr && --entry->depth == 0) {
        const bool release = entry->releasePending;
        RemoveRun(entry);
        if (release) RunPendingReleases(inst);
    }
    return err;
}

void ReportRepeatedScriptErrors() {
    const uint32_t now = ErrorClockMs();
    for (LiveEntry& e : Reg().entries) {
        if (e.instance == nullptr || !e.errors) continue;
        e.errors->Sweep(now,
                        [&e](uint64_t key, uint32_t count) { LogErrorRepeats(e.instance, e, key, count); });
    }
}

void SetScriptErrorClock(uint32_t (*clock)()) { g_errorClock = clock; }

bool IsScriptRunning(const VmInstance* inst) {
    const RunEntry* e = FindRun(inst);
    return e != nullptr && e->depth > 0;
}

namespace script_identity_detail {

void ReleaseWhenIdle(VmInstance* inst, std::function<void()> release) {
    RunEntry* e = FindRun(inst);
    if (e == nullptr || e->depth == 0) {
        release();
        return;
    }
    e->releasePending = true;
    // Stop the unloaded script's code once the native that is executing now returns.
    vm_RaiseError(inst, VM_ERR_EXIT);
    Runs().pending.emplace_back(inst, std::move(release));
}

}  // namespace script_identity_detail

ScriptRef RegisterLiveScript(VmInstance* inst, ScriptKind kind, int slot, const char* file) {
    if (inst == nullptr) return {};
    Registry& reg = Reg();
    LiveEntry* e = Find(inst);
    if (e == nullptr) {
        for (LiveEntry& free : reg.entries) {
            if (free.instance == nullptr) {
                e = &free;
                break;
            }
        }
    }
    // A full table cannot name the script; it still runs, but nothing can keep a reference to it
    // (its timers and cross-script calls find it dead), which is the safe way to fail.
    if (e == nullptr) return {};
    if (e->instance == inst) FlushErrorRuns(*e);
    const uint64_t gen = reg.nextGeneration++;
    std::vector<std::string> publics = PublicNames(inst);
    std::lock_guard<std::mutex> lock(reg.names);
    *e = LiveEntry{};
    e->instance = inst;
    e->generation = gen;
    e->kind = kind;
    e->slot = slot;
    e->order = gen;
    std::snprintf(e->file.data(), e->file.size(), "%s", file != nullptr ? file : "");
    e->errors.emplace(kErrorRunsLog2, kRepeatedScriptErrorMs);
    e->publics = std::move(publics);
    return ScriptRef{inst, gen, static_cast<uint32_t>(e - reg.entries.data())};
}

void UnregisterLiveScript(VmInstance* inst) {
    if (LiveEntry* e = Find(inst)) {
        FlushErrorRuns(*e);
        std::lock_guard<std::mutex> lock(Reg().names);
        *e = LiveEntry{};
    }
}

bool DescribeLiveScript(const VmInstance* inst, int32_t index, std::string& file, std::string& publicName) {
    Registry& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.names);
    const LiveEntry* e = Find(inst);
    if (e == nullptr) return false;
    file = e->file.data();
    if (index < 0)
        publicName = "main";
    else if (size_t(index) < e->publics.size())
        publicName = e->publics[size_t(index)];
    else
        publicName = "public #" + std::to_string(index);
    return true;
}

ScriptRef LiveScriptRef(const VmInstance* inst) {
    const LiveEntry* e = Find(inst);
    if (e == nullptr) return {};
    return ScriptRef{e->instance, e->generation, static_cast<uint32_t>(e - Reg().entries.data())};
}

bool IsScriptAlive(const ScriptRef& ref) {
    if (!ref || ref.entry >= kMaxLiveScripts) return false;
    // Generations are never reused, so a matching entry is that very load.
    const LiveEntry& e = Reg().entries[ref.entry];
    return e.instance == ref.instance && e.generation == ref.generation;
}

bool LiveScriptInfo(const VmInstance* inst, ScriptKind* kind, int* slot) {
    const LiveEntry* e = Find(inst);
    if (e == nullptr) return false;
    if (kind != nullptr) *kind = e->kind;
    if (slot != nullptr) *slot = e->slot;
    return true;
}

size_t LiveScriptsInOrder(ScriptRef* out, size_t max) {
    // Rank: gamemode 0, filterscripts 1 + slot, others after them by registration order. A
    // selection over at most 32 entries is cheaper than anything that would allocate.
    auto rank = [](const LiveEntry& e) -> uint64_t {
        switch (e.kind) {
            case ScriptKind::GameMode: return 0;
            case ScriptKind::FilterScript: return 1 + static_cast<uint64_t>(e.slot < 0 ? 0 : e.slot);
            default: return 1000 + e.order;
        }
    };
    const auto& entries = Reg().entries;
    size_t written = 0;
    bool taken[kMaxLiveScripts] = {};
    while (written < max) {
        int best = -1;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].instance == nullptr || taken[i]) continue;
            if (best < 0 || rank(entries[i]) < rank(entries[static_cast<size_t>(best)]))
                best = static_cast<int>(i);
        }
        if (best < 0) break;
        taken[best] = true;
        out[written++] =
            ScriptRef{entries[static_cast<size_t>(best)].instance,
                      entries[static_cast<size_t>(best)].generation, static_cast<uint32_t>(best)};
    }
    return written;
}

}  // namespace velt
