// diagnoseSource: the passes run in order; the first that fails is diagnosed in detail, and the
// warnings come from the syntax tree and the types.
#include "compiler/diagnose/diagnose.h"

#include "compiler/diagnose/occurs.h"
#include "compiler/diagnose/parse_diagnosis.h"
#include "compiler/diagnose/program_diagnosis.h"
#include "compiler/diagnose/warnings.h"
#include "compiler/largestack.h"
#include "compiler/compilation.h"
#include "compiler/passes.h"

#include <algorithm>

namespace zelk {
namespace {

std::vector<Diagnostic> diagnoseOnThisStack(const Compilation& compilation) {
  const std::string_view source = compilation.source();
  if (compilation.failedPass() == Pass::parse) {
    if (auto parseError = diagnoseParse(source))
      return {std::move(*parseError)};
    // The recorder found nothing the grammar did not read: say what the compiler says.
    return {Diagnostic{Severity::error, compilation.failure()->where.value_or(Span{0, 0}),
                       compilation.failure()->message, ""}};
  }
  if (compilation.failedPass() == Pass::group)
    return {Diagnostic{Severity::error, compilation.failure()->where.value_or(Span{0, 0}),
                       "`constr` definitions are no longer supported",
                       "declare the constructors in a data type: `data T = A | B;`"}};
  const Program& program = *compilation.program();
  std::vector<Diagnostic> diagnostics;
  std::vector<Diagnostic> warnings = syntaxWarnings(source, program);
  if (auto nameError = diagnoseNames(source, program)) {
    diagnostics.push_back(std::move(*nameError));
  } else {
    const Inference& inference = *compilation.inference();
    if (inference.failure) {
      diagnostics.push_back(diagnoseFailure(source, program, *inference.failure));
    } else {
      const ProgramCode& code = *compilation.code();
      if (code.failure)
        diagnostics.push_back(diagnoseFailure(source, program, *code.failure));
      else
        for (Diagnostic& w : selfContainingTypeWarnings(source, program))
          warnings.push_back(std::move(w));
    }
  }
  // A definition with an error gets no warnings: they would follow from the error.
  for (const Diagnostic& error : diagnostics)
    for (const FunDef& f : program.functions)
      if (f.span.begin <= error.span.begin && error.span.begin < f.span.end)
        std::erase_if(warnings, [&](const Diagnostic& w) {
          return f.span.begin <= w.span.begin && w.span.begin < f.span.end;
        });
  std::stable_sort(warnings.begin(), warnings.end(), [](const Diagnostic& a, const Diagnostic& b) {
    return a.span.begin < b.span.begin;
  });
  diagnostics.insert(diagnostics.end(), warnings.begin(), warnings.end());
  return diagnostics;
}

} // namespace

std::vector<Diagnostic> diagnoseSource(std::string_view source) {
  return diagnose(Compilation(std::string(source), Stage::code));
}

std::vector<Diagnostic> diagnose(const Compilation& compilation) {
  std::vector<Diagnostic> diagnostics;
  runWithLargeStack(stackBytesForSource(compilation.source().size()),
                    [&] { diagnostics = diagnoseOnThisStack(compilation); });
  return diagnostics;
}

std::vector<Diagnostic> warningsOf(const Compilation& compilation) {
  std::vector<Diagnostic> warnings;
  if (const Program* program = compilation.program())
    runWithLargeStack(stackBytesForSource(compilation.source().size()),
                      [&] { warnings = warningsOf(compilation.source(), *program); });
  return warnings;
}

std::vector<Diagnostic> warningsOf(std::string_view source, const Program& program) {
  std::vector<Diagnostic> warnings = syntaxWarnings(source, program);
  for (Diagnostic& w : selfContainingTypeWarnings(source, program))
    warnings.push_back(std::move(w));
  std::stable_sort(warnings.begin(), warnings.end(), [](const Diagnostic& a, const Diagnostic& b) {
    return a.span.begin < b.span.begin;
  });
  return warnings;
}

} // namespace zelk
