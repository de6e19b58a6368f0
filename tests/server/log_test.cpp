// The log: where each line goes for every combination of the console's "output" and "timestamp",
// lines from before the console exists, lines held until the file opens, reopening (the header and
// the SIGUSR1 path), cut lines, a file system that runs full, remote echo, and two threads logging
// at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/console/Console.h"
#include "server/console/ConsoleVariables.h"
#include "server/console/Log.h"
#include "server/console/LogFileWriter.h"

namespace velt {
namespace {

namespace fs = std::filesystem;

void EnterScratchDir() {
    static bool done = false;
    if (done) return;
    // Beside the binary, wherever the program is started from.
    fs::path dir = fs::canonical("/proc/self/exe").parent_path() / "log_test_tmp";
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    done = true;
}

std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) lines.push_back(line);
    return lines;
}

const std::string kLoadedHeader = "\n----------\nLoaded log file: \"server_log.txt\".\n----------\n";
const std::string kReloadedHeader = "\n----------\nReloaded log file: \"server_log.txt\".\n----------\n";
const char* kStampPattern = R"(\[\d\d:\d\d:\d\d\] )";

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnterScratchDir();
        CloseLogFile();
        fs::remove_all(kLogFileName);
    }
    void TearDown() override {
        CloseLogFile();
        SetLogSinks(nullptr, nullptr);
        RconAdminId = kNoRconAdmin;
        RconQueryActive = false;
    }
};

TEST_F(LogTest, LinesBeforeTheConsoleGoToTheFileOnlyWithoutPrefix) {
    testing::internal::CaptureStdout();
    OpenLogFile();
    LogPrintf("early %d", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ReadFile(kLogFileName), kLoadedHeader + "early 1\n");

    // Once the console is gone again (shutdown) the same holds.
    {
        Console console;
        ServerSettings settings;
        RegisterServerVariables(console, settings);
        console.Execute("output 1");
    }
    testing::internal::CaptureStdout();
    LogPrintf("late");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ReadFile(kLogFileName), kLoadedHeader + "early 1\nlate\n");
}

TEST_F(LogTest, OutputAndTimestampMatrix) {
    struct Case {
        int output;
        int timestamp;
        std::string stdoutText;
        std::string fileLine;  // regex
    } cases[] = {
        {0, 0, "", "hello 42"},
        {1, 0, "hello 42\n", "hello 42"},
        {0, 1, "", std::string(kStampPattern) + "hello 42"},
        {1, 1, "hello 42\n", std::string(kStampPattern) + "hello 42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("output " + std::to_string(c.output) + " timestamp " + std::to_string(c.timestamp));
        CloseLogFile();
        fs::remove(kLogFileName);
        Console console;
        ServerSettings settings;
        RegisterServerVariables(console, settings);
        console.Execute(("output " + std::to_string(c.output)).c_str());
        console.Execute(("timestamp " + std::to_string(c.timestamp)).c_str());
        OpenLogFile();

        testing::internal::CaptureStdout();
        LogPrintf("hello %d", 42);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.stdoutText);
        std::vector<std::string> lines = SplitLines(ReadFile(kLogFileName));
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(std::regex_match(lines.back(), std::regex(c.fileLine))) << lines.back();
    }
}

TEST_F(LogTest, TimeFormatComesFromTheConsole) {
    Console console;
    ServerSettings settings;
    RegisterServerVariables(console, settings);
    console.Execute("logtimeformat <%Y>");
    OpenLogFile();
    LogPrintf("stamped");
    std::vector<std::string> lines = SplitLines(ReadFile(kLogFileName));
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(<\d{4}> stamped)"))) << lines.back();
}

