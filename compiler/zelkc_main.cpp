// zelkc <base>: compiles <base>.zelk; further arguments are ignored. A first argument of
// exactly --version or --help prints the version or the usage instead.
#include "compiler/driver.h"
#include "compiler/largestack.h"
#include "compiler/tool/version.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

const char* const usage =
    "usage: zelkc <base>\n"
    "Compiles the program <base>.zelk into its interface <base>.zelki and the C module <base>.c,\n"
    "and prints the result (\"(Cons \" and the module's first character). The base name is used\n"
    "as written, also with a directory part; further arguments are ignored.\n"
    "  zelkc --help      this text\n"
    "  zelkc --version   the version\n"
    "To build and run a program in one step: zelk run <prog>.zelk (zelk --help).\n";

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("Error: no program given; usage: zelkc <base> (compiles <base>.zelk)\n", stderr);
    return 1;
  }
  if (std::string_view(argv[1]) == "--version") {
    std::fputs("zelkc " ZELK_VERSION "\n", stdout);
    return 0;
  }
  if (std::string_view(argv[1]) == "--help") {
    std::fputs(usage, stdout);
    return 0;
  }
  zelk::endOnOutOfMemory();
  zelk::allocateFromOneHeap();
  const std::string base = argv[1];
  // Read once, before the stack is sized from what was read.
  const zelk::SourceText source = zelk::readSource(base + ".zelk");
  if (source.error) {
    std::fprintf(stderr, "Error: %s\n", source.error->c_str());
    return 1;
  }
  zelk::CompileReport report;
  // Traces and the error reach standard error as the compilation goes.
  auto writeErr = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
  zelk::runWithLargeStack(zelk::stackBytesForSource(source.text.size()),
                          [&] { report = zelk::compileSource(base, source.text, writeErr); });
  std::fwrite(report.out.data(), 1, report.out.size(), stdout);
  std::fflush(stdout);
  return report.status;
}
