// The reference transcription: every operation exactly as the algorithm reads, on plain ordered
// lists that are copied whole at every step. Slow on purpose; only small programs go through it.
#include "tests/types/plain_inference.h"

#include <map>
#include <optional>

namespace zelk::plain {
namespace {

// Unwinds the whole computation. inferAndShow catches the exception and stores its text as the
// outcome's error; callers entering through unify or applySubst get the exception itself.
[[noreturn]] void stop(const std::string& message) {
  throw PlainError(message);
}

TypePtr intType() {
  return makeAlgType("Int");
}
TypePtr charType() {
  return makeAlgType("Char");
}

const TypeVar* asVar(const TypePtr& t) {
  return std::get_if<TypeVar>(&t->node);
}
const FunType* asFun(const TypePtr& t) {
  return std::get_if<FunType>(&t->node);
}
const AlgType* asAlg(const TypePtr& t) {
  return std::get_if<AlgType>(&t->node);
}

// A unification looks at the outermost node of both terms.
void look(const TypePtr& t) {
  // cType accepts an unknown C type name and defers it. The name is reported here, when a
  // unification or plainShowType reaches the node, so a bad signature that is never used passes.
  if (const AlgType* a = asAlg(t))
    if (auto cName = deferredCTypeName(*a))
      stop("not in environment: " + std::string(*cName) + "!");
}

[[noreturn]] void tooLarge(const TypeLimits& limits) {
  stop("type error: type too large (more than " + std::to_string(limits.maxNodes) + " nodes or " +
       std::to_string(limits.maxDepth) + " levels)");
}

// A type that a substitution builds: bounded in depth.
TypePtr checked(const TypePtr& t, const TypeLimits& limits) {
  // A depth equal to the limit still passes. The node count is left to printable(), because
  // subterms are shared here and a type with a huge tree can be small in memory.
  if (t->depth > limits.maxDepth)
    tooLarge(limits);
  return t;
}

// A type about to be printed (a finished function type, a type in a message): bounded in depth
// and in its nodes as a tree.
void printable(const TypePtr& t, const TypeLimits& limits) {
  // Printing and typeVarsOf walk the tree without sharing. Thirty nested pairs that each use the
  // same subterm twice are thirty nodes in memory but over a billion when written out, so this
  // must come first.
  if (t->size > limits.maxNodes || t->depth > limits.maxDepth)
    tooLarge(limits);
}

// Whether pair i of a list is shadowed by an earlier pair of the same name.
bool shadowed(const Pairs& pairs, std::size_t i) {
  for (std::size_t j = 0; j < i; ++j)
    if (pairs[j].first == pairs[i].first)
      return true;
  return false;
}

// The first pair of a name wins. Newer bindings, pattern variables and finished function types are
// therefore put in front of what they override.
std::optional<TypePtr> lookup(const Pairs& pairs, const std::string& name) {
  for (const auto& [n, t] : pairs)
    if (n == name)
      return t;
  return std::nullopt;
}

// Rewrites shadowed pairs too and keeps the order and length of env; inferCase relies on that when
// it cuts its pattern variables off again.
Pairs applySubstEnv(const Pairs& s, const Pairs& env, const TypeLimits& limits) {
  Pairs out;
  for (const auto& [n, t] : env)
    out.emplace_back(n, applySubst(s, t, limits));
  return out;
}

// The rebuilt form of each subterm met in one rebuild, so that a subterm shared by a type is
// rebuilt once and stays shared (the result is the same tree either way).
using Memo = std::map<const Type*, TypePtr>;

// Puts u in for x without descending into u, so an x inside u stays. With x = a and u = (a -> b),
// the type (a -> c) becomes ((a -> b) -> c).
TypePtr plainReplaceTypeVarIn(const std::string& x, const TypePtr& u, const TypePtr& t,
                              const TypeLimits& limits, Memo& memo) {
  if (const TypeVar* v = asVar(t))
    return v->name == x ? u : t;
  if (auto it = memo.find(t.get()); it != memo.end())
    return it->second;
  TypePtr out;
  if (const FunType* f = asFun(t)) {
    out = checked(makeFunType(plainReplaceTypeVarIn(x, u, f->argument, limits, memo),
                              plainReplaceTypeVarIn(x, u, f->result, limits, memo)),
                  limits);
  } else {
    const AlgType& a = *asAlg(t);
    std::vector<TypePtr> args;
    for (const TypePtr& p : a.arguments)
      args.push_back(plainReplaceTypeVarIn(x, u, p, limits, memo));
    out = checked(makeAlgType(a.name, args), limits);
  }
  return memo[t.get()] = out;
}

// The memo is keyed by node address and its entries hold for this x and u alone, so each call
// needs a fresh one.
TypePtr plainReplaceTypeVar(const std::string& x, const TypePtr& u, const TypePtr& t,
                            const TypeLimits& limits) {
  Memo memo;
  return checked(plainReplaceTypeVarIn(x, u, t, limits, memo), limits);
}

// Applies all pairs in one pass and does not substitute into a replacement. With a := b and b :=
// (Int), the type (a -> b) becomes (b -> (Int)).
TypePtr applySubstIn(const Pairs& s, const TypePtr& t, const TypeLimits& limits, Memo& memo) {
  if (const TypeVar* v = asVar(t))
    return lookup(s, v->name).value_or(t);
  if (auto it = memo.find(t.get()); it != memo.end())
    return it->second;
  TypePtr out;
  if (const FunType* f = asFun(t)) {
    out = checked(makeFunType(applySubstIn(s, f->argument, limits, memo),
                              applySubstIn(s, f->result, limits, memo)),
                  limits);
  } else {
    const AlgType& a = *asAlg(t);
    std::vector<TypePtr> args;
    for (const TypePtr& q : a.arguments)
      args.push_back(applySubstIn(s, q, limits, memo));
    out = checked(makeAlgType(a.name, args), limits);
  }
  return memo[t.get()] = out;
}

// Gives a type its own set of variables: prefix v7 turns (List a) into (List v7a). The shape is
// unchanged, so no depth check is needed.
TypePtr plainPrefixTypeVarsIn(const std::string& p, const TypePtr& t, Memo& memo) {
  if (const TypeVar* v = asVar(t))
    return makeTypeVar(p + v->name);
  if (auto it = memo.find(t.get()); it != memo.end())
    return it->second;
  TypePtr out;
  if (const FunType* f = asFun(t)) {
    out = makeFunType(plainPrefixTypeVarsIn(p, f->argument, memo),
                      plainPrefixTypeVarsIn(p, f->result, memo));
  } else {
    const AlgType& a = *asAlg(t);
    std::vector<TypePtr> args;
    for (const TypePtr& q : a.arguments)
      args.push_back(plainPrefixTypeVarsIn(p, q, memo));
    out = makeAlgType(a.name, args);
  }
  return memo[t.get()] = out;
}

TypePtr plainPrefixTypeVars(const std::string& p, const TypePtr& t) {
  Memo memo;
  return plainPrefixTypeVarsIn(p, t, memo);
}

// Appends names from left to right with repeats, which plainRenameTypeVars needs to find each last
// occurrence.
void typeVarsOf(const TypePtr& t, std::vector<std::string>& out) {
  if (const TypeVar* v = asVar(t)) {
    out.push_back(v->name);
  } else if (const FunType* f = asFun(t)) {
    typeVarsOf(f->argument, out);
    typeVarsOf(f->result, out);
  } else {
    for (const TypePtr& q : asAlg(t)->arguments)
      typeVarsOf(q, out);
  }
}

// Unifies position by position, carrying the substitution along. For (Pair a a) with (Pair (Int)
// (Char)), a becomes (Int), the rest is then (Int) against (Char), and the outcome is (Int) twice.
// The tail keeps the same depth, so a long list does not count as deep nesting.
std::pair<std::vector<TypePtr>, Pairs> unifyLists(std::vector<TypePtr> ts1,
                                                  std::vector<TypePtr> ts2, const Pairs& s,
                                                  const TypeLimits& limits, std::size_t depth,
                                                  std::size_t bound) {
  if (ts1.empty() && ts2.empty())
    return {{}, s};
  // Reached after the common leading positions have unified, so a mismatch among those is reported
  // first.
  if (ts1.empty() || ts2.empty())
    stop("type error: wrong number of type parameters");
  auto [u, s1] = unifyAt(ts1.front(), ts2.front(), s, limits, depth + 1, bound);
  std::vector<TypePtr> rest1, rest2;
  for (std::size_t i = 1; i < ts1.size(); ++i)
    rest1.push_back(applySubst(s1, ts1[i], limits));
  for (std::size_t i = 1; i < ts2.size(); ++i)
    rest2.push_back(applySubst(s1, ts2[i], limits));
  auto [us, s2] = unifyLists(rest1, rest2, s1, limits, depth, bound);
  // The first element was unified before the rest, so it still has to take in the bindings the
  // rest produced.
  std::vector<TypePtr> out{applySubst(s2, u, limits)};
  out.insert(out.end(), us.begin(), us.end());
  return {out, s2};
}

// ---- inference ----

using Supply = long; // head(s) is "v" + s
std::string head(Supply s) {
  return "v" + std::to_string(s);
}

// What one expression hands to the next: the supply number to continue from, the type found, the
// substitution, and the incoming environment with the same names in the same order.
struct Result {
  Supply s;
  TypePtr t;
  Pairs subst;
  Pairs env;
};

// Fields and result use the variable names of the declaration. Each use must prefix both with the
// same supply name, or the link between them is lost.
struct ConstructorEntry {
  std::string name;
  std::vector<TypePtr> fields;
  TypePtr result;
};

// The methods are const and pass their state through arguments and Result. Between functions,
// inferAndShow alone changes globals.
struct Inference {
  Pairs globals;
  std::vector<ConstructorEntry> constructors;
  TypeLimits limits;

