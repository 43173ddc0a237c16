// Inference of one expression against an expected type, case by case, and of the program's
// functions one after another. Names from the supply are taken exactly where each case says:
// they appear in error messages and in types with more than 26 variables.
#include "compiler/types/infer.h"

#include "compiler/host.h"
#include "compiler/types/literal_runs.h"

#include <string_view>
#include <unordered_map>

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
using inference::inferConstructorCall;
using inference::intType;
using inference::SubstUse;

// The cases below are kept out of inferExpr, which every nested expression passes through: a
// literal nests one constructor call per character, and each level then takes only the stack
// of its own case.

// inferExpr for an expression whose result's substitution is dropped.
InferResult inferDropped(const InferContext& c, NameSupply s, const TypeEnv& L, const TypePtr& E,
                         const Expr& e);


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
    failAs(FailureKind::operandNotNumber, "Type error");
  }
  if (std::holds_alternative<FunType>(r.type->node))
    failAs(FailureKind::operandNotNumber, "Type error");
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
      failAs(FailureKind::patternArity,
             "wrong number of args in pattern for constructor: " + alt.constructor,
             alt.constructor);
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
