# What every benchmark program that is not a Google Benchmark shares: its argument reader and its
# scratch directories and processes. A library apart from bench/, so that the unit tests build it
# without the benchmarks.
include_guard(GLOBAL)
add_library(velt_bench_support STATIC ${CMAKE_SOURCE_DIR}/bench/bench_args.cpp
                                      ${CMAKE_SOURCE_DIR}/bench/bench_scratch.cpp)
target_include_directories(velt_bench_support PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(velt_bench_support PUBLIC Threads::Threads)
