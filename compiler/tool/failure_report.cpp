// runExplained: the watched run, the hook's report, and the source map, which was written beside
// the executable when the program was built.
#include "compiler/tool/failure_report.h"

#include "compiler/driver.h"
#include "compiler/tool/failure_hook.h"
#include "compiler/tool/module_build.h"
#include "compiler/tool/run_watch.h"
#include "compiler/tool/source_map.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace zelk::tool {

std::string writeFailureHook(const std::string& dir) {
  const std::string path = dir + "/" + failureHookFile;
  writeFileOrFail(path, std::string(failureHookSource));
  return path;
}

std::string runExplained(const std::string& entry, const std::vector<std::string>& argv,
                         const std::string& displayName, bool verbose) {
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
    char buffer[1024];
    const ssize_t n = read(report[0], buffer, sizeof buffer);
    if (n > 0)
      hook = readHookReport(std::string_view(buffer, static_cast<std::size_t>(n)));
    close(report[0]);
  }
  std::string explanation;
  std::string source, mapText;
  if (run.signal == 0 && run.status == 1 && !run.errTail.empty() &&
      readWhole(entry + "/prog.zelk", source) && readWhole(entry + "/" + sourceMapFile, mapText))
    if (auto map = readSourceMap(mapText)) {
      std::optional<std::uint32_t> entered;
      if (hook && hook->entered >= 0)
        entered = static_cast<std::uint32_t>(hook->entered);
      explanation =
          explainFailure(*map, run.errTail, entered, hook ? hook->site : -1, source, displayName,
                         hook ? hook->held : std::vector<std::uint32_t>{});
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