  // The operations below with this inference's limits.
  std::pair<TypePtr, Pairs> unify(const TypePtr& t1, const TypePtr& t2, const Pairs& s) const {
    return plain::unify(t1, t2, s, limits);
  }
  TypePtr applySubst(const Pairs& s, const TypePtr& t) const {
    return plain::applySubst(s, t, limits);
  }
  Pairs applySubstEnv(const Pairs& s, const Pairs& env) const {
    return plain::applySubstEnv(s, env, limits);
  }
  Pairs composeSubst(const Pairs& newer, const Pairs& older) const {
    return plain::composeSubst(newer, older, limits);
  }

  const ConstructorEntry& constructor(const std::string& k) const {
    for (const ConstructorEntry& c : constructors)
      if (c.name == k)
        return c;
    stop("not in environment: " + k + "!");
  }

  // E is the type the context expects. Each form works out its own type and unifies it with E, so
  // a mismatch surfaces in the innermost expression that meets it.
  Result infer(Supply s, const Pairs& L, const TypePtr& E, const Expr& e) const {
    return std::visit(
        Overloaded{
            [&](const VarExpr& v) { return inferVariable(s, L, E, v); },
            [&](const NumExpr&) {
              auto [U, S] = unify(E, intType(), {});
              return Result{s, U, S, applySubstEnv(S, L)};
            },
            [&](const CharExpr&) {
              auto [U, S] = unify(E, charType(), {});
              return Result{s, U, S, applySubstEnv(S, L)};
            },
            [&](const OpExpr& o) { return inferOperator(s, L, E, o); },
            [&](const AppExpr& a) { return inferApplication(s, L, E, a); },
            [&](const ConstructorCall& c) { return inferConstructorCall(s, L, E, c); },
            [&](const CaseExpr& c) { return inferCase(s, L, E, c); },
        },
        e.node);
  }

