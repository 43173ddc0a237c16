// Substitution and unification. Rebuilding functions return the very same node for a subterm
// they do not change, and pass over a subterm whose variables' bits miss the substitution's.
#include "compiler/types/unify.h"

#include "compiler/host.h"

#include <unordered_map>
#include <unordered_set>

namespace zelk {
namespace {

const TypeVar* asVar(const Type& t) {
  return std::get_if<TypeVar>(&t.node);
}
const FunType* asFun(const Type& t) {
  return std::get_if<FunType>(&t.node);
}
const AlgType* asAlg(const Type& t) {
  return std::get_if<AlgType>(&t.node);
}

// A unification and the printer look at a term's outermost node; a deferred C type name ends
// the compilation there.
void look(const Type& t) {
  if (const AlgType* a = asAlg(t))
    if (auto cName = deferredCTypeName(*a))
      fail("not in environment: " + std::string(*cName) + "!");
}

void showInto(const Type& t, std::string& out) {
  if (const TypeVar* v = asVar(t)) {
    out += v->name;
  } else if (const FunType* f = asFun(t)) {
    out += '(';
    showInto(*f->argument, out);
    out += " -> ";
    showInto(*f->result, out);
    out += ')';
  } else {
    look(t);
    const AlgType& a = *asAlg(t);
    out += '(';
    out += a.name;
    for (const TypePtr& q : a.arguments) {
      out += ' ';
      showInto(*q, out);
    }
    out += ')';
  }
}

// A type built by a substitution must stay within the limits (see TypeLimits).
void checkLiveNodes(const TypeLimits& limits) {
  if (detail::liveTypeNodes > limits.maxLiveNodes)
    failAs(FailureKind::typeGrowth, "type error: types grow without bound (more than " +
                                        std::to_string(limits.maxLiveNodes) +
                                        " type nodes held at once)");
}

[[noreturn]] void tooLarge(const TypeLimits& limits) {
  failAs(FailureKind::typeGrowth, "type error: type too large (more than " +
                                      std::to_string(limits.maxNodes) + " nodes or " +
                                      std::to_string(limits.maxDepth) + " levels)");
}

// A type held by inference is bounded by its depth and by the nodes alive (a type that shares
// its subterms may stand for a far larger tree: id applied to id two hundred times); a type
// that is printed, by the nodes of its text as well.
const TypePtr& checked(const TypePtr& t, const TypeLimits& limits) {
  if (t->depth > limits.maxDepth)
    tooLarge(limits);
  checkLiveNodes(limits);
  return t;
}

void checkPrintable(const Type& t, const TypeLimits& limits) {
  if (t.size > limits.maxNodes || t.depth > limits.maxDepth)
    tooLarge(limits);
}

// Terms with more nodes than this, as trees, are rebuilt with a memo of their shared subterms:
// walking them as trees could take time exponential in the nodes they hold.
constexpr std::size_t sharedWalkSize = 64;

// Rebuilds t as rebuildTypeVars does, checking every node it builds against the limits. Every
// replacement here gives the same term for the same variable: one that a substitution holds
// (its pending steps carried out once, and then kept), a given term, or a letter.
template <class F>
TypePtr rebuild(const TypePtr& t, const VarFilter& relevant, const F& replacement,
                const TypeLimits& limits, RebuildMemo* memo) {
  auto built = [&](const TypePtr& node) -> const TypePtr& { return checked(node, limits); };
  return rebuildTypeVars(t, relevant, replacement, built, memo, true);
}

TypePtr applySubstWith(const Subst& s, const TypePtr& t, const TypeLimits& limits,
                       RebuildMemo* memo) {
  auto lookup = [&](const TypeVar& v, const VarFilter& filter) { return s.find(v.name, filter); };
  RebuildMemo local;
  if (!memo && t->size > sharedWalkSize && t->vars.meets(s.keys()))
    memo = &local;
  return checked(rebuild(t, s.keys(), lookup, limits, memo), limits);
}

TypePtr replaceTypeVarWith(const std::string& x, const TypePtr& u, const TypePtr& t,
                           const TypeLimits& limits, RebuildMemo* memo) {
  auto replacement = [&](const TypeVar& v, const VarFilter&) { return v.name == x ? u : nullptr; };
  const VarFilter vx = typeVarFilter(x);
  RebuildMemo local;
  if (!memo && t->size > sharedWalkSize && t->vars.meets(vx))
    memo = &local;
  return checked(rebuild(t, vx, replacement, limits, memo), limits);
}

// The depth a unification may reach given the nodes of its terms and substitution.
std::size_t depthBound(std::size_t nodes, const TypeLimits& limits) {
  if (nodes > limits.maxDepth / 4)
    return limits.maxDepth;
  return std::min(500 + 4 * nodes, limits.maxDepth);
}

// The depth bound of one unification. Counting the nodes of the substitution's types means
// carrying out its pending steps; most unifications stay far from the bound, so it starts from
// the nodes counted without them (never more) and is made exact once a nested step passes that.
struct NestingBound {
  std::size_t levels;
  const Subst& subst;
  std::size_t termNodes;
  bool exact;

