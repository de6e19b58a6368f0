// The script author's reference against what the server binds: every native of every table a
// script load binds appears in docs/scripting.md and really binds, and so does every public the
// hosts raise (the callback table's, and the filterscript's own load and unload publics).
// (tests/tools checks that the file is what velt-reference prints now.)

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/hosts/ScriptHostEnv.h"
#include "server/natives/DatabaseNatives.h"
#include "server/runtime/ScriptCallbacks.h"
#include "server/vm/ScriptLoader.h"
#include "server/vm/VmImageBuilder.h"
#include "server/vm/VmOpcodes.h"

namespace velt::test {
namespace {

std::string ReadReference() {
    std::ifstream in(VELT_DOCS_DIR "/scripting.md", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The database natives, registered as the game server's environment does.
class DatabaseEnv : public ScriptHostEnv {
public:
    void RegisterDatabaseNatives(VmInstance* inst) override { velt::RegisterDatabaseNatives(inst); }
};

TEST(ScriptingReference, NamesEveryNativeAScriptIsBoundToAndEveryCallback) {
    const std::string reference = ReadReference();
    ASSERT_FALSE(reference.empty()) << "no " VELT_DOCS_DIR "/scripting.md";
    size_t natives = 0;
    for (const ScriptNativeLibrary& library : ScriptNativeLibraries()) {
        for (const DocumentedNative& row : library.rows) {
            ++natives;
            EXPECT_NE(reference.find("| `" + std::string(row.name) + "("), std::string::npos)
                << row.name << " of " << library.name << " is missing from docs/scripting.md";
        }
    }
    EXPECT_GE(natives, ScriptNativeCount() + DatabaseNativeRows().size());
    // Every public a host raises: the dispatch table's, and those it runs in one script alone.
    std::vector<const char*> callbacks;
    for (const ScriptCallbackInfo& callback : kScriptCallbacks) callbacks.push_back(callback.name);
    for (const ScriptOwnPublicInfo& own : kFilterScriptOwnPublics) callbacks.push_back(own.name);
    for (const char* name : callbacks) {
        EXPECT_NE(reference.find("| `" + std::string(name) + "("), std::string::npos)
            << name << " is missing from docs/scripting.md";
    }
}

TEST(ScriptingReference, EveryListedNativeBindsInAScriptLoad) {
    VmImageBuilder builder;
    builder.Label("main");
    builder.Op(OP_HALT, 0);
    builder.SetMain("main");
    std::vector<std::string> names;
    for (const ScriptNativeLibrary& library : ScriptNativeLibraries()) {
        for (const DocumentedNative& row : library.rows) {
            builder.AddNative(row.name);
            names.push_back(row.name);
        }
    }
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(builder.Build(image, &error)) << error;

    VmInstance inst{};
    ASSERT_EQ(LoadScriptFromMemory(&inst, image.data(), image.size()), 0);
    DatabaseEnv env;
    BindScriptNatives(&inst, env, "reference.vmb");
    EXPECT_FALSE(LogUnregisteredNatives(&inst, "reference.vmb")) << "a listed native is not bound";
    ReleaseUnloadedScript(&inst, env, ScriptCleanupOrder::DatabaseLast, nullptr);
}

}  // namespace
}  // namespace velt::test
