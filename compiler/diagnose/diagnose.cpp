// diagnose: a compilation's first failure diagnosed in detail (and the independent errors after
// it), and the warnings from the syntax tree and the types.
#include "compiler/diagnose/diagnose.h"

#include "compiler/diagnose/occurs.h"
#include "compiler/diagnose/parse_diagnosis.h"
#include "compiler/diagnose/program_diagnosis.h"
#include "compiler/diagnose/sound_diagnosis.h"
#include "compiler/diagnose/warnings.h"
#include "compiler/largestack.h"
#include "compiler/compilation.h"
#include "compiler/passes.h"

#include <algorithm>
#include <unordered_set>

namespace zelk {
namespace {

// The global names a body uses (a parameter of the same name counted too).
void namesUsed(const Expr& e, std::unordered_set<std::string>& out) {
  if (const auto* v = std::get_if<VarExpr>(&e.node))
    out.insert(v->name);
  forEachChild(e, [&](const Expr& child) { namesUsed(child, out); });
}

// The program without the functions in failed and every function that uses one of them,
// directly or through others.
Program withoutDependents(const Program& program, std::unordered_set<std::string> failed) {
  std::vector<std::unordered_set<std::string>> uses(program.functions.size());
  for (std::size_t k = 0; k < program.functions.size(); ++k)
    namesUsed(*program.functions[k].body, uses[k]);
  for (bool grew = true; grew;) {
    grew = false;
    for (std::size_t k = 0; k < program.functions.size(); ++k) {
      if (failed.count(program.functions[k].name))
        continue;
      for (const std::string& name : uses[k])
        if (failed.count(name)) {
          failed.insert(program.functions[k].name);
          grew = true;
          break;
        }
    }
  }
  Program rest{{}, program.cfunctions, program.dataTypes};
  for (const FunDef& f : program.functions)
    if (!failed.count(f.name))
      rest.functions.push_back(f);
  return rest;
}

// The type errors of a program whose names are all defined: cases over constructors of
// different types, and the first error of inference; then, with the functions that erred and
// those that use them left out, the first error of the rest, and so on (type errors in
// functions that do not depend on each other). Without any, the first error of code
// generation.
std::vector<Diagnostic> typeErrors(const Compilation& compilation) {
  const std::string_view source = compilation.source();
  const Program& program = *compilation.program();
  std::vector<Diagnostic> errors = diagnoseCaseConstructors(source, program);
  std::unordered_set<std::string> failed;
  for (const Diagnostic& d : errors)
    for (const FunDef& f : program.functions)
      if (f.span.begin <= d.span.begin && d.span.begin < f.span.end)
        failed.insert(f.name);
  Program rest = failed.empty() ? program : withoutDependents(program, failed);
  // The whole program's inference is the compilation's; the rest's are new.
  bool whole = failed.empty();
  while (errors.size() < reportedErrors) {
    std::optional<Inference> own;
    if (!whole)
      own = inferTypes(rest);
    whole = false;
    const Inference& inference = own ? *own : *compilation.inference();
    if (!inference.failure)
      break;
    errors.push_back(diagnoseFailure(source, rest, *inference.failure));
    // A type that grows past the bounds costs the most to find: one such is enough.
    if (inference.failure->kind == FailureKind::typeGrowth)
      break;
    const std::optional<std::string> function = functionOfFailure(rest, *inference.failure);
    if (!function)
      break;
    const std::size_t before = rest.functions.size();
    rest = withoutDependents(rest, {*function});
    if (rest.functions.size() == before)
      break;
  }
  if (errors.empty()) {
    const ProgramCode& code = *compilation.code();
    if (code.failure)
      errors.push_back(diagnoseFailure(source, program, *code.failure));
  }
  std::stable_sort(errors.begin(), errors.end(), [](const Diagnostic& a, const Diagnostic& b) {
    return a.span.begin < b.span.begin;
  });
  return errors;
}

std::vector<Diagnostic> diagnoseOnThisStack(const Compilation& compilation) {
  const std::string_view source = compilation.source();
  if (compilation.failedPass() == Pass::parse) {
    if (std::vector<Diagnostic> errors = diagnoseParseErrors(source, reportedErrors);
        !errors.empty())
      return errors;
    // The recorder found nothing the grammar did not read: say what the compiler says.
    return {Diagnostic{Severity::error, compilation.failure()->where.value_or(Span{0, 0}),
                       compilation.failure()->message, ""}};
  }
  if (compilation.failedPass() == Pass::group)
    return {Diagnostic{Severity::error, compilation.failure()->where.value_or(Span{0, 0}),
                       "`constr` definitions are no longer supported",
                       "declare the constructors in a data type: `data T = A | B;`"}};
  const Program& program = *compilation.program();
  std::vector<Diagnostic> diagnostics = diagnoseNames(source, program);
  std::vector<Diagnostic> warnings = syntaxWarnings(source, program);
  if (diagnostics.empty())
    diagnostics = typeErrors(compilation);
  // What the compiler accepts zelk checks once more, every use against the definition it uses.
  if (diagnostics.empty() && compilation.soundTypes())
    diagnostics = soundTypeErrors(source, *compilation.soundTypes());
  if (diagnostics.size() > reportedErrors)
    diagnostics.resize(reportedErrors);
  if (diagnostics.empty())
    for (Diagnostic& w : selfContainingTypeWarnings(source, program))
      warnings.push_back(std::move(w));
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
