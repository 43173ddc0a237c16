// zelk build and zelk run: zelkc, then the C compiler, then (for run) the program itself.
#include "compiler/tool/commands.h"

#include "compiler/tool/cache.h"
#include "compiler/tool/module_build.h"
#include "compiler/tool/parse_hint.h"
#include "compiler/tool/process.h"
#include "compiler/tool/report.h"
#include "compiler/tool/temp_dir.h"
#include "compiler/tool/toolchain.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// Runs zelkc on base. On failure its messages are shown unchanged, followed by a hint that
// locates a parse error in the source; on success they are shown only when verbose, its
// result line (which names the module) on standard error as well.
bool compileWithZelkc(const Toolchain& tools, const std::string& base, const std::string& source,
                      const std::string& displayName, bool verbose) {
  std::vector<std::string> argv{tools.zelkc, base};
  if (verbose) note(showCommand(argv));
  Finished run = runCaptured(argv);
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

} // namespace

int buildCommand(const BuildOptions& options) {
  Toolchain tools = findToolchain();
  std::string base, module;
  if (endsWith(options.input, ".zelk")) {
    base = options.input.substr(0, options.input.size() - 5);
    std::string source;
    readWhole(options.input, source); // zelkc reports an unreadable source itself
    if (!compileWithZelkc(tools, base, source, options.input, options.verbose)) return 1;
    module = base + ".c";
  } else {
    base = options.input.substr(0, options.input.size() - 2);
    module = options.input;
  }
  BuildRequest request{module, options.extras, options.output.empty() ? base : options.output,
                       options.verbose};
  return buildModule(tools, request) == 0 ? 0 : 1;
}

int runCommand(const RunOptions& options) {
  std::string source;
  if (!readWhole(options.source, source))
    fatal("cannot read file \"" + options.source + "\": " + std::strerror(errno));
  Toolchain tools = findToolchain();
  const std::string root = cacheRoot();
  const std::string entry = root + "/" + cacheKey(source, tools) + cacheVariant(options.showFlags);
  const std::string program = entry + "/prog";

  if (access(program.c_str(), X_OK) != 0) {
    // An entry without its program was not made by zelk: it goes.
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
    BuildRequest request{work.path() + "/prog.c", {}, work.path() + "/prog", options.verbose};
    if (options.showFlags.any())
      request.extras.push_back(writeShowHook(request.module, work.path(), options.showFlags));
    if (buildModule(tools, request) != 0) return 1;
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