  NestingBound(const Subst& s, std::size_t nodes, const TypeLimits& limits)
      : levels(depthBound(detail::saturatingAdd(nodes, s.typeNodesLowerBound()), limits)),
        subst(s), termNodes(nodes), exact(s.typeNodesKnown()) {}
  NestingBound(const NestingBound&) = delete;

  void check(std::size_t depth, const TypeLimits& limits) {
    if (depth <= levels)
      return;
    if (!exact) {
      levels = depthBound(detail::saturatingAdd(termNodes, subst.typeNodes()), limits);
      exact = true;
      if (depth <= levels)
        return;
    }
    failAs(FailureKind::typeGrowth,
           "type error: unification nested more than " + std::to_string(levels) + " levels deep");
  }
};

Unified unifyAt(const TypePtr& t1, const TypePtr& t2, const Subst& s, const TypeLimits& limits,
                std::size_t depth, NestingBound& bound);

UnifiedList unifyListsAt(const std::vector<TypePtr>& ts1, const std::vector<TypePtr>& ts2,
                         const Subst& s, const TypeLimits& limits, std::size_t depth,
                         NestingBound& bound) {
  // Element by element from the left; after each, the rest of both lists has the extended
  // substitution applied, and at the end every unified element has the final one applied once
  // (the last element first, as the recursion unwinds).
  std::vector<TypePtr> rest1 = ts1, rest2 = ts2, unified;
  Subst current = s;
  for (std::size_t i = 0;; ++i) {
    if (i == rest1.size() && i == rest2.size())
      break;
    if (i == rest1.size() || i == rest2.size())
      fail("type error: wrong number of type parameters");
    Unified u = unifyAt(rest1[i], rest2[i], current, limits, depth + 1, bound);
    for (std::size_t j = i + 1; j < rest1.size(); ++j)
      rest1[j] = applySubst(u.subst, rest1[j], limits);
    for (std::size_t j = i + 1; j < rest2.size(); ++j)
      rest2[j] = applySubst(u.subst, rest2[j], limits);
    unified.push_back(std::move(u.type));
    current = std::move(u.subst);
  }
  for (std::size_t i = unified.size(); i-- > 0;)
    unified[i] = applySubst(current, unified[i], limits);
  return {std::move(unified), std::move(current)};
}

[[noreturn]] void cannotUnify(const char* first, const char* second, const TypePtr& t1,
                              const TypePtr& t2, const TypeLimits& limits) {
  checkPrintable(*t1, limits);
  checkPrintable(*t2, limits);
  std::string shown1 = showType(*t1);
  std::string shown2 = showType(*t2);
  throw TypeMismatch(first + shown1 + second + shown2, t1, t2);
}

Unified unifyAt(const TypePtr& t1, const TypePtr& t2, const Subst& s, const TypeLimits& limits,
                std::size_t depth, NestingBound& bound) {
  bound.check(depth, limits);
  checkLiveNodes(limits);
  look(*t1);
  look(*t2);
  if (const AlgType* a1 = asAlg(*t1)) {
    if (const AlgType* a2 = asAlg(*t2)) {
      if (a1->name == a2->name) {
        UnifiedList args = unifyListsAt(a1->arguments, a2->arguments, s, limits, depth, bound);
        return {makeAlgType(a1->name, std::move(args.types)), std::move(args.subst)};
      }
      auto numeric = [](const std::string& n) { return n == "Int" || n == "Char"; };
      if (numeric(a1->name) && numeric(a2->name))
        return {makeAlgType("Int"), s};
      cannotUnify("type error: cannot unify: \n    ", "\n  with\n    ", t1, t2, limits);
    }
    if (asFun(*t2))
      cannotUnify("type error:\ncannot unify AlgType:\n  ", "\nwith FunType\n  ", t1, t2, limits);
    return {t1, bindTypeVar(asVar(*t2)->name, t1, s, limits)};
  }
  if (const FunType* f1 = asFun(*t1)) {
    if (asAlg(*t2))
      cannotUnify("type error:\ncannot unify FunType:\n  ", "\nwith AlgType\n  ", t1, t2, limits);
    if (const FunType* f2 = asFun(*t2)) {
      Unified a = unifyAt(f1->argument, f2->argument, s, limits, depth + 1, bound);
      TypePtr result1 = applySubst(a.subst, f1->result, limits);
      TypePtr result2 = applySubst(a.subst, f2->result, limits);
      Unified r = unifyAt(result1, result2, a.subst, limits, depth + 1, bound);
      TypePtr argument = applySubst(r.subst, a.type, limits);
      return {makeFunType(std::move(argument), std::move(r.type)), std::move(r.subst)};
    }
    return {t1, bindTypeVar(asVar(*t2)->name, t1, s, limits)};
  }
  const std::string& x = asVar(*t1)->name;
  if (const TypeVar* y = asVar(*t2); y && y->name == x)
    return {t1, s};
  return {t2, bindTypeVar(x, t2, s, limits)};
}

void collectTypeVars(const Type& t, std::vector<std::string>& out) {
  if (t.vars.empty())
    return;
  if (const TypeVar* v = asVar(t)) {
    out.push_back(v->name);
  } else if (const FunType* f = asFun(t)) {
    collectTypeVars(*f->argument, out);
    collectTypeVars(*f->result, out);
  } else {
    for (const TypePtr& q : asAlg(t)->arguments)
      collectTypeVars(*q, out);
  }
}

} // namespace

std::string showType(const Type& t) {
  std::string out;
  showInto(t, out);
  return out;
}

TypePtr applySubst(const Subst& s, const TypePtr& t, const TypeLimits& limits) {
  return applySubstWith(s, t, limits, nullptr);
}

TypeEnv applySubstEnv(const Subst& s, const TypeEnv& env, const TypeLimits& limits) {
  if (s.empty())
    return env;
  RebuildMemo memo;
  return env.mapTypes(s.keys(),
                      [&](const TypePtr& t) { return applySubstWith(s, t, limits, &memo); });
}

TypePtr replaceTypeVar(const std::string& x, const TypePtr& u, const TypePtr& t,
                       const TypeLimits& limits) {
  return replaceTypeVarWith(x, u, t, limits, nullptr);
}

namespace {
// Whether replacing variables by the types of r in the bindings of s may be left as a pending
// step: no bound type is beyond the limits already (rewriting it would stop at once), and none
// can get beyond them, a variable replaced by a type of d levels adding at most d - 1 levels.
bool mayKeepPending(const Subst& r, const Subst& s, const TypeLimits& limits) {
  const std::size_t levels = s.maxTypeDepth(), added = r.maxTypeDepth();
  return levels <= limits.maxDepth && (added <= 1 || added - 1 <= limits.maxDepth - levels);
}
} // namespace

Subst bindTypeVar(const std::string& x, const TypePtr& u, const Subst& s,
                  const TypeLimits& limits) {
  const VarFilter vx = typeVarFilter(x);
  if (!s.values().meets(vx))
    return s.insert(x, u); // no bound type mentions x
  const Subst binding = Subst().insert(x, u);
  if (mayKeepPending(binding, s, limits))
    return s.replaceThenInsert(binding);
  // The old binding of x, if any, is shadowed by the new one and is never read again.
  RebuildMemo memo;
  Subst rewritten = s.mapTypes(vx, [&](const std::string& name, const TypePtr& t) {
    return name == x ? t : replaceTypeVarWith(x, u, t, limits, &memo);
  });
  return std::move(rewritten).insert(x, u);
}

Subst composeSubst(Subst newer, Subst older, const TypeLimits& limits) {
  if (older.empty())
    return newer;
  if (newer.empty())
    return older;
  // A binding of older that newer shadows is never read again, so it is not rewritten. The
  // larger of the two is taken over, so that what the caller handed over is extended in place.
  if (newer.size() <= older.size()) {
    Subst out = std::move(older);
    if (!out.values().meets(newer.keys())) {
      // no type of older mentions a variable of newer
    } else if (mayKeepPending(newer, out, limits)) {
      return out.replaceThenInsert(newer);
    } else {
      RebuildMemo memo;
      out = out.mapTypes(newer.keys(), [&](const std::string& name, const TypePtr& t) {
        return newer.find(name) ? t : applySubstWith(newer, t, limits, &memo);
      });
    }
    newer.forEach(
        [&](const std::string& name, const TypePtr& t) { out = std::move(out).insert(name, t); });
    return out;
  }
  std::vector<std::pair<std::string, TypePtr>> added;
  RebuildMemo memo;
  older.forEach([&](const std::string& name, const TypePtr& t) {
    if (!newer.find(name))
      added.emplace_back(name, applySubstWith(newer, t, limits, &memo));
  });
  Subst out = std::move(newer);
  for (auto& [name, t] : added)
    out = std::move(out).insert(name, t);
  return out;
}

std::size_t unificationDepthFor(const TypePtr& t1, const TypePtr& t2, const Subst& s,
                                const TypeLimits& limits) {
  using detail::saturatingAdd;
  return depthBound(saturatingAdd(t1->size, saturatingAdd(t2->size, s.typeNodes())), limits);
}

Unified unify(const TypePtr& t1, const TypePtr& t2, const Subst& s, const TypeLimits& limits) {
  NestingBound bound(s, detail::saturatingAdd(t1->size, t2->size), limits);
  return unifyAt(t1, t2, s, limits, 1, bound);
}

UnifiedList unifyLists(const std::vector<TypePtr>& ts1, const std::vector<TypePtr>& ts2,
                       const Subst& s, const TypeLimits& limits) {
  std::size_t nodes = 0;
  for (const TypePtr& t : ts1)
    nodes = detail::saturatingAdd(nodes, t->size);
  for (const TypePtr& t : ts2)
    nodes = detail::saturatingAdd(nodes, t->size);
  NestingBound bound(s, nodes, limits);
  return unifyListsAt(ts1, ts2, s, limits, 0, bound);
}

namespace {
TypePtr prefixTypeVarsWith(const std::string& p, const TypePtr& t, RebuildMemo* memo) {
  if (t->vars.empty())
    return t;
  if (const TypeVar* v = asVar(*t))
    return makeTypeVar(p + v->name);
  if (memo)
    if (const TypePtr* known = memo->find(*t))
      return *known;
  TypePtr out;
  if (const FunType* f = asFun(*t)) {
    out = makeFunType(prefixTypeVarsWith(p, f->argument, memo),
                      prefixTypeVarsWith(p, f->result, memo));
  } else {
    const AlgType& a = *asAlg(*t);
    std::vector<TypePtr> arguments;
    arguments.reserve(a.arguments.size());
    for (const TypePtr& q : a.arguments)
      arguments.push_back(prefixTypeVarsWith(p, q, memo));
    out = makeAlgType(a.name, std::move(arguments));
  }
  if (memo)
    memo->add(t, out);
  return out;
}
} // namespace

TypePtr prefixTypeVars(const std::string& p, const TypePtr& t) {
  RebuildMemo memo;
  return prefixTypeVarsWith(p, t, t->size > sharedWalkSize ? &memo : nullptr);
}

std::vector<std::string> typeVarsOf(const TypePtr& t) {
  std::vector<std::string> out;
  collectTypeVars(*t, out);
  return out;
}

namespace {
// The distinct variables of t by last occurrence, found from the right: each name is kept the
// first time it is met. A shared subterm met again further left adds no name, so each is
// walked once.
void lastOccurrences(const Type& t, std::unordered_set<const Type*>& walked,
                     std::unordered_set<std::string_view>& seen,
                     std::vector<std::string_view>& reduced) {
  if (t.vars.empty())
    return;
  if (const TypeVar* v = asVar(t)) {
    if (seen.insert(v->name).second)
      reduced.push_back(v->name);
    return;
  }
  if (!walked.insert(&t).second)
    return;
  if (const FunType* f = asFun(t)) {
    lastOccurrences(*f->result, walked, seen, reduced);
    lastOccurrences(*f->argument, walked, seen, reduced);
    return;
  }
  const std::vector<TypePtr>& arguments = asAlg(t)->arguments;
  for (std::size_t i = arguments.size(); i-- > 0;)
    lastOccurrences(*arguments[i], walked, seen, reduced);
}
} // namespace

TypePtr renameTypeVars(const TypePtr& t, const TypeLimits& limits) {
  // The type is printed in the interface: its text is bounded.
  checkPrintable(*t, limits);
  std::unordered_set<const Type*> walked;
  std::unordered_set<std::string_view> seen;
  std::vector<std::string_view> reduced;
  lastOccurrences(*t, walked, seen, reduced);
  std::unordered_map<std::string_view, TypePtr> letters;
  for (std::size_t k = 0; k < 26 && k < reduced.size(); ++k)
    letters.emplace(reduced[reduced.size() - 1 - k],
                    makeTypeVar(std::string(1, static_cast<char>('a' + k))));
  // Renaming never makes a type larger, so no limit applies.
  const TypeLimits unlimited{std::size_t(-1), std::size_t(-1)};
  auto replacement = [&](const TypeVar& v, const VarFilter&) -> TypePtr {
    auto it = letters.find(v.name);
    return it == letters.end() ? nullptr : it->second;
  };
  const VarFilter everything{~std::uint64_t{0}, 0, std::numeric_limits<std::uint32_t>::max()};
  RebuildMemo memo;
  return rebuild(t, everything, replacement, unlimited, &memo);
}

} // namespace zelk
