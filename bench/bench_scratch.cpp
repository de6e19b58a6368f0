#include "bench/bench_scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velt::bench {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Enough for a benchmark's own directories and for a hundred bots with their server.
constexpr int kMaxDirs = 16;
constexpr int kMaxChildren = 512;
// The benchmarks' directories are a few levels deep; a deeper one is left for the operator.
constexpr int kTreeDepth = 16;
constexpr int kRemovePasses = 8;

enum SlotState : int { kFree, kFilling, kReady };

// The signal handler can only find what to clean up in static storage, and may not allocate or
// lock: fixed slots, each published by its state once filled. `owner` keeps a forked child, which
// inherits a copy, off its parent's directories and processes.
struct DirSlot {
    std::atomic<int> state{kFree};
    pid_t owner = 0;
    char path[PATH_MAX] = {};
};

struct ChildSlot {
    std::atomic<int> state{kFree};
    pid_t owner = 0;
    pid_t pid = 0;
};

DirSlot gDirs[kMaxDirs];
ChildSlot gChildren[kMaxChildren];
// Set once a stop signal is being handled: the slots then stay as the handler reads them, and a
// directory or process registered meanwhile by another thread is cleaned up by that thread.
std::atomic<bool> gStopping{false};
// The process that installed the handlers: a forked child installs them again for what it registers
// itself, and so keeps a signal it was left ignored (nohup) ignored.
std::atomic<pid_t> gInstalledIn{0};

// Removes `name` (relative to the directory `parent`) and everything below it, with system calls
// that are safe in a signal handler (no opendir: it allocates). Entries are removed while the
// directory is read, so it is read again until a pass finds nothing more to remove.
bool RemoveTree(int parent, const char* name, int depth) {
    if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR || depth == 0) return false;
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    alignas(8) char entries[2048];
    for (int pass = 0; pass < kRemovePasses; ++pass) {
        bool removed = false;
        ssize_t length;
        while ((length = getdents64(fd, entries, sizeof entries)) > 0) {
            for (ssize_t at = 0; at < length;) {
                const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
                at += entry->d_reclen;
                if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
                if (RemoveTree(fd, entry->d_name, depth - 1)) removed = true;
            }
        }
        if (!removed || lseek(fd, 0, SEEK_SET) != 0) break;
    }
    close(fd);
    return unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

void KillAndReap(pid_t pid) {
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
}

void OnStopSignal(int signal) {
    // A second signal, taken by another thread while the first is handled: the first ends the
    // program once it has cleaned up.
    if (gStopping.exchange(true)) return;
    const pid_t self = getpid();
    for (ChildSlot& c : gChildren)
        if (c.state.load() == kReady && c.owner == self) kill(c.pid, SIGKILL);
    // A process still running may still write into the directories.
    for (ChildSlot& c : gChildren)
        if (c.state.load() == kReady && c.owner == self) KillAndReap(c.pid);
    for (DirSlot& d : gDirs)
        if (d.state.load() == kReady && d.owner == self) RemoveTree(AT_FDCWD, d.path, kTreeDepth);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // Delivered as the handler returns: the program ends by the signal that stopped it.
    raise(signal);
}

void InstallHandlers() {
    const pid_t self = getpid();
    if (gInstalledIn.exchange(self) == self) return;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    // The other threads' system calls go on as if nothing happened while the handler cleans up.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
    for (int s : kStopSignals) {
        struct sigaction current {};
        // A signal the program was started with ignored (nohup) stays ignored.
        if (sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

int RegisterDir(const char* path) {
    for (int i = 0; i < kMaxDirs; ++i) {
        int expected = kFree;
        if (!gDirs[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::snprintf(gDirs[i].path, sizeof gDirs[i].path, "%s", path);
        gDirs[i].owner = getpid();
        gDirs[i].state.store(kReady);
        if (gStopping.load()) RemoveTree(AT_FDCWD, path, kTreeDepth);
        return i;
    }
    std::fprintf(stderr, "bench: more than %d scratch directories; %s stays if a signal ends the program\n",
                 kMaxDirs, path);
    return -1;
}

void Release(std::atomic<int>& state) {
    if (!gStopping.load()) state.store(kFree);
}

}  // namespace

ScratchDir::ScratchDir(const char* tag) {
    const char* base = std::getenv("TMPDIR");
    std::error_code error;
    // The handler finds the directory by this path whatever the working directory is by then.
    const std::filesystem::path where =
        std::filesystem::absolute(base != nullptr && *base != '\0' ? base : "/tmp", error);
    std::string pattern = (where / ("velt_bench_" + std::string(tag) + "_XXXXXX")).string();
    if (error || pattern.size() >= PATH_MAX) {
        std::fprintf(stderr, "bench: no scratch directory below %s\n", where.c_str());
        return;
    }
    InstallHandlers();
    // Not a stop signal in this thread between making the directory and registering it.
    sigset_t stop, saved;
    sigemptyset(&stop);
    for (int s : kStopSignals) sigaddset(&stop, s);
    pthread_sigmask(SIG_BLOCK, &stop, &saved);
    if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
        owner_ = getpid();
        slot_ = RegisterDir(pattern.c_str());
    } else {
        std::fprintf(stderr, "bench: cannot make %s: %s\n", pattern.c_str(), std::strerror(errno));
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

ScratchDir::~ScratchDir() {
    // A forked child that returns through the same code leaves its parent's directory alone.
    if (path_.empty() || owner_ != getpid()) return;
    if (!keep_ && !RemoveTree(AT_FDCWD, path_.c_str(), kTreeDepth))
        std::fprintf(stderr, "bench: could not remove all of %s\n", path_.c_str());
    if (slot_ >= 0) Release(gDirs[slot_].state);
}

void ScratchDir::Keep() {
    keep_ = true;
    if (slot_ >= 0 && owner_ == getpid()) Release(gDirs[slot_].state);
    slot_ = -1;
}

void WatchChild(pid_t pid) {
    if (pid <= 0) return;
    InstallHandlers();
    for (ChildSlot& c : gChildren) {
        int expected = kFree;
        if (!c.state.compare_exchange_strong(expected, kFilling)) continue;
        c.pid = pid;
        c.owner = getpid();
        c.state.store(kReady);
        if (gStopping.load()) KillAndReap(pid);
        return;
    }
    std::fprintf(stderr, "bench: more than %d processes; process %d stays if a signal ends the program\n",
                 kMaxChildren, int(pid));
}

void ForgetChild(pid_t pid) {
    const pid_t self = getpid();
    for (ChildSlot& c : gChildren)
        if (c.state.load() == kReady && c.pid == pid && c.owner == self) {
            Release(c.state);
            return;
        }
}

}  // namespace velt::bench
