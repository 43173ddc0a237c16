// Inference of one expression against an expected type, case by case, and of the program's
// functions one after another. Names from the supply are taken exactly where each case says:
// they appear in error messages and in types with more than 26 variables.
#include "compiler/types/infer.h"

#include "compiler/host.h"
#include "compiler/types/literal_runs.h"

#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelk {
namespace inference {

TypePtr intType() {
  return makeAlgType("Int");
}
TypePtr charType() {
  return makeAlgType("Char");
}

const ConstructorType& constructorType(const InferContext& c, const std::string& k) {
  const ConstructorType* t = c.constructors.find(k);
  if (!t)
    failUnknownName(k);
  return *t;
}

} // namespace inference

namespace {

using inference::charType;
using inference::constructorType;
using inference::intType;
using inference::SubstUse;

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

// Inference of the expressions that nest, on a stack of frames of its own instead of the native
// one, so that the depth of an expression is bounded by memory alone: a sum of many terms, an
// application of many arguments, nested case expressions. Each frame is one expression being
// inferred against its expected type; its steps are those of the case below for its node, and
// where a case infers a subexpression the frame names it and resumes with its result. Every
// value a case holds while a subexpression is inferred stays in its frame until the case would
// have let it go, so that the type nodes alive at each point are those of the cases written as
// recursive functions (the live-node bound counts them). A constructor call is inferred by
// CallInference, whose arguments before the last are inferred here.
class Inference {
public:
  explicit Inference(const InferContext& c) : c_(c) {}

  InferResult infer(bool dropped, NameSupply s, const TypeEnv& L, const TypePtr& E, const Expr& e) {
    const std::size_t base = frames_.size();
    begin(dropped, s, L, E, e);
    while (frames_.size() > base) {
      if (step(frames_.back()))
        finish();
    }
    return std::move(result_);
  }

private:
  enum class Node : unsigned char { operatorExpr, application, caseExpr, call };

  struct Frame {
    Node node;
    SubstUse use = SubstUse::read;
    int step = 0;
    const Expr* e;
    const Expr* outer; // the progress's expression before this one
    NameSupply s;
    TypeEnv L;
    TypePtr E;
    // An operator: its left operand's result and an operand's first try. An application: its
    // argument's result and the result's variable. A case: its scrutinee's result, and the
    // state of its loop over the alternatives.
    InferResult first, tried;
    TypePtr resultVar;
    std::size_t alternative = 0;
    NameSupply supply;
    Subst subst;
    TypeEnv env, local;
    TypePtr expected, scrutineeType;
    Unified v;
    std::vector<TypePtr> fieldTypes;
    // A constructor call.
    std::unique_ptr<inference::CallInference> call;
  };

  // Begins the inference of e: one that needs no nested inference is done at once (its result
  // is the current one); any other gets a frame.
  // Takes its values by copy: they may live in a frame that a new frame moves.
  void begin(bool dropped, NameSupply s, TypeEnv L, TypePtr E, const Expr& e) {
    // Only a literal and an application expected to have a type variable look at what becomes
    // of their substitution; every other expression is inferred as anywhere else.
    SubstUse use = SubstUse::read;
    if (dropped && (std::holds_alternative<ConstructorCall>(e.node) ||
                    (std::holds_alternative<AppExpr>(e.node) &&
                     std::holds_alternative<TypeVar>(E->node))))
      use = SubstUse::dropped;
    // The progress shows this expression while it is inferred, and the enclosing one again once
    // it is done; a failure leaves it here.
    const Expr* outer = nullptr;
    if (c_.progress) {
      outer = c_.progress->expression;
      c_.progress->expression = &e;
    }
    Node node;
    if (const auto* v = std::get_if<VarExpr>(&e.node)) {
      result_ = inferVariable(c_, s, L, E, *v);
    } else if (std::holds_alternative<NumExpr>(e.node)) {
      result_ = inferLiteral(c_, s, L, E, intType());
    } else if (std::holds_alternative<CharExpr>(e.node)) {
      result_ = inferLiteral(c_, s, L, E, charType());
    } else {
      node = std::holds_alternative<OpExpr>(e.node)    ? Node::operatorExpr
             : std::holds_alternative<AppExpr>(e.node) ? Node::application
             : std::holds_alternative<CaseExpr>(e.node) ? Node::caseExpr
                                                        : Node::call;
      Frame& f = frames_.emplace_back();
      if (node == Node::call)
        f.call = std::make_unique<inference::CallInference>(
            c_, s, L, E, std::get<ConstructorCall>(e.node), use);
      f.node = node;
      f.use = use;
      f.e = &e;
      f.outer = outer;
      f.s = s;
      f.L = std::move(L);
      f.E = std::move(E);
      return;
    }
    if (c_.progress)
      c_.progress->expression = outer;
  }