  Result inferVariable(Supply s, const Pairs& L, const TypePtr& E, const VarExpr& v) const {
    TypePtr T;
    // Locals come first, so a parameter hides a global. A local's type is used without renaming,
    // which makes all its uses share one type. The function being inferred is in L as well, hence
    // f cannot take both 1 and True in its own body.
    if (auto local = lookup(L, v.name)) {
      T = *local;
    } else {
      auto global = lookup(globals, v.name);
      if (!global)
        stop("not in environment: " + v.name + "!");
      // The fresh prefix gives each use its own copy. A function not yet inferred is still a
      // skeleton here, so using it puts no constraint on it.
      T = plainPrefixTypeVars(head(s), *global);
    }
    auto [U, S] = unify(E, T, {});
    // A local uses up a number too; the variable names that appear in later messages depend on
    // this count.
    return Result{s + 1, applySubst(S, U), S, applySubstEnv(S, L)};
  }

  // Tries the operand against a fresh variable first, so that Char is accepted beside Int. If the
  // type is still open, as for x in x + 1, the first result is dropped and the operand is inferred
  // again from the same s and L with (Int) expected, which binds x.
  Result inferOperand(Supply s, const Pairs& L, const Expr& e) const {
    Result r = infer(s + 1, L, makeTypeVar(head(s)), e);
    if (const AlgType* a = asAlg(r.t)) {
      if (a->name == "Int" || a->name == "Char")
        return r;
      stop("Type error");
    }
    if (asFun(r.t))
      stop("Type error");
    return infer(s, L, intType(), e);
  }

