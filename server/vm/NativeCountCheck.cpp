/*
 * Checks that a native call carries between a least and a most number of arguments, and writes the
 * bad count to a log when it does not.
 */
#include "server/vm/NativeCountCheck.h"

#include "server/vm/vmlib_common.h"

namespace velt {

bool CheckParamCount(VmInstance* vm, const cell* params, int32_t least, int32_t most, const char* native,
                     ScriptLogFunction log) {
    const int32_t count = vmlib::ArgCount(vm, params);
    // For example, two arguments where three are needed logs "(2 < 3)" and returns false; with no
    // log function the call still fails, without a line.
    if (count < least) {
        if (log != nullptr) log("SCRIPT: Bad parameter count (%d < %d): %s", count, least, native);
        return false;
    }
    if (count > most) {
        if (log != nullptr) log("SCRIPT: Bad parameter count (%d > %d): %s", count, most, native);
        return false;
    }
    return true;
}

bool CheckLibraryParamCount(VmInstance* vm, const cell* params, int32_t least, int32_t most,
                            const char* native) {
    return CheckParamCount(vm, params, least, most, native, ScriptLog());
}

}  // namespace velt
