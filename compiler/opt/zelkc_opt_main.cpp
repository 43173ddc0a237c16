// zelkc-opt <base>: replaces the module <base>.c, which zelkc wrote from <base>.zelk, by the
// optimised module of the same program. A program the optimiser leaves to the default code as a
// whole keeps its module unchanged.
#include "compiler/driver.h"
#include "compiler/opt/frontend_adapter.h"
#include "compiler/opt/optimise_file.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("Error: no program given; usage: zelkc-opt <base> (optimises <base>.c)\n", stderr);
    return 1;
  }
  zelk::endOnOutOfMemory();
  const std::string base = argv[1];
  zelk::SourceText source = zelk::readSource(base + ".zelk");
  if (source.error) {
    std::fprintf(stderr, "Error: %s\n", source.error->c_str());
    return 1;
  }
  zelk::Compilation compilation(std::move(source.text), zelk::Stage::none,
                                zelk::opt::withNativeStage());
  const std::optional<std::string> failure = zelk::opt::optimiseFile(base, compilation);
  if (failure) {
    std::fprintf(stderr, "Error: %s\n", failure->c_str());
    return 1;
  }
  return 0;
}
