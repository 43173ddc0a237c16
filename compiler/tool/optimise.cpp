#include "compiler/tool/optimise.h"

#include "compiler/tool/cache.h"
#include "compiler/tool/process.h"
#include "compiler/tool/report.h"

#include <cstdio>
#include <filesystem>

namespace zelk::tool {
namespace {

std::string optimiser(const Toolchain& tools) {
  return (std::filesystem::path(tools.zelkc).parent_path() / "zelkc-opt").string();
}

} // namespace

Toolchain optimisingToolchain(Toolchain tools) {
  tools.flags.push_back("-O2");
  return tools;
}

bool optimiseModule(const Toolchain& tools, const std::string& base, bool verbose) {
  std::vector<std::string> argv{optimiser(tools), base};
  if (verbose) note(showCommand(argv));
  Finished run = runCaptured(argv);
  if (!run.started) fatal("cannot run the optimiser \"" + argv[0] + "\": " + run.error);
  if (run.status == 0 && !verbose) return true;
  std::string text = run.err + run.out;
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  return run.status == 0;
}

std::string optimisedCacheKey(const std::string& source, const Toolchain& tools) {
  Fingerprint key;
  key.add("zelk run -O");
  key.add(cacheKey(source, optimisingToolchain(tools)));
  key.addFileStamp(optimiser(tools));
  key.addFileStamp(tools.includeDir + "/opt.h");
  return key.hex();
}

} // namespace zelk::tool