TEST_F(LogTest, ReopenStartsTheNewFileWithTheReloadHeader) {
    OpenLogFile();
    LogPrintf("before");
    // What a log rotation does before it signals the server.
    fs::rename(kLogFileName, "old_log.txt");
    EXPECT_FALSE(ReopenLogIfRequested());
    RequestLogReopen();
    EXPECT_TRUE(ReopenLogIfRequested());
    EXPECT_FALSE(ReopenLogIfRequested());  // one request, one reopen
    LogPrintf("after");
    EXPECT_EQ(ReadFile("old_log.txt"), kLoadedHeader + "before\n");
    EXPECT_EQ(ReadFile(kLogFileName), kReloadedHeader + "after\n");

    // The console command takes the same road.
    Console console;
    console.Execute("reloadlog");
    EXPECT_EQ(ReadFile(kLogFileName), kReloadedHeader + "after\n" + kReloadedHeader);
}

TEST_F(LogTest, FailedOpenIsReportedOnStandardOutputAndErrorAndLoggingGoesOn) {
    fs::create_directory(kLogFileName);  // a directory cannot be opened for appending
    Console console;
    ServerSettings settings;
    RegisterServerVariables(console, settings);
    console.Execute("output 1");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    OpenLogFile();
    LogPrintf("still here");
    LogPrintfFileOnly("nowhere");
    // With "output" off as it is by default, standard error is where an operator learns of it,
    // and of what to mend.
    const std::string failed =
        "Failed to load log file: \"server_log.txt\" (" + std::string(std::strerror(EISDIR)) + ").\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), failed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), failed + "still here\n");
    fs::remove(kLogFileName);
}

// A log rotation that finds something else under the log's name (here a directory) when the server
// reopens: the lines logged until a reopen works are counted, and the reopened file says how many
// right after its header, as standard error does. The same holds when the first open fails.
TEST_F(LogTest, LinesLoggedWhileTheFileCannotBeReopenedAreCountedOnceItIsBack) {
    const std::string report = "log lines lost: \"server_log.txt\" could not be opened (" +
                               std::string(std::strerror(EISDIR)) + ").";
    for (const bool rotated : {true, false}) {
        SCOPED_TRACE(rotated ? "a reopen fails" : "the first open fails");
        CloseLogFile();
        fs::remove_all(kLogFileName);
        fs::remove("old_log.txt");
        if (rotated) {
            OpenLogFile();
            LogPrintf("before");
            fs::rename(kLogFileName, "old_log.txt");
        }
        fs::create_directory(kLogFileName);
        testing::internal::CaptureStderr();
        RequestLogReopen();
        ReopenLogIfRequested();
        LogPrintf("lost 1");
        LogPrintf("lost 2");
        const std::string whileAway = testing::internal::GetCapturedStderr();
        fs::remove(kLogFileName);
        testing::internal::CaptureStderr();
        RequestLogReopen();
        ReopenLogIfRequested();
        const std::string onReturn = testing::internal::GetCapturedStderr();
        LogPrintf("after");

        // The failed open's own line is missing from the file too. No file was open when the
        // second reopen came, so its header is a load's.
        EXPECT_EQ(ReadFile(kLogFileName), kLoadedHeader + "3 " + report + "\nafter\n");
        if (rotated) {
            EXPECT_EQ(ReadFile("old_log.txt"), kLoadedHeader + "before\n");
        }
        EXPECT_EQ(whileAway, "Failed to load log file: \"server_log.txt\" (" +
                                 std::string(std::strerror(EISDIR)) + ").\n");
        EXPECT_EQ(onReturn, "3 " + report + "\n");
    }
}

// The start logs before it knows the file is its own: those lines follow the header once it opens,
// are dropped when it never does, and beyond what is kept they are counted.
TEST_F(LogTest, HeldLinesFollowTheHeaderOnceTheFileOpens) {
    HoldLogLines();
    LogPrintf("banner");
    LogPrintfFileOnly("not held: no file yet");
    OpenLogFile();
    LogPrintf("after");
    EXPECT_EQ(ReadFile(kLogFileName), kLoadedHeader + "banner\nafter\n");

    CloseLogFile();
    HoldLogLines();
    LogPrintf("a refused second start");
    CloseLogFile();
    OpenLogFile();
    EXPECT_EQ(ReadFile(kLogFileName), kLoadedHeader + "banner\nafter\n" + kLoadedHeader);

    CloseLogFile();
    fs::remove(kLogFileName);
    HoldLogLines();
    const std::string line(1023, 'h');
    for (int i = 0; i < 70; ++i) LogPrintf("%s", line.c_str());  // 70 KiB; 64 are kept
    OpenLogFile();
    LogPrintf("next");
    std::vector<std::string> lines = SplitLines(ReadFile(kLogFileName));
    ASSERT_EQ(lines.size(), 4u + 64u + 2u);
    EXPECT_EQ(lines[4 + 63], line);
    EXPECT_EQ(lines[4 + 64], "6 log lines lost: more came before \"server_log.txt\" opened than are kept.");
    EXPECT_EQ(lines.back(), "next");
}

