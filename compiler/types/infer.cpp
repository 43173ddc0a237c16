// Inference of one expression against an expected type, case by case, and of the program's
// functions one after another. Names from the supply are taken exactly where each case says:
// they appear in error messages and in types with more than 26 variables.
#include "compiler/types/infer.h"

#include "compiler/host.h"

#include <charconv>
#include <deque>
#include <string_view>
#include <unordered_map>

namespace zelk {
namespace {

// The cases below are kept out of inferExpr, which every nested expression passes through: a
// literal nests one constructor call per character, and each level then takes only the stack
// of its own case.

// Whether the substitution of an inference's result is read by anything after it. That of a
// function's body is not: the function's type comes from the body's type and environment.
enum class SubstUse { read, dropped };

// inferExpr for an expression whose result's substitution is dropped.
InferResult inferDropped(const InferContext& c, NameSupply s, const TypeEnv& L, const TypePtr& E,
                         const Expr& e);

TypePtr intType() {
  return makeAlgType("Int");
}
TypePtr charType() {
  return makeAlgType("Char");
}

[[gnu::noinline]]
InferResult inferVariable(const InferContext& c, NameSupply s, const TypeEnv& L, const TypePtr& E,
                          const VarExpr& v) {
  TypePtr T;
  if (const TypePtr* local = L.find(v.name)) {
    T = *local;
  } else {
    const TypePtr* global = c.globals.find(v.name);
    if (!global)
      failUnknownName(v.name);
    T = prefixTypeVars(s.head(), *global);
  }
  Unified u = unify(E, T, Subst(), c.limits);
  TypePtr type = applySubst(u.subst, u.type, c.limits);
  TypeEnv env = applySubstEnv(u.subst, L, c.limits);
  return {s.rest(), std::move(type), std::move(u.subst), std::move(env)};
}

[[gnu::noinline]]
InferResult inferLiteral(const InferContext& c, NameSupply s, const TypeEnv& L, const TypePtr& E,
                         const TypePtr& literalType) {
  Unified u = unify(E, literalType, Subst(), c.limits);
  TypeEnv env = applySubstEnv(u.subst, L, c.limits);
  return {s, std::move(u.type), std::move(u.subst), std::move(env)};
}

// An operand must be Int or Char. One whose type is still open is inferred again from the same
// position of the supply, against Int.
[[gnu::noinline]]
InferResult inferOperand(const InferContext& c, NameSupply s, const TypeEnv& L, const Expr& e) {
  InferResult r = inferExpr(c, s.rest(), L, s.headVar(), e);
  if (const AlgType* a = std::get_if<AlgType>(&r.type->node)) {
    if (a->name == "Int" || a->name == "Char")
      return r;
    fail("Type error");
  }
  if (std::holds_alternative<FunType>(r.type->node))
    fail("Type error");
  return inferExpr(c, s, L, intType(), e);
}

[[gnu::noinline]]
InferResult inferOperator(const InferContext& c, NameSupply s, const TypeEnv& L, const TypePtr& E,
                          const OpExpr& o) {
  InferResult left = inferOperand(c, s, L, *o.left);
  InferResult right = inferOperand(c, left.supply, left.env, *o.right);
  TypePtr R;
  if (o.op == "+" || o.op == "-" || o.op == "*" || o.op == "/")
    R = intType();
  else if (o.op == "<" || o.op == ">" || o.op == "<=" || o.op == ">=" || o.op == "=")
    R = makeAlgType("Bool");
  else
    failUnknownName(o.op);
  // The left operand's substitution is not part of the result; its effect is in the
  // environment the right operand was inferred in.
  Unified u = unify(E, R, Subst(), c.limits);
  Subst subst = composeSubst(u.subst, std::move(right.subst), c.limits);
  TypeEnv env = applySubstEnv(u.subst, right.env, c.limits);
  return {right.supply, std::move(u.type), std::move(subst), std::move(env)};
}

// The argument's substitution goes only into the one of the result, through a unification of
// the expected type with the function's result type. Where the result's substitution is dropped
// and the expected type is a variable (see inferDropped), that unification binds the variable at
// once, whatever the substitution holds, and the argument's substitution is dropped as well.
template <SubstUse use>
[[gnu::noinline]]
InferResult inferApplication(const InferContext& c, NameSupply s, const TypeEnv& L,
                             const TypePtr& E, const AppExpr& a) {
  TypePtr argumentVar = s.headVar(), resultVar = s.rest().headVar();
  constexpr auto inferArgument = use == SubstUse::dropped ? &inferDropped : &inferExpr;
  InferResult arg = inferArgument(c, s.rest().rest(), L, std::move(argumentVar), *a.argument);
  InferResult fun = inferExpr(c, arg.supply, arg.env,
                              makeFunType(arg.type, std::move(resultVar)), *a.function);
  const FunType* f = std::get_if<FunType>(&fun.type->node);
  if (!f)
    fail("issnichsollte nich sein");
  Subst both = composeSubst(fun.subst, arg.subst, c.limits);
  Unified u = unify(E, f->result, both, c.limits);
  TypeEnv env = applySubstEnv(fun.subst, fun.env, c.limits);
  env = applySubstEnv(u.subst, env, c.limits);
  return {fun.supply, std::move(u.type), std::move(u.subst), std::move(env)};
}

const ConstructorType& constructorType(const InferContext& c, const std::string& k) {
  const ConstructorType* t = c.constructors.find(k);
  if (!t)
    failUnknownName(k);
  return *t;
}

// A constructor call whose last argument is again a constructor call, waiting for that
// argument's result: the state of its loop over the arguments at that point.
struct PendingCall {
  const Expr* expression; // for the progress
  const ConstructorType* type;
  NameSupply prefix; // whose head prefixes the variables of type
  TypePtr expected;
  // The substitution of the arguments before the last. A literal's is one binding (its
  // element's type variable), kept as a pair: a substitution node for every element waiting
  // would take several times the memory.
  Subst acc;
  std::string boundName;
  TypePtr boundType; // the type of boundName when acc holds it, else nullptr
  // A run of literal calls (see literalRun) waits as one entry: how many, and the type of their
  // elements. Zero for a single call.
  std::size_t runLength = 0;
  TypePtr runElement;
};

PendingCall pendingCall(const Expr* expression, const ConstructorType* type, NameSupply prefix,
                        TypePtr expected, Subst acc) {
  PendingCall call{expression, type, prefix, std::move(expected), {}, {}, nullptr, 0, nullptr};
  if (acc.size() == 1) {
    acc.forEach([&](const std::string& name, const TypePtr& t) {
      call.boundName = name;
      call.boundType = t;
    });
  } else {
    call.acc = std::move(acc);
  }
  return call;
}

Subst accOf(PendingCall& call) {
  if (!call.boundType)
    return std::move(call.acc);
  return Subst().insert(call.boundName, call.boundType);
}

// Whether the end of a waiting call gives a type without variables of at most a few levels, as
// the calls around a literal do once its first element has fixed the element type. The calls
// inside it cannot change that: the names its substitution binds appear neither in the type
// they were expected to have nor in their environment. Read from the bindings of the call's
// variables alone, so that nothing is built (and no limit checked) ahead of the end itself.
bool endIsPlain(const PendingCall& call) {
  const std::string head = call.prefix.head();
  for (const TypePtr& q : std::get<AlgType>(call.type->result->node).arguments) {
    const TypeVar* v = std::get_if<TypeVar>(&q->node);
    if (!v)
      return false;
    const std::string name = head + v->name;
    const TypePtr t = call.boundType ? (name == call.boundName ? call.boundType : nullptr)
                                     : call.acc.find(name);
    if (!t || !t->vars.empty() || t->depth >= 64)
      return false;
  }
  return true;
}

// Whether two types of a few nodes are the same tree.
bool sameSmallType(const Type& a, const Type& b) {
  if (&a == &b)
    return true;
  if (a.size != b.size || a.size > 8 || a.node.index() != b.node.index())
    return false;
  if (const TypeVar* v = std::get_if<TypeVar>(&a.node))
    return v->name == std::get<TypeVar>(b.node).name;
  if (const FunType* f = std::get_if<FunType>(&a.node)) {
    const FunType& g = std::get<FunType>(b.node);
    return sameSmallType(*f->argument, *g.argument) && sameSmallType(*f->result, *g.result);
  }
  const AlgType& x = std::get<AlgType>(a.node);
  const AlgType& y = std::get<AlgType>(b.node);
  if (x.name != y.name || x.arguments.size() != y.arguments.size())
    return false;
  for (std::size_t i = 0; i < x.arguments.size(); ++i)
    if (!sameSmallType(*x.arguments[i], *y.arguments[i]))
      return false;
  return true;
}

// A run of literal calls: calls of a constructor K declared with the fields q and T q (Cons of
// data List a = Nil | Cons a (List a)), one nested in the last argument of the other, each with
// a character (or each with a number) as its first argument and expected to be T of that
// literal's type. What the loop below does with each of them is known in advance: its element's
// variable, the fresh name's head followed by q, is bound to the literal's type, the next call
// is expected to have the same type, and its end, once the calls inside it are done, adds that
// binding to their substitution and gives the type T of the literal's type; none of it can
// fail. So a run is inferred as a whole: the supply moves on by one name per call, and at its
// end the run's bindings, fresh names nothing else mentions, are built as one tree.
struct LiteralShape {
  const ConstructorType* type = nullptr;
  TypePtr element; // Char or Int
};

// The shape of a call if it may be a part of a run expecting the type expected, or no type.
LiteralShape literalShape(const InferContext& c, const ConstructorCall& call,
                          const TypePtr& expected) {
  if (call.arguments.size() != 2 ||
      !std::holds_alternative<ConstructorCall>(call.arguments[1]->node))
    return {};
  const ConstructorType* k = c.constructors.find(call.name);
  if (!k || k->fields.size() != 2)
    return {};
  const TypeVar* q = std::get_if<TypeVar>(&k->fields[0]->node);
  // The run's names are built as a tree at once (Subst::numberedNames), which needs a variable
  // name that does not start with a digit, as no name written in a data definition does.
  if (!q || q->name.empty() || (q->name.front() >= '0' && q->name.front() <= '9'))
    return {};
  auto isTOfQ = [&](const TypePtr& t) {
    const AlgType* a = std::get_if<AlgType>(&t->node);
    if (!a || a->arguments.size() != 1)
      return false;
    const TypeVar* v = std::get_if<TypeVar>(&a->arguments[0]->node);
    return v && v->name == q->name;
  };
  if (!isTOfQ(k->fields[1]) || !isTOfQ(k->result))
    return {};
  const std::string& t = std::get<AlgType>(k->result->node).name;
  if (std::get<AlgType>(k->fields[1]->node).name != t)
    return {};
  TypePtr element;
  if (std::holds_alternative<CharExpr>(call.arguments[0]->node))
    element = charType();
  else if (std::holds_alternative<NumExpr>(call.arguments[0]->node))
    element = intType();
  else
    return {};
  const AlgType* e = std::get_if<AlgType>(&expected->node);
  if (!e || e->name != t || e->arguments.size() != 1)
    return {};
  const AlgType* ea = std::get_if<AlgType>(&e->arguments[0]->node);
  if (!ea || !ea->arguments.empty() || ea->name != std::get<AlgType>(element->node).name)
    return {};
  return {k, element};
}

// The element variable of the call of a run that takes the fresh name of this number, written
// into buffer (which a walk over a run reuses for every call).
std::string_view elementVariable(std::string& buffer, std::uint64_t number,
                                 const ConstructorType& k) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  buffer.assign(1, 'v');
  buffer.append(digits, static_cast<std::size_t>(end - digits));
  buffer.append(std::get<TypeVar>(k.fields[0]->node).name);
  return buffer;
}
std::string elementVariable(std::uint64_t number, const ConstructorType& k) {
  std::string name;
  elementVariable(name, number, k);
  return name;
}

// Runs shorter than this are left to the loop.
constexpr std::size_t shortestRun = 8;

// The length of the run that starts with call (expected, with the supply and the environment
// at hand), or 0 if it is shorter than shortestRun. Every call of it has the same constructor
// and element type, and the environment mentions none of its element variables (it could, in
// principle, by a false match of filters only: names with the fresh heads to come are made
// nowhere else).
std::size_t literalRun(const InferContext& c, const ConstructorCall& call, const TypePtr& expected,
                       const NameSupply& supply, const TypeEnv& env) {
  const LiteralShape shape = literalShape(c, call, expected);
  if (!shape.type)
    return 0;
  // A call of the same name with an element of the same kind has the same shape: everything
  // else literalShape looks at is the constructor's type and the expected type, which the run
  // shares.
  const std::size_t elementKind = call.arguments[0]->node.index();
  const VarFilter envVars = env.vars();
  std::string name;
  std::size_t n = 0;
  for (const ConstructorCall* at = &call;;) {
    if (at->arguments.size() != 2 || at->arguments[0]->node.index() != elementKind ||
        !std::holds_alternative<ConstructorCall>(at->arguments[1]->node) || at->name != call.name ||
        envVars.meets(typeVarFilter(elementVariable(name, supply.next + n, *shape.type))))
      break;
    ++n;
    at = &std::get<ConstructorCall>(at->arguments[1]->node);
  }
  return n >= shortestRun ? n : 0;
}

// The end of a run of literal calls, once the calls inside it are done (inner): what the loop
// would have given after the ends of all of them. The run's bindings, fresh names that no type
// and no environment mentions, are read only by later unifications (their nodes count towards
// the depth bound) and by whoever takes the substitution. Where neither can tell (use is
// dropped), they are not made, and the result's substitution is that of the calls inside the
// run: a million characters' bindings take a quarter of a GiB. last holds the run's innermost
// calls, outermost first, when there is a progress.
InferResult finishLiteralRun(const InferContext& c, const PendingCall& run,
                             const std::vector<const Expr*>& last, InferResult inner,
                             SubstUse use) {
  const ConstructorType& k = *run.type;
  const std::uint64_t firstName = run.prefix.next, lastName = firstName + run.runLength - 1;
  // Every end adds its call's binding to the substitution of the calls inside it, unless that
  // binds the name already (it cannot: the name is fresh).
  Subst subst = std::move(inner.subst);
  if (use == SubstUse::dropped) {
    // nothing reads the bindings
  } else if (subst.size() <= run.runLength) {
    Subst all = Subst::numberedNames(firstName, lastName, std::get<TypeVar>(k.fields[0]->node).name,
                                     run.runElement);
    subst.forEach([&](const std::string& name, const TypePtr& t) {
      all = std::move(all).insert(name, t);
    });
    subst = std::move(all);
  } else {
    for (std::uint64_t n = firstName; n <= lastName; ++n)
      subst = std::move(subst).insertIfAbsent(elementVariable(n, k), run.runElement);
  }
  // Every end applies its substitution to the environment, innermost first; the environment
  // mentions no element variable, so each applies the whole substitution. Once that changes
  // nothing, the ends after it change nothing either.
  // The progress shows each call whose end is being applied: the innermost ones are at hand
  // (last), the others are found by a walk over the run, which the loop seldom reaches.
  TypeEnv env = std::move(inner.env);
  std::vector<const Expr*> calls;
  auto callAt = [&](std::size_t i) {
    const std::size_t firstKept = run.runLength - last.size();
    if (i >= firstKept)
      return last[i - firstKept];
    if (calls.empty()) {
      calls.push_back(run.expression);
      while (calls.size() < firstKept)
        calls.push_back(std::get<ConstructorCall>(calls.back()->node).arguments[1].get());
    }
    return calls[i];
  };
  for (std::size_t i = run.runLength; i-- > 0;) {
    if (c.progress)
      c.progress->expression = callAt(i);
    TypeEnv next = applySubstEnv(subst, env, c.limits);
    if (next.sameList(env))
      break;
    env = std::move(next);
  }
  if (c.progress)
    c.progress->expression = run.expression;
  TypePtr type = makeAlgType(std::get<AlgType>(k.result->node).name,
                             {makeAlgType(std::get<AlgType>(run.runElement->node).name)});
  return {inner.supply, std::move(type), std::move(subst), std::move(env)};
}

// The arguments from left to right, each against its field type with the substitution so far
// applied; a surplus or missing argument shows when the shorter list ends. A chain of calls
// nested in their last arguments (a literal is one per character) is inferred in a loop with
// an explicit stack, so that its length is bounded by memory, not by the native stack: every
// call in turn up to its last argument, then each one's end, innermost first, as the recursion
// through inferExpr would have done.
template <SubstUse use>
[[gnu::noinline]]
InferResult inferConstructorCall(const InferContext& c, NameSupply s, const TypeEnv& L,
                                 const TypePtr& E, const ConstructorCall& outermost) {
  std::deque<PendingCall> pending;
  // For each run waiting, with a progress, its innermost calls (see finishLiteralRun).
  constexpr std::size_t innermostKept = 8;
  std::vector<std::vector<const Expr*>> runEnds;
  const Expr* expression = c.progress ? c.progress->expression : nullptr;
  const ConstructorCall* call = &outermost;
  TypePtr expected = E;
  NameSupply supply = s;
  TypeEnv env = L;
  InferResult inner;
  for (;;) {
    if (const std::size_t run = literalRun(c, *call, expected, supply, env)) {
      PendingCall frame{expression, literalShape(c, *call, expected).type, supply, expected,
                        {},         {},
                        nullptr,    run,
                        literalShape(c, *call, expected).element};
      pending.push_back(std::move(frame));
      std::vector<const Expr*>& last = runEnds.emplace_back();
      for (std::size_t i = 0; i < run; ++i) {
        if (c.progress && i + innermostKept >= run)
          last.push_back(expression);
        expression = call->arguments.back().get();
        call = &std::get<ConstructorCall>(expression->node);
      }
      supply = NameSupply{supply.next + run};
      if (c.progress)
        c.progress->expression = expression;
      continue;
    }
    const ConstructorType& k = constructorType(c, call->name);
    const NameSupply prefixSupply = supply;
    const std::string p = supply.head();
    std::vector<TypePtr> fields;
    fields.reserve(k.fields.size());
    for (const TypePtr& f : k.fields)
      fields.push_back(prefixTypeVars(p, f));
    supply = supply.rest();
    Subst acc;
    const std::size_t n = call->arguments.size();
    const bool chain = n > 0 && n == fields.size() &&
                       std::holds_alternative<ConstructorCall>(call->arguments.back()->node);
    for (std::size_t i = 0;; ++i) {
      if (chain && i == n - 1)
        break;
      if (i == fields.size() && i == n)
        break;
      if (i == fields.size() || i == n)
        fail("wrong number of arguments to constructor: " + call->name);
      InferResult r = inferExpr(c, supply, env, fields[i], *call->arguments[i]);
      acc = composeSubst(std::move(r.subst), std::move(acc), c.limits);
      for (std::size_t j = i + 1; j < fields.size(); ++j)
        fields[j] = applySubst(acc, fields[j], c.limits);
      supply = r.supply;
      env = std::move(r.env);
    }
    if (chain) {
      pending.push_back(pendingCall(expression, &k, prefixSupply, std::move(expected), std::move(acc)));
      expression = call->arguments.back().get();
      call = &std::get<ConstructorCall>(expression->node);
      // Every call of a literal expects the same small type: one copy serves them all.
      const TypePtr& previous = pending.back().expected;
      expected = previous && sameSmallType(*previous, *fields.back()) ? previous
                                                                       : std::move(fields.back());
      if (c.progress)
        c.progress->expression = expression;
      continue;
    }
    TypePtr result = applySubst(acc, prefixTypeVars(p, k.result), c.limits);
    Unified u = unify(result, expected, acc, c.limits);
    TypeEnv out = applySubstEnv(u.subst, env, c.limits);
    inner = {supply, std::move(u.type), std::move(u.subst), std::move(out)};
    break;
  }
  // The outermost run may leave its bindings out when the caller drops the substitution and the
  // ends of the calls around it cannot tell (see finishLiteralRun): each gives a type without
  // variables and of few levels, so that its unification nests no deeper than that type, far
  // below any bound that the substitution's nodes could set.
  std::size_t droppingRun = pending.size();
  if constexpr (use == SubstUse::dropped) {
    std::size_t i = 0;
    while (i < pending.size() && pending[i].runLength == 0 && endIsPlain(pending[i]))
      ++i;
    if (i < pending.size() && pending[i].runLength > 0)
      droppingRun = i;
  }
  while (!pending.empty()) {
    PendingCall& frame = pending.back();
    if (frame.runLength > 0) {
      inner = finishLiteralRun(c, frame, runEnds.back(), std::move(inner),
                               pending.size() - 1 == droppingRun ? SubstUse::dropped
                                                                 : SubstUse::read);
      runEnds.pop_back();
      pending.pop_back();
      continue;
    }
    if (c.progress)
      c.progress->expression = frame.expression;
    Subst acc = composeSubst(std::move(inner.subst), accOf(frame), c.limits);
    TypePtr result = applySubst(acc, prefixTypeVars(frame.prefix.head(), frame.type->result), c.limits);
    Unified u = unify(result, frame.expected, acc, c.limits);
    TypeEnv out = applySubstEnv(u.subst, inner.env, c.limits);
    inner = {inner.supply, std::move(u.type), std::move(u.subst), std::move(out)};
    pending.pop_back();
  }
  return inner;
}

[[gnu::noinline]]
InferResult inferCase(const InferContext& c, NameSupply s, const TypeEnv& L, const TypePtr& E,
                      const CaseExpr& e) {
  InferResult scrutinee = inferExpr(c, s.rest(), L, s.headVar(), *e.scrutinee);
  if (e.alternatives.empty())
    fail("strange: empty list of case alternatives");
  // Every alternative is unified with the result type of the one before it, and refines the
  // scrutinee's type for the next.
  NameSupply supply = scrutinee.supply;
  Subst subst = scrutinee.subst;
  TypeEnv env = scrutinee.env;
  TypePtr expected = applySubst(scrutinee.subst, E, c.limits);
  TypePtr scrutineeType = scrutinee.type;
  for (const CaseAlt& alt : e.alternatives) {
    const ConstructorType& k = constructorType(c, alt.constructor);
    if (alt.variables.size() != k.fields.size())
      fail("wrong number of args in pattern for constructor: " + alt.constructor);
    const std::string p = supply.head();
    Unified v = unify(prefixTypeVars(p, k.result), scrutineeType, subst, c.limits);
    std::vector<TypePtr> fieldTypes;
    for (const TypePtr& f : k.fields)
      fieldTypes.push_back(applySubst(v.subst, prefixTypeVars(p, f), c.limits));
    TypeEnv local = applySubstEnv(v.subst, env, c.limits);
    for (std::size_t i = alt.variables.size(); i-- > 0;)
      local = local.cons(alt.variables[i], fieldTypes[i]);
    InferResult body =
        inferExpr(c, supply.rest(), local, applySubst(v.subst, expected, c.limits), *alt.body);
    supply = body.supply;
    expected = applySubst(body.subst, body.type, c.limits);
    scrutineeType = applySubst(body.subst, v.type, c.limits);
    subst = std::move(body.subst);
    env = body.env.drop(alt.variables.size());
  }
  return {supply, std::move(expected), std::move(subst), std::move(env)};
}

// The nodes of an expression, counted with an explicit stack: a literal nests one call per
// character.
std::size_t countNodes(const Expr& root) {
  std::size_t n = 0;
  std::vector<const Expr*> todo{&root};
  while (!todo.empty()) {
    const Expr& e = *todo.back();
    todo.pop_back();
    ++n;
    std::visit(Overloaded{
                   [](const VarExpr&) {},
                   [](const NumExpr&) {},
                   [](const CharExpr&) {},
                   [&](const OpExpr& o) {
                     todo.push_back(o.left.get());
                     todo.push_back(o.right.get());
                   },
                   [&](const AppExpr& a) {
                     todo.push_back(a.function.get());
                     todo.push_back(a.argument.get());
                   },
                   // The last argument is pushed first and so taken last: a literal's
                   // characters are counted as they come, not all kept waiting.
                   [&](const ConstructorCall& k) {
                     for (auto a = k.arguments.rbegin(); a != k.arguments.rend(); ++a)
                       todo.push_back(a->get());
                   },
                   [&](const CaseExpr& k) {
                     todo.push_back(k.scrutinee.get());
                     for (const CaseAlt& a : k.alternatives) {
                       n += 1 + a.variables.size();
                       todo.push_back(a.body.get());
                     }
                   },
               },
               e.node);
  }
  return n;
}

// The function's type from its body's: the parameters' types are read back from the final
// environment by name, the first pair of a name counting. A function with many parameters has
// them looked up in one walk over the environment instead of one walk each.
TypePtr functionTypeOf(const FunDef& f, const InferResult& body) {
  const std::vector<std::string>& ps = f.parameters;
  std::vector<const TypePtr*> found(ps.size(), nullptr);
  if (ps.size() <= 8) {
    for (std::size_t j = 0; j < ps.size(); ++j)
      found[j] = body.env.find(ps[j]);
  } else {
    std::unordered_map<std::string_view, const TypePtr*> byName;
    for (const std::string& p : ps)
      byName.emplace(p, nullptr);
    std::size_t missing = byName.size();
    for (TypeEnv env = body.env; missing > 0 && !env.empty(); env = env.tail()) {
      auto it = byName.find(env.headName());
      if (it != byName.end() && !it->second) {
        it->second = &env.headType();
        --missing;
      }
    }
    for (std::size_t j = 0; j < ps.size(); ++j)
      found[j] = byName[ps[j]];
  }
  TypePtr type = body.type;
  for (std::size_t j = ps.size(); j-- > 0;) {
    // Every parameter is in the environment the body started from, and inference takes out only
    // the pattern variables it put in; a missing one would be a fault of the checker itself.
    if (!found[j])
      fail("not in environment: " + ps[j] + "!");
    type = makeFunType(*found[j], type);
  }
  return type;
}

// Only a literal and an application expected to have a type variable look at what becomes of
// their substitution; every other expression is inferred as anywhere else.
InferResult inferDropped(const InferContext& c, NameSupply s, const TypeEnv& L, const TypePtr& E,
                         const Expr& e) {
  const bool call = std::holds_alternative<ConstructorCall>(e.node);
  const bool application =
      std::holds_alternative<AppExpr>(e.node) && std::holds_alternative<TypeVar>(E->node);
  if (!call && !application)
    return inferExpr(c, s, L, E, e);
  const Expr* outer = nullptr;
  if (c.progress) {
    outer = c.progress->expression;
    c.progress->expression = &e;
  }
  InferResult result =
      call ? inferConstructorCall<SubstUse::dropped>(c, s, L, E, std::get<ConstructorCall>(e.node))
           : inferApplication<SubstUse::dropped>(c, s, L, E, std::get<AppExpr>(e.node));
  if (c.progress)
    c.progress->expression = outer;
  return result;
}

} // namespace

