#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velt {

inline constexpr const char* kLogFileName = "server_log.txt";
// One formatted line, terminator included; longer output is cut, never written past the buffer
// nor inside a shown control byte. The time prefix of the file comes on top.
inline constexpr size_t kLogLineSize = 2048;
inline constexpr size_t kLogTimeSize = 256;
inline constexpr uint16_t kNoRconAdmin = 0xFFFF;

// The one log function of the server. Safe from any thread: each call formats into its own
// buffer and writes its line whole under the log lock. Text from players, scripts, files or the
// network must be an argument ("%s"), never the format: what the arguments give is written with
// its control bytes (0x00 to 0x1F, 0x7F) shown as \n, \r, \t or \xHH, so that it stays on its
// line and out of a terminal's control, while the format's own text goes as written. The same
// holds for every function below that takes a format.
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for a caller that takes the arguments itself (the network warnings' ceilings).
void LogPrintfV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Where text of a known length is taken as C text (a chat line, a console line from the network
// or a file, a name), a zero byte in it ends it, and what follows is never seen. The log must not
// pass such a text off as whole: this is the note to log after it, " [cut at a zero byte: N of M
// bytes taken]", or "" when no zero byte lies within the length.
std::string ZeroByteCutNote(const char* data, size_t length);
// The note's words alone, for a line that says them of a text it does not show ("cut at a zero
// byte: N of M bytes taken"); "" when no zero byte lies within the length.
std::string ZeroByteCut(const char* data, size_t length);

// A line that tells an operator why the server cannot go on (a refused start): logged like any
// line, and written to standard error too, unless it just went to standard output and that is
// the same file. With "output" off by default, the log alone would leave a failed start silent.
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A line for the operator on standard error alone, about something the log records in lines of
// its own (a plugin that did not load): left out when those lines reach the same file already,
// through "output".
void SayOnStandardError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A line every operator is meant to see (the server has started): logged like any line, and on
// standard output whatever "output" says.
void LogNotice(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "%s\n" of the formatted text to the log file alone, no time prefix; nothing while no file is open.
void LogPrintfFileOnly(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The log file takes lines whole or not at all: a line it cannot take (a full disk) is counted,
// said on standard error at once, and "N log lines lost: ..." goes into the file before the next
// line it takes, and to standard error again. So are the lines logged while the file cannot be
// reopened (something else stands under its name): their count follows the header of the next
// open that works.

// Until OpenLogFile, lines are kept (up to 64 KiB, the rest counted as lost) instead of dropped,
// and written after the file's header: the start logs before it knows whether the log file is its
// own to write. They get their time prefix as they are written, by the settings then in force, so
// a "timestamp 0" late in the configuration holds for the notes about its first lines too.
void HoldLogLines();
// (Re)opens "server_log.txt" for appending and writes the load/reload header into it, then any
// held lines and the count of lines the file lacks. A file that cannot be opened is said on
// standard error, with the system's reason; the lines logged until it opens again are counted.
// False when it could not be opened.
bool OpenLogFile();
// Shutdown: closes the file and drops held lines; later lines still reach standard output when it
// is switched on. A count of lost lines not yet reported goes to standard error.
void CloseLogFile();

// Appends `length` bytes as they are to the open log file, without the lock, formatting or time
// prefix: async-signal-safe (one write(2)), for a signal handler that ends the process. Every
// other line is written whole by the time LogPrintf returns, so the log needs no flush first.
void WriteRawLogLine(const char* line, size_t length);

// Signal side of a reopen: only marks it (async-signal-safe). The main loop calls
// ReopenLogIfRequested once per pass, which does the reopen on a normal thread; returns true when
// it reopened.
void RequestLogReopen();
bool ReopenLogIfRequested();

// Remote echo of log lines while a remote command runs. Per thread: only lines produced by the
// thread that runs the command (the main thread) are echoed, never a network-thread warning that
// happens to be logged at the same time.
extern thread_local uint16_t RconAdminId;  // in-game admin whose command runs; kNoRconAdmin when none
extern thread_local bool RconQueryActive;  // a remote-console query's command runs

// Where echoed lines go: the game server's white client message to the admin, and the query
// handler's reply datagram. Installed by their owners; null sinks drop the echo.
using LogAdminSink = void (*)(uint16_t playerId, const char* line);
using LogRconSink = void (*)(const char* line);
void SetLogSinks(LogAdminSink admin, LogRconSink rcon);

// The console's logging settings as the logger sees them. The console publishes a copy whenever
// "output", "timestamp" or "logtimeformat" change (see ConsoleVariables), so a line logged on the
// network thread never reads a console variable while the main thread changes it. Until a console
// attaches, or after it detaches, lines go to the file without prefix and not to standard output.
void LogAttachConsole(const void* console, bool output, bool timestamp, const char* timeFormat);
void LogDetachConsole(const void* console);

}  // namespace velt
