#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "bench/bench_scratch.h"

namespace velt::bench {
namespace {

namespace fs = std::filesystem;

// Every directory of these tests below a TMPDIR of their own.
class BenchScratch : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/bench_scratch_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        const char* saved = std::getenv("TMPDIR");
        savedTmp_ = saved != nullptr ? saved : "";
        hadTmp_ = saved != nullptr;
        setenv("TMPDIR", pattern, 1);
    }
    void TearDown() override {
        if (hadTmp_)
            setenv("TMPDIR", savedTmp_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        fs::remove_all(base_);
    }

    // A tree as the benchmarks leave one: files, sub-folders, and a link to something outside
    // that must outlive the directory.
    void Fill(const fs::path& dir) {
        fs::create_directories(dir / "npcmodes/recordings/deeper");
        fs::create_directories(dir / "empty");
        for (int i = 0; i < 300; ++i) std::ofstream(dir / ("gamemodes_" + std::to_string(i) + ".vmb")) << i;
        std::ofstream(dir / "npcmodes/recordings/deeper/bot.rec") << "x";
        fs::create_directories(base_ / "outside");
        std::ofstream(base_ / "outside/keep.txt") << "keep";
        fs::create_directory_symlink(base_ / "outside", dir / "link");
    }
    bool OutsideIntact() const { return fs::exists(base_ / "outside/keep.txt"); }

    fs::path base_;
    std::string savedTmp_;
    bool hadTmp_ = false;
};

TEST_F(BenchScratch, TheDirectoryGoesWithEverythingInItButNotWhatItLinksTo) {
    fs::path path;
    {
        ScratchDir dir("unit");
        ASSERT_TRUE(dir.Made());
        path = dir.Path();
        EXPECT_EQ(path.parent_path(), base_);
        EXPECT_EQ(path.filename().string().rfind("velt_bench_unit_", 0), 0u) << path;
        Fill(path);
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(OutsideIntact());
}

TEST_F(BenchScratch, AKeptDirectoryStays) {
    fs::path path;
    {
        ScratchDir dir("kept");
        path = dir.Path();
        std::ofstream(path / "server_log.txt") << "why it failed";
        dir.Keep();
    }
    EXPECT_TRUE(fs::exists(path / "server_log.txt"));
}

TEST_F(BenchScratch, AForkedChildLeavesItsParentsDirectory) {
    auto dir = std::make_unique<ScratchDir>("parent");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dir.reset();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(fs::exists(dir->Path()));
}

// A program (a forked child of the test) with a scratch directory and a process of its own, both
// reported on a pipe, that then waits to be stopped; both end by themselves after a minute at most,
// whatever the code under test does. `ignoreHup`: started as under nohup.
struct Program {
    pid_t pid = -1;
    pid_t worker = -1;
    fs::path dir;
};

Program StartProgram(bool ignoreHup) {
    int report[2];
    if (pipe(report) != 0) return {};
    Program p;
    p.pid = fork();
    if (p.pid == 0) {
        close(report[0]);
        alarm(60);
        if (ignoreHup) signal(SIGHUP, SIG_IGN);
        ScratchDir dir("program");
        std::ofstream(dir.Path() / "log.txt") << "running";
        const pid_t worker = fork();
        if (worker == 0) {
            alarm(60);
            for (;;) pause();
        }
        WatchChild(worker);
        char path[4096] = {};
        std::snprintf(path, sizeof path, "%s", dir.Path().c_str());
        if (write(report[1], &worker, sizeof worker) != sizeof worker ||
            write(report[1], path, sizeof path) != sizeof path)
            _exit(3);
        for (;;) pause();
    }
    close(report[1]);
    char path[4096] = {};
    if (read(report[0], &p.worker, sizeof p.worker) == sizeof p.worker &&
        read(report[0], path, sizeof path) == sizeof path)
        p.dir = path;
    close(report[0]);
    return p;
}

bool Gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Ended, though perhaps not yet reaped by its parent.
bool Ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close == std::string::npos || text.compare(close, 3, ") Z") == 0;
}

TEST_F(BenchScratch, AStopSignalRemovesTheDirectoryAndTheProcessesThenEndsTheProgramByIt) {
    for (const int stop : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(stop));
        const Program p = StartProgram(false);
        ASSERT_GT(p.pid, 0);
        ASSERT_FALSE(p.dir.empty());
        Fill(p.dir);
        ASSERT_EQ(kill(p.pid, stop), 0);
        int status = 0;
        ASSERT_EQ(waitpid(p.pid, &status, 0), p.pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stop) << status;
        EXPECT_FALSE(fs::exists(p.dir));
        EXPECT_TRUE(OutsideIntact());
        // Reaped by the program: not even a zombie left for whoever inherits it.
        EXPECT_TRUE(Gone(p.worker));
        if (!Gone(p.worker)) kill(p.worker, SIGKILL);
    }
}

TEST_F(BenchScratch, OnlyTheProgramThatRegisteredCleansUp) {
    const Program p = StartProgram(false);
    ASSERT_FALSE(p.dir.empty());
    // The worker inherited the handlers: stopped, it ends as it would without them.
    ASSERT_EQ(kill(p.worker, SIGTERM), 0);
    for (int i = 0; i < 500 && !Ended(p.worker); ++i) usleep(10000);
    ASSERT_TRUE(Ended(p.worker));
    EXPECT_TRUE(fs::exists(p.dir / "log.txt"));
    int status = 0;
    EXPECT_EQ(waitpid(p.pid, &status, WNOHANG), 0) << "the program itself ended";
    kill(p.pid, SIGTERM);
    ASSERT_EQ(waitpid(p.pid, &status, 0), p.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_FALSE(fs::exists(p.dir));
}

TEST_F(BenchScratch, ASignalStartedIgnoredStaysIgnored) {
    const Program p = StartProgram(true);
    ASSERT_FALSE(p.dir.empty());
    ASSERT_EQ(kill(p.pid, SIGHUP), 0);
    usleep(100000);
    int status = 0;
    EXPECT_EQ(waitpid(p.pid, &status, WNOHANG), 0);
    EXPECT_TRUE(fs::exists(p.dir));
    kill(p.pid, SIGTERM);
    ASSERT_EQ(waitpid(p.pid, &status, 0), p.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_FALSE(fs::exists(p.dir));
}

}  // namespace
}  // namespace velt::bench
