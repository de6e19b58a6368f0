#include "server/console/Log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "server/console/LogFileWriter.h"

namespace velt {

thread_local uint16_t RconAdminId = kNoRconAdmin;
thread_local bool RconQueryActive = false;

namespace {

// Everything below is guarded by g_logMutex. The descriptor is also read, without the lock, by
// the forced-exit path of a signal handler, hence an atomic.
std::mutex g_logMutex;
std::atomic<int> g_logFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the log descriptor is read in a signal handler");
const void* g_console = nullptr;
bool g_output = false;
bool g_timestamp = false;
std::string g_timeFormat;
LogFileWriter g_writer;

// Lines the file did not get, reported in it once it takes lines again. An error of 0 means the
// lines did not fit the hold of the start; unopened, that the file could not be (re)opened.
struct LostLines {
    uint64_t count = 0;
    int error = 0;
    bool unopened = false;
};
LostLines g_lost;
// Why the last (re)open failed, while the server runs on without its file (0: it did not fail, or
// the file is closed for good). Every line meanwhile is one the file lacks.
int g_openError = 0;

// While the start holds the log (see HoldLogLines), lines wait here for the file to open. They
// get their time prefix only then: the configuration read meanwhile may still switch "timestamp"
// off or change "logtimeformat", and a line of its first part must not look otherwise than one of
// its last.
struct HeldLine {
    std::string text;
    std::time_t when;
    bool stamped;  // logged once a console was attached: the console's settings decide its prefix
};
constexpr size_t kHeldBytesMax = 64 * 1024;
bool g_holding = false;
std::vector<HeldLine> g_held;
size_t g_heldBytes = 0;

std::atomic<LogAdminSink> g_adminSink{nullptr};
std::atomic<LogRconSink> g_rconSink{nullptr};
std::atomic<bool> g_reopenRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the reopen request is set from a signal handler");

// A sink that logs again must not be echoed back into itself.
thread_local bool t_echoing = false;

// Time prefix, line and newline: room for the longest of each.
constexpr size_t kLogRecordSize = kLogTimeSize + 1 + kLogLineSize + 1;

// Lines go out with one write(2) each, never through a stdio buffer: nothing a line left half
// written can be lost when the process ends without running its destructors, and a forced exit
// from a signal handler finds the log complete.
void WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        length -= size_t(n);
    }
}

// Prefix, line and newline in one record, cut to the buffer; returns its length.
size_t FormatRecord(char (&record)[kLogRecordSize], const char* prefix, const char* line) {
    int n = std::snprintf(record, sizeof record, "%s%s\n", prefix, line);
    if (n < 0) return 0;
    return std::min(size_t(n), sizeof record - 1);
}

void WriteLine(int fd, const char* prefix, const char* line) {
    char record[kLogRecordSize];
    WriteAll(fd, record, FormatRecord(record, prefix, line));
}

const char* ErrorText(int error, char (&buffer)[128]) { return strerror_r(error, buffer, sizeof buffer); }

// The lost-line report, "N log lines lost: ..." (g_logMutex held).
void FormatLostLines(char (&text)[kLogLineSize]) {
    char reason[128];
    if (g_lost.error != 0)
        std::snprintf(text, sizeof text, "%llu log lines lost: \"%s\" could not be %s (%s).",
                      static_cast<unsigned long long>(g_lost.count), kLogFileName,
                      g_lost.unopened ? "opened" : "written", ErrorText(g_lost.error, reason));
    else
        std::snprintf(text, sizeof text, "%llu log lines lost: more came before \"%s\" opened than are kept.",
                      static_cast<unsigned long long>(g_lost.count), kLogFileName);
}

// The operator hears of a failing log file at once, not only once it works again, which may be
// never; of one that cannot be opened the failed open told him already (g_logMutex held).
void CountLostLine(int error, bool unopened = false) {
    // The first failure names the reason; one of the file beats lines that only overflowed the hold.
    const bool first = g_lost.count++ == 0;
    if (!first && (g_lost.error != 0 || error == 0)) return;
    g_lost.error = error;
    g_lost.unopened = unopened;
    if (error == 0 || unopened) return;
    char reason[128];
    char text[kLogLineSize];
    std::snprintf(text, sizeof text,
                  "\"%s\" cannot be written (%s): log lines are lost and counted until it can.", kLogFileName,
                  ErrorText(error, reason));
    WriteLine(STDERR_FILENO, "", text);
}

