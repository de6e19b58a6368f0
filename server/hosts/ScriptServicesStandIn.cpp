/*
 * Implements the VM-free script hosts declared in ScriptServicesStandIn.h. Each host holds a
 * reference to one shared StandInScripts record: host operations append a text line to `events`,
 * and each public that runs is appended to `calls` through RunPublic. StandInFilterScripts keeps
 * scripts in fixed slot arrays, with a name per slot and a running count. StandInGameMode's load
 * result follows `gameModeLoads`. The timer and HTTP hosts only record that they were processed.
 * The factory gives every host it makes the same record.
 */
#include "server/hosts/ScriptServicesStandIn.h"

#include <cstdio>
#include <cstring>

namespace velt {

// A call is pushed before onRun runs, so a public that a nested dispatch starts from onRun comes
// after the public that started it.
std::vector<std::string> StandInScripts::RanNames() const {
    std::vector<std::string> names;
    names.reserve(calls.size());
    for (const ScriptCall& c : calls) names.push_back(c.name);
    return names;
}

namespace standin_detail {

// `buffer` must hold `originalLength` bytes plus a terminator. Only a string result is copied. For
// example, with "hello" (length 5), a script result of "hi" gives "hi\0", and "hello world" is cut
// to "hello\0".
void WriteBack(const ScriptArg& arg, char* buffer, size_t originalLength) {
    if (buffer == nullptr) return;
    const std::string* text = std::get_if<std::string>(&arg);
    if (text == nullptr) return;
    size_t n = text->size() < originalLength ? text->size() : originalLength;
    std::memcpy(buffer, text->data(), n);
    buffer[n] = '\0';
}

// A null text counts as length 0. WriteBack then returns early on the same null buffer.
size_t TextLength(char* text) { return text != nullptr ? std::strlen(text) : 0; }

}  // namespace standin_detail

// ---------------------------------------------------------------------------------------------

StandInFilterScripts::~StandInFilterScripts() {
    // Each occupied slot goes through UnloadFilterScript, so its OnFilterScriptExit runs and an
    // UnloadFilterScript event is recorded.
    for (int slot = 0; slot < kMaxFilterScripts; ++slot) {
        if (used_[slot]) UnloadFilterScript(names_[slot].c_str());
    }
}

void StandInFilterScripts::Occupy(int slot, const std::string& name) {
    // An out-of-range or taken slot is ignored without a note. No init public runs and no event is
    // recorded.
    if (slot < 0 || slot >= kMaxFilterScripts || used_[slot]) return;
    used_[slot] = true;
    names_[slot] = name;
    ++count_;
}

bool StandInFilterScripts::Load(const char* name, bool needFile) {
    lastNote_.clear();
    // A null name also reports "no free slot".
    if (name == nullptr || count_ >= kMaxFilterScripts) {
        lastNote_ = "no free slot";
        return false;
    }
    // Memory loads pass needFile false, so they skip the file check.
    if (needFile && scripts_.filterScriptFiles.count(name) == 0) {
        lastNote_ = "no such stand-in file";
        return false;
    }
    // A name already held by any slot is refused.
    for (int slot = 0; slot < kMaxFilterScripts; ++slot) {
        if (used_[slot] && names_[slot] == name) {
            lastNote_ = "loaded already";
            return false;
        }
    }
    // The lowest free slot is taken. The load counts as done even when the script has no
    // OnFilterScriptInit, because RunInSlot's false and the result are ignored.
    for (int slot = 0; slot < kMaxFilterScripts; ++slot) {
        if (used_[slot]) continue;
        Occupy(slot, name);
        int32_t ignored = 0;
        RunInSlot(slot, kOnFilterScriptInit.name, std::tuple<>{}, ignored);
        return true;
    }
    return false;
}

bool StandInFilterScripts::LoadFilterScript(const char* name) {
    // The event is recorded before any check, so refused loads appear in `events` too.
    scripts_.events.push_back(std::string("LoadFilterScript ") + (name ? name : "(null)"));
    return Load(name, true);
}

int StandInFilterScripts::LoadFilterScriptFromMemory(const char* name, const void* image) {
    scripts_.events.push_back(std::string("LoadFilterScriptFromMemory ") + (name ? name : "(null)"));
    // Only a null image is checked; the image is never read.
    if (image == nullptr) return 0;
    return Load(name, false) ? 1 : 0;
}

int StandInFilterScripts::UnloadFilterScript(const char* name) {
    scripts_.events.push_back(std::string("UnloadFilterScript ") + (name ? name : "(null)"));
    if (name == nullptr) return 0;
    for (int slot = 0; slot < kMaxFilterScripts; ++slot) {
        // Only the first slot with a matching name is unloaded.
        if (!used_[slot] || names_[slot] != name) continue;
        int32_t ignored = 0;
        RunInSlot(slot, kOnFilterScriptExit.name, std::tuple<>{}, ignored);
        // The exit public may have unloaded its own script through a console line.
        if (used_[slot] && names_[slot] == name) {
            used_[slot] = false;
            names_[slot].clear();
            --count_;
        }
        // The unload reports 1 whether the slot was cleared here or by the exit public itself.
        return 1;
    }
    lastNote_ = "not loaded";
    return 0;
}

int32_t StandInFilterScripts::CallPublic(const char* name) {
    if (name == nullptr) return 0;
    // The public runs with no arguments, through the same slot walk as the callbacks, under
    // StopAtZero, with 0 as the starting result.
    return DispatchFilterScriptSlots(FsRule::StopAtZero, 0, [&](int slot, int32_t& r) {
        return RunInSlot(slot, name, std::tuple<>{}, r);
    });
}

// The arguments go in as a tuple of references, so writable char* texts reach RunPublic's
// write-back.
#define VELT_X(name, params, args, fsInit, fsRule, gmInit, gmKind, doc)    \
    int32_t StandInFilterScripts::name params {                            \
        return Dispatch(ScriptCallback::name, std::forward_as_tuple args); \
    }
VELT_SCRIPT_CALLBACKS(VELT_X)
#undef VELT_X

// ---------------------------------------------------------------------------------------------

StandInGameMode::~StandInGameMode() { scripts_.events.push_back("GameMode::~GameMode"); }

// The path is not checked: a null path loads too when `gameModeLoads` is set.
int StandInGameMode::Load(const char* path) {
    scripts_.events.push_back(std::string("GameMode::Load ") + (path ? path : "(null)"));
    loaded_ = scripts_.gameModeLoads;
    return loaded_ ? 1 : 0;
}

bool StandInGameMode::Prepare(const char* path, std::string& why) {
    if (path == nullptr || !scripts_.gameModeLoads) {
        why = "the stand-in gamemode does not load";
        return false;
    }
    return true;
}

void StandInGameMode::Process(float elapsedSeconds) {
    char buf[64];
    // %g keeps the event short. For example, 0.05 seconds records "GameMode::Process 0.05".
    std::snprintf(buf, sizeof buf, "GameMode::Process %g", static_cast<double>(elapsedSeconds));
    scripts_.events.push_back(buf);
}

int32_t StandInGameMode::CallPublic(const char* name) {
    // Publics run only after a successful Load or SetLoaded(true). A name missing from
    // `gameModePublics` returns 0.
    if (!loaded_ || name == nullptr) return 0;
    auto pub = scripts_.gameModePublics.find(name);
    if (pub == scripts_.gameModePublics.end()) return 0;
    // Slot -1 marks the gamemode side. CallPublic passes no arguments.
    return standin_detail::RunPublic(scripts_, ScriptSide::GameMode, -1, name, pub->second, std::tuple<>{});
}

bool StandInGameMode::PlayerConnected(int32_t playerid) const {
    // A test-supplied function replaces the range check entirely. Without one, every id from 0 to
    // kMaxPlayerId - 1 counts as connected.
    if (scripts_.isPlayerConnected) return scripts_.isPlayerConnected(playerid);
    return playerid >= 0 && playerid < kMaxPlayerId;
}

// Only callbacks whose gmKind gives them a gamemode side get a definition here.
#define VELT_X(name, params, args, fsInit, fsRule, gmInit, gmKind, doc)    \
    VELT_IF_GAMEMODE_SIDE_##gmKind(int32_t StandInGameMode::name params {  \
        return Dispatch(ScriptCallback::name, std::forward_as_tuple args); \
    })
VELT_SCRIPT_CALLBACKS(VELT_X)
#undef VELT_X

// ---------------------------------------------------------------------------------------------

void StandInScriptTimers::Process(uint32_t elapsedMs) {
    scripts_.events.push_back("ScriptTimers::Process " + std::to_string(elapsedMs));
}

void StandInHttpRequestPool::Process() { scripts_.events.push_back("HttpRequestPool::Process"); }

// Every host made by this factory shares the one StandInScripts record.
std::unique_ptr<GameMode> StandInScriptHostFactory::CreateGameMode() {
    return std::make_unique<StandInGameMode>(scripts_);
}
std::unique_ptr<FilterScripts> StandInScriptHostFactory::CreateFilterScripts() {
    return std::make_unique<StandInFilterScripts>(scripts_);
}
std::unique_ptr<ScriptTimers> StandInScriptHostFactory::CreateScriptTimers() {
    return std::make_unique<StandInScriptTimers>(scripts_);
}
std::unique_ptr<HttpRequestPool> StandInScriptHostFactory::CreateHttpRequestPool() {
    return std::make_unique<StandInHttpRequestPool>(scripts_);
}

}  // namespace velt
