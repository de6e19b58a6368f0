#pragma once

// The --name=value arguments of the benchmark programs that are not Google Benchmarks.

#include <cstdlib>
#include <cstring>

namespace velt::bench {

inline double Arg(int argc, char** argv, const char* name, double fallback) {
    const size_t n = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') return std::atof(argv[i] + n + 1);
    return fallback;
}

}  // namespace velt::bench
