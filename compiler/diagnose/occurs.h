// The warning for a type that contains itself. Zelk's inference has no occurs check, so
// `f x = x x` type-checks, and a program can then compute nonsense (add a function to a
// number). A second, small inference with the check finds the expressions that need one.
#pragma once

#include "compiler/diagnose/diagnose.h"
#include "compiler/frontend/syntax.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// One warning per function whose inference binds a type variable to a type that contains it,
// at the expression where that happens. Meant for programs that compile.
std::vector<Diagnostic> selfContainingTypeWarnings(std::string_view source, const Program& program);

// The types the same inference gives chosen expressions, as a message shows them ("an Int",
// "a List a", "a function a -> b"): what a type error is about, read off whole. Variables are
// named a, b, ... across all answers of one value, in the order they are asked for.
class ExpressionTypes {
public:
  ExpressionTypes(std::string_view source, const Program& program,
                  const std::vector<const Expr*>& targets);
  ~ExpressionTypes();
  ExpressionTypes(const ExpressionTypes&) = delete;
  ExpressionTypes& operator=(const ExpressionTypes&) = delete;

  std::optional<std::string> describe(const Expr* target);
  // The parameter type of a target whose type is a function.
  std::optional<std::string> describeParameter(const Expr* function);
  bool isFunction(const Expr* target);
  // The outermost constructor of a target's type: its name ("Int" for Char), "->", or empty.
  std::string head(const Expr* target);

private:
  struct State;
  std::unique_ptr<State> state_;
  std::string describeTerm(std::uint32_t term);
};

} // namespace zelk
