// The compiler's messages and files go through the runtime's host services, so that they behave
// exactly as a compiled program's do: "Trace: " lines and "Error: " aborts on standard error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// A compilation's failure on its way to becoming a value: what fail() throws while failures are
// caught (see CatchFailures). The passes catch it and return it.
struct CompileError {
  std::string message;                    // the text after "Error: "
  std::optional<std::string> unknownName; // for "not in environment: NAME!"
};

// While one is alive on a thread, fail() on that thread throws a CompileError instead of ending
// the process. The passes hold one; a phase called on its own ends the process as it always has.
class CatchFailures {
public:
  CatchFailures();
  ~CatchFailures();
  CatchFailures(const CatchFailures&) = delete;
  CatchFailures& operator=(const CatchFailures&) = delete;
};
bool failuresAreCaught();

// Ends the compilation: "Error: " + message and a newline on standard error, exit status 1; or,
// while failures are caught, throws CompileError{message}.
[[noreturn]] void fail(std::string_view message);
// As fail, for "not in environment: " + name + "!", remembering the name.
[[noreturn]] void failUnknownName(const std::string& name);

// "Trace: " + message and a newline on standard error.
void trace(std::string_view message);

// The host's file services on std::string; a file that cannot be opened, read or written ends
// the compilation with a message that names it.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view text);
void appendFile(const std::string& path, std::string_view text);

} // namespace zelk