  Result inferOperator(Supply s, const Pairs& L, const TypePtr& E, const OpExpr& o) const {
    Result left = inferOperand(s, L, *o.left);
    Result right = inferOperand(left.s, left.env, *o.right);
    TypePtr R;
    // The operator is looked at after both operands, so an error inside an operand is reported
    // before an unknown operator. Bool is named directly and needs no declaration.
    if (o.op == "+" || o.op == "-" || o.op == "*" || o.op == "/")
      R = intType();
    else if (o.op == "<" || o.op == ">" || o.op == "<=" || o.op == ">=" || o.op == "=")
      R = makeAlgType("Bool");
    else
      stop("not in environment: " + o.op + "!");
    auto [U, S] = unify(E, R, {});
    return Result{right.s, U, composeSubst(S, right.subst), applySubstEnv(S, right.env)};
  }

  // Infers the argument first, then expects the function to map that type to a fresh result
  // variable, and brings in E last. From supply 3, the application 1 2 expects ((Int) -> v4) of 1
  // and fails against (Int).
  Result inferApplication(Supply s, const Pairs& L, const TypePtr& E, const AppExpr& a) const {
    std::string an = head(s), rn = head(s + 1);
    Result arg = infer(s + 2, L, makeTypeVar(an), *a.argument);
    Result fun = infer(arg.s, arg.env, makeFunType(arg.t, makeTypeVar(rn)), *a.function);
    // Unifying with a function type either stops or returns a function type, so this guards that
    // rule.
    const FunType* f = asFun(fun.t);
    if (!f)
      stop("issnichsollte nich sein");
    auto [U, S] = unify(E, f->result, composeSubst(fun.subst, arg.subst));
    return Result{fun.s, U, S, applySubstEnv(S, applySubstEnv(fun.subst, fun.env))};
  }

