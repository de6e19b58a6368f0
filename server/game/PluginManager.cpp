/*
 * Loads server plugins as shared libraries and connects them to the server through two pointer
 * tables that the constructor fills once. The first is the data table, whose address each plugin's
 * Load receives; the second is the script machine's function table, whose address sits in one of
 * the data table's words. The adapters in the anonymous namespace look up TheGameServer on each
 * call and return 0 or null when it, or the part they need, is absent. LoadFromConfig and
 * LoadFromDirectory gather names and feed each one to LoadPlugin, which checks the file, opens it,
 * looks up its exports and keeps it only after its Load succeeds. VmLoad, VmUnload, ProcessTick
 * and UnloadAll then walk the kept list in load order.
 */
#include "server/game/PluginManager.h"

#include <dirent.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "server/console/Console.h"
#include "server/console/Log.h"
#include "server/game/GameServer.h"
#include "server/game/PluginFile.h"
#include "server/runtime/ScriptServices.h"

namespace velt {

namespace {

// Turns a function pointer into an untyped table word; the index constant it is stored under is
// all that pairs a word with its function's signature.
template <class Fn>
void* Address(Fn fn) {
    return reinterpret_cast<void*>(fn);
}

// Returns the public's result, or 0 when there is no server, no filter-script set or no name, so a
// plugin cannot tell a missing target from a public that returned 0.
int CallFilterScriptPublic(const char* name) {
    GameServer* game = TheGameServer;
    FilterScripts* fs = game != nullptr ? game->GetFilterScripts() : nullptr;
    return fs != nullptr && name != nullptr ? fs->CallPublic(name) : 0;
}

// The same contract as above, for the game mode instead of the filter scripts.
int CallGameModePublic(const char* name) {
    GameServer* game = TheGameServer;
    GameMode* gm = game != nullptr ? game->GetGameMode() : nullptr;
    return gm != nullptr && name != nullptr ? gm->CallPublic(name) : 0;
}

void* GetGameServer() { return TheGameServer; }

// Null while TheGameServer is unset, else whatever the server holds as its network server.
void* GetNetServer() {
    GameServer* game = TheGameServer;
    return game != nullptr ? game->GetNetServer() : nullptr;
}

// 0 when no filter-script set is reachable, else whatever LoadFilterScriptFromMemory returns for
// the name and image.
int LoadFilterScriptImage(const char* name, const void* image) {
    GameServer* game = TheGameServer;
    FilterScripts* fs = game != nullptr ? game->GetFilterScripts() : nullptr;
    return fs != nullptr ? fs->LoadFilterScriptFromMemory(name, image) : 0;
}

void* GetConsole() { return ServerConsole; }

int UnloadFilterScript(const char* name) {
    GameServer* game = TheGameServer;
    FilterScripts* fs = game != nullptr ? game->GetFilterScripts() : nullptr;
    return fs != nullptr ? fs->UnloadFilterScript(name) : 0;
}

// A name the library does not export yields null, which every caller tests before calling.
template <class Fn>
Fn Symbol(void* handle, const char* name) {
    return reinterpret_cast<Fn>(dlsym(handle, name));
}

// Needs at least one character before ".so": for "a.so", n is 4 and the comparison starts at name
// + 1, while a file named just ".so" is skipped.
bool EndsWithSo(const char* name) {
    const size_t n = std::strlen(name);
    return n > 3 && std::strcmp(name + n - 3, ".so") == 0;
}

// A null or empty directory becomes "/", and "plugins" becomes "plugins/", so a file name can be
// appended directly.
std::string WithSlash(const char* directory) {
    std::string dir = directory != nullptr ? directory : "";
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace

// An index past the table is ignored rather than written, so a hook cannot reach beyond data_.
void PluginManager::ProvideDataWord(size_t word, void* value) {
    if (word < data_.size()) data_[word] = value;
}

// Both tables are complete before any plugin sees them, and the data table stores vm_.data(), so
// vm_ must keep its address for the manager's lifetime, which the fixed array and the deleted copy
// operations keep.
PluginManager::PluginManager() {
    using namespace plugin;
    data_[kDataLogPrintf] = Address(&LogPrintf);
    data_[kDataVmFunctions] = vm_.data();
    data_[kDataCallFilterScriptPublic] = Address(&CallFilterScriptPublic);
    data_[kDataCallGameModePublic] = Address(&CallGameModePublic);
    data_[kDataGetGameServer] = Address(&GetGameServer);
    data_[kDataGetNetServer] = Address(&GetNetServer);
    data_[kDataLoadFilterScriptImage] = Address(&LoadFilterScriptImage);
    data_[kDataGetConsole] = Address(&GetConsole);
    data_[kDataUnloadFilterScript] = Address(&UnloadFilterScript);

    vm_[kVmAllot] = Address(&vm_Allot);
    vm_[kVmCallback] = Address(&vm_Callback);
    vm_[kVmTeardown] = Address(&vm_Teardown);
    vm_[kVmClone] = Address(&vm_Clone);
    vm_[kVmExec] = Address(&vm_Exec);
    vm_[kVmLookupNative] = Address(&vm_LookupNative);
    vm_[kVmLookupPublic] = Address(&vm_LookupPublic);
    vm_[kVmLookupPubVar] = Address(&vm_LookupPubVar);
    vm_[kVmFindTagId] = Address(&vm_FindTagId);
    vm_[kVmHeaderFlags] = Address(&vm_HeaderFlags);
    vm_[kVmGetAddr] = Address(&vm_GetAddr);
    vm_[kVmGetNative] = Address(&vm_GetNative);
    vm_[kVmGetPublic] = Address(&vm_GetPublic);
    vm_[kVmGetPubVar] = Address(&vm_GetPubVar);
    vm_[kVmReadString] = Address(&vm_ReadString);
    vm_[kVmGetTag] = Address(&vm_GetTag);
    vm_[kVmGetUserData] = Address(&vm_GetUserData);
    vm_[kVmInit] = Address(&vm_Init);
    vm_[kVmJitSetup] = Address(&vm_JitSetup);
    vm_[kVmMemorySizes] = Address(&vm_MemorySizes);
    vm_[kVmNameLength] = Address(&vm_NameLength);
    vm_[kVmMakeNativeEntry] = Address(&vm_MakeNativeEntry);
    vm_[kVmNumNatives] = Address(&vm_NumNatives);
    vm_[kVmCountPublics] = Address(&vm_CountPublics);
    vm_[kVmNumPubVars] = Address(&vm_NumPubVars);
    vm_[kVmNumTags] = Address(&vm_NumTags);
    vm_[kVmPushCell] = Address(&vm_PushCell);
    vm_[kVmPushArray] = Address(&vm_PushArray);
    vm_[kVmPushString] = Address(&vm_PushString);
    vm_[kVmRaiseError] = Address(&vm_RaiseError);
    vm_[kVmRegister] = Address(&vm_Register);
    vm_[kVmUnallot] = Address(&vm_Unallot);
    vm_[kVmSetCallback] = Address(&vm_SetCallback);
    vm_[kVmSetDebugHook] = Address(&vm_SetDebugHook);
    vm_[kVmSetString] = Address(&vm_SetString);
    vm_[kVmSetUserData] = Address(&vm_SetUserData);
    vm_[kVmStrLen] = Address(&vm_StrLen);
}

PluginManager::~PluginManager() { UnloadAll(); }

// When the file check or dlopen failed, the log line gets openFailure; every later refusal was
// already explained inside LoadPlugin, so only a bare "Failed." follows.
void PluginManager::LoadAndReport(const std::string& name, const std::string& path, bool reportSuccess) {
    PluginRefusal refusal;
    if (LoadPlugin(path.c_str(), refusal)) {
        if (reportSuccess) LogPrintf("  Loaded.");
        return;
    }
    if (!refusal.openFailure.empty())
        LogPrintf("  Failed (%s)", refusal.openFailure.c_str());
    else
        LogPrintf("  Failed.");
    // The server runs on without it, and "output" is off by default: scripts that need its natives
    // fail later, and the operator would have to search the log to learn why.
    SayOnStandardError("Unable to load plugin '%s': %s.", name.c_str(), refusal.reason.c_str());
}

// Names are split on single spaces: for "a  b", pos steps past each separator and the empty name
// between the two blanks is skipped. The final count is plugins_.size(), which includes any plugin
// kept by an earlier load.
void PluginManager::LoadFromConfig(const Console& console, const char* directory) {
    const std::string dir = WithSlash(directory);
    LogPrintf("%s", "");
    LogPrintf("Server Plugins");
    LogPrintf("--------------");
    const char* list = console.GetStringVariable("plugins");
    const std::string names = list != nullptr ? list : "";
    size_t pos = 0;
    while (pos < names.size()) {
        size_t end = names.find(' ', pos);
        if (end == std::string::npos) end = names.size();
        const std::string name = names.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty()) continue;
        LogPrintf(" Loading plugin: %s", name.c_str());
        LoadAndReport(name, dir + name, true);
    }
    LogPrintf(" Loaded %d plugins.\n", int(plugins_.size()));
}

void PluginManager::LoadFromDirectory(const char* directory) {
    // A directory that cannot be opened returns without even the header lines.
    DIR* d = opendir(directory != nullptr ? directory : "");
    if (d == nullptr) return;
    const std::string dir = WithSlash(directory);
    LogPrintf("%s", "");
    LogPrintf("Server Plugins");
    LogPrintf("--------------");
    // Names first: a plugin's Load may touch the directory while it is being read.
    std::vector<std::string> names;
    // Load order follows readdir's order, which is not sorted.
    while (const dirent* entry = readdir(d)) {
        if (EndsWithSo(entry->d_name)) names.emplace_back(entry->d_name);
    }
    closedir(d);
    for (const std::string& name : names) {
        LogPrintf(" Loading plugin: %s", name.c_str());
        LoadAndReport(name, dir + name, false);
    }
    LogPrintf("%s", "");
}

bool PluginManager::LoadPlugin(const char* path, PluginRefusal& refusal) {
    // Reset first, so a kept plugin leaves both strings empty.
    refusal = {};
    // A null path is checked as the empty one.
    if (path == nullptr) path = "";
    // The loader reads what the file's headers promise in place: a truncated library would end
    // the server inside dlopen, and a FIFO would hold it in the loader's open.
    if (const std::string why = CheckPluginFile(path); !why.empty()) {
        refusal.openFailure = std::string(path) + ": " + why;
        refusal.reason = refusal.openFailure;
        return false;
    }
    // Clears any stale error so that the dlerror after a failed dlopen reports this call's.
    dlerror();
    void* handle = dlopen(path, RTLD_LAZY);
    if (handle == nullptr) {
        const char* why = dlerror();
        refusal.openFailure = why != nullptr ? why : std::string(path) + ": cannot be loaded";
        refusal.reason = refusal.openFailure;
        return false;
    }

    Plugin p;
    p.handle = handle;
    // Unload is optional, and UnloadAll skips a null one; Load and Supports are required below.
    auto load = Symbol<plugin::LoadFn>(handle, plugin::kLoadName);
    p.unload = Symbol<plugin::UnloadFn>(handle, plugin::kUnloadName);
    auto supports = Symbol<plugin::SupportsFn>(handle, plugin::kSupportsName);
    // Every refusal after dlopen goes through here, so the library is closed again and openFailure
    // stays empty.
    auto refuse = [&](std::string reason) {
        dlclose(handle);
        // What the lookups of missing names left behind is no reason the caller should print.
        dlerror();
        refusal.reason = std::move(reason);
        return false;
    };
    if (load == nullptr || supports == nullptr) {
        // Most often a library that is no plugin at all, or one built against another interface:
        // the missing names tell which.
        std::string missing = load == nullptr ? plugin::kLoadName : "";
        // When both exports are missing, the message names kLoadName, then a comma, then
        // kSupportsName.
        if (supports == nullptr) missing += std::string(missing.empty() ? "" : ", ") + plugin::kSupportsName;
        LogPrintf("  Plugin does not conform to architecture: it does not export %s.", missing.c_str());
        return refuse("it does not export " + missing + ", so it is no plugin");
    }
    // Supports runs before Load; the bits under kVersionMask carry the interface version, and
    // other bits ask for script notices and ticks.
    p.flags = supports();
    // Only a version above this server's is refused; an equal or older one goes on.
    if ((p.flags & plugin::kVersionMask) > plugin::kVersion) {
        LogPrintf("  Unsupported version - This plugin requires version %x.", p.flags & plugin::kVersionMask);
        // snprintf truncates the reason to fit the 95 characters and the terminator.
        char needs[96];
        std::snprintf(needs, sizeof needs, "it requires interface version %x, this server has %x",
                      unsigned(p.flags & plugin::kVersionMask), unsigned(plugin::kVersion));
        return refuse(needs);
    }
    // The optional hooks are looked up only for flags that are set; a flag without its export
    // leaves a null pointer, which the fan-outs skip.
    if (p.flags & plugin::kScriptNotices) {
        p.vmLoad = Symbol<plugin::VmLoadFn>(handle, plugin::kVmLoadName);
        p.vmUnload = Symbol<plugin::VmUnloadFn>(handle, plugin::kVmUnloadName);
    }
    if (p.flags & plugin::kProcessTick)
        p.processTick = Symbol<plugin::ProcessTickFn>(handle, plugin::kProcessTickName);
    // Clears what failed lookups of the optional names left, before Load runs.
    dlerror();
    // The plugin joins plugins_ only after Load returns true, so a refused plugin never gets
    // notices, ticks or Unload.
    if (!load(data_.data())) return refuse("its Load refused to start it");
    plugins_.push_back(p);
    return true;
}

void PluginManager::VmLoad(VmInstance* inst) {
    // Both the flag and the pointer are tested, so a plugin that set the flag without exporting
    // the hook is skipped rather than called through null.
    for (const Plugin& p : plugins_)
        if ((p.flags & plugin::kScriptNotices) && p.vmLoad != nullptr) p.vmLoad(inst);
}

void PluginManager::VmUnload(VmInstance* inst) {
    for (const Plugin& p : plugins_)
        if ((p.flags & plugin::kScriptNotices) && p.vmUnload != nullptr) p.vmUnload(inst);
}

void PluginManager::ProcessTick() {
    for (const Plugin& p : plugins_)
        if ((p.flags & plugin::kProcessTick) && p.processTick != nullptr) p.processTick();
}

void PluginManager::UnloadAll() {
    // Taken out first: an Unload that reaches back into the server finds no plugin half gone.
    std::vector<Plugin> plugins = std::move(plugins_);
    // A moved-from vector is only known to be valid, not empty; clearing it makes a second call,
    // such as the destructor's, do nothing.
    plugins_.clear();
    for (const Plugin& p : plugins) {
        if (p.unload != nullptr) p.unload();
        // Closed only after its Unload returns, since Unload's code lives in that library.
        dlclose(p.handle);
    }
}

}  // namespace velt
