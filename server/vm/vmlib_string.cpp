// String natives over packed and unpacked script strings and raw byte buffers. Every native
// writes its result back in one validated step, so a refused destination is left untouched; it
// reads its strings where they lie when it can, else into host memory first, so source and
// destination may overlap.

#include "server/vm/NativeCountCheck.h"
#include "server/vm/vmlib.h"
#include "server/vm/vmlib_common.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace velt {
namespace {

using namespace vmlib;

// Raises the native error, which ends the script's run, and returns result, so a caller can write
// return Fail(vm) in one step; strfind passes -1 to keep its not-found value.
cell Fail(VmInstance* vm, cell result = 0) {
    vm_RaiseError(vm, VM_ERR_NATIVE);
    return result;
}

// Longest string a destination of maxlength cells holds in the given form.
int64_t Capacity(cell maxlength, bool packed) {
    // Counted in 64 bits so that a huge maxlength cannot overflow. A packed string fits four
    // characters to a cell and an unpacked one fits one, each less the terminator, so 5 cells hold
    // 19 packed or 4 unpacked characters. A maxlength of 0 or less gives a negative capacity, and
    // every caller then writes nothing.
    return packed ? int64_t{maxlength} * 4 - 1 : int64_t{maxlength} - 1;
}

// Characters stored into a packed string keep their low byte only.
std::vector<cell> InForm(std::vector<cell> chars, bool packed) {
    // Only the low byte is kept, so 0x141 is stored as 0x41.
    if (packed) {
        for (cell& c : chars) c &= 0xFF;
    }
    return chars;
}

// Only values from -128 to 255 are folded, which covers a byte read as signed or unsigned; wider
// characters compare exactly even when case is ignored.
cell FoldCase(cell c, bool ignoreCase) { return ignoreCase && c >= -128 && c <= 255 ? AsciiLower(c) : c; }

// The caller keeps at + sub.length within s.length, so At never reads past s.
bool SameAt(const TextView& s, int64_t at, const TextView& sub, bool ignoreCase) {
    for (int64_t i = 0; i < sub.length; ++i) {
        if (FoldCase(s.At(at + i), ignoreCase) != FoldCase(sub.At(i), ignoreCase)) return false;
    }
    return true;
}

// Whether the cells of two strings (their terminators included) may share a byte.
bool MayOverlap(cell a, const TextView& at, int64_t aLength, cell b, const TextView& bt) {
    // Each string spans from its address to that address plus four bytes per cell of its text and
    // terminator. Two half-open ranges share a byte when each starts before the other ends: 3
    // cells at 100 end at 112 and overlap a string at 108.
    const int64_t aEnd = int64_t{a} + 4 * TextCells(aLength, at.packed);
    const int64_t bEnd = int64_t{b} + 4 * TextCells(bt.length, bt.packed);
    return int64_t{a} < bEnd && int64_t{b} < aEnd;
}

cell n_ispacked(VmInstance* vm, const cell* params) {
    unsigned char* p = ScriptSpan(vm, params[1], 4);
    // Signed on purpose: a packed string starting with a byte of 0x80 or more reports 0.
    return p != nullptr && LoadCell(p) > 0xFFFFFE ? 1 : 0;
}

cell n_memcpy(VmInstance* vm, const cell* params) {
    const int64_t index = params[3], numbytes = params[4], maxlength = params[5];
    // Checked in 64 bits so that index + numbytes cannot overflow. dest holds maxlength * 4 bytes,
    // so maxlength 2 with index 6 and numbytes 3 needs 9 bytes and is refused with 0.
    if (index < 0 || numbytes < 0 || index + numbytes > maxlength * 4) return 0;
    unsigned char* src = ScriptSpan(vm, params[2], numbytes);
    unsigned char* dst = ScriptSpan(vm, int64_t{params[1]} + index, numbytes);
    if (src == nullptr || dst == nullptr) return 0;
    // memmove, because source and destination may lie in the same script array and overlap.
    std::memmove(dst, src, static_cast<size_t>(numbytes));
    return 1;
}

// Appends in place, without a copy of either string, unless the source lies where the result goes.
cell n_strcat(VmInstance* vm, const cell* params) {
    TextView dest, source;
    if (!ViewText(vm, params[1], dest) || !ViewText(vm, params[2], source)) return Fail(vm);
    // An empty destination takes the source's form; otherwise the appended characters are written
    // in the destination's form.
    const bool packed = dest.packed || (dest.length == 0 && source.packed);
    const int64_t room = Capacity(params[3], packed) - dest.length;
    // n is the room left, clamped to the source's length. With maxlength 4 unpacked, 3 characters
    // fit, so dest "ab" and source "xyz" append only "x" and return 1. A dest already at or past
    // capacity gets nothing.
    const size_t n = static_cast<size_t>(std::clamp<int64_t>(room, 0, source.length));
    if (n == 0) return 0;
    bool written;
    // The check covers the result's full extent, dest.length + n. If the source lies there,
    // writing could overwrite its characters before they are read, so it is first copied to host
    // memory.
    if (MayOverlap(params[1], dest, dest.length + static_cast<int64_t>(n), params[2], source)) {
        ScriptText copy;
        ReadText(vm, params[2], copy);
        written = WriteText(vm, params[1], dest.length, copy.chars.data(), n, packed);
    } else {
        written = WriteText(vm, params[1], dest.length, source, n, packed);
    }
    if (!written) return Fail(vm);
    return static_cast<cell>(n);
}

cell n_strcmp(VmInstance* vm, const cell* params) {
    TextView a, b;
    if (!ViewText(vm, params[1], a) || !ViewText(vm, params[2], b)) return Fail(vm);
    const bool ignoreCase = params[3] != 0;
    const int64_t length = params[4];
    // n never exceeds either string's length, so two strings that match up to the shorter one's
    // end are decided by their lengths: "ab" against "abc" returns 2 - 3 = -1, but with length 2
    // it returns 0. An n of zero, from an empty string or a length of 0 or less, returns 0.
    const int64_t n = std::min({a.length, b.length, length});
    if (n <= 0) return 0;
    for (int64_t i = 0; i < n; ++i) {
        const cell ca = FoldCase(a.At(i), ignoreCase), cb = FoldCase(b.At(i), ignoreCase);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return n == length ? 0 : static_cast<cell>(a.length - b.length);
}

cell n_strdel(VmInstance* vm, const cell* params) {
    ScriptText s;
    if (!ReadText(vm, params[1], s)) return Fail(vm);
    const int64_t len = static_cast<int64_t>(s.chars.size());
    const int64_t start = params[2];
    // end is clamped to the length, so an end past it deletes to the end of the string; start must
    // lie inside the string.
    const int64_t end = std::min<int64_t>(params[3], len);
    if (start < 0 || start >= len || end <= start) return 0;
    const std::vector<cell> tail(s.chars.begin() + end, s.chars.end());
    // The characters from end onward are written at start, shifting the tail down over the deleted
    // part: "hello" with start 1 and end 3 becomes "hlo".
    if (!WriteText(vm, params[1], start, tail.data(), tail.size(), s.packed)) return Fail(vm);
    return 1;
}

cell n_strfind(VmInstance* vm, const cell* params) {
    TextView s, sub;
    if (!ViewText(vm, params[1], s) || !ViewText(vm, params[2], sub)) return Fail(vm, -1);
    const bool ignoreCase = params[3] != 0;
    const int64_t pos = params[4];
    // An empty sub, or one that cannot fit between pos and the end, returns -1 without scanning.
    // The scan tests each start in turn, so "banana" with "na" from pos 3 gives 4.
    if (sub.length == 0 || pos < 0 || s.length < pos + sub.length) return -1;
    for (int64_t i = pos; i + sub.length <= s.length; ++i) {
        if (SameAt(s, i, sub, ignoreCase)) return static_cast<cell>(i);
    }
    return -1;
}

cell n_strins(VmInstance* vm, const cell* params) {
    ScriptText s, sub;
    // Both strings are copied into host memory, so substr may be part of string itself.
    if (!ReadText(vm, params[1], s) || !ReadText(vm, params[2], sub)) return Fail(vm);
    const int64_t len = static_cast<int64_t>(s.chars.size());
    const int64_t pos = params[3];
    // A pos past the end raises the error; a pos equal to the length appends.
    if (pos < 0 || pos > len) return Fail(vm);
    const bool packed = s.packed || (s.chars.empty() && sub.packed);
    // The result is cut to what the destination holds: inserting must not spill the string's
    // tail over whatever the script keeps behind its array.
    const int64_t cap = Capacity(params[4], packed);
    if (cap < 0) return Fail(vm);
    std::vector<cell> tail = InForm(std::move(sub.chars), packed);
    // tail is substr followed by the old characters from pos on; written at pos, it replaces them.
    tail.insert(tail.end(), s.chars.begin() + pos, s.chars.end());
    const int64_t from = std::min(pos, cap);
    // Only cap - pos characters fit after pos. With maxlength 3 unpacked (cap 2), string "ab", pos
    // 1 and substr "X", tail "Xb" is cut to "X" and the string becomes "aX". A pos at or past cap
    // keeps nothing.
    const int64_t keep =
        std::max<int64_t>(0, std::min<int64_t>(static_cast<int64_t>(tail.size()), cap - pos));
    tail.resize(static_cast<size_t>(keep));
    if (!WriteText(vm, params[1], from, tail.data(), tail.size(), packed)) return Fail(vm);
    return 1;
}

cell n_strlen(VmInstance* vm, const cell* params) {
    TextView s;
    if (!ViewText(vm, params[1], s)) return 0;
    return static_cast<cell>(s.length);
}

cell n_strmid(VmInstance* vm, const cell* params) {
    ScriptText source;
    if (!ReadText(vm, params[2], source)) return Fail(vm);
    const int64_t len = static_cast<int64_t>(source.chars.size());
    // start and end are clamped to the source, and end never comes before start, so out-of-range
    // positions shorten the copy instead of failing: "hello" with 3 and 99 copies "lo".
    const int64_t start = std::clamp<int64_t>(params[3], 0, len);
    const int64_t end = std::clamp<int64_t>(params[4], start, len);
    // The result keeps the source's form, and the capacity is counted in that form. A maxlength of
    // 0 or less writes nothing and returns 0.
    const int64_t cap = Capacity(params[5], source.packed);
    if (cap < 0) return 0;
    const int64_t n = std::min(end - start, cap);
    if (!WriteText(vm, params[1], 0, source.chars.data() + start, static_cast<size_t>(n), source.packed))
        return Fail(vm);
    return static_cast<cell>(n);
}

// Shared by strpack and strunpack. The source is read into host memory, so dest may be the source
// itself; it is then cut to the destination's capacity in the chosen form and, when packing,
// masked to bytes.
cell CopyInForm(VmInstance* vm, const cell* params, bool packed) {
    ScriptText source;
    if (!ReadText(vm, params[2], source)) return Fail(vm);
    const int64_t cap = Capacity(params[3], packed);
    if (cap < 0) return 0;
    const size_t n = static_cast<size_t>(std::min(static_cast<int64_t>(source.chars.size()), cap));
    source.chars.resize(n);
    const std::vector<cell> chars = InForm(std::move(source.chars), packed);
    if (!WriteText(vm, params[1], 0, chars.data(), n, packed)) return Fail(vm);
    return static_cast<cell>(n);
}

cell n_strpack(VmInstance* vm, const cell* params) { return CopyInForm(vm, params, true); }
cell n_strunpack(VmInstance* vm, const cell* params) { return CopyInForm(vm, params, false); }

cell n_strval(VmInstance* vm, const cell* params) {
    ScriptText text;
    if (!ReadText(vm, params[1], text)) return Fail(vm);
    // A string of 50 characters or more gives 0 without being parsed.
    if (text.chars.size() >= 50) return 0;
    const std::string s = ToBytes(text);
    size_t i = 0;
    // Control characters, spaces and every byte of 0x80 or more lead in, as signed chars <= 32.
    while (i < s.size() && static_cast<signed char>(s[i]) <= 32) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    // Digits accumulate in 32-bit unsigned arithmetic, which wraps instead of overflowing, and the
    // first non-digit stops the scan. "12ab" gives 12, and "-5" gives 0u - 5, which has the bits
    // of -5.
    uint32_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        value = value * 10u + static_cast<uint32_t>(s[i] - '0');
    return static_cast<cell>(negative ? 0u - value : value);
}

cell n_uudecode(VmInstance* vm, const cell* params) {
    ScriptText source;
    if (!ReadText(vm, params[2], source)) return Fail(vm);
    // A line is at most the count and 21 groups of four; characters missing at its end count as
    // spaces (the value 0), as trailing spaces of a line are often dropped in transit.
    std::string line = ToBytes(source).substr(0, 85);
    line.resize(85, ' ');
    auto c = [&line](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(line[i])); };
    // The first character holds the byte count plus 32. The & 63 maps a backtick (96) and a space
    // (32) both to 0, and "M" (77) to 45.
    const int count = static_cast<int>((c(0) - 32u) & 63u);
    std::vector<unsigned char> bytes;
    // Each four characters give three bytes, six bits from each character, until count bytes are
    // taken. The largest count, 63, needs 21 groups, and the 85 characters padded above cover
    // them.
    for (size_t at = 1; static_cast<int>(bytes.size()) < count; at += 4) {
        const unsigned c1 = c(at) - 32u, c2 = c(at + 1) - 32u, c3 = c(at + 2) - 32u, c4 = c(at + 3) - 32u;
        const unsigned char group[3] = {
            static_cast<unsigned char>((c1 << 2) | ((c2 & 63) >> 4)),
            static_cast<unsigned char>((c2 << 4) | ((c3 & 63) >> 2)),
            static_cast<unsigned char>((c3 << 6) | (c4 & 63)),
        };
        for (unsigned char b : group) {
            if (static_cast<int>(bytes.size()) < count) bytes.push_back(b);
        }
    }
    // Only as many bytes as maxlength cells hold are copied, but the announced count is returned
    // even when dest took fewer.
    const int64_t n = std::min<int64_t>(count, std::max<int64_t>(0, int64_t{params[3]} * 4));
    if (n > 0) {
        unsigned char* dst = ScriptSpan(vm, params[1], n);
        if (dst == nullptr) return Fail(vm);
        std::memcpy(dst, bytes.data(), static_cast<size_t>(n));
    }
    return count;
}

// 0 goes out as a backtick rather than a space; the decoder's & 63 turns both back into 0.
char UuChar(unsigned v) { return v == 0 ? '`' : static_cast<char>(v + 32); }

cell n_uuencode(VmInstance* vm, const cell* params) {
    const cell numbytes = params[3], maxlength = params[4];
    std::string line;
    if (numbytes >= 0 && numbytes <= 63) {
        const unsigned char* src = ScriptSpan(vm, params[2], numbytes);
        if (src == nullptr) return Fail(vm);
        line.push_back(UuChar(static_cast<unsigned>(numbytes)));
        for (cell i = 0; i < numbytes; i += 3) {
            // Each group of one to three bytes yields left + 1 characters. So 5 bytes give a count
            // character, 4 + 3 characters and the line feed, 9 in all.
            const int left = std::min(3, numbytes - i);
            const unsigned b0 = src[i], b1 = left > 1 ? src[i + 1] : 0, b2 = left > 2 ? src[i + 2] : 0;
            const unsigned groups[4] = {b0 >> 2, ((b0 << 4) | (b1 >> 4)) & 63, ((b1 << 2) | (b2 >> 6)) & 63,
                                        b2 & 63};
            for (int g = 0; g < left + 1; ++g) line.push_back(UuChar(groups[g]));
        }
        line.push_back('\n');
    }
    // Out-of-range counts leave an empty string behind, like an empty line.
    const int64_t cap = Capacity(maxlength, true);
    if (cap >= 0 &&
        !WriteBytes(vm, params[1], line.substr(0, static_cast<size_t>(std::min<int64_t>(cap, line.size()))),
                    true)) {
        return Fail(vm);
    }
    return static_cast<cell>(line.size());
}

cell n_valstr(VmInstance* vm, const cell* params) {
    char text[16];
    // 16 bytes cover the longest 32-bit value, "-2147483648" at 11 characters, so to_chars has
    // room for any such value.
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, params[2]);
    const std::string_view digits(text, static_cast<size_t>(r.ptr - text));
    // The text is written packed when pack is not 0, otherwise one character to a cell.
    if (!WriteBytes(vm, params[1], digits, params[3] != 0)) return Fail(vm);
    return static_cast<cell>(digits.size());
}