  // The arguments refine the fields from left to right. In Cons 1 'c' the first argument binds the
  // element variable to (Int), the second field becomes (List (Int)), and 'c' fails against that.
  // E is not consulted until the end.
  Result inferConstructorCall(Supply s, const Pairs& L, const TypePtr& E,
                              const ConstructorCall& c) const {
    const ConstructorEntry& k = constructor(c.name);
    std::string p = head(s);
    std::vector<TypePtr> ts;
    for (const TypePtr& f : k.fields)
      ts.push_back(plainPrefixTypeVars(p, f));
    Supply s1 = s + 1;
    Pairs L1 = L, acc;
    std::size_t i = 0;
    for (;; ++i) {
      if (i == ts.size() && i == c.arguments.size())
        break;
      // The count is compared step by step, so an error in an argument that has a matching field
      // comes before the complaint about the number.
      if (i == ts.size() || i == c.arguments.size())
        stop("wrong number of arguments to constructor: " + c.name);
      Result r = infer(s1, L1, ts[i], *c.arguments[i]);
      acc = composeSubst(r.subst, acc);
      for (std::size_t j = i + 1; j < ts.size(); ++j)
        ts[j] = applySubst(acc, ts[j]);
      s1 = r.s;
      L1 = r.env;
    }
    // The constructor's type stands on the left here, unlike in the other forms, and a mismatch
    // message shows it first.
    auto [U, S] = unify(applySubst(acc, plainPrefixTypeVars(p, k.result)), E, acc);
    return Result{s1, U, S, applySubstEnv(S, L1)};
  }

  Result inferCase(Supply s, const Pairs& L, const TypePtr& E, const CaseExpr& c) const {
    Result scrutinee = infer(s + 1, L, makeTypeVar(head(s)), *c.scrutinee);
    if (c.alternatives.empty())
      stop("strange: empty list of case alternatives");
    // Carried from one alternative to the next: sigma, Sigma and Lambda are the supply,
    // substitution and environment, X the result type so far and Y the scrutinee's type.
    Supply sigma = scrutinee.s;
    Pairs Sigma = scrutinee.subst, Lambda = scrutinee.env;
    TypePtr X = applySubst(scrutinee.subst, E), Y = scrutinee.t;
    for (const CaseAlt& alt : c.alternatives) {
      const ConstructorEntry& k = constructor(alt.constructor);
      if (alt.variables.size() != k.fields.size())
        stop("wrong number of args in pattern for constructor: " + alt.constructor);
      std::string p = head(sigma);
      // A constructor of another data type fails here: after True, the pattern Nil sets (List v7a)
      // against (Bool).
      auto [V, S8] = unify(plainPrefixTypeVars(p, k.result), Y, Sigma);
      Pairs local;
      for (std::size_t i = 0; i < k.fields.size(); ++i)
        local.emplace_back(alt.variables[i], applySubst(S8, plainPrefixTypeVars(p, k.fields[i])));
      Pairs rest = applySubstEnv(S8, Lambda);
      // Pattern variables stay in front so that they hide outer names.
      local.insert(local.end(), rest.begin(), rest.end());
      // X is what the earlier alternatives agreed on. After 'a' it is (Char), and a following 1
      // turns it into (Int).
      Result body = infer(sigma + 1, local, applySubst(S8, X), *alt.body);
      sigma = body.s;
      X = applySubst(body.subst, body.t);
      Y = applySubst(body.subst, V);
      Sigma = body.subst;
      // Drops the pattern variables, which sit at the front because infer keeps the environment's
      // order and length.
      Lambda.assign(body.env.begin() + static_cast<long>(alt.variables.size()), body.env.end());
    }
    return Result{sigma, X, Sigma, Lambda};
  }
};

TypePtr cType(const std::string& c) {
  if (c == "string")
    return makeAlgType("List", {charType()});
  if (c == "int")
    return intType();
  return makeDeferredCType(c);
}

} // namespace

// Each type except a variable gets its own parentheses, so Int prints as (Int). The look() call
// makes a deferred C name stop the printing.
std::string plainShowType(const TypePtr& t) {
  if (const TypeVar* v = asVar(t))
    return v->name;
  if (const FunType* f = asFun(t))
    return "(" + plainShowType(f->argument) + " -> " + plainShowType(f->result) + ")";
  const AlgType& a = *asAlg(t);
  look(t);
  std::string out = "(" + a.name;
  for (const TypePtr& q : a.arguments)
    out += " " + plainShowType(q);
  return out + ")";
}

// The outer check covers a type that is itself a variable, whose replacement applySubstIn returns
// unchecked.
TypePtr applySubst(const Pairs& s, const TypePtr& t, const TypeLimits& limits) {
  Memo memo;
  return checked(applySubstIn(s, t, limits, memo), limits);
}

// Puts the new pair in front and removes x from the older ones: binding a := (Int) in b := (List
// a) gives b := (List (Int)). There is no occurs test; an x inside u is kept, which is how x x
// gets a finite type.
Pairs bindTypeVar(const std::string& x, const TypePtr& u, const Pairs& s,
                  const TypeLimits& limits) {
  Pairs out{{x, u}};
  for (const auto& [n, t] : s)
    out.emplace_back(n, t);
  // Starts after the new pair, so u itself is not rewritten. Shadowed pairs can no longer be found
  // and are left alone.
  for (std::size_t i = 1; i < out.size(); ++i)
    if (!shadowed(out, i))
      out[i].second = plainReplaceTypeVar(x, u, out[i].second, limits);
  return out;
}

// Keeps newer as it is and applies it to the older pairs behind it. For a name in both, the newer
// pair wins.
Pairs composeSubst(const Pairs& newer, const Pairs& older, const TypeLimits& limits) {
  Pairs out = newer;
  for (const auto& [n, t] : older)
    out.emplace_back(n, t);
  for (std::size_t i = newer.size(); i < out.size(); ++i)
    if (!shadowed(out, i))
      out[i].second = applySubst(newer, out[i].second, limits);
  return out;
}

// The nodes of the bound types that a lookup can find, as a bound for the depth of unification.
std::size_t unificationDepth(const TypePtr& t1, const TypePtr& t2, const Pairs& s,
                             const TypeLimits& limits) {
  std::size_t nodes = t1->size + t2->size;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!shadowed(s, i))
      nodes += s[i].second->size;
  // Comparing with a quarter of the limit avoids multiplying a huge count. Otherwise 48 nodes, for
  // example, allow 500 + 192 = 692 levels, if maxDepth is not lower.
  if (nodes > limits.maxDepth / 4)
    return limits.maxDepth;
  return std::min(500 + 4 * nodes, limits.maxDepth);
}

