// Checks run in a child process of their own, with bounded time and memory: the compiler may end
// its process on an error, and a hostile document must not take the server with it. The child
// runs the compiler on a stack sized for the source and sends its report back through a pipe; the
// server polls the child's pipes in its own loop and goes on answering the editor meanwhile.
#pragma once

#include "compiler/lsp/compiler_adapter.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zelk::lsp {

struct CheckLimits {
  std::chrono::milliseconds time{5000};
  std::size_t memoryBytes = std::size_t{2} << 30; // heap, beyond the stack and what is mapped
};

class Check {
public:
  // The source is read by the child only, in its copy of the server's memory: not copied.
  Check(std::string_view source, CheckLimits limits);
  ~Check();
  Check(const Check&) = delete;
  Check& operator=(const Check&) = delete;

  // The descriptors to poll for reading while the check runs (none once it is done).
  std::vector<int> descriptors() const;
  std::chrono::steady_clock::time_point deadline() const { return deadline_; }
  // Reads what the child has written and, once it is done or past its deadline, collects it.
  // True when the report is there.
  bool advance();
  bool done() const { return done_; }
  const CompilerReport& report() const { return report_; }
  CompilerReport takeReport() { return std::move(report_); }

private:
  pid_t child_ = -1;
  int resultFd_ = -1, errorFd_ = -1;
  std::string result_, errors_;
  std::chrono::steady_clock::time_point deadline_;
  CheckLimits limits_;
  bool done_ = false;
  CompilerReport report_;

  void collect(bool timedOut);
};

// Runs a check to its end.
CompilerReport checkSource(std::string source, CheckLimits limits = {});

// The report as JSON text and back (the child's message to the server).
std::string encodeReport(const CompilerReport& report);
CompilerReport decodeReport(const std::string& text);

} // namespace zelk::lsp
