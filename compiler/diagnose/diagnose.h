// Located messages for a Zelk source: the first error that stops it from compiling and the
// warnings, each with its place in the source, in words a user can act on. Computed from the
// compiler's own passes; the REPL, the language server and `zelk build`/`zelk run` show them.
#pragma once

#include "compiler/frontend/span.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

enum class Severity { error, warning, note };

// One change of the source: the text of span replaced by text (an empty span inserts it).
struct Edit {
  Span span;
  std::string text;
  bool operator==(const Edit&) const = default;
};

struct Diagnostic {
  Severity severity = Severity::error;
  Span span;
  std::string message; // one line, no trailing period: "expected `->` after the pattern"
  std::string hint;    // what to do, or empty
  // The hint as edits of the source, when it says exactly what to write: applied together (in
  // any order, since they do not overlap), they make the change the hint describes.
  std::vector<Edit> fix = {};
};

// At most this many errors of one source are reported.
inline constexpr std::size_t reportedErrors = 20;

// Every diagnostic of a source: its independent errors if it does not compile (up to
// reportedErrors: parse errors, each definition after one read afresh, with the errors of the
// definitions read around them; or names that are not defined; or type errors in functions that
// do not depend on each other), then the warnings,
// each group in the order of their places. Never fails; any text, however large or broken,
// gives its diagnostics.
std::vector<Diagnostic> diagnoseSource(std::string_view source);

class Compilation;
// The same for a compilation built up to its code stage or its first failure.
std::vector<Diagnostic> diagnose(const Compilation& compilation);

struct Program;
// The warnings of a program that compiles, for a driver that has parsed it already: one walk
// over its tree, cheap enough for every build.
std::vector<Diagnostic> warningsOf(std::string_view source, const Program& program);
// The warnings of a compilation's program (none before it is parsed), on a stack sized for it.
std::vector<Diagnostic> warningsOf(const Compilation& compilation);

// True if d stops the compilation.
inline bool isError(const Diagnostic& d) {
  return d.severity == Severity::error;
}

// The gcc-style text, ending in a newline: "file:LINE:COL: error: ...", the source line, a
// caret line (`^~~~` under the span), and "hint: ..." when there is a hint. With colour, the
// ANSI colours gcc uses on a terminal.
std::string renderDiagnostic(const Diagnostic& d, std::string_view fileName,
                             std::string_view source, bool colour = false);

// Whether messages written to standard error should have colour: stderr is a terminal and
// NO_COLOR is unset or empty.
bool stderrWantsColour();

} // namespace zelk