// Once the file takes lines again it says how many it missed, right before the line, and so does
// standard error. The two go in as one record: a short report that fits where lines do not would
// announce an end of the loss that has not come (g_logMutex held). False when it still takes
// nothing.
bool AppendWithLostLines(int fd, const char* prefix, const char* record, size_t length) {
    char text[kLogLineSize];
    FormatLostLines(text);
    char both[2 * kLogRecordSize];
    char report[kLogRecordSize];
    const size_t reportLength = FormatRecord(report, prefix, text);
    std::memcpy(both, report, reportLength);
    std::memcpy(both + reportLength, record, length);
    if (!g_writer.Append(fd, both, reportLength + length)) return false;
    WriteLine(STDERR_FILENO, "", text);
    g_lost = LostLines{};
    return true;
}

void HoldLine(const char* line, bool stamped) {
    const size_t length = std::strlen(line) + 1;
    if (g_heldBytes + length > kHeldBytesMax) return CountLostLine(0);
    g_held.push_back(HeldLine{line, std::time(nullptr), stamped});
    g_heldBytes += length;
}

// The time prefix of a line logged at `when`: the "logtimeformat" time and a blank while
// "timestamp" is on, else nothing (g_logMutex held).
void FormatStamp(char (&stamp)[kLogTimeSize + 1], std::time_t when, bool stamped) {
    stamp[0] = '\0';
    if (!stamped || !g_timestamp) return;
    std::tm local{};
    localtime_r(&when, &local);
    // The format comes from the configuration; strftime takes no arguments from it, and a
    // result that does not fit (return 0) leaves an empty prefix instead of stale bytes.
    size_t length = std::strftime(stamp, kLogTimeSize, g_timeFormat.c_str(), &local);
    stamp[length] = ' ';
    stamp[length + 1] = '\0';
}

// The count alone, once the file takes lines again after a failed open: the gap is explained as
// soon as the file is back, not only with the next line, which may come hours later (g_logMutex
// held).
void ReportLostLines(int fd) {
    char text[kLogLineSize];
    FormatLostLines(text);
    char stamp[kLogTimeSize + 1];
    FormatStamp(stamp, std::time(nullptr), g_console != nullptr);
    char record[kLogRecordSize];
    if (!g_writer.Append(fd, record, FormatRecord(record, stamp, text))) return;
    WriteLine(STDERR_FILENO, "", text);
    g_lost = LostLines{};
}

// One record to the file: whole or, with the line counted as lost, not at all (g_logMutex held).
void WriteFileLocked(const char* prefix, const char* line) {
    const int fd = g_logFd.load(std::memory_order_relaxed);
    if (fd == -1) return;
    char record[kLogRecordSize];
    const size_t length = FormatRecord(record, prefix, line);
    const bool written = g_lost.count != 0 ? AppendWithLostLines(fd, prefix, record, length)
                                           : g_writer.Append(fd, record, length);
    if (!written) CountLostLine(g_writer.LastError());
}

// Standard output and file, with g_logMutex held. A notice goes to standard output whatever
// "output" says.
void WriteLocked(const char* line, bool notice = false) {
    if (notice || (g_console != nullptr && g_output)) WriteLine(STDOUT_FILENO, "", line);
    if (g_holding) return HoldLine(line, g_console != nullptr);
    if (g_logFd.load(std::memory_order_relaxed) == -1) {
        if (g_openError != 0) CountLostLine(g_openError, true);
        return;
    }
    char stamp[kLogTimeSize + 1];
    FormatStamp(stamp, std::time(nullptr), g_console != nullptr);
    WriteFileLocked(stamp, line);
}

// Whether standard output and standard error lead to the same file (a terminal, one log of a
// service manager), so that a line already on standard output is not shown twice.
bool StderrIsStdout() {
    struct stat out {};
    struct stat err {};
    if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return false;
    return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

// A line for standard error, and with alsoLogged for the log and the console first. Standard
// error is left out when the console showed the line on standard output and both lead to the same
// file.
void WriteToStandardError(const char* line, bool alsoLogged) {
    bool shownOnStdout;
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        if (alsoLogged) WriteLocked(line);
        shownOnStdout = g_console != nullptr && g_output;
    }
    if (!shownOnStdout || !StderrIsStdout()) WriteLine(STDERR_FILENO, "", line);
}

// Remote echo runs without the lock: the sinks send network messages and may log themselves.
void Echo(const char* line) {
    if (t_echoing) return;
    if (RconAdminId != kNoRconAdmin) {
        if (LogAdminSink sink = g_adminSink.load(std::memory_order_acquire)) {
            t_echoing = true;
            sink(RconAdminId, line);
            t_echoing = false;
        }
    } else if (RconQueryActive) {
        if (LogRconSink sink = g_rconSink.load(std::memory_order_acquire)) {
            t_echoing = true;
            sink(line);
            t_echoing = false;
        }
    }
}

