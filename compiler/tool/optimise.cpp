/*
 * Runs the optimising pass over a generated module and sets up the C compiler flags and cache key
 * for such a build. The key is computed from the toolchain with the optimisation level already
 * added, so it must go through the same function as the build.
 */
#include "compiler/tool/optimise.h"

#include "compiler/opt/frontend_adapter.h"
#include "compiler/opt/optimise_file.h"
#include "compiler/tool/cache.h"
#include "compiler/tool/report.h"

#ifndef ZELK_OPTIMISED_MODULE_LEVEL
#define ZELK_OPTIMISED_MODULE_LEVEL "-O2"
#endif

namespace zelk::tool {

Toolchain optimisingToolchain(Toolchain tools) {
  tools.flags.push_back(ZELK_OPTIMISED_MODULE_LEVEL);
  return tools;
}

std::optional<std::vector<std::string>> optimiseModule(Compilation& compilation,
                                                       const std::string& base, bool verbose) {
  if (verbose) note("optimising " + base + ".c");
  if (const std::optional<std::string> failure = opt::optimiseFile(base, compilation)) {
    reportError(*failure);
    return std::nullopt;
  }
  const opt::NativeModule* native = compilation.native();
  // An empty vector is still success: the module has no parts and its file is compiled whole. Only
  // nullopt means failure.
  return native ? native->parts : std::vector<std::string>{};
}

std::string optimisedCacheKey(const std::string& source, const std::vector<std::string>& extras,
                              const Toolchain& tools) {
  Fingerprint key;
  key.add("zelk run -O");
  key.add(cacheKey(source, extras, optimisingToolchain(tools)));
  key.addFileStamp(tools.includeDir + "/opt.h");
  return key.hex();
}

} // namespace zelk::tool