// Rows of name, native, parameter list and result text. vm_AttachStringLib registers them with an
// instance, and vm_StringLibNatives hands them out.
constexpr DocumentedNative kStringNatives[] = {
    {"ispacked", n_ispacked, "const string[]", "1 when the string is packed, else 0"},
    {"memcpy", n_memcpy, "dest[], const source[], index = 0, numbytes, maxlength = sizeof dest",
     "1 and numbytes bytes copied to byte index of dest; 0 (nothing copied) when they would not fit in "
     "maxlength cells or index or numbytes is negative"},
    {"strcat", n_strcat, "dest[], const source[], maxlength = sizeof dest",
     "the number of characters appended (as many as fit)"},
    {"strcmp", n_strcmp, "const string1[], const string2[], ignorecase = 0, length = 2147483647",
     "0 when the first length characters match (an empty string matches any), -1 or 1 at the first "
     "difference, else the difference of the lengths"},
    {"strdel", n_strdel, "string[], start, end",
     "1 and the characters start to end - 1 deleted; 0 when start is not inside the string or end is not "
     "after it"},
    {"strfind", n_strfind, "const string[], const sub[], ignorecase = 0, pos = 0",
     "the position of the first sub at or after pos; -1 when there is none or sub is empty", -1},
    {"strins", n_strins, "string[], const substr[], pos, maxlength = sizeof string",
     "1 and substr inserted before pos; the run ends with error 10 when pos is beyond the end or the result "
     "does not fit"},
    {"strlen", n_strlen, "const string[]", "the string's length in characters"},
    {"strmid", n_strmid, "dest[], const source[], start, end, maxlength = sizeof dest",
     "the number of characters copied (characters start to end - 1 of source, as many as fit)"},
    {"strpack", n_strpack, "dest[], const source[], maxlength = sizeof dest",
     "the number of characters written, packed"},
    {"strunpack", n_strunpack, "dest[], const source[], maxlength = sizeof dest",
     "the number of characters written, unpacked"},
    {"strval", n_strval, "const string[]",
     "the decimal number at the start of the string (blanks and one sign allowed); 0 for a string of 50 "
     "characters or more"},
    {"uudecode", n_uudecode, "dest[], const source[], maxlength = sizeof dest",
     "the number of bytes the encoded line announces; the decoded bytes are written into dest"},
    {"uuencode", n_uuencode, "dest[], const source[], numbytes, maxlength = sizeof dest",
     "the length of the encoded line written; 0 (and an empty dest) for numbytes above 63"},
    {"valstr", n_valstr, "dest[], value, pack = 0",
     "the number of characters of the decimal text of value written"},
};

}  // namespace

std::span<const DocumentedNative> vm_StringLibNatives() { return kLibraryRows<kStringNatives>; }

int vm_AttachStringLib(VmInstance* vm) { return RegisterDocumentedNatives<kLibraryRows<kStringNatives>>(vm); }
// Detaching has nothing to release, as these natives keep no state, and it reports 0.
int vm_DetachStringLib(VmInstance*) { return 0; }

}  // namespace velt
