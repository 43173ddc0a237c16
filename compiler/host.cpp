// The compiler's side of the host services: std::string in, the runtime's C services out.
#include "compiler/host.h"

#include "fileIO.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace zelk {
namespace {
thread_local int failureCatchers = 0;
} // namespace

CatchFailures::CatchFailures() { ++failureCatchers; }
CatchFailures::~CatchFailures() { --failureCatchers; }
bool failuresAreCaught() { return failureCatchers > 0; }

void failUnknownName(const std::string& name) {
  std::string message = "not in environment: " + name + "!";
  if (failuresAreCaught()) {
    CompileError error;
    error.message = std::move(message);
    error.unknownName = name;
    throw error;
  }
  fail(message);
}

#ifdef ZELK_FUZZ_RECOVERABLE
// The fuzz build runs many compilations in one process: an error ends the compilation, not the
// process, by throwing the "Error: " message for the fuzz target to catch.
void fail(std::string_view message) {
  if (failuresAreCaught()) throw CompileError{std::string(message), std::nullopt};
  throw std::runtime_error("Error: " + std::string(message));
}
#else
void fail(std::string_view message) {
  if (failuresAreCaught()) throw CompileError{std::string(message), std::nullopt};
  std::string text(message);
  cabort(text.data());
}
#endif

void trace(std::string_view message) {
  std::string text(message);
  traceThis(text.data());
}

std::string readFile(const std::string& path) {
  std::string name = path;
  char* content = creadF(name.data());
  std::string result(content);
  free(content);
  return result;
}

void writeFile(const std::string& path, std::string_view text) {
  std::string name = path, body(text);
  cwriteF(name.data(), body.data());
}

void appendFile(const std::string& path, std::string_view text) {
  std::string name = path, body(text);
  cappendF(name.data(), body.data());
}

} // namespace zelk
