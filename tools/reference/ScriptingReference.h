#pragma once

#include <string>
#include <vector>

namespace velt::reference {

// docs/scripting.md: every callback of the callback table and every native the server binds to a
// script, grouped by the table that defines it. Each row without its documentation is added to
// `missing`.
std::string ScriptingReference(std::vector<std::string>& missing);

}  // namespace velt::reference
