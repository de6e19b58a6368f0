// Console natives: keys from the terminal on standard input, text and ANSI control sequences to
// standard output, and an idle hook that hands a waiting key to the public "@keypressed". The
// server attaches this library to none of its scripts; hosts of their own may.

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "server/vm/NativeCountCheck.h"
#include "server/vm/vmlib.h"
#include "server/vm/vmlib_common.h"

namespace velt {
namespace {

using namespace vmlib;

// Shared by every script of the process; scripts run on the main thread only.
int g_keyPressedIndex = -1;
// The hook vm_ConsoleIdle runs before its own work. ChainIdleHook fills it when a script with
// "@keypressed" is attached, and vm_DetachConsoleLib clears it. One slot serves the whole process.
IdleHook g_previousIdle = nullptr;
// The attributes in force, as setattr last set them (-1: never set).
cell g_foreground = -1;
cell g_background = -1;
cell g_highlight = -1;

// Runs `fn` with standard input switched to reading single keys without echo, then puts the
// terminal back as it was. False when standard input is no terminal.
template <class F>
bool WithRawKeys(F&& fn) {
    // The settings are saved before anything changes, so the restore at the end puts back exactly
    // what was in force. If the settings cannot be read or set, the terminal is left untouched and
    // the call reports no terminal.
    termios saved{};
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return false;
    termios raw = saved;
    // Without ICANON each key arrives as it is typed instead of after Enter. Without ECHO the
    // terminal does not print it, so each native chooses what to echo; getstring echoes through
    // OutChar.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // VMIN 1 with VTIME 0 makes a read block until one byte arrives and then return it at once.
    // KeyWaiting polls first so that the idle hook does not block.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return false;
    fn();
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return true;
}

// One key, or -1.
int ReadKey() {
    // The key stays -1 when standard input is no terminal or when read returns no byte. One value
    // covers both cases.
    int key = -1;
    WithRawKeys([&key] {
        unsigned char c = 0;
        // One byte per call: a key that sends several bytes, such as a UTF-8 character or an
        // arrow's escape sequence, arrives as several keys over successive calls.
        if (read(STDIN_FILENO, &c, 1) == 1) key = c;
    });
    return key;
}

bool KeyWaiting() {
    bool waiting = false;
    WithRawKeys([&waiting] {
        // A zero timeout makes poll return at once, so the idle hook never waits for a key.
        // Without a terminal the answer is false.
        pollfd p{STDIN_FILENO, POLLIN, 0};
        waiting = poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
    });
    return waiting;
}

void Out(const std::string& text) {
    // Each write is flushed, so echoed keys and prompts appear before the next blocking read for a
    // key.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void OutChar(cell c) {
    char buf[8];
    char* end = buf;
    // A character vm_UTF8Put refuses is dropped and nothing is written.
    if (vm_UTF8Put(buf, &end, static_cast<int>(sizeof buf), c) != VM_ERR_NONE) return;
    Out(std::string(buf, end));
}

// A script text as UTF-8 (unpacked characters above 127 encoded, packed ones as their bytes).
std::string TextToOutput(const ScriptText& text) {
    std::string out;
    for (cell c : text.chars) {
        char buf[8];
        char* end = buf;
        if (text.packed) {
            // Packed characters are already bytes and pass through unchanged, so a packed string
            // holding UTF-8 bytes prints as UTF-8.
            out.push_back(static_cast<char>(c));
        } else if (vm_UTF8Put(buf, &end, static_cast<int>(sizeof buf), c) == VM_ERR_NONE) {
            out.append(buf, end);
        }
    }
    return out;
}

// The cell a variadic argument's address points at, 0 when the address is bad.
cell VarArg(VmInstance* vm, const cell* params, int argc, int n) {
    // n counts from 1 as params does. A position past argc means the call carries no such
    // argument, and the result is 0 instead of a read beyond the arguments. For example,
    // getvalue(10, '\n') has argc 2, so n = 3 gives 0.
    if (n > argc) return 0;
    const unsigned char* p = ScriptSpan(vm, params[n], 4);
    return p != nullptr ? LoadCell(p) : 0;
}

void SetAttributes(cell foreground, cell background, cell highlight) {
    // These are ANSI colour codes: foreground 0-7 becomes 30-37 and background becomes 40-47. For
    // example, (1, 4, -1) writes ESC[31m and then ESC[44m. A negative value sends nothing.
    if (foreground >= 0) Out("\33[" + std::to_string(foreground + 30) + "m");
    if (background >= 0) Out("\33[" + std::to_string(background + 40) + "m");
    if (highlight >= 0) Out("\33[" + std::to_string(highlight) + "m");
    // Negative values are stored as well, so print can put back exactly the state setattr left,
    // including "never set".
    g_foreground = foreground;
    g_background = background;
    g_highlight = highlight;
}

cell n_getchar(VmInstance* vm, const cell* params) {
    const int key = ReadKey();
    // Keys are echoed only when the call carries the argument and it is non-zero. With no argument
    // nothing is echoed.
    if (key >= 0 && ArgCount(vm, params) >= 1 && params[1] != 0) OutChar(key);
    return key;
}

// getstring(string[], size, pack)
cell n_getstring(VmInstance* vm, const cell* params) {
    const int argc = ArgCount(vm, params);
    // The size is counted in cells. A size of zero or less reads no keys, writes nothing and
    // returns 0.
    if (params[2] <= 0) return 0;
    const bool packed = argc >= 3 && params[3] != 0;
    // One place is kept for the terminator. With size 3, an unpacked string takes 2 characters and
    // a packed one takes 3 * 4 - 1 = 11.
    const int64_t max = packed ? int64_t{params[2]} * 4 - 1 : int64_t{params[2]} - 1;
    std::vector<cell> chars;
    while (static_cast<int64_t>(chars.size()) < max) {
        const int key = ReadKey();
        // Enter ends the line and is not stored. So does the absence of a key.
        if (key < 0 || key == '\n') break;
        OutChar(key);
        chars.push_back(key);
    }
    Out("\n");
    WriteText(vm, params[1], 0, chars.data(), chars.size(), packed);
    return static_cast<cell>(chars.size());
}

int DigitValue(int key) {
    // Letters in either case count from 10, so 'f' and 'F' are both 15. The base check in
    // n_getvalue refuses digits too large for the base.
    if (key >= '0' && key <= '9') return key - '0';
    if (key >= 'a' && key <= 'z') return key - 'a' + 10;
    if (key >= 'A' && key <= 'Z') return key - 'A' + 10;
    return -1;
}

// getvalue(base = 10, terminators...)
cell n_getvalue(VmInstance* vm, const cell* params) {
    const int argc = ArgCount(vm, params);
    const cell base = argc >= 1 ? params[1] : 10;
    // A base outside 2-36 returns 0 before any key is read.
    if (base < 2 || base > 36) return 0;
    auto isTerminator = [&](int key) {
        // Terminators are variadic arguments from position 2 on, read through their addresses
        // again for each key. A '\r' terminator also ends the input on a newline key.
        for (int n = 2; n <= argc; ++n) {
            const cell t = VarArg(vm, params, argc, n);
            if (t == key || (key == '\n' && t == '\r')) return true;
        }
        return false;
    };
    // The value is kept unsigned, so typing past 2^32 wraps modulo 2^32 instead of overflowing a
    // signed value.
    uint32_t value = 0;
    int digits = 0;
    bool negative = false;
    for (;;) {
        const int key = ReadKey();
        if (key < 0 || isTerminator(key)) break;
        // A minus sign counts once and only before the first digit. A later '-' fails DigitValue
        // and ends the input.
        if (key == '-' && digits == 0 && !negative) {
            negative = true;
            continue;
        }
        // Backspace or DEL drops the last digit by division: 123 in base 10 becomes 12. With no
        // digits the key is ignored, and it never removes a minus sign.
        if (key == '\b' || key == 0x7F) {
            if (digits > 0) {
                value /= static_cast<uint32_t>(base);
                --digits;
            }
            continue;
        }
        const int d = DigitValue(key);
        // Any other key ends the input and is consumed, for example '9' in base 8 or a letter in
        // base 10. The value so far is returned.
        if (d < 0 || d >= base) break;
        value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
        ++digits;
    }
    // The negation is done in unsigned arithmetic and then cast: typing "-5" gives 0u - 5, which
    // is the cell -5.
    return static_cast<cell>(negative ? 0u - value : value);
}

// print(const string[], foreground = -1, background = -1, highlight = -1)
cell n_print(VmInstance* vm, const cell* params) {
    const int argc = ArgCount(vm, params);
    ScriptText text;
    if (!ReadText(vm, params[1], text)) return 0;
    // The attributes in force are saved before the call's own are set, so setattr's state comes
    // back afterwards. An omitted argument is -1 and changes nothing on the terminal.
    const cell fg = g_foreground;
    const cell bg = g_background;
    const cell hl = g_highlight;
    SetAttributes(argc >= 2 ? params[2] : -1, argc >= 3 ? params[3] : -1, argc >= 4 ? params[4] : -1);
    Out(TextToOutput(text));
    // Only saved values of 0 or more are sent again; the globals take back the saved values either
    // way.
    SetAttributes(fg, bg, hl);
    return 0;
}

// One conversion of printf, with its flag, width and precision (-1: none).
std::string Convert(VmInstance* vm, cell conversion, char sign, int width, int precision, cell value) {
    // The width pads on the left with spaces. The precision cuts only %s text.
    std::string body;
    switch (conversion) {
        case 'c': {
            char buf[8];
            char* end = buf;
            if (vm_UTF8Put(buf, &end, static_cast<int>(sizeof buf), value) == VM_ERR_NONE)
                body.assign(buf, end);
            break;
        }
        case 'd': {
            // The value is widened to 64 bits so that negating the smallest cell cannot overflow:
            // -2147483648 becomes "-" followed by "2147483648".
            const int64_t v = value;
            // The sign goes in first and the digits after: an insert at the front of the digits
            // makes g++ warn of an overlapping copy that cannot happen.
            if (v < 0)
                body = "-";
            else if (sign != 0)
                body.assign(1, sign);
            // A '+' or ' ' flag shows only before a non-negative value.
            body += std::to_string(v < 0 ? -v : v);
            break;
        }
        case 'x': {
            char buf[16];
            // The cast to unsigned prints a negative value in two's complement, so -1 gives
            // "ffffffff". The flag and the precision are ignored here.
            std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(value));
            body = buf;
            break;
        }
        case 's': {
            ScriptText text;
            if (ReadText(vm, value, text)) {
                // The precision counts characters, not output bytes: "%.2s" of "hello" gives "he".
                if (precision >= 0 && static_cast<size_t>(precision) < text.chars.size())
                    text.chars.resize(static_cast<size_t>(precision));
                body = TextToOutput(text);
            }
            break;
        }
        // 'f', 'q' and 'r' reach this branch. Its fixed text is returned without the width
        // applied.
        default: return "(no rational number support)";
    }
    // The width is compared with output bytes, so a UTF-8 character wider than one byte counts for
    // more. For example, "%5d" of 42 gives "   42".
    if (width > 0 && body.size() < static_cast<size_t>(width))
        body.insert(0, static_cast<size_t>(width) - body.size(), ' ');
    return body;
}

// printf(const format[], ...)
cell n_printf(VmInstance* vm, const cell* params) {
    const int argc = ArgCount(vm, params);
    ScriptText format;
    if (!ReadText(vm, params[1], format)) return 0;
    std::string out;
    // The index into params of the next argument to use; params[1] is the format.
    int next = 2;
    const std::vector<cell>& f = format.chars;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') {
            // Each character goes out as unpacked, so bytes above 127 in a packed format are
            // encoded as UTF-8 characters in their own right.
            out += TextToOutput(ScriptText{false, {f[i]}});
            continue;
        }
        size_t j = i + 1;
        char sign = 0;
        // Only one flag is read, '+' or ' '.
        if (j < f.size() && (f[j] == '+' || f[j] == ' ')) sign = static_cast<char>(f[j++]);
        int width = 0;
        // No digit is added once the width reaches 1000. Remaining digits then become the
        // conversion. For "%12345d" the width stops at 1234, '5' is not a conversion and prints as
        // "%5", and 'd' follows as text, giving "%5d".
        while (j < f.size() && f[j] >= '0' && f[j] <= '9' && width < 1000)
            width = width * 10 + (f[j++] - '0');
        int precision = -1;
        // A ',' is accepted in place of the '.' before the precision.
        if (j < f.size() && (f[j] == '.' || f[j] == ',')) {
            precision = 0;
            ++j;
            while (j < f.size() && f[j] >= '0' && f[j] <= '9' && precision < 100000)
                precision = precision * 10 + (f[j++] - '0');
        }
        // The format ended inside a directive. Only the '%' is printed here; i stays at it, so the
        // characters after it print as ordinary text and "%5" at the end comes out as "%5".
        if (j >= f.size()) {
            out += "%";
            continue;
        }
        const cell conversion = f[j];
        switch (conversion) {
            case '%': out += "%"; break;
            // The value passed is params[next] itself, and a missing argument gives -1. An
            // unreadable text prints nothing, though a width still pads.
            case 's':
                // A text argument is its address itself.
                out += Convert(vm, conversion, sign, width, precision, next <= argc ? params[next] : -1);
                ++next;
                break;
            case 'c':
            case 'd':
            case 'x':
            case 'f':
            case 'q':
            case 'r':
                // The argument is read through its address, and a missing one is 0. 'f', 'q' and
                // 'r' use up an argument even though Convert prints fixed text for them.
                out += Convert(vm, conversion, sign, width, precision, VarArg(vm, params, argc, next++));
                break;
            default:
                // Not a conversion: printed as it stands.
                out += "%";
                out += TextToOutput(ScriptText{false, {conversion}});
        }
        // With i at the conversion character, the loop's ++i continues after the directive.
        i = j;
    }
    // The whole text goes out in one write at the end.
    Out(out);
    return 0;
}

