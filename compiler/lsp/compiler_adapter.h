// The one place where the language server meets the compiler: a source in, the compiler's
// verdict on it out, in the server's own terms (byte offsets into the source as typed, types as
// readable text). Everything else in the server is independent of the compiler's interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::lsp {

// The compiler's first error, as zelk build reports it, and where it is when that is known.
struct CompilerFailure {
  std::string message;
  std::optional<std::size_t> begin, end; // bytes of the source
  std::optional<std::size_t> function;   // the place of the function being checked, if any
  // What failed: "parse", "group", "infer" or "code" (the compiler's passes), "refusal" (what
  // zelk refuses of a program the compiler accepts); empty when the check itself stopped.
  std::string pass;
  // The name the failure is about: one that is not defined, or the constructor of a call or a
  // pattern with the wrong number of fields; empty for any other failure.
  std::string name;
};

// A name with its type: a function (with the types of its parameters), a constructor (with
// the types of its fields) or a C function.
struct TypedName {
  std::string name;
  std::string type;
  std::vector<std::string> parameters;
};

// A located message for the user: the error that stops the compilation, or a warning, in the
// words zelk build shows it.
struct CompilerMessage {
  enum class Severity : std::uint8_t { error, warning, note };
  Severity severity = Severity::error;
  std::string message;
  std::string hint; // what to do, or empty
  std::size_t begin = 0, end = 0;
  // The hint as replacements of bytes of the source, when it says exactly what to write.
  struct Replacement {
    std::size_t begin = 0, end = 0;
    std::string text;
  };
  std::vector<Replacement> fix = {};
};

struct CompilerReport {
  std::vector<TypedName> functions, constructors, cfunctions;
  std::optional<CompilerFailure> failure;
  // What zelk build shows for the source; when empty, the failure alone is shown.
  std::vector<CompilerMessage> messages;
};

// Parses, groups, infers and compiles the source as zelk build does (CRLF line ends become LF,
// blanks at the end go), up to the first failure; places are in the source as given.
// Deep recursion: call it on a large stack. Before inference starts, what is known already
// (constructors, C functions) goes to partial, so that a check stopped for its time or memory
// still has it.
CompilerReport checkWithCompiler(std::string_view source,
                                 const std::function<void(const CompilerReport&)>& partial);

// The failure of a check that ended its process (out of memory, say), from what it wrote on
// standard error.
CompilerFailure failureFromRun(std::string_view errorOutput);

} // namespace zelk::lsp
