// zelk build and zelk run: the compiler, then the C compiler, then (for run) the program itself.
#include "compiler/tool/commands.h"

#include "compiler/driver.h"
#include "compiler/prelude/prelude.h"
#include "compiler/opt/frontend_adapter.h"
#include "compiler/tool/cache.h"
#include "compiler/tool/module_build.h"
#include "compiler/tool/failure_report.h"
#include "compiler/tool/source_map.h"
#include "compiler/tool/messages.h"
#include "compiler/tool/optimise.h"
#include "compiler/tool/process.h"
#include "compiler/tool/report.h"
#include "compiler/tool/run_watch.h"
#include "compiler/tool/temp_dir.h"
#include "compiler/tool/toolchain.h"

#include <fcntl.h>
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

using zelk::CompileReport;
using zelk::SourceText;

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// What a source that is not a regular file (a pipe, a device, a link to /dev/zero) may give.
constexpr std::size_t streamSourceLimit = std::size_t{64} << 20;

// A program's source as zelkc reads it; one that is not a regular file is read up to a bound.
SourceText readBoundedSource(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return readSource(path);
  SourceText source;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    source.error = "cannot read file \"" + path + "\": " + std::strerror(errno);
    return source;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) source.error = "cannot read file \"" + path + "\": " + std::strerror(errno);
    if (got <= 0) break;
    source.text.append(buffer, static_cast<std::size_t>(got));
    if (source.text.size() > streamSourceLimit) {
      source.error = "cannot read file \"" + path + "\": it is not a regular file and gives more than " +
                     std::to_string(streamSourceLimit >> 20) + " MiB";
      break;
    }
  }
  close(fd);
  if (source.error) source.text.clear();
  return source;
}

void writeStderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The compiler on source, the editor text of sourcePath, in process: it writes <base>.zelki and
// <base>.c as zelkc does, and gives the compilation, which -O and the source map go on from. On
// failure the located diagnostics are shown (zelkc's traces before them when verbose); on
// success what zelk refuses beyond the compiler (then it fails too), or the warnings, unless
// silenced, and when verbose the compiler's messages and its result line (which names the
// module).
std::optional<Compilation> compileInProcess(std::string source, const std::string& sourcePath,
                                            const std::string& base,
                                            const std::string& displayName, bool verbose,
                                            bool warnings, bool withPrelude) {
  if (verbose) note("compiling " + sourcePath + " into " + base + ".zelki and " + base + ".c");
  endOnOutOfMemory(); // as zelkc ends: "Error: out of memory", status 1
  CompilationHooks hooks;
  if (withPrelude) hooks.extend = prelude::addPrelude;
  // -O cuts a large module for the C compilers it runs at once, and spends the processors left
  // idle while the compiler ran on workers and optimisation.
  auto idle = std::make_shared<IdleProcessors>();
  Compilation compilation(std::move(source), Stage::none,
                          opt::withNativeStage(std::move(hooks), [idle] {
                            return opt::Compilers{compilerJobs(), idle->count()};
                          }));
  const CompileReport report = writeCompilation(base, compilation);
  if (report.status == 0) {
    if (verbose) writeStderr(report.err + report.out + (report.out.empty() ? "" : "\n"));
    // zelkc compiles a definition of a built-in name as the built-in, but types it as the
    // program's, and builds programs whose types do not hold: zelk refuses them, and what zelkc
    // wrote for them goes.
    if (showRefusals(compilation, displayName)) {
      std::remove((base + ".zelki").c_str());
      std::remove((base + ".c").c_str());
      return std::nullopt;
    }
    if (warnings) showWarnings(compilation, displayName);
    return compilation;
  }
  if (verbose) writeStderr(report.err + report.out);
  if (!showErrors(compilation, displayName) && !verbose) writeStderr(report.err + report.out);
  return std::nullopt;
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

// Whether path is a C file that the compiler did not write: every module begins with its include.
bool isUsersFile(const std::string& path) {
  static const std::string start = "#include \"constants.h\"\n";
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string head(start.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  return head.substr(0, static_cast<std::size_t>(in.gcount())) != start;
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

// What zelk cache shows of an entry: the program's path, and how it was built.
std::string originLabel(const RunOptions& options) {
  std::error_code error;
  std::string label = fs::absolute(options.source, error).lexically_normal().string();
  if (error) label = options.source;
  if (options.optimise) label += "  -O";
  const ShowFlags& flags = options.showFlags;
  if (!flags.show && !flags.text) label += "  --exact";
  if (flags.show) label += "  --show";
  if (!flags.show && !flags.text && flags.quiet) label += "  -q";
  if ((flags.show || flags.text) && !flags.quiet) label += "  --gc";
  if (!options.prelude) label += "  --no-prelude";
  if (flags.stack) label += "  --stack " + std::to_string(flags.stack);
  for (const std::string& extra : options.extras) label += "  " + extra;
  return label;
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
  if (std::error_code missing; !outputDirectory.empty() && !fs::exists(outputDirectory, missing))
    fatal("the directory \"" + outputDirectory + "\" of the executable \"" + output +
          "\" does not exist: make it first (mkdir -p " + outputDirectory +
          ") or name another place with -o");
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
  std::vector<std::string> parts;
  ShowFlags showFlags = options.showFlags;
  std::optional<TempDir> aside;
  if (fromSource) {
    // The interface and the module go beside the executable, unless one of them would replace
    // an input (zelk build prog.zelk prog.c) or a C file that the compiler did not write: then to a
    // directory of their own, removed after the build.
    std::string written = output;
    std::string input = clashes(written + ".zelki");
    if (input.empty()) input = clashes(written + ".c");
    if (input.empty() && isUsersFile(written + ".c")) input = written + ".c";
    if (!input.empty()) {
      aside.emplace("zelk-module");
      written = aside->path() + "/" + fs::path(output).filename().string();
      if (options.verbose)
        note(input + " is the user's: the interface and the module go to " + aside->path());
    }
    SourceText source = readBoundedSource(options.input);
    if (source.error) {
      writeStderr("Error: " + *source.error + "\n");
      return 1;
    }
    std::optional<Compilation> compilation =
        compileInProcess(editorText(std::move(source.text)), options.input, written,
                         options.input, options.verbose, options.warnings, options.prelude);
    if (!compilation) return 1;
    if (options.optimise) {
      std::optional<std::vector<std::string>> optimised =
          optimiseModule(*compilation, written, options.verbose);
      if (!optimised) return 1;
      parts = std::move(*optimised);
    }
    module = written + ".c";
    // Text as zelk run prints it, by the types zelk run checks (a module alone has only its
    // interface's).
    if (showFlags.text) {
      showFlags.mainIsString = mainIsAString(*compilation);
      showFlags.mainIsUnit = mainIsUnit(*compilation);
    }
  }
  BuildRequest request{module, options.extras, output, options.verbose, "", fromSource,
                       std::move(parts)};
  std::optional<TempDir> hook;
  if (showFlags.any()) {
    hook.emplace("zelk-hook");
    request.extras.push_back(writeShowHook(module, hook->path(), showFlags));
  }
  if (options.optimise) tools = optimisingToolchain(tools);
  return buildModule(tools, request) == 0 ? 0 : 1;
}

int runCommand(const RunOptions& options) {
  checkInput(options.source);
  for (const std::string& extra : options.extras) checkInput(extra);
  SourceText read = readBoundedSource(options.source);
  if (read.error) fatal(*read.error);
  std::string source = editorText(std::move(read.text));
  Toolchain tools = findToolchain();
  const std::string root = cacheRoot();
  // The prelude the program may take definitions from is part of what it is.
  const std::string keyed =
      options.prelude ? source + std::string(prelude::marker) + std::string(prelude::preludeText())
                      : source;
  const std::string entry =
      root + "/" +
      (options.optimise ? optimisedCacheKey(keyed, options.extras, tools)
                        : cacheKey(keyed, options.extras, tools)) +
      cacheVariant(options.showFlags);
  const std::string program = entry + "/prog";

  // The entry is held from its check to the run's end: no other run's trim removes it meanwhile.
  EntryUse use;
  use.take(entry);
  if (!use.held() || !entryIsSound(entry)) {
    use.release();
    // A damaged entry, or one not made by zelk: it goes.
    removeStaleBuilds(root);
    clearForBuild(root, entry);
    // Built in a private directory and renamed into place whole.
    TempDir work(buildDirectoryPrefix(), root);
    writeFileOrFail(work.path() + "/prog.zelk", source);
    std::optional<Compilation> compilation =
        compileInProcess(source, work.path() + "/prog.zelk", work.path() + "/prog",
                         options.source, options.verbose, options.warnings, options.prelude);
    if (!compilation) return 1;
    // The program as compiled, with the prelude's definitions in use: a failure is placed in it.
    if (compilation->source().size() != source.size())
      writeFileOrFail(work.path() + "/prog.zelk", compilation->source());
    std::vector<std::string> parts;
    if (options.optimise) {
      std::optional<std::vector<std::string>> optimised =
          optimiseModule(*compilation, work.path() + "/prog", options.verbose);
      if (!optimised) return 1;
      parts = std::move(*optimised);
    }
    writeSourceMap(work.path(), *compilation);
    const bool mainFunction = mainIsAFunction(*compilation);
    const bool mainString = mainIsAString(*compilation);
    const bool mainUnit = mainIsUnit(*compilation);
    compilation.reset();
    std::vector<std::string> extras = options.extras;
    extras.push_back(writeFailureHook(work.path()));
    BuildRequest request{work.path() + "/prog.c", extras,         work.path() + "/prog",
                         options.verbose,           options.source, true,
                         std::move(parts)};
    // A main that is a function prints as the machine's complaint without the show hook.
    ShowFlags showFlags = options.showFlags;
    if (!showFlags.show && mainFunction)
      showFlags.show = true;
    showFlags.mainIsString = mainString;
    showFlags.mainIsUnit = mainUnit;
    if (showFlags.any())
      request.extras.push_back(writeShowHook(request.module, work.path(), showFlags));
    if (buildModule(options.optimise ? optimisingToolchain(tools) : tools, request) != 0) {
      hintAtCFilesAmongArguments(options);
      return 1;
    }
    sealEntry(work.path());
    recordOrigin(work.path(), originLabel(options));
    if (storeEntry(root, work.path(), entry, use)) work.release();
  } else {
    markUsed(entry);
    if (options.verbose) note("running the cached build " + program);
  }

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
  // A program built with the address sanitizer reserves terabytes of address space: no bound.
  bool sanitized = false;
  for (const std::string& flag : tools.flags)
    sanitized = sanitized || flag.find("-fsanitize=address") != std::string::npos;
  if (!sanitized)
    boundProgramMemory(options.memory >= 0 ? options.memory : defaultProgramMemory());
  std::string why = runExplained(entry, argv, options.source, options.verbose);
  reportError("cannot run \"" + program + "\": " + why);
  return 1;
}

} // namespace zelk::tool
