// mkdtemp and a recursive removal.
#include "compiler/tool/temp_dir.h"

#include "compiler/tool/report.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace zelk::tool {

// Creates a uniquely named directory on construction and deletes its whole tree on destruction,
// with an empty path_ meaning there is nothing left to delete.
TempDir::TempDir(const std::string& prefix, const std::string& parent) {
  std::string base = parent;
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp && *tmp ? tmp : "/tmp";
  }
  std::string pattern = base + "/" + prefix + "-XXXXXX";
  if (!mkdtemp(pattern.data()))
    fatal("cannot make a temporary directory in \"" + base + "\": " + std::strerror(errno));
  path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  // The error_code form reports a failed removal there instead of throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

} // namespace zelk::tool
