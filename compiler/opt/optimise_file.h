// The optimiser as a phase: <base>.zelk (as the compiler read it) to the optimised <base>.c.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk::opt {

// Replaces <base>.c by the optimised module of source; a program left to the default module as
// a whole keeps its module. Returns the failure's message (the program does not compile, the
// file cannot be written), or nullopt. Run it on a stack sized for the source.
std::optional<std::string> optimiseFile(const std::string& base, std::string_view source);

} // namespace zelk::opt
