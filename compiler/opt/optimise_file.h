// The optimiser as a phase: a compilation of <base>.zelk (as the compiler read it) to the
// optimised <base>.c.
#pragma once

#include "compiler/compilation.h"

#include <optional>
#include <string>

namespace zelk::opt {

// Builds compilation (made with withNativeStage's hooks) on to its native stage and replaces
// <base>.c by the optimised module; a program left to the default module as a whole keeps its
// module. Returns the failure's message (the program does not compile, the file cannot be
// written), or nullopt.
std::optional<std::string> optimiseFile(const std::string& base, Compilation& compilation);

} // namespace zelk::opt
