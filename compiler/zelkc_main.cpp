// zelkc <base>: compiles <base>.zelk; further arguments are ignored.
#include "compiler/driver.h"
#include "compiler/largestack.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("Error: no program given; usage: zelkc <base> (compiles <base>.zelk)\n", stderr);
    return 1;
  }
  zelk::endOnOutOfMemory();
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
