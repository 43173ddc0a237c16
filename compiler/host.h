// The compiler's messages and files go through the runtime's host services, so that they behave
// exactly as a compiled program's do: "Trace: " lines and "Error: " aborts on standard error.
#pragma once

#include "compiler/failure_kind.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// A phase's failure: what fail() throws. The passes catch it and return it as a value; only an
// entry point ends the process with it (endWithFailure).
struct CompileError : std::exception {
  CompileError(std::string text, std::optional<std::string> name = std::nullopt)
      : message(std::move(text)), unknownName(std::move(name)) {}
  CompileError(FailureKind k, std::string text, std::string what)
      : message(std::move(text)), kind(k), constructor(std::move(what)) {}
  const char* what() const noexcept override { return message.c_str(); }

  std::string message;                    // the text after "Error: "
  std::optional<std::string> unknownName; // for "not in environment: NAME!"
  FailureKind kind = FailureKind::other;
  std::string constructor; // the constructor of an arity failure
};

// Ends the phase under way: throws CompileError{message}.
[[noreturn]] void fail(std::string_view message);
// As fail, for a failure of the given kind; constructor names the one an arity failure is about.
[[noreturn]] void failAs(FailureKind kind, std::string_view message, std::string constructor = {});
// As fail, for "not in environment: " + name + "!", remembering the name.
[[noreturn]] void failUnknownName(const std::string& name);

// What an entry point does with a failure that reaches it: "Error: " + message and a newline on
// standard error, exit status 1, through the host's abort service.
[[noreturn]] void endWithFailure(const CompileError& error);

// "Trace: " + message and a newline on standard error.
void trace(std::string_view message);

// The host's file services on std::string; a file that cannot be opened, read or written ends
// the compilation with a message that names it.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view text);
void appendFile(const std::string& path, std::string_view text);

} // namespace zelk