cell n_clrscr(VmInstance*, const cell*) {
    // ANSI erase-display sequence for the whole screen.
    Out("\33[2J");
    return 0;
}

cell n_clreol(VmInstance*, const cell*) {
    // Erases from the cursor to the end of the line.
    Out("\33[K");
    return 0;
}

// gotoxy(x = 1, y = 1)
cell n_gotoxy(VmInstance* vm, const cell* params) {
    const int argc = ArgCount(vm, params);
    const cell x = argc >= 1 ? params[1] : 1;
    const cell y = argc >= 2 ? params[2] : 1;
    // The ANSI cursor sequence takes the row first and counts from 1, so gotoxy(10, 5) writes
    // ESC[5;10H.
    Out("\33[" + std::to_string(y) + ";" + std::to_string(x) + "H");
    return 0;
}

// wherexy(&x, &y): the terminal answers "ESC [ row ; column R".
cell n_wherexy(VmInstance* vm, const cell* params) {
    const int argc = ArgCount(vm, params);
    // The device status report: the terminal's answer arrives on standard input as keys.
    Out("\33[6n");
    std::string answer;
    // Reading stops at 'R', after 32 bytes, or when no key comes. Bytes typed before the answer
    // are passed over by the search for ESC [.
    for (int i = 0; i < 32; ++i) {
        const int key = ReadKey();
        if (key < 0) break;
        answer.push_back(static_cast<char>(key));
        if (key == 'R') break;
    }
    int row = 0;
    int column = 0;
    const size_t start = answer.find("\33[");
    // When the answer cannot be parsed, nothing is written and the result is still 0.
    if (start == std::string::npos || std::sscanf(answer.c_str() + start, "\33[%d;%dR", &row, &column) != 2)
        return 0;
    // The column goes to x and the row to y. An address outside script memory is skipped without
    // error.
    if (argc >= 1)
        if (unsigned char* p = ScriptSpan(vm, params[1], 4)) StoreCell(p, column);
    if (argc >= 2)
        if (unsigned char* p = ScriptSpan(vm, params[2], 4)) StoreCell(p, row);
    return 0;
}