InferResult inferExpr(const InferContext& context, NameSupply s, const TypeEnv& L, const TypePtr& E,
                      const Expr& e) {
  // The progress shows this expression while it is inferred, and the enclosing one again once
  // it is done; a failure leaves it here.
  const Expr* outer = nullptr;
  if (context.progress) {
    outer = context.progress->expression;
    context.progress->expression = &e;
  }
  InferResult result = std::visit(
      Overloaded{
          [&](const VarExpr& v) { return inferVariable(context, s, L, E, v); },
          [&](const NumExpr&) { return inferLiteral(context, s, L, E, intType()); },
          [&](const CharExpr&) { return inferLiteral(context, s, L, E, charType()); },
          [&](const OpExpr& o) { return inferOperator(context, s, L, E, o); },
          [&](const AppExpr& a) {
            return inferApplication<SubstUse::read>(context, s, L, E, a);
          },
          [&](const ConstructorCall& k) {
            return inferConstructorCall<SubstUse::read>(context, s, L, E, k);
          },
          [&](const CaseExpr& k) { return inferCase(context, s, L, E, k); },
      },
      e.node);
  if (context.progress)
    context.progress->expression = outer;
  return result;
}

TypePtr typeOfSyntax(const TypeExpr& type) {
  return std::visit(Overloaded{
                        [](const TypeVarName& v) { return makeTypeVar(v.name); },
                        [](const TypeApplication& a) {
                          std::vector<TypePtr> arguments;
                          arguments.reserve(a.arguments.size());
                          for (const TypeExprPtr& argument : a.arguments)
                            arguments.push_back(typeOfSyntax(*argument));
                          return makeAlgType(a.name, std::move(arguments));
                        },
                        [](const TypeArrow& f) {
                          return makeFunType(typeOfSyntax(*f.argument), typeOfSyntax(*f.result));
                        },
                    },
                    type.node);
}

