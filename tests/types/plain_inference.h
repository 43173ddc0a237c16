// A plain, literal transcription of substitution, unification and inference over ordered lists,
// kept beside the tests as the reference that the compiler's faster structures are compared
// against. Errors are thrown as PlainError instead of ending the process; traces are collected.
#pragma once

#include "compiler/frontend/syntax.h"
#include "compiler/types/unify.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zelk::plain {

using Pairs = std::vector<std::pair<std::string, TypePtr>>; // Subst and TypeEnv alike

struct PlainError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the compiler shows for a program: the trace lines and interface lines it writes, and
// the message it stops with (empty when it succeeds). A failure while printing an interface
// line leaves the lines before it.
struct PlainOutcome {
  std::vector<std::string> traces;
  std::vector<std::string> lines;
  std::string error;
};

// The limits on type growth are checked where the compiler checks them: on every type that a
// substitution builds (except in bindings that an earlier binding of the same name shadows:
// those are never read, and are carried over unchanged) and on the nesting of unifications.
std::string plainShowType(const TypePtr& t);
TypePtr applySubst(const Pairs& s, const TypePtr& t, const TypeLimits& limits = defaultTypeLimits);
Pairs bindTypeVar(const std::string& x, const TypePtr& u, const Pairs& s,
                  const TypeLimits& limits = defaultTypeLimits);
Pairs composeSubst(const Pairs& newer, const Pairs& older,
                   const TypeLimits& limits = defaultTypeLimits);
std::pair<TypePtr, Pairs> unify(const TypePtr& t1, const TypePtr& t2, const Pairs& s,
                                const TypeLimits& limits = defaultTypeLimits);
// A unification nested depth levels deep, which may be nested bound levels deep.
std::pair<TypePtr, Pairs> unifyAt(const TypePtr& t1, const TypePtr& t2, const Pairs& s,
                                  const TypeLimits& limits, std::size_t depth, std::size_t bound);
TypePtr plainRenameTypeVars(const TypePtr& t);

// Types of the functions in order, or the first error.
PlainOutcome inferAndShow(const Program& program, const TypeLimits& limits);

} // namespace zelk::plain
