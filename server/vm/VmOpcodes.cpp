#include "server/vm/VmOpcodes.h"

#include <cstring>

#include "server/vm/vm.h"

namespace velt {

namespace {
const VmOpInfo kOps[OP_NUM_OPCODES] = {
#define VELT_VM_OP_INFO(num, id, name, operand) {name, VmOperand::operand},
    VELT_VM_OPCODES(VELT_VM_OP_INFO)
#undef VELT_VM_OP_INFO
};

// The letters of VELT_VM_ACCESS as indexes: the array, the index (through IndexPart), the bounds
// and what is made of the element.
namespace vm_access {
enum Part : uint8_t { G = 0, L = 1, A = 2, R = 3, P = 4, B = 1, N = 0, ROW = 0, LIDX = 1, IDXADDR = 2 };
// The index's letters: L a local, G a global.
constexpr int IndexPart(Part p) { return p == L ? 0 : 1; }
}  // namespace vm_access

// The opcodes of an element access (VELT_VM_ACCESS): the array's address, the index, BOUNDS, the
// popped address, then what is made of the element.
constexpr VmFusedInfo AccessInfo(vm_access::Part array, vm_access::Part index, vm_access::Part bounds,
                                 vm_access::Part use) {
    using namespace vm_access;
    VmFusedInfo f{0, {}, false};
    auto add = [&f](int op) { f.ops[f.count++] = uint8_t(op); };
    constexpr uint8_t kArrayOps[] = {OP_CONST_ALT, OP_ADDR_ALT, OP_LOAD_S_ALT, OP_MOVE_ALT, OP_PUSH_PRI};
    add(kArrayOps[array]);
    add(IndexPart(index) == 0 ? OP_LOAD_S_PRI : OP_LOAD_PRI);
    if (bounds == B) add(OP_BOUNDS);
    if (array == P) add(OP_POP_ALT);
    add(use == LIDX ? OP_LIDX : OP_IDXADDR);
    if (use == ROW) {
        add(OP_MOVE_ALT);
        add(OP_LOAD_I);
        add(OP_ADD);
    }
    return f;
}

// The body and step of every loop form, after its condition.
#define VELT_VM_LOOP_TAIL OP_LOAD_S_PRI, OP_LOAD_S_ALT, OP_ADD, OP_STOR_S_PRI, OP_INC_S, OP_JUMP
const VmFusedInfo kFused[kVmFusedCount] = {
#define VELT_VM_FUSED_LOOP_INFO(id, count, a, b, c, d)                                                \
    count == 4 ? VmFusedInfo{count + 6, {OP_##a, OP_##b, OP_##c, OP_##d, VELT_VM_LOOP_TAIL}, true, 2} \
               : VmFusedInfo{count + 6, {OP_##a, OP_##b, OP_##c, VELT_VM_LOOP_TAIL}, true, 2},
    VELT_VM_FUSED_LOOPS(VELT_VM_FUSED_LOOP_INFO)
#undef VELT_VM_FUSED_LOOP_INFO
// The store loops: condition, body (as ALSB_STORE_C or LSB_STORE_C, after its first opcode),
// step and jump.
#define VELT_VM_STORE_BODY_ADDR_ALT OP_ADDR_ALT, OP_LOAD_S_PRI, OP_BOUNDS
#define VELT_VM_STORE_BODY_LOAD_S_PRI OP_LOAD_S_PRI, OP_BOUNDS, OP_ADDR_ALT
#define VELT_VM_STORE_TAIL                                                                                 \
    OP_IDXADDR, OP_MOVE_ALT, OP_CONST_PRI, OP_STOR_I, OP_LOAD_S_PRI, OP_LOAD_S_ALT, OP_ADD, OP_STOR_S_PRI, \
        OP_JUMP
#define VELT_VM_FUSED_STORE_LOOP_INFO(id, count, a, b, c, d, body)                                     \
    count == 4                                                                                         \
        ? VmFusedInfo{count + 12,                                                                      \
                      {OP_##a, OP_##b, OP_##c, OP_##d, VELT_VM_STORE_BODY_##body, VELT_VM_STORE_TAIL}, \
                      true,                                                                            \
                      2}                                                                               \
        : VmFusedInfo{                                                                                 \
              count + 12, {OP_##a, OP_##b, OP_##c, VELT_VM_STORE_BODY_##body, VELT_VM_STORE_TAIL}, true, 2},
        VELT_VM_FUSED_STORE_LOOPS(VELT_VM_FUSED_STORE_LOOP_INFO)
#undef VELT_VM_FUSED_STORE_LOOP_INFO
#undef VELT_VM_STORE_TAIL
#undef VELT_VM_STORE_BODY_LOAD_S_PRI
#undef VELT_VM_STORE_BODY_ADDR_ALT
#define VELT_VM_FUSED_INFO(id, count, a, b, c, d, e, f, g) \
    {count, {OP_##a, OP_##b, OP_##c, OP_##d, OP_##e, OP_##f, OP_##g}, false},
            VELT_VM_FUSED(VELT_VM_FUSED_INFO)
#undef VELT_VM_FUSED_INFO
#define VELT_VM_ACCESS_INFO(id, a, i, b, use) \
    AccessInfo(vm_access::a, vm_access::i, vm_access::b, vm_access::use),
#define VELT_VM_ACCESS_INFOS(a, i, b) VELT_VM_ACCESS_TOKEN(VELT_VM_ACCESS_INFO, a, i, b)
                VELT_VM_ACCESS(VELT_VM_ACCESS_INFOS)
#undef VELT_VM_ACCESS_INFOS
#undef VELT_VM_ACCESS_INFO
};
#undef VELT_VM_LOOP_TAIL

// The token of every element access by its parts: [array][index][bounds][use], 0 where there is
// none.
struct AccessTokens {
    uint8_t token[5][2][2][3] = {};
};
constexpr AccessTokens MakeAccessTokens() {
    using namespace vm_access;
    AccessTokens t;
#define VELT_VM_ACCESS_SLOT(id, a, i, b, use) t.token[a][IndexPart(i)][b][use] = uint8_t(OPF_##id);
#define VELT_VM_ACCESS_SLOTS(a, i, b) VELT_VM_ACCESS_TOKEN(VELT_VM_ACCESS_SLOT, a, i, b)
    VELT_VM_ACCESS(VELT_VM_ACCESS_SLOTS)
#undef VELT_VM_ACCESS_SLOTS
#undef VELT_VM_ACCESS_SLOT
    return t;
}
constexpr AccessTokens kAccessTokens = MakeAccessTokens();

static_assert(kVmFusedFirst == OP_NUM_OPCODES, "fused tokens follow the instruction set");
// The interpreter keeps the last token of the low byte for itself (a run stopped by request).
static_assert(OPF_END < 256, "every token fits the dispatch's byte");
}  // namespace

const VmOpInfo& OpcodeInfo(int op) { return kOps[op]; }

const VmFusedInfo& FusedOpcodeInfo(int token) { return kFused[token - kVmFusedFirst]; }

int ElementAccessAt(const uint8_t* code, uint32_t room, uint32_t* length) {
    using namespace vm_access;
    // The opcode at byte `at`, or 0 past the room.
    auto op = [code, room](uint32_t at) {
        cell c = 0;
        if (uint64_t(at) + 4 <= room) std::memcpy(&c, code + at, sizeof c);
        return c;
    };
    Part array;
    uint32_t at = 8;
    switch (op(0)) {
        case OP_CONST_ALT: array = G; break;
        case OP_ADDR_ALT: array = L; break;
        case OP_LOAD_S_ALT: array = A; break;
        case OP_MOVE_ALT:
            array = R;
            at = 4;
            break;
        case OP_PUSH_PRI:
            array = P;
            at = 4;
            break;
        default: return 0;
    }
    const cell indexOp = op(at);
    if (indexOp != OP_LOAD_S_PRI && indexOp != OP_LOAD_PRI) return 0;
    at += 8;
    const bool bounded = op(at) == OP_BOUNDS;
    if (bounded) at += 8;
    if (array == P) {
        if (op(at) != OP_POP_ALT) return 0;
        at += 4;
    }
    Part use;
    const cell element = op(at);
    if (element == OP_LIDX) {
        use = LIDX;
        at += 4;
    } else if (element != OP_IDXADDR) {
        return 0;
    } else if (op(at + 4) == OP_MOVE_ALT && op(at + 8) == OP_LOAD_I && op(at + 12) == OP_ADD) {
        use = ROW;  // the longest first: the row starts like the address
        at += 16;
    } else {
        use = IDXADDR;
        at += 4;
    }
    const int token = kAccessTokens.token[array][indexOp == OP_LOAD_S_PRI ? 0 : 1][bounded][use];
    if (token != 0) *length = at;
    return token;
}

int OpcodeByName(const char* name) {
    for (int i = 0; i < OP_NUM_OPCODES; ++i)
        if (std::strcmp(kOps[i].name, name) == 0) return i;
    return -1;
}

bool OpcodeFallsThrough(int op) {
    switch (op) {
        case OP_NONE:
        case OP_RET:
        case OP_RETN:
        case OP_CALL:  // the return lands on code end, which RET refuses
        case OP_CALL_PRI:
        case OP_JUMP:
        case OP_JREL:
        case OP_HALT:
        case OP_SYSREQ_PRI:
        case OP_SYSREQ_C:
        case OP_SYSREQ_D:
        case OP_BREAK:
        case OP_FILE:
        case OP_JUMP_PRI:
        case OP_SWITCH:
        case OP_CASETBL: return false;
        default: return true;
    }
}

}  // namespace velt