// The notes about a configuration's lines are logged while it is read, and held: the settings
// its later lines make ("timestamp", "logtimeformat") decide their prefix, as for every line after.
// Lines from before the console, the banner's, never have one.
TEST_F(LogTest, HeldLinesTakeThePrefixTheWholeConfigurationSettles) {
    const struct {
        const char* lastLine;  // the configuration's last line
        const char* prefix;    // of the notes logged before it, as a pattern
    } cases[] = {
        {"timestamp 0", ""},
        {"logtimeformat <%H>", R"(<\d\d> )"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastLine);
        CloseLogFile();
        fs::remove(kLogFileName);
        HoldLogLines();
        LogPrintf("banner");
        {
            Console console;
            ServerSettings settings;
            RegisterServerVariables(console, settings);
            LogPrintf("Line 1 of 'server.cfg': a note");
            console.Execute(c.lastLine);
            OpenLogFile();
            LogPrintf("after");
        }
        const std::vector<std::string> lines = SplitLines(ReadFile(kLogFileName));
        ASSERT_EQ(lines.size(), 7u);  // the header's four, then the three lines
        EXPECT_EQ(lines[4], "banner");
        EXPECT_TRUE(
            std::regex_match(lines[5], std::regex(c.prefix + std::string("Line 1 of 'server.cfg': a note"))))
            << lines[5];
        EXPECT_TRUE(std::regex_match(lines[6], std::regex(c.prefix + std::string("after")))) << lines[6];
    }
}

TEST_F(LogTest, NoticesReachStandardOutputWhatever_output_Says) {
    Console console;
    ServerSettings settings;
    RegisterServerVariables(console, settings);
    console.Execute("timestamp 0");
    OpenLogFile();
    testing::internal::CaptureStdout();
    LogNotice("Started %d", 1);
    LogPrintf("quiet");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Started 1\n");
    EXPECT_EQ(ReadFile(kLogFileName), kLoadedHeader + "Started 1\nquiet\n");
}

// A file system that runs full takes part of a line: the part is cut off again, so the file holds
// whole lines only, and the lost ones are counted and reported once lines go in again. The limit
// on the file size plays the full disk: the kernel takes what fits, then refuses with EFBIG.
TEST_F(LogTest, AFullFileSystemLeavesWholeLinesAndACountOfTheLostOnes) {
    Console console;
    ServerSettings settings;
    RegisterServerVariables(console, settings);
    console.Execute("timestamp 0");
    OpenLogFile();
    while (fs::file_size(kLogFileName) < 4096) LogPrintf("padding padding padding padding");
    const std::string before = ReadFile(kLogFileName);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = saved;
    full.rlim_cur = before.size() + 30;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    testing::internal::CaptureStderr();
    LogPrintf("fits");
    LogPrintf("a line longer than the room that is left");
    LogPrintf("short");  // would fit, but the report of the lost line must go first
    const std::string whileFull = testing::internal::GetCapturedStderr();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    testing::internal::CaptureStderr();
    LogPrintf("after");
    const std::string afterwards = testing::internal::GetCapturedStderr();
    std::signal(SIGXFSZ, oldHandler);

    const std::string report = "2 log lines lost: \"server_log.txt\" could not be written (" +
                               std::string(std::strerror(EFBIG)) + ").";
    EXPECT_EQ(ReadFile(kLogFileName), before + "fits\n" + report + "\nafter\n");
    EXPECT_EQ(whileFull, "\"server_log.txt\" cannot be written (" + std::string(std::strerror(EFBIG)) +
                             "): log lines are lost and counted until it can.\n");
    EXPECT_EQ(afterwards, report + "\n");
}