// setattr(foreground = -1, background = -1, highlight = -1)
cell n_setattr(VmInstance* vm, const cell* params) {
    const int argc = ArgCount(vm, params);
    // An omitted attribute is -1, so nothing is sent for it, but it is still stored as -1.
    SetAttributes(argc >= 1 ? params[1] : -1, argc >= 2 ? params[2] : -1, argc >= 3 ? params[3] : -1);
    return 0;
}

// console(columns, lines)
cell n_console(VmInstance*, const cell* params) {
    // A window-manipulation sequence taking lines before columns: console(80, 25) writes
    // ESC[8;25;80t.
    Out("\33[8;" + std::to_string(params[2]) + ";" + std::to_string(params[1]) + "t");
    return 0;
}

// consctrl(code, value)
cell n_consctrl(VmInstance*, const cell* params) {
    // Only code 1 is handled: it turns automatic line wrap on (value non-zero) or off. Other codes
    // do nothing.
    if (params[1] == 1) Out(params[2] != 0 ? "\33[?7h" : "\33[?7l");
    return 0;
}

// The arguments with a default are read only when the call carries them.
constexpr DocumentedNative kConsoleNatives[] = {
    {"getchar", n_getchar, "echo = 1", "the key read (echoed when echo is given and true); -1 for none"},
    {"getstring", n_getstring, "string[], size, pack = 0", "the number of characters read into string"},
    {"getvalue", n_getvalue, "base = 10, ...", "the number typed in base 2 to 36; 0 for another base"},
    {"print", n_print, "const string[], foreground = -1, background = -1, highlight = -1", "0"},
    {"printf", n_printf, "const format[], ...", "0"},
    {"clrscr", n_clrscr, "", "0"},
    {"clreol", n_clreol, "", "0"},
    {"gotoxy", n_gotoxy, "x = 1, y = 1", "0"},
    {"wherexy", n_wherexy, "&x = 0, &y = 0", "0; the cursor's column and row written"},
    {"setattr", n_setattr, "foreground = -1, background = -1, highlight = -1", "0"},
    {"console", n_console, "columns, lines", "0"},
    {"consctrl", n_consctrl, "code, value", "0"},
};

}  // namespace

