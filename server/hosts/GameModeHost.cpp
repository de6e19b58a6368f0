#include "server/hosts/GameModeHost.h"

#include <unistd.h>

#include <cstdio>
#include <tuple>
#include <utility>

#include "server/console/Log.h"
#include "server/shared/PathUtil.h"
#include "server/vm/ScriptLoader.h"

namespace velt {

namespace {

void DeleteInstance(VmInstance* inst) { delete inst; }

// Why the script file cannot be read, or null. A FIFO or a device where the file should be is
// refused unopened: opening one for reading could wait for ever.
const char* ScriptFileProblem(const char* path) {
    const RegularFile file = OpenRegularFile(path);
    if (file.fd < 0) return file.failure;
    ::close(file.fd);
    return nullptr;
}

// Clears a flag when the scope ends, whichever way it is left.
class BusyScope {
public:
    explicit BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyScope() { flag_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& flag_;
};

}  // namespace

VmGameMode::VmGameMode(ScriptHostEnv& env) : env_(env) {}

VmGameMode::~VmGameMode() {
    // A host that only prepared a script never started one: nothing of it ran, and the
    // filterscripts have not been told of it.
    if (!prepareAsked_ || loadAsked_) Unload();
    ReleasePrepared();
}

VmInstance* VmGameMode::LoadAndBind(const char* path, int& err, std::string& why) {
    VmInstance* inst = new VmInstance{};
    err = LoadScriptFromFile(inst, path);
    if (err != VM_ERR_NONE) {
        why = ScriptErrorName(err);
        delete inst;
        return nullptr;
    }
    // None of its code could run, not even OnGameModeInit: a dead world is no gamemode. It fails
    // like one that does not load.
    if (!BindScriptNatives(inst, env_, path)) {
        why = "natives not registered";
        ReleaseUnloadedScript(inst, env_, ScriptCleanupOrder::DatabaseFirst, DeleteInstance);
        return nullptr;
    }
    return inst;
}

void VmGameMode::ReleasePrepared() {
    if (prepared_ == nullptr) return;
    VmInstance* inst = prepared_;
    prepared_ = nullptr;
    preparedPath_.clear();
    ReleaseUnloadedScript(inst, env_, ScriptCleanupOrder::DatabaseFirst, DeleteInstance);
}

bool VmGameMode::Prepare(const char* path, std::string& why) {
    if (path == nullptr || busy_ || loaded_ || loadAsked_ || prepared_ != nullptr) {
        why = "the gamemode host is in use";
        return false;
    }
    prepareAsked_ = true;
    BusyScope busy(busy_);
    if (const char* problem = ScriptFileProblem(path)) {
        why = problem;
        return false;
    }
    int err = VM_ERR_NONE;
    prepared_ = LoadAndBind(path, err, why);
    if (prepared_ == nullptr) return false;
    preparedPath_ = path;
    return true;
}

int VmGameMode::Load(const char* path) {
    if (busy_ || path == nullptr) return 0;
    loadAsked_ = true;
    if (loaded_) Unload();
    BusyScope busy(busy_);

    const bool prepared = prepared_ != nullptr && preparedPath_ == path;
    if (!prepared) {
        ReleasePrepared();
        if (ScriptFileProblem(path) != nullptr) return 0;
    }
    main_.Reset();
    SetCurrentScriptPath(path);
    VmInstance* inst = std::exchange(prepared_, nullptr);
    preparedPath_.clear();
    if (inst == nullptr) {
        int err = VM_ERR_NONE;
        std::string why;
        inst = LoadAndBind(path, err, why);
        if (inst == nullptr) {
            LogScriptError(nullptr, err);
            LogPrintf("Failed to load '%s' script.", path);
            return 0;
        }
    }
    inst_ = inst;
    loaded_ = true;
    ref_ = RegisterLiveScript(inst, ScriptKind::GameMode, -1, path);
    publics_.Fill(inst);
    const ScriptRef ref = ref_;

    int32_t ignored = 0;
    RunScriptPublic(ref, publics_.Get(ScriptCallback::OnGameModeInit), ignored);
    if (FilterScripts* fs = env_.GetFilterScripts()) fs->OnGameModeInit();

    main_.Start(ref);
    return 1;
}

void VmGameMode::Unload() {
    if (busy_) return;
    BusyScope busy(busy_);
    const ScriptRef ref = ref_;
    if (loaded_) {
        int32_t ignored = 0;
        RunScriptPublic(ref, publics_.Get(ScriptCallback::OnGameModeExit), ignored);
    }
    // Every unload tells the filterscripts, also when no gamemode script was loaded.
    if (FilterScripts* fs = env_.GetFilterScripts()) fs->OnGameModeExit();
    if (loaded_) {
        VmInstance* inst = inst_;
        env_.RemoveScriptTimers(inst);
        UnregisterLiveScript(inst);
        inst_ = nullptr;
        ref_ = ScriptRef{};
        publics_.Clear();
        ReleaseUnloadedScript(inst, env_, ScriptCleanupOrder::DatabaseFirst, DeleteInstance);
    }
    loaded_ = false;
    main_.Stop();
}

void VmGameMode::Process(float elapsedSeconds) {
    if (loaded_) main_.Process(ref_, elapsedSeconds);
    // The counts of repeated run-time errors, of every script: the gamemode's pass is the one
    // every pass of the game runs.
    ReportRepeatedScriptErrors();
}

int32_t VmGameMode::CallPublic(const char* name) {
    if (!loaded_ || name == nullptr) return 0;
    int32_t result = 0;
    if (!RunScriptPublic(ref_, FindScriptPublic(inst_, name), result)) return 0;
    return result;
}

#define VELT_X(name, params, args, fsInit, fsRule, gmInit, gmKind, doc)                       \
    VELT_IF_GAMEMODE_SIDE_##gmKind(int32_t VmGameMode::name params {                          \
        return std::apply([this](auto... a) { return Dispatch(ScriptCallback::name, a...); }, \
                          std::make_tuple args);                                              \
    })
VELT_SCRIPT_CALLBACKS(VELT_X)
#undef VELT_X

}  // namespace velt
