/*
 * Turns documented rows into the name-and-function entries vm_Register takes, closed by one null
 * row that marks the end.
 */
#include "server/vm/DocumentedNative.h"

namespace velt {

std::vector<VmNativeEntry> RegistrationRows(std::span<const DocumentedNative> rows) {
    std::vector<VmNativeEntry> entries;
    entries.reserve(rows.size() + 1);
    for (const DocumentedNative& row : rows) entries.push_back(VmNativeEntry{row.name, row.func});
    entries.push_back(VmNativeEntry{nullptr, nullptr});
    return entries;
}

}  // namespace velt
