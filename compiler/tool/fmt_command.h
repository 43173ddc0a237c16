// zelk fmt: the canonical layout of sources, in place, on standard output, or as a check.
#pragma once

#include <string>
#include <vector>

namespace zelk::tool {

// zelk fmt [--check] [FILE ... | -]; returns the exit status.
int fmtCommand(const std::vector<std::string>& args);

} // namespace zelk::tool
