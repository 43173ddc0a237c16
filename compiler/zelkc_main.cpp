// zelkc <base>: compiles <base>.zelk; further arguments are ignored. A first argument of
// exactly --version or --help prints the version or the usage instead.
#include "compiler/driver.h"
#include "compiler/largestack.h"
#include "compiler/tool/version.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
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

// Memory exhaustion anywhere in the compiler ends it like every other fatal condition. Nothing
// here allocates, and the process ends at once, without running the destructors of objects
// that the compilation still holds.
[[noreturn]] void outOfMemory() {
  std::fputs("Error: out of memory\n", stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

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
  std::set_new_handler(outOfMemory);
  const std::string base = argv[1];
  std::error_code unknown;
  std::uintmax_t size = std::filesystem::file_size(base + ".zelk", unknown);
  if (unknown) size = 0; // reading it will report the problem
  std::string module;
  zelk::runWithLargeStack(zelk::stackBytesForSource(static_cast<std::size_t>(size)),
                          [&] { module = zelk::compileFile(base); });
  // The result as the runtime prints a string: the constructor and the first character.
  std::printf("(Cons %c", module[0]);
  return 0;
}