  void finish() {
    if (c_.progress)
      c_.progress->expression = frames_.back().outer;
    frames_.pop_back();
  }

  // One step of the frame on top; true when its result is the current one.
  bool step(Frame& f) {
    switch (f.node) {
    case Node::operatorExpr: return stepOperator(f);
    case Node::application: return stepApplication(f);
    case Node::caseExpr: return stepCase(f);
    case Node::call: return stepCall(f);
    }
    return true;
  }

  // A constructor call asks for each of its arguments before the last of each call in a chain.
  bool stepCall(Frame& f) {
    if (f.call->resume(f.step++ == 0 ? nullptr : &result_)) {
      result_ = std::move(f.call->result());
      return true;
    }
    const inference::CallInference::Argument a = f.call->argument();
    begin(false, a.supply, a.env, a.expected, a.expression);
    return false;
  }

  // An operand must be Int or Char. One whose type is still open is inferred again from the
  // same position of the supply, against Int. Its first try is begun with the supply s.
  void beginOperand(NameSupply s, const TypeEnv& L, const Expr& operand) {
    begin(false, s.rest(), L, s.headVar(), operand);
  }
  // After an operand's first try: true when it is the operand's result; otherwise the second
  // try is begun (the first stays in tried until it ends).
  bool operandDone(Frame& f, NameSupply s, TypeEnv L, const Expr& operand) {
    if (const AlgType* a = std::get_if<AlgType>(&result_.type->node)) {
      if (a->name == "Int" || a->name == "Char")
        return true;
      failAs(FailureKind::operandNotNumber, "Type error");
    }
    if (std::holds_alternative<FunType>(result_.type->node))
      failAs(FailureKind::operandNotNumber, "Type error");
    f.tried = std::move(result_);
    begin(false, s, std::move(L), intType(), operand);
    return false;
  }

  bool stepOperator(Frame& f) {
    const OpExpr& o = std::get<OpExpr>(f.e->node);
    switch (f.step++) {
    case 0: // the left operand
      beginOperand(f.s, f.L, *o.left);
      return false;
    case 1:
      if (!operandDone(f, f.s, f.L, *o.left))
        return false;
      ++f.step;
      [[fallthrough]];
    case 2: // the right operand, in the environment of the left one's result
      f.tried = {};
      f.first = std::move(result_);
      f.step = 3;
      beginOperand(f.first.supply, f.first.env, *o.right);
      return false;
    case 3:
      if (!operandDone(f, f.first.supply, f.first.env, *o.right))
        return false;
      [[fallthrough]];
    default: {
      f.tried = {};
      InferResult right = std::move(result_);
      TypePtr R;
      if (o.op == "+" || o.op == "-" || o.op == "*" || o.op == "/")
        R = intType();
      else if (o.op == "<" || o.op == ">" || o.op == "<=" || o.op == ">=" || o.op == "=")
        R = makeAlgType("Bool");
      else
        failUnknownName(o.op);
      // The left operand's substitution is not part of the result; its effect is in the
      // environment the right operand was inferred in.
      Unified u = unify(f.E, R, Subst(), c_.limits);
      Subst subst = composeSubst(u.subst, std::move(right.subst), c_.limits);
      TypeEnv env = applySubstEnv(u.subst, right.env, c_.limits);
      result_ = {right.supply, std::move(u.type), std::move(subst), std::move(env)};
      return true;
    }
    }
  }

