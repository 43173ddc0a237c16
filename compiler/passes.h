// The compiler as a library of passes: each a pure function from values to values that returns
// its result or its first failure as a value. A driver runs them in order and does the I/O:
//   parseSource -> groupProgram -> inferTypes -> compileProgram -> moduleText
// Passes recurse over the syntax tree; run them on a stack sized for the source (largestack.h).
#pragma once

#include "compiler/codegen/instr.h"
#include "compiler/failure_kind.h"
#include "compiler/frontend/span.h"
#include "compiler/frontend/syntax.h"
#include "compiler/types/type.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelk {

// A type error from unification, with what is needed to phrase it anew.
struct TypeMismatchDetail {
  std::string function; // the function being inferred
  TypePtr left, right;  // the two terms that could not be unified (the innermost pair)
  // The expression whose inference called the unification. An application infers its argument
  // first and then its function against the argument's type, so a clash of an argument with
  // its parameter shows at the function.
  std::optional<Span> expression;
};

// A name that is not defined: a variable, a constructor or an operator.
struct UnknownNameDetail {
  std::string name;
  std::optional<Span> where; // the node that names it
};

// The first failure of a pass.
struct Failure {
  Failure() = default;
  explicit Failure(std::string text, std::optional<Span> at = std::nullopt)
      : message(std::move(text)), where(at) {}

  std::string message;       // exactly the text zelkc prints after "Error: "
  std::optional<Span> where; // the innermost node it arose at, when there is one
  std::optional<TypeMismatchDetail> typeMismatch;
  std::optional<UnknownNameDetail> unknownName;
  FailureKind kind = FailureKind::other;
  std::string constructor; // the constructor of an arity failure
};

// A pass's value or its failure.
template <class T> class Result {
public:
  Result(T value) : outcome_(std::move(value)) {}
  Result(Failure failure) : outcome_(std::move(failure)) {}
  bool ok() const { return outcome_.index() == 0; }
  const T& value() const& { return std::get<0>(outcome_); }
  T&& value() && { return std::get<0>(std::move(outcome_)); }
  const Failure& failure() const { return std::get<1>(outcome_); }

private:
  std::variant<T, Failure> outcome_;
};

// Comment removal, the grammar and the whole-text check. The failures are "parse error: " and
// the comment-free text (no definition could be read), "parse error: could not parse: " and
// the rest behind the last definition read (with where: that rest in the source), and, before
// any parsing, "the source contains a NUL byte at line L, column C" for the first NUL.
Result<std::vector<Definition>> parseSource(std::string_view source);

// The definitions sorted into the program record. Fails at a `constr` definition.
Result<Program> groupProgram(std::vector<Definition> definitions);

// parseSource, then groupProgram: the program record, or the first failure of the two.
Result<Program> readProgram(std::string_view source);

// What inference gives: the traces it emitted (the text after "Trace: ", from "writing
// interface" on), the function types in program order with their interface lines, or the first
// failure. A failure while inferring leaves types short and no lines (inferred is false); a
// failure while printing a type leaves every type and the lines before it (inferred is true),
// which is where zelkc writes the interface file with those lines.
struct Inference {
  std::vector<std::string> traces;
  std::vector<TypePtr> types;
  std::vector<std::string> interfaceLines; // "name :: type;\n" each
  bool inferred = false;
  std::optional<Failure> failure;
};
// Each trace line is also handed to watch, when given, as soon as it is emitted.
using TraceWatcher = std::function<void(const std::string&)>;
Inference inferTypes(const Program& program, const TraceWatcher& watch = {});

// The names that fix constructor tags: the five built-in constructors, then the alternatives of
// every data type in source order. Duplicates stay; a name's tag is its first position.
std::vector<std::string> constructorNames(const Program& program);

// Code generation: the instructions of every function in program order, or, with the first
// failure, those of the functions before it.
struct ProgramCode {
  std::vector<std::string> constructorNames;
  std::vector<std::vector<Instr>> code;
  // Beside each function's code, the source span each instruction comes from.
  std::vector<std::vector<Span>> origins;
  std::optional<Failure> failure;
};
ProgramCode compileProgram(const Program& program);

// The C module text; for a failed compilation, the text as far as zelkc writes it.
std::string moduleText(const Program& program, const ProgramCode& compilation);

// How many times each pass has run in this process, so that a test can see that a client runs
// each once. Counted at the start of the pass.
enum class Pass { parse, group, infer, code, native };
void countPass(Pass pass);
std::size_t passCount(Pass pass);

} // namespace zelk
