// The plugin bench_crowd_server hands the server it runs, so that the release program reports its
// main-loop passes without a line of its own changed: the server ticks a plugin once at the end of
// every pass, on the main thread. Each tick notes the main thread's processor time since the tick
// before (one whole pass: its sleep takes no processor time) and the monotonic time of the tick.
// The notes stay in memory while the server runs; when the server unloads its plugins at shutdown
// they go to "passes.txt" in its working directory, one pass a line: "<tick ns> <processor ns>".

#include <cstdio>
#include <ctime>
#include <vector>

#include "server/game/PluginApi.h"

namespace {

namespace plugin = velt::plugin;

// Over twenty minutes of passes at the default 5 ms sleep; room never written costs no memory.
constexpr size_t kMaxPasses = size_t(1) << 18;

struct Pass {
    int64_t tickNs;
    int64_t processorNs;
};

std::vector<Pass> g_passes;
int64_t g_lastProcessorNs = -1;

int64_t Nanoseconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

VELT_PLUGIN_EXPORT uint32_t Supports() { return plugin::kVersion | plugin::kProcessTick; }

VELT_PLUGIN_EXPORT bool Load(void**) {
    g_passes.reserve(kMaxPasses);
    return true;
}

VELT_PLUGIN_EXPORT void ProcessTick() {
    const int64_t processor = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
    // The first tick has no pass behind it, only the server's start.
    if (g_lastProcessorNs >= 0 && g_passes.size() < kMaxPasses)
        g_passes.push_back({Nanoseconds(CLOCK_MONOTONIC), processor - g_lastProcessorNs});
    g_lastProcessorNs = processor;
}

VELT_PLUGIN_EXPORT void Unload() {
    std::FILE* out = std::fopen("passes.txt", "w");
    if (out == nullptr) return;
    for (const Pass& p : g_passes)
        std::fprintf(out, "%lld %lld\n", static_cast<long long>(p.tickNs),
                     static_cast<long long>(p.processorNs));
    std::fclose(out);
}
