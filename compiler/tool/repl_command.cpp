/*
 * Finds the running executable's directory through /proc/self/exe and replaces the process with
 * the zelk-repl there, so the code after execProgram runs only when that failed.
 */
#include "compiler/tool/repl_command.h"

#include "compiler/tool/process.h"
#include "compiler/tool/report.h"

#include <filesystem>

namespace zelk::tool {

int replCommand(const std::vector<std::string>& args) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) fatal("cannot find the zelk executable through /proc/self/exe: " + error.message());
  const std::string repl = (self.parent_path() / "zelk-repl").string();
  // The program's own path goes first, as argv[0].
  std::vector<std::string> argv{repl};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string why = execProgram(repl, argv);
  reportError("cannot run \"" + repl + "\": " + why);
  return 1;
}

} // namespace zelk::tool
