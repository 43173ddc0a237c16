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

// The global names a body uses, but the parameters and pattern variables in scope (bound), and
// the constructors it builds or matches.
void namesUsed(const Expr& body, std::vector<std::string>& bound,
               std::unordered_set<std::string>& out) {
  walkExpr(
      body,
      [&](const Expr& e, const ExprPlace&) {
        if (const auto* v = std::get_if<VarExpr>(&e.node)) {
          if (std::find(bound.begin(), bound.end(), v->name) == bound.end())
            out.insert(v->name);
        } else if (const auto* call = std::get_if<ConstructorCall>(&e.node)) {
          out.insert(call->name);
        }
      },
      [&](const CaseAlt& alternative) {
        out.insert(alternative.constructor);
        bound.insert(bound.end(), alternative.variables.begin(), alternative.variables.end());
      },
      [&](const CaseAlt& alternative) {
        bound.resize(bound.size() - alternative.variables.size());
      });
}

// Whether a field type names one of names.
bool typeUses(const TypeExpr& type, const std::unordered_set<std::string>& names) {
  return std::visit(Overloaded{
                        [&](const TypeVarName&) { return false; },
                        [&](const TypeApplication& a) {
                          return names.count(a.name) > 0 ||
                                 std::any_of(a.arguments.begin(), a.arguments.end(),
                                             [&](const TypeExprPtr& t) { return typeUses(*t, names); });
                        },
                        [&](const TypeArrow& a) {
                          return typeUses(*a.argument, names) || typeUses(*a.result, names);
                        },
                    },
                    type.node);
}

// The program without the functions in failed and every function that uses one of them,
// directly or through others.
Program withoutDependents(const Program& program, std::unordered_set<std::string> failed) {
  std::vector<std::unordered_set<std::string>> uses(program.functions.size());
  for (std::size_t k = 0; k < program.functions.size(); ++k) {
    std::vector<std::string> bound = program.functions[k].parameters;
    namesUsed(*program.functions[k].body, bound, uses[k]);
  }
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
// The inference and the code of whole, when given, are those of program.
std::vector<Diagnostic> typeErrors(std::string_view source, const Program& program,
                                   const Compilation* whole) {
  std::vector<Diagnostic> errors = diagnoseCaseConstructors(source, program);
  std::unordered_set<std::string> failed;
  for (const Diagnostic& d : errors)
    for (const FunDef& f : program.functions)
      if (f.span.begin <= d.span.begin && d.span.begin < f.span.end)
        failed.insert(f.name);
  Program rest = failed.empty() ? program : withoutDependents(program, failed);
  // The whole program's inference is the compilation's; the rest's are new.
  bool wholeProgram = failed.empty() && whole;
  while (errors.size() < reportedErrors) {
    std::optional<Inference> own;
    if (!wholeProgram)
      own = inferTypes(rest);
    const Inference& inference = own ? *own : *whole->inference();
    wholeProgram = false;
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
  if (errors.empty() && whole) {
    const ProgramCode& code = *whole->code();
    if (code.failure)
      errors.push_back(diagnoseFailure(source, program, *code.failure));
  }
  std::stable_sort(errors.begin(), errors.end(), [](const Diagnostic& a, const Diagnostic& b) {
    return a.span.begin < b.span.begin;
  });
  return errors;
}

// The errors of the definitions that were read around those that were not: every name they use
// that is not defined, but those the unreadable definitions would have defined; failing any,
// the type errors of the functions that use no unreadable definition, directly or through
// others.
// Only errors in the first own bytes of source, the program's own text, are kept.
std::vector<Diagnostic> errorsOfDefinitionsRead(const ParseErrors& parsed, const std::string& source,
                                                std::size_t own, const Program& program) {
  auto outside = [&](const Diagnostic& d) { return d.span.begin >= own; };
  std::vector<Diagnostic> errors = diagnoseNames(source, program);
  std::erase_if(errors, [&](const Diagnostic& d) {
    return outside(d) || (d.span.end <= source.size() &&
                          parsed.unreadableNames.count(
                              source.substr(d.span.begin, d.span.end - d.span.begin)));
  });
  if (!errors.empty())
    return errors;
  // Data types with a field of an unreadable type are unreadable too, and their constructors.
  std::unordered_set<std::string> unreadable = parsed.unreadableNames;
  Program rest{{}, program.cfunctions, {}};
  for (bool grew = true; grew;) {
    grew = false;
    for (const DataTypeDef& data : program.dataTypes) {
      if (unreadable.count(data.name))
        continue;
      for (const DataTypeAlt& alternative : data.alternatives)
        for (const TypeExprPtr& field : alternative.fieldTypes)
          if (!unreadable.count(data.name) && typeUses(*field, unreadable)) {
            unreadable.insert(data.name);
            grew = true;
          }
      if (unreadable.count(data.name))
        for (const DataTypeAlt& alternative : data.alternatives)
          unreadable.insert(alternative.name);
    }
  }
  for (const DataTypeDef& data : program.dataTypes)
    if (!unreadable.count(data.name))
      rest.dataTypes.push_back(data);
  rest.functions = program.functions;
  rest = withoutDependents(rest, unreadable);
  errors = typeErrors(source, rest, nullptr);
  std::erase_if(errors, outside);
  if (errors.empty())
    errors = soundTypeErrors(source, rest);
  std::erase_if(errors, outside);
  return errors;
}

// The definitions read are extended as the whole program's would have been (the prelude's that
// they use); errors are reported in the program's own text only.
std::vector<Diagnostic> errorsOfWhatWasRead(const ParseErrors& parsed,
                                            const CompilationHooks& hooks) {
  CompilationHooks extension;
  extension.extend = hooks.extend;
  extension.definitions = hooks.definitions;
  const Compilation compilation(*parsed.readable, Stage::parsed, std::move(extension));
  if (!compilation.program() || compilation.failure())
    return {};
  return errorsOfDefinitionsRead(parsed, compilation.source(), parsed.readable->size(),
                                 *compilation.program());
}

std::vector<Diagnostic> diagnoseOnThisStack(const Compilation& compilation) {
  const std::string_view source = compilation.source();
  if (compilation.failedPass() == Pass::parse) {
    ParseErrors parsed = diagnoseParseErrorsAndRest(source, reportedErrors);
    if (!parsed.errors.empty()) {
      std::vector<Diagnostic> errors = std::move(parsed.errors);
      if (parsed.readable) {
        std::vector<Diagnostic> more = errorsOfWhatWasRead(parsed, compilation.hooks());
        errors.insert(errors.end(), more.begin(), more.end());
        std::stable_sort(errors.begin(), errors.end(),
                         [](const Diagnostic& a, const Diagnostic& b) {
                           return a.span.begin < b.span.begin;
                         });
        if (errors.size() > reportedErrors)
          errors.resize(reportedErrors);
      }
      return errors;
    }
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
    diagnostics = typeErrors(source, *compilation.program(), &compilation);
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

// Runs on the caller's stack, checks no names or types itself and filters nothing out.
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
