// Time natives: the scripts' wall clock, local date and time, a millisecond tick count and one
// interval timer that fires the public "@timer" from the idle hook.

#include "server/vm/NativeCountCheck.h"
#include "server/vm/vmlib.h"
#include "server/vm/vmlib_common.h"

#include <climits>
#include <cstdint>
#include <ctime>

namespace velt {
namespace {

using namespace vmlib;

// Shared by every script of the process; scripts run on the main thread only.
int g_timerIndex = -1;
IdleHook g_previousIdle = nullptr;
uint32_t g_timerStart = 0;
int32_t g_timerInterval = 0;  // 0: off
bool g_timerRepeats = false;

// The scripts' clock runs this many seconds ahead of the machine's. settime and setdate move it
// and never the machine's own: a server often runs with the privilege to set the system clock,
// and every other program on the host (its logs, certificate checks, other services) reads that
// one. One offset for the whole process rather than one per script: the scripts of a program
// shared the one clock before, so a filterscript that sets the date still sets it for the
// gamemode, and a gamemode that restarts keeps it. The bot, a process of its own, keeps its own.
int64_t g_clockOffset = 0;

// Processor time of the process in milliseconds, rounded, with bit 31 clear. Worked out in 64
// bits: the product in nanoseconds wraps a 32-bit value every 4.3 seconds.
uint32_t Tick() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    const uint64_t micros =
        static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
    return static_cast<uint32_t>((micros * 1000u + 500000000u) / 1000000u) & 0x7FFFFFFFu;
}

constexpr cell kTicksPerSecond = 1000;

void StoreIfValid(VmInstance* vm, cell addr, cell value) {
    if (unsigned char* p = ScriptSpan(vm, addr, 4)) StoreCell(p, value);
}

std::tm LocalNow(std::time_t now) {
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
}

std::time_t ScriptNow() { return static_cast<std::time_t>(int64_t{std::time(nullptr)} + g_clockOffset); }

// A time that the fields could not make (-1) leaves the clock where it is.
void SetScriptClock(std::time_t t) {
    if (t == static_cast<std::time_t>(-1)) return;
    g_clockOffset = int64_t{t} - int64_t{std::time(nullptr)};
}

cell n_gettime(VmInstance* vm, const cell* params) {
    const std::time_t now = ScriptNow();
    const std::tm tm = LocalNow(now);
    StoreIfValid(vm, params[1], tm.tm_hour);
    StoreIfValid(vm, params[2], tm.tm_min);
    StoreIfValid(vm, params[3], tm.tm_sec);
    return static_cast<cell>(now);
}

cell n_settime(VmInstance*, const cell* params) {
    SetScriptClock(vmlib::WithLocalTime(ScriptNow(), params[1], params[2], params[3]));
    return 0;
}

cell n_getdate(VmInstance* vm, const cell* params) {
    const std::tm tm = LocalNow(ScriptNow());
    StoreIfValid(vm, params[1], tm.tm_year + 1900);
    StoreIfValid(vm, params[2], tm.tm_mon + 1);
    StoreIfValid(vm, params[3], tm.tm_mday);
    return tm.tm_yday + 1;
}

cell n_setdate(VmInstance*, const cell* params) {
    SetScriptClock(vmlib::WithLocalDate(ScriptNow(), params[1], params[2], params[3]));
    return 0;
}

cell n_tickcount(VmInstance* vm, const cell* params) {
    StoreIfValid(vm, params[1], kTicksPerSecond);
    return static_cast<cell>(Tick());
}

cell n_settimer(VmInstance*, const cell* params) {
    g_timerStart = Tick();
    g_timerInterval = params[1];
    g_timerRepeats = params[2] == 0;
    return 0;
}

constexpr DocumentedNative kTimeNatives[] = {
    {"gettime", n_gettime, "&hour = 0, &minute = 0, &second = 0",
     "the scripts' clock in seconds since 1970; its local time of day written", 0, 3},
    {"settime", n_settime, "hour = -1, minute = -1, second = -1",
     "0; sets the time of day of the scripts' clock, which gettime and getdate read in every script of "
     "the program (a negative field keeps its value); the machine's clock is never changed"},
    {"getdate", n_getdate, "&year = 0, &month = 0, &day = 0",
     "the day of the year (1 to 366) of the scripts' clock; its local date written", 0, 3},
    {"setdate", n_setdate, "year = -2147483648, month = -2147483648, day = -2147483648",
     "0; sets the date of the scripts' clock, which gettime and getdate read in every script of the "
     "program (a field of 0 keeps its value; a date that cannot be made changes nothing); the machine's "
     "clock is never changed"},
    {"tickcount", n_tickcount, "&granularity = 0",
     "the processor time the program has used, in milliseconds (bit 31 clear); 1000 written into "
     "granularity",
     0, 1},
    {"settimer", n_settimer, "milliseconds, singleshot = 0",
     "0; records the interval, but the server never runs the public @timer (use SetTimer)", 0, 2},
};

}  // namespace

namespace vmlib {

std::time_t WithLocalTime(std::time_t now, int hour, int minute, int second) {
    std::tm tm = LocalNow(now);
    if (hour >= 0) tm.tm_hour = hour;
    if (minute >= 0) tm.tm_min = minute;
    if (second >= 0) tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

std::time_t WithLocalDate(std::time_t now, int year, int month, int day) {
    std::tm tm = LocalNow(now);
    // Worked out in 64 bits: the fields a script passes reach the limits of int (setdate's usual
    // arguments are -2147483648), where year - 1900 would overflow.
    const int64_t tmYear = int64_t{year} - 1900;
    const int64_t tmMonth = int64_t{month} - 1;
    if (tmYear < INT_MIN || tmMonth < INT_MIN) return static_cast<std::time_t>(-1);
    if (year != 0) tm.tm_year = static_cast<int>(tmYear);
    if (month != 0) tm.tm_mon = static_cast<int>(tmMonth);
    if (day != 0) tm.tm_mday = day;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace vmlib

std::span<const DocumentedNative> vm_TimeLibNatives() { return kLibraryRows<kTimeNatives>; }

int vm_AttachTimeLib(VmInstance* vm) {
    int index = -1;
    if (vm_LookupPublic(vm, "@timer", &index) == 0) {
        g_timerIndex = index;
        ChainIdleHook(vm, &vm_TimeIdle, g_previousIdle);
    }
    return RegisterDocumentedNatives<kLibraryRows<kTimeNatives>>(vm);
}

int vm_DetachTimeLib(VmInstance*) {
    g_previousIdle = nullptr;
    return 0;
}

int vm_TimeIdle(VmInstance* vm) {
    if (g_previousIdle != nullptr) g_previousIdle(vm);
    if (g_timerInterval == 0 || g_timerIndex < 0) return 0;
    const uint32_t now = Tick();
    if (static_cast<int32_t>(now - g_timerStart) < g_timerInterval) return 0;
    if (g_timerRepeats) {
        g_timerStart += static_cast<uint32_t>(g_timerInterval);
    } else {
        g_timerInterval = 0;
    }
    cell result = 0;
    int err = vm_Exec(vm, &result, g_timerIndex);
    while (err == VM_ERR_SLEEP) err = vm_Exec(vm, &result, VM_EXEC_CONTINUE);
    return err;
}

}  // namespace velt