// A line as it is formatted: at most kLogLineSize - 1 bytes, cut there like snprintf's, but never
// inside a visible escape.
class LineText {
public:
    explicit LineText(char (&line)[kLogLineSize]) : line_(line) { line_[0] = '\0'; }

    // The format's own text: the server's, taken as written.
    void Own(const char* text, size_t length) {
        for (size_t i = 0; i < length && !full_; ++i) Put(&text[i], 1);
    }

    // What an argument gave: text of players, scripts, files or the network. Its control bytes
    // are written visibly, so that no argument can end the line, start one that passes for the
    // server's own or send the terminal of an operator watching standard output an escape
    // sequence. Bytes from 0x80 up stay: the game's text is a single-byte code page.
    void Visible(const char* text, size_t length) {
        for (size_t i = 0; i < length && !full_; ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            if (byte >= 0x20 && byte != 0x7F) {
                Put(&text[i], 1);
                continue;
            }
            char escape[5];
            switch (byte) {
                case '\n': std::memcpy(escape, "\\n", 3); break;
                case '\r': std::memcpy(escape, "\\r", 3); break;
                case '\t': std::memcpy(escape, "\\t", 3); break;
                default: std::snprintf(escape, sizeof escape, "\\x%02x", byte); break;
            }
            Put(escape, std::strlen(escape));
        }
    }

    bool Full() const { return full_; }

private:
    // Whole or, once something does not fit, nothing more.
    void Put(const char* bytes, size_t length) {
        if (used_ + length > kLogLineSize - 1) {
            full_ = true;
            return;
        }
        std::memcpy(line_ + used_, bytes, length);
        used_ += length;
        line_[used_] = '\0';
    }

    char (&line_)[kLogLineSize];
    size_t used_ = 0;
    bool full_ = false;
};

enum class ArgSize { Int, Long, LongLong, IntMax, Size, PtrDiff, LongDouble };

// One conversion's text by snprintf: its length, or -1 when it has none.
template <class T>
int FormatOne(char (&text)[kLogLineSize], const std::string& spec, T value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return std::snprintf(text, sizeof text, spec.c_str(), value);
#pragma GCC diagnostic pop
}

int FormatSigned(char (&text)[kLogLineSize], const std::string& spec, ArgSize size, va_list* args) {
    switch (size) {
        case ArgSize::Long: return FormatOne(text, spec, va_arg(*args, long));
        case ArgSize::LongLong: return FormatOne(text, spec, va_arg(*args, long long));
        case ArgSize::IntMax: return FormatOne(text, spec, va_arg(*args, intmax_t));
        case ArgSize::Size: return FormatOne(text, spec, va_arg(*args, ssize_t));
        case ArgSize::PtrDiff: return FormatOne(text, spec, va_arg(*args, ptrdiff_t));
        default: return FormatOne(text, spec, va_arg(*args, int));
    }
}

int FormatUnsigned(char (&text)[kLogLineSize], const std::string& spec, ArgSize size, va_list* args) {
    switch (size) {
        case ArgSize::Long: return FormatOne(text, spec, va_arg(*args, unsigned long));
        case ArgSize::LongLong: return FormatOne(text, spec, va_arg(*args, unsigned long long));
        case ArgSize::IntMax: return FormatOne(text, spec, va_arg(*args, uintmax_t));
        case ArgSize::Size: return FormatOne(text, spec, va_arg(*args, size_t));
        case ArgSize::PtrDiff: return FormatOne(text, spec, va_arg(*args, ptrdiff_t));
        default: return FormatOne(text, spec, va_arg(*args, unsigned));
    }
}

