/*
 * Binds natives to each script load, lists the same native tables for the scripting reference, and
 * takes a script apart after its unload. BindScriptNatives and ScriptNativeLibraries follow one
 * order: the machine's five libraries, the server's natives, then the database natives.
 * ReleaseUnloadedScript hands its whole teardown to ReleaseScriptWhenIdle, so the teardown may run
 * after the caller has returned.
 */
#include "server/hosts/ScriptHostEnv.h"

#include "server/console/Log.h"
#include "server/natives/DatabaseNatives.h"
#include "server/natives/ScriptNatives.h"
#include "server/runtime/ScriptIdentity.h"
#include "server/vm/ScriptLoader.h"
#include "server/vm/vmlib.h"

namespace velt {

bool BindScriptNatives(VmInstance* inst, ScriptHostEnv& env, const char* file) {
    vm_AttachCoreLib(inst);
    vm_AttachFloatLib(inst);
    vm_AttachStringLib(inst);
    vm_AttachFileLib(inst);
    vm_AttachTimeLib(inst);
    RegisterScriptNatives(inst);
    env.RegisterDatabaseNatives(inst);
    env.Plugins().VmLoad(inst);
    // LogUnregisteredNatives reports the natives still unbound once every table, plugins included,
    // has had its turn, so a native a plugin supplies is not reported.
    return !LogUnregisteredNatives(inst, file, &LogError);
}

std::vector<ScriptNativeLibrary> ScriptNativeLibraries() {
    std::vector<ScriptNativeLibrary> libraries = {
        {"CoreLibrary", vm_CoreLibNatives()},     {"FloatLibrary", vm_FloatLibNatives()},
        {"StringLibrary", vm_StringLibNatives()}, {"FileLibrary", vm_FileLibNatives()},
        {"TimeLibrary", vm_TimeLibNatives()},
    };
    // The server's native families come after the machine's libraries and before the database
    // rows, in the same place RegisterScriptNatives holds in BindScriptNatives; plugin natives are
    // not listed.
    for (const ScriptNativeFamily& family : ScriptNativeFamilies())
        libraries.push_back({family.name, family.rows});
    libraries.push_back({"DatabaseNatives", DatabaseNativeRows()});
    return libraries;
}

void ReleaseUnloadedScript(VmInstance* inst, ScriptHostEnv& env, ScriptCleanupOrder order,
                           void (*deleteInstance)(VmInstance*)) {
    // The teardown may run later, after this function has returned, so the lambda captures plain
    // values and a pointer; the environment must outlive the deferred release.
    ScriptHostEnv* e = &env;
    ReleaseScriptWhenIdle(inst, [inst, e, order, deleteInstance] {
        // Plugins hear of the unload while the script is still whole: a zeroed record would tell
        // them nothing about which of their per-script data to drop.
        e->Plugins().VmUnload(inst);
        // VmUnload comes first, while the record is still whole, so plugins can tell which
        // per-script data to drop.
        FreeScript(inst);
        // The order argument decides only where the database clean-up falls relative to the five
        // library detaches.
        if (order == ScriptCleanupOrder::DatabaseFirst) e->DatabaseNativesCleanup(inst);
        vm_DetachTimeLib(inst);
        vm_DetachFileLib(inst);
        vm_DetachStringLib(inst);
        vm_DetachFloatLib(inst);
        vm_DetachCoreLib(inst);
        if (order == ScriptCleanupOrder::DatabaseLast) e->DatabaseNativesCleanup(inst);
        // A null deleteInstance leaves the record to the caller.
        if (deleteInstance != nullptr) deleteInstance(inst);
    });
}

}  // namespace velt