std::pair<TypePtr, Pairs> unify(const TypePtr& t1, const TypePtr& t2, const Pairs& s,
                                const TypeLimits& limits) {
  // The bound is fixed once from the starting types. Without an occurs test types can grow while
  // they are being unified, and this bound ends such a descent.
  return unifyAt(t1, t2, s, limits, 1, unificationDepth(t1, t2, s, limits));
}

// Returns the common type and the extended substitution. Variables are not looked up in s, which
// is why list elements and function results are rewritten before they are unified in turn.
std::pair<TypePtr, Pairs> unifyAt(const TypePtr& t1, const TypePtr& t2, const Pairs& s,
                                  const TypeLimits& limits, std::size_t depth, std::size_t bound) {
  if (depth > bound)
    stop("type error: unification nested more than " + std::to_string(bound) + " levels deep");
  // Done before any binding, so a deferred C type stops even when it meets a bare variable.
  look(t1);
  look(t2);
  if (const AlgType* a1 = asAlg(t1)) {
    if (const AlgType* a2 = asAlg(t2)) {
      if (a1->name == a2->name) {
        auto [bs, s1] = unifyLists(a1->arguments, a2->arguments, s, limits, depth, bound);
        return {makeAlgType(a1->name, bs), s1};
      }
      auto numeric = [](const std::string& n) { return n == "Int" || n == "Char"; };
      // Int and Char mix, and the common type is Int on either side. The substitution is
      // unchanged, so a variable already bound to Char stays so.
      if (numeric(a1->name) && numeric(a2->name))
        return {intType(), s};
      printable(t1, limits);
      printable(t2, limits);
      // Separate statements fix the order: if both types hold a deferred C name, the left one is
      // reported. Within one expression the order of the two calls would be open.
      std::string shown1 = plainShowType(t1);
      std::string shown2 = plainShowType(t2);
      stop("type error: cannot unify: \n    " + shown1 + "\n  with\n    " + shown2);
    }
    if (asFun(t2)) {
      printable(t1, limits);
      printable(t2, limits);
      std::string shown1 = plainShowType(t1);
      std::string shown2 = plainShowType(t2);
      stop("type error:\ncannot unify AlgType:\n  " + shown1 + "\nwith FunType\n  " + shown2);
    }
    return {t1, bindTypeVar(asVar(t2)->name, t1, s, limits)};
  }
  if (const FunType* f1 = asFun(t1)) {
    if (asAlg(t2)) {
      printable(t1, limits);
      printable(t2, limits);
      std::string shown1 = plainShowType(t1);
      std::string shown2 = plainShowType(t2);
      stop("type error:\ncannot unify FunType:\n  " + shown1 + "\nwith AlgType\n  " + shown2);
    }
    if (const FunType* f2 = asFun(t2)) {
      // For (a -> a) with ((Int) -> b), the arguments bind a to (Int), the results become (Int)
      // and b, and the outcome is ((Int) -> (Int)).
      auto [a, s1] = unifyAt(f1->argument, f2->argument, s, limits, depth + 1, bound);
      TypePtr r1 = applySubst(s1, f1->result, limits);
      TypePtr r2 = applySubst(s1, f2->result, limits);
      auto [r, s2] = unifyAt(r1, r2, s1, limits, depth + 1, bound);
      return {makeFunType(applySubst(s2, a, limits), r), s2};
    }
    return {t1, bindTypeVar(asVar(t2)->name, t1, s, limits)};
  }
  const std::string& x = asVar(t1)->name;
  // Binding x to itself would put a pair in front that hides what s already holds for x.
  if (const TypeVar* y = asVar(t2); y && y->name == x)
    return {t1, s};
  // The left variable gives way to the right side: v3 with v1 yields v1.
  return {t2, bindTypeVar(x, t2, s, limits)};
}