// One conversion, from the '%' at `at` on: its argument taken by the type the letter and length
// give (the format attribute has the compiler check them at every call), formatted by snprintf
// and appended as argument text. False for a conversion it does not take (%n, which would write
// into the caller's memory, among them), which ends the line there.
bool AppendConversion(LineText& out, const char*& at, va_list* args) {
    const char* p = at + 1;
    std::string spec = "%";
    while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) spec += *p++;
    // A width or precision from the arguments goes into the text of the conversion: a negative
    // width reads as the '-' flag, as printf takes it, and a negative precision as none.
    if (*p == '*') {
        spec += std::to_string(va_arg(*args, int));
        ++p;
    } else {
        while (*p >= '0' && *p <= '9') spec += *p++;
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            const int precision = va_arg(*args, int);
            if (precision >= 0) {
                spec += '.';
                spec += std::to_string(precision);
            }
            ++p;
        } else {
            spec += '.';
            while (*p >= '0' && *p <= '9') spec += *p++;
        }
    }
    ArgSize size = ArgSize::Int;
    for (bool more = true; more;) {
        switch (*p) {
            case 'h': break;
            case 'l': size = size == ArgSize::Long ? ArgSize::LongLong : ArgSize::Long; break;
            case 'q': size = ArgSize::LongLong; break;
            case 'L': size = ArgSize::LongDouble; break;
            case 'j': size = ArgSize::IntMax; break;
            case 'z': size = ArgSize::Size; break;
            case 't': size = ArgSize::PtrDiff; break;
            default: more = false; continue;
        }
        spec += *p++;
    }
    const char letter = *p;
    if (letter == '\0') return false;
    spec += letter;
    at = p + 1;

    char text[kLogLineSize];
    int length = -1;
    switch (letter) {
        case '%': out.Own("%", 1); return true;
        case 'd':
        case 'i': length = FormatSigned(text, spec, size, args); break;
        case 'u':
        case 'o':
        case 'x':
        case 'X': length = FormatUnsigned(text, spec, size, args); break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            length = size == ArgSize::LongDouble ? FormatOne(text, spec, va_arg(*args, long double))
                                                 : FormatOne(text, spec, va_arg(*args, double));
            break;
        case 'c':
            length = size == ArgSize::Long ? FormatOne(text, spec, va_arg(*args, wint_t))
                                           : FormatOne(text, spec, va_arg(*args, int));
            break;
        case 's':
            if (size == ArgSize::Long) {
                length = FormatOne(text, spec, va_arg(*args, const wchar_t*));
            } else if (spec == "%s") {
                // The common case needs no copy.
                const char* value = va_arg(*args, const char*);
                if (value == nullptr) value = "(null)";
                out.Visible(value, std::strlen(value));
                return true;
            } else {
                length = FormatOne(text, spec, va_arg(*args, const char*));
            }
            break;
        case 'p': length = FormatOne(text, spec, va_arg(*args, const void*)); break;
        default: return false;
    }
    if (length > 0) out.Visible(text, std::min(size_t(length), sizeof text - 1));
    return true;
}

// Formats like vsnprintf, cut at kLogLineSize - 1 bytes, but with what the arguments give written
// visibly (see LineText::Visible): the format is always the server's own text, and anything else
// reaches the log as an argument. A format it cannot use ends the line where it fails.
void FormatLine(char (&line)[kLogLineSize], const char* format, va_list args) {
    LineText out(line);
    va_list rest;
    va_copy(rest, args);
    for (const char* p = format; *p != '\0' && !out.Full();) {
        const char* own = p;
        while (*p != '\0' && *p != '%') ++p;
        out.Own(own, size_t(p - own));
        if (*p == '\0' || !AppendConversion(out, p, &rest)) break;
    }
    va_end(rest);
}

void EmitLine(const char* line, bool notice = false) {
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        WriteLocked(line, notice);
    }
    Echo(line);
}

}  // namespace

void LogPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogPrintfV(format, args);
    va_end(args);
}

void LogPrintfV(const char* format, va_list args) {
    char line[kLogLineSize];
    FormatLine(line, format, args);
    EmitLine(line);
}

std::string ZeroByteCut(const char* data, size_t length) {
    const void* zero = data != nullptr ? std::memchr(data, '\0', length) : nullptr;
    if (zero == nullptr) return {};
    char text[80];
    std::snprintf(text, sizeof text, "cut at a zero byte: %zu of %zu bytes taken",
                  size_t(static_cast<const char*>(zero) - data), length);
    return text;
}

std::string ZeroByteCutNote(const char* data, size_t length) {
    const std::string cut = ZeroByteCut(data, length);
    if (cut.empty()) return cut;
    char note[96];
    std::snprintf(note, sizeof note, " [%s]", cut.c_str());
    return note;
}

void LogError(const char* format, ...) {
    char line[kLogLineSize];
    va_list args;
    va_start(args, format);
    FormatLine(line, format, args);
    va_end(args);
    WriteToStandardError(line, /*alsoLogged=*/true);
    Echo(line);
}

void SayOnStandardError(const char* format, ...) {
    char line[kLogLineSize];
    va_list args;
    va_start(args, format);
    FormatLine(line, format, args);
    va_end(args);
    WriteToStandardError(line, /*alsoLogged=*/false);
}

