// The passes. The phases below them report a failure through the host's fail(), which throws;
// here failures are caught and become values.
#include "compiler/passes.h"

#include "compiler/codegen/compile.h"
#include "compiler/emit/module.h"
#include "compiler/frontend/grammar.h"
#include "compiler/frontend/group.h"
#include "compiler/host.h"
#include "compiler/types/infer.h"
#include "compiler/types/interface.h"
#include "compiler/types/unify.h"

#include <array>
#include <atomic>

namespace zelk {
namespace {

// Turns source text into the grouped program record, then derives types with interface lines from
// it and, separately, instructions for the module text. readProgram chains the first two passes
// and stops at the first failure. inferTypes converts thrown errors into a Failure itself, while
// compileProgram receives its failures as values from tryCompileFunction. Types, interface lines
// and code are kept in the order of program.functions, so index i means the same function in each.
// The run counters are the only state that outlives a call.
std::array<std::atomic<std::size_t>, 5> passCounts{};

// Leaves `where` empty, both on the failure and on the unknown name, because only the caller knows
// how far the work had got; inferTypes fills both in.
Failure failureOf(const CompileError& error) {
  Failure failure;
  failure.message = error.message;
  failure.kind = error.kind;
  failure.constructor = error.constructor;
  if (error.unknownName)
    failure.unknownName = UnknownNameDetail{*error.unknownName, std::nullopt};
  return failure;
}

} // namespace

// The enumerator's value is the index into passCounts, so the array's five slots must keep up with
// the enumerators of Pass. Relaxed order is enough since the counts guard no other data.
void countPass(Pass pass) {
  passCounts[static_cast<std::size_t>(pass)].fetch_add(1, std::memory_order_relaxed);
}

std::size_t passCount(Pass pass) {
  return passCounts[static_cast<std::size_t>(pass)].load(std::memory_order_relaxed);
}

Result<std::vector<Definition>> parseSource(std::string_view source) {
  countPass(Pass::parse);
  if (const std::size_t nul = source.find('\0'); nul != std::string_view::npos) {
    // The span covers just the NUL byte, so one at offset 12 gives 12 to 13.
    const auto at = static_cast<std::uint32_t>(nul);
    const LineColumn position = lineColumn(source, at);
    return Failure("the source contains a NUL byte at line " + std::to_string(position.line) +
                       ", column " + std::to_string(position.column),
                   Span{at, at + 1});
  }
  ProgramResult parsed = parseProgram(source);
  if (!parsed.ok)
    return Failure("parse error: " + std::string(parsed.rest));
  if (!parsed.rest.empty()) {
    // `rest` is a view into the comment-free text, so the pointer difference is its offset there.
    // With 40 bytes of text and 10 left over, the range is 30 to 40, which `offsets` then maps
    // back to the source with its comments.
    const auto begin = static_cast<std::uint32_t>(parsed.rest.data() - parsed.text->data());
    const auto end = static_cast<std::uint32_t>(parsed.text->size());
    return Failure("parse error: could not parse: " + std::string(parsed.rest),
                   parsed.offsets.original(begin, end));
  }
  // The explicit move is needed: a member of a local is not moved implicitly on return, so the
  // definitions would be copied.
  return std::move(parsed.definitions);
}

Result<Program> groupProgram(std::vector<Definition> definitions) {
  for (const Definition& definition : definitions)
    if (const ConstrDef* constr = std::get_if<ConstrDef>(&definition))
      return Failure("'constr' is no longer supported. use 'data' instead!", constr->span);
  return groupDefinitions(std::move(definitions));
}

Result<Program> readProgram(std::string_view source) {
  Result<std::vector<Definition>> parsed = parseSource(source);
  if (!parsed.ok())
    return parsed.failure();
  return groupProgram(std::move(parsed).value());
}

Inference inferTypes(const Program& program, const TraceWatcher& watch) {
  countPass(Pass::infer);
  Inference result;
  auto traced = [&](const std::string& line) {
    result.traces.push_back(line);
    if (watch)
      watch(line);
  };
  traced("writing interface");
  // Declared outside the try block so that the handlers can still read how far inference got when
  // it threw.
  InferProgress progress;
  // Prefers the expression being inferred, then the whole function; an index at the end of the
  // list, as with a program without functions, gives no place.
  auto where = [&]() -> std::optional<Span> {
    if (progress.expression)
      return progress.expression->span;
    if (progress.function < program.functions.size())
      return program.functions[progress.function].span;
    return std::nullopt;
  };
  // The handler for TypeMismatch has to stay ahead of the one for CompileError, which would
  // otherwise take the mismatch and lose its two terms.
  try {
    result.types = inferProgram(NameSupply{}, program, typeLimitsFor(program), traced, &progress);
  } catch (const TypeMismatch& mismatch) {
    Failure failure = failureOf(mismatch);
    if (!failure.where)
      failure.where = where();
    TypeMismatchDetail detail;
    if (progress.function < program.functions.size())
      detail.function = program.functions[progress.function].name;
    detail.left = mismatch.left;
    detail.right = mismatch.right;
    if (progress.expression)
      detail.expression = progress.expression->span;
    failure.typeMismatch = std::move(detail);
    result.failure = std::move(failure);
    return result;
  } catch (const CompileError& error) {
    Failure failure = failureOf(error);
    if (!failure.where)
      failure.where = where();
    if (failure.unknownName && !failure.unknownName->where)
      failure.unknownName->where = failure.where;
    result.failure = std::move(failure);
    return result;
  }
  result.inferred = true;
  for (std::size_t i = 0; i < result.types.size(); ++i) {
    try {
      result.interfaceLines.push_back(interfaceLine(program.functions[i].name, result.types[i]));
    } catch (const CompileError& error) {
      Failure failure = failureOf(error);
      failure.where = program.functions[i].span;
      result.failure = std::move(failure);
      return result;
    }
  }
  return result;
}

std::vector<std::string> constructorNames(const Program& program) {
  // The order of these five is part of the tag numbering: True is 0, Pair is 4, and the first
  // alternative of the first data type gets position 5.
  std::vector<std::string> names{"True", "False", "Nil", "Cons", "Pair"};
  for (const DataTypeDef& data : program.dataTypes)
    for (const DataTypeAlt& alternative : data.alternatives)
      names.push_back(alternative.name);
  return names;
}

ProgramCode compileProgram(const Program& program) {
  countPass(Pass::code);
  ProgramCode result;
  result.constructorNames = constructorNames(program);
  const GlobalNames names(GlobalNames::functionNames(program), GlobalNames::cfunctionNames(program),
                          result.constructorNames);
  result.code.reserve(program.functions.size());
  result.origins.reserve(program.functions.size());
  for (const FunDef& function : program.functions) {
    // Code and origins are appended together, and only after the failure check, so both lists keep
    // equal length and a failing function adds to neither.
    FunctionCode compiled = tryCompileFunction(function, names);
    if (compiled.failure) {
      Failure failure(*compiled.failure, compiled.where);
      if (compiled.unknownName)
        failure.unknownName = UnknownNameDetail{*compiled.unknownName, compiled.where};
      result.failure = std::move(failure);
      return result;
    }
    result.code.push_back(std::move(compiled.code));
    result.origins.push_back(std::move(compiled.origins));
  }
  return result;
}

std::string moduleText(const Program& program, const ProgramCode& compilation) {
  // Passes on the constructor list stored with the code rather than building it again, so the
  // module text uses the same tag order as the instructions.
  return moduleText(compilation.constructorNames, program, compilation.code);
}

} // namespace zelk
