#pragma once

// The command line of the benchmark programs that are not Google Benchmarks. Each program declares
// the options it takes; an option is written `--name value` or `--name=value`. A run that is not
// what was asked for costs minutes and gives figures for the wrong thing, so anything the program
// does not know (an option, a stray word, a value out of range or missing) is refused before the
// benchmark starts.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace velt::bench {

class ArgReader {
public:
    // What Read returns when the program is to go on.
    static constexpr int kRun = -1;

    // `about`: what the program measures and how its options combine, printed under the usage line.
    ArgReader(const char* program, const char* about);

    // The option's value is written to `value` when it is given; the value `value` holds when it
    // is declared is the default the usage shows. `placeholder` names the value in the usage.
    void Flag(const char* name, bool& value, const char* help);
    template <class Int>
    void Integer(const char* name, const char* placeholder, Int& value, long long min, long long max,
                 const char* help) {
        AddInteger(name, placeholder, help, (long long)value, min, max,
                   [&value](long long v) { value = Int(v); });
    }
    void Number(const char* name, const char* placeholder, double& value, double min, double max,
                const char* help);
    // Comma-separated numbers, at least one.
    void Numbers(const char* name, const char* placeholder, std::vector<double>& value, double min,
                 double max, const char* help);
    // One of `choices`.
    void Word(const char* name, std::string& value, const std::vector<std::string>& choices,
              const char* help);

    // kRun, or the status the program exits with: 0 after --help (the usage on standard output),
    // 2 after a refusal (why, and the usage, on standard error).
    int Read(int argc, const char* const* argv);
    int Read(int argc, char** argv) { return Read(argc, const_cast<const char* const*>(argv)); }

    bool Given(const char* name) const;

    // Refuses values that each pass but do not go together, as Read refuses the others: 2.
    int Refuse(const std::string& why) const;

    void PrintUsage(std::FILE* out) const;

private:
    // Takes the text of a value: an empty string, or why it is refused.
    using Take = std::function<std::string(const char* text)>;

    struct Option {
        std::string name;
        std::string placeholder;  // empty for a flag
        std::string help;
        std::string fallback;  // the default as the usage shows it
        Take take;
        bool given = false;
    };

    void Add(const char* name, const char* placeholder, const char* help, std::string fallback, Take take);
    void AddInteger(const char* name, const char* placeholder, const char* help, long long fallback,
                    long long min, long long max, std::function<void(long long)> store);
    Option* Find(const std::string& name);

    std::string program_;
    std::string about_;
    std::vector<Option> options_;
};

}  // namespace velt::bench