int vm_AttachConsoleLib(VmInstance* vm) {
    int index = -1;
    // The idle hook is chained only when the script has a public "@keypressed". Each such attach
    // overwrites the one index the process keeps. The natives are registered in every case.
    if (vm_LookupPublic(vm, "@keypressed", &index) == 0) {
        g_keyPressedIndex = index;
        ChainIdleHook(vm, &vm_ConsoleIdle, g_previousIdle);
    }
    return RegisterDocumentedNatives<
        kCheckedRows<kConsoleNatives, NeededArgs::BeforeDefaults, &CheckLibraryParamCount>>(vm);
}

int vm_DetachConsoleLib(VmInstance*) {
    // Only the chained hook is dropped. The public's index and the stored attributes stay as they
    // are.
    g_previousIdle = nullptr;
    return 0;
}

int vm_ConsoleIdle(VmInstance* vm) {
    // The previous hook runs first and its result is ignored. Only this hook's own run result is
    // returned.
    if (g_previousIdle != nullptr) g_previousIdle(vm);
    // With no key waiting the hook returns at once, since ReadKey would block.
    if (g_keyPressedIndex < 0 || !KeyWaiting()) return 0;
    const int key = ReadKey();
    if (key < 0) return 0;
    // The stack and the pushed count are saved before the key is pushed, so that they can be put
    // back whatever the run does.
    const cell stackBefore = vm->stack;
    const int32_t pushedBefore = vm->pushed_args;
    cell result = 0;
    int err = vm_PushCell(vm, key);
    // The key is the public's only argument. A run that sleeps is resumed with VM_EXEC_CONTINUE
    // until it ends or fails, so the public never stays suspended between idle calls.
    if (err == VM_ERR_NONE) err = vm_Exec(vm, &result, g_keyPressedIndex);
    while (err == VM_ERR_SLEEP) err = vm_Exec(vm, &result, VM_EXEC_CONTINUE);
    // A run the machine refused before it started leaves the key pushed.
    vm->stack = stackBefore;
    // Both are put back after every outcome, a failed push included.
    vm->pushed_args = pushedBefore;
    return err;
}

}  // namespace velt
