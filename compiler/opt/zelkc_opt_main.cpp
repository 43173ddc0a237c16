// zelkc-opt <base>: replaces the module <base>.c, which zelkc wrote from <base>.zelk, by the
// optimised module of the same program. A program the optimiser leaves to the default code as a
// whole keeps its module unchanged.
#include "compiler/host.h"
#include "compiler/largestack.h"
#include "compiler/opt/frontend_adapter.h"
#include "compiler/opt/native.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

namespace {

[[noreturn]] void outOfMemory() {
  std::fputs("Error: out of memory\n", stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("Error: no program given; usage: zelkc-opt <base> (optimises <base>.c)\n", stderr);
    return 1;
  }
  std::set_new_handler(outOfMemory);
  const std::string base = argv[1];
  std::string source;
  zelk::runWithLargeStack(zelk::stackBytesForSource(0), [&] { source = zelk::readFile(base + ".zelk"); });
  zelk::runWithLargeStack(zelk::stackBytesForSource(source.size()), [&] {
    zelk::opt::TypedProgram typed = zelk::opt::typedProgram(source);
    std::optional<std::string> module = zelk::opt::optimisedModule(typed.program, typed.constructors);
    if (module)
      zelk::writeFile(base + ".c", *module);
  });
  return 0;
}