// Letters follow the order of last occurrences. In (v2 -> (v3 -> v2)) v3 ends first and becomes a,
// v2 becomes b, giving (b -> (a -> b)). Variables after the twenty-sixth keep their names.
TypePtr plainRenameTypeVars(const TypePtr& t) {
  std::vector<std::string> vs;
  typeVarsOf(t, vs);
  std::vector<std::string> reduced;
  for (std::size_t i = 0; i < vs.size(); ++i) {
    bool later = false;
    for (std::size_t j = i + 1; j < vs.size() && !later; ++j)
      later = vs[j] == vs[i];
    if (!later)
      reduced.push_back(vs[i]);
  }
  Pairs letters;
  for (std::size_t k = 0; k < reduced.size() && k < 26; ++k)
    letters.emplace_back(reduced[k], makeTypeVar(std::string(1, static_cast<char>('a' + k))));
  // Renaming does not change the shape, so it needs no limit.
  const TypeLimits unlimited{std::size_t(-1), std::size_t(-1)};
  return applySubst(letters, t, unlimited);
}

// The type a written field type stands for.
TypePtr typeOf(const TypeExpr& type) {
  if (const auto* v = std::get_if<TypeVarName>(&type.node))
    return makeTypeVar(v->name);
  if (const auto* f = std::get_if<TypeArrow>(&type.node))
    return makeFunType(typeOf(*f->argument), typeOf(*f->result));
  const auto& a = std::get<TypeApplication>(type.node);
  std::vector<TypePtr> arguments;
  for (const TypeExprPtr& argument : a.arguments)
    arguments.push_back(typeOf(*argument));
  // Neither the name nor the number of arguments is compared with the data declarations; a wrong
  // count shows up when unifyLists meets it.
  return makeAlgType(a.name, std::move(arguments));
}

