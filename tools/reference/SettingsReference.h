#pragma once

#include <string>
#include <vector>

namespace velt::reference {

// docs/settings.md: every console variable the server registers, from the registrations
// themselves. Each setting without a meaning is added to `missing`.
std::string SettingsReference(std::vector<std::string>& missing);

}  // namespace velt::reference
