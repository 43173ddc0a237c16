// showErrors and showWarnings: the diagnose library's text on standard error.
#include "compiler/tool/messages.h"

#include "compiler/diagnose/diagnose.h"
#include "compiler/diagnose/program_diagnosis.h"
#include "compiler/diagnose/warnings.h"
#include "compiler/largestack.h"
#include "compiler/passes.h"

#include <cstdio>

namespace zelk::tool {
namespace {

// More warnings than this are counted, not shown.
constexpr std::size_t shownWarnings = 100;

void show(const std::vector<Diagnostic>& diagnostics, const std::string& source,
          const std::string& displayName) {
  const bool colour = stderrWantsColour();
  std::string text;
  std::size_t warnings = 0;
  for (const Diagnostic& d : diagnostics) {
    if (!isError(d) && ++warnings > shownWarnings)
      continue;
    text += renderDiagnostic(d, displayName, source, colour);
  }
  if (warnings > shownWarnings)
    text += "zelk: " + std::to_string(warnings - shownWarnings) + " more warnings not shown\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

} // namespace

bool showErrors(const std::string& source, const std::string& displayName) {
  const std::vector<Diagnostic> diagnostics = diagnoseSource(source);
  show(diagnostics, source, displayName);
  for (const Diagnostic& d : diagnostics)
    if (isError(d))
      return true;
  return false;
}

bool showBuiltinNameErrors(const std::string& source, const std::string& displayName) {
  std::vector<Diagnostic> errors;
  runWithLargeStack(stackBytesForSource(source.size()), [&] {
    auto grouped = readProgram(source);
    if (grouped.ok()) errors = builtinNameErrors(source, grouped.value());
  });
  show(errors, source, displayName);
  return !errors.empty();
}

void showWarnings(const std::string& source, const std::string& displayName) {
  std::vector<Diagnostic> warnings;
  runWithLargeStack(stackBytesForSource(source.size()), [&] {
    auto grouped = readProgram(source);
    if (!grouped.ok())
      return;
    warnings = warningsOf(source, grouped.value());
  });
  show(warnings, source, displayName);
}

bool mainIsAFunction(const std::string& source) {
  bool function = false;
  runWithLargeStack(stackBytesForSource(source.size()), [&] {
    auto grouped = readProgram(source);
    function = grouped.ok() && zelk::mainIsAFunction(grouped.value());
  });
  return function;
}

} // namespace zelk::tool