// The writer itself against a disk that takes a given number of bytes more.
struct FakeDisk {
    std::string bytes;
    size_t capacity = 0;
    bool truncates = true;
};
FakeDisk g_disk;

const LogFileIo kFakeDiskIo{
    [](int, const void* data, size_t length) -> ssize_t {
        const size_t room = g_disk.capacity - g_disk.bytes.size();
        if (room == 0) {
            errno = ENOSPC;
            return -1;
        }
        const size_t taken = std::min(room, length);
        g_disk.bytes.append(static_cast<const char*>(data), taken);
        return ssize_t(taken);
    },
    [](int) { return off_t(g_disk.bytes.size()); },
    [](int, off_t length) {
        if (!g_disk.truncates) return errno = EPERM, -1;
        g_disk.bytes.resize(size_t(length));
        return 0;
    },
};

TEST(LogFileWriterTest, RecordsGoInWholeOrNotAtAll) {
    struct Case {
        const char* what;
        size_t room;
        bool truncates;
        bool written;
        std::string file;
    } cases[] = {
        {"room enough", 20, true, true, "old\nrecord\n"},
        {"room for part", 6, true, false, "old\n"},
        {"no room", 0, true, false, "old\n"},
        // A part that cannot be cut off stays; the next record starts on a line of its own.
        {"part that stays", 4, false, false, "old\nreco"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_disk = FakeDisk{"old\n", 4 + c.room, c.truncates};
        LogFileWriter writer(kFakeDiskIo);
        EXPECT_EQ(writer.Append(3, "record\n", 7), c.written);
        EXPECT_EQ(g_disk.bytes, c.file);
        EXPECT_EQ(writer.LastError(), c.written ? 0 : ENOSPC);
        g_disk.capacity = 100;
        EXPECT_TRUE(writer.Append(3, "next\n", 5));
        EXPECT_EQ(g_disk.bytes, c.file + (c.truncates ? "" : "\n") + "next\n");
    }
}

TEST_F(LogTest, LongLinesAreCutAndFileOnlyLinesHaveNoPrefix) {
    Console console;
    ServerSettings settings;
    RegisterServerVariables(console, settings);  // timestamp is on by default
    LogPrintfFileOnly("not open yet");
    OpenLogFile();
    LogPrintf("%s", std::string(5000, 'x').c_str());
    LogPrintfFileOnly("bare %s", "line");
    std::vector<std::string> lines = SplitLines(ReadFile(kLogFileName));
    ASSERT_GE(lines.size(), 2u);
    std::string cut = lines[lines.size() - 2];
    EXPECT_TRUE(std::regex_match(cut, std::regex(std::string(kStampPattern) + "x{2047}"))) << cut.size();
    EXPECT_EQ(lines.back(), "bare line");
    EXPECT_EQ(ReadFile(kLogFileName).find("not open yet"), std::string::npos);
}

// What players, scripts and files hand the log comes as arguments: a control byte there is written
// visibly, so that no text ends its line, starts one that passes for the server's own, or sends an
// operator's terminal an escape sequence. The server's own format text goes as written.
TEST_F(LogTest, ControlBytesOfTheArgumentsAreWrittenVisiblyOnTheirLine) {
    Console console;
    ServerSettings settings;
    RegisterServerVariables(console, settings);
    console.Execute("output 1");
    console.Execute("timestamp 0");
    OpenLogFile();
    const struct {
        const char* what;
        std::string text;
        std::string shown;
    } cases[] = {
        {"a line of the server's own form and a terminal reset",
         "hi\n[12:00:00] [rcon] bad rcon attempt by: 10.9.8.7\r\x1b[2Jcleared",
         "hi\\n[12:00:00] [rcon] bad rcon attempt by: 10.9.8.7\\r\\x1b[2Jcleared"},
        {"the other control bytes", "\x01\x08\t\x0b\x0c\x1f\x7f|", "\\x01\\x08\\t\\x0b\\x0c\\x1f\\x7f|"},
        {"bytes of the code page and backslashes stay", "caf\xe9 \x80\xff C:\\new",
         "caf\xe9 \x80\xff C:\\new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = SplitLines(ReadFile(kLogFileName)).size();
        testing::internal::CaptureStdout();
        LogPrintf("[chat] [%s]: %s", "Tester1", c.text.c_str());
        const std::string line = "[chat] [Tester1]: " + c.shown;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), line + "\n");
        const std::vector<std::string> lines = SplitLines(ReadFile(kLogFileName));
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back(), line);
    }

    // The format's own tabs and line breaks stay, a trailing one included; a character argument
    // of 0 shows too, rather than ending the line there.
    const std::string before = ReadFile(kLogFileName);
    LogPrintf("ID\tName\t%s", "a\tb");
    LogPrintf("Unknown command or variable:\n  %s", "x\ny");
    LogPrintf(" Loaded %d plugins.\n", 2);
    LogPrintf("[%c%c]", 0, 'z');
    EXPECT_EQ(ReadFile(kLogFileName).substr(before.size()),
              "ID\tName\ta\\tb\nUnknown command or variable:\n  x\\ny\n Loaded 2 plugins.\n\n[\\x00z]\n");
}

