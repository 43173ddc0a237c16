// Type inference: every function of a program gets its type, in program order, or the
// compilation stops at the first type error.
#pragma once

#include "compiler/frontend/syntax.h"
#include "compiler/types/subst.h"
#include "compiler/types/type.h"
#include "compiler/types/unify.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zelk {

// The fresh type-variable names "v1", "v2", ...: a position in that sequence. A value; the
// retry of an operator operand hands an earlier position on again.
struct NameSupply {
  std::uint64_t next = 1;
  std::string head() const { return "v" + std::to_string(next); }
  // The variable named head(), with its filter from the number at hand.
  TypePtr headVar() const {
    return makeTypeVar(head(), typeVarFilter(static_cast<std::uint32_t>(next)));
  }
  NameSupply rest() const { return NameSupply{next + 1}; }
};

// The types of the globals: functions, C functions and getProgArgs. Lookups take the first
// pair of a name; a finished function's pair is put in front of every earlier one.
class GlobalEnv {
  std::unordered_map<std::string, TypePtr> types_;

public:
  // name with type behind the pairs already there (found only if name has none yet).
  void append(const std::string& name, const TypePtr& type) { types_.emplace(name, type); }
  // name with type in front of every pair.
  void prepend(const std::string& name, const TypePtr& type) { types_[name] = type; }
  const TypePtr* find(const std::string& name) const {
    auto it = types_.find(name);
    return it == types_.end() ? nullptr : &it->second;
  }
};

// A constructor's field types as written and its result type T q1 ... qk.
struct ConstructorType {
  std::vector<TypePtr> fields;
  TypePtr result;
};
// The constructors of the data type definitions; the first definition of a name counts.
class ConstructorEnv {
  std::unordered_map<std::string, ConstructorType> types_;

public:
  void append(const std::string& name, ConstructorType type) {
    types_.emplace(name, std::move(type));
  }
  const ConstructorType* find(const std::string& name) const {
    auto it = types_.find(name);
    return it == types_.end() ? nullptr : &it->second;
  }
};

// What inferring an expression gives: the rest of the supply, the type (the expected type
// unified with the expression's), the substitution, and the local environment with the
// substitution's effect.
struct InferResult {
  NameSupply supply;
  TypePtr type;
  Subst subst;
  TypeEnv env;
};

// How far an inference has got: the function and the innermost expression being inferred. On
// a failure it still shows where the failure arose.
struct InferProgress {
  std::size_t function = 0;
  const Expr* expression = nullptr;
};

// What stays fixed while one function is inferred.
struct InferContext {
  const GlobalEnv& globals;
  const ConstructorEnv& constructors;
  TypeLimits limits;
  InferProgress* progress = nullptr; // kept up to date when given
};

// e inferred against the expected type E, with the local environment L.
InferResult inferExpr(const InferContext& context, NameSupply s, const TypeEnv& L, const TypePtr& E,
                      const Expr& e);

// The skeleton types of the functions, in program order. They are made from the last function
// to the first: the result's name, then one name per parameter from the last to the first.
std::vector<TypePtr> assignSkeletons(NameSupply& s, const std::vector<FunDef>& functions);

// The type a field type of a data type definition stands for.
TypePtr typeOfSyntax(const TypeExpr& type);

// The type of a C function from its C type names: "int" is Int, "string" a list of Char, and
// any other name a deferred C type.
TypePtr cFunctionType(const CFunDef& cfunction);

// The type nodes that inference may hold at once: a fixed base and a share per node of the
// program's syntax tree. The largest legitimate inferences hold well under a tenth of it.
inline constexpr std::ptrdiff_t liveNodesBase = std::ptrdiff_t{2} << 20;
inline constexpr std::ptrdiff_t liveNodesPerProgramNode = 16;

// The limits on type growth for a program: the defaults, raised by the program's size.
TypeLimits typeLimitsFor(const Program& program);

// Receives each trace line (the text after "Trace: ").
using TraceSink = std::function<void(const std::string&)>;

// The type of every function, in program order. Traces "infer type for function: NAME" after
// each function's body, through the host's trace service or, when given, to traced. The supply
// is the full one in a compilation ("v1" first). A progress, when given, follows the inference.
std::vector<TypePtr> inferProgram(NameSupply s, const Program& program);
std::vector<TypePtr> inferProgram(NameSupply s, const Program& program, const TypeLimits& limits,
                                  const TraceSink& traced = {}, InferProgress* progress = nullptr);

} // namespace zelk
