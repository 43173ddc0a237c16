// Running zelkc and the zelk tool from the build tree on sources written into a private
// directory, optionally under a memory limit.
#pragma once

#include "tests/support/subprocess.h"

#include <string>
#include <vector>

namespace zelk::test {

inline const std::string zelkcPath = ZELK_BINARY_DIR "/bin/zelkc";
inline const std::string zelkPath = ZELK_BINARY_DIR "/bin/zelk";

// True in the sanitizer build, whose programs reserve a vast shadow memory and so cannot run
// under an address-space limit.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool sanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool sanitizerBuild = true;
#else
inline constexpr bool sanitizerBuild = false;
#endif
#else
inline constexpr bool sanitizerBuild = false;
#endif

// argv run with at most megabytes of memory: an address-space limit in the ordinary build, the
// sanitizer's own resident-memory limit, doubled for its overhead, in the sanitizer build (which
// ends the process with a sanitizer report and a status other than 1).
inline Outcome runLimited(const std::vector<std::string>& argv, const std::string& dir,
                          int megabytes) {
  std::vector<std::string> limited;
  if (sanitizerBuild) {
    limited = {"env", "ASAN_OPTIONS=hard_rss_limit_mb=" + std::to_string(2 * megabytes)};
  } else {
    limited = {"/bin/sh", "-c",
               "ulimit -v " + std::to_string(megabytes * 1024) + " && exec \"$0\" \"$@\""};
  }
  limited.insert(limited.end(), argv.begin(), argv.end());
  return runCommand(limited, "", dir);
}

// Writes <dir>/<base>.zelk and runs zelkc <base> in dir.
inline Outcome compileSource(const std::string& dir, const std::string& base,
                             const std::string& source) {
  writeText(dir + "/" + base + ".zelk", source);
  return runCommand({zelkcPath, base}, "", dir);
}

// The last line of a text (without its line break).
inline std::string lastLine(const std::string& text) {
  std::string body = text;
  if (!body.empty() && body.back() == '\n') body.pop_back();
  std::size_t start = body.rfind('\n');
  return start == std::string::npos ? body : body.substr(start + 1);
}

} // namespace zelk::test
