// zelk repl: starts zelk-repl, which lives beside the zelk executable.
#pragma once

#include <string>
#include <vector>

namespace zelk::tool {

// Becomes zelk-repl with the arguments; returns only on failure, with the exit status.
int replCommand(const std::vector<std::string>& args);

} // namespace zelk::tool
