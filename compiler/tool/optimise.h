// zelk build -O and zelk run -O: the optimising pass (zelkc-opt, beside zelkc) replaces the
// module zelkc wrote, and the module is compiled with the C compiler's optimiser.
#pragma once

#include "compiler/tool/toolchain.h"

#include <string>

namespace zelk::tool {

// The tools for an optimised build: the same, with the C compiler's optimiser on.
Toolchain optimisingToolchain(Toolchain tools);

// Runs zelkc-opt on base (after zelkc has written base.c). Its messages are shown on failure,
// and when verbose. False if it failed.
bool optimiseModule(const Toolchain& tools, const std::string& base, bool verbose);

// The cache key of an optimised build of source: apart from every default build's key.
std::string optimisedCacheKey(const std::string& source, const Toolchain& tools);

} // namespace zelk::tool
