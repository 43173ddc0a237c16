// Fuzz target: the whole compilation, in process. Each input is written as the source file of a
// program in a private directory and compiled to its interface file and C module; in the fuzz
// build an error throws its "Error: " message instead of ending the process. The compilation
// runs on the same large-stack worker thread as zelkc, so deep nesting behaves as it does there.
#include "compiler/driver.h"
#include "compiler/largestack.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

const std::string& workDirectory() {
  static const std::string directory = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelk-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    return pattern;
  }();
  return directory;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string base = workDirectory() + "/prog";
  {
    std::ofstream source(base + ".zelk", std::ios::binary | std::ios::trunc);
    source.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::filesystem::remove(base + ".zelki");
  std::filesystem::remove(base + ".c");
  bool succeeded = false;
  std::string module;
  zelk::runWithLargeStack(zelk::stackBytesForSource(size), [&] {
    try {
      module = zelk::compileFile(base);
      succeeded = true;
    } catch (const std::runtime_error& error) {
      // A rejected program: only the text of an ordinary compiler error may end a compilation.
      if (std::string_view(error.what()).substr(0, 7) != "Error: ") std::abort();
    }
  });
  if (succeeded) {
    if (module != base + ".c") std::abort();
    if (!std::filesystem::exists(base + ".c") || !std::filesystem::exists(base + ".zelki"))
      std::abort();
  }
  return 0;
}
