// zelk: builds Zelk programs and generated modules into executables, and runs programs from a
// build cache.
#include "compiler/tool/commands.h"
#include "compiler/tool/repl_command.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Turns the command line into a build, run or repl command. main takes off the first word and
// passes the rest on: build and run fill an options struct from left to right and hand it to the
// tool's command, while repl gets its words unparsed. Mistakes found here end in usageError, whose
// 1 travels back through main as the exit status.
const char* const usage =
    "usage: zelk build [--verbose] <prog>.zelk|<prog>.c [more.c ...] [-o <exe>]\n"
    "       zelk run [--verbose] [--show] [-q] <prog>.zelk [args ...]\n"
    "       zelk repl [<prog>.zelk] [mine.c ...]\n"
    "build: compiles <prog>.zelk (writing <prog>.zelki and <prog>.c beside it) and builds\n"
    "       the module with the C compiler ($CC, or cc) into <exe> (default <prog>)\n"
    "run:   builds <prog>.zelk into the cache, then runs it with the arguments; --show prints\n"
    "       main's whole value as source text, -q (--quiet) leaves out the gc: lines\n"
    "repl:  evaluates expressions against the program's definitions (:help there)\n";

int usageError(const std::string& message) {
  std::fprintf(stderr, "Error: %s\n%s", message.c_str(), usage);
  return 1;
}

// The strict comparison refuses a bare ".zelk", which has no name before the suffix, and keeps the
// subtraction from wrapping on shorter text.
bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() > suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Options and files may come in any order: "a.zelk -o x b.c" gives input a.zelk, output x and
// extras {b.c}.
int build(const std::vector<std::string>& args) {
  zelk::tool::BuildOptions options;
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (optionsEnded || a.empty() || a[0] != '-') {
      files.push_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == "--verbose") {
      options.verbose = true;
    } else if (a == "-o") {
      if (k + 1 == args.size()) return usageError("-o needs the name of the executable");
      // A non-empty output marks an earlier -o, which works because an empty name is refused
      // below.
      if (!options.output.empty()) return usageError("-o given twice");
      options.output = args[++k];
      if (options.output.empty()) return usageError("-o needs the name of the executable");
    } else {
      return usageError("unknown option " + a);
    }
  }
  if (files.empty()) return usageError("build needs a program or a module");
  options.input = files[0];
  // Only the first file's suffix is tested here; the extras go on to buildCommand as given.
  if (!endsWith(options.input, ".zelk") && !endsWith(options.input, ".c"))
    return usageError("build takes a <prog>.zelk or a module <prog>.c first, not " +
                      options.input);
  options.extras.assign(files.begin() + 1, files.end());
  return zelk::tool::buildCommand(options);
}

int run(const std::vector<std::string>& args) {
  zelk::tool::RunOptions options;
  std::size_t k = 0;
  // Stops at the first word that is not an option, so later words belong to the program even with
  // a dash: "-q p.zelk --show" passes on --show.
  for (; k < args.size() && !args[k].empty() && args[k][0] == '-'; ++k) {
    if (args[k] == "--verbose") {
      options.verbose = true;
    } else if (args[k] == "--show") {
      options.showFlags.show = true;
    } else if (args[k] == "-q" || args[k] == "--quiet") {
      options.showFlags.quiet = true;
    } else if (args[k] == "--") {
      // The break skips the loop's own increment, so k has to step past "--" here.
      ++k;
      break;
    } else {
      return usageError("unknown option " + args[k]);
    }
  }
  if (k == args.size()) return usageError("run needs a program");
  options.source = args[k];
  if (!endsWith(options.source, ".zelk"))
    return usageError("run takes a <prog>.zelk, not " + options.source);
  options.arguments.assign(args.begin() + static_cast<std::ptrdiff_t>(k) + 1, args.end());
  return zelk::tool::runCommand(options);
}

} // namespace

int main(int argc, char** argv) {
  // With argc 0 both ends are argv, which gives an empty list.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) return usageError("no command given");
  // A copy, because the erase below moves the next word into args[0].
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "build") return build(args);
  if (command == "run") return run(args);
  if (command == "repl") return zelk::tool::replCommand(args);
  if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(usage, stdout);
    return 0;
  }
  return usageError("unknown command " + command);
}
