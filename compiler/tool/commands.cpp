// zelk build and zelk run: the compiler, then the C compiler, then (for run) the program itself.
#include "compiler/tool/commands.h"

#include "compiler/driver.h"
#include "compiler/largestack.h"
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

using zelk::CompileReport;
using zelk::SourceText;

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

// The compiler on the editor text of base, in process, on a stack sized for the source: it writes
// <base>.zelki and <base>.c as zelkc does. On failure its messages are shown, followed by a hint that locates a
// parse error in the source; on success they are shown only when verbose, its result line
// (which names the module) on standard error as well. An unreadable source is reported as
// zelkc reports it.
bool compileInProcess(const std::string& base, const std::string& displayName, bool verbose) {
  if (verbose) note("compiling " + base + ".zelk");
  SourceText source = readSource(base + ".zelk");
  if (source.error) {
    writeStderr("Error: " + *source.error + "\n");
    return false;
  }
  source.text = editorText(std::move(source.text));
  endOnOutOfMemory(); // as zelkc ends: "Error: out of memory", status 1
  CompileReport report;
  runWithLargeStack(stackBytesForSource(source.text.size()),
                    [&] { report = compileSource(base, source.text); });
  if (report.status == 0) {
    if (verbose) writeStderr(report.err + report.out + (report.out.empty() ? "" : "\n"));
    return true;
  }
  writeStderr(report.err + report.out);
  std::string hint = parseErrorHint(report.err, source.text, displayName);
  if (!hint.empty()) note(hint);
  return false;
}

} // namespace

std::string editorText(std::string source) {
  std::string text;
  text.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i)
    if (source[i] != '\r' || i + 1 == source.size() || source[i + 1] != '\n') text += source[i];
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text;
}

int buildCommand(const BuildOptions& options) {
  Toolchain tools = findToolchain();
  std::string base, module;
  if (endsWith(options.input, ".zelk")) {
    base = options.input.substr(0, options.input.size() - 5);
    if (!compileInProcess(base, options.input, options.verbose)) return 1;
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
  source = editorText(std::move(source));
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
    if (!compileInProcess(work.path() + "/prog", options.source, options.verbose)) return 1;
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