PlainOutcome inferAndShow(const Program& program, const TypeLimits& limits) {
  PlainOutcome outcome;
  std::vector<TypePtr> types;
  try {
    Supply s = 1;
    std::vector<TypePtr> skeletons(program.functions.size());
    // Numbers run from the last function to the first, and within one from the result back through
    // the parameters. A last function with 27 parameters has result v1, p27 = v2 and p1 = v28.
    for (std::size_t i = program.functions.size(); i-- > 0;) {
      const FunDef& f = program.functions[i];
      TypePtr k = makeTypeVar(head(s++));
      std::vector<TypePtr> params(f.parameters.size());
      for (std::size_t j = params.size(); j-- > 0;)
        params[j] = makeTypeVar(head(s++));
      for (std::size_t j = params.size(); j-- > 0;)
        k = makeFunType(params[j], k);
      skeletons[i] = k;
    }
    Inference inference;
    inference.limits = limits;
    // Order decides precedence: a program function hides a C function of the same name, and both
    // hide getProgArgs.
    for (std::size_t i = 0; i < program.functions.size(); ++i)
      inference.globals.emplace_back(program.functions[i].name, skeletons[i]);
    for (const CFunDef& c : program.cfunctions) {
      TypePtr t = cType(c.resultType);
      // Built from the right: (int, string) -> string becomes ((Int) -> ((List (Char)) -> (List
      // (Char)))).
      for (std::size_t j = c.parameterTypes.size(); j-- > 0;)
        t = makeFunType(cType(c.parameterTypes[j]), t);
      inference.globals.emplace_back(c.name, t);
    }
    inference.globals.emplace_back("getProgArgs",
                                   makeAlgType("List", {makeAlgType("List", {intType()})}));
    for (const DataTypeDef& d : program.dataTypes) {
      std::vector<TypePtr> params;
      for (const std::string& q : d.parameters)
        params.push_back(makeTypeVar(q));
      for (const DataTypeAlt& alt : d.alternatives) {
        std::vector<TypePtr> fields;
        for (const TypeExprPtr& field : alt.fieldTypes)
          fields.push_back(typeOf(*field));
        inference.constructors.push_back({alt.name, fields, makeAlgType(d.name, params)});
      }
    }
    for (std::size_t i = 0; i < program.functions.size(); ++i) {
      const FunDef& f = program.functions[i];
      // Having its own name as a local ties recursive uses to this skeleton.
      Pairs L0{{f.name, skeletons[i]}};
      TypePtr k = skeletons[i];
      for (const std::string& p : f.parameters) {
        // The skeleton has one arrow per parameter, so this get cannot fail.
        const FunType& arrow = std::get<FunType>(k->node);
        L0.emplace_back(p, arrow.argument);
        k = arrow.result;
      }
      // One number is skipped before each body; variable names in messages count on it.
      Result body = inference.infer(s + 1, L0, k, *f.body);
      // Recorded after the body, so a function whose body fails leaves no trace.
      outcome.traces.push_back("infer type for function: " + f.name);
      TypePtr t = body.t;
      // Parameter types come from the final environment, where what the body learned about them
      // has been applied.
      for (std::size_t j = f.parameters.size(); j-- > 0;)
        t = makeFunType(*lookup(body.env, f.parameters[j]), t);
      printable(t, limits);
      t = plainRenameTypeVars(t);
      types.push_back(t);
      // Goes in front of the skeleton, so later functions find the finished type and each use gets
      // its own copy.
      inference.globals.insert(inference.globals.begin(), {f.name, t});
      s = body.s;
    }
    // Printing waits until all functions are inferred. A deferred C name stopping it leaves every
    // trace and the lines before it.
    for (std::size_t i = 0; i < types.size(); ++i)
      outcome.lines.push_back(program.functions[i].name + " :: " + plainShowType(types[i]) + ";");
  } catch (const PlainError& e) {
    outcome.error = e.what();
  }
  return outcome;
}

} // namespace zelk::plain