// The arguments are taken and formatted as printf would, whatever their type and length modifier.
#define EXPECT_LOGGED_AS_PRINTF(...)                                    \
    do {                                                                \
        char expected[kLogLineSize];                                    \
        std::snprintf(expected, sizeof expected, __VA_ARGS__);          \
        LogPrintf(__VA_ARGS__);                                         \
        EXPECT_EQ(SplitLines(ReadFile(kLogFileName)).back(), expected); \
    } while (0)

TEST_F(LogTest, ConversionsFormatAsPrintfDoes) {
    OpenLogFile();
    const long long big = -(1ll << 40) - 7;
    EXPECT_LOGGED_AS_PRINTF("%d|%5d|%-5d|%05d|%+d|%i", -42, 42, 42, -42, 42, 7);
    EXPECT_LOGGED_AS_PRINTF("%u|%x|%X|%#x|%o|%hd|%hhu", 4000000000u, 0xbeefu, 0xbeefu, 255u, 8u, 70000, 300);
    EXPECT_LOGGED_AS_PRINTF("%ld|%lld|%llu|%zu|%zd|%jd|%lu", -5l, big, 1ull << 63, size_t(1) << 40,
                            ssize_t(-3), intmax_t(big), 9ul);
    EXPECT_LOGGED_AS_PRINTF("%f|%.2f|%10.3f|%e|%g|%.0f|%Lf", 3.14159, -2.5, 1.0 / 3, 12345.678, 0.0001, 2.5,
                            1.25L);
    EXPECT_LOGGED_AS_PRINTF("%s|%8s|%-8s|%.3s|%*s|%-*s|%.*s|%.*s", "abc", "abc", "abc", "abcdef", 6, "ab", 6,
                            "ab", 2, "abcdef", -1, "neg");
    EXPECT_LOGGED_AS_PRINTF("%*d|%c|%%|%p|%5.1f%%", -6, 12, 'q', static_cast<const void*>(&big), 99.44);
    EXPECT_LOGGED_AS_PRINTF("%s and %d after a long one", std::string(3000, 'y').c_str(), 1);
}

// A cut line ends before an escape that does not fit whole.
TEST_F(LogTest, ACutLineEndsOnAWholeEscape) {
    OpenLogFile();
    LogPrintf("%s", std::string(3000, '\x1b').c_str());
    const std::string line = SplitLines(ReadFile(kLogFileName)).back();
    EXPECT_TRUE(std::regex_match(line, std::regex(R"((\\x1b){511})"))) << line.size();
}

