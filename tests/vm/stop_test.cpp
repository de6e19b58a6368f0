// A stop request (vm_RequestStop) ends a run at its next call, backward jump or return: every
// jump, branch, call and return of the instruction set, every fused instruction that jumps back
// and every pass of a fused loop, with fused and plain code, in frames with checked and unchecked
// local accesses. No loop or recursion, a compiler's or one made of returns to addresses the script
// pushed itself, outlives the request.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "VmTestUtil.h"

namespace velt {
namespace {

using test::codeCell;
using test::PlainLoads;
using test::Vm;

std::atomic<bool> g_looping{false};

// Called once by every test loop right before it starts to go round.
cell Looping(VmInstance*, const cell*) {
    g_looping = true;
    return 0;
}
const VmNativeEntry kNatives[] = {{"looping", Looping}, {nullptr, nullptr}};

// Runs public "f" while another thread asks for the stop once the loop goes round. A run that
// never stops ends the test program instead of hanging it.
int RunAndStop(Vm& vm) {
    g_looping = false;
    std::atomic<bool> returned{false};
    std::thread stopper([&returned] {
        while (!g_looping && !returned) std::this_thread::yield();
        // A few passes first, so the request meets the loop itself, not the way into it.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        vm_RequestStop();
        for (int ms = 0; !returned; ++ms) {
            if (ms > 30000) {
                std::fprintf(stderr, "a run went on 30 s after the stop request\n");
                std::abort();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    cell ret = 0;
    const int err = vm.call("f", {}, &ret);
    returned = true;
    stopper.join();
    vm_ClearStop();
    return err;
}

// A loop around `ops` in public "f": locals a [frm-4] and b [frm-8], c [frm-12], an eight-cell
// array from [frm-44]; the native "looping", then the sequence at "head". Its last instruction's
// jump goes back to the head (to "away" in a probe, which returns 1); any earlier jump leaves to
// "done" (returns 0). Operands: LOAD.S.PRI a, LOAD.S.ALT b, constants b, STOR.S.PRI and INC.S c
// (so a loop never changes its own condition), ADDR.ALT b (element 0 is b, 1 is a) or the array
// (`storeArray`), BOUNDS 1 or 7.
struct Loop {
    std::vector<int> ops;
    cell a = 0, b = 0;
    bool probe = false;
    bool checkedFrame = false;  // an unreachable far frame operand keeps the checked handlers
    bool storeArray = false;
};

struct Built {
    std::vector<uint8_t> image;
    uint32_t head = 0;
};

Built build(const Loop& l) {
    VmImageBuilder b;
    b.Label("f");
    b.Op(OP_PROC);
    for (cell v : {l.a, l.b, cell(0)}) b.Op(OP_PUSH_C, v);
    for (int i = 0; i < 8; ++i) b.Op(OP_PUSH_C, 0);
    b.Op(OP_PUSH_C, 0);
    b.Op(OP_SYSREQ_C, "looping");
    b.Op(OP_STACK, 4);
    Built out;
    out.head = b.CodeHere();
    b.Label("head");
    for (size_t i = 0; i < l.ops.size(); ++i) {
        const int op = l.ops[i];
        const bool last = i + 1 == l.ops.size();
        switch (op) {
            case OP_LOAD_S_PRI: b.Op(op, -4); break;
            case OP_LOAD_S_ALT: b.Op(op, -8); break;
            case OP_STOR_S_PRI:
            case OP_INC_S: b.Op(op, -12); break;
            case OP_CONST_ALT:
            case OP_CONST_PRI:
            case OP_ADD_C: b.Op(op, l.b); break;
            case OP_ADDR_ALT: b.Op(op, l.storeArray ? -44 : -8); break;
            case OP_BOUNDS: b.Op(op, l.storeArray ? 7 : 1); break;
            case OP_JREL: b.Op(op, -12); break;  // after a NOP: back to the head
            case OP_SWITCH: b.Op(op, "table"); break;
            default:
                if (OpcodeInfo(op).operand == VmOperand::Code)
                    b.Op(op, !last ? "done" : l.probe ? "away" : "head");
                else
                    b.Op(op);
        }
    }
    b.Op(OP_ZERO_PRI);
    b.Op(OP_HALT, 0);
    b.Label("done");
    b.Op(OP_ZERO_PRI);
    b.Op(OP_HALT, 0);
    b.Label("away");
    b.Op(OP_CONST_PRI, 1);
    b.Op(OP_HALT, 0);
    if (std::find(l.ops.begin(), l.ops.end(), OP_SWITCH) != l.ops.end()) {
        b.Label("table");
        b.CaseTable("head");  // no records: the default
    }
    if (l.checkedFrame) b.Op(OP_LOAD_S_PRI, 0x40000000);
    b.Op(OP_HALT, 0);
    b.AddPublic("f", "f");
    out.image = test::build(b);
    return out;
}

// The sequence with locals that keep it going round: the first of a few pairs for which a probe
// run takes the closing jump, or false. A sequence that ends in a jump it always takes and has no
// other goes round whatever the locals.
bool pickGoingRound(Loop& l) {
    const auto jumps = [](int op) { return op == OP_JREL || OpcodeInfo(op).operand == VmOperand::Code; };
    const int last = l.ops.back();
    if ((last == OP_JUMP || last == OP_JREL || last == OP_SWITCH) &&
        std::none_of(l.ops.begin(), l.ops.end() - 1, jumps))
        return true;
    const std::pair<cell, cell> pairs[] = {{0, 0}, {0, 1}, {1, 0}};
    for (auto [a, b] : pairs) {
        Loop probe = l;
        probe.a = a;
        probe.b = b;
        probe.probe = true;
        Vm vm(build(probe).image, kNatives);
        cell ret = 0;
        if (vm.err != VM_ERR_NONE || vm.call("f", {}, &ret) != VM_ERR_NONE || ret != 1) continue;
        l.a = a;
        l.b = b;
        return true;
    }
    return false;
}

void load(Vm& vm, const std::vector<uint8_t>& image, bool fused) {
    if (fused) {
        vm.load(image, kNatives);
        return;
    }
    PlainLoads plain;
    vm.load(image, kNatives);
}

// The start of public "f" in a hand-built image: a call of the native "looping" without
// arguments, so that the stop request waits for what follows.
void beginLoopingPublic(VmImageBuilder& b) {
    b.Label("f");
    b.Op(OP_PROC);
    b.Op(OP_PUSH_C, 0);
    b.Op(OP_SYSREQ_C, "looping");
    b.Op(OP_STACK, 4);
}

// Runs `check` on the image loaded with fused code and with the code of its file.
template <class Check>
void withBothLoads(const std::vector<uint8_t>& image, Check&& check) {
    for (bool fused : {true, false}) {
        Vm vm;
        load(vm, image, fused);
        ASSERT_EQ(vm.err, VM_ERR_NONE);
        check(vm, fused ? "fused" : "plain");
    }
}

std::string describe(const std::vector<int>& ops) {
    std::string s;
    for (int op : ops) s += std::string(s.empty() ? "" : "+") + OpcodeInfo(op).name;
    return s;
}

// Runs the loop fused and plain, in both kinds of frame. With `token` (not -1) the loader must put
// that fused instruction at its head, or (`leftPlain`) must not.
void expectStops(Loop l, int token, bool leftPlain = false) {
    const std::string what = describe(l.ops);
    ASSERT_TRUE(pickGoingRound(l)) << what << ": no locals make it go round";
    for (bool checked : {false, true}) {
        for (bool fused : {true, false}) {
            l.checkedFrame = checked;
            const Built built = build(l);
            Vm vm;
            load(vm, built.image, fused);
            ASSERT_EQ(vm.err, VM_ERR_NONE) << what;
            if (fused && token >= 0) {
                EXPECT_EQ(codeCell(vm.inst, built.head) == token, !leftPlain) << what;
            }
            EXPECT_EQ(RunAndStop(vm), VM_ERR_EXIT)
                << what << (fused ? ", fused" : ", plain") << (checked ? ", checked frame" : "");
        }
    }
}

TEST(VmStop, EveryJumpAndBranchOfTheInstructionSetStops) {
    // INC.S at the head: the jump back runs the step of a `for` loop itself.
    std::vector<std::vector<int>> loops = {
        {OP_NOP, OP_JUMP},   {OP_INC_S, OP_NOP, OP_JUMP},      {OP_NOP, OP_JREL},
        {OP_NOP, OP_SWITCH}, {OP_LOAD_S_PRI, OP_NOP, OP_JZER}, {OP_LOAD_S_PRI, OP_NOP, OP_JNZ}};
    // The NOP keeps the loads and the branch apart: no fused form covers them.
    for (int jcc = OP_JEQ; jcc <= OP_JSGEQ; ++jcc)
        loops.push_back({OP_LOAD_S_PRI, OP_LOAD_S_ALT, OP_NOP, jcc});
    for (const std::vector<int>& ops : loops) {
        Loop l;
        l.ops = ops;
        expectStops(l, -1);
    }
}

TEST(VmStop, SctrlSixBackToTheHeadStops) {
    VmImageBuilder b;
    beginLoopingPublic(b);
    b.Label("head");
    b.Op(OP_CONST_PRI, "head");
    b.Op(OP_SCTRL, 6);
    b.Op(OP_HALT, 0);
    b.AddPublic("f", "f");
    Vm vm(test::build(b), kNatives);
    ASSERT_EQ(vm.err, VM_ERR_NONE);
    EXPECT_EQ(RunAndStop(vm), VM_ERR_EXIT);
}

// A loop without a jump or a call: each pass returns to the address it pushed, its own start.
TEST(VmStop, ALoopOfReturnsStops) {
    for (int ret : {OP_RET, OP_RETN}) {
        VmImageBuilder b;
        beginLoopingPublic(b);
        b.Label("head");
        if (ret == OP_RETN) b.Op(OP_PUSH_C, 0);  // no arguments to drop
        b.Op(OP_PUSH_C, "head");
        b.Op(OP_LCTRL, 5);  // this frame again
        b.Op(OP_PUSH_PRI);
        b.Op(ret);
        b.AddPublic("f", "f");
        withBothLoads(test::build(b), [ret](Vm& vm, const char* how) {
            EXPECT_EQ(RunAndStop(vm), VM_ERR_EXIT) << OpcodeInfo(ret).name << ", " << how;
        });
    }
}

// Each fused form that jumps, closing the loop with its own jump. The forms with a conditional
// jump have no stop point of their own, so the loader leaves them plain where they jump back; the
// ones ending in JUMP stay fused and stop. Run plain, the same sequences go through the
// interpreter's predicted followers (a comparison and its zero test, INC.S and JUMP, the element
// access chain).
TEST(VmStop, EveryFusedInstructionThatJumpsBackStops) {
    int fused = 0, plain = 0;
    for (int token = kVmFusedFirst; token < OPF_END; ++token) {
        const VmFusedInfo& f = FusedOpcodeInfo(token);
        const int last = f.ops[f.count - 1];
        if (f.loop || OpcodeInfo(last).operand != VmOperand::Code) continue;
        ++(last == OP_JUMP ? fused : plain);
        Loop l;
        l.ops.assign(f.ops, f.ops + f.count);
        expectStops(l, token, last != OP_JUMP);
    }
    EXPECT_EQ(fused, 2);
    EXPECT_GT(plain, 40);
}

// A recursion without a loop in it, fib(n) = fib(n - 1) + fib(n - 2) for n >= 2, runs for ages at
// n = 60: its calls stop it (its branches go forward and stay fused).
TEST(VmStop, ARunawayRecursionStopsAtItsCalls) {
    VmImageBuilder b;
    b.Label("fib");
    b.Op(OP_PROC);
    b.Op(OP_LOAD_S_PRI, 12);
    b.Op(OP_CONST_ALT, 2);
    b.Op(OP_JSGEQ, "recurse");
    b.Op(OP_RETN);
    b.Label("recurse");
    for (cell step : {-1, -2}) {
        b.Op(OP_LOAD_S_PRI, 12);
        b.Op(OP_ADD_C, step);
        b.Op(OP_PUSH_PRI);
        b.Op(OP_PUSH_C, 4);
        b.Op(OP_CALL, "fib");
        b.Op(OP_PUSH_PRI);
    }
    b.Op(OP_POP_PRI);
    b.Op(OP_POP_ALT);
    b.Op(OP_ADD);
    b.Op(OP_RETN);
    beginLoopingPublic(b);
    b.Op(OP_PUSH_C, 60);
    b.Op(OP_PUSH_C, 4);
    b.Op(OP_CALL, "fib");
    b.Op(OP_RETN);
    b.AddPublic("f", "f");
    withBothLoads(test::build(b),
                  [](Vm& vm, const char* how) { EXPECT_EQ(RunAndStop(vm), VM_ERR_EXIT) << how; });
}

// The whole-loop forms run their passes without a dispatch: each pass is a stop point of its own.
// The condition's locals never change (the body and the step write c), so only the stop ends them.
TEST(VmStop, EveryFusedLoopStopsWithinItsPasses) {
    int forms = 0;
    for (int token = kVmFusedFirst; token < OPF_END; ++token) {
        const VmFusedInfo& f = FusedOpcodeInfo(token);
        if (!f.loop) continue;
        const bool anyCompare = f.anyCompareAt >= 0;
        for (int cmp = 0; cmp < (anyCompare ? 10 : 1); ++cmp) {
            ++forms;
            Loop l;
            l.ops.assign(f.ops, f.ops + f.count);
            if (anyCompare) l.ops[size_t(f.anyCompareAt)] += cmp;
            l.storeArray = anyCompare;
            expectStops(l, token);
        }
    }
    EXPECT_EQ(forms, 30 + 4 * 10);
}

// A call is a stop point too (recursion cannot loop for ever, but a call that runs on after the
// request is code that should not run): both call paths, with the callee's PROC and without.
// A run with no jump and no call ends normally, and once cleared nothing stops any more.
TEST(VmStop, CallsAreStopPointsAndStraightCodeRunsToItsEnd) {
    VmImageBuilder b;
    b.DataLabel("called");
    b.DataCell(0);
    // The predicted PUSH.C and CALL, into a PROC and into anything else, and a CALL of its own.
    for (const char* name : {"withProc", "withoutProc", "bare"}) {
        b.Label(name);
        if (std::string(name) == "bare") {
            b.Op(OP_ZERO_PRI);
            b.Op(OP_PUSH_PRI);
        } else {
            b.Op(OP_PUSH_C, 0);
        }
        b.Op(OP_CALL, std::string(name) == "withProc" ? "withProcCallee" : "withoutProcCallee");
        b.Op(OP_HALT, 0);
    }
    b.Label("withProcCallee");
    b.Op(OP_PROC);
    b.Op(OP_INC, "called");
    b.Op(OP_RETN);
    b.Label("withoutProcCallee");
    b.Op(OP_INC, "called");
    b.Op(OP_RETN);
    b.Label("straight");
    b.Op(OP_CONST_PRI, 7);
    b.Op(OP_HALT, 0);
    const char* const calls[] = {"withProc", "withoutProc", "bare"};
    for (const char* name : calls) b.AddPublic(name, name);
    b.AddPublic("straight", "straight");
    withBothLoads(test::build(b), [&calls](Vm& vm, const char* how) {
        cell* called = vm.addr(0);
        cell ret = 0;
        vm_RequestStop();
        for (const char* name : calls) EXPECT_EQ(vm.call(name, {}, &ret), VM_ERR_EXIT) << how << " " << name;
        EXPECT_EQ(*called, 0) << how;
        EXPECT_EQ(vm.call("straight", {}, &ret), VM_ERR_NONE) << how;
        EXPECT_EQ(ret, 7) << how;
        vm_ClearStop();
        for (const char* name : calls) EXPECT_EQ(vm.call(name, {}, &ret), VM_ERR_NONE) << how << " " << name;
        EXPECT_EQ(*called, 3) << how;
    });
}

}  // namespace
}  // namespace velt