void LogPrintfFileOnly(const char* format, ...) {
    char line[kLogLineSize];
    va_list args;
    va_start(args, format);
    FormatLine(line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_logFd.load(std::memory_order_relaxed) != -1) WriteFileLocked("", line);
}

void LogNotice(const char* format, ...) {
    char line[kLogLineSize];
    va_list args;
    va_start(args, format);
    FormatLine(line, format, args);
    va_end(args);
    EmitLine(line, true);
}

void HoldLogLines() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_logFd.load(std::memory_order_relaxed) == -1) g_holding = true;
}

bool OpenLogFile() {
    static constexpr const char* kRule = "----------";
    const char* header[4] = {"", kRule, nullptr, kRule};
    bool opened;
    int openError;
    {
        // The header is written under the same lock as the open, so it is the first thing in a
        // reopened file even while other threads log.
        std::lock_guard<std::mutex> lock(g_logMutex);
        bool reload = false;
        const int old = g_logFd.exchange(-1);
        if (old != -1) {
            ::close(old);
            reload = true;
        }
        // Readable by the owner alone: "varlist" writes the remote-console password into it.
        // Close-on-exec, so the bots and helper programs the server starts do not inherit it.
        const int fd = ::open(kLogFileName, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        openError = fd == -1 ? errno : 0;
        g_logFd.store(fd);
        g_writer.Reset();
        opened = fd != -1;
        header[2] =
            reload ? "Reloaded log file: \"server_log.txt\"." : "Loaded log file: \"server_log.txt\".";
        g_holding = false;
        g_openError = openError;
        if (opened) {
            // The header comes first, and what the start logged before the file opened follows
            // it as if it had been open all along, then the count of the lines the file lacks.
            const LostLines pending = std::exchange(g_lost, LostLines{});
            for (const char* line : header) WriteLocked(line);
            for (const HeldLine& held : g_held) {
                char stamp[kLogTimeSize + 1];
                char record[kLogRecordSize];
                FormatStamp(stamp, held.when, held.stamped);
                if (!g_writer.Append(fd, record, FormatRecord(record, stamp, held.text.c_str())))
                    CountLostLine(g_writer.LastError());
            }
            if (g_lost.count == 0)
                g_lost = pending;
            else
                g_lost.count += pending.count;
            if (g_lost.count != 0) ReportLostLines(fd);
        } else {
            // What the start held for the file will never be in it.
            for (size_t i = 0; i < g_held.size(); ++i) CountLostLine(openError, true);
        }
        g_held.clear();
        g_heldBytes = 0;
    }
    if (opened) {
        for (const char* line : header) Echo(line);
    } else {
        // Said on standard error too: "output" is off by default, and a server without its log
        // must not look like one with it. The reason is what the operator has to mend.
        char reason[128];
        LogError("Failed to load log file: \"%s\" (%s).", kLogFileName, ErrorText(openError, reason));
    }
    return opened;
}

void CloseLogFile() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    const int fd = g_logFd.exchange(-1);
    if (fd != -1) ::close(fd);
    // Lines the file never got are not forgotten at the end either.
    if (g_lost.count != 0 && g_lost.error != 0) {
        char text[kLogLineSize];
        FormatLostLines(text);
        WriteLine(STDERR_FILENO, "", text);
    }
    g_lost = LostLines{};
    g_openError = 0;
    g_holding = false;
    g_held.clear();
    g_heldBytes = 0;
}

void WriteRawLogLine(const char* line, size_t length) {
    const int fd = g_logFd.load(std::memory_order_relaxed);
    if (fd != -1) WriteAll(fd, line, length);
}

void RequestLogReopen() { g_reopenRequested.store(true, std::memory_order_relaxed); }

bool ReopenLogIfRequested() {
    if (!g_reopenRequested.exchange(false, std::memory_order_relaxed)) return false;
    OpenLogFile();
    return true;
}

void SetLogSinks(LogAdminSink admin, LogRconSink rcon) {
    g_adminSink.store(admin, std::memory_order_release);
    g_rconSink.store(rcon, std::memory_order_release);
}

void LogAttachConsole(const void* console, bool output, bool timestamp, const char* timeFormat) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_console = console;
    g_output = output;
    g_timestamp = timestamp;
    g_timeFormat = timeFormat != nullptr ? timeFormat : "";
}

void LogDetachConsole(const void* console) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_console != console) return;
    g_console = nullptr;
    g_output = false;
    g_timestamp = false;
    g_timeFormat.clear();
}

}  // namespace velt
