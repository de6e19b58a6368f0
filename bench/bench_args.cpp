/*
 * Parses a benchmark program's command line against the options it declares. Each declaration
 * stores an Option whose take closure checks a value's text, writes it into the caller's variable
 * and returns either an empty string or the reason for refusing it. Read first looks for --help
 * anywhere. It then matches each argument by the name before any '=', takes the value from after
 * '=' or from the next argument, and runs take. A refusal prints why, followed by the usage, on
 * standard error and yields 2. The variables captured by reference must still exist when Read
 * runs.
 */
#include "bench/bench_args.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace velt::bench {

namespace {

std::string Shown(double value) {
    char text[32];
    // %g keeps six significant digits, so 0.1 shows as 0.1 and 1234567 as 1.23457e+06 in the usage
    // and in range messages.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string Quoted(const char* text) { return std::string("'") + text + "'"; }

// strtod and strtol skip leading blanks and stop at the first character they cannot use: a value
// counts only when all of it was read.
bool ReadNumber(const char* text, double& out) {
    // Without this check an empty text would read as 0, since strtod would then leave end on the
    // terminator.
    if (*text == '\0' || std::isspace(static_cast<unsigned char>(*text))) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text, &end);
    // errno catches overflow such as "1e999". isfinite refuses "inf" and "nan", which strtod
    // accepts.
    return *end == '\0' && errno == 0 && std::isfinite(out);
}

bool ReadInteger(const char* text, long long& out) {
    if (*text == '\0' || std::isspace(static_cast<unsigned char>(*text))) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(text, &end, 10);
    // Out-of-range text such as "99999999999999999999" sets ERANGE and is refused rather than
    // clamped.
    return *end == '\0' && errno == 0;
}

std::string Range(double min, double max) { return "from " + Shown(min) + " to " + Shown(max); }

}  // namespace

ArgReader::ArgReader(const char* program, const char* about) : program_(program), about_(about) {}

void ArgReader::Add(const char* name, const char* placeholder, const char* help, std::string fallback,
                    Take take) {
    options_.push_back(Option{name, placeholder, help, std::move(fallback), std::move(take)});
}

void ArgReader::Flag(const char* name, bool& value, const char* help) {
    // Read passes a flag's take a null text: the empty placeholder makes Read refuse
    // "--name=value" and stops it from taking the next argument.
    Add(name, "", help, "", [&value](const char*) {
        value = true;
        return std::string();
    });
}

void ArgReader::AddInteger(const char* name, const char* placeholder, const char* help, long long fallback,
                           long long min, long long max, std::function<void(long long)> store) {
    // store runs only after the range check in long long, so the narrowing to the caller's integer
    // type only ever sees values from min to max.
    Add(name, placeholder, help, std::to_string(fallback), [store, min, max](const char* text) {
        long long read = 0;
        if (!ReadInteger(text, read)) return Quoted(text) + " is not a whole number";
        if (read < min || read > max) return Quoted(text) + " is not " + Range(double(min), double(max));
        store(read);
        return std::string();
    });
}

void ArgReader::Number(const char* name, const char* placeholder, double& value, double min, double max,
                       const char* help) {
    Add(name, placeholder, help, Shown(value), [&value, min, max](const char* text) {
        double read = 0;
        if (!ReadNumber(text, read)) return Quoted(text) + " is not a number";
        if (read < min || read > max) return Quoted(text) + " is not " + Range(min, max);
        value = read;
        return std::string();
    });
}

