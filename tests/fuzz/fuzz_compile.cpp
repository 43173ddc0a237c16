// Fuzz target: the whole compilation, in process. Each input is written as the source file of a
// program in a fresh private directory and compiled to its interface file and C module; in the
// fuzz build an error throws its "Error: " message instead of ending the process. The compilation
// runs on the same large-stack worker thread as zelkc, so deep nesting behaves as it does there.
// The directory goes with the input, so no process (fork mode starts hundreds) leaves one behind;
// one that a timeout or a crash ended is removed by the next process.
#include "compiler/driver.h"
#include "compiler/host.h"
#include "compiler/largestack.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>

namespace {

const std::string prefix = "zelk-fuzz-";

// A process that a timeout or a crash ended left its directory: each new process removes those
// of processes that are gone (the name carries the owner's process id).
void removeLeftovers() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::temp_directory_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const long owner = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (owner > 0 && kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH)
      std::filesystem::remove_all(entry.path(), error);
  }
}

class WorkDirectory {
public:
  WorkDirectory() {
    static const bool cleaned = (removeLeftovers(), true);
    (void)cleaned;
    std::string pattern = (std::filesystem::temp_directory_path() /
                           (prefix + std::to_string(getpid()) + "-XXXXXX"))
                              .string();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = pattern;
  }
  ~WorkDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const WorkDirectory work;
  const std::string base = work.path() + "/prog";
  {
    std::ofstream source(base + ".zelk", std::ios::binary | std::ios::trunc);
    source.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  bool succeeded = false;
  std::string module;
  zelk::runWithLargeStack(zelk::stackBytesForSource(size), [&] {
    try {
      module = zelk::compileFile(base);
      succeeded = true;
    } catch (const zelk::CompileError&) {
      // A rejected program: only an ordinary compiler error may end a compilation.
    }
  });
  if (succeeded) {
    if (module != base + ".c") std::abort();
    if (!std::filesystem::exists(base + ".c") || !std::filesystem::exists(base + ".zelki"))
      std::abort();
  }
  return 0;
}