  // The argument's substitution goes only into the one of the result, through a unification of
  // the expected type with the function's result type. Where the result's substitution is
  // dropped and the expected type is a variable (see begin), that unification binds the
  // variable at once, whatever the substitution holds, and the argument's substitution is
  // dropped as well.
  bool stepApplication(Frame& f) {
    const AppExpr& a = std::get<AppExpr>(f.e->node);
    switch (f.step++) {
    case 0: {
      TypePtr argumentVar = f.s.headVar();
      f.resultVar = f.s.rest().headVar();
      begin(f.use == SubstUse::dropped, f.s.rest().rest(), f.L, argumentVar, *a.argument);
      return false;
    }
    case 1: {
      f.first = std::move(result_);
      TypePtr expected = makeFunType(f.first.type, std::move(f.resultVar));
      begin(false, f.first.supply, f.first.env, expected, *a.function);
      return false;
    }
    default: {
      InferResult fun = std::move(result_);
      const FunType* g = std::get_if<FunType>(&fun.type->node);
      if (!g)
        fail("issnichsollte nich sein");
      Subst both = composeSubst(fun.subst, f.first.subst, c_.limits);
      Unified u = unify(f.E, g->result, both, c_.limits);
      TypeEnv env = applySubstEnv(fun.subst, fun.env, c_.limits);
      env = applySubstEnv(u.subst, env, c_.limits);
      result_ = {fun.supply, std::move(u.type), std::move(u.subst), std::move(env)};
      return true;
    }
    }
  }

  bool stepCase(Frame& f) {
    const CaseExpr& e = std::get<CaseExpr>(f.e->node);
    if (f.step == 0) {
      f.step = 1;
      begin(false, f.s.rest(), f.L, f.s.headVar(), *e.scrutinee);
      return false;
    }
    if (f.step == 1) {
      f.step = 2;
      f.first = std::move(result_);
      if (e.alternatives.empty())
        fail("strange: empty list of case alternatives");
      // Every alternative is unified with the result type of the one before it, and refines
      // the scrutinee's type for the next.
      f.supply = f.first.supply;
      f.subst = f.first.subst;
      f.env = f.first.env;
      f.expected = applySubst(f.first.subst, f.E, c_.limits);
      f.scrutineeType = f.first.type;
    } else {
      const CaseAlt& alt = e.alternatives[f.alternative];
      InferResult body = std::move(result_);
      f.supply = body.supply;
      f.expected = applySubst(body.subst, body.type, c_.limits);
      f.scrutineeType = applySubst(body.subst, f.v.type, c_.limits);
      f.subst = std::move(body.subst);
      f.env = body.env.drop(alt.variables.size());
      body = {};
      f.local = {};
      f.fieldTypes.clear();
      f.v = {};
      ++f.alternative;
    }
    if (f.alternative == e.alternatives.size()) {
      result_ = {f.supply, std::move(f.expected), std::move(f.subst), std::move(f.env)};
      return true;
    }
    const CaseAlt& alt = e.alternatives[f.alternative];
    const ConstructorType& k = constructorType(c_, alt.constructor);
    if (alt.variables.size() != k.fields.size())
      failAs(FailureKind::patternArity,
             "wrong number of args in pattern for constructor: " + alt.constructor,
             alt.constructor);
    const std::string p = f.supply.head();
    f.v = unify(prefixTypeVars(p, k.result), f.scrutineeType, f.subst, c_.limits);
    for (const TypePtr& field : k.fields)
      f.fieldTypes.push_back(applySubst(f.v.subst, prefixTypeVars(p, field), c_.limits));
    f.local = applySubstEnv(f.v.subst, f.env, c_.limits);
    for (std::size_t i = alt.variables.size(); i-- > 0;)
      f.local = f.local.cons(alt.variables[i], f.fieldTypes[i]);
    TypePtr expected = applySubst(f.v.subst, f.expected, c_.limits);
    begin(false, f.supply.rest(), f.local, expected, *alt.body);
    return false;
  }

  const InferContext& c_;
  std::vector<Frame> frames_;
  InferResult result_;
};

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

} // namespace

InferResult inferExpr(const InferContext& context, NameSupply s, const TypeEnv& L, const TypePtr& E,
                      const Expr& e) {
  return Inference(context).infer(false, s, L, E, e);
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
        Inference(context).infer(true, s.rest(), TypeEnv::fromPairs(local), expected, *f.body);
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
