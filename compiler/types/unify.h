// Operations on type terms: the text form, substitution, unification with its error messages,
// and the renamings that instantiate stored types and present finished ones. All are pure
// functions; every error ends the compilation through the host's abort service.
#pragma once

#include "compiler/host.h"
#include "compiler/types/subst.h"
#include "compiler/types/type.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zelk {

// Without an occurs check a variable can be bound to a type that contains it, and then types
// may grow, or a unification may descend forever into the same binding. Both are stopped with
// a type error: a type built by a substitution with more levels than maxDepth, a type to be
// printed (a function's finished type, a type in a message) with more nodes, written out as
// text, than maxNodes or more levels than maxDepth, and
// a unification whose nested unifications go deeper than maxDepth or than
// unificationDepthFor its two types and substitution. Inference raises the limits in
// proportion to the size of the program, so that no type a program spells out can reach them.
//
// Some of those programs descend into a self-containing binding with small terms and grow no
// single type past these limits, but hold more and more terms at once. So the type nodes alive
// together are bounded as well, by maxLiveNodes; inference sets it from the program's size.
struct TypeLimits {
  std::size_t maxNodes = std::size_t{1} << 20;
  std::size_t maxDepth = 100000;
  std::ptrdiff_t maxLiveNodes = PTRDIFF_MAX;
};
inline constexpr TypeLimits defaultTypeLimits{};

// How deep the unification of t1 and t2 under s may nest. Where no binding holds its own
// variable, every nested step goes one level down into the terms with the bindings expanded,
// each binding at most once along the way, so the depth stays below the nodes of the two types
// and of all bound types together; only a descent into a binding that contains itself goes
// further. This bound is four times that, plus 500 levels.
std::size_t unificationDepthFor(const TypePtr& t1, const TypePtr& t2, const Subst& s,
                                const TypeLimits& limits);

// "(Int)", "(List a)", "(a -> (b -> a))": every function and algebraic type in parentheses.
// Ends the compilation with "not in environment: NAME!" at a deferred C type name.
std::string showType(const Type& t);
inline std::string showType(const TypePtr& t) {
  return showType(*t);
}

// Every variable bound in s replaced by its type, in one pass: the inserted types are not
// substituted again.
TypePtr applySubst(const Subst& s, const TypePtr& t, const TypeLimits& limits = defaultTypeLimits);
TypeEnv applySubstEnv(const Subst& s, const TypeEnv& env,
                      const TypeLimits& limits = defaultTypeLimits);
// Every TypeVar(x) in t replaced by u.
TypePtr replaceTypeVar(const std::string& x, const TypePtr& u, const TypePtr& t,
                       const TypeLimits& limits = defaultTypeLimits);
// x bound to u in front of s, with x replaced by u in the types of s (u itself is kept as is).
Subst bindTypeVar(const std::string& x, const TypePtr& u, const Subst& s,
                  const TypeLimits& limits = defaultTypeLimits);
// The bindings of newer, then those of older with newer applied to their types. Either is
// taken by value: one handed over with std::move may be extended in place.
Subst composeSubst(Subst newer, Subst older,
                   const TypeLimits& limits = defaultTypeLimits);

// A unification of two types that cannot be made equal, while failures are caught: left and
// right are the two terms that clashed (the innermost pair, as the message shows them).
struct TypeMismatch : CompileError {
  TypeMismatch(std::string text, TypePtr l, TypePtr r)
      : CompileError(std::move(text)), left(std::move(l)), right(std::move(r)) {}
  TypePtr left, right;
};

struct Unified {
  TypePtr type;
  Subst subst;
};
struct UnifiedList {
  std::vector<TypePtr> types;
  Subst subst;
};
// Makes t1 and t2 equal by extending s, without applying s to them first. Int and Char unify
// (to Int); there is no occurs check.
Unified unify(const TypePtr& t1, const TypePtr& t2, const Subst& s,
              const TypeLimits& limits = defaultTypeLimits);
UnifiedList unifyLists(const std::vector<TypePtr>& ts1, const std::vector<TypePtr>& ts2,
                       const Subst& s, const TypeLimits& limits = defaultTypeLimits);

// Every TypeVar(v) in t renamed to TypeVar(p + v).
TypePtr prefixTypeVars(const std::string& p, const TypePtr& t);
// The variables of t from left to right, with repeats.
std::vector<std::string> typeVarsOf(const TypePtr& t);
// The distinct variables of t, ordered by their last occurrence, renamed to "a" ... "z"; the
// 27th and later keep their names. t is a finished function type, which the interface prints:
// one with more nodes, written out, or more levels than the limits is a type error.
TypePtr renameTypeVars(const TypePtr& t, const TypeLimits& limits = defaultTypeLimits);

} // namespace zelk
