// Locating the runtime and the C compiler relative to /proc/self/exe.
#include "compiler/tool/toolchain.h"

#include "compiler/tool/report.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#ifndef ZELK_MODULE_FLAGS
// Works out the paths and command words a module build needs, from the running executable's own
// location and from the environment. findToolchain passes both $CC and the flags macro through
// splitWords, so each can hold several words. resolveCommand stands apart from it and searches
// PATH for one name.
#define ZELK_MODULE_FLAGS ""
#endif

namespace zelk::tool {

namespace fs = std::filesystem;

std::vector<std::string> splitWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  // The last word has no blank after it, so the loop leaves it to be added here.
  if (!word.empty()) words.push_back(word);
  return words;
}

std::string resolveCommand(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // The <= lets an empty last entry count: "/bin:" has size 5, the second round starts at 5 and
  // gives ".", the current directory.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    // X_OK also succeeds on a directory that may be searched, hence the second test.
    if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

Toolchain findToolchain() {
  Toolchain tools;
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) fatal("cannot find the zelk executable through /proc/self/exe: " + error.message());
  tools.self = self.string();
  fs::path exeDir = self.parent_path();
  tools.includeDir = (exeDir.parent_path() / "include" / "zelk").lexically_normal().string();
  tools.library = (exeDir.parent_path() / "lib" / "libruntime.a").lexically_normal().string();
  if (!fs::exists(tools.includeDir + "/gm.h"))
    fatal("cannot find the runtime headers: no gm.h in " + tools.includeDir);
  if (!fs::exists(tools.library)) fatal("cannot find the runtime library " + tools.library);

  const char* cc = std::getenv("CC");
  tools.cc = splitWords(cc ? cc : "");
  // A $CC of blanks alone gives no words and falls back just as an unset one does.
  if (tools.cc.empty()) tools.cc = {"cc"};
  tools.flags = {"-std=gnu17"};
  for (const std::string& flag : splitWords(ZELK_MODULE_FLAGS)) tools.flags.push_back(flag);
  return tools;
}

} // namespace zelk::tool
