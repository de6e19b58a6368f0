// Plugins as the server loads them: real shared objects built from tests/script/plugins, opened by
// the plugin manager, told of a filterscript's load and release by the real filterscript host, and
// ticked; a native a plugin registers is called by the filterscript.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/console/Console.h"
#include "server/game/PluginManager.h"
#include "server/hosts/FilterScriptHost.h"
#include "tests/script/HostTestUtil.h"

namespace velt::test {
namespace {

// Both the probe's dlopen and the expected failure lines for absent.so build on this path, so it
// must match the path the manager opens.
std::string PluginPath(const std::string& name) { return std::string(VELT_TEST_PLUGIN_DIR) + "/" + name; }

// Keeps a plugin library mapped after the manager has closed it, to read what it recorded.
class PluginProbe {
public:
    // RTLD_NOLOAD makes dlopen succeed only if the manager has already mapped the library; it then
    // adds a reference that keeps the library mapped past the manager's dlclose. The probe must
    // therefore be built after LoadConfigured and before UnloadAll, or Events answers "(not
    // loaded)".
    PluginProbe(const std::string& name, const char* symbol) {
        handle_ = dlopen(PluginPath(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle_ != nullptr) events_ = reinterpret_cast<const char* (*)()>(dlsym(handle_, symbol));
    }
    // Drops only the reference taken by the constructor; the library unmaps once the manager has
    // closed it too.
    ~PluginProbe() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    // A copy would dlclose the same handle a second time.
    PluginProbe(const PluginProbe&) = delete;
    PluginProbe& operator=(const PluginProbe&) = delete;
    // Calls the plugin's exported recorder, which answers its events joined by commas in the order
    // they happened.
    std::string Events() const { return events_ != nullptr ? events_() : "(not loaded)"; }

private:
    void* handle_ = nullptr;
    const char* (*events_)() = nullptr;
};

// Hands the manager to the filterscript host as its plugin hooks, so loading or releasing a
// filterscript reaches the plugins.
class PluginEnv : public ScriptHostEnv {
public:
    explicit PluginEnv(PluginManager& plugins) : plugins_(plugins) {}
    ScriptPluginHooks& Plugins() override { return plugins_; }

private:
    // Held by reference: the manager must outlive this environment.
    PluginManager& plugins_;
};

class PluginsTest : public ::testing::Test {
protected:
    // Sets the console variable "plugins" to the space-separated names; the manager loads them
    // from the test plugin directory in the order listed.
    void LoadConfigured(const char* names) {
        console_.AddStringVariable("plugins", 0, names);
        plugins_.LoadFromConfig(console_, VELT_TEST_PLUGIN_DIR);
    }
    // Matches a whole captured log line exactly, not a part of one.
    static bool Logged(const std::string& line) {
        const auto& lines = LogCapture::Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    ScriptDir dir_;
    LogCapture log_;
    Console console_;
    PluginManager plugins_;
};

TEST_F(PluginsTest, RecorderHearsLoadScriptTicksAndUnloadInOrderAndItsNativeRuns) {
    dir_.Install("plugin_user", "filterscripts", "user");
    LoadConfigured("recorder.so");
    ASSERT_EQ(plugins_.Count(), 1u);
    PluginProbe recorder("recorder.so", "RecorderEvents");
    PluginEnv env(plugins_);
    {
        // The host lives in an inner block so it is gone before UnloadAll, which puts VmUnload
        // ahead of Unload in the recorded events.
        VmFilterScripts fs(env);
        ASSERT_TRUE(fs.LoadFilterScript("user"));
        // The public answers 42 while the recorder logs "native 21", so the plugin's native ran
        // during the script call.
        EXPECT_EQ(fs.CallPublic("Twice"), 42);
        plugins_.ProcessTick();
        plugins_.ProcessTick();
        EXPECT_EQ(fs.UnloadFilterScript("user"), 1);
    }
    plugins_.UnloadAll();
    EXPECT_EQ(plugins_.Count(), 0u);
    // Read after UnloadAll, which works only because the probe still holds the library.
    EXPECT_EQ(recorder.Events(), "Load,VmLoad,native 21,ProcessTick,ProcessTick,VmUnload,Unload");
    // The log function of the data table reaches the server's log.
    EXPECT_TRUE(Logged("[recorder] loaded"));
}

// Stderr is captured only around loading, so the string holds only the refusal messages.
TEST_F(PluginsTest, EachLoadingRuleRefusesWithItsLineAndTheRestLoadInOrder) {
    testing::internal::CaptureStderr();
    LoadConfigured("recorder.so newer.so refuses.so noload.so absent.so ticks.so");
    const std::string said = testing::internal::GetCapturedStderr();
    // Only recorder.so and ticks.so load; each of the other four fails with its own lines, and
    // loading goes on with the next name.
    EXPECT_EQ(plugins_.Count(), 2u);
    const std::vector<std::string> expected = {
        "",
        "Server Plugins",
        "--------------",
        " Loading plugin: recorder.so",
        "[recorder] loaded",
        "  Loaded.",
        " Loading plugin: newer.so",
        "  Unsupported version - This plugin requires version 221.",
        "  Failed.",
        " Loading plugin: refuses.so",
        "  Failed.",
        " Loading plugin: noload.so",
        "  Plugin does not conform to architecture: it does not export Load.",
        "  Failed.",
        " Loading plugin: absent.so",
        "  Failed (" + PluginPath("absent.so") +
            ": cannot open shared object file: No such file or directory)",
        " Loading plugin: ticks.so",
        "  Loaded.",
        " Loaded 2 plugins.\n",
    };
    // The whole log is compared in order, so an extra, missing or moved line fails the test.
    EXPECT_EQ(LogCapture::Lines(), expected);
    // The server runs on without them: each refusal is said where an operator sees it at once.
    EXPECT_EQ(said,
              "Unable to load plugin 'newer.so': it requires interface version 221, this server has 220.\n"
              "Unable to load plugin 'refuses.so': its Load refused to start it.\n"
              "Unable to load plugin 'noload.so': it does not export Load, so it is no plugin.\n"
              "Unable to load plugin 'absent.so': " +
                  PluginPath("absent.so") + ": cannot open shared object file: No such file or directory.\n");
}

// ticks.so is listed first, so it loads before recorder.so.
TEST_F(PluginsTest, FlagsDecideWhoHearsScriptsAndTicksAndUnloadMayBeMissing) {
    dir_.Install("plugin_user", "filterscripts", "user");
    LoadConfigured("ticks.so recorder.so");
    ASSERT_EQ(plugins_.Count(), 2u);
    PluginProbe ticks("ticks.so", "VariantEvents");
    PluginEnv env(plugins_);
    {
        VmFilterScripts fs(env);
        ASSERT_TRUE(fs.LoadFilterScript("user"));
        plugins_.ProcessTick();
    }
    plugins_.UnloadAll();
    // Ticks only: its VmLoad and VmUnload exports are never looked up, and it has no Unload.
    EXPECT_EQ(ticks.Events(), "Load,ProcessTick");
}

// With no game server attached, only the nine listed data words are filled and every other word
// stays null.
TEST(PluginTables, ListedWordsAreFilledAndEveryOtherWordIsNull) {
    PluginManager plugins;
    void* const* data = plugins.DataTable();
    const std::vector<size_t> dataWords = {0, 16, 17, 18, 225, 226, 227, 228, 229};
    for (size_t i = 0; i < plugin::kDataTableWords; ++i) {
        const bool listed = std::find(dataWords.begin(), dataWords.end(), i) != dataWords.end();
        EXPECT_EQ(data[i] != nullptr, listed) << "data word " << i;
    }
    // The data word at kDataVmFunctions points at the manager's own machine function table.
    EXPECT_EQ(data[plugin::kDataVmFunctions], static_cast<const void*>(plugins.VmFunctionTable()));
    void* const* vm = plugins.VmFunctionTable();
    for (size_t i = 0; i < plugin::kVmFunctionWords; ++i)
        EXPECT_EQ(vm[i] != nullptr, i >= 3 && i <= 39) << "function slot " << i;
    EXPECT_EQ(vm[plugin::kVmRegister], reinterpret_cast<void*>(&vm_Register));
    EXPECT_EQ(vm[plugin::kVmStrLen], reinterpret_cast<void*>(&vm_StrLen));

    // Without a game server the script calls answer 0 and the objects are null.
    EXPECT_EQ(plugin::Word<plugin::CallPublicFn>(data, plugin::kDataCallFilterScriptPublic)("OnAny"), 0);
    // Word casts the data word to the given function type, and the call is made on it directly.
    EXPECT_EQ(plugin::Word<plugin::CallPublicFn>(data, plugin::kDataCallGameModePublic)("OnAny"), 0);
    EXPECT_EQ(plugin::Word<plugin::GetObjectFn>(data, plugin::kDataGetGameServer)(), nullptr);
    EXPECT_EQ(plugin::Word<plugin::GetObjectFn>(data, plugin::kDataGetNetServer)(), nullptr);
    EXPECT_EQ(plugin::Word<plugin::UnloadFilterScriptFn>(data, plugin::kDataUnloadFilterScript)("x"), 0);
}

}  // namespace
}  // namespace velt::test
