// zelk build and zelk run: zelkc, then the C compiler, then (for run) the program itself.
#include "compiler/tool/commands.h"

#include "compiler/tool/cache.h"
#include "compiler/tool/module_build.h"
#include "compiler/tool/parse_hint.h"
#include "compiler/tool/process.h"
#include "compiler/tool/report.h"
#include "compiler/tool/temp_dir.h"
#include "compiler/tool/toolchain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace zelk::tool {
namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool readWhole(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return !in.bad();
}

void writeStderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Runs zelkc on base (in directory, when given). On failure its messages are shown unchanged,
// followed by a hint that locates a parse error in the source; on success they are shown only
// when verbose, its result line (which names the module) on standard error as well.
bool compileWithZelkc(const Toolchain& tools, const std::string& base, const std::string& source,
                      const std::string& displayName, bool verbose,
                      const std::string& directory = "") {
  std::vector<std::string> argv{tools.zelkc, commandPath(base)};
  if (verbose) note((directory.empty() ? "" : "in " + directory + ": ") + showCommand(argv));
  Finished run = runCaptured(argv, directory);
  if (!run.started) fatal("cannot run the compiler \"" + tools.zelkc + "\": " + run.error);
  if (run.status == 0) {
    if (verbose) writeStderr(run.err + run.out + (run.out.empty() ? "" : "\n"));
    return true;
  }
  writeStderr(run.err + run.out);
  std::string hint = parseErrorHint(run.err, source, displayName);
  if (!hint.empty()) note(hint);
  return false;
}

namespace fs = std::filesystem;

// An input must be a readable file; anything else ends the tool with a message.
void checkInput(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || access(path.c_str(), R_OK) != 0)
    fatal("cannot read file \"" + path + "\": " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) fatal("\"" + path + "\" is a directory, not a file");
}

// Whether two paths name the same file: the same file when both exist, else the same path.
bool samePath(const std::string& a, const std::string& b) {
  std::error_code error;
  if (fs::exists(a, error) && fs::exists(b, error)) return fs::equivalent(a, b, error);
  return fs::weakly_canonical(a, error) == fs::weakly_canonical(b, error);
}

// Whether path is a C file that zelkc did not write: every module begins with its include.
bool isUsersFile(const std::string& path) {
  static const std::string start = "#include \"constants.h\"\n";
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string head(start.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  return head.substr(0, static_cast<std::size_t>(in.gcount())) != start;
}

// Moves a file into place, copying it when it lives on another file system.
void moveFile(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) == 0) return;
  std::error_code error;
  if (errno == EXDEV) fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  else error = std::error_code(errno, std::generic_category());
  if (error) fatal("cannot write file \"" + to + "\": " + error.message());
}

// Compiles the source text into interface and module, which may be anywhere: zelkc compiles a
// copy in a private directory, and its files are moved into place only when it succeeds.
bool compileSource(const Toolchain& tools, const std::string& sourcePath,
                   const std::string& source, const std::string& interface,
                   const std::string& module, bool verbose) {
  TempDir work("zelk-compile");
  std::ofstream copy(work.path() + "/prog.zelk", std::ios::binary);
  copy << source;
  copy.close();
  if (!copy) fatal("cannot write file \"" + work.path() + "/prog.zelk\"");
  if (!compileWithZelkc(tools, "prog", source, sourcePath, verbose, work.path())) return false;
  moveFile(work.path() + "/prog.zelki", interface);
  moveFile(work.path() + "/prog.c", module);
  return true;
}

// After a failed build: a C file that went to the program as an argument (no "--" was given)
// is the likely cause.
void hintAtCFilesAmongArguments(const RunOptions& options) {
  for (const std::string& a : options.arguments) {
    if (!endsWith(a, ".c") || access(a.c_str(), R_OK) != 0) continue;
    note(a + " went to the program as an argument; C files go before \"--\": zelk run " +
         options.source + " " + a + " -- [args ...]");
    return;
  }
}

} // namespace

