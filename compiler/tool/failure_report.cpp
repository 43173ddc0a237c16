// runExplained: the watched run, the hook's report, and the source map, made from the cached
// source when a failure first needs it and kept beside the executable.
#include "compiler/tool/failure_report.h"

#include "compiler/largestack.h"
#include "compiler/opt/frontend_adapter.h"
#include "compiler/opt/native.h"
#include "compiler/passes.h"
#include "compiler/tool/failure_hook.h"
#include "compiler/tool/run_watch.h"
#include "compiler/tool/source_map.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace zelk::tool {
namespace {

bool readWhole(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return !in.bad();
}

// The map of an optimised build of source: the optimiser's view of the program, its bytecode
// for the functions that keep it, and the native sites.
std::optional<SourceMap> optimisedMap(const std::string& source) {
  std::string failure;
  const std::optional<opt::TypedProgram> typed = opt::typedProgram(source, failure);
  if (!typed)
    return std::nullopt;
  const Compilation compilation = compileProgram(typed->program);
  if (compilation.failure)
    return std::nullopt;
  // A program the optimiser leaves whole has the default module.
  if (const auto sites = opt::failureSites(typed->program, typed->types, typed->constructors))
    return makeSourceMap(typed->program, compilation.code, *sites);
  return makeSourceMap(typed->program, compilation.code);
}

// The map of the entry's program: read from entry/prog.map (prog.opt.map for an optimised
// build), or made from entry/prog.zelk and stored there for the next failure.
std::optional<SourceMap> entryMap(const std::string& entry, const std::string& source,
                                  bool optimised) {
  const std::string path = entry + (optimised ? "/prog.opt.map" : "/prog.map");
  std::string text;
  if (readWhole(path, text))
    if (auto map = readSourceMap(text))
      return map;
  std::optional<SourceMap> map;
  runWithLargeStack(stackBytesForSource(source.size()), [&] {
    if (optimised) {
      map = optimisedMap(source);
      return;
    }
    auto grouped = readProgram(source);
    if (!grouped.ok())
      return;
    const Compilation compilation = compileProgram(grouped.value());
    if (compilation.failure)
      return;
    map = makeSourceMap(grouped.value(), compilation.code);
  });
  if (map) {
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    std::ofstream out(temporary, std::ios::binary);
    out << printSourceMap(*map);
    out.close();
    if (!out || std::rename(temporary.c_str(), path.c_str()) != 0)
      std::remove(temporary.c_str());
  }
  return map;
}

} // namespace

std::string writeFailureHook(const std::string& dir) {
  const std::string path = dir + "/" + failureHookFile;
  std::ofstream out(path, std::ios::binary);
  out << failureHookSource;
  out.close();
  return path;
}

std::string runExplained(const std::string& entry, const std::vector<std::string>& argv,
                         const std::string& displayName, bool optimised, bool verbose) {
  int report[2] = {-1, -1};
  if (pipe2(report, O_CLOEXEC) == 0) {
    // The program inherits the write end; the tool reads the report once it has ended.
    const int inherited = dup(report[1]);
    close(report[1]);
    report[1] = inherited;
    if (inherited >= 0)
      setenv("ZELK_FAILURE_FD", std::to_string(inherited).c_str(), 1);
    fcntl(report[0], F_SETFL, O_NONBLOCK);
  }
  std::fflush(stdout);
  const Watched run = runWatched(entry + "/prog", argv, report[1], "unmatched pattern ");
  unsetenv("ZELK_FAILURE_FD");
  if (!run.started) {
    if (report[0] >= 0)
      close(report[0]);
    return run.error;
  }
  std::optional<HookReport> hook;
  if (report[0] >= 0) {
    char buffer[128];
    const ssize_t n = read(report[0], buffer, sizeof buffer);
    if (n > 0)
      hook = readHookReport(std::string_view(buffer, static_cast<std::size_t>(n)));
    close(report[0]);
  }
  std::string explanation;
  std::string source;
  if (run.signal == 0 && run.status == 1 && !run.errTail.empty() &&
      readWhole(entry + "/prog.zelk", source))
    if (auto map = entryMap(entry, source, optimised)) {
      std::optional<std::uint32_t> entered;
      if (hook && hook->entered >= 0)
        entered = static_cast<std::uint32_t>(hook->entered);
      explanation =
          explainFailure(*map, run.errTail, entered, hook ? hook->site : -1, source, displayName);
    }
  std::string text;
  if (!run.held.empty() && (verbose || explanation.empty()))
    text = run.held;
  if (!explanation.empty()) {
    // The unmatched-case message ends without a line break on standard error (its line break
    // goes to standard output, which reaches a shared terminal first or last).
    if (!text.empty() && text.back() != '\n')
      text += '\n';
    else if (run.held.empty() && run.errTail.back() != '\n')
      text += '\n';
    text += explanation;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  endAsProgramEnded(run);
}

} // namespace zelk::tool
