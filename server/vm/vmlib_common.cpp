#include "server/vm/vmlib_common.h"

#include <algorithm>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "server/vm/vm_internal.h"

namespace velt::vmlib {

unsigned char* ScriptSpan(VmInstance* vm, int64_t addr, int64_t bytes) {
    if (vm == nullptr || addr < 0 || bytes < 0 || addr > std::numeric_limits<cell>::max()) return nullptr;
    cell* p = nullptr;
    if (vm_GetAddrRange(vm, static_cast<cell>(addr), bytes, &p) != VM_ERR_NONE || p == nullptr)
        return nullptr;
    return reinterpret_cast<unsigned char*>(p);
}

namespace {

// Cells from addr to the end of the valid region it starts in.
int64_t RegionCells(VmInstance* vm, int64_t addr) {
    const int64_t end = addr < vm->heap ? vm->heap : vm->stack_top;
    return end > addr ? (end - addr) / 4 : 0;
}

uint8_t PackedByte(cell c, int i) { return static_cast<uint8_t>(static_cast<ucell>(c) >> (24 - 8 * i)); }

// The index of the first zero cell among the n at p, or n. Strings are scanned by every string
// native: eight cells at a time where the machine can, one test for both halves.
int64_t FirstZeroCell(const unsigned char* p, int64_t n) {
    int64_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * i)), zero);
        const __m128i b =
            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * i + 16)), zero);
        if (_mm_movemask_epi8(_mm_or_si128(a, b)) == 0) continue;
        const int low = _mm_movemask_epi8(a);
        if (low != 0) return i + __builtin_ctz(static_cast<unsigned>(low)) / 4;
        return i + 4 + __builtin_ctz(static_cast<unsigned>(_mm_movemask_epi8(b))) / 4;
    }
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * i));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi32(v, zero));
        if (mask != 0) return i + __builtin_ctz(static_cast<unsigned>(mask)) / 4;
    }
#endif
    while (i < n && LoadCell(p + 4 * i) != 0) ++i;
    return i;
}

}  // namespace

bool ViewText(VmInstance* vm, int64_t addr, TextView& out) {
    out = TextView{};
    // A valid address lies in a valid region, and that region is valid up to its end.
    const unsigned char* p = ScriptSpan(vm, addr, 0);
    const int64_t cells = p != nullptr ? RegionCells(vm, addr) : 0;
    if (cells <= 0) return false;
    out.cells = p;
    out.packed = static_cast<ucell>(LoadCell(p)) > 0xFFFFFFu;
    if (!out.packed) {
        out.length = FirstZeroCell(p, cells);
        return true;
    }
    for (int64_t i = 0; i < cells; ++i) {
        const ucell c = static_cast<ucell>(LoadCell(p + 4 * i));
        if (((c - 0x01010101u) & ~c & 0x80808080u) == 0) continue;  // no zero byte in this cell
        int b = 0;
        while (PackedByte(static_cast<cell>(c), b) != 0) ++b;
        out.length = 4 * i + b;
        return true;
    }
    out.length = 4 * cells;
    return true;
}

bool ReadText(VmInstance* vm, int64_t addr, ScriptText& out) {
    TextView view;
    out.chars.clear();
    const bool ok = ViewText(vm, addr, view);
    out.packed = view.packed;
    out.chars.resize(static_cast<size_t>(view.length));
    for (int64_t i = 0; i < view.length; ++i) out.chars[static_cast<size_t>(i)] = view.At(i);
    return ok;
}

std::string ToBytes(const ScriptText& text) {
    std::string s;
    s.reserve(text.chars.size());
    for (cell c : text.chars) {
        const char ch = static_cast<char>(c & 0xFF);
        if (ch == '\0') break;
        s.push_back(ch);
    }
    return s;
}

bool ReadBytes(VmInstance* vm, int64_t addr, std::string& out) {
    ScriptText text;
    if (!ReadText(vm, addr, text)) return false;
    out = ToBytes(text);
    return true;
}

int64_t TextCells(int64_t n, bool packed) { return packed ? n / 4 + 1 : n + 1; }

namespace {

// WriteText for any source of characters: charAt(i) gives character i of the n written.
template <class CharAt>
bool WriteChars(VmInstance* vm, int64_t addr, int64_t at, CharAt charAt, size_t n, bool packed) {
    if (at < 0) return false;
    const int64_t end = at + static_cast<int64_t>(n);
    const int64_t first = packed ? at / 4 : at;
    const int64_t count = TextCells(end, packed) - first;
    unsigned char* p = ScriptSpan(vm, addr + first * 4, count * 4);
    if (p == nullptr) return false;
    if (!packed) {
        for (size_t i = 0; i < n; ++i) StoreCell(p + 4 * i, charAt(i));
        StoreCell(p + 4 * n, 0);
        return true;
    }
    // Rebuild every touched cell in full: the leading characters of the first cell survive, the
    // cell holding the end is zero-filled behind it.
    ucell cur = at % 4 ? static_cast<ucell>(LoadCell(p)) & ~(0xFFFFFFFFu >> (8 * (at % 4))) : 0;
    int64_t cellIndex = 0;
    for (int64_t pos = at; pos <= end; ++pos) {
        const ucell byte = pos < end ? static_cast<ucell>(charAt(static_cast<size_t>(pos - at))) & 0xFFu : 0;
        cur |= byte << (24 - 8 * (pos % 4));
        if (pos % 4 == 3 || pos == end) {
            StoreCell(p + 4 * cellIndex, static_cast<cell>(cur));
            ++cellIndex;
            cur = 0;
        }
    }
    // A count ending on a cell boundary puts its terminator in a cell of its own, which the loop
    // above has written already (pos == end falls at the start of that cell).
    return true;
}

}  // namespace

bool WriteText(VmInstance* vm, int64_t addr, int64_t at, const cell* chars, size_t n, bool packed) {
    return WriteChars(
        vm, addr, at, [chars](size_t i) { return chars[i]; }, n, packed);
}

bool WriteText(VmInstance* vm, int64_t addr, int64_t at, const TextView& source, size_t n, bool packed) {
    return WriteChars(
        vm, addr, at, [&source](size_t i) { return source.At(static_cast<int64_t>(i)); }, n, packed);
}

bool WriteBytes(VmInstance* vm, int64_t addr, std::string_view text, bool packed) {
    return WriteChars(
        vm, addr, 0, [text](size_t i) { return static_cast<cell>(static_cast<unsigned char>(text[i])); },
        text.size(), packed);
}

cell AsciiLower(cell c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
cell AsciiUpper(cell c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

void ChainIdleHook(VmInstance* vm, IdleHook hook, IdleHook& previous) {
    void* current = nullptr;
    if (vm_GetUserData(vm, VM_IDLE_TAG, &current) != 0) current = nullptr;
    const IdleHook replaced = reinterpret_cast<IdleHook>(current);
    if (replaced != hook) previous = replaced;
    vm_SetUserData(vm, VM_IDLE_TAG, reinterpret_cast<void*>(hook));
}

}  // namespace velt::vmlib
