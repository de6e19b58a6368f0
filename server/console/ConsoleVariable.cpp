/*
 * Converts setting values between text and numbers. It formats a stored value for display, reads
 * ints and floats leniently in the atoi/atof manner with saturated ints, and checks strictly
 * whether a whole token is a number that fits its type.
 */
#include "server/console/ConsoleVariable.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velt {

std::string FormatConsoleValue(const ConsoleVariable& var) {
    char buf[64];
    switch (var.type) {
        case CON_VARTYPE_FLOAT:
            // Large floats print up to ~47 characters with "%f"; the buffer holds any of them.
            std::snprintf(buf, sizeof buf, "%f", static_cast<double>(var.FloatValue()));
            return buf;
        case CON_VARTYPE_INT: std::snprintf(buf, sizeof buf, "%d", var.IntValue()); return buf;
        case CON_VARTYPE_BOOL: std::snprintf(buf, sizeof buf, "%d", var.BoolValue()); return buf;
        case CON_VARTYPE_STRING: return var.text;
    }
    return {};
}

int32_t ParseConsoleInt(const char* text) {
    if (text == nullptr) return 0;
    long long v = std::strtoll(text, nullptr, 10);
    // strtoll saturates at the long long limits itself, so "99999999999999999999" gives LLONG_MAX
    // there and INT32_MAX here.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

float ParseConsoleFloat(const char* text) {
    if (text == nullptr) return 0.0f;
    return static_cast<float>(std::strtod(text, nullptr));
}

bool HasConsoleNumber(const char* text) {
    if (text == nullptr) return false;
    char* end = nullptr;
    (void)std::strtoll(text, &end, 10);
    // end stays at text when no digit was read, as with "abc" or "-"; "12x" still counts as a
    // number.
    return end != text;
}

ConsoleValueReading ReadConsoleValue(ConsoleVarType type, const char* token) {
    if (type == CON_VARTYPE_STRING) return ConsoleValueReading::Whole;
    if (token == nullptr) return ConsoleValueReading::NotANumber;
    char* end = nullptr;
    // errno is cleared first, so an ERANGE left by an earlier call is not taken as this token's
    // overflow.
    errno = 0;
    bool inRange;
    if (type == CON_VARTYPE_FLOAT) {
        const double v = std::strtod(token, &end);
        // "nan" is a float to strtod, but no number to anyone who writes a setting.
        if (std::isnan(v)) return ConsoleValueReading::NotANumber;
        // Underflow is accepted: "1e-400" sets ERANGE but yields a value of at most 1, so it is in
        // range. "1e39" and "inf" exceed FLT_MAX and are out of range.
        inRange = std::fabs(v) <= double(FLT_MAX) && !(errno == ERANGE && std::fabs(v) > 1.0);
    } else {
        const long long v = std::strtoll(token, &end, 10);
        inRange = errno != ERANGE && v >= INT32_MIN && v <= INT32_MAX;
    }
    // This is checked before the range, so "1e39x" is NotANumber rather than OutOfRange. Bool
    // tokens took the integer path above.
    if (end == token || *end != '\0') return ConsoleValueReading::NotANumber;
    return inRange ? ConsoleValueReading::Whole : ConsoleValueReading::OutOfRange;
}

}  // namespace velt
