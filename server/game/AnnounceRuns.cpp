#include "server/game/AnnounceRuns.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "server/console/Log.h"

extern char** environ;

namespace velt {

void AnnounceRuns::Tick(float elapsed) {
    countdown_ -= elapsed;
    if (countdown_ > 0.0f) return;
    countdown_ = kAnnounceIntervalSeconds;
    Run();
}

void AnnounceRuns::Reap() {
    // Every run that has finished is collected, however many overlap; one that is gone already
    // (-1) is forgotten too.
    std::erase_if(pids_, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

void AnnounceRuns::Run() {
    Reap();
    // Runs that never end must not pile up without bound: skip until one of them finishes.
    if (pids_.size() >= kMaxAnnounceRuns) {
        LogPrintf("announce: %zu earlier runs have not ended; this one is skipped", pids_.size());
        return;
    }
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return;
    std::string program = std::string(cwd) + "/announce";
    std::string port = std::to_string(int(port_));
    // Started directly, never through a shell: the bind address comes from the configuration.
    std::vector<char*> argv;
    argv.push_back(program.data());
    argv.push_back(port.data());
    if (!bindAddress_.empty()) argv.push_back(bindAddress_.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0) pids_.push_back(pid);
}

}  // namespace velt
