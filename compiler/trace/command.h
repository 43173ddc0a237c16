// zelk trace: runs a program with the recording runtime and writes the page of its run.
#pragma once

#include <string>
#include <vector>

namespace zelk::trace {

struct TraceOptions {
  std::string source;                 // <base>.zelk
  std::vector<std::string> arguments; // the program's own
  std::string output;                 // empty: <base>.trace.html
  long long from = 0;                 // the first step recorded in detail
  long long steps = 100000;           // how many
  bool verbose = false;
  bool prelude = true;                // --no-prelude: the program alone
};

// Returns the exit status for the tool: 0 when the page was written, whatever the program's
// own status (the page shows it).
int traceCommand(const TraceOptions& options);

// The command line after `zelk trace`; usage errors are reported with the usage text.
int traceMain(const std::vector<std::string>& args, const char* usage);

} // namespace zelk::trace
