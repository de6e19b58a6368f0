// The interpreter: token-threaded dispatch (computed goto through a handler table indexed by the
// opcode cell, or by the fused token the loader put at the head of a common sequence; one set of
// tables for fused code and one for code loaded without fusion), registers in locals, and
// containment of every data access inside the script's own block.
//
// What the loader proved (opcode cells, instruction lengths, static targets, case tables, native
// operands, no fall-through past the last instruction) is not checked again here. What a script
// can change at run time is: every data address is checked against the block end (and, for the
// indirect forms the instruction set validates, against the free space between heap and stack);
// pushes stop at the heap, pops at the stack top, and RET, RETN and SCTRL 6 must land on an
// instruction start. Invariant while running: heap_low <= HEA <= STK <= stack_top. The one
// exception: inside a frame that holds every offset the code gives its frame loads, stores and
// increments, those skip a check that could not fail (see uncheckedHandlers).

#include <atomic>
#include <cstring>

#include "server/vm/VmOpcodes.h"
#include "server/vm/vm.h"
#include "server/vm/vm_internal.h"

namespace velt {

using namespace vm_internal;

#ifdef VELT_VM_STEP_BUDGET
namespace vm_internal {
int64_t g_stepBudget = -1;
bool g_runtimeForms = true;
}  // namespace vm_internal
#endif

namespace {

// The stop request (vm_RequestStop). Internal to this file, so the interpreter reaches it with
// one direct compare and no address load.
std::atomic<uint8_t> g_stopRequested{0};
static_assert(std::atomic<uint8_t>::is_always_lock_free, "vm_RequestStop is called from signal handlers");

// Read at every jump and call: one compare of the flag in memory, no register taken from the
// running script's state. The volatile asm runs each time it is reached, never hoisted out of a
// loop.
inline bool StopRequested() {
#if defined(__x86_64__)
    bool requested;
    __asm__ volatile("cmpb $0, %1" : "=@ccne"(requested) : "m"(g_stopRequested));
    return requested;
#else
    return g_stopRequested.load(std::memory_order_relaxed) != 0;
#endif
}

// Where a jump goes instead of its target while a stop is requested: a cell holding the token of
// the stop handler, which ends the run. The jump picks one of two addresses and the dispatch it
// does anyway does the rest: a branch to a shared abort from every jump would cost the hot
// handlers registers, which the compiler then takes from PRI and ALT.
constexpr uint8_t kStopToken = 255;
static_assert(OPF_END <= kStopToken, "the stop token is no instruction or fused token");
alignas(4) constexpr uint8_t kStopCell[4] = {kStopToken, 0, 0, 0};

// Floored division: the remainder takes the sign of the divisor. INT32_MIN / -1 wraps to
// INT32_MIN with remainder 0 instead of trapping.
inline void FloorDiv(cell num, cell den, cell& quot, cell& rem) {
    if (den == -1) {
        quot = cell(0u - ucell(num));
        rem = 0;
        return;
    }
    quot = num / den;
    rem = num % den;
    if (rem != 0 && (rem ^ den) < 0) {
        quot -= 1;
        rem += den;
    }
}

#ifdef VELT_VM_STEP_BUDGET
// One instruction's step, for an instruction run without a dispatch. With none left it is not
// taken: the dispatch that follows stops the run there.
inline bool TakeStep() {
    if (vm_internal::g_stepBudget < 0) return true;
    if (vm_internal::g_stepBudget == 0) return false;
    --vm_internal::g_stepBudget;
    return true;
}
// The steps of `n` instructions run without a dispatch, all or none.
inline bool TakeSteps(int64_t n) {
    if (vm_internal::g_stepBudget < 0) return true;
    if (vm_internal::g_stepBudget < n) return false;
    vm_internal::g_stepBudget -= n;
    return true;
}
#endif
// Two consecutive cells of the code (little-endian like the block).
inline uint64_t LoadPair(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

void vm_RequestStop() { g_stopRequested.store(1, std::memory_order_relaxed); }

void vm_ClearStop() { g_stopRequested.store(0, std::memory_order_relaxed); }

int vm_Exec(VmInstance* inst, cell* retval, int index) {
    // Every run starts here, a callback for every sync packet: the usual state in one test.
    const int32_t flags = inst->flags & (VMF_BROWSE | VMF_NATIVES_READY | VMF_RELOCATED);
    if (__builtin_expect(flags != (VMF_NATIVES_READY | VMF_RELOCATED) || !inst->native_dispatch, 0)) {
        if (flags & VMF_BROWSE) return VM_ERR_NONE;  // opcode cells are their own handler tokens
        inst->error_native = 0;
        if (!inst->native_dispatch) return VM_ERR_CALLBACK;
        if (!(flags & VMF_NATIVES_READY)) return VM_ERR_NOTFOUND;
        return VM_ERR_INIT;
    }
    inst->error_native = 0;

    // For code the loader fused: what it fused is a token, so the plain handlers look for no
    // fused form's sequence (see plainHandlers). Filled on the first run, below.
    static const void* handlers[256];
    // The same, with frame accesses that skip their check: in use while the frame holds every
    // offset the code names for them (VmInstance::uncheckedFrames), where no check could fail.
    static const void* uncheckedHandlers[256];
    // For code loaded without fusion: where a fused form's whole sequence follows, the plain
    // handlers that start one run the form's code.
    static const void* plainHandlers[256];
    static const void* plainUncheckedHandlers[256];

    // Not const: PIN() names them as register operands.
    uint8_t* code = CodeBase(inst);
    uint8_t* data = DataBase(inst);
    cell stp = inst->stack_top;

    cell pri = 0, alt = 0, frame = 0;
    cell hea = inst->heap, stk = inst->stack;
    // The frames that hold every unchecked offset (VmInstance::uncheckedFrames).
    const cell uncheckedLow = inst->uncheckedFrameLow;
    const ucell uncheckedSpan = inst->uncheckedFrameSpan;
    const void* const* const checkedTable = inst->fusedCode ? handlers : plainHandlers;
    const void* const* const uncheckedTable = !inst->uncheckedFrames ? checkedTable
                                              : inst->fusedCode      ? uncheckedHandlers
                                                                     : plainUncheckedHandlers;
    const void* const* table = checkedTable;
    // FRM lives only as the host address of the frame, data + FRM: the frame accesses need that,
    // and one value for both keeps it in a machine register.
    uint8_t* fp = data;
    cell resetHea = hea, resetStk = stk;
    const uint8_t* cip = nullptr;
    int err = VM_ERR_NONE;
    cell nidx = 0;
    // The instance and the result pointer serve only the cold paths (native calls, BREAK, HALT,
    // errors): they wait in the stack frame, so the machine registers go to the hot state.
    VmInstance* volatile coldInst = inst;
    cell* volatile coldRetval = retval;

    if (index >= 0) {
        const uint8_t* const entry = PublicEntry(inst->image, index);
        if (!entry) return VM_ERR_INDEX;
        cip = code + ReadU32(entry);
    } else if (index == VM_EXEC_CONTINUE) {
        frame = inst->frame;
        pri = inst->reg_pri;
        alt = inst->reg_alt;
        resetStk = inst->resume_stack;
        resetHea = inst->resume_heap;
        if (!IsInstructionStart(inst, ucell(inst->cip))) return VM_ERR_MEMACCESS;
        cip = code + inst->cip;
    } else if (index == VM_EXEC_MAIN) {
        cell mainEntry = cell(ReadU32(inst->image + 28));
        if (mainEntry < 0) return VM_ERR_INDEX;
        cip = code + mainEntry;
    } else {
        return VM_ERR_INDEX;
    }
    if (stk > stp) return VM_ERR_STACKLOW;
    if (hea < inst->heap_low) return VM_ERR_HEAPLOW;
    // Either way in, HEA stays below STK with room to spare: VALID relies on it to pass whatever
    // lies below HEA with one compare.
    if (index != VM_EXEC_CONTINUE) {
        const int64_t args = int64_t(inst->pushed_args) * 4;
        if (args < 0 || int64_t(stk) + args > stp) return VM_ERR_STACKLOW;
        if (int64_t(hea) + 64 > int64_t(stk) - 8) return VM_ERR_STACKERR;  // room for the two cells
        resetStk = cell(stk + args);
        inst->pushed_args = 0;
        stk -= 4;
        StoreBlockCell(data + stk, cell(args));
        stk -= 4;
        StoreBlockCell(data + stk, 0);
    } else if (int64_t(hea) + 64 > stk) {
        return VM_ERR_STACKERR;
    }

// FRM, and every change of it: with the handler table that fits the new frame.
#define FRM cell(ucell(reinterpret_cast<uintptr_t>(fp) - reinterpret_cast<uintptr_t>(data)))
#define SET_FRAME(value)                                                                              \
    do {                                                                                              \
        const cell f_ = (value);                                                                      \
        table = ucell(f_) - ucell(uncheckedLow) <= uncheckedSpan ? uncheckedTable : checkedTable;     \
        fp = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(data) + uintptr_t(intptr_t(f_))); \
    } while (0)

#define OPND() LoadBlockCell(cip + 4)
#define INST (static_cast<VmInstance*>(coldInst))  // the instance, from its stack slot
// Pins the hot state to machine registers at every dispatch. Left alone, the compiler keeps the
// frame and the code base in stack slots, and every frame access and every jump pays an extra load.
// The statement is empty: it only says these values live in registers here. The frame goes in as
// an input only: as an in-out operand it cost two register copies at every dispatch.
#define PIN()                                                        \
    __asm__(""                                                       \
            : "+r"(code), "+r"(pri), "+r"(alt), "+r"(stk), "+r"(hea) \
            : "r"(data), "r"(stp), "r"(table), "r"(fp))
#ifdef VELT_VM_STEP_BUDGET
// An exhausted budget stays at 0, so runs that follow (an outer run after a nested one) stop too.
#define NEXT()                                          \
    do {                                                \
        if (g_stepBudget >= 0) {                        \
            if (g_stepBudget == 0) ABORT(VM_ERR_EXIT);  \
            --g_stepBudget;                             \
        }                                               \
        PIN();                                          \
        goto* table[ucell(LoadBlockCell(cip)) & 0xFFu]; \
    } while (0)
#else
#define NEXT()                                          \
    do {                                                \
        PIN();                                          \
        goto* table[ucell(LoadBlockCell(cip)) & 0xFFu]; \
    } while (0)
#endif
#define ABORT(e)       \
    do {               \
        err = (e);     \
        goto abortRun; \
    } while (0)
// A call refused for the native it names (nidx): the error lines name that native.
#define NATIVE_ABORT(e)    \
    do {                   \
        err = (e);         \
        goto nativeFailed; \
    } while (0)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)
#define LIKELY(x) __builtin_expect(!!(x), 1)
// Inside the block: enough for containment, used where the instruction set promises no check.
#define CHK(a) \
    if (UNLIKELY(ucell(a) >= ucell(stp))) ABORT(VM_ERR_MEMACCESS)
// The instruction set's validated access: also refuses the free space between heap and stack.
// With HEA <= STK <= STP the valid addresses are those below HEA and those in [STK, STP): the
// first compare alone passes the globals and the heap, where most arrays live, and only an address
// at or above HEA pays the two bounds of the stack.
#define VALID(a)                                                               \
    if (UNLIKELY(ucell(a) >= ucell(hea)) &&                                    \
        (UNLIKELY(ucell(a) < ucell(stk)) || UNLIKELY(ucell(a) >= ucell(stp)))) \
    ABORT(VM_ERR_MEMACCESS)
#define VALID_BLOCK(a, n)                                                                \
    do {                                                                                 \
        VALID(a);                                                                        \
        const int64_t end_ = int64_t(ucell(a)) + int64_t(ucell(n));                      \
        if (UNLIKELY(end_ > stp || (end_ > hea && end_ < stk))) ABORT(VM_ERR_MEMACCESS); \
    } while (0)
#define PUSH(v)                                              \
    do {                                                     \
        if (UNLIKELY(stk - 4 < hea)) ABORT(VM_ERR_STACKERR); \
        stk -= 4;                                            \
        StoreBlockCell(data + stk, (v));                     \
    } while (0)
#define POP(v)                                               \
    do {                                                     \
        if (UNLIKELY(stk > stp - 4)) ABORT(VM_ERR_STACKLOW); \
        (v) = LoadBlockCell(data + stk);                     \
        stk += 4;                                            \
    } while (0)
#define FRAME(off) ucell(ucell(FRM) + ucell(off))
#define ADD32(a, b) cell(ucell(a) + ucell(b))
#ifdef VELT_VM_STEP_BUDGET
// A fused instruction stands for `n` steps. With fewer left, its head runs alone and the plain
// instructions after it go on, so the run stops exactly where the unfused code would.
#define FUSED(n, head)                           \
    do {                                         \
        if (g_stepBudget >= 0) {                 \
            if (g_stepBudget < (n)-1) goto head; \
            g_stepBudget -= (n)-1;               \
        }                                        \
    } while (0)
#else
#define FUSED(n, head) \
    do {               \
    } while (0)
#endif
// dst = the frame local whose offset is the operand cell at cip + at.
#define LOCAL(dst, at)                                     \
    do {                                                   \
        const ucell a_ = FRAME(LoadBlockCell(cip + (at))); \
        CHK(a_);                                           \
        (dst) = LoadBlockCell(data + a_);                  \
    } while (0)
// dst = the frame local at the operand cell at cip + at, without the check (only inside a frame
// that holds every such offset, see uncheckedHandlers).
#define UNCHECKED_LOCAL(dst, at) (dst) = LoadBlockCell(fp + LoadBlockCell(cip + (at)))
// What the compiler does with an array's address in ALT and an index in PRI, shared by the fused
// forms and the chains of the plain handlers: BOUNDS with its operand at cip + at, then the
// element (LIDX), its address (IDXADDR) or the row of a two-dimensional array (IDXADDR, MOVE.ALT,
// LOAD.I, ADD: the row's cell in the indirection vector holds the distance from that cell to the
// row; ALT keeps the cell's address, as MOVE.ALT leaves it).
#define BOUNDS_AT(at) \
    if (UNLIKELY(ucell(pri) > ucell(LoadBlockCell(cip + (at))))) ABORT(VM_ERR_BOUNDS)
#define ELEMENT_IDXADDR() pri = cell(ucell(alt) + ucell(pri) * 4u)
#define ELEMENT_LIDX()                                 \
    do {                                               \
        const ucell e_ = ucell(alt) + ucell(pri) * 4u; \
        VALID(e_);                                     \
        pri = LoadBlockCell(data + e_);                \
    } while (0)
#define ELEMENT_ROW()                                \
    do {                                             \
        ELEMENT_IDXADDR();                           \
        alt = pri;                                   \
        VALID(pri);                                  \
        pri = ADD32(LoadBlockCell(data + pri), alt); \
    } while (0)
// The comparisons EQ..SGEQ, each with its conditional jump and its condition on PRI and ALT.
#define VELT_CMP(Y)                         \
    Y(EQ, JEQ, pri == alt)                  \
    Y(NEQ, JNEQ, pri != alt)                \
    Y(LESS, JLESS, ucell(pri) < ucell(alt)) \
    Y(LEQ, JLEQ, ucell(pri) <= ucell(alt))  \
    Y(GRTR, JGRTR, ucell(pri) > ucell(alt)) \
    Y(GEQ, JGEQ, ucell(pri) >= ucell(alt))  \
    Y(SLESS, JSLESS, pri < alt)             \
    Y(SLEQ, JSLEQ, pri <= alt)              \
    Y(SGRTR, JSGRTR, pri > alt)             \
    Y(SGEQ, JSGEQ, pri >= alt)
// Every jump that can go backward, every call and every return passes a stop point: a run that
// loops for ever takes such a jump on every pass, one that recurses for ever calls, and one that
// goes round by returning to addresses it pushed itself returns, so a stop request reaches it
// within one pass (see kStopCell).
// A branch, not a select: a conditional move would make the next dispatch wait for the flag's
// load, where a branch that is never taken costs nothing. GCC gets the compare and the branch
// written out; elsewhere the empty volatile statement keeps the compiler from making a select.
#if defined(__x86_64__) && !defined(__clang__)
#define JUMP_TO(target)                                                                             \
    do {                                                                                            \
        __label__ stopped_, jumped_;                                                                \
        __asm__ goto("cmpb $0, %0\n\tjne %l[stopped_]" : : "m"(g_stopRequested) : "cc" : stopped_); \
        cip = (target);                                                                             \
        goto jumped_;                                                                               \
    stopped_:                                                                                       \
        cip = kStopCell;                                                                            \
    jumped_:;                                                                                       \
    } while (0)
#else
#define JUMP_TO(target)                  \
    do {                                 \
        if (UNLIKELY(StopRequested())) { \
            __asm__ volatile("");        \
            cip = kStopCell;             \
        } else {                         \
            cip = (target);              \
        }                                \
    } while (0)
#endif
// A conditional jump whose target is the cell at cip + at; not taken, it goes on at cip + next.
#define BRANCH(cond, at, next)                         \
    do {                                               \
        if (cond)                                      \
            JUMP_TO(code + LoadBlockCell(cip + (at))); \
        else                                           \
            cip += (next);                             \
    } while (0)
// The same without the stop point, for the fused forms the loader makes only where the jump goes
// forward (vm_load.cpp): a loop through one of them closes with a jump that has its own.
#define FORWARD_BRANCH(cond, at, next) cip = (cond) ? code + LoadBlockCell(cip + (at)) : cip + (next)
#define JUMP_IF(cond)       \
    do {                    \
        BRANCH(cond, 4, 8); \
        NEXT();             \
    } while (0)

// Opcode prediction: where the compiler nearly always writes one instruction after another, the
// first handler runs the second inline when it is there, so the pair pays one dispatch. Each
// instruction still runs whole and in order. Fuzz builds count the second one as its own step.
// The follower's opcode cell is read once: it decides the prediction and, when the guess is wrong,
// is the dispatch itself.
// A chain that starts only on the rarer follower looks ahead first: IS(at, op) compares the cell
// at cip + at, takes no step and hints nothing; FOLLOWS then steps as usual. IS_PAIR compares two
// instructions without operands at once.
#define IS(at, op) (LoadBlockCell(cip + (at)) == cell(OP_##op))
#define IS_PAIR(at, a, b) (LoadPair(cip + (at)) == (uint64_t(OP_##a) | uint64_t(OP_##b) << 32))
// In code loaded without fusion, where the whole sequence of a fused form follows, the plain
// handler that starts it runs the form's code: the same code the loader would have fused it into.
// Fuzz builds do so only with the steps for the whole sequence left, so the fused handler never
// hands back to its head. Fused code has none of this in its table: the loader looked for every
// such sequence once, and one it left plain (a jump lands inside) runs instruction by instruction.
// `prefix` is LF_, or LFU_ in a frame whose locals need no check (the LPU_ handlers).
#ifdef VELT_VM_STEP_BUDGET
#define RUN_AS(prefix, form)                                                                               \
    do {                                                                                                   \
        if (g_runtimeForms && (g_stepBudget < 0 || g_stepBudget >= FusedOpcodeInfo(OPF_##form).count - 1)) \
            goto prefix##form;                                                                             \
    } while (0)
#else
#define RUN_AS(prefix, form) goto prefix##form
#endif
// An element access with a local's index, BOUNDS and an element or its address, the index's
// instruction at cip + at: when it is there whole, its form runs it.
#define BOUNDED_ACCESS_AHEAD(prefix, at, form)                                        \
    if (UNLIKELY(IS(at, LOAD_S_PRI) && IS((at) + 8, BOUNDS))) {                       \
        if (IS((at) + 16, LIDX)) RUN_AS(prefix, form##_LIDX);                         \
        if (IS_PAIR((at) + 16, IDXADDR, MOVE_ALT) && IS_PAIR((at) + 24, LOAD_I, ADD)) \
            RUN_AS(prefix, form##_ROW);                                               \
        if (IS((at) + 16, IDXADDR)) RUN_AS(prefix, form##_IDXADDR);                   \
    }
// MAY_FOLLOW is FOLLOWS for a follower that is one of several: no hint either way.
#ifdef VELT_VM_STEP_BUDGET
#define FOLLOWS(c, op) ((c) == cell(OP_##op) && TakeStep())
#define MAY_FOLLOW(c, op) FOLLOWS(c, op)
#define PAIR_FOLLOWS(at, a, b)                                                                     \
    (LoadBlockCell(cip + (at)) == cell(OP_##a) && LoadBlockCell(cip + (at) + 4) == cell(OP_##b) && \
     TakeSteps(2))
#define NEXT_FROM(c) NEXT()
#else
#define FOLLOWS(c, op) __builtin_expect((c) == cell(OP_##op), 1)
#define MAY_FOLLOW(c, op) ((c) == cell(OP_##op))
// Two instructions without operands follow at cip + at, compared as one 8-byte load.
#define PAIR_FOLLOWS(at, a, b) \
    __builtin_expect(LoadPair(cip + (at)) == (uint64_t(OP_##a) | uint64_t(OP_##b) << 32), 1)
#define NEXT_FROM(c)                   \
    do {                               \
        PIN();                         \
        goto* table[ucell(c) & 0xFFu]; \
    } while (0)
#endif

    static const bool tablesReady = ({
        for (const void*& h : handlers) h = &&L_NONE;  // tokens nobody writes: never a wild jump
#define VELT_OP_LABEL(num, id, name, operand) handlers[OP_##id] = &&L_##id;
#define VELT_FUSED_LABEL(id, ...) handlers[OPF_##id] = &&LF_##id;
#define VELT_ACCESS_LABELS(a, i, b) VELT_VM_ACCESS_TOKEN(VELT_FUSED_LABEL, a, i, b)
        VELT_VM_OPCODES(VELT_OP_LABEL)
        VELT_VM_FUSED_LOOPS(VELT_FUSED_LABEL)
        VELT_VM_FUSED_STORE_LOOPS(VELT_FUSED_LABEL)
        VELT_VM_FUSED(VELT_FUSED_LABEL)
        VELT_VM_ACCESS(VELT_ACCESS_LABELS)
#undef VELT_ACCESS_LABELS
#undef VELT_FUSED_LABEL
#undef VELT_OP_LABEL
        handlers[kStopToken] = &&L_STOP;

        std::memcpy(uncheckedHandlers, handlers, sizeof handlers);
        uncheckedHandlers[OP_LOAD_S_PRI] = &&LU_LOAD_S_PRI;
        uncheckedHandlers[OP_LOAD_S_ALT] = &&LU_LOAD_S_ALT;
        uncheckedHandlers[OP_STOR_S_PRI] = &&LU_STOR_S_PRI;
        uncheckedHandlers[OP_INC_S] = &&LU_INC_S;
        uncheckedHandlers[OP_ADD] = &&LU_ADD;
        uncheckedHandlers[OPF_LSS_ADD_SS] = &&LFU_LSS_ADD_SS;
        uncheckedHandlers[OPF_INCS_JUMP] = &&LFU_INCS_JUMP;
        uncheckedHandlers[OPF_LSB_LIDX] = &&LFU_LSB_LIDX;
        uncheckedHandlers[OPF_LSB_IDXADDR] = &&LFU_LSB_IDXADDR;
        uncheckedHandlers[OPF_LSS_ADD_SS_JUMP] = &&LFU_LSS_ADD_SS_JUMP;
        uncheckedHandlers[OPF_LS_ADDC_PUSH] = &&LFU_LS_ADDC_PUSH;
        uncheckedHandlers[OPF_ALSB_STORE_C] = &&LFU_ALSB_STORE_C;
        uncheckedHandlers[OPF_LSB_STORE_C] = &&LFU_LSB_STORE_C;
        uncheckedHandlers[OPF_ALSB_LIDX_JZER] = &&LFU_ALSB_LIDX_JZER;
        uncheckedHandlers[OPF_ALSB_LIDX_JNZ] = &&LFU_ALSB_LIDX_JNZ;
        uncheckedHandlers[OPF_LSB_LIDX_JZER] = &&LFU_LSB_LIDX_JZER;
        uncheckedHandlers[OPF_LSB_LIDX_JNZ] = &&LFU_LSB_LIDX_JNZ;
        uncheckedHandlers[OPF_LS_PUSH] = &&LFU_LS_PUSH;
        uncheckedHandlers[OPF_ADDC_STORE_LS] = &&LFU_ADDC_STORE_LS;
        uncheckedHandlers[OPF_MOVE_LS_STORI] = &&LFU_MOVE_LS_STORI;
#define UNCHECKED_CMP(id, jcc, cond)                                \
    uncheckedHandlers[OPF_LSS_##id##_JZER] = &&LFU_LSS_##id##_JZER; \
    uncheckedHandlers[OPF_LSC_##id##_JZER] = &&LFU_LSC_##id##_JZER; \
    uncheckedHandlers[OPF_LSS_##jcc] = &&LFU_LSS_##jcc;             \
    uncheckedHandlers[OPF_LSC_##jcc] = &&LFU_LSC_##jcc;
        VELT_CMP(UNCHECKED_CMP)
#undef UNCHECKED_CMP
#define UNCHECKED_ACCESS(id, ...) uncheckedHandlers[OPF_##id] = &&LFU_##id;
#define UNCHECKED_ACCESSES(a, i, b) VELT_VM_ACCESS_TOKEN(UNCHECKED_ACCESS, a, i, b)
        VELT_VM_ACCESS(UNCHECKED_ACCESSES)
#undef UNCHECKED_ACCESSES
#undef UNCHECKED_ACCESS

        // Code loaded without fusion: the handlers that start a fused form's sequence look for it.
        std::memcpy(plainHandlers, handlers, sizeof handlers);
        std::memcpy(plainUncheckedHandlers, uncheckedHandlers, sizeof handlers);
        for (const void** t : {plainHandlers, plainUncheckedHandlers}) {
            t[OP_CONST_ALT] = &&LP_CONST_ALT;
            t[OP_ADDR_ALT] = &&LP_ADDR_ALT;
            t[OP_MOVE_ALT] = &&LP_MOVE_ALT;
            t[OP_PUSH_PRI] = &&LP_PUSH_PRI;
            t[OP_LOAD_S_PRI] = &&LP_LOAD_S_PRI;
            t[OP_LOAD_S_ALT] = &&LP_LOAD_S_ALT;
            t[OP_POP_ALT] = &&LP_POP_ALT;
        }
        plainUncheckedHandlers[OP_LOAD_S_PRI] = &&LPU_LOAD_S_PRI;
        plainUncheckedHandlers[OP_LOAD_S_ALT] = &&LPU_LOAD_S_ALT;
        plainUncheckedHandlers[OP_CONST_ALT] = &&LPU_CONST_ALT;
        plainUncheckedHandlers[OP_MOVE_ALT] = &&LPU_MOVE_ALT;
        plainUncheckedHandlers[OP_PUSH_PRI] = &&LPU_PUSH_PRI;
        true;
    });
    (void)tablesReady;
    SET_FRAME(frame);
    NEXT();

L_STOP:
    ABORT(VM_ERR_EXIT);
L_NONE:
L_CALL_PRI:
L_FILE:
L_JUMP_PRI:
L_CASETBL:
    ABORT(VM_ERR_INVINSTR);

L_LOAD_PRI : {
    cell a = OPND();
    CHK(a);
    pri = LoadBlockCell(data + a);
    cip += 8;
    NEXT();
}
L_LOAD_ALT : {
    cell a = OPND();
    CHK(a);
    alt = LoadBlockCell(data + a);
    cip += 8;
    NEXT();
}
// A local is as often a function's result: `return x`.
L_LOAD_S_PRI : {
    ucell a = FRAME(OPND());
    CHK(a);
    pri = LoadBlockCell(data + a);
    const cell n = LoadBlockCell(cip + 8);
    cip += 8;
    if (FOLLOWS(n, RETN)) goto L_RETN;
    NEXT_FROM(n);
}
LP_LOAD_S_PRI : {
    ucell a = FRAME(OPND());
    CHK(a);
    pri = LoadBlockCell(data + a);
    const cell n = LoadBlockCell(cip + 8);
    if (FOLLOWS(n, LOAD_S_ALT)) {
        LOCAL(alt, 12);
        cip += 16;
        NEXT();
    }
    if (MAY_FOLLOW(n, CONST_ALT)) {  // the constant a local is compared with
        alt = LoadBlockCell(cip + 12);
        cip += 16;
        NEXT();
    }
    cip += 8;
    if (FOLLOWS(n, RETN)) goto L_RETN;
    if (MAY_FOLLOW(n, PUSH_PRI)) {  // an argument, or a left operand that waits
        PUSH(pri);
        cip += 4;
        NEXT();
    }
    NEXT_FROM(n);
}
L_LOAD_S_ALT : {
    LOCAL(alt, 4);
    cip += 8;
    NEXT();
}
// An array argument's address, and an element of it (BOUNDS only where it has a declared size).
#define LOAD_S_ALT_AHEAD(prefix)                                                                        \
    if (UNLIKELY(IS(8, LOAD_S_PRI))) {                                                                  \
        const cell e_ = LoadBlockCell(cip + 16);                                                        \
        if (e_ == cell(OP_LIDX)) RUN_AS(prefix, AT_ALN_LIDX);                                           \
        if (e_ == cell(OP_BOUNDS)) {                                                                    \
            if (IS(24, LIDX)) RUN_AS(prefix, AT_ALB_LIDX);                                              \
            if (IS_PAIR(24, IDXADDR, MOVE_ALT) && IS_PAIR(32, LOAD_I, ADD)) RUN_AS(prefix, AT_ALB_ROW); \
            if (IS(24, IDXADDR)) RUN_AS(prefix, AT_ALB_IDXADDR);                                        \
        } else if (e_ == cell(OP_IDXADDR)) {                                                            \
            if (IS_PAIR(20, MOVE_ALT, LOAD_I) && IS(28, ADD)) RUN_AS(prefix, AT_ALN_ROW);               \
            RUN_AS(prefix, AT_ALN_IDXADDR);                                                             \
        }                                                                                               \
    }
// `s += v`: the local added to PRI, and (ADD's follower) the sum stored.
LP_LOAD_S_ALT : {
    LOAD_S_ALT_AHEAD(LF_);
    LOCAL(alt, 4);
    const cell n = LoadBlockCell(cip + 8);
    cip += 8;
    if (MAY_FOLLOW(n, ADD)) goto L_ADD;
    NEXT_FROM(n);
}
L_LREF_PRI : {
    cell a = OPND();
    CHK(a);
    cell b = LoadBlockCell(data + a);
    CHK(b);
    pri = LoadBlockCell(data + b);
    cip += 8;
    NEXT();
}
L_LREF_ALT : {
    cell a = OPND();
    CHK(a);
    cell b = LoadBlockCell(data + a);
    CHK(b);
    alt = LoadBlockCell(data + b);
    cip += 8;
    NEXT();
}
L_LREF_S_PRI : {
    ucell a = FRAME(OPND());
    CHK(a);
    cell b = LoadBlockCell(data + a);
    CHK(b);
    pri = LoadBlockCell(data + b);
    cip += 8;
    NEXT();
}
L_LREF_S_ALT : {
    ucell a = FRAME(OPND());
    CHK(a);
    cell b = LoadBlockCell(data + a);
    CHK(b);
    alt = LoadBlockCell(data + b);
    cip += 8;
    NEXT();
}
L_LOAD_I : {
    VALID(pri);
    pri = LoadBlockCell(data + pri);
    cip += 4;
    NEXT();
}
L_LODB_I : {
    VALID(pri);
    switch (OPND()) {
        case 1: pri = data[pri]; break;
        case 2: {
            uint16_t v;
            std::memcpy(&v, data + pri, 2);
            pri = v;
            break;
        }
        case 4: pri = LoadBlockCell(data + pri); break;
        default: break;
    }
    cip += 8;
    NEXT();
}
// `return k`: a constant in PRI is nearly always a function's result.
L_CONST_PRI : {
    pri = OPND();
    const cell n = LoadBlockCell(cip + 8);
    cip += 8;
    if (FOLLOWS(n, RETN)) goto L_RETN;
    NEXT_FROM(n);
}
L_ADDR_PRI : {
    pri = ADD32(FRM, OPND());
    cip += 8;
    NEXT();
}
L_CONST_ALT : {
    alt = OPND();
    cip += 8;
    NEXT();
}
L_ADDR_ALT : {
    alt = ADD32(FRM, OPND());
    cip += 8;
    NEXT();
}
// An array's address in ALT, global (CONST.ALT) or local (ADDR.ALT), in code loaded without
// fusion: an element access runs as its form; otherwise what the compiler writes after the
// address, the index from a local and BOUNDS, then the rest at `indexed`, runs here in order, each
// instruction that follows as predicted without a dispatch of its own. A constant in ALT is as
// often the right side of a comparison: the chain starts there only with BOUNDS in place.
#define CONST_ALT_AHEAD(prefix)                                                                     \
    if (UNLIKELY(IS(8, LOAD_S_PRI) && IS(16, BOUNDS))) {                                            \
        if (IS_PAIR(24, IDXADDR, MOVE_ALT) && IS_PAIR(32, LOAD_I, ADD)) RUN_AS(prefix, AT_GLB_ROW); \
        if (IS(24, LIDX)) RUN_AS(prefix, AT_GLB_LIDX);                                              \
        alt = OPND();                                                                               \
        goto arrayBase;                                                                             \
    }                                                                                               \
    alt = OPND();                                                                                   \
    cip += 8;                                                                                       \
    NEXT()
LP_CONST_ALT : { CONST_ALT_AHEAD(LF_); }
LPU_CONST_ALT : { CONST_ALT_AHEAD(LFU_); }
#undef CONST_ALT_AHEAD
LP_ADDR_ALT : {
    alt = ADD32(FRM, OPND());
arrayBase:
    cell n = LoadBlockCell(cip + 8);
    if (FOLLOWS(n, LOAD_S_PRI)) {
        LOCAL(pri, 12);
        n = LoadBlockCell(cip + 16);
        if (FOLLOWS(n, BOUNDS)) {
            BOUNDS_AT(20);
            cip += 24;
            goto indexed;
        }
        cip += 16;
        NEXT_FROM(n);
    }
    cip += 8;
    NEXT_FROM(n);
}
// An index in PRI (checked or not) and an array's address in ALT, cip at the next instruction: the
// element (LIDX, and the zero test of `if (a[i])`), its address (IDXADDR, and the store of
// `a[i] = k`) or the row of a two-dimensional array. Reached from the chains of ADDR.ALT, BOUNDS
// and LOAD.S.ALT.
indexed : {
    cell n = LoadBlockCell(cip);
    if (FOLLOWS(n, IDXADDR)) {
        ELEMENT_IDXADDR();
        n = LoadBlockCell(cip + 4);
        if (FOLLOWS(n, MOVE_ALT)) {
            alt = pri;
            n = LoadBlockCell(cip + 8);
            if (FOLLOWS(n, LOAD_I)) {  // the row
                VALID(pri);
                pri = LoadBlockCell(data + pri);
                n = LoadBlockCell(cip + 12);
                if (FOLLOWS(n, ADD)) {
                    pri = ADD32(pri, alt);
                    cip += 16;
                    NEXT();
                }
                cip += 12;
                NEXT_FROM(n);
            }
            if (FOLLOWS(n, CONST_PRI)) {  // `a[i] = k`
                pri = LoadBlockCell(cip + 12);
                n = LoadBlockCell(cip + 16);
                if (FOLLOWS(n, STOR_I)) {
                    VALID(alt);
                    StoreBlockCell(data + alt, pri);
                    cip += 20;
                    NEXT();
                }
                cip += 16;
                NEXT_FROM(n);
            }
            cip += 8;
            NEXT_FROM(n);
        }
        cip += 4;
        NEXT_FROM(n);
    }
    if (FOLLOWS(n, LIDX)) {
        ELEMENT_LIDX();
        n = LoadBlockCell(cip + 4);
        if (FOLLOWS(n, JZER)) {  // `if (a[i])`
            BRANCH(pri == 0, 8, 12);
            NEXT();
        }
        if (FOLLOWS(n, JNZ)) {
            BRANCH(pri != 0, 8, 12);
            NEXT();
        }
        cip += 4;
        NEXT_FROM(n);
    }
    NEXT_FROM(n);
}
L_STOR_PRI : {
    cell a = OPND();
    CHK(a);
    StoreBlockCell(data + a, pri);
    cip += 8;
    NEXT();
}
L_STOR_ALT : {
    cell a = OPND();
    CHK(a);
    StoreBlockCell(data + a, alt);
    cip += 8;
    NEXT();
}
L_STOR_S_PRI : {
    ucell a = FRAME(OPND());
    CHK(a);
    StoreBlockCell(data + a, pri);
    cip += 8;
    NEXT();
}
L_STOR_S_ALT : {
    ucell a = FRAME(OPND());
    CHK(a);
    StoreBlockCell(data + a, alt);
    cip += 8;
    NEXT();
}
L_SREF_PRI : {
    cell a = OPND();
    CHK(a);
    cell b = LoadBlockCell(data + a);
    CHK(b);
    StoreBlockCell(data + b, pri);
    cip += 8;
    NEXT();
}
L_SREF_ALT : {
    cell a = OPND();
    CHK(a);
    cell b = LoadBlockCell(data + a);
    CHK(b);
    StoreBlockCell(data + b, alt);
    cip += 8;
    NEXT();
}
L_SREF_S_PRI : {
    ucell a = FRAME(OPND());
    CHK(a);
    cell b = LoadBlockCell(data + a);
    CHK(b);
    StoreBlockCell(data + b, pri);
    cip += 8;
    NEXT();
}
L_SREF_S_ALT : {
    ucell a = FRAME(OPND());
    CHK(a);
    cell b = LoadBlockCell(data + a);
    CHK(b);
    StoreBlockCell(data + b, alt);
    cip += 8;
    NEXT();
}
L_STOR_I : {
    VALID(alt);
    StoreBlockCell(data + alt, pri);
    cip += 4;
    NEXT();
}
L_STRB_I : {
    VALID(alt);
    switch (OPND()) {
        case 1: data[alt] = uint8_t(pri); break;
        case 2: {
            uint16_t v = uint16_t(pri);
            std::memcpy(data + alt, &v, 2);
            break;
        }
        case 4: StoreBlockCell(data + alt, pri); break;
        default: break;
    }
    cip += 8;
    NEXT();
}
L_LIDX : {
    ucell a = ucell(alt) + ucell(pri) * 4u;
    VALID(a);
    pri = LoadBlockCell(data + a);
    cip += 4;
    NEXT();
}
L_LIDX_B : {
    ucell a = ucell(alt) + (ucell(pri) << (ucell(OPND()) & 31));
    VALID(a);
    pri = LoadBlockCell(data + a);
    cip += 8;
    NEXT();
}
L_IDXADDR : {
    pri = cell(ucell(alt) + ucell(pri) * 4u);
    cip += 4;
    NEXT();
}
L_IDXADDR_B : {
    pri = cell(ucell(alt) + (ucell(pri) << (ucell(OPND()) & 31)));
    cip += 8;
    NEXT();
}
L_ALIGN_PRI : {
    ucell n = ucell(OPND());
    if (n < 4) pri ^= cell(4 - n);
    cip += 8;
    NEXT();
}
L_ALIGN_ALT : {
    ucell n = ucell(OPND());
    if (n < 4) alt ^= cell(4 - n);
    cip += 8;
    NEXT();
}
L_LCTRL : {
    switch (OPND()) {
        case 0: pri = cell(ReadU32(INST->image + 12)); break;
        case 1: pri = cell(ReadU32(INST->image + 16)); break;
        case 2: pri = hea; break;
        case 3: pri = stp; break;
        case 4: pri = stk; break;
        case 5: pri = FRM; break;
        case 6: pri = cell(cip + 8 - code); break;
        default: break;
    }
    cip += 8;
    NEXT();
}
L_SCTRL : {
    switch (OPND()) {
        case 2:
            if (pri < INST->heap_low) ABORT(VM_ERR_HEAPLOW);
            if (pri > stk) ABORT(VM_ERR_STACKERR);
            hea = pri;
            break;
        case 4:
            if (pri > stp) ABORT(VM_ERR_STACKLOW);
            if (pri < hea) ABORT(VM_ERR_STACKERR);
            stk = pri;
            break;
        case 5: SET_FRAME(pri); break;
        case 6:
            if (!IsInstructionStart(INST, ucell(pri))) ABORT(VM_ERR_MEMACCESS);
            JUMP_TO(code + pri);
            NEXT();
        default: break;
    }
    cip += 8;
    NEXT();
}
L_MOVE_PRI : {
    pri = alt;
    cip += 4;
    NEXT();
}
L_MOVE_ALT : {
    alt = pri;
    cip += 4;
    NEXT();
}
// A row's address, or any computed one, and an element of it.
#define MOVE_ALT_AHEAD(prefix)               \
    BOUNDED_ACCESS_AHEAD(prefix, 4, AT_RLB); \
    alt = pri;                               \
    cip += 4;                                \
    NEXT()
LP_MOVE_ALT : { MOVE_ALT_AHEAD(LF_); }
LPU_MOVE_ALT : { MOVE_ALT_AHEAD(LFU_); }
#undef MOVE_ALT_AHEAD
L_XCHG : {
    cell t = pri;
    pri = alt;
    alt = t;
    cip += 4;
    NEXT();
}
L_PUSH_PRI : {
    PUSH(pri);
    cip += 4;
    NEXT();
}
// The address of an array (a row, a computed address) that waits on the stack while the index is
// read, and an element of it.
#define PUSH_PRI_AHEAD(prefix)                                             \
    if (UNLIKELY(IS(4, LOAD_S_PRI) && IS(12, BOUNDS))) {                   \
        if (IS_PAIR(20, POP_ALT, LIDX)) RUN_AS(prefix, AT_PLB_LIDX);       \
        if (IS_PAIR(20, POP_ALT, IDXADDR)) RUN_AS(prefix, AT_PLB_IDXADDR); \
    }                                                                      \
    PUSH(pri);                                                             \
    const cell n_ = LoadBlockCell(cip + 4);                                \
    cip += 4;                                                              \
    if (MAY_FOLLOW(n_, LOAD_I)) goto L_LOAD_I; /* `a[i] += v` */           \
    NEXT_FROM(n_)
LP_PUSH_PRI : { PUSH_PRI_AHEAD(LF_); }
LPU_PUSH_PRI : { PUSH_PRI_AHEAD(LFU_); }
#undef PUSH_PRI_AHEAD
L_PUSH_ALT : {
    PUSH(alt);
    cip += 4;
    NEXT();
}
L_PUSH_R : {
    for (cell n = OPND(); n > 0; --n) PUSH(pri);
    cip += 8;
    NEXT();
}
L_PUSH_C : {
    const cell n = LoadBlockCell(cip + 8);
    if (FOLLOWS(n, CALL)) {  // the size of a call's arguments, then the call
        const uint8_t* const target = code + LoadBlockCell(cip + 12);
        // And nearly always the callee's PROC: with room for all three cells (and PROC's margin
        // above the heap), one check serves them.
        if (LIKELY(int64_t(hea) + 64 <= int64_t(stk) - 12) && FOLLOWS(LoadBlockCell(target), PROC)) {
            StoreBlockCell(data + (stk - 4), OPND());
            StoreBlockCell(data + (stk - 8), cell(cip + 16 - code));
            StoreBlockCell(data + (stk - 12), FRM);
            stk -= 12;
            SET_FRAME(stk);
            JUMP_TO(target + 4);
            NEXT();
        }
        PUSH(OPND());
        PUSH(cell(cip + 16 - code));
        JUMP_TO(target);
        NEXT();
    }
    PUSH(OPND());
    cip += 8;
    NEXT_FROM(n);
}
L_PUSH : {
    cell a = OPND();
    CHK(a);
    PUSH(LoadBlockCell(data + a));
    cip += 8;
    NEXT();
}
L_PUSH_S : {
    ucell a = FRAME(OPND());
    CHK(a);
    PUSH(LoadBlockCell(data + a));
    cip += 8;
    NEXT();
}
L_POP_PRI : {
    POP(pri);
    cip += 4;
    NEXT();
}
L_POP_ALT : {
    POP(alt);
    cip += 4;
    NEXT();
}
// In code loaded without fusion: a left operand or an element's address that waited on the stack
// comes back for the operation or the store it waited for.
LP_POP_ALT : {
    POP(alt);
    const cell n = LoadBlockCell(cip + 4);
    cip += 4;
    if (MAY_FOLLOW(n, ADD)) goto L_ADD;
    if (MAY_FOLLOW(n, SMUL)) goto L_SMUL;
    if (MAY_FOLLOW(n, STOR_I)) goto L_STOR_I;
    NEXT_FROM(n);
}
L_STACK : {
    const int64_t n = int64_t(stk) + OPND();
    alt = stk;
    if (int64_t(hea) + 64 > n) ABORT(VM_ERR_STACKERR);
    if (n > stp) ABORT(VM_ERR_STACKLOW);
    stk = cell(n);
    cip += 8;
    NEXT();
}
L_HEAP : {
    const int64_t n = int64_t(hea) + OPND();
    alt = hea;
    if (n + 64 > stk) ABORT(VM_ERR_STACKERR);
    if (n < INST->heap_low) ABORT(VM_ERR_HEAPLOW);
    hea = cell(n);
    cip += 8;
    NEXT();
}
L_PROC : {
    if (LIKELY(int64_t(hea) + 64 <= int64_t(stk) - 4)) {  // the push and the margin, in one check
        stk -= 4;
        StoreBlockCell(data + stk, FRM);
        SET_FRAME(stk);
        cip += 4;
        NEXT();
    }
    PUSH(FRM);
    if (int64_t(hea) + 64 > stk) ABORT(VM_ERR_STACKERR);
    SET_FRAME(stk);
    cip += 4;
    NEXT();
}
L_RET : {
    cell f, ra;
    POP(f);
    POP(ra);
    if (!IsInstructionStart(INST, ucell(ra))) ABORT(VM_ERR_MEMACCESS);
    SET_FRAME(f);
    JUMP_TO(code + ra);
    NEXT();
}
L_RETN : {
    // The usual case first: the three cells on the stack, read at once.
    if (LIKELY(stk <= stp - 12)) {
        const cell ra = LoadBlockCell(data + stk + 4);
        if (UNLIKELY(!IsInstructionStart(INST, ucell(ra)))) ABORT(VM_ERR_MEMACCESS);
        const int64_t s = int64_t(stk) + 12 + LoadBlockCell(data + stk + 8);
        if (UNLIKELY(s > stp)) ABORT(VM_ERR_STACKLOW);
        if (UNLIKELY(s < hea)) ABORT(VM_ERR_STACKERR);
        SET_FRAME(LoadBlockCell(data + stk));
        stk = cell(s);
        JUMP_TO(code + ra);
        NEXT();
    }
    cell f, ra, n;
    POP(f);
    POP(ra);
    if (!IsInstructionStart(INST, ucell(ra))) ABORT(VM_ERR_MEMACCESS);
    POP(n);
    const int64_t s = int64_t(stk) + n;
    if (s > stp) ABORT(VM_ERR_STACKLOW);
    if (s < hea) ABORT(VM_ERR_STACKERR);
    stk = cell(s);
    SET_FRAME(f);
    JUMP_TO(code + ra);
    NEXT();
}
L_CALL : {
    PUSH(cell(cip + 8 - code));
    JUMP_TO(code + OPND());
    NEXT();
}
// The jump back of a `for` loop lands on its step, INC.S, which then falls into the test: the
// step runs here. The stop point comes first, as the jump's own.
L_JUMP : {
    const uint8_t* const target = code + OPND();
    if (UNLIKELY(StopRequested())) {
        cip = kStopCell;
        NEXT();
    }
    if (UNLIKELY(LoadBlockCell(target) == cell(OP_INC_S)) && FOLLOWS(LoadBlockCell(target), INC_S)) {
        const ucell a = FRAME(LoadBlockCell(target + 4));
        CHK(a);
        StoreBlockCell(data + a, ADD32(LoadBlockCell(data + a), 1));
        cip = target + 8;
        NEXT();
    }
    cip = target;
    NEXT();
}
L_JREL : {
    JUMP_TO(cip + 8 + OPND());
    NEXT();
}
L_JZER:
    JUMP_IF(pri == 0);
L_JNZ:
    JUMP_IF(pri != 0);
#define PLAIN_JCC(cmp, id, cond) L_##id : JUMP_IF(cond);
    VELT_CMP(PLAIN_JCC)
#undef PLAIN_JCC
L_SHL : {
    pri = cell(ucell(pri) << (ucell(alt) & 31));
    cip += 4;
    NEXT();
}
L_SHR : {
    pri = cell(ucell(pri) >> (ucell(alt) & 31));
    cip += 4;
    NEXT();
}
L_SSHR : {
    pri = pri >> (ucell(alt) & 31);
    cip += 4;
    NEXT();
}
L_SHL_C_PRI : {
    pri = cell(ucell(pri) << (ucell(OPND()) & 31));
    cip += 8;
    NEXT();
}
L_SHL_C_ALT : {
    alt = cell(ucell(alt) << (ucell(OPND()) & 31));
    cip += 8;
    NEXT();
}
L_SHR_C_PRI : {
    pri = cell(ucell(pri) >> (ucell(OPND()) & 31));
    cip += 8;
    NEXT();
}
L_SHR_C_ALT : {
    alt = cell(ucell(alt) >> (ucell(OPND()) & 31));
    cip += 8;
    NEXT();
}
L_SMUL:
L_UMUL : {
    pri = cell(ucell(pri) * ucell(alt));
    cip += 4;
    NEXT();
}
L_SDIV : {
    if (alt == 0) ABORT(VM_ERR_DIVIDE);
    FloorDiv(pri, alt, pri, alt);
    cip += 4;
    NEXT();
}
L_SDIV_ALT : {
    if (pri == 0) ABORT(VM_ERR_DIVIDE);
    FloorDiv(alt, pri, pri, alt);
    cip += 4;
    NEXT();
}
L_UDIV : {
    if (alt == 0) ABORT(VM_ERR_DIVIDE);
    ucell q = ucell(pri) / ucell(alt), r = ucell(pri) % ucell(alt);
    pri = cell(q);
    alt = cell(r);
    cip += 4;
    NEXT();
}
L_UDIV_ALT : {
    if (pri == 0) ABORT(VM_ERR_DIVIDE);
    ucell q = ucell(alt) / ucell(pri), r = ucell(alt) % ucell(pri);
    pri = cell(q);
    alt = cell(r);
    cip += 4;
    NEXT();
}
L_ADD : {
    pri = ADD32(pri, alt);
    const cell n = LoadBlockCell(cip + 4);
    if (FOLLOWS(n, STOR_S_PRI)) {
        const ucell a = FRAME(LoadBlockCell(cip + 8));
        CHK(a);
        StoreBlockCell(data + a, pri);
        cip += 12;
        NEXT();
    }
    cip += 4;
    NEXT_FROM(n);
}
L_SUB : {
    pri = cell(ucell(pri) - ucell(alt));
    cip += 4;
    NEXT();
}
L_SUB_ALT : {
    pri = cell(ucell(alt) - ucell(pri));
    cip += 4;
    NEXT();
}
L_AND : {
    pri &= alt;
    cip += 4;
    NEXT();
}
L_OR : {
    pri |= alt;
    cip += 4;
    NEXT();
}
L_XOR : {
    pri ^= alt;
    cip += 4;
    NEXT();
}
L_NOT : {
    pri = pri == 0;
    cip += 4;
    NEXT();
}
L_NEG : {
    pri = cell(0u - ucell(pri));
    cip += 4;
    NEXT();
}
L_INVERT : {
    pri = ~pri;
    cip += 4;
    NEXT();
}
L_ADD_C : {
    pri = ADD32(pri, OPND());
    cip += 8;
    NEXT();
}
L_SMUL_C : {
    pri = cell(ucell(pri) * ucell(OPND()));
    cip += 8;
    NEXT();
}
L_ZERO_PRI : {
    pri = 0;
    const cell n = LoadBlockCell(cip + 4);
    cip += 4;
    if (FOLLOWS(n, RETN)) goto L_RETN;
    NEXT_FROM(n);
}
L_ZERO_ALT : {
    alt = 0;
    cip += 4;
    NEXT();
}
L_ZERO : {
    cell a = OPND();
    CHK(a);
    StoreBlockCell(data + a, 0);
    cip += 8;
    NEXT();
}
L_ZERO_S : {
    ucell a = FRAME(OPND());
    CHK(a);
    StoreBlockCell(data + a, 0);
    cip += 8;
    NEXT();
}
L_SIGN_PRI : {
    if ((pri & 0xFF) >= 0x80) pri |= ~cell(0xFF);
    cip += 4;
    NEXT();
}
L_SIGN_ALT : {
    if ((alt & 0xFF) >= 0x80) alt |= ~cell(0xFF);
    cip += 4;
    NEXT();
}
// A comparison is nearly always followed by the zero test of a condition: the pair pays one dispatch.
#define PLAIN_CMP(id, jcc, cond)               \
    L_##id : {                                 \
        const bool c = (cond);                 \
        pri = c;                               \
        const cell n = LoadBlockCell(cip + 4); \
        if (FOLLOWS(n, JZER)) {                \
            BRANCH(!c, 8, 12);                 \
            NEXT();                            \
        }                                      \
        cip += 4;                              \
        NEXT_FROM(n);                          \
    }
    VELT_CMP(PLAIN_CMP)
#undef PLAIN_CMP
L_EQ_C_PRI : {
    pri = pri == OPND();
    cip += 8;
    NEXT();
}
L_EQ_C_ALT : {
    pri = alt == OPND();
    cip += 8;
    NEXT();
}
L_INC_PRI : {
    pri = ADD32(pri, 1);
    cip += 4;
    NEXT();
}
L_INC_ALT : {
    alt = ADD32(alt, 1);
    cip += 4;
    NEXT();
}
L_INC : {
    cell a = OPND();
    CHK(a);
    StoreBlockCell(data + a, ADD32(LoadBlockCell(data + a), 1));
    cip += 8;
    NEXT();
}
L_INC_S : {
    ucell a = FRAME(OPND());
    CHK(a);
    StoreBlockCell(data + a, ADD32(LoadBlockCell(data + a), 1));
    const cell n = LoadBlockCell(cip + 8);
    if (FOLLOWS(n, JUMP)) {
        JUMP_TO(code + LoadBlockCell(cip + 12));
        NEXT();
    }
    cip += 8;
    NEXT_FROM(n);
}
L_INC_I : {
    CHK(pri);
    StoreBlockCell(data + pri, ADD32(LoadBlockCell(data + pri), 1));
    cip += 4;
    NEXT();
}
L_DEC_PRI : {
    pri = ADD32(pri, -1);
    cip += 4;
    NEXT();
}
L_DEC_ALT : {
    alt = ADD32(alt, -1);
    cip += 4;
    NEXT();
}
L_DEC : {
    cell a = OPND();
    CHK(a);
    StoreBlockCell(data + a, ADD32(LoadBlockCell(data + a), -1));
    cip += 8;
    NEXT();
}
L_DEC_S : {
    ucell a = FRAME(OPND());
    CHK(a);
    StoreBlockCell(data + a, ADD32(LoadBlockCell(data + a), -1));
    cip += 8;
    NEXT();
}
L_DEC_I : {
    CHK(pri);
    StoreBlockCell(data + pri, ADD32(LoadBlockCell(data + pri), -1));
    cip += 4;
    NEXT();
}
L_MOVS : {
    const ucell n = ucell(OPND());
    VALID_BLOCK(pri, n);
    VALID_BLOCK(alt, n);
    std::memmove(data + alt, data + pri, n);
    cip += 8;
    NEXT();
}
L_CMPS : {
    const ucell n = ucell(OPND());
    VALID_BLOCK(pri, n);
    VALID_BLOCK(alt, n);
    const int r = n ? std::memcmp(data + alt, data + pri, n) : 0;
    pri = (r > 0) - (r < 0);
    cip += 8;
    NEXT();
}
L_FILL : {
    const ucell n = ucell(OPND());
    VALID_BLOCK(alt, n);
    for (ucell i = 0; i + 4 <= n; i += 4) StoreBlockCell(data + alt + i, pri);
    cip += 8;
    NEXT();
}
L_HALT : {
    const cell n = OPND();
    cip += 8;
    if (cell* const rv = coldRetval) *rv = pri;
    INST->error_native = 0;  // a nested run's record is not this run's
    INST->reg_pri = pri;
    INST->reg_alt = alt;
    INST->frame = FRM;
    INST->cip = cell(cip - code);
    if (n == VM_ERR_SLEEP) {
        INST->stack = stk;
        INST->heap = hea;
        INST->resume_stack = resetStk;
        INST->resume_heap = resetHea;
        return VM_ERR_SLEEP;
    }
    INST->stack = resetStk;
    INST->heap = resetHea;
    return n;
}
// BOUNDS is only ever written for an index: what follows is the element, its address or the row,
// either at once (the array's address in ALT) or after POP.ALT (the address of a row, or any
// computed one, waited on the stack while the index was read).
L_BOUNDS : {
    if (ucell(pri) > ucell(OPND())) ABORT(VM_ERR_BOUNDS);
    cip += 8;
    const cell n = LoadBlockCell(cip);
    if (FOLLOWS(n, POP_ALT)) {
        POP(alt);
        cip += 4;
    }
    goto indexed;
}
L_SYSREQ_PRI : {
    nidx = pri;
    cip += 4;
    goto nativeCall;
}
L_SYSREQ_C : {
    nidx = OPND();
    cip += 8;
    goto nativeCall;
}
L_LINE:
L_SRANGE : {
    cip += 12;
    NEXT();
}
L_SYMBOL : {
    cip += 8 + ucell(OPND());
    NEXT();
}
L_SWITCH : {
    const uint8_t* t = code + OPND();
    const ucell n = ucell(LoadBlockCell(t + 4));
    const uint8_t* target = code + LoadBlockCell(t + 8);
    for (ucell i = 0; i < n; ++i) {
        if (LoadBlockCell(t + 12 + 8 * i) == pri) {
            target = code + LoadBlockCell(t + 16 + 8 * i);
            break;
        }
    }
    JUMP_TO(target);
    NEXT();
}
L_SWAP_PRI : {
    if (stk > stp - 4) ABORT(VM_ERR_STACKLOW);
    cell t = LoadBlockCell(data + stk);
    StoreBlockCell(data + stk, pri);
    pri = t;
    cip += 4;
    NEXT();
}
L_SWAP_ALT : {
    if (stk > stp - 4) ABORT(VM_ERR_STACKLOW);
    cell t = LoadBlockCell(data + stk);
    StoreBlockCell(data + stk, alt);
    alt = t;
    cip += 4;
    NEXT();
}
L_PUSH_ADR : {
    PUSH(ADD32(FRM, OPND()));
    cip += 8;
    NEXT();
}
L_NOP : {
    cip += 4;
    NEXT();
}
L_SYMTAG : {
    cip += 8;
    NEXT();
}
// A native call patched in place (vm_Callback): the instance's slot is read once, not at every
// field the call saves and reads.
L_SYSREQ_D : {
    VmInstance* const in = INST;
    nidx = OPND();
    cip += 8;
    in->cip = cell(cip - code);
    in->frame = FRM;
    in->heap = hea;
    in->stack = stk;
    if ((stk & 3) != 0 || int64_t(stk) + 4 + int64_t(ucell(LoadBlockCell(data + stk))) > stp)
        NATIVE_ABORT(VM_ERR_MEMACCESS);
    const VmNative native = ucell(nidx) < ucell(in->nativeCount) ? in->nativeTable[nidx] : nullptr;
    if (!native) NATIVE_ABORT(VM_ERR_NOTFOUND);
    // A sleep raised by an earlier call must not make this one sleep too.
    in->error_code = 0;
    pri = native(in, reinterpret_cast<const cell*>(data + stk));
    err = in->error_code;
    if (err != VM_ERR_NONE) {
        if (err == VM_ERR_SLEEP) goto sleepInCall;
        goto nativeFailed;
    }
    if (cip >= code + in->codeSize) ABORT(VM_ERR_MEMACCESS);
    NEXT();
}
L_BREAK : {
    cip += 4;
    if (INST->debug_hook) {
        INST->cip = cell(cip - code);
        INST->frame = FRM;
        INST->heap = hea;
        INST->stack = stk;
        err = INST->debug_hook(INST);
        if (err != VM_ERR_NONE) {
            if (err == VM_ERR_SLEEP) goto sleepInCall;
            goto abortRun;
        }
    }
    if (cip >= code + INST->codeSize) ABORT(VM_ERR_MEMACCESS);
    NEXT();
}

// The unchecked frame accesses (uncheckedHandlers): as their checked forms above, less the check.
// In code loaded without fusion, LPU_LOAD_S_PRI also runs what its pair is most often followed by.
#define UNCHECKED_AT(at) LoadBlockCell(fp + LoadBlockCell(cip + (at)))
LU_LOAD_S_PRI : {
    pri = UNCHECKED_AT(4);
    const cell n = LoadBlockCell(cip + 8);
    cip += 8;
    if (FOLLOWS(n, RETN)) goto L_RETN;
    NEXT_FROM(n);
}
LPU_LOAD_S_PRI : {
    pri = UNCHECKED_AT(4);
    const cell n = LoadBlockCell(cip + 8);
    if (FOLLOWS(n, LOAD_S_ALT)) {
        alt = UNCHECKED_AT(12);
        // The condition of a counted loop, `i <= n` or `i < n`: the comparison and its zero test.
        if (PAIR_FOLLOWS(16, SLEQ, JZER)) {
            pri = pri <= alt;
            BRANCH(!pri, 24, 28);
            NEXT();
        }
        if (PAIR_FOLLOWS(16, ADD, STOR_S_PRI)) {  // `s = a + b`
            pri = ADD32(pri, alt);
            StoreBlockCell(fp + LoadBlockCell(cip + 24), pri);
            cip += 28;
            NEXT();
        }
        if (PAIR_FOLLOWS(16, SLESS, JZER)) {
            pri = pri < alt;
            BRANCH(!pri, 24, 28);
            NEXT();
        }
        cip += 16;
        NEXT();
    }
    if (MAY_FOLLOW(n, CONST_ALT)) {  // the constant a local is compared with
        alt = LoadBlockCell(cip + 12);
        cip += 16;
        NEXT();
    }
    if (FOLLOWS(n, RETN)) {
        cip += 8;
        goto L_RETN;
    }
    if (MAY_FOLLOW(n, PUSH_PRI)) {  // an argument, or a left operand that waits
        PUSH(pri);
        cip += 12;
        NEXT();
    }
    cip += 8;
    NEXT_FROM(n);
}
LU_LOAD_S_ALT : {
    alt = UNCHECKED_AT(4);
    cip += 8;
    NEXT();
}
LPU_LOAD_S_ALT : {
    LOAD_S_ALT_AHEAD(LFU_);
    alt = UNCHECKED_AT(4);
    const cell n = LoadBlockCell(cip + 8);
    cip += 8;
    if (MAY_FOLLOW(n, ADD)) goto LU_ADD;
    NEXT_FROM(n);
}
LU_STOR_S_PRI : {
    StoreBlockCell(fp + OPND(), pri);
    cip += 8;
    NEXT();
}
LU_ADD : {
    pri = ADD32(pri, alt);
    const cell n = LoadBlockCell(cip + 4);
    if (FOLLOWS(n, STOR_S_PRI)) {
        StoreBlockCell(fp + LoadBlockCell(cip + 8), pri);
        cip += 12;
        NEXT();
    }
    cip += 4;
    NEXT_FROM(n);
}
LU_INC_S : {
    uint8_t* const p = fp + OPND();
    StoreBlockCell(p, ADD32(LoadBlockCell(p), 1));
    const cell n = LoadBlockCell(cip + 8);
    if (FOLLOWS(n, JUMP)) {
        JUMP_TO(code + LoadBlockCell(cip + 12));
        NEXT();
    }
    cip += 8;
    NEXT_FROM(n);
}
#undef UNCHECKED_AT
#undef LOAD_S_ALT_AHEAD

// Fused sequences (VELT_VM_FUSED). Each one does exactly what its plain instructions would, in
// their order and with their checks, and leaves PRI and ALT as they would; operands are read
// where the plain instructions keep them.
// Those that read frame locals come also in an unchecked form (LFU_, see uncheckedHandlers).
#define LSS_JCC_AS(prefix, local, id, cond) \
    prefix##LSS_##id : {                    \
        FUSED(3, L_LOAD_S_PRI);             \
        local(pri, 4);                      \
        local(alt, 12);                     \
        FORWARD_BRANCH(cond, 20, 24);       \
        NEXT();                             \
    }
#define LSC_JCC_AS(prefix, local, id, cond) \
    prefix##LSC_##id : {                    \
        FUSED(3, L_LOAD_S_PRI);             \
        local(pri, 4);                      \
        alt = LoadBlockCell(cip + 12);      \
        FORWARD_BRANCH(cond, 20, 24);       \
        NEXT();                             \
    }
#define LSS_JCC(cmp, id, cond)                  \
    LSS_JCC_AS(LF_, LOCAL, id, cond)            \
    LSS_JCC_AS(LFU_, UNCHECKED_LOCAL, id, cond) \
    LSC_JCC_AS(LF_, LOCAL, id, cond)            \
    LSC_JCC_AS(LFU_, UNCHECKED_LOCAL, id, cond)
    VELT_CMP(LSS_JCC)
#undef LSS_JCC
#undef LSS_JCC_AS
#undef LSC_JCC_AS
// The compiler's form of a condition: the comparison leaves 0 or 1 in PRI, then a zero test.
#define LSS_CMP_JZER_AS(prefix, local, id, cond) \
    prefix##LSS_##id##_JZER : {                  \
        FUSED(4, L_LOAD_S_PRI);                  \
        local(pri, 4);                           \
        local(alt, 12);                          \
        pri = (cond);                            \
        FORWARD_BRANCH(pri == 0, 24, 28);        \
        NEXT();                                  \
    }
#define LSC_CMP_JZER_AS(prefix, local, id, cond) \
    prefix##LSC_##id##_JZER : {                  \
        FUSED(4, L_LOAD_S_PRI);                  \
        local(pri, 4);                           \
        alt = LoadBlockCell(cip + 12);           \
        pri = (cond);                            \
        FORWARD_BRANCH(pri == 0, 24, 28);        \
        NEXT();                                  \
    }
#define LSS_CMP_JZER(id, jcc, cond)                  \
    LSS_CMP_JZER_AS(LF_, LOCAL, id, cond)            \
    LSS_CMP_JZER_AS(LFU_, UNCHECKED_LOCAL, id, cond) \
    LSC_CMP_JZER_AS(LF_, LOCAL, id, cond)            \
    LSC_CMP_JZER_AS(LFU_, UNCHECKED_LOCAL, id, cond)
    VELT_CMP(LSS_CMP_JZER)
#undef LSS_CMP_JZER
#undef LSS_CMP_JZER_AS
#undef LSC_CMP_JZER_AS
LF_LS_JZER : {
    FUSED(2, L_LOAD_S_PRI);
    LOCAL(pri, 4);
    FORWARD_BRANCH(pri == 0, 12, 16);
    NEXT();
}
LF_LS_JNZ : {
    FUSED(2, L_LOAD_S_PRI);
    LOCAL(pri, 4);
    FORWARD_BRANCH(pri != 0, 12, 16);
    NEXT();
}
LF_LSS_ADD_SS : {
    FUSED(4, L_LOAD_S_PRI);
    LOCAL(pri, 4);
    LOCAL(alt, 12);
    pri = ADD32(pri, alt);
    const ucell a = FRAME(LoadBlockCell(cip + 24));
    CHK(a);
    StoreBlockCell(data + a, pri);
    cip += 28;
    NEXT();
}
LF_LSA_ADD_SS : {
    FUSED(3, L_LOAD_S_ALT);
    LOCAL(alt, 4);
    pri = ADD32(pri, alt);
    const ucell a = FRAME(LoadBlockCell(cip + 16));
    CHK(a);
    StoreBlockCell(data + a, pri);
    cip += 20;
    NEXT();
}
LF_INCS_JUMP : {
    FUSED(2, L_INC_S);
    const ucell a = FRAME(LoadBlockCell(cip + 4));
    CHK(a);
    StoreBlockCell(data + a, ADD32(LoadBlockCell(data + a), 1));
    JUMP_TO(code + LoadBlockCell(cip + 12));
    NEXT();
}
LFU_LSS_ADD_SS : {
    FUSED(4, L_LOAD_S_PRI);
    UNCHECKED_LOCAL(pri, 4);
    UNCHECKED_LOCAL(alt, 12);
    pri = ADD32(pri, alt);
    StoreBlockCell(fp + LoadBlockCell(cip + 24), pri);
    cip += 28;
    NEXT();
}
LFU_INCS_JUMP : {
    FUSED(2, L_INC_S);
    uint8_t* const p = fp + LoadBlockCell(cip + 4);
    StoreBlockCell(p, ADD32(LoadBlockCell(p), 1));
    JUMP_TO(code + LoadBlockCell(cip + 12));
    NEXT();
}
#define LSB_AS(prefix, local)                                                            \
    prefix##LSB_LIDX : {                                                                 \
        FUSED(4, L_LOAD_S_PRI);                                                          \
        local(pri, 4);                                                                   \
        if (UNLIKELY(ucell(pri) > ucell(LoadBlockCell(cip + 12)))) ABORT(VM_ERR_BOUNDS); \
        alt = ADD32(FRM, LoadBlockCell(cip + 20));                                       \
        const ucell a = ucell(alt) + ucell(pri) * 4u;                                    \
        VALID(a);                                                                        \
        pri = LoadBlockCell(data + a);                                                   \
        cip += 28;                                                                       \
        NEXT();                                                                          \
    }                                                                                    \
    prefix##LSB_IDXADDR : {                                                              \
        FUSED(4, L_LOAD_S_PRI);                                                          \
        local(pri, 4);                                                                   \
        if (UNLIKELY(ucell(pri) > ucell(LoadBlockCell(cip + 12)))) ABORT(VM_ERR_BOUNDS); \
        alt = ADD32(FRM, LoadBlockCell(cip + 20));                                       \
        pri = cell(ucell(alt) + ucell(pri) * 4u);                                        \
        cip += 28;                                                                       \
        NEXT();                                                                          \
    }
    LSB_AS(LF_, LOCAL)
    LSB_AS(LFU_, UNCHECKED_LOCAL)
#undef LSB_AS
// Element accesses (VELT_VM_ACCESS), put together from their parts as the plain instructions run
// them: the array's address into ALT (for P, pushed from PRI: the cell is written, and the stack
// is as it was once POP.ALT takes it back into ALT, where it already is), the index into PRI, its
// BOUNDS, then the element, its address or the row (ELEMENT_LIDX, ELEMENT_IDXADDR, ELEMENT_ROW).
// Each part: what it does, its length in bytes and its instructions; the index and BOUNDS read
// their operands right after the address's instruction.
#define ACCESS_ARRAY_G(local) alt = OPND()
#define ACCESS_ARRAY_L(local) alt = ADD32(FRM, OPND())
#define ACCESS_ARRAY_A(local) local(alt, 4)
#define ACCESS_ARRAY_R(local) alt = pri
#define ACCESS_ARRAY_P(local) \
    PUSH(pri);                \
    alt = pri
#define ACCESS_ARRAY_BYTES_G 8
#define ACCESS_ARRAY_BYTES_L 8
#define ACCESS_ARRAY_BYTES_A 8
#define ACCESS_ARRAY_BYTES_R 4
#define ACCESS_ARRAY_BYTES_P 4
#define ACCESS_HEAD_G L_CONST_ALT
#define ACCESS_HEAD_L L_ADDR_ALT
#define ACCESS_HEAD_A L_LOAD_S_ALT
#define ACCESS_HEAD_R L_MOVE_ALT
#define ACCESS_HEAD_P L_PUSH_PRI
#define ACCESS_INDEX_L(local, at) local(pri, at)
#define ACCESS_INDEX_G(local, at)                  \
    do {                                           \
        const cell g_ = LoadBlockCell(cip + (at)); \
        CHK(g_);                                   \
        pri = LoadBlockCell(data + g_);            \
    } while (0)
#define ACCESS_BOUNDS_B(at) BOUNDS_AT(at)
#define ACCESS_BOUNDS_N(at) \
    do {                    \
    } while (0)
#define ACCESS_BOUNDS_BYTES_B 8
#define ACCESS_BOUNDS_BYTES_N 0
#define ACCESS_POP_P stk += 4
#define ACCESS_POP_G
#define ACCESS_POP_L
#define ACCESS_POP_A
#define ACCESS_POP_R
#define ACCESS_POP_BYTES_P 4
#define ACCESS_POP_BYTES_G 0
#define ACCESS_POP_BYTES_L 0
#define ACCESS_POP_BYTES_A 0
#define ACCESS_POP_BYTES_R 0
#define ACCESS_USE_BYTES_ROW 16
#define ACCESS_USE_BYTES_LIDX 4
#define ACCESS_USE_BYTES_IDXADDR 4
#define ACCESS_FORM(prefix, local, id, a, i, b, use)                                         \
    prefix##id : {                                                                           \
        FUSED(FusedOpcodeInfo(OPF_##id).count, ACCESS_HEAD_##a);                             \
        ACCESS_ARRAY_##a(local);                                                             \
        ACCESS_INDEX_##i(local, ACCESS_ARRAY_BYTES_##a + 4);                                 \
        ACCESS_BOUNDS_##b(ACCESS_ARRAY_BYTES_##a + 12);                                      \
        ACCESS_POP_##a;                                                                      \
        ELEMENT_##use();                                                                     \
        cip += ACCESS_ARRAY_BYTES_##a + 8 + ACCESS_BOUNDS_BYTES_##b + ACCESS_POP_BYTES_##a + \
               ACCESS_USE_BYTES_##use;                                                       \
        NEXT();                                                                              \
    }
#define ACCESS_CHECKED(id, a, i, b, use) ACCESS_FORM(LF_, LOCAL, id, a, i, b, use)
#define ACCESS_UNCHECKED(id, a, i, b, use) ACCESS_FORM(LFU_, UNCHECKED_LOCAL, id, a, i, b, use)
#define ACCESS_FORMS(a, i, b)                     \
    VELT_VM_ACCESS_TOKEN(ACCESS_CHECKED, a, i, b) \
    VELT_VM_ACCESS_TOKEN(ACCESS_UNCHECKED, a, i, b)
    VELT_VM_ACCESS(ACCESS_FORMS)
#undef ACCESS_FORMS
#undef ACCESS_UNCHECKED
#undef ACCESS_CHECKED
#undef ACCESS_FORM
// An element whose index was computed into PRI while the array's address waited on the stack.
LF_BPOP_LIDX : {
    FUSED(3, L_BOUNDS);
    BOUNDS_AT(4);
    POP(alt);
    ELEMENT_LIDX();
    cip += 16;
    NEXT();
}
LF_BPOP_IDXADDR : {
    FUSED(3, L_BOUNDS);
    BOUNDS_AT(4);
    POP(alt);
    ELEMENT_IDXADDR();
    cip += 16;
    NEXT();
}
// The rest of `a[i] = v` and `a[i] += v` once the element's address is in PRI.
#define MOVE_LS_STORI_AS(prefix, local)  \
    prefix##MOVE_LS_STORI : {            \
        FUSED(3, L_MOVE_ALT);            \
        alt = pri;                       \
        local(pri, 8);                   \
        VALID(alt);                      \
        StoreBlockCell(data + alt, pri); \
        cip += 16;                       \
        NEXT();                          \
    }
    MOVE_LS_STORI_AS(LF_, LOCAL)
    MOVE_LS_STORI_AS(LFU_, UNCHECKED_LOCAL)
#undef MOVE_LS_STORI_AS
LF_PUSH_LOADI : {
    FUSED(2, L_PUSH_PRI);
    PUSH(pri);
    VALID(pri);
    pri = LoadBlockCell(data + pri);
    cip += 8;
    NEXT();
}
LF_POP_STORI : {
    FUSED(2, L_POP_ALT);
    POP(alt);
    VALID(alt);
    StoreBlockCell(data + alt, pri);
    cip += 8;
    NEXT();
}
LF_ADDC_LOADI : {
    FUSED(2, L_ADD_C);
    pri = ADD32(pri, OPND());
    VALID(pri);
    pri = LoadBlockCell(data + pri);
    cip += 12;
    NEXT();
}
LF_ADDC_INCI : {
    FUSED(2, L_ADD_C);
    pri = ADD32(pri, OPND());
    CHK(pri);
    StoreBlockCell(data + pri, ADD32(LoadBlockCell(data + pri), 1));
    cip += 12;
    NEXT();
}
#define ADDC_STORE_AS(prefix, local)     \
    prefix##ADDC_STORE_LS : {            \
        FUSED(4, L_ADD_C);               \
        alt = ADD32(pri, OPND());        \
        local(pri, 16);                  \
        VALID(alt);                      \
        StoreBlockCell(data + alt, pri); \
        cip += 24;                       \
        NEXT();                          \
    }
    ADDC_STORE_AS(LF_, LOCAL)
    ADDC_STORE_AS(LFU_, UNCHECKED_LOCAL)
#undef ADDC_STORE_AS
LF_LS_PUSH : {
    FUSED(2, L_LOAD_S_PRI);
    LOCAL(pri, 4);
    PUSH(pri);
    cip += 12;
    NEXT();
}
LFU_LS_PUSH : {
    FUSED(2, L_LOAD_S_PRI);
    UNCHECKED_LOCAL(pri, 4);
    PUSH(pri);
    cip += 12;
    NEXT();
}
// Arguments pushed one after another. Short of room for them all, the plain PUSH.C runs and
// fails where the first push without room would.
LF_PUSHC3 : {
    if (UNLIKELY(stk - 12 < hea)) goto L_PUSH_C;
    FUSED(3, L_PUSH_C);
    StoreBlockCell(data + (stk - 4), OPND());
    StoreBlockCell(data + (stk - 8), LoadBlockCell(cip + 12));
    StoreBlockCell(data + (stk - 12), LoadBlockCell(cip + 20));
    stk -= 12;
    cip += 24;
    NEXT();
}
LF_PUSHC2 : {
    if (UNLIKELY(stk - 8 < hea)) goto L_PUSH_C;
    FUSED(2, L_PUSH_C);
    StoreBlockCell(data + (stk - 4), OPND());
    StoreBlockCell(data + (stk - 8), LoadBlockCell(cip + 12));
    stk -= 8;
    cip += 16;
    NEXT();
}
LF_PUSHS2 : {
    FUSED(2, L_PUSH_S);
    ucell a = FRAME(OPND());
    CHK(a);
    PUSH(LoadBlockCell(data + a));
    a = FRAME(LoadBlockCell(cip + 12));
    CHK(a);
    PUSH(LoadBlockCell(data + a));
    cip += 16;
    NEXT();
}
LF_POP_SMUL : {
    FUSED(2, L_POP_ALT);
    POP(alt);
    pri = cell(ucell(pri) * ucell(alt));
    cip += 8;
    NEXT();
}
// As ADD, with its usual follower.
LF_POP_ADD : {
    FUSED(2, L_POP_ALT);
    POP(alt);
    cip += 4;
    goto L_ADD;
}
// A constant stored into an element, `a[i] = k`: IDXADDR, MOVE.ALT, CONST.PRI and STOR.I after the
// access (`k` at cip + 36). The element's address stays in ALT, as MOVE.ALT leaves it.
#define STORE_C_TAIL()                        \
    alt = cell(ucell(alt) + ucell(pri) * 4u); \
    pri = LoadBlockCell(cip + 36);            \
    VALID(alt);                               \
    StoreBlockCell(data + alt, pri);          \
    cip += 44;                                \
    NEXT()
// A branch on an element, `if (a[i])`: LIDX, then JZER or JNZ (its target at cip + 32).
#define LIDX_JCC_TAIL(cond)                       \
    const ucell a = ucell(alt) + ucell(pri) * 4u; \
    VALID(a);                                     \
    pri = LoadBlockCell(data + a);                \
    FORWARD_BRANCH(cond, 32, 36);                 \
    NEXT()
// The index after ADDR.ALT (ALSB) or before it (LSB), checked against BOUNDS.
#define ALSB_HEAD(local)                      \
    alt = ADD32(FRM, LoadBlockCell(cip + 4)); \
    local(pri, 12);                           \
    if (UNLIKELY(ucell(pri) > ucell(LoadBlockCell(cip + 20)))) ABORT(VM_ERR_BOUNDS)
#define LSB_HEAD(local)                                                              \
    local(pri, 4);                                                                   \
    if (UNLIKELY(ucell(pri) > ucell(LoadBlockCell(cip + 12)))) ABORT(VM_ERR_BOUNDS); \
    alt = ADD32(FRM, LoadBlockCell(cip + 20))
#define ELEMENT_AS(prefix, local) \
    prefix##ALSB_STORE_C : {      \
        FUSED(7, L_ADDR_ALT);     \
        ALSB_HEAD(local);         \
        STORE_C_TAIL();           \
    }                             \
    prefix##LSB_STORE_C : {       \
        FUSED(7, L_LOAD_S_PRI);   \
        LSB_HEAD(local);          \
        STORE_C_TAIL();           \
    }                             \
    prefix##ALSB_LIDX_JZER : {    \
        FUSED(5, L_ADDR_ALT);     \
        ALSB_HEAD(local);         \
        LIDX_JCC_TAIL(pri == 0);  \
    }                             \
    prefix##ALSB_LIDX_JNZ : {     \
        FUSED(5, L_ADDR_ALT);     \
        ALSB_HEAD(local);         \
        LIDX_JCC_TAIL(pri != 0);  \
    }                             \
    prefix##LSB_LIDX_JZER : {     \
        FUSED(5, L_LOAD_S_PRI);   \
        LSB_HEAD(local);          \
        LIDX_JCC_TAIL(pri == 0);  \
    }                             \
    prefix##LSB_LIDX_JNZ : {      \
        FUSED(5, L_LOAD_S_PRI);   \
        LSB_HEAD(local);          \
        LIDX_JCC_TAIL(pri != 0);  \
    }
    ELEMENT_AS(LF_, LOCAL)
    ELEMENT_AS(LFU_, UNCHECKED_LOCAL)
#undef ELEMENT_AS
#undef LSB_HEAD
#undef ALSB_HEAD
#undef LIDX_JCC_TAIL
#undef STORE_C_TAIL
// `s = a + b` as the last statement of a loop body, and the jump back.
LF_LSS_ADD_SS_JUMP : {
    FUSED(5, L_LOAD_S_PRI);
    LOCAL(pri, 4);
    LOCAL(alt, 12);
    pri = ADD32(pri, alt);
    const ucell a = FRAME(LoadBlockCell(cip + 24));
    CHK(a);
    StoreBlockCell(data + a, pri);
    JUMP_TO(code + LoadBlockCell(cip + 32));
    NEXT();
}
LFU_LSS_ADD_SS_JUMP : {
    FUSED(5, L_LOAD_S_PRI);
    UNCHECKED_LOCAL(pri, 4);
    UNCHECKED_LOCAL(alt, 12);
    pri = ADD32(pri, alt);
    StoreBlockCell(fp + LoadBlockCell(cip + 24), pri);
    JUMP_TO(code + LoadBlockCell(cip + 32));
    NEXT();
}
// A call's argument `n + k`.
LF_LS_ADDC_PUSH : {
    FUSED(3, L_LOAD_S_PRI);
    LOCAL(pri, 4);
    pri = ADD32(pri, LoadBlockCell(cip + 12));
    PUSH(pri);
    cip += 20;
    NEXT();
}
LFU_LS_ADDC_PUSH : {
    FUSED(3, L_LOAD_S_PRI);
    UNCHECKED_LOCAL(pri, 4);
    pri = ADD32(pri, LoadBlockCell(cip + 12));
    PUSH(pri);
    cip += 20;
    NEXT();
}
LF_MOVE_CONST_STORI : {
    FUSED(3, L_MOVE_ALT);
    alt = pri;
    pri = LoadBlockCell(cip + 8);
    VALID(alt);
    StoreBlockCell(data + alt, pri);
    cip += 16;
    NEXT();
}
LF_LSS : {
    FUSED(2, L_LOAD_S_PRI);
    LOCAL(pri, 4);
    LOCAL(alt, 12);
    cip += 16;
    NEXT();
}

// Whole counted loops (VELT_VM_FUSED_LOOPS). The condition has `hb` bytes; the body's operands
// follow at fixed places after it. Every frame address the loop touches is fixed while it runs
// (FRM does not change inside), so they are checked once on entry; when one of them lies outside
// the block the plain instructions run instead and raise the error exactly where it falls. The
// plain sequence's own reads and writes, in its order, make aliased locals come out alike.
//
// Fuzz builds count every instruction and end a run exactly where the plain code would: there a
// pass of the loop is one dispatch, the condition one fused step and the body and step another.
#ifdef VELT_VM_STEP_BUDGET
#define LOOP_BODY_STEPS(hb)     \
    if (g_stepBudget >= 0) {    \
        if (g_stepBudget < 6) { \
            cip = h + (hb);     \
            NEXT();             \
        }                       \
        g_stepBudget -= 6;      \
    }
#define LOOP_AGAIN() \
    JUMP_TO(h);      \
    NEXT()
#else
#define LOOP_BODY_STEPS(hb)
// The closing JUMP of a pass, without a dispatch; its stop point all the same.
#define LOOP_AGAIN()                 \
    if (UNLIKELY(StopRequested())) { \
        cip = kStopCell;             \
        NEXT();                      \
    }                                \
    continue
#endif
// `loadN` sets ALT from the condition's second instruction; `leave` is true when the loop ends,
// with PRI and ALT as the condition left them; the exit target is the cell at h + exitAt. One copy
// per comparison: each works out its own frame addresses, so each gets registers of its own.
#define LOOP_FORM(label, steps, hb, exitAt, checkN, loadN, leave)                                      \
    label : {                                                                                          \
        const uint8_t* const h = cip;                                                                  \
        const ucell ai = FRAME(LoadBlockCell(h + 4));                                                  \
        const cell kn = LoadBlockCell(h + 12);                                                         \
        const ucell an = FRAME(kn);                                                                    \
        const ucell ab = FRAME(LoadBlockCell(h + (hb) + 4));                                           \
        const ucell ac = FRAME(LoadBlockCell(h + (hb) + 12));                                          \
        const ucell as = FRAME(LoadBlockCell(h + (hb) + 24));                                          \
        const ucell ak = FRAME(LoadBlockCell(h + (hb) + 32));                                          \
        const ucell top = ucell(stp);                                                                  \
        if (UNLIKELY((ai >= top) | ((checkN) && an >= top) | (ab >= top) | (ac >= top) | (as >= top) | \
                     (ak >= top)))                                                                     \
            goto L_LOAD_S_PRI;                                                                         \
        FUSED(steps, L_LOAD_S_PRI);                                                                    \
        (void)an;                                                                                      \
        const uint8_t* const out = code + LoadBlockCell(h + (exitAt));                                 \
        for (;;) {                                                                                     \
            pri = LoadBlockCell(data + ai);                                                            \
            loadN;                                                                                     \
            if (leave) {                                                                               \
                JUMP_TO(out);                                                                          \
                NEXT();                                                                                \
            }                                                                                          \
            LOOP_BODY_STEPS(hb);                                                                       \
            pri = LoadBlockCell(data + ab);                                                            \
            alt = LoadBlockCell(data + ac);                                                            \
            pri = ADD32(pri, alt);                                                                     \
            StoreBlockCell(data + as, pri);                                                            \
            StoreBlockCell(data + ak, ADD32(LoadBlockCell(data + ak), 1));                             \
            LOOP_AGAIN();                                                                              \
        }                                                                                              \
    }
#define LOOP_LSS_CMP_JZER(id, jcc, cond) \
    LOOP_FORM(LL_LSS_##id##_JZER, 4, 28, 24, true, alt = LoadBlockCell(data + an), (pri = (cond)) == 0)
#define LOOP_LSC_CMP_JZER(id, jcc, cond) \
    LOOP_FORM(LL_LSC_##id##_JZER, 4, 28, 24, false, alt = kn, (pri = (cond)) == 0)
#define LOOP_LSS_JCC(cmp, id, cond) \
    LOOP_FORM(LL_LSS_##id, 3, 24, 20, true, alt = LoadBlockCell(data + an), (cond))
    VELT_CMP(LOOP_LSS_CMP_JZER)
    VELT_CMP(LOOP_LSC_CMP_JZER)
    VELT_CMP(LOOP_LSS_JCC)
#undef LOOP_LSS_CMP_JZER
#undef LOOP_LSC_CMP_JZER
#undef LOOP_LSS_JCC
#undef LOOP_FORM
// The loop forms' tokens: which comparison the condition makes (the cell at cip + 16 in both
// forms, EQ..SGEQ or JEQ..JSGEQ as the loader fused it) picks the copy.
#define LOOP_COPY(first, label)                                         \
    {                                                                   \
        static const void* const copies[] = {VELT_CMP(label)};          \
        const ucell k_ = ucell(LoadBlockCell(cip + 16)) - ucell(first); \
        if (UNLIKELY(k_ >= 10)) ABORT(VM_ERR_INVINSTR);                 \
        goto* copies[k_];                                               \
    }
#define LSS_JZER_LABEL(id, jcc, cond) &&LL_LSS_##id##_JZER,
#define LSC_JZER_LABEL(id, jcc, cond) &&LL_LSC_##id##_JZER,
#define LSS_JCC_LABEL(id, jcc, cond) &&LL_LSS_##jcc,
LF_LOOP_LSS_CMP_JZER:
    LOOP_COPY(OP_EQ, LSS_JZER_LABEL)
LF_LOOP_LSC_CMP_JZER:
    LOOP_COPY(OP_EQ, LSC_JZER_LABEL)
LF_LOOP_LSS_JCC:
    LOOP_COPY(OP_JEQ, LSS_JCC_LABEL)
#undef LSS_JCC_LABEL
#undef LSC_JZER_LABEL
#undef LSS_JZER_LABEL
#undef LOOP_COPY
#undef LOOP_BODY_STEPS

// Store loops (VELT_VM_FUSED_STORE_LOOPS): as the counted loops, with the body and step of `a[j]
// = k; j += i` after a condition of `hb` bytes. Which comparison the condition makes is read once
// per entry and picks one of ten copies of the loop. `ja`, `bo`, `ar`: where the body keeps the
// index local, the bound and the array offset (both orders keep the constant at 36).
#ifdef VELT_VM_STEP_BUDGET
#define STORE_LOOP_BODY_STEPS(hb) \
    if (g_stepBudget >= 0) {      \
        if (g_stepBudget < 12) {  \
            cip = h + (hb);       \
            NEXT();               \
        }                         \
        g_stepBudget -= 12;       \
    }
#define STORE_LOOP_AGAIN() LOOP_AGAIN()
#else
#define STORE_LOOP_BODY_STEPS(hb)
// A pass's stop point is its test of the condition: stopped, the way out goes to the stop.
#define STORE_LOOP_AGAIN() continue
#endif
// When the condition tests the index local itself and every element up to the bound is a valid
// address (checked on entry: the free space and the block end do not move inside), a pass reads
// the index once and stores without the address check; otherwise it runs as the plain code. When
// besides the step is `j += d` and no element the loop may store lies over j, the bound n or d
// (so nothing but the step changes them), those three stay in registers: j goes back to its
// local at every pass, as the step's store would put it there.
#define STORE_LOOP_PASSES(hb, cond, leave)                           \
    if (registers) {                                                 \
        cell j = LoadBlockCell(data + aj);                           \
        const cell nv = LoadBlockCell(data + an);                    \
        const cell dv = LoadBlockCell(data + ad);                    \
        for (;;) {                                                   \
            pri = j;                                                 \
            alt = nv;                                                \
            if (leave(cond) || StopRequested()) {                    \
                JUMP_TO(out);                                        \
                NEXT();                                              \
            }                                                        \
            STORE_LOOP_BODY_STEPS(hb);                               \
            if (UNLIKELY(ucell(j) > bound)) ABORT(VM_ERR_BOUNDS);    \
            StoreBlockCell(data + (ucell(base) + ucell(j) * 4u), k); \
            j = ADD32(j, dv);                                        \
            StoreBlockCell(data + aj, j);                            \
            STORE_LOOP_AGAIN();                                      \
        }                                                            \
    }                                                                \
    if (direct) {                                                    \
        for (;;) {                                                   \
            pri = LoadBlockCell(data + aj);                          \
            alt = LoadBlockCell(data + an);                          \
            const cell j = pri;                                      \
            if (leave(cond) || StopRequested()) {                    \
                JUMP_TO(out);                                        \
                NEXT();                                              \
            }                                                        \
            STORE_LOOP_BODY_STEPS(hb);                               \
            if (UNLIKELY(ucell(j) > bound)) ABORT(VM_ERR_BOUNDS);    \
            StoreBlockCell(data + (ucell(base) + ucell(j) * 4u), k); \
            pri = LoadBlockCell(data + ab);                          \
            alt = LoadBlockCell(data + ac);                          \
            pri = ADD32(pri, alt);                                   \
            StoreBlockCell(data + as, pri);                          \
            STORE_LOOP_AGAIN();                                      \
        }                                                            \
    }                                                                \
    for (;;) {                                                       \
        pri = LoadBlockCell(data + ai);                              \
        alt = LoadBlockCell(data + an);                              \
        if (leave(cond) || StopRequested()) {                        \
            JUMP_TO(out);                                            \
            NEXT();                                                  \
        }                                                            \
        STORE_LOOP_BODY_STEPS(hb);                                   \
        pri = LoadBlockCell(data + aj);                              \
        if (UNLIKELY(ucell(pri) > bound)) ABORT(VM_ERR_BOUNDS);      \
        alt = cell(ucell(base) + ucell(pri) * 4u);                   \
        pri = k;                                                     \
        VALID(alt);                                                  \
        StoreBlockCell(data + alt, pri);                             \
        pri = LoadBlockCell(data + ab);                              \
        alt = LoadBlockCell(data + ac);                              \
        pri = ADD32(pri, alt);                                       \
        StoreBlockCell(data + as, pri);                              \
        STORE_LOOP_AGAIN();                                          \
    }
// The compiler's condition leaves 0 or 1 in PRI and leaves on 0; the other branches on the test.
#define STORE_LEAVE_JZER(cond) ((pri = (cond)) == 0)
#define STORE_LEAVE_JCC(cond) (cond)
#define STORE_CASE_JZER(id, jcc, cond)                 \
    case OP_##id: {                                    \
        STORE_LOOP_PASSES(28, cond, STORE_LEAVE_JZER); \
    }
#define STORE_CASE_JCC(id, jcc, cond)                 \
    case OP_##jcc: {                                  \
        STORE_LOOP_PASSES(24, cond, STORE_LEAVE_JCC); \
    }
#define STORE_LOOP_FORM(name, steps, hb, exitAt, ja, bo, ar, cases)                                      \
    LF_##name : {                                                                                        \
        const uint8_t* const h = cip;                                                                    \
        const uint8_t* const b = h + (hb);                                                               \
        const ucell ai = FRAME(LoadBlockCell(h + 4));                                                    \
        const ucell an = FRAME(LoadBlockCell(h + 12));                                                   \
        const ucell aj = FRAME(LoadBlockCell(b + (ja)));                                                 \
        const ucell ab = FRAME(LoadBlockCell(b + 48));                                                   \
        const ucell ac = FRAME(LoadBlockCell(b + 56));                                                   \
        const ucell as = FRAME(LoadBlockCell(b + 68));                                                   \
        const ucell top = ucell(stp);                                                                    \
        if (UNLIKELY((ai >= top) | (an >= top) | (aj >= top) | (ab >= top) | (ac >= top) | (as >= top))) \
            goto L_LOAD_S_PRI;                                                                           \
        FUSED(steps, L_LOAD_S_PRI);                                                                      \
        const ucell bound = ucell(LoadBlockCell(b + (bo)));                                              \
        const cell base = ADD32(FRM, LoadBlockCell(b + (ar)));                                           \
        const cell k = LoadBlockCell(b + 36);                                                            \
        const int64_t last = int64_t(base) + 4 * int64_t(bound); /* the last element's address */        \
        const bool direct = ai == aj && base >= 0 && last < stp && (last < hea || base >= stk);          \
        const ucell ad = ab == aj ? ac : ab; /* what the step adds to j, when it is `j += d` */          \
        auto apart = [base, last](ucell x) { return int64_t(x) + 4 <= base || int64_t(x) >= last + 4; }; \
        const bool registers = direct && as == aj && (ab == aj || ac == aj) && ad != aj && an != aj &&   \
                               apart(aj) && apart(an) && apart(ad);                                      \
        const uint8_t* const out = code + LoadBlockCell(h + (exitAt));                                   \
        switch (LoadBlockCell(h + 16)) {                                                                 \
            VELT_CMP(cases)                                                                              \
            default: ABORT(VM_ERR_INVINSTR); /* the loader fuses only comparisons here */                \
        }                                                                                                \
    }
    STORE_LOOP_FORM(SLOOP_LSS_CMP_JZER_ALSB, 4, 28, 24, 12, 20, 4, STORE_CASE_JZER)
    STORE_LOOP_FORM(SLOOP_LSS_CMP_JZER_LSB, 4, 28, 24, 4, 12, 20, STORE_CASE_JZER)
    STORE_LOOP_FORM(SLOOP_LSS_JCC_ALSB, 3, 24, 20, 12, 20, 4, STORE_CASE_JCC)
    STORE_LOOP_FORM(SLOOP_LSS_JCC_LSB, 3, 24, 20, 4, 12, 20, STORE_CASE_JCC)
#undef STORE_LOOP_FORM
#undef STORE_CASE_JCC
#undef STORE_CASE_JZER
#undef STORE_LEAVE_JCC
#undef STORE_LEAVE_JZER
#undef STORE_LOOP_PASSES
#undef STORE_LOOP_BODY_STEPS
#undef LOOP_AGAIN
#undef STORE_LOOP_AGAIN

nativeCall : {
    INST->cip = cell(cip - code);
    INST->frame = FRM;
    INST->heap = hea;
    INST->stack = stk;
    // The native reads params as cells and trusts params[0]: the cells must be aligned and the
    // argument bytes it announces must lie on the stack.
    if ((stk & 3) != 0 || int64_t(stk) + 4 + int64_t(ucell(LoadBlockCell(data + stk))) > stp)
        NATIVE_ABORT(VM_ERR_MEMACCESS);
    cell result = pri;
    err = INST->native_dispatch(INST, nidx, &result, reinterpret_cast<const cell*>(data + stk));
    pri = result;
    if (err != VM_ERR_NONE) {
        if (err == VM_ERR_SLEEP) goto sleepInCall;
        goto nativeFailed;
    }
    if (cip >= code + INST->codeSize) ABORT(VM_ERR_MEMACCESS);
    NEXT();
}

sleepInCall:
    INST->error_native = 0;
    INST->reg_pri = pri;
    INST->reg_alt = alt;
    INST->resume_stack = resetStk;
    INST->resume_heap = resetHea;
    return VM_ERR_SLEEP;

nativeFailed:
    INST->error_native = cell(ucell(nidx) + 1u);
    INST->stack = resetStk;
    INST->heap = resetHea;
    return err;

abortRun:
    // A nested run inside a native of this one may have named its own native.
    INST->error_native = 0;
    INST->stack = resetStk;
    INST->heap = resetHea;
    return err;

#undef OPND
#undef NEXT
#undef ABORT
#undef NATIVE_ABORT
#undef UNLIKELY
#undef LIKELY
#undef CHK
#undef VALID
#undef VALID_BLOCK
#undef PUSH
#undef POP
#undef FRAME
#undef ADD32
#undef JUMP_IF
#undef JUMP_TO
#undef BRANCH
#undef FORWARD_BRANCH
#undef FUSED
#undef LOCAL
#undef UNCHECKED_LOCAL
#undef BOUNDS_AT
#undef ELEMENT_IDXADDR
#undef ELEMENT_LIDX
#undef ELEMENT_ROW
#undef VELT_CMP
#undef FOLLOWS
#undef MAY_FOLLOW
#undef PAIR_FOLLOWS
#undef IS
#undef IS_PAIR
#undef RUN_AS
#undef BOUNDED_ACCESS_AHEAD
#undef SET_FRAME
#undef FRM
#undef NEXT_FROM
#undef INST
#undef PIN
}

}  // namespace velt
