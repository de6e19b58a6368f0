/*
 * Runs filterscripts in a fixed array of slots, each holding an instance, its live-script ref, a
 * cache of its publics, its name and an unloading flag, with count_ tracking occupied slots. Loads
 * from file or memory both go through LoadInto, which refuses a duplicate name, takes the lowest
 * free slot, loads and binds the image, registers it and then runs OnFilterScriptInit. An unload
 * runs OnFilterScriptExit before timers, registration and the instance are released. lastNote_
 * keeps the reason for the last refused load, and callbacks reach every slot in order through
 * Dispatch.
 */
#include "server/hosts/FilterScriptHost.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <tuple>

#include "server/console/Log.h"
#include "server/shared/PathUtil.h"
#include "server/vm/ScriptLoader.h"

namespace velt {

namespace {

// The deleter handed to ReleaseUnloadedScript for instances LoadInto created with new.
void DeleteInstance(VmInstance* inst) { delete inst; }

bool ValidName(const char* name) {
    // A name of at most 254 characters fits Slot::name with its terminator and leaves 32 bytes in
    // the path buffers for the directory and extension.
    return name != nullptr && std::strlen(name) <= VmFilterScripts::kMaxNameLength;
}

}  // namespace

VmFilterScripts::VmFilterScripts(ScriptHostEnv& env) : env_(env) { env_.FilterScriptsCreated(this); }

VmFilterScripts::~VmFilterScripts() {
    UnloadAll();
    env_.FilterScriptsDestroyed(this);
}

VmInstance* VmFilterScripts::SlotInstance(int slot) const {
    if (slot < 0 || slot >= kMaxFilterScripts) return nullptr;
    return slots_[static_cast<size_t>(slot)].inst;
}

const char* VmFilterScripts::SlotName(int slot) const {
    if (slot < 0 || slot >= kMaxFilterScripts) return "";
    return slots_[static_cast<size_t>(slot)].name;
}

// Only occupied slots match, so a freed slot's cleared name never does; the first match or -1 is
// returned.
int VmFilterScripts::FindName(const char* name) const {
    for (int slot = 0; slot < kMaxFilterScripts; ++slot) {
        const Slot& s = slots_[static_cast<size_t>(slot)];
        if (s.inst != nullptr && std::strcmp(s.name, name) == 0) return slot;
    }
    return -1;
}

template <class LoadImage>
bool VmFilterScripts::LoadInto(const char* name, LoadImage&& loadImage, bool logFailure) {
    if (FindName(name) >= 0) {
        lastNote_ = "a filterscript of that name is loaded already";
        return false;
    }
    // The lowest free slot is taken: with slots 0 and 2 in use, the script lands in slot 1.
    int slot = -1;
    for (int i = 0; i < kMaxFilterScripts; ++i) {
        if (slots_[static_cast<size_t>(i)].inst == nullptr) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        lastNote_ = "no free filterscript slot";
        return false;
    }

    VmInstance* inst = new VmInstance{};
    // On a load error the instance is deleted and no slot is touched.
    if (const int err = loadImage(inst); err != VM_ERR_NONE) {
        if (logFailure) LogPrintf("Failed to load '%s.vmb' filterscript.", name);
        lastNote_ = ScriptErrorName(err);
        delete inst;
        return false;
    }
    char file[kMaxNameLength + 32];
    std::snprintf(file, sizeof file, "filterscripts/%s.vmb", name);
    // Loaded all the same, as it always was (its slot and name stay the operator's to reload); the
    // start's count leaves it out.
    const bool runs = BindScriptNatives(inst, env_, file);

    Slot& s = slots_[static_cast<size_t>(slot)];
    s.inst = inst;
    s.ref = RegisterLiveScript(inst, ScriptKind::FilterScript, slot, file);
    s.publics.Fill(inst);
    s.unloading = false;
    // The name is in place before the script's first public runs, so a load or unload by name
    // from inside OnFilterScriptInit sees this script (no second copy under the same name).
    std::snprintf(s.name, sizeof s.name, "%s", name);
    // count_ rises only here and falls only in UnloadSlot, so it equals the number of slots with
    // an instance.
    ++count_;

    int32_t ignored = 0;
    RunScriptPublic(s.ref, FindScriptPublic(inst, kOnFilterScriptInit.name), ignored);
    // After the public: a load it asked for has its own note.
    lastNote_ = runs ? "" : "natives not registered, so none of its code can run";
    return true;
}

bool VmFilterScripts::LoadFilterScript(const char* name) {
    lastNote_.clear();
    if (!ValidName(name)) {
        lastNote_ = "no name, or one longer than 254 characters";
        return false;
    }
    char path[VmFilterScripts::kMaxNameLength + 32];
    std::snprintf(path, sizeof path, "filterscripts/%s.vmb", name);
    // Checked before the file is opened, so a full host touches no file; LoadInto searches for a
    // free slot again.
    if (count_ >= kMaxFilterScripts) {
        lastNote_ = "no free filterscript slot";
        return false;
    }
    // A FIFO or a device where the file should be is refused unopened: opening one for reading
    // could wait for ever.
    const RegularFile file = OpenRegularFile(path);
    if (file.fd < 0) {
        lastNote_ = file.failure;
        return false;
    }
    ::close(file.fd);
    return LoadInto(
        name, [&path](VmInstance* inst) { return LoadScriptFromFile(inst, path); }, true);
}

int VmFilterScripts::LoadFilterScriptFromMemory(const char* name, const void* image) {
    // SIZE_MAX is passed as the length, so this overload sets no bound of its own.
    return LoadFilterScriptFromMemory(name, image, SIZE_MAX);
}

int VmFilterScripts::LoadFilterScriptFromMemory(const char* name, const void* image, size_t length) {
    lastNote_.clear();
    // These refusals leave lastNote_ empty; only LoadInto writes a note on this path.
    if (!ValidName(name) || image == nullptr) return 0;
    if (count_ >= kMaxFilterScripts) return 0;
    const bool ok = LoadInto(
        name, [image, length](VmInstance* inst) { return LoadScriptFromMemory(inst, image, length); }, false);
    return ok ? 1 : 0;
}

void VmFilterScripts::UnloadSlot(int slot) {
    if (slot < 0 || slot >= kMaxFilterScripts) return;
    Slot& s = slots_[static_cast<size_t>(slot)];
    // A second unload of the same slot from inside its exit public would run that public again and
    // again; the one under way finishes the job.
    if (s.inst == nullptr || s.unloading) return;
    s.unloading = true;
    const ScriptRef ref = s.ref;
    int32_t ignored = 0;
    RunScriptPublic(ref, FindScriptPublic(s.inst, kOnFilterScriptExit.name), ignored);

    // By now the exit public has run with the script still registered; its timers and registration
    // go next, the slot is emptied and counted out, and the instance is released last.
    VmInstance* inst = s.inst;
    env_.RemoveScriptTimers(inst);
    UnregisterLiveScript(inst);
    s.inst = nullptr;
    s.ref = ScriptRef{};
    s.publics.Clear();
    s.name[0] = '\0';
    s.unloading = false;
    --count_;
    ReleaseUnloadedScript(inst, env_, ScriptCleanupOrder::DatabaseLast, DeleteInstance);
}

int VmFilterScripts::UnloadFilterScript(const char* name) {
    const int slot = name != nullptr ? FindName(name) : -1;
    if (slot < 0) {
        lastNote_ = "no filterscript of that name is loaded";
        return 0;
    }
    // An unload by name from inside the script's own exit public is refused with a note, where
    // UnloadSlot alone would return silently.
    if (slots_[static_cast<size_t>(slot)].unloading) {
        lastNote_ = "it is being unloaded already";
        return 0;
    }
    UnloadSlot(slot);
    return 1;
}

void VmFilterScripts::UnloadAll() {
    // Free slots and slots already unloading return at once.
    for (int slot = 0; slot < kMaxFilterScripts; ++slot) UnloadSlot(slot);
}

int32_t VmFilterScripts::CallPublic(const char* name) {
    if (name == nullptr) return 0;
    int32_t resultCell = 0;
    // resultCell is shared across slots, so each script that runs passes its value on; a free slot
    // or a failed run returns false and gives the dispatcher no result from that slot.
    return DispatchFilterScriptSlots(FsRule::StopAtZero, 0, [&](int slot, int32_t& r) {
        const Slot& s = slots_[static_cast<size_t>(slot)];
        if (s.inst == nullptr) return false;
        if (!RunScriptPublic(s.ref, FindScriptPublic(s.inst, name), resultCell)) return false;
        r = resultCell;
        return true;
    });
}

// One override per entry of VELT_SCRIPT_CALLBACKS: the args list becomes a tuple that is unpacked
// into Dispatch with the matching ScriptCallback.
#define VELT_X(name, params, args, fsInit, fsRule, gmInit, gmKind, doc)                       \
    int32_t VmFilterScripts::name params {                                                    \
        return std::apply([this](auto... a) { return Dispatch(ScriptCallback::name, a...); }, \
                          std::make_tuple args);                                              \
    }
VELT_SCRIPT_CALLBACKS(VELT_X)
#undef VELT_X

}  // namespace velt