std::vector<TypePtr> assignSkeletons(NameSupply& s, const std::vector<FunDef>& functions) {
  std::vector<TypePtr> skeletons(functions.size());
  for (std::size_t i = functions.size(); i-- > 0;) {
    TypePtr skeleton = s.headVar();
    s = s.rest();
    std::vector<TypePtr> parameters(functions[i].parameters.size());
    for (std::size_t j = parameters.size(); j-- > 0;) {
      parameters[j] = s.headVar();
      s = s.rest();
    }
    for (std::size_t j = parameters.size(); j-- > 0;)
      skeleton = makeFunType(parameters[j], skeleton);
    skeletons[i] = skeleton;
  }
  return skeletons;
}

TypePtr cFunctionType(const CFunDef& cfunction) {
  auto cType = [](const std::string& name) {
    if (name == "string")
      return makeAlgType("List", {charType()});
    if (name == "int")
      return intType();
    return makeDeferredCType(name);
  };
  TypePtr type = cType(cfunction.resultType);
  for (std::size_t j = cfunction.parameterTypes.size(); j-- > 0;)
    type = makeFunType(cType(cfunction.parameterTypes[j]), type);
  return type;
}

namespace {
std::size_t countTypeNodes(const TypeExpr& type) {
  return std::visit(Overloaded{
                        [](const TypeVarName&) -> std::size_t { return 1; },
                        [](const TypeApplication& a) {
                          std::size_t n = 1;
                          for (const TypeExprPtr& argument : a.arguments)
                            n += countTypeNodes(*argument);
                          return n;
                        },
                        [](const TypeArrow& f) {
                          return 1 + countTypeNodes(*f.argument) + countTypeNodes(*f.result);
                        },
                    },
                    type.node);
}
} // namespace

