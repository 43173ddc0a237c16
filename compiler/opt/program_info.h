// What the optimising pass knows of a program: its functions with what the analyses find out
// about each (compiler/opt/analyses.h), its C functions and constructors, and the small
// helpers over expressions that the analyses and the schemes share.
#pragma once

#include "compiler/codegen/instr.h"
#include "compiler/frontend/syntax.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace zelk::opt::detail {

// What the code of an expression delivers: a node on the machine stack that may still need
// evaluation (Lazy) or is a value (Whnf), or a C integer: a number or character (Int), a
// constructor's tag (Tag).
enum class Want { Lazy, Whnf, Int, Tag };

// How a function's worker returns its result.
enum class Mode { Int, Tag, Node };

struct FunctionInfo {
  const FunDef* def = nullptr;
  std::int64_t global = 0;
  std::size_t arity = 0;
  std::vector<bool> unbox; // parameters passed as C integers to the worker
  Mode mode = Mode::Node;
  bool character = false; // an Int result that is a Char
  int component = 0;      // of the call graph: a tail call within it must not nest
  // Every tail position of the body is a value the worker makes itself (a literal, an operator,
  // a constructor, a jump to the start, a call of another such function in another component):
  // none evaluates a node that might be a call of the caller, so an entry may call the worker
  // for its tail call without nesting where the default code unwinds.
  bool tailValue = false;
  std::size_t native = 0; // the native entry's number, when native
  // Per parameter: every evaluation of the body that ends normally evaluates it (or the body
  // never ends). Strictness.
  std::vector<bool> strict;
  // The body's evaluation, given parameters whose evaluation is silent, is silent: it has no
  // effect and cannot fail (it may run out of stack or not end). Silence.
  bool silent = false;
};

struct CFunctionInfo {
  std::int64_t global = 0;
  std::size_t arity = 0;
};

struct Globals {
  std::unordered_map<std::string, std::size_t> functions; // name -> index into infos
  std::vector<FunctionInfo> infos;
  std::unordered_map<std::string, CFunctionInfo> cfunctions;
  std::unordered_map<std::string, std::int32_t> tags;
  std::size_t constructorCount = 0; // the names in the module's table
  std::unordered_set<std::string>
      enumerationConstructors; // of types whose constructors have no fields
  std::unordered_map<std::string, std::size_t> typeSizes; // constructor -> its type's constructors
  std::size_t userWrappers = 0;
  bool workers = true; // false: entries only, every call through the machine's frame
  // Some node that the machine evaluates afresh at every use, never updating it with its value,
  // may reach an effect: a constant whose evaluation may call a C function, or a C function's
  // application built as a node. Then native code keeps no value of a node past the use that
  // evaluated it (no value known in a C variable, no slot overwritten by its value), so that
  // every evaluation the default code makes happens, with its effects, in its order.
  bool effectsRepeat = false;
};

inline constexpr const char* comparisonOps[] = {"<", ">", "<=", ">=", "="};
inline constexpr const char* arithmeticOps[] = {"+", "-", "*", "/"};

inline bool isComparison(const std::string& op) {
  return std::find(std::begin(comparisonOps), std::end(comparisonOps), op) !=
         std::end(comparisonOps);
}
inline bool isArithmetic(const std::string& op) {
  return std::find(std::begin(arithmeticOps), std::end(arithmeticOps), op) !=
         std::end(arithmeticOps);
}
// Whether the operator itself can neither fail nor have an effect, whatever its operands give: a
// comparison or arithmetic, and a division only by a literal that is neither 0 nor -1.
inline bool isSilentOperator(const OpExpr& op) {
  if (!isComparison(op.op) && !isArithmetic(op.op))
    return false;
  if (op.op != "/")
    return true;
  const auto* divisor = std::get_if<NumExpr>(&op.right->node);
  return divisor && divisor->value != 0 && divisor->value != -1;
}

// An application spine: its head and its arguments, the first argument first.
struct Spine {
  const Expr* head;
  std::vector<const Expr*> arguments;
};
inline Spine spineOf(const Expr& e) {
  Spine spine{&e, {}};
  while (const auto* app = std::get_if<AppExpr>(&spine.head->node)) {
    spine.arguments.push_back(app->argument.get());
    spine.head = app->function.get();
  }
  std::reverse(spine.arguments.begin(), spine.arguments.end());
  return spine;
}

inline const std::string* headName(const Spine& spine) {
  if (const auto* var = std::get_if<VarExpr>(&spine.head->node))
    return &var->name;
  return nullptr;
}
// Whether a name is bound locally (a parameter or a pattern variable) at a point of a body.
using Locals = std::vector<std::string_view>;
inline bool bound(const Locals& locals, std::string_view name) {
  return std::find(locals.begin(), locals.end(), name) != locals.end();
}

inline std::string number(std::int64_t value) {
  std::string text;
  appendNumber(text, value);
  return text;
}

// Programs of more functions than this compile their modules with one copy of each helper at the
// C compiler's cheapest level, with entries only (every call goes through the frame the machine
// builds) and graphs built node by node: the C compiler's time then stays near linear in the
// module and within what ghc -O2 takes for such programs (1,000 functions with workers: about
// 2.3 MB of C and four times ghc's time at -O1; with entries only at -O0: a third of the text).
inline constexpr std::size_t largeProgram = 400;

// The bounds of a call node's header (global * 256 + arguments, a positive int).
inline constexpr std::size_t maxCallArguments = 255;
inline constexpr std::int64_t maxCallGlobal = std::int64_t{1} << 23;

} // namespace zelk::opt::detail