int buildCommand(const BuildOptions& options) {
  std::vector<std::string> inputs{options.input};
  inputs.insert(inputs.end(), options.extras.begin(), options.extras.end());
  for (const std::string& input : inputs) checkInput(input);
  const bool fromSource = endsWith(options.input, ".zelk");
  const std::string base = options.input.substr(0, options.input.size() - (fromSource ? 5 : 2));
  const std::string output = options.output.empty() ? base : options.output;
  if (fs::is_directory(output))
    fatal("the executable \"" + output + "\" would replace a directory; name it with -o");
  const std::string outputDirectory = fs::path(output).parent_path().string();
  if (access(outputDirectory.empty() ? "." : outputDirectory.c_str(), W_OK) != 0)
    fatal("cannot write the executable \"" + output + "\": " + std::strerror(errno) +
          "; name it elsewhere with -o");
  auto clashes = [&](const std::string& path) {
    for (const std::string& input : inputs)
      if (samePath(path, input)) return input;
    return std::string();
  };
  if (std::string input = clashes(output); !input.empty())
    fatal("the executable \"" + output + "\" would overwrite the input \"" + input +
          "\"; name it with -o");
  Toolchain tools = findToolchain();
  std::string module = options.input;
  std::optional<TempDir> aside;
  if (fromSource) {
    // The interface and the module go beside the executable, unless one of them would replace
    // an input (zelk build prog.zelk prog.c) or a C file that zelkc did not write: then to a
    // directory of their own, removed after the build.
    std::string interface = output + ".zelki";
    module = output + ".c";
    std::string input = clashes(interface);
    if (input.empty()) input = clashes(module);
    if (input.empty() && isUsersFile(module)) input = module;
    if (!input.empty()) {
      aside.emplace("zelk-module");
      const std::string name = fs::path(output).filename().string();
      interface = aside->path() + "/" + name + ".zelki";
      module = aside->path() + "/" + name + ".c";
    }
    std::string source;
    readWhole(options.input, source);
    if (!compileSource(tools, options.input, source, interface, module, options.verbose))
      return 1;
    if (options.verbose)
      note("wrote " + interface + " and " + module +
           (input.empty() ? "" : " (in a temporary directory: " + input + " is the user's)"));
  }
  BuildRequest request{module, options.extras, output, options.verbose, ""};
  return buildModule(tools, request) == 0 ? 0 : 1;
}

int runCommand(const RunOptions& options) {
  checkInput(options.source);
  for (const std::string& extra : options.extras) checkInput(extra);
  std::string source;
  if (!readWhole(options.source, source))
    fatal("cannot read file \"" + options.source + "\": " + std::strerror(errno));
  Toolchain tools = findToolchain();
  const std::string root = cacheRoot();
  const std::string entry = root + "/" + cacheKey(source, options.extras, tools);
  const std::string program = entry + "/prog";

  if (!entryIsSound(entry)) {
    // A damaged entry, or one not made by zelk: it goes.
    std::error_code ignored;
    std::filesystem::remove_all(entry, ignored);
    // Built in a private directory and renamed into place whole.
    TempDir work("tmp", root);
    std::ofstream copy(work.path() + "/prog.zelk", std::ios::binary);
    copy << source;
    copy.close();
    if (!copy) fatal("cannot write file \"" + work.path() + "/prog.zelk\"");
    if (!compileWithZelkc(tools, work.path() + "/prog", source, options.source, options.verbose))
      return 1;
    BuildRequest request{work.path() + "/prog.c", options.extras, work.path() + "/prog",
                         options.verbose, options.source};
    if (buildModule(tools, request) != 0) {
      hintAtCFilesAmongArguments(options);
      return 1;
    }
    sealEntry(work.path());
    if (rename(work.path().c_str(), entry.c_str()) == 0) {
      work.release();
    } else if (errno != EEXIST && errno != ENOTEMPTY) {
      fatal("cannot store the build in \"" + entry + "\": " + std::strerror(errno));
    } // else a concurrent run stored the same build first: use that one
  } else if (options.verbose) {
    note("running the cached build " + program);
  }

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
  std::fflush(stdout);
  std::string why = execProgram(program, argv);
  reportError("cannot run \"" + program + "\": " + why);
  return 1;
}

} // namespace zelk::tool
