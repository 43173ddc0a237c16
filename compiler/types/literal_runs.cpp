// The inference of constructor calls: a chain of calls nested in their last arguments in a loop,
// and runs of literal calls as a whole.
#include "compiler/types/literal_runs.h"

#include "compiler/host.h"

#include <charconv>
#include <deque>
#include <string_view>

namespace zelk::inference {
namespace {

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

} // namespace

// The arguments from left to right, each against its field type with the substitution so far
// applied; a surplus or missing argument shows when the shorter list ends. A chain of calls
// nested in their last arguments (a literal is one per character) is inferred in a loop with
// an explicit stack, so that its length is bounded by memory, not by the native stack: every
// call in turn up to its last argument, then each one's end, innermost first, as the recursion
// through inferExpr would have done.
CallInference::CallInference(const InferContext& c, NameSupply s, const TypeEnv& L,
                             const TypePtr& E, const ConstructorCall& outermost, SubstUse use)
    : c_(c), use_(use), expression_(c.progress ? c.progress->expression : nullptr),
      call_(&outermost), expected_(E), supply_(s), env_(L) {}

CallInference::~CallInference() = default;

bool CallInference::resume(InferResult* argument) {
  if (argument) {
    InferResult r = std::move(*argument);
    acc_ = composeSubst(std::move(r.subst), std::move(acc_), c_.limits);
    for (std::size_t j = i_ + 1; j < fields_.size(); ++j)
      fields_[j] = applySubst(acc_, fields_[j], c_.limits);
    supply_ = r.supply;
    env_ = std::move(r.env);
    ++i_;
  }
  for (;;) {
    if (!inCall_) {
      if (const std::size_t run = literalRun(c_, *call_, expected_, supply_, env_)) {
        PendingCall frame{expression_, literalShape(c_, *call_, expected_).type, supply_, expected_,
                          {},          {},
                          nullptr,     run,
                          literalShape(c_, *call_, expected_).element};
        pending_.push_back(std::move(frame));
        std::vector<const Expr*>& last = runEnds_.emplace_back();
        for (std::size_t i = 0; i < run; ++i) {
          if (c_.progress && i + innermostKept >= run)
            last.push_back(expression_);
          expression_ = call_->arguments.back().get();
          call_ = &std::get<ConstructorCall>(expression_->node);
        }
        supply_ = NameSupply{supply_.next + run};
        if (c_.progress)
          c_.progress->expression = expression_;
        continue;
      }
      k_ = &constructorType(c_, call_->name);
      prefixSupply_ = supply_;
      p_ = supply_.head();
      fields_.clear();
      fields_.reserve(k_->fields.size());
      for (const TypePtr& f : k_->fields)
        fields_.push_back(prefixTypeVars(p_, f));
      supply_ = supply_.rest();
      acc_ = Subst();
      n_ = call_->arguments.size();
      chain_ = n_ > 0 && n_ == fields_.size() &&
               std::holds_alternative<ConstructorCall>(call_->arguments.back()->node);
      i_ = 0;
      inCall_ = true;
    }
    if (chain_ && i_ == n_ - 1) {
      inCall_ = false;
      pending_.push_back(
          pendingCall(expression_, k_, prefixSupply_, std::move(expected_), std::move(acc_)));
      expression_ = call_->arguments.back().get();
      call_ = &std::get<ConstructorCall>(expression_->node);
      // Every call of a literal expects the same small type: one copy serves them all.
      const TypePtr& previous = pending_.back().expected;
      expected_ = previous && sameSmallType(*previous, *fields_.back()) ? previous
                                                                         : std::move(fields_.back());
      fields_.clear();
      if (c_.progress)
        c_.progress->expression = expression_;
      continue;
    }
    if (i_ == fields_.size() && i_ == n_)
      break;
    if (i_ == fields_.size() || i_ == n_)
      failAs(FailureKind::constructorArity,
             "wrong number of arguments to constructor: " + call_->name, call_->name);
    return false;
  }
  {
    TypePtr result = applySubst(acc_, prefixTypeVars(p_, k_->result), c_.limits);
    Unified u = unify(result, expected_, acc_, c_.limits);
    TypeEnv out = applySubstEnv(u.subst, env_, c_.limits);
    result_ = {supply_, std::move(u.type), std::move(u.subst), std::move(out)};
  }
  // What the call at hand held goes before the ends of the calls around it.
  fields_.clear();
  acc_ = Subst();
  finishEnds();
  return true;
}

CallInference::Argument CallInference::argument() const {
  return {supply_, env_, fields_[i_], *call_->arguments[i_]};
}

void CallInference::finishEnds() {
  InferResult& inner = result_;
  std::deque<PendingCall>& pending = pending_;
  const InferContext& c = c_;
  // The outermost run may leave its bindings out when the caller drops the substitution and the
  // ends of the calls around it cannot tell (see finishLiteralRun): each gives a type without
  // variables and of few levels, so that its unification nests no deeper than that type, far
  // below any bound that the substitution's nodes could set.
  std::size_t droppingRun = pending.size();
  if (use_ == SubstUse::dropped) {
    std::size_t i = 0;
    while (i < pending.size() && pending[i].runLength == 0 && endIsPlain(pending[i]))
      ++i;
    if (i < pending.size() && pending[i].runLength > 0)
      droppingRun = i;
  }
  while (!pending.empty()) {
    PendingCall& frame = pending.back();
    if (frame.runLength > 0) {
      inner = finishLiteralRun(c, frame, runEnds_.back(), std::move(inner),
                               pending.size() - 1 == droppingRun ? SubstUse::dropped
                                                                 : SubstUse::read);
      runEnds_.pop_back();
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
}

} // namespace zelk::inference
