// zelk build -O and zelk run -O: the optimising pass replaces the module the compiler wrote, in
// process, and the module is compiled with the C compiler's optimiser.
#pragma once

#include "compiler/compilation.h"
#include "compiler/tool/toolchain.h"

#include <optional>
#include <string>
#include <vector>

namespace zelk::tool {

// The tools for an optimised build: the same, with the C compiler's optimiser on.
Toolchain optimisingToolchain(Toolchain tools);

// Replaces <base>.c, which the compiler wrote from compilation (made with the native stage's
// hooks, see compiler/opt/frontend_adapter.h), by the optimised module, and gives the module's
// parts for BuildRequest::parts. A failure is shown; nullopt then.
std::optional<std::vector<std::string>> optimiseModule(Compilation& compilation,
                                                       const std::string& base, bool verbose);

// The cache key of an optimised build of source with the C files extras: apart from every
// default build's key.
std::string optimisedCacheKey(const std::string& source, const std::vector<std::string>& extras,
                              const Toolchain& tools);

} // namespace zelk::tool
