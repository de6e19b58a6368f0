// Float natives. A float travels in a cell as its IEEE single-precision bits; every operation is
// carried out in double and rounded to single precision once, at the end.

#include "server/vm/NativeCountCheck.h"
#include "server/vm/vmlib.h"
#include "server/vm/vmlib_common.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <string>

namespace velt {
namespace {

using namespace vmlib;

// Reads the cell at params[i] as single-precision bits and widens it to double, which is exact.
// Every native below computes in double and rounds only once, in ToCell.
double Arg(const cell* params, int i) { return CellToFloat(params[i]); }

// Rounds the double result to the nearest single-precision value and packs its bits into a cell.
cell ToCell(double d) { return FloatToCell(static_cast<float>(d)); }

// The integer converts to double exactly and is rounded once to float, so integers above 2^24 can
// lose low bits: 16777217 becomes 16777216.0.
cell n_float(VmInstance*, const cell* params) { return ToCell(static_cast<double>(params[1])); }

cell n_floatstr(VmInstance* vm, const cell* params) {
    ScriptText text;
    if (!ReadText(vm, params[1], text)) return 0;
    // Empty text, or text of 60 characters or more, gives 0.0 rather than an error. strtod then
    // takes the longest leading number it can parse, so "1.5abc" gives 1.5 and "abc" gives 0.0.
    if (text.chars.empty() || text.chars.size() >= 60) return ToCell(0.0);
    const std::string bytes = ToBytes(text);
    return ToCell(std::strtod(bytes.c_str(), nullptr));
}

cell n_floatmul(VmInstance*, const cell* params) { return ToCell(Arg(params, 1) * Arg(params, 2)); }

cell n_floatdiv(VmInstance*, const cell* params) { return ToCell(Arg(params, 1) / Arg(params, 2)); }

cell n_floatadd(VmInstance*, const cell* params) { return ToCell(Arg(params, 1) + Arg(params, 2)); }

cell n_floatsub(VmInstance*, const cell* params) { return ToCell(Arg(params, 1) - Arg(params, 2)); }

cell n_floatfract(VmInstance*, const cell* params) {
    const double f = Arg(params, 1);
    // This is the distance above the floor, so negative values count upward: -1.25 gives -1.25 -
    // (-2) = 0.75, not -0.25.
    return ToCell(f - std::floor(f));
}

cell n_floatround(VmInstance*, const cell* params) {
    const double f = Arg(params, 1);
    double r;
    switch (params[2]) {
        case 1: r = std::floor(f); break;
        case 2: r = std::ceil(f); break;
        case 3: r = f >= 0 ? std::floor(f) : std::ceil(f); break;
        // Any method other than 1, 2 or 3 rounds to nearest, with halves going up rather than away
        // from zero: 2.5 gives 3, and -2.5 gives floor(-2.0) = -2.
        default: r = std::floor(f + 0.5); break;
    }
    // NaN fails both comparisons and lands on the out-of-range value as well.
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) return INT32_MIN;
    return static_cast<cell>(r);
}

cell n_floatcmp(VmInstance*, const cell* params) {
    const double a = Arg(params, 1), b = Arg(params, 2);
    // Both operands came from floats, so comparing them in double is exact. A NaN on either side
    // fails both tests and falls through to -1.
    if (a == b) return 0;
    return a > b ? 1 : -1;
}

cell n_floatsqroot(VmInstance*, const cell* params) { return ToCell(std::sqrt(Arg(params, 1))); }

cell n_floatpower(VmInstance*, const cell* params) {
    return ToCell(std::pow(Arg(params, 1), Arg(params, 2)));
}

cell n_floatlog(VmInstance* vm, const cell* params) {
    const double f = Arg(params, 1), base = Arg(params, 2);
    // Only a value or base at or below 0 raises the domain error, and the native then yields 0.
    if (f <= 0 || base <= 0) {
        vm_RaiseError(vm, VM_ERR_DOMAIN);
        return 0;
    }
    // Base 10 calls log10 directly. Any other base divides natural logarithms: value 8 with base 2
    // gives ln 8 / ln 2 = 3.
    if (base == 10.0) return ToCell(std::log10(f));
    return ToCell(std::log(f) / std::log(base));
}

// Mode 1 treats the value as degrees (180 maps to pi) and mode 2 as grades (200 maps to pi); any
// other mode leaves it as radians.
double ToRadians(double f, cell mode) {
    switch (mode) {
        case 1: return f * std::numbers::pi / 180.0;
        case 2: return f * std::numbers::pi / 200.0;
        default: return f;
    }
}

cell n_floatsin(VmInstance*, const cell* params) {
    return ToCell(std::sin(ToRadians(Arg(params, 1), params[2])));
}

cell n_floatcos(VmInstance*, const cell* params) {
    return ToCell(std::cos(ToRadians(Arg(params, 1), params[2])));
}

cell n_floattan(VmInstance*, const cell* params) {
    return ToCell(std::tan(ToRadians(Arg(params, 1), params[2])));
}

cell n_floatabs(VmInstance*, const cell* params) {
    // Anything not >= 0 gets its sign bit flipped, NaN included; -0.0 stays as it is.
    return Arg(params, 1) >= 0 ? params[1] : static_cast<cell>(static_cast<ucell>(params[1]) ^ 0x80000000u);
}

// Rows of name, native, parameter list and result text. vm_AttachFloatLib registers them with an
// instance, and vm_FloatLibNatives hands them out.
constexpr DocumentedNative kFloatNatives[] = {
    {"float", n_float, "value", "the integer as a float"},
    {"floatstr", n_floatstr, "const string[]",
     "the text read as a decimal number, as a float; 0.0 when it is empty or 60 characters or longer"},
    {"floatmul", n_floatmul, "Float:oper1, Float:oper2", "the product, as a float"},
    {"floatdiv", n_floatdiv, "Float:dividend, Float:divisor",
     "the quotient, as a float (infinity or NaN for a divisor of 0)"},
    {"floatadd", n_floatadd, "Float:oper1, Float:oper2", "the sum, as a float"},
    {"floatsub", n_floatsub, "Float:oper1, Float:oper2", "the difference, as a float"},
    {"floatfract", n_floatfract, "Float:value", "value minus its floor, as a float"},
    {"floatround", n_floatround, "Float:value, method = 0",
     "the value rounded to an integer: method 0 to nearest, 1 down, 2 up, 3 toward zero; -2147483648 when it "
     "does not fit"},
    {"floatcmp", n_floatcmp, "Float:oper1, Float:oper2",
     "0 when equal, 1 when oper1 is greater, else -1 (also with a NaN)"},
    {"floatsqroot", n_floatsqroot, "Float:value", "the square root, as a float (NaN for a negative value)"},
    {"floatpower", n_floatpower, "Float:value, Float:exponent", "value raised to exponent, as a float"},
    {"floatlog", n_floatlog, "Float:value, Float:base = 10.0",
     "the logarithm, as a float; the run ends with error 26 when value or base is not above 0"},
    {"floatsin", n_floatsin, "Float:value, anglemode = 0",
     "the sine, as a float; anglemode 0 radians, 1 degrees, 2 grades"},
    {"floatcos", n_floatcos, "Float:value, anglemode = 0",
     "the cosine, as a float; anglemode 0 radians, 1 degrees, 2 grades"},
    {"floattan", n_floattan, "Float:value, anglemode = 0",
     "the tangent, as a float; anglemode 0 radians, 1 degrees, 2 grades"},
    {"floatabs", n_floatabs, "Float:value", "the absolute value, as a float"},
};

}  // namespace

std::span<const DocumentedNative> vm_FloatLibNatives() { return kLibraryRows<kFloatNatives>; }

int vm_AttachFloatLib(VmInstance* vm) { return RegisterDocumentedNatives<kLibraryRows<kFloatNatives>>(vm); }
// Detaching has nothing to release, as these natives keep no state, and it reports 0.
int vm_DetachFloatLib(VmInstance*) { return 0; }

}  // namespace velt
