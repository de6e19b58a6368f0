// The parameter-count rule of the machine's libraries, which is the server's natives' own: a call
// short of what a native needs (or, for the natives of a fixed count, beyond it) does not reach
// the native. It returns the native's failure value, the run goes on, and the script log says
// "SCRIPT: Bad parameter count (given < needed): name". Silent made-up results (a cosine of 0 for
// a call without its angle mode) and run-time errors for the same fault are both gone.

#include "server/vm/NativeCountCheck.h"
#include "server/vm/ScriptLoader.h"
#include "tests/vm/lib_fixture.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace velt::libtest {
namespace {

using Lines = std::vector<std::string>;

Lines& Logged() {
    static Lines lines;
    return lines;
}

void Capture(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    Logged().push_back(line);
}

std::string ShortLine(int given, int needed, const char* native) {
    return "SCRIPT: Bad parameter count (" + std::to_string(given) + " < " + std::to_string(needed) +
           "): " + native;
}

cell n_Ignore(VmInstance*, const cell*) { return 0; }

class CountRule : public ::testing::Test {
protected:
    void SetUp() override {
        Logged().clear();
        SetScriptLogFunction(&Capture);
    }
    void TearDown() override { SetScriptLogFunction(nullptr); }
};

class FiveLibraries : public CountRule {
protected:
    void SetUp() override {
        CountRule::SetUp();
        AttachFiveLibraries(s);
    }
    void TearDown() override {
        DetachFiveLibraries(s);
        CountRule::TearDown();
    }
    Script s{"lib_all"};
};

// Each native of the five libraries a script is bound to, called one argument short: a default in
// its declaration is what a compiler pushes, so every declared argument is needed.
TEST_F(FiveLibraries, EveryNativeCalledShortReturnsItsFailureAndIsNamed) {
    int checked = 0;
    for (std::span<const DocumentedNative> rows :
         {vm_CoreLibNatives(), vm_FloatLibNatives(), vm_StringLibNatives(), vm_FileLibNatives(),
          vm_TimeLibNatives()}) {
        for (const DocumentedNative& row : rows) {
            const int needed = DeclaredArgs(row.params);
            if (needed == 0) continue;
            SCOPED_TRACE(row.name);
            Logged().clear();
            EXPECT_EQ(s.call(row.name, std::vector<cell>(size_t(needed - 1), 0)),
                      (Outcome{VM_ERR_NONE, row.failure}));
            EXPECT_EQ(Logged(), Lines{ShortLine(needed - 1, needed, row.name)});
            ++checked;
        }
    }
    EXPECT_GT(checked, 60);
}

// The calls that used to give a made-up value: the same natives with all their arguments work.
TEST_F(FiveLibraries, ShortFloatCallsAreRefusedWhereFullOnesAnswer) {
    const cell zero = fbits(0.0f);
    EXPECT_EQ(s.call("floatcos", {zero}), (Outcome{VM_ERR_NONE, 0}));
    EXPECT_EQ(s.call("floatsin", {fbits(90.0f)}), (Outcome{VM_ERR_NONE, 0}));
    EXPECT_EQ(s.call("floatlog", {fbits(100.0f)}), (Outcome{VM_ERR_NONE, 0}));
    EXPECT_EQ(Logged(),
              (Lines{ShortLine(1, 2, "floatcos"), ShortLine(1, 2, "floatsin"), ShortLine(1, 2, "floatlog")}));

    Logged().clear();
    EXPECT_EQ(bitsf(s.call("floatcos", {zero, 0}).value), 1.0f);
    EXPECT_EQ(bitsf(s.call("floatsin", {fbits(90.0f), 1}).value), 1.0f);
    EXPECT_EQ(bitsf(s.call("floatlog", {fbits(100.0f), fbits(10.0f)}).value), 2.0f);
    EXPECT_EQ(Logged(), Lines{});
}

// A string native called short used to end the run (error 10); now it fails like any other.
TEST_F(FiveLibraries, ShortCallsLeaveTheRunGoing) {
    const cell a = s.unpacked("a"), b = s.unpacked("b");
    EXPECT_EQ(s.call("strcmp", {a, b}), (Outcome{VM_ERR_NONE, 0}));
    EXPECT_EQ(s.call("strfind", {a, b}), (Outcome{VM_ERR_NONE, -1}));
    EXPECT_EQ(s.call("strcmp", {a, b, 0, 1}), (Outcome{VM_ERR_NONE, -1}));
    EXPECT_EQ(Logged(), (Lines{ShortLine(2, 4, "strcmp"), ShortLine(2, 4, "strfind")}));
}

// The time natives of a fixed count refuse more arguments too, with the other line.
TEST_F(FiveLibraries, FixedCountNativesRefuseExtraArguments) {
    const cell out = s.alloc({-1, -1, -1, -1});
    EXPECT_EQ(s.call("getdate", {out, out + 4, out + 8, out + 12}), (Outcome{VM_ERR_NONE, 0}));
    EXPECT_EQ(s.call("tickcount", {out, out + 4}), (Outcome{VM_ERR_NONE, 0}));
    EXPECT_EQ(s.read(out, 4), (std::vector<cell>{-1, -1, -1, -1}));
    EXPECT_EQ(Logged(), (Lines{"SCRIPT: Bad parameter count (4 > 3): getdate",
                               "SCRIPT: Bad parameter count (2 > 1): tickcount"}));
}

// The console and datagram libraries read the count for the arguments they give a default: only
// what comes before those is needed.
TEST_F(CountRule, ConsoleAndDatagramNativesNeedWhatHasNoDefault) {
    Script console("lib_console");
    ASSERT_EQ(console.loadError, VM_ERR_NONE);
    const VmNativeEntry got[] = {{"Got", n_Ignore}, {nullptr, nullptr}};
    vm_AttachConsoleLib(&console.vm);
    ASSERT_EQ(vm_Register(&console.vm, got, -1), VM_ERR_NONE);
    EXPECT_EQ(console.call("console", {80}), (Outcome{VM_ERR_NONE, 0}));
    EXPECT_EQ(console.call("setattr", {}), (Outcome{VM_ERR_NONE, 0}));
    vm_DetachConsoleLib(&console.vm);

    Script dgram("lib_dgram");
    ASSERT_EQ(dgram.loadError, VM_ERR_NONE);
    const VmNativeEntry gotData[] = {{"GotString", n_Ignore}, {"GotPacket", n_Ignore}, {nullptr, nullptr}};
    ASSERT_EQ(vm_AttachDGramLib(&dgram.vm), VM_ERR_NOTFOUND);
    ASSERT_EQ(vm_Register(&dgram.vm, gotData, -1), VM_ERR_NONE);
    EXPECT_EQ(dgram.call("listenport", {}), (Outcome{VM_ERR_NONE, 0}));
    EXPECT_EQ(dgram.call("sendpacket", {0}), (Outcome{VM_ERR_NONE, 0}));
    vm_DetachDGramLib(&dgram.vm);

    EXPECT_EQ(Logged(), (Lines{ShortLine(1, 2, "console"), ShortLine(0, 1, "listenport"),
                               ShortLine(1, 2, "sendpacket")}));
}

}  // namespace
}  // namespace velt::libtest
