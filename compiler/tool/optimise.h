// zelk build -O and zelk run -O: the optimising pass replaces the module the compiler wrote, in
// process, and the module is compiled with the C compiler's optimiser.
#pragma once

#include "compiler/tool/toolchain.h"

#include <string>

namespace zelk::tool {

// The tools for an optimised build: the same, with the C compiler's optimiser on.
Toolchain optimisingToolchain(Toolchain tools);

// Replaces <base>.c (written by the compiler from <base>.zelk) by the optimised module. A
// failure is shown; false then.
bool optimiseModule(const std::string& base, bool verbose);

// The cache key of an optimised build of source: apart from every default build's key.
std::string optimisedCacheKey(const std::string& source, const Toolchain& tools);

} // namespace zelk::tool
