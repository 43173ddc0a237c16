// The compilation schemes: a function definition, an expression or a case alternative of the
// syntax tree to G-machine instructions in execution order.
#pragma once

#include "compiler/codegen/instr.h"
#include "compiler/frontend/syntax.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zelk {

// Local variables: (name, stack offset) pairs, offset 0 being the top entry. Searched from the
// front; the first match wins, so a binding in front hides an outer one of the same name.
using Environment = std::vector<std::pair<std::string, std::int32_t>>;

// The global names that code generation resolves, made once per program: the functions, the C
// functions and the constructor names in tag order (a name's tag is its first position).
class GlobalNames {
public:
  GlobalNames(const std::vector<std::string>& functions, const std::vector<std::string>& cfunctions,
              const std::vector<std::string>& constructors);
  // The names of the program's functions and C functions.
  static std::vector<std::string> functionNames(const Program& program);
  static std::vector<std::string> cfunctionNames(const Program& program);

  bool isGlobal(const std::string& name) const { return globals_.count(name) != 0; }
  std::optional<std::int32_t> tagOf(const std::string& name) const;

private:
  std::unordered_set<std::string> globals_;
  std::unordered_map<std::string, std::int32_t> tags_;
};

// A variable is resolved in this order: the local environment (parameters and pattern
// variables), then the built-in getProgArgs, then the C functions and the functions. A local
// therefore hides a global of the same name, which is also the type the type checker gives
// such a name. A name that is none of these stops the compiler with "not in environment: NAME!";
// so does an unknown operator (its text as the name) or constructor.

// The code of a function, epilogue included, after the peephole pass.
std::vector<Instr> compileFunction(const FunDef& function, const GlobalNames& names);
std::vector<Instr> compileFunction(const FunDef& function,
                                   const std::vector<std::string>& functions,
                                   const std::vector<std::string>& cfunctions,
                                   const std::vector<std::string>& constructors);

// As compileFunction, but a lookup failure is returned as its message instead of stopping; and
// with the origin of each instruction, the span of the syntax node it comes from (see
// compile.cpp's Generator), dropped with its instruction by the peephole pass.
struct FunctionCode {
  std::vector<Instr> code;
  std::vector<Span> origins; // one per instruction of code
  std::optional<std::string> failure;     // "not in environment: NAME!"
  std::optional<std::string> unknownName; // with a failure: the NAME
  Span where;                             // with a failure: the node that names it
};
FunctionCode tryCompileFunction(const FunDef& function, const GlobalNames& names);

// Code that leaves the value of expr (or a graph that computes it) as one new entry on top.
std::vector<Instr> compileExpr(const GlobalNames& names, const Environment& env, const Expr& expr);
std::vector<Instr> compileExpr(const std::vector<std::string>& functions,
                               const std::vector<std::string>& cfunctions,
                               const std::vector<std::string>& constructors, const Environment& env,
                               const Expr& expr);

// One case alternative: its constructor's tag and its code, Split n and the body (after their
// own peephole pass), then Slide n and a Jump whose offset the enclosing case fills in (0 here).
struct CompiledAlternative {
  std::int32_t tag = 0;
  std::vector<Instr> code;
};
CompiledAlternative compileAlternative(const GlobalNames& names, const Environment& env,
                                       const CaseAlt& alternative);
CompiledAlternative compileAlternative(const std::vector<std::string>& functions,
                                       const std::vector<std::string>& cfunctions,
                                       const std::vector<std::string>& constructors,
                                       const Environment& env, const CaseAlt& alternative);

} // namespace zelk
