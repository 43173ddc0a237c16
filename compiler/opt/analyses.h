// The analyses of the optimising pass, each filling a field of every function's information
// (program_info.h) that the schemes read: the worker's result mode, the call graph's components,
// the integer parameters, the tail-value property, strictness and silence, whether nodes that
// the machine evaluates afresh may reach an effect, and which functions the schemes handle. And
// the safety analysis of a lazy call that may be computed at once.
#pragma once

#include "compiler/opt/program_info.h"
#include "compiler/types/type.h"

#include <string_view>
#include <vector>

namespace zelk::opt::detail {

// The worker mode of a function from its inferred type; whether that result is a Char.
Mode modeOf(const FunDef& function, TypePtr type,
            const std::unordered_map<std::string, bool>& enumerations);
bool resultIsChar(const FunDef& function, TypePtr type);

// FunctionInfo::component: strongly connected components of the call graph, callees first.
void assignComponents(Globals& p);
// FunctionInfo::unbox.
void assignUnboxed(Globals& p);
// Globals::effectsRepeat.
void assignEffectsRepeat(Globals& p);
// FunctionInfo::tailValue, after the components.
void assignTailValues(Globals& p);
// FunctionInfo::strict.
void assignStrictness(Globals& p);
// FunctionInfo::silent.
void assignSilence(Globals& p);

// Whether the schemes handle f's body: its operators, constructors and names are all known
// (else the function keeps its bytecode).
bool supported(const FunctionInfo& f, const Globals& p);

// The safety analysis: whether evaluating e, the body of a function whose parameters scope
// names (the first of equal names counts; a literal argument's value known), surely ends
// without a failure or an effect in a few steps (budget, counted down) and levels of calls.
struct SafeKnown {
  std::string_view name;
  bool literal = false;
  std::int64_t value = 0;
};
inline constexpr int safeBudget = 64;
inline constexpr int safeDepth = 4;
bool safeBody(const Expr& e, const std::vector<SafeKnown>& scope, int depth, int& budget,
              const Globals& p);

} // namespace zelk::opt::detail