TypeLimits typeLimitsFor(const Program& program) {
  std::size_t nodes = 0;
  for (const FunDef& f : program.functions)
    nodes += 1 + f.parameters.size() + countNodes(*f.body);
  for (const CFunDef& c : program.cfunctions)
    nodes += 1 + c.parameterTypes.size();
  for (const DataTypeDef& d : program.dataTypes)
    for (const DataTypeAlt& alt : d.alternatives)
      for (const TypeExprPtr& t : alt.fieldTypes)
        nodes += countTypeNodes(*t);
  TypeLimits limits;
  limits.maxNodes += 4 * nodes;
  limits.maxDepth += 4 * nodes;
  limits.maxLiveNodes =
      liveNodesBase + liveNodesPerProgramNode * static_cast<std::ptrdiff_t>(nodes);
  return limits;
}

std::vector<TypePtr> inferProgram(NameSupply s, const Program& program) {
  return inferProgram(s, program, typeLimitsFor(program));
}

std::vector<TypePtr> inferProgram(NameSupply s, const Program& program,
                                  const TypeLimits& programLimits, const TraceSink& traced,
                                  InferProgress* progress) {
  // The budget of live type nodes counts from the nodes that exist already.
  TypeLimits limits = programLimits;
  if (limits.maxLiveNodes < PTRDIFF_MAX - detail::liveTypeNodes)
    limits.maxLiveNodes += detail::liveTypeNodes;
  const std::vector<TypePtr> skeletons = assignSkeletons(s, program.functions);
  GlobalEnv globals;
  for (std::size_t i = 0; i < program.functions.size(); ++i)
    globals.append(program.functions[i].name, skeletons[i]);
  for (const CFunDef& c : program.cfunctions)
    globals.append(c.name, cFunctionType(c));
  globals.append("getProgArgs", makeAlgType("List", {makeAlgType("List", {intType()})}));
  ConstructorEnv constructors;
  for (const DataTypeDef& d : program.dataTypes) {
    std::vector<TypePtr> parameters;
    for (const std::string& q : d.parameters)
      parameters.push_back(makeTypeVar(q));
    const TypePtr result = makeAlgType(d.name, parameters);
    for (const DataTypeAlt& alt : d.alternatives) {
      std::vector<TypePtr> fields;
      fields.reserve(alt.fieldTypes.size());
      for (const TypeExprPtr& field : alt.fieldTypes)
        fields.push_back(typeOfSyntax(*field));
      constructors.append(alt.name, ConstructorType{std::move(fields), result});
    }
  }

  std::vector<TypePtr> types;
  types.reserve(program.functions.size());
  for (std::size_t i = 0; i < program.functions.size(); ++i) {
    const FunDef& f = program.functions[i];
    if (progress)
      *progress = InferProgress{i, nullptr};
    // The function itself and its parameters at their skeleton types; the body is expected to
    // have the skeleton's result type. The supply's first name is passed over.
    std::vector<std::pair<std::string, TypePtr>> local{{f.name, skeletons[i]}};
    TypePtr expected = skeletons[i];
    for (const std::string& p : f.parameters) {
      const FunType& arrow = std::get<FunType>(expected->node);
      local.emplace_back(p, arrow.argument);
      expected = arrow.result;
    }
    const InferContext context{globals, constructors, limits, progress};
    InferResult body =
        inferDropped(context, s.rest(), TypeEnv::fromPairs(local), expected, *f.body);
    if (traced)
      traced("infer type for function: " + f.name);
    else
      trace("infer type for function: " + f.name);
    TypePtr type = functionTypeOf(f, body);
    type = renameTypeVars(type, limits);
    types.push_back(type);
    globals.prepend(f.name, type);
    s = body.supply;
  }
  return types;
}

} // namespace zelk