TEST_F(LogTest, FileIsTheOwnersAlone) {
    // "varlist" writes the remote-console password into the log: whatever the umask allows.
    const mode_t saved = ::umask(0);
    OpenLogFile();
    ::umask(saved);
    struct stat st {};
    ASSERT_EQ(::stat(kLogFileName, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A refused start must reach an operator who left "output" off: standard error, once, also when
// standard output and standard error are the same terminal.
TEST_F(LogTest, ErrorsReachStandardErrorOnce) {
    Console console;
    ServerSettings settings;
    RegisterServerVariables(console, settings);
    console.Execute("timestamp 0");
    OpenLogFile();
    for (int output : {0, 1}) {
        SCOPED_TRACE(output);
        console.Execute(("output " + std::to_string(output)).c_str());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        LogError("refused %d", output);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "refused " + std::to_string(output) + "\n");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), output ? "refused 1\n" : "");
    }
    EXPECT_EQ(ReadFile(kLogFileName), kLoadedHeader + "refused 0\nrefused 1\n");

    // One file behind both: the line is there once.
    const int shared = ::open("both.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_NE(shared, -1);
    const int savedOut = ::dup(STDOUT_FILENO);
    const int savedErr = ::dup(STDERR_FILENO);
    ::dup2(shared, STDOUT_FILENO);
    ::dup2(shared, STDERR_FILENO);
    LogError("shown once");
    ::dup2(savedOut, STDOUT_FILENO);
    ::dup2(savedErr, STDERR_FILENO);
    for (int fd : {shared, savedOut, savedErr}) ::close(fd);
    EXPECT_EQ(ReadFile("both.txt"), "shown once\n");
}

std::vector<std::string> g_echo;
void AdminEcho(uint16_t id, const char* line) { g_echo.push_back("admin" + std::to_string(id) + ":" + line); }
void RconEcho(const char* line) {
    g_echo.push_back(std::string("rcon:") + line);
    LogPrintf("echoing must not loop: %s", line);
}

TEST_F(LogTest, RemoteEchoFollowsTheCommandThatRunsOnThisThread) {
    g_echo.clear();
    SetLogSinks(&AdminEcho, &RconEcho);
    LogPrintf("no command running");
    RconQueryActive = true;
    LogPrintf("to %s", "rcon");
    RconAdminId = 4;
    LogPrintf("to admin");  // the in-game admin wins over a query
    // A line from another thread (a transport warning) is not part of the command's output.
    std::thread([] { LogPrintf("network thread"); }).join();
    RconAdminId = kNoRconAdmin;
    RconQueryActive = false;
    LogPrintf("done");
    EXPECT_EQ(g_echo, (std::vector<std::string>{"rcon:to rcon", "admin4:to admin"}));
}

TEST_F(LogTest, TwoThreadsLoseNoLineAndNeverInterleave) {
    Console console;
    ServerSettings settings;
    RegisterServerVariables(console, settings);
    OpenLogFile();
    constexpr int kPerThread = 2000;
    std::atomic<bool> go{false};
    auto writer = [&](int t) {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kPerThread; ++i) LogPrintf("t%d-%05d-%s", t, i, "payload payload payload");
    };
    std::thread a(writer, 0), b(writer, 1);
    go = true;
    // Reopen requests served meanwhile, as the main loop would after SIGUSR1.
    for (int i = 0; i < 5; ++i) {
        RequestLogReopen();
        ReopenLogIfRequested();
        std::this_thread::yield();
    }
    a.join();
    b.join();

    std::map<std::string, int> seen;
    for (const std::string& raw : SplitLines(ReadFile(kLogFileName))) {
        // "[hh:mm:ss] " prefix, then either a header line or one writer's whole line.
        ASSERT_TRUE(raw.size() >= 11 && raw[0] == '[' && raw[9] == ']' && raw[10] == ' ') << raw;
        std::string line = raw.substr(11);
        if (line.empty() || line == "----------" || line.find("log file") != std::string::npos) continue;
        ASSERT_EQ(line.size(), 32u) << raw;
        ASSERT_TRUE(line.compare(0, 3, "t0-") == 0 || line.compare(0, 3, "t1-") == 0) << raw;
        ASSERT_EQ(line.substr(8), "-payload payload payload") << raw;
        ++seen[line];
    }
    EXPECT_EQ(seen.size(), 2u * kPerThread);
    for (const auto& [line, count] : seen) EXPECT_EQ(count, 1) << line;
}

}  // namespace
}  // namespace velt
