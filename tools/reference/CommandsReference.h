#pragma once

#include <string>
#include <vector>

namespace velt::reference {

// docs/commands.md: every console command, from the command table the console runs. Each command
// without its usage or meaning is added to `missing`.
std::string CommandsReference(std::vector<std::string>& missing);

}  // namespace velt::reference