void ArgReader::Numbers(const char* name, const char* placeholder, std::vector<double>& value, double min,
                        double max, const char* help) {
    std::string fallback;
    for (double v : value) {
        if (!fallback.empty()) fallback += ',';
        fallback += Shown(v);
    }
    // Each comma-separated piece is read alone, so an empty piece, as in "1,,2" or a trailing
    // comma, refuses the whole list. The vector is replaced only once every piece has passed, so a
    // refusal leaves the earlier value in place.
    Add(name, placeholder, help, fallback, [&value, min, max](const char* text) {
        std::vector<double> read;
        const std::string all = text;
        size_t start = 0;
        for (;;) {
            const size_t comma = all.find(',', start);
            const std::string one =
                all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            double number = 0;
            if (!ReadNumber(one.c_str(), number)) return Quoted(text) + " is not a list of numbers (A,B,...)";
            if (number < min || number > max) return Quoted(one.c_str()) + " is not " + Range(min, max);
            read.push_back(number);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        value = std::move(read);
        return std::string();
    });
}

void ArgReader::Word(const char* name, std::string& value, const std::vector<std::string>& choices,
                     const char* help) {
    std::string placeholder;
    for (const std::string& c : choices) {
        if (!placeholder.empty()) placeholder += '|';
        placeholder += c;
    }
    // choices and placeholder are copied into the closure because the local placeholder string
    // ends with Word.
    Add(name, placeholder.c_str(), help, value, [&value, choices, placeholder](const char* text) {
        for (const std::string& c : choices)
            if (c == text) {
                value = c;
                return std::string();
            }
        return Quoted(text) + " is not one of " + placeholder;
    });
}

// With a name declared twice, the first declaration wins, here and in Given.
ArgReader::Option* ArgReader::Find(const std::string& name) {
    for (Option& o : options_)
        if (o.name == name) return &o;
    return nullptr;
}

bool ArgReader::Given(const char* name) const {
    for (const Option& o : options_)
        if (o.name == name) return o.given;
    return false;
}

int ArgReader::Read(int argc, const char* const* argv) {
    // Asking for the usage wins over any mistake beside it: the usage is what the mistake needs.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage(stdout);
            return 0;
        }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Only arguments starting with "--" pass, so a bare word or any single-dash option other
        // than -h is refused.
        if (arg.rfind("--", 0) != 0) return Refuse("unexpected argument " + Quoted(argv[i]));
        const size_t equals = arg.find('=');
        // The name keeps its "--", so options are declared and looked up as "--name".
        const std::string name = arg.substr(0, equals);
        Option* option = Find(name);
        if (option == nullptr) return Refuse("unknown option " + name);
        const char* text = nullptr;
        if (equals != std::string::npos) {
            // The text points into argv past the '='. "--rate=5" gives "5", and "--rate=" gives an
            // empty text that the numeric readers refuse.
            text = argv[i] + equals + 1;
            if (option->placeholder.empty()) return Refuse(name + " takes no value");
        } else if (!option->placeholder.empty()) {
            if (i + 1 >= argc)
                return Refuse(name + " needs a value (" + name + " " + option->placeholder + ")");
            // The next argument is taken even when it starts with "--", so "--rate --other" offers
            // "--other" as the value.
            text = argv[++i];
        }
        const std::string why = option->take(text);
        if (!why.empty()) return Refuse(name + ": " + why);
        // An option given twice is taken twice, and the last value stays. Options before a refusal
        // have already been written.
        option->given = true;
    }
    return kRun;
}

int ArgReader::Refuse(const std::string& why) const {
    std::fprintf(stderr, "%s: %s\n\n", program_.c_str(), why.c_str());
    PrintUsage(stderr);
    return 2;
}

void ArgReader::PrintUsage(std::FILE* out) const {
    std::fprintf(out, "usage: %s [options]\n%s\n\noptions (--name value or --name=value):\n",
                 program_.c_str(), about_.c_str());
    // The width starts at the length of "--help" so that the closing --help line lines up with the
    // rest.
    size_t width = std::strlen("--help");
    for (const Option& o : options_)
        width = std::max(width, o.name.size() + (o.placeholder.empty() ? 0 : 1 + o.placeholder.size()));
    auto line = [&](const std::string& left, const std::string& help, const std::string& fallback) {
        std::fprintf(out, "  %-*s  ", int(width), left.c_str());
        // A help text of several lines goes on in the same column.
        for (char c : help) {
            std::fputc(c, out);
            // Each newline in a help text is followed by blanks of the left column's width, so the
            // next line starts under the help text.
            if (c == '\n') std::fprintf(out, "  %-*s  ", int(width), "");
        }
        if (!fallback.empty()) std::fprintf(out, " (default %s)", fallback.c_str());
        std::fputc('\n', out);
    };
    for (const Option& o : options_)
        line(o.placeholder.empty() ? o.name : o.name + " " + o.placeholder, o.help, o.fallback);
    line("--help", "this text", "");
}

}  // namespace velt::bench
