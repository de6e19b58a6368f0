// Runs the callback workload of the side-by-side VM benchmark through the gamemode host, the way
// the game server calls a gamemode for every sync packet and every key or state change.
//
//   vm_compare_gamemode [--no-fusion] <image.vmb> <rounds>      prints "<result> <seconds>"
//
// Round k calls OnPlayerUpdate for player k % 1000, every 4th round OnPlayerKeyStateChange and
// every 16th OnPlayerStateChange, with arguments made from k (vm_compare.lua's host loop is the
// same); then the script's public Checksum gives the result. The clock is the process CPU time
// around the rounds and Checksum; loading the gamemode is outside it. The bench driver
// (vm_compare.py) runs this.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "bench/vm_compare_common.h"
#include "server/hosts/GameModeHost.h"
#include "server/hosts/ScriptHostEnv.h"

using namespace velt;

namespace {

// Every player slot is taken, so callbacks that run only for connected players run.
class AllConnected final : public ScriptHostEnv {
public:
    bool IsPlayerConnected(int32_t playerid) override { return playerid >= 0 && playerid < 1000; }
};

}  // namespace

int main(int argc, char** argv) {
    const int first = vmcompare::TakeFusionOption(argc, argv);
    if (argc - first != 2) {
        std::fprintf(stderr, "usage: %s [--no-fusion] <image.vmb> <rounds>\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    errno = 0;
    const long long rounds = std::strtoll(argv[first + 1], &end, 10);
    if (errno != 0 || *end != '\0' || rounds < 0 || rounds > INT32_MAX) {
        std::fprintf(stderr, "%s: rounds must be 0..%d\n", argv[0], INT32_MAX);
        return 2;
    }

    AllConnected env;
    VmGameMode gm(env);
    if (gm.Load(argv[first]) != 1 || gm.Instance() == nullptr) {
        std::fprintf(stderr, "%s: cannot load %s\n", argv[0], argv[first]);
        return 1;
    }
    const double t0 = vmcompare::CpuSeconds();
    for (int32_t k = 0; k < int32_t(rounds); ++k) {
        const int32_t playerid = k % 1000;
        gm.OnPlayerUpdate(playerid);
        if (k % 4 == 0) gm.OnPlayerKeyStateChange(playerid, (k >> 3) & 0xFF, (k >> 5) & 0xFF);
        if (k % 16 == 0) gm.OnPlayerStateChange(playerid, (k >> 4) % 3 + 1, (k >> 6) % 3 + 1);
    }
    const int32_t result = gm.CallPublic("Checksum");
    const double t1 = vmcompare::CpuSeconds();
    gm.Unload();
    std::printf("%" PRId32 " %.6f\n", result, t1 - t0);
    return 0;
}
