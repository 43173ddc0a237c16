// The optimising pass: analyses (worker result modes, integer parameters, call graph
// components), the native code schemes, and the module writer.
#include "compiler/opt/native.h"

#include "compiler/codegen/compile.h"
#include "compiler/codegen/instr.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace zelk::opt {

namespace {

// Thrown where the native schemes meet something they leave to the bytecode.
struct Unsupported {
  std::string why;
};

// What the code of an expression delivers: a node on the machine stack that may still need
// evaluation (Lazy) or is a value (Whnf), or a C integer: a number or character (Int), a
// constructor's tag (Tag).
enum class Want { Lazy, Whnf, Int, Tag };

// How a function's worker returns its result.
enum class Mode { Int, Tag, Node };

struct FunctionInfo {
  const FunDef* def = nullptr;
  std::int64_t global = 0;
  std::size_t arity = 0;
  std::vector<bool> unbox; // parameters passed as C integers to the worker
  Mode mode = Mode::Node;
  bool character = false; // an Int result that is a Char
  int component = 0; // of the call graph: a tail call within it must not nest
  // Every tail position of the body is a value the worker makes itself (a literal, an operator,
  // a constructor, a jump to the start, a call of another such function in another component):
  // none evaluates a node that might be a call of the caller, so an entry may call the worker
  // for its tail call without nesting where the default code unwinds.
  bool tailValue = false;
  std::size_t native = 0; // the native entry's number, when native
  // Per parameter: every evaluation of the body that ends normally evaluates it (or the body
  // never ends). Strictness.
  std::vector<bool> strict;
  // The body's evaluation, given parameters whose evaluation is silent, is silent: it has no
  // effect and cannot fail (it may run out of stack or not end). Silence.
  bool silent = false;
};

struct CFunctionInfo {
  std::int64_t global = 0;
  std::size_t arity = 0;
};

struct Globals {
  std::unordered_map<std::string, std::size_t> functions; // name -> index into infos
  std::vector<FunctionInfo> infos;
  std::unordered_map<std::string, CFunctionInfo> cfunctions;
  std::unordered_map<std::string, std::int32_t> tags;
  std::unordered_set<std::string> enumerationConstructors; // of types whose constructors have no fields
  std::unordered_map<std::string, std::size_t> typeSizes; // constructor -> its type's constructors
  std::size_t userWrappers = 0;
  bool workers = true; // false: entries only, every call through the machine's frame
  // Some node that the machine evaluates afresh at every use, never updating it with its value,
  // may reach an effect: a constant whose evaluation may call a C function, or a C function's
  // application built as a node. Then native code keeps no value of a node past the use that
  // evaluated it (no value known in a C variable, no slot overwritten by its value), so that
  // every evaluation the default code makes happens, with its effects, in its order.
  bool effectsRepeat = false;
};

const char* const comparisonOps[] = {"<", ">", "<=", ">=", "="};
const char* const arithmeticOps[] = {"+", "-", "*", "/"};

bool isComparison(const std::string& op) {
  return std::find(std::begin(comparisonOps), std::end(comparisonOps), op) !=
         std::end(comparisonOps);
}
bool isArithmetic(const std::string& op) {
  return std::find(std::begin(arithmeticOps), std::end(arithmeticOps), op) !=
         std::end(arithmeticOps);
}

// An application spine: its head and its arguments, the first argument first.
struct Spine {
  const Expr* head;
  std::vector<const Expr*> arguments;
};
Spine spineOf(const Expr& e) {
  Spine spine{&e, {}};
  while (const auto* app = std::get_if<AppExpr>(&spine.head->node)) {
    spine.arguments.push_back(app->argument.get());
    spine.head = app->function.get();
  }
  std::reverse(spine.arguments.begin(), spine.arguments.end());
  return spine;
}

const std::string* headName(const Spine& spine) {
  if (const auto* var = std::get_if<VarExpr>(&spine.head->node))
    return &var->name;
  return nullptr;
}

// The worker mode of a function from its inferred type.
Mode modeOf(const FunDef& function, TypePtr type,
           const std::unordered_map<std::string, bool>& enumerations) {
  for (std::size_t k = 0; k < function.parameters.size() && type; ++k) {
    const auto* fun = std::get_if<FunType>(&type->node);
    if (!fun)
      return Mode::Node;
    type = fun->result;
  }
  if (!type)
    return Mode::Node;
  const auto* alg = std::get_if<AlgType>(&type->node);
  if (!alg)
    return Mode::Node;
  if (alg->name == "Int" || alg->name == "Char")
    return Mode::Int;
  auto found = enumerations.find(alg->name);
  if (found != enumerations.end() && found->second)
    return Mode::Tag;
  return Mode::Node;
}

bool resultIsChar(const FunDef& function, TypePtr type) {
  for (std::size_t k = 0; k < function.parameters.size() && type; ++k) {
    const auto* fun = std::get_if<FunType>(&type->node);
    if (!fun)
      return false;
    type = fun->result;
  }
  const auto* alg = type ? std::get_if<AlgType>(&type->node) : nullptr;
  return alg && alg->name == "Char";
}

// Whether a name is bound locally (a parameter or a pattern variable) at a point of a body.
using Locals = std::vector<std::string_view>;
bool bound(const Locals& locals, std::string_view name) {
  return std::find(locals.begin(), locals.end(), name) != locals.end();
}

// The functions a body names (any mention, also shadowed ones: the call graph may only be too
// large, which only keeps more tail calls on the unwinding path).
void mentions(const Expr& e, const Globals& p, std::unordered_set<std::size_t>& out) {
  std::visit(Overloaded{
                 [&](const VarExpr& var) {
                   auto found = p.functions.find(var.name);
                   if (found != p.functions.end())
                     out.insert(found->second);
                 },
                 [&](const ConstructorCall& call) {
                   for (const ExprPtr& a : call.arguments)
                     mentions(*a, p, out);
                 },
                 [&](const NumExpr&) {},
                 [&](const CharExpr&) {},
                 [&](const AppExpr& app) {
                   mentions(*app.function, p, out);
                   mentions(*app.argument, p, out);
                 },
                 [&](const CaseExpr& c) {
                   mentions(*c.scrutinee, p, out);
                   for (const CaseAlt& alt : c.alternatives)
                     mentions(*alt.body, p, out);
                 },
                 [&](const OpExpr& op) {
                   mentions(*op.left, p, out);
                   mentions(*op.right, p, out);
                 },
             },
             e.node);
}

// Strongly connected components of the call graph (Tarjan, iterative over an explicit stack).
void assignComponents(Globals& p) {
  const std::size_t n = p.infos.size();
  std::vector<std::vector<std::size_t>> edges(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::unordered_set<std::size_t> out;
    mentions(*p.infos[k].def->body, p, out);
    edges[k].assign(out.begin(), out.end());
  }
  std::vector<int> index(n, -1), low(n, 0);
  std::vector<bool> onStack(n, false);
  std::vector<std::size_t> stack;
  int counter = 0, component = 0;
  for (std::size_t root = 0; root < n; ++root) {
    if (index[root] >= 0)
      continue;
    std::vector<std::pair<std::size_t, std::size_t>> work{{root, 0}};
    index[root] = low[root] = counter++;
    stack.push_back(root);
    onStack[root] = true;
    while (!work.empty()) {
      auto& [v, next] = work.back();
      if (next < edges[v].size()) {
        std::size_t w = edges[v][next++];
        if (index[w] < 0) {
          index[w] = low[w] = counter++;
          stack.push_back(w);
          onStack[w] = true;
          work.push_back({w, 0});
        } else if (onStack[w]) {
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      std::size_t finished = v;
      work.pop_back();
      if (!work.empty())
        low[work.back().first] = std::min(low[work.back().first], low[finished]);
      if (low[finished] == index[finished]) {
        for (;;) {
          std::size_t w = stack.back();
          stack.pop_back();
          onStack[w] = false;
          p.infos[w].component = component;
          if (w == finished)
            break;
        }
        ++component;
      }
    }
  }
}

// The integer parameters: those whose every use is an operand or an argument in an integer
// position of a saturated call of a known function. Starts from all used parameters and drops
// those with another use until nothing changes.
void assignUnboxed(Globals& p) {
  for (FunctionInfo& f : p.infos)
    f.unbox.assign(f.arity, false);
  std::vector<std::vector<int>> uses(p.infos.size());
  for (std::size_t k = 0; k < p.infos.size(); ++k) {
    uses[k].assign(p.infos[k].arity, 0);
  }
  // Counts uses first: an unused parameter stays boxed.
  struct Walker {
    Globals& p;
    std::size_t self;
    std::vector<int>* uses;
    bool* changed;
    // context: -1 other, -2 operand, else g * 65536 + j is argument j of known function g
    std::int64_t paramIndex(const std::string& name, const Locals& shadow) const {
      if (bound(shadow, name))
        return -1;
      const auto& params = p.infos[self].def->parameters;
      for (std::size_t i = 0; i < params.size(); ++i)
        if (params[i] == name)
          return static_cast<std::int64_t>(i);
      return -1;
    }
    void use(std::int64_t i, bool integer) {
      if (i < 0)
        return;
      if (uses)
        ++(*uses)[static_cast<std::size_t>(i)];
      if (!integer && p.infos[self].unbox[static_cast<std::size_t>(i)]) {
        p.infos[self].unbox[static_cast<std::size_t>(i)] = false;
        *changed = true;
      }
    }
    bool knownFunction(const std::string& name, const Locals& shadow) const {
      return !bound(shadow, name) && paramIndex(name, {}) < 0 && p.functions.count(name) != 0;
    }
    void walk(const Expr& e, Locals& shadow, bool integer) {
      if (const auto* var = std::get_if<VarExpr>(&e.node)) {
        use(paramIndex(var->name, shadow), integer);
        return;
      }
      if (const auto* op = std::get_if<OpExpr>(&e.node)) {
        walk(*op->left, shadow, true);
        walk(*op->right, shadow, true);
        return;
      }
      if (std::holds_alternative<AppExpr>(e.node)) {
        Spine spine = spineOf(e);
        const std::string* name = headName(spine);
        if (name && knownFunction(*name, shadow)) {
          const FunctionInfo& g = p.infos[p.functions.at(*name)];
          if (g.arity == spine.arguments.size()) {
            // A case as an argument is pushed, not computed as an integer: its alternatives
            // are no integer positions.
            for (std::size_t j = 0; j < spine.arguments.size(); ++j)
              walk(*spine.arguments[j], shadow,
                   g.unbox[j] && !std::holds_alternative<CaseExpr>(spine.arguments[j]->node));
            return;
          }
        }
        walk(*spine.head, shadow, false);
        for (const Expr* a : spine.arguments)
          walk(*a, shadow, false);
        return;
      }
      if (const auto* call = std::get_if<ConstructorCall>(&e.node)) {
        for (const ExprPtr& a : call->arguments)
          walk(*a, shadow, false);
        return;
      }
      if (const auto* c = std::get_if<CaseExpr>(&e.node)) {
        walk(*c->scrutinee, shadow, false);
        for (const CaseAlt& alt : c->alternatives) {
          const std::size_t before = shadow.size();
          for (const std::string& v : alt.variables)
            shadow.push_back(v);
          walk(*alt.body, shadow, integer);
          shadow.resize(before);
        }
      }
    }
  };
  // The result of a worker of an Int result is a C integer: its tail positions are integer
  // positions (an alternative is one where its case is).
  const auto tailInteger = [&](std::size_t k) { return p.infos[k].mode == Mode::Int; };
  bool changed = false;
  for (std::size_t k = 0; k < p.infos.size(); ++k) {
    Locals shadow;
    Walker{p, k, &uses[k], &changed}.walk(*p.infos[k].def->body, shadow, tailInteger(k));
  }
  for (std::size_t k = 0; k < p.infos.size(); ++k) {
    const auto& params = p.infos[k].def->parameters;
    for (std::size_t i = 0; i < params.size(); ++i) {
      // Only the first of equal parameter names is ever referenced.
      bool first = std::find(params.begin(), params.begin() + static_cast<std::ptrdiff_t>(i),
                             params[i]) == params.begin() + static_cast<std::ptrdiff_t>(i);
      p.infos[k].unbox[i] = first && uses[k][i] > 0;
    }
  }
  do {
    changed = false;
    for (std::size_t k = 0; k < p.infos.size(); ++k) {
      Locals shadow;
      Walker{p, k, nullptr, &changed}.walk(*p.infos[k].def->body, shadow, tailInteger(k));
    }
  } while (changed);
}

// Whether a C function's application may be built as a node, or a C function passed as a
// value: anywhere but as an operand or a scrutinee (strict), or an alternative of a case there.
bool lazyCCall(const Expr& e, bool strict, const Globals& p, Locals& shadow) {
  const auto isC = [&](const std::string& name) {
    return !bound(shadow, name) && p.cfunctions.count(name) != 0;
  };
  return std::visit(
      Overloaded{
          [&](const VarExpr& var) { return isC(var.name); },
          [&](const NumExpr&) { return false; },
          [&](const CharExpr&) { return false; },
          [&](const OpExpr& op) {
            return lazyCCall(*op.left, true, p, shadow) || lazyCCall(*op.right, true, p, shadow);
          },
          [&](const ConstructorCall& call) {
            for (const ExprPtr& a : call.arguments)
              if (lazyCCall(*a, false, p, shadow))
                return true;
            return false;
          },
          [&](const AppExpr&) {
            Spine spine = spineOf(e);
            const std::string* name = headName(spine);
            if (name && isC(*name)) {
              if (!strict || p.cfunctions.at(*name).arity != spine.arguments.size())
                return true;
            } else if (lazyCCall(*spine.head, false, p, shadow)) {
              return true;
            }
            for (const Expr* a : spine.arguments)
              if (lazyCCall(*a, false, p, shadow))
                return true;
            return false;
          },
          [&](const CaseExpr& c) {
            if (lazyCCall(*c.scrutinee, true, p, shadow))
              return true;
            for (const CaseAlt& alt : c.alternatives) {
              const std::size_t before = shadow.size();
              for (const std::string& v : alt.variables)
                shadow.push_back(v);
              bool found = lazyCCall(*alt.body, strict, p, shadow);
              shadow.resize(before);
              if (found)
                return true;
            }
            return false;
          },
      },
      e.node);
}

// Whether an expression names a C function (any mention).
bool mentionsC(const Expr& e, const Globals& p) {
  return std::visit(Overloaded{
                        [&](const VarExpr& var) { return p.cfunctions.count(var.name) != 0; },
                        [&](const NumExpr&) { return false; },
                        [&](const CharExpr&) { return false; },
                        [&](const OpExpr& op) { return mentionsC(*op.left, p) || mentionsC(*op.right, p); },
                        [&](const AppExpr& app) {
                          return mentionsC(*app.function, p) || mentionsC(*app.argument, p);
                        },
                        [&](const ConstructorCall& call) {
                          for (const ExprPtr& a : call.arguments)
                            if (mentionsC(*a, p))
                              return true;
                          return false;
                        },
                        [&](const CaseExpr& c) {
                          if (mentionsC(*c.scrutinee, p))
                            return true;
                          for (const CaseAlt& alt : c.alternatives)
                            if (mentionsC(*alt.body, p))
                              return true;
                          return false;
                        },
                    },
                    e.node);
}

// Globals::effectsRepeat. What a constant's evaluation runs is named in its body or, in turn, in
// the bodies of what it names (it has no arguments to bring anything else): it may reach an
// effect if a C function is among them. Such a constant matters where a body names it.
void assignEffectsRepeat(Globals& p) {
  const std::size_t n = p.infos.size();
  std::vector<std::unordered_set<std::size_t>> named(n);
  std::vector<bool> reaches(n, false), mentioned(n, false);
  for (std::size_t k = 0; k < n; ++k) {
    mentions(*p.infos[k].def->body, p, named[k]);
    reaches[k] = mentionsC(*p.infos[k].def->body, p);
    for (std::size_t g : named[k])
      mentioned[g] = true;
    Locals shadow;
    if (lazyCCall(*p.infos[k].def->body, false, p, shadow))
      p.effectsRepeat = true;
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t k = 0; k < n; ++k)
      if (!reaches[k])
        for (std::size_t g : named[k])
          if (reaches[g]) {
            reaches[k] = changed = true;
            break;
          }
  }
  for (std::size_t k = 0; k < n; ++k)
    if (p.infos[k].def->parameters.empty() && reaches[k] && mentioned[k])
      p.effectsRepeat = true;
}

// The tail-value property, callees first: Tarjan numbers components callees first.
bool tailValueOf(const Expr& e, const FunctionInfo& self, const Globals& p, Locals& shadow) {
  if (std::holds_alternative<NumExpr>(e.node) || std::holds_alternative<CharExpr>(e.node) ||
      std::holds_alternative<OpExpr>(e.node) || std::holds_alternative<ConstructorCall>(e.node))
    return true;
  // An integer parameter: a C integer in the worker already.
  if (const auto* var = std::get_if<VarExpr>(&e.node)) {
    if (bound(shadow, var->name))
      return false;
    const auto& params = self.def->parameters;
    auto first = std::find(params.begin(), params.end(), var->name);
    return first != params.end() && self.unbox[static_cast<std::size_t>(first - params.begin())];
  }
  if (const auto* c = std::get_if<CaseExpr>(&e.node)) {
    for (const CaseAlt& alt : c->alternatives) {
      const std::size_t before = shadow.size();
      for (const std::string& v : alt.variables)
        shadow.push_back(v);
      bool value = tailValueOf(*alt.body, self, p, shadow);
      shadow.resize(before);
      if (!value)
        return false;
    }
    return true;
  }
  if (!std::holds_alternative<AppExpr>(e.node))
    return false;
  Spine spine = spineOf(e);
  const std::string* name = headName(spine);
  if (!name || bound(shadow, *name))
    return false;
  for (const std::string& parameter : self.def->parameters)
    if (parameter == *name)
      return false;
  auto found = p.functions.find(*name);
  if (found == p.functions.end())
    return false;
  const FunctionInfo& g = p.infos[found->second];
  if (g.arity != spine.arguments.size())
    return false;
  if (g.def == self.def)
    return true;
  // A worker's tail call goes to the callee's worker when the modes agree, as the schemes do.
  const bool direct = self.mode == Mode::Node || self.mode == g.mode;
  return direct && g.component != self.component && g.tailValue;
}

void assignTailValues(Globals& p) {
  std::vector<std::size_t> order(p.infos.size());
  for (std::size_t k = 0; k < order.size(); ++k)
    order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return p.infos[a].component < p.infos[b].component;
  });
  for (std::size_t k : order) {
    Locals shadow;
    FunctionInfo& f = p.infos[k];
    f.tailValue = f.arity != static_cast<std::size_t>(-1) &&
                  tailValueOf(*f.def->body, f, p, shadow);
  }
}

// A known function named by a spine's head (not bound locally), saturated by its arguments.
const FunctionInfo* knownCall(const Spine& spine, const Globals& p, const Locals& shadow) {
  const std::string* name = headName(spine);
  if (!name || bound(shadow, *name))
    return nullptr;
  auto found = p.functions.find(*name);
  if (found == p.functions.end())
    return nullptr;
  const FunctionInfo& g = p.infos[found->second];
  return g.arity == spine.arguments.size() ? &g : nullptr;
}

// Whether the index of a name among a function's parameters (the first of equal names) is i,
// the name not bound by a pattern.
bool isParameter(const FunctionInfo& f, std::string_view name, std::size_t i, const Locals& shadow) {
  if (bound(shadow, name))
    return false;
  const auto& params = f.def->parameters;
  auto first = std::find(params.begin(), params.end(), name);
  return first != params.end() && static_cast<std::size_t>(first - params.begin()) == i;
}

// Whether making e's value (strict) or building e where it stands (lazy: an application's
// operators and cases are evaluated as it is built, the rest suspended) surely evaluates
// parameter i of f, on every path that ends normally.
bool evaluatesParameter(const Expr& e, bool strict, const FunctionInfo& f, std::size_t i,
                        const Globals& p, Locals& shadow) {
  if (const auto* var = std::get_if<VarExpr>(&e.node))
    return strict && isParameter(f, var->name, i, shadow);
  if (const auto* op = std::get_if<OpExpr>(&e.node))
    return evaluatesParameter(*op->left, true, f, i, p, shadow) ||
           evaluatesParameter(*op->right, true, f, i, p, shadow);
  if (const auto* c = std::get_if<CaseExpr>(&e.node)) {
    if (evaluatesParameter(*c->scrutinee, true, f, i, p, shadow))
      return true;
    if (c->alternatives.empty())
      return false;
    for (const CaseAlt& alt : c->alternatives) {
      const std::size_t before = shadow.size();
      for (const std::string& v : alt.variables)
        shadow.push_back(v);
      bool all = evaluatesParameter(*alt.body, strict, f, i, p, shadow);
      shadow.resize(before);
      if (!all)
        return false;
    }
    return true;
  }
  if (const auto* call = std::get_if<ConstructorCall>(&e.node)) {
    for (const ExprPtr& a : call->arguments)
      if (evaluatesParameter(*a, false, f, i, p, shadow))
        return true;
    return false;
  }
  if (!std::holds_alternative<AppExpr>(e.node))
    return false;
  Spine spine = spineOf(e);
  for (const Expr* a : spine.arguments)
    if (!std::holds_alternative<VarExpr>(a->node) && evaluatesParameter(*a, false, f, i, p, shadow))
      return true;
  if (!strict)
    return false;
  const FunctionInfo* g = knownCall(spine, p, shadow);
  if (!g)
    return false;
  for (std::size_t j = 0; j < spine.arguments.size(); ++j)
    if (g->strict[j] && evaluatesParameter(*spine.arguments[j], true, f, i, p, shadow))
      return true;
  return false;
}

// Strictness, as the greatest fixpoint: every parameter of every function strict at first (a
// recursion that never ends evaluates everything), dropped where the body shows a way past it.
void assignStrictness(Globals& p) {
  for (FunctionInfo& f : p.infos)
    f.strict.assign(f.def->parameters.size(), true);
  for (bool changed = true; changed;) {
    changed = false;
    for (FunctionInfo& f : p.infos)
      for (std::size_t i = 0; i < f.strict.size(); ++i) {
        Locals shadow;
        if (f.strict[i] && !evaluatesParameter(*f.def->body, true, f, i, p, shadow)) {
          f.strict[i] = false;
          changed = true;
        }
      }
  }
}

// Whether evaluating e is silent, given f's parameters silent: literals, f's parameters,
// functions as values, operators that cannot fail, cases that cover every constructor, and
// saturated calls of silent functions on silent arguments. Pattern variables are not (a field
// may be anything).
bool silentExpr(const Expr& e, const FunctionInfo& f, const Globals& p, Locals& shadow) {
  if (std::holds_alternative<NumExpr>(e.node) || std::holds_alternative<CharExpr>(e.node))
    return true;
  if (const auto* var = std::get_if<VarExpr>(&e.node)) {
    if (bound(shadow, var->name))
      return false;
    const auto& params = f.def->parameters;
    if (std::find(params.begin(), params.end(), var->name) != params.end())
      return true;
    auto found = p.functions.find(var->name);
    if (found == p.functions.end())
      return false;
    const FunctionInfo& g = p.infos[found->second];
    return g.def->parameters.empty() ? g.arity == 0 && g.silent : true;
  }
  if (const auto* op = std::get_if<OpExpr>(&e.node)) {
    if (!isComparison(op->op) && !isArithmetic(op->op))
      return false;
    if (op->op == "/") {
      const auto* divisor = std::get_if<NumExpr>(&op->right->node);
      if (!divisor || divisor->value == 0 || divisor->value == -1)
        return false;
    }
    return silentExpr(*op->left, f, p, shadow) && silentExpr(*op->right, f, p, shadow);
  }
  if (const auto* c = std::get_if<CaseExpr>(&e.node)) {
    if (!silentExpr(*c->scrutinee, f, p, shadow) || c->alternatives.empty())
      return false;
    std::unordered_set<std::string> covered;
    for (const CaseAlt& alt : c->alternatives)
      covered.insert(alt.constructor);
    auto size = p.typeSizes.find(c->alternatives.front().constructor);
    if (size == p.typeSizes.end() || covered.size() != size->second)
      return false;
    for (const CaseAlt& alt : c->alternatives) {
      const std::size_t before = shadow.size();
      for (const std::string& v : alt.variables)
        shadow.push_back(v);
      bool quiet = silentExpr(*alt.body, f, p, shadow);
      shadow.resize(before);
      if (!quiet)
        return false;
    }
    return true;
  }
  if (const auto* call = std::get_if<ConstructorCall>(&e.node)) {
    if (!p.tags.count(call->name))
      return false;
    for (const ExprPtr& a : call->arguments)
      if (!silentExpr(*a, f, p, shadow))
        return false;
    return true;
  }
  Spine spine = spineOf(e);
  const FunctionInfo* g = knownCall(spine, p, shadow);
  if (!g || !g->silent)
    return false;
  for (const Expr* a : spine.arguments)
    if (!silentExpr(*a, f, p, shadow))
      return false;
  return true;
}

// Silence, as the greatest fixpoint over the functions the native code calls directly.
void assignSilence(Globals& p) {
  for (FunctionInfo& f : p.infos)
    f.silent = f.arity == f.def->parameters.size();
  for (bool changed = true; changed;) {
    changed = false;
    for (FunctionInfo& f : p.infos) {
      Locals shadow;
      if (f.silent && !silentExpr(*f.def->body, f, p, shadow)) {
        f.silent = false;
        changed = true;
      }
    }
  }
}

std::string number(std::int64_t value) {
  std::string text;
  appendNumber(text, value);
  return text;
}

// A local variable: a machine stack entry (slot, from the frame's base), a C integer, or a
// field of the evaluated constructor node that a slot names (field: the field's cell in that
// node, 0 for none), read in place: the slot keeps the node and so the field alive, and the code
// reads the node's index from the slot at every use, never from a C variable across anything
// that may collect.
struct Binding {
  std::string_view name;
  bool unboxed = false;
  std::int64_t slot = 0;
  std::int64_t field = 0;
  std::string cvar;
};
using Env = std::vector<Binding>; // searched from the back

const Binding* lookup(const Env& env, std::string_view name) {
  for (auto b = env.rbegin(); b != env.rend(); ++b)
    if (b->name == name)
      return &*b;
  return nullptr;
}

// The native code of one function: its entry (called from the interpreter's stub, parameters
// on the stack, the result a graph), its worker (called from native code, the result as its
// mode says) or, for a function of an Int, Char or enumeration result, its value entry (called
// from the runtime with the entry's parameters, which it pops, the result as the worker's).
enum class Variant { Entry, Worker, Value };

class FunctionGen {
public:
  FunctionGen(const Globals& p, const FunctionInfo& self, Variant variant,
              std::vector<FailureSites::Site>& sites)
      : p_(p), self_(boxedIf(self, variant == Variant::Value)), worker_(variant != Variant::Entry),
        value_(variant == Variant::Value), sites_(sites), owner_(self.def) {}

  std::string generate() {
    const std::size_t n = self_.arity;
    Env env;
    std::int64_t boxedRank = 0;
    std::vector<std::int64_t> slots(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (worker_ && self_.unbox[i])
        slots[i] = 0;
      else
        slots[i] = worker_ ? -1 - boxedRank++ : -1 - static_cast<std::int64_t>(i);
    }
    boxed_ = boxedRank;
    paramSlots_ = slots;
    // Bind from the last parameter to the first, so that the first of equal names is found.
    for (std::size_t i = n; i-- > 0;) {
      Binding b;
      b.name = self_.def->parameters[i];
      if (worker_ && self_.unbox[i]) {
        b.unboxed = true;
        b.cvar = "u" + number(static_cast<std::int64_t>(i));
      } else {
        b.slot = slots[i];
      }
      env.push_back(b);
    }
    std::string head;
    if (worker_) {
      head = std::string(value_ ? "static int zo_value_" : "static int zo_work_") +
             number(static_cast<std::int64_t>(self_.native)) + "(";
      bool any = false;
      for (std::size_t i = 0; i < n; ++i)
        if (self_.unbox[i]) {
          head += any ? ", int u" : "int u";
          head += number(static_cast<std::int64_t>(i));
          any = true;
        }
      head += any ? ")" : "void)";
    } else {
      head = "static void zo_entry_" + number(static_cast<std::int64_t>(self_.native)) + "(void)";
    }
    declaration_ = head + ";\n";
    const std::string enter =
        "zo_enter(" + site(FailureSites::Kind::entry, self_.def->nameSpan) + ");";
    const Binding* first = evaluatedFirst(env);
    if (!first)
      line(enter);
    else
      evaluatedOnEntry_ = slot(first->slot);
    line("int base = nextStack;");
    line("top:;");
    Want want = bodyWant();
    std::string result = gen(*self_.def->body, env, want, true);
    epilogue(want, result);
    if (!first)
      return head + " {\n" + body_ + "}\n\n";
    // A body that starts by evaluating a parameter: the evaluation, which may nest as deep as
    // the data (a list under n filters, n deep), runs in a first part that keeps nothing across
    // its calls (its frame is the return address and a word of alignment), and the rest is
    // called in tail position, told whether the value is on top.
    const std::string name = head.substr(head.find("zo_"), head.find('(') - head.find("zo_"));
    const std::string rest = head.substr(0, head.find('(')) + "_rest(int evaluated)";
    declaration_ += "__attribute__((noinline)) " + rest + ";\n";
    const std::string back = number(-first->slot);
    const std::string at = "stack[nextStack - " + back + "]";
    const std::string ret = worker_ ? "return " : "";
    std::string front = head + " {\n  " + enter + "\n  int t = zo_resolve(" + at + ");\n";
    front += "  if (heap[t] != zoApp && heap[t] != zoGlb) {\n    " + at + " = t;\n    " + ret +
             name + "_rest(0);\n" + (worker_ ? "" : "    return;\n") + "  }\n";
    front += "  zo_evaluateApplication(t);\n  " + ret + name + "_rest(1);\n}\n\n";
    return front + rest + " {\n  if (evaluated) {\n    int t = zo_resolve(stack[--nextStack]);\n" +
           "    stack[nextStack - " + back + "] = t;\n  }\n" + body_ + "}\n\n";
  }

  const std::string& declaration() const { return declaration_; }

private:
  static FunctionInfo boxedIf(FunctionInfo f, bool boxed) {
    if (boxed)
      f.unbox.assign(f.arity, false);
    return f;
  }

  // The parameter whose evaluation the body starts with (the scrutinee of a case at its top),
  // in an entry or a value entry, or null. Those two are called through a pointer, by the
  // evaluation of a node (the deep nesting of lazy data); a worker is called by native code,
  // which it is often inlined into, whole.
  const Binding* evaluatedFirst(const Env& env) const {
    if (worker_ && !value_)
      return nullptr;
    const auto* c = std::get_if<CaseExpr>(&self_.def->body->node);
    const auto* var = c ? std::get_if<VarExpr>(&c->scrutinee->node) : nullptr;
    const Binding* b = var ? lookup(env, var->name) : nullptr;
    return b && !b->unboxed && b->field == 0 && b->slot < 0 && mayKeepValue(var->name) ? b
                                                                                       : nullptr;
  }

  // Whether the slot of a variable of this function's body may be overwritten by the value its
  // evaluation gives: the variable's other uses then read that value without evaluating again,
  // which is right unless the node may be one the machine evaluates afresh at every use
  // (Globals::effectsRepeat) and the variable has another use. Not in an inlined body, whose
  // parameters may share a slot.
  bool mayKeepValue(std::string_view name) const {
    return !p_.effectsRepeat || (inlined_ == 0 && occurrences(*self_.def->body, name) == 1);
  }
  static std::size_t occurrences(const Expr& e, std::string_view name) {
    return std::visit(
        Overloaded{
            [&](const VarExpr& var) { return std::size_t{var.name == name ? 1u : 0u}; },
            [&](const AppExpr& app) {
              return occurrences(*app.function, name) + occurrences(*app.argument, name);
            },
            [&](const OpExpr& op) { return occurrences(*op.left, name) + occurrences(*op.right, name); },
            [&](const ConstructorCall& call) {
              std::size_t n = 0;
              for (const ExprPtr& a : call.arguments)
                n += occurrences(*a, name);
              return n;
            },
            [&](const CaseExpr& c) {
              std::size_t n = occurrences(*c.scrutinee, name);
              for (const CaseAlt& alt : c.alternatives)
                n += occurrences(*alt.body, name);
              return n;
            },
            [](const auto&) { return std::size_t{0}; },
        },
        e.node);
  }

  Want bodyWant() const {
    if (!worker_)
      return Want::Lazy;
    switch (self_.mode) {
    case Mode::Int:
      return Want::Int;
    case Mode::Tag:
      return Want::Tag;
    case Mode::Node:
      return Want::Whnf;
    }
    return Want::Whnf;
  }

  // The return from the function with result (a C integer, or the node on top).
  void epilogue(Want want, const std::string& result) {
    if (!worker_) {
      line("stack[base] = stack[nextStack - 1];");
      line("nextStack = base + 1;");
      line("return;");
      return;
    }
    if (want == Want::Whnf) {
      std::string r = fresh();
      line("int " + r + " = stack[nextStack - 1];");
      line("nextStack = base - " + number(boxed_) + ";");
      line("return " + r + ";");
    } else {
      line("nextStack = base - " + number(boxed_) + ";");
      line("return " + result + ";");
    }
  }

  // The number of a new failure site, in the definition whose code is being generated.
  std::string site(FailureSites::Kind kind, Span span) {
    sites_.push_back({kind, span, owner_->name});
    return number(static_cast<std::int64_t>(sites_.size() - 1));
  }

  void line(const std::string& text) {
    body_.append(indent_ * 2 + 2, ' ');
    body_ += text;
    body_ += '\n';
  }
  std::string fresh() { return "t" + number(temps_++); }
  std::string slot(std::int64_t k) const {
    if (k == 0)
      return "stack[base]";
    return k < 0 ? "stack[base - " + number(-k) + "]" : "stack[base + " + number(k) + "]";
  }
  std::string slotIndex(std::int64_t k) const {
    if (k == 0)
      return "base";
    return k < 0 ? "base - " + number(-k) : "base + " + number(k);
  }

  // A node just pushed that may still need evaluation, adapted to want.
  std::string adaptLazy(Want want) {
    switch (want) {
    case Want::Lazy:
      return {};
    case Want::Whnf:
      line("zo_whnf();");
      return {};
    case Want::Int:
    case Want::Tag: {
      std::string t = fresh();
      line("int " + t + " = zo_popValue();");
      --depth_;
      return t;
    }
    }
    return {};
  }

  // A C integer adapted to want: boxed as a number (isTag: as a constructor without fields).
  std::string adaptInt(Want want, const std::string& value, bool isTag) {
    if (want == Want::Int || want == Want::Tag)
      return value;
    line(std::string(isTag ? "zo_pushTag(" : "zo_pushNum(") + value + ");");
    ++depth_;
    return {};
  }

  std::string gen(const Expr& e, const Env& env, Want want, bool tail) {
    return std::visit(
        Overloaded{
            [&](const NumExpr& num) { return literal(num.value, false, want); },
            [&](const CharExpr& chr) {
              return literal(static_cast<signed char>(chr.value), true, want);
            },
            [&](const VarExpr& var) {
              if (lookup(env, var.name) || var.name == "getProgArgs")
                return variable(var.name, env, want);
              return application(e, env, want, tail);
            },
            [&](const OpExpr& op) { return operation(op, e.span, env, want); },
            [&](const ConstructorCall& call) { return construct(call, env, want); },
            [&](const CaseExpr& c) { return caseOf(c, e.span, env, want, tail); },
            [&](const AppExpr&) { return application(e, env, want, tail); },
        },
        e.node);
  }

  std::string literal(std::int64_t value, bool character, Want want) {
    if (want == Want::Int || want == Want::Tag)
      return value < 0 ? "(" + number(value) + ")" : number(value);
    line(std::string(character ? "zo_pushChr(" : "zo_pushNum(") + number(value) + ");");
    ++depth_;
    return {};
  }

  std::string variable(const std::string& name, const Env& env, Want want) {
    const Binding* b = lookup(env, name);
    if (!b) { // getProgArgs
      line("zo_getRuntime();");
      ++depth_;
      return adaptLazy(want == Want::Lazy ? Want::Lazy : want);
    }
    if (b->unboxed)
      return adaptInt(want, b->cvar, false);
    if (b->field != 0) {
      const std::string cell = "heap[" + slot(b->slot) + " + " + number(b->field) + "]";
      if (want == Want::Int || want == Want::Tag) {
        // Evaluated as the default code evaluates the field's node; the field keeps naming it,
        // and its value stays known in the code that this evaluation runs before.
        if (const std::string* known = knownValue(*b))
          return *known;
        std::string a = fresh();
        std::string t = fresh();
        line("int " + a + " = zo_resolve(" + cell + ");");
        line("if (heap[" + a + "] == zoApp || heap[" + a + "] == zoGlb) { zo_push(" + a +
             "); zo_evaluate(); " + a + " = stack[--nextStack]; }");
        line("int " + t + " = heap[" + a + " + 1];");
        if (!p_.effectsRepeat)
          known_.push_back({b->slot, b->field, t});
        return t;
      }
      line("zo_push(" + cell + ");");
      ++depth_;
      return adaptLazy(want);
    }
    if (want == Want::Int || want == Want::Tag) {
      // As a field's: evaluated once, its value known in the code that follows.
      if (const std::string* known = knownValue(*b))
        return *known;
      std::string t = fresh();
      if (p_.effectsRepeat) {
        line("int " + t + " = zo_valueAgain(" + slotIndex(b->slot) + ");");
        return t;
      }
      line("int " + t + " = zo_valueAt(" + slotIndex(b->slot) + ");");
      known_.push_back({b->slot, 0, t});
      return t;
    }
    line("zo_push(" + slot(b->slot) + ");");
    ++depth_;
    return adaptLazy(want);
  }

  // The C variable that holds the value of a slot's or a field's node, when the code generated
  // so far has evaluated it where it is in scope.
  const std::string* knownValue(const Binding& b) const {
    for (const KnownField& k : known_)
      if (k.slot == b.slot && k.field == b.field)
        return &k.value;
    return nullptr;
  }

  std::string operation(const OpExpr& op, Span span, const Env& env, Want want) {
    const bool comparison = isComparison(op.op);
    if (!comparison && !isArithmetic(op.op))
      throw Unsupported{"operator " + op.op};
    std::string y = gen(*op.right, env, Want::Int, false);
    std::string x = gen(*op.left, env, Want::Int, false);
    std::string t = fresh();
    if (comparison) {
      std::string c = op.op == "=" ? "==" : op.op;
      line("int " + t + " = " + x + " " + c + " " + y + " ? 0 : 1;");
      return adaptInt(want, t, true);
    }
    if (op.op == "/") {
      line("if (" + y + " == 0 || (" + x + " == -2147483647 - 1 && " + y +
           " == -1)) zo_divisionFailed(" + y + ", " + site(FailureSites::Kind::division, span) +
           ");");
      line("int " + t + " = " + x + " / " + y + ";");
    } else {
      line("int " + t + " = (int)((unsigned)" + x + " " + op.op + " (unsigned)" + y + ");");
    }
    return adaptInt(want, t, false);
  }

  std::int32_t tagOf(const std::string& name) const {
    auto found = p_.tags.find(name);
    if (found == p_.tags.end())
      throw Unsupported{"constructor " + name};
    return found->second;
  }

  std::string construct(const ConstructorCall& call, const Env& env, Want want) {
    const std::int32_t tag = tagOf(call.name);
    if (want == Want::Tag && call.arguments.empty())
      return number(tag);
    const std::size_t m = call.arguments.size();
    if (m > 0 && p_.workers && (want == Want::Lazy || want == Want::Whnf)) {
      Graph graph;
      build(graph, graph.constructor(call, env, *this));
      return {};
    }
    for (std::size_t k = m; k-- > 0;)
      gen(*call.arguments[k], env, Want::Lazy, false);
    line("zo_pack(" + number(tag) + ", " + number(static_cast<std::int64_t>(m)) + ");");
    depth_ -= static_cast<std::int64_t>(m);
    ++depth_;
    return adaptLazy(want == Want::Lazy ? Want::Lazy : want == Want::Whnf ? Want::Lazy : want);
  }

  // A graph of new nodes (constructors, applications, numbers and characters) built in one
  // allocation. Its parts are planned in the order in which the step-by-step code would build
  // them (the last argument first, the right operand before the left): what that order
  // evaluates, it evaluates in the same order first (integers into C variables, anything else
  // pushed as a node of its own), and only then reserves the cells of all new nodes at once and
  // fills them, reading the nodes they refer to (slots, fields, what was pushed) after the
  // reservation, which may collect. An application's function and argument are resolved and a
  // constructor's fields are not, as zo_mkap and zo_pack do.
  struct Graph {
    enum class Kind { Global, Node, Number, Character, Application, Constructor };
    struct Piece {
      Kind kind;
      std::string text; // Global, Node: its index as C; Number, Character: the value
      std::int32_t tag = 0;
      std::vector<std::size_t> parts; // Application: function, argument; Constructor: fields
      std::int64_t offset = 0;
    };
    std::vector<Piece> pieces;
    std::int64_t pushedFrom = -1; // the depth before the first node pushed for it

    std::size_t add(Kind kind, std::string text) {
      pieces.push_back({kind, std::move(text), 0, {}, 0});
      return pieces.size() - 1;
    }

    std::size_t constructor(const ConstructorCall& call, const Env& env, FunctionGen& g) {
      const std::int32_t tag = g.tagOf(call.name);
      std::vector<std::size_t> fields(call.arguments.size());
      for (std::size_t k = call.arguments.size(); k-- > 0;)
        fields[k] = part(*call.arguments[k], env, g);
      std::size_t at = add(Kind::Constructor, {});
      pieces[at].tag = tag;
      pieces[at].parts = std::move(fields);
      return at;
    }

    // The application graph of a spine of at least one argument.
    std::size_t spine(const Spine& spine, const Env& env, FunctionGen& g) {
      std::vector<std::size_t> arguments(spine.arguments.size());
      for (std::size_t i = spine.arguments.size(); i-- > 0;)
        arguments[i] = part(*spine.arguments[i], env, g);
      std::size_t f;
      const std::string* name = headName(spine);
      if (name && !lookup(env, *name) && *name != "getProgArgs") {
        if (auto known = g.p_.functions.find(*name); known != g.p_.functions.end())
          // A constant's node may be updated into an indirection: resolved as zo_mkap does.
          f = add(g.p_.infos[known->second].def->parameters.empty() ? Kind::Node : Kind::Global,
                  number(3 * g.p_.infos[known->second].global));
        else if (auto cf = g.p_.cfunctions.find(*name); cf != g.p_.cfunctions.end())
          f = add(Kind::Global, number(3 * cf->second.global));
        else
          throw Unsupported{"name " + *name};
      } else {
        f = part(*spine.head, env, g);
      }
      for (std::size_t argument : arguments) {
        std::size_t at = add(Kind::Application, {});
        pieces[at].parts = {f, argument};
        f = at;
      }
      return f;
    }

    // A part of the graph, as gen would push it lazily (not in tail position).
    std::size_t part(const Expr& e, const Env& env, FunctionGen& g) {
      if (const auto* num = std::get_if<NumExpr>(&e.node))
        return add(Kind::Number, g.literal(num->value, false, Want::Int));
      if (const auto* chr = std::get_if<CharExpr>(&e.node))
        return add(Kind::Character, g.literal(static_cast<signed char>(chr->value), true, Want::Int));
      if (const auto* var = std::get_if<VarExpr>(&e.node)) {
        if (const Binding* b = lookup(env, var->name))
          return b->unboxed ? add(Kind::Number, b->cvar) : add(Kind::Node, g.nodeOf(e, env));
        // A function short of arguments is its global, as buildSpine pushes it (no constant:
        // its node may be an indirection, and gen may compute its value).
        if (auto known = g.p_.functions.find(var->name);
            known != g.p_.functions.end() && g.p_.infos[known->second].arity != 0 &&
            !g.p_.infos[known->second].def->parameters.empty())
          return add(Kind::Global, number(3 * g.p_.infos[known->second].global));
        if (auto cf = g.p_.cfunctions.find(var->name);
            cf != g.p_.cfunctions.end() && cf->second.arity != 0)
          return add(Kind::Global, number(3 * cf->second.global));
      }
      if (const auto* op = std::get_if<OpExpr>(&e.node); op && isArithmetic(op->op))
        return add(Kind::Number, g.gen(e, env, Want::Int, false));
      if (const auto* call = std::get_if<ConstructorCall>(&e.node); call && !call->arguments.empty())
        return constructor(*call, env, g);
      if (std::holds_alternative<AppExpr>(e.node)) {
        Spine s = spineOf(e);
        const std::string* name = headName(s);
        if (name && !lookup(env, *name) && *name != "getProgArgs") {
          if (auto known = g.p_.functions.find(*name); known != g.p_.functions.end()) {
            const FunctionInfo& f = g.p_.infos[known->second];
            // A lazy call computed at once, as application does.
            if (f.arity == s.arguments.size() && g.p_.workers && f.mode == Mode::Int &&
                g.safeCall(f, s, env))
              return add(f.character ? Kind::Character : Kind::Number,
                         g.callWorker(f, s, env, Want::Int));
          }
        }
        return spine(s, env, g);
      }
      // Anything else pushed as the step-by-step code pushes it.
      g.gen(e, env, Want::Lazy, false);
      if (pushedFrom < 0)
        pushedFrom = g.depth_ - 1;
      return add(Kind::Node, g.slot(g.depth_ - 1));
    }
  };

  // The graph's nodes built, the nodes pushed for it popped, and its root (which is new) pushed.
  void build(Graph& graph, std::size_t root) {
    std::int64_t cells = 0, smallest = 0;
    for (Graph::Piece& piece : graph.pieces) {
      piece.offset = cells;
      std::int64_t size = 0;
      switch (piece.kind) {
      case Graph::Kind::Global:
      case Graph::Kind::Node:
        break;
      case Graph::Kind::Number:
      case Graph::Kind::Character:
        size = 2;
        break;
      case Graph::Kind::Application:
        size = 3;
        break;
      case Graph::Kind::Constructor:
        size = 3 + static_cast<std::int64_t>(piece.parts.size());
        break;
      }
      cells += size;
      if (size != 0 && (smallest == 0 || size < smallest))
        smallest = size;
    }
    const std::string a = fresh();
    const auto at = [&](std::int64_t offset) {
      return offset == 0 ? a : a + " + " + number(offset);
    };
    const auto node = [&](std::size_t k, bool resolved) {
      const Graph::Piece& piece = graph.pieces[k];
      if (piece.kind == Graph::Kind::Global)
        return piece.text;
      if (piece.kind != Graph::Kind::Node)
        return at(piece.offset);
      return resolved ? "zo_resolve(" + piece.text + ")" : piece.text;
    };
    line("zo_reserveGraph(" + number(cells) + ", " + number(smallest) + ");");
    line("int " + a + " = nextHeap;");
    for (const Graph::Piece& piece : graph.pieces) {
      const auto cell = [&](std::int64_t k, const std::string& value) {
        return "heap[" + at(piece.offset + k) + "] = " + value + ";";
      };
      switch (piece.kind) {
      case Graph::Kind::Global:
      case Graph::Kind::Node:
        break;
      case Graph::Kind::Number:
        line(cell(0, "zoNum") + " " + cell(1, piece.text));
        break;
      case Graph::Kind::Character:
        line(cell(0, "zoChr") + " " + cell(1, "(int)(signed char)(" + piece.text + ")"));
        break;
      case Graph::Kind::Application:
        line(cell(0, "zoApp") + " " + cell(1, node(piece.parts[0], true)) + " " +
             cell(2, node(piece.parts[1], true)));
        break;
      case Graph::Kind::Constructor: {
        std::string text = cell(0, "zoCon") + " " + cell(1, number(piece.tag)) + " " +
                           cell(2, number(static_cast<std::int64_t>(piece.parts.size())));
        for (std::size_t j = 0; j < piece.parts.size(); ++j)
          text += " " + cell(3 + static_cast<std::int64_t>(j), node(piece.parts[j], false));
        line(text);
        break;
      }
      }
    }
    line("nextHeap = " + at(cells) + ";");
    if (graph.pushedFrom >= 0) {
      line("nextStack = " + slotIndex(graph.pushedFrom) + ";");
      depth_ = graph.pushedFrom;
    }
    line("zo_push(" + at(graph.pieces[root].offset) + ");");
    ++depth_;
  }

  // Whether the scrutinee can deliver its tag without a node.
  bool tagOnly(const Expr& scrutinee, const Env& env) const {
    if (const auto* op = std::get_if<OpExpr>(&scrutinee.node))
      return isComparison(op->op);
    if (const FunctionInfo* g = knownSaturated(scrutinee, env))
      return g->mode == Mode::Tag;
    return false;
  }

  const FunctionInfo* knownSaturated(const Expr& e, const Env& env) const {
    if (!std::holds_alternative<AppExpr>(e.node) && !std::holds_alternative<VarExpr>(e.node))
      return nullptr;
    Spine spine = spineOf(e);
    const std::string* name = headName(spine);
    if (!name || lookup(env, *name) || *name == "getProgArgs")
      return nullptr;
    auto found = p_.functions.find(*name);
    if (found == p_.functions.end())
      return nullptr;
    const FunctionInfo& g = p_.infos[found->second];
    return g.arity == spine.arguments.size() ? &g : nullptr;
  }

  std::string caseOf(const CaseExpr& c, Span span, const Env& env, Want want, bool tail) {
    // By tag alone when the scrutinee can deliver it so, or when it is of an enumeration.
    bool byTag = tagOnly(*c.scrutinee, env);
    bool enumeration = !c.alternatives.empty();
    for (const CaseAlt& alt : c.alternatives) {
      if (!alt.variables.empty())
        byTag = false;
      if (!p_.enumerationConstructors.count(alt.constructor))
        enumeration = false;
    }
    byTag = byTag || enumeration;
    std::string tag, node;
    // A scrutinee in a slot is evaluated in place, and the alternatives read the fields of its
    // node through the slot instead of pushing them.
    const Binding* inPlace = nullptr;
    if (const auto* var = std::get_if<VarExpr>(&c.scrutinee->node)) {
      const Binding* b = lookup(env, var->name);
      if (b && !b->unboxed && b->field == 0 && mayKeepValue(var->name))
        inPlace = b;
    }
    const bool onEntry = !evaluatedOnEntry_.empty() && !topCaseSeen_ && inPlace && !byTag &&
                         slot(inPlace->slot) == evaluatedOnEntry_;
    topCaseSeen_ = true;
    if (onEntry) {
      // Evaluated and resolved before the function's body runs (and before a self call jumps
      // back to it).
      node = fresh();
      tag = fresh();
      line("int " + node + " = " + evaluatedOnEntry_ + ";");
      line("int " + tag + " = heap[" + node + " + 1];");
      jumpsEvaluate_ = true;
    } else if (byTag) {
      tag = gen(*c.scrutinee, env, Want::Tag, false);
    } else if (inPlace) {
      node = fresh();
      tag = fresh();
      evaluateInPlace(slot(inPlace->slot), node);
      line("int " + tag + " = heap[" + node + " + 1];");
    } else {
      gen(*c.scrutinee, env, Want::Whnf, false);
      node = fresh();
      tag = fresh();
      line("int " + node + " = zo_resolve(stack[nextStack - 1]);");
      line("int " + tag + " = heap[" + node + " + 1];");
      --depth_;
    }
    const std::int64_t d0 = depth_;
    std::string result;
    if (want == Want::Int || want == Want::Tag) {
      result = fresh();
      line("int " + result + " = 0;");
    }
    // The last alternative for a constructor is the one that runs.
    std::vector<const CaseAlt*> chosen;
    std::unordered_set<std::int32_t> seen;
    for (auto alt = c.alternatives.rbegin(); alt != c.alternatives.rend(); ++alt)
      if (seen.insert(tagOf(alt->constructor)).second)
        chosen.insert(chosen.begin(), &*alt);
    line("switch (" + tag + ") {");
    for (const CaseAlt* alt : chosen) {
      line("case " + number(tagOf(alt->constructor)) + ": {");
      ++indent_;
      depth_ = d0;
      Env inner = env;
      const std::size_t n = alt->variables.size();
      if (inPlace && !byTag) {
        for (std::size_t j = n; j-- > 0;) {
          Binding b;
          b.name = alt->variables[j];
          b.slot = inPlace->slot;
          b.field = 3 + static_cast<std::int64_t>(j);
          inner.push_back(b);
        }
      } else if (!byTag) {
        line("--nextStack;");
        for (std::size_t j = n; j-- > 0;) {
          line("zo_push(heap[" + node + " + " + number(3 + static_cast<std::int64_t>(j)) + "]);");
          ++depth_;
        }
        for (std::size_t j = n; j-- > 0;) {
          Binding b;
          b.name = alt->variables[j];
          b.slot = d0 + static_cast<std::int64_t>(n - 1 - j);
          inner.push_back(b);
        }
      }
      const std::size_t knownBefore = known_.size();
      std::string value = gen(*alt->body, inner, want, tail);
      known_.resize(knownBefore); // declared in the alternative's block
      if (want == Want::Int || want == Want::Tag) {
        line(result + " = " + value + ";");
        if (depth_ != d0)
          line("nextStack = " + slotIndex(d0) + ";");
      } else if (depth_ != d0 + 1) {
        line(slot(d0) + " = stack[nextStack - 1];");
        line("nextStack = " + slotIndex(d0 + 1) + ";");
      }
      line("break;");
      --indent_;
      line("}");
    }
    line("default:");
    line("  zo_unmatched(" + tag + ", " + site(FailureSites::Kind::caseJump, span) + ");");
    line("}");
    depth_ = d0 + (want == Want::Int || want == Want::Tag ? 0 : 1);
    return result;
  }

  // An argument that needs no evaluation of its own to be a C integer: a number literal, an
  // operator (computed where it stands in any case), an integer variable, a variable whose value
  // the code has read already, a lazy call that is computed at once in any case (safeCall).
  bool staticReady(const Expr& e, const Env& env) const {
    if (std::holds_alternative<NumExpr>(e.node) || std::holds_alternative<OpExpr>(e.node))
      return true;
    if (const auto* var = std::get_if<VarExpr>(&e.node)) {
      const Binding* b = lookup(env, var->name);
      if (b)
        return b->unboxed || knownValue(*b);
    }
    if (const FunctionInfo* g = knownSaturated(e, env))
      return p_.workers && g->mode == Mode::Int && !g->character && g->arity > 0 &&
             safeCall(*g, spineOf(e), env);
    return false;
  }

  std::string application(const Expr& e, const Env& env, Want want, bool tail) {
    Spine spine = spineOf(e);
    const std::string* name = headName(spine);
    if (name && !lookup(env, *name) && *name != "getProgArgs") {
      auto f = p_.functions.find(*name);
      if (f != p_.functions.end()) {
        const FunctionInfo& g = p_.infos[f->second];
        if (g.arity == spine.arguments.size()) {
          if (tail && g.def == self_.def && (worker_ || want == Want::Lazy) &&
              (p_.workers || want == Want::Lazy))
            return selfCall(spine, env, want);
          if (tail && g.component == self_.component && inlined_ == 0 &&
              size(*g.def->body) <= inlineLimit)
            return inlineCall(g, spine, env, want);
          if (p_.workers && want != Want::Lazy && (!tail || g.component != self_.component) &&
              ((want == Want::Int && g.mode == Mode::Int) ||
               (want == Want::Tag && g.mode == Mode::Tag) || want == Want::Whnf))
            return callWorker(g, spine, env, want);
          // An entry's result is evaluated right after it returns: a tail call that cannot come
          // back to this function is evaluated here, without the graph and its update.
          if (p_.workers && want == Want::Lazy && tail && !worker_ &&
              g.component != self_.component && g.tailValue)
            return callWorker(g, spine, env, Want::Whnf);
          // A lazy call whose evaluation surely ends without a failure or an effect, on
          // arguments that are values already, and takes a few steps: its value instead of its
          // graph (nothing observable tells them apart, and the value is smaller).
          if (p_.workers && want == Want::Lazy && g.mode == Mode::Int && safeCall(g, spine, env))
            return callWorker(g, spine, env, Want::Whnf);
        }
      } else if (auto cf = p_.cfunctions.find(*name); cf != p_.cfunctions.end()) {
        if (want != Want::Lazy && cf->second.arity == spine.arguments.size()) {
          for (std::size_t i = spine.arguments.size(); i-- > 0;)
            gen(*spine.arguments[i], env, Want::Lazy, false);
          line("cfunction_" + *name + "();");
          depth_ -= static_cast<std::int64_t>(spine.arguments.size());
          ++depth_;
          return adaptLazy(want == Want::Whnf ? Want::Lazy : want);
        }
      } else {
        throw Unsupported{"name " + *name};
      }
    }
    if (want != Want::Lazy && !spine.arguments.empty()) {
      for (std::size_t i = spine.arguments.size(); i-- > 0;)
        gen(*spine.arguments[i], env, Want::Lazy, false);
      pushHead(spine, env);
      if (!tail && (want == Want::Int || want == Want::Tag)) {
        // Not in tail position: a tail call that may come back here must return its graph to
        // the unwinding loop, which a value entry does not.
        std::string t = fresh();
        line("int " + t + " = zo_callValue(" +
             number(static_cast<std::int64_t>(spine.arguments.size())) + ");");
        depth_ -= static_cast<std::int64_t>(spine.arguments.size()) + 1;
        return t;
      }
      line("zo_call(" + number(static_cast<std::int64_t>(spine.arguments.size())) + ");");
      depth_ -= static_cast<std::int64_t>(spine.arguments.size());
      return adaptLazy(want == Want::Whnf ? Want::Lazy : want);
    }
    buildSpine(spine, env);
    return adaptLazy(want);
  }

  // A tail call of a small function that may call this one back, inlined: the arguments are
  // built as for the call (the last first), bound to the callee's parameters, and its body
  // follows in tail position, where calls of this function become jumps. Once deep only.
  static constexpr std::size_t inlineLimit = 48;
  static std::size_t size(const Expr& e) {
    return std::visit(Overloaded{
                          [](const AppExpr& app) { return 1 + size(*app.function) + size(*app.argument); },
                          [](const OpExpr& op) { return 1 + size(*op.left) + size(*op.right); },
                          [](const ConstructorCall& call) {
                            std::size_t n = 1;
                            for (const ExprPtr& a : call.arguments)
                              n += size(*a);
                            return n;
                          },
                          [](const CaseExpr& c) {
                            std::size_t n = 1 + size(*c.scrutinee);
                            for (const CaseAlt& alt : c.alternatives)
                              n += 1 + size(*alt.body);
                            return n;
                          },
                          [](const auto&) { return std::size_t{1}; },
                      },
                      e.node);
  }

  std::string inlineCall(const FunctionInfo& g, const Spine& spine, const Env& env, Want want) {
    const std::int64_t regionStart = depth_;
    const std::size_t n = spine.arguments.size();
    std::vector<Binding> bindings(n);
    for (std::size_t i = n; i-- > 0;) {
      const Expr& a = *spine.arguments[i];
      const auto* var = std::get_if<VarExpr>(&a.node);
      const auto* op = std::get_if<OpExpr>(&a.node);
      if (const Binding* b = var ? lookup(env, var->name) : nullptr) {
        bindings[i] = *b;
      } else if (std::holds_alternative<NumExpr>(a.node) || (op && isArithmetic(op->op))) {
        bindings[i].unboxed = true;
        bindings[i].cvar = gen(a, env, Want::Int, false);
      } else {
        gen(a, env, Want::Lazy, false);
        bindings[i].slot = depth_ - 1;
      }
    }
    Env inner;
    for (std::size_t i = n; i-- > 0;) {
      bindings[i].name = g.def->parameters[i];
      inner.push_back(bindings[i]);
    }
    ++inlined_;
    // The inlined body's slots are taken again after it: what it learns about their fields
    // ends with it.
    const std::size_t knownBefore = known_.size();
    const FunDef* const caller = owner_;
    owner_ = g.def;
    std::string result = gen(*g.def->body, inner, want, true);
    known_.resize(knownBefore);
    owner_ = caller;
    --inlined_;
    if (want == Want::Int || want == Want::Tag) {
      if (depth_ != regionStart)
        line("nextStack = " + slotIndex(regionStart) + ";");
      depth_ = regionStart;
      return result;
    }
    if (depth_ != regionStart + 1) {
      line(slot(regionStart) + " = stack[nextStack - 1];");
      line("nextStack = " + slotIndex(regionStart + 1) + ";");
    }
    depth_ = regionStart + 1;
    return {};
  }

  // The application graph, as the default code builds it: the last argument first. In one
  // allocation, except in the largest programs, whose modules stay small for the C compiler.
  void buildSpine(const Spine& spine, const Env& env) {
    if (!spine.arguments.empty() && p_.workers) {
      Graph graph;
      build(graph, graph.spine(spine, env, *this));
      return;
    }
    for (std::size_t i = spine.arguments.size(); i-- > 0;)
      gen(*spine.arguments[i], env, Want::Lazy, false);
    pushHead(spine, env);
    for (std::size_t i = 0; i < spine.arguments.size(); ++i) {
      line("zo_mkap();");
      --depth_;
    }
  }

  void pushHead(const Spine& spine, const Env& env) {
    const std::string* name = headName(spine);
    if (name && !lookup(env, *name) && *name != "getProgArgs") {
      if (auto f = p_.functions.find(*name); f != p_.functions.end()) {
        line("zo_push(" + number(3 * p_.infos[f->second].global) + ");");
        ++depth_;
        return;
      }
      if (auto cf = p_.cfunctions.find(*name); cf != p_.cfunctions.end()) {
        line("zo_push(" + number(3 * cf->second.global) + ");");
        ++depth_;
        return;
      }
      throw Unsupported{"name " + *name};
    }
    gen(*spine.head, env, Want::Lazy, false);
  }

  // The arguments of a saturated call of g, from the last to the first: integer positions as C
  // integers where they are ready, else pushed and checked at run time (a number node passes
  // its value; anything else takes the application path); the other positions pushed.
  struct Argument {
    bool pushed = false;
    bool checked = false;
    std::int64_t slot = 0;
    std::string value;
    std::string node; // a node read where it is (a slot, a field), for a tail call of itself
  };
  // A tail call of the function itself (inPlace) reads an argument that is a slot or a field
  // where it is instead of pushing it.
  std::vector<Argument> arguments(const FunctionInfo& g, const Spine& spine, const Env& env,
                                  bool inPlace = false) {
    std::vector<Argument> args(spine.arguments.size());
    // A silent function's strict integer arguments, when all its arguments are silent, are
    // computed before the call: nothing observable tells the order of silent evaluations apart.
    bool eager = p_.workers && g.silent;
    for (std::size_t i = 0; eager && i < spine.arguments.size(); ++i)
      eager = silentArgument(*spine.arguments[i], env);
    for (std::size_t i = spine.arguments.size(); i-- > 0;) {
      const Expr& a = *spine.arguments[i];
      if (g.unbox[i] && (staticReady(a, env) || (eager && g.strict[i]))) {
        args[i].value = gen(a, env, Want::Int, false);
        continue;
      }
      if (inPlace && !g.unbox[i])
        if (std::string node = nodeOf(a, env); !node.empty()) {
          args[i].node = std::move(node);
          continue;
        }
      gen(a, env, Want::Lazy, false);
      args[i].pushed = true;
      args[i].checked = g.unbox[i];
      args[i].slot = depth_ - 1;
    }
    return args;
  }

  // An argument whose evaluation is silent where it stands: a literal, an integer variable or
  // one whose value is known, an operator that cannot fail on such, a saturated call of a silent
  // function on such.
  bool silentArgument(const Expr& e, const Env& env) const {
    if (std::holds_alternative<NumExpr>(e.node) || std::holds_alternative<CharExpr>(e.node))
      return true;
    if (const auto* var = std::get_if<VarExpr>(&e.node)) {
      const Binding* b = lookup(env, var->name);
      return b && (b->unboxed || knownValue(*b));
    }
    if (const auto* op = std::get_if<OpExpr>(&e.node)) {
      if (!isComparison(op->op) && !isArithmetic(op->op))
        return false;
      if (op->op == "/") {
        const auto* divisor = std::get_if<NumExpr>(&op->right->node);
        if (!divisor || divisor->value == 0 || divisor->value == -1)
          return false;
      }
      return silentArgument(*op->left, env) && silentArgument(*op->right, env);
    }
    const FunctionInfo* g = knownSaturated(e, env);
    if (!g || !g->silent || g->mode != Mode::Int || g->arity == 0)
      return false;
    Spine spine = spineOf(e);
    for (const Expr* a : spine.arguments)
      if (!silentArgument(*a, env))
        return false;
    return true;
  }

  // The node in the cell at (a slot) evaluated where it is: its index in a new C variable
  // named node, resolved, and written back into the cell.
  void evaluateInPlace(const std::string& at, const std::string& node) {
    line("int " + node + " = zo_resolve(" + at + ");");
    line("if (heap[" + node + "] == zoApp || heap[" + node + "] == zoGlb) { " +
         "zo_evaluateApplication(" + node + "); " + node + " = zo_resolve(stack[--nextStack]); }");
    line(at + " = " + node + ";");
  }

  // The node of a variable bound to a slot or a field, as C, read where it is; empty for
  // anything else.
  std::string nodeOf(const Expr& e, const Env& env) const {
    const auto* var = std::get_if<VarExpr>(&e.node);
    const Binding* b = var ? lookup(env, var->name) : nullptr;
    if (!b || b->unboxed)
      return {};
    if (b->field != 0)
      return "heap[" + slot(b->slot) + " + " + number(b->field) + "]";
    return slot(b->slot);
  }

  // The condition under which every checked argument is a number, and the code that reads them
  // and moves the others together (for the worker); empty if none is checked.
  std::string checks(const std::vector<Argument>& args) {
    std::string condition;
    for (const Argument& a : args)
      if (a.checked) {
        if (!condition.empty())
          condition += " && ";
        condition += "heap[zo_resolve(" + slot(a.slot) + ")] == zoNum";
      }
    return condition;
  }

  void readChecked(std::vector<Argument>& args, std::int64_t regionStart) {
    std::int64_t to = regionStart;
    // Pushed from the last argument to the first: the region holds them in that order.
    for (std::size_t i = args.size(); i-- > 0;) {
      Argument& a = args[i];
      if (!a.pushed)
        continue;
      if (a.checked) {
        a.value = fresh();
        line("int " + a.value + " = heap[zo_resolve(" + slot(a.slot) + ") + 1];");
      }
    }
    for (std::size_t i = args.size(); i-- > 0;) {
      const Argument& a = args[i];
      if (!a.pushed || a.checked)
        continue;
      if (a.slot != to)
        line(slot(to) + " = " + slot(a.slot) + ";");
      ++to;
    }
    line("nextStack = " + slotIndex(to) + ";");
  }

  std::string workerCall(const FunctionInfo& g, const std::vector<Argument>& args) const {
    std::string call = "zo_work_" + number(static_cast<std::int64_t>(g.native)) + "(";
    bool any = false;
    for (std::size_t i = 0; i < args.size(); ++i)
      if (g.unbox[i]) {
        call += any ? ", " : "";
        call += args[i].value;
        any = true;
      }
    return call + ")";
  }

  // The application of g to the arguments as the graph the default code builds, evaluated as
  // want says; leaves result (a C integer) or the node in result's variable.
  void applicationPath(const FunctionInfo& g, const std::vector<Argument>& args, Want want,
                       const std::string& result) {
    for (std::size_t i = args.size(); i-- > 0;) {
      if (args[i].pushed)
        line("zo_push(" + slot(args[i].slot) + ");");
      else if (!args[i].node.empty())
        line("zo_push(" + args[i].node + ");");
      else
        line("zo_pushNum(" + args[i].value + ");");
    }
    line("zo_push(" + number(3 * g.global) + ");");
    line("zo_apply(" + number(static_cast<std::int64_t>(args.size())) + ");");
    if (want == Want::Int || want == Want::Tag) {
      line(result + " = zo_popValue();");
    } else {
      line("zo_whnf();");
      line(result + " = stack[--nextStack];");
    }
  }

  std::string callWorker(const FunctionInfo& g, const Spine& spine, const Env& env, Want want) {
    const std::int64_t regionStart = depth_;
    std::vector<Argument> args = arguments(g, spine, env);
    std::string condition = checks(args);
    std::string r = fresh();
    const bool tagged = g.mode == Mode::Tag && want == Want::Whnf;
    const bool boxed = g.mode == Mode::Int && want == Want::Whnf;
    if (condition.empty()) {
      line("int " + r + " = " + workerCall(g, args) + ";");
    } else {
      line("int " + r + ";");
      line("if (" + condition + ") {");
      ++indent_;
      readChecked(args, regionStart);
      line(r + " = " + workerCall(g, args) + ";");
      --indent_;
      line("} else {");
      ++indent_;
      applicationPath(g, args, tagged ? Want::Tag : boxed ? Want::Int : want, r);
      line("nextStack = " + slotIndex(regionStart) + ";");
      --indent_;
      line("}");
    }
    depth_ = regionStart;
    if (want == Want::Int || want == Want::Tag)
      return r;
    line(std::string(tagged  ? "zo_pushTag("
                     : !boxed  ? "zo_push("
                     : g.character ? "zo_pushChr("
                                   : "zo_pushNum(") +
         r + ");");
    ++depth_;
    return {};
  }

  // Whether the saturated call of g in spine surely ends, without a failure or an effect, in a
  // few steps: its arguments are values already (literals, computed operators, integer
  // variables) and g's body, with them, uses only operators that cannot fail, cases of
  // comparisons, and calls of such functions, a few levels deep.
  struct Known {
    std::string_view name;
    bool literal = false;
    std::int64_t value = 0;
  };
  bool safeCall(const FunctionInfo& g, const Spine& spine, const Env& env) const {
    std::vector<Known> known(g.arity);
    for (std::size_t i = 0; i < g.arity; ++i) {
      const Expr& a = *spine.arguments[i];
      if (!staticReady(a, env) && !std::holds_alternative<CharExpr>(a.node))
        return false;
      known[i].name = g.def->parameters[i];
      if (const auto* num = std::get_if<NumExpr>(&a.node)) {
        known[i].literal = true;
        known[i].value = num->value;
      }
    }
    int budget = safeBudget;
    return safeBody(*g.def->body, known, 0, budget);
  }
  static constexpr int safeBudget = 64;
  static constexpr int safeDepth = 4;

  // Scope: the parameters of the function whose body e is (the first of equal names counts).
  bool safeBody(const Expr& e, const std::vector<Known>& scope, int depth, int& budget) const {
    if (--budget < 0)
      return false;
    const auto find = [&](std::string_view name) -> const Known* {
      for (const Known& k : scope)
        if (k.name == name)
          return &k;
      return nullptr;
    };
    if (std::holds_alternative<NumExpr>(e.node) || std::holds_alternative<CharExpr>(e.node))
      return true;
    if (const auto* var = std::get_if<VarExpr>(&e.node)) {
      if (find(var->name))
        return true;
      return false; // a constant or a function: its evaluation is not known here
    }
    if (const auto* op = std::get_if<OpExpr>(&e.node)) {
      if (!isComparison(op->op) && !isArithmetic(op->op))
        return false;
      if (op->op == "/") {
        std::optional<std::int64_t> divisor;
        if (const auto* num = std::get_if<NumExpr>(&op->right->node))
          divisor = num->value;
        else if (const auto* v = std::get_if<VarExpr>(&op->right->node))
          if (const Known* k = find(v->name); k && k->literal)
            divisor = k->value;
        if (!divisor || *divisor == 0 || *divisor == -1)
          return false;
      }
      return safeBody(*op->left, scope, depth, budget) &&
             safeBody(*op->right, scope, depth, budget);
    }
    if (const auto* c = std::get_if<CaseExpr>(&e.node)) {
      const auto* op = std::get_if<OpExpr>(&c->scrutinee->node);
      if (!op || !isComparison(op->op) || !safeBody(*c->scrutinee, scope, depth, budget))
        return false;
      bool sawTrue = false, sawFalse = false;
      for (const CaseAlt& alt : c->alternatives) {
        auto tag = p_.tags.find(alt.constructor);
        if (!alt.variables.empty() || tag == p_.tags.end())
          return false;
        sawTrue = sawTrue || tag->second == 0;
        sawFalse = sawFalse || tag->second == 1;
        if (!safeBody(*alt.body, scope, depth, budget))
          return false;
      }
      return sawTrue && sawFalse;
    }
    if (std::holds_alternative<AppExpr>(e.node)) {
      Spine spine = spineOf(e);
      const std::string* name = headName(spine);
      if (!name || find(*name) || depth >= safeDepth)
        return false;
      auto f = p_.functions.find(*name);
      if (f == p_.functions.end())
        return false;
      const FunctionInfo& h = p_.infos[f->second];
      if (h.arity != spine.arguments.size() || h.mode != Mode::Int)
        return false;
      std::vector<Known> inner(h.arity);
      for (std::size_t i = 0; i < h.arity; ++i) {
        const Expr& a = *spine.arguments[i];
        if (!safeBody(a, scope, depth, budget))
          return false;
        inner[i].name = h.def->parameters[i];
        if (const auto* num = std::get_if<NumExpr>(&a.node)) {
          inner[i].literal = true;
          inner[i].value = num->value;
        } else if (const auto* v = std::get_if<VarExpr>(&a.node)) {
          if (const Known* k = find(v->name))
            inner[i] = Known{h.def->parameters[i], k->literal, k->value};
        }
      }
      return safeBody(*h.def->body, inner, depth + 1, budget);
    }
    return false;
  }

  // A tail call of the function itself: the new arguments replace the parameters and the code
  // starts again.
  std::string selfCall(const Spine& spine, const Env& env, Want want) {
    const std::int64_t regionStart = depth_;
    std::vector<Argument> args;
    if (worker_) {
      args = arguments(self_, spine, env, true);
    } else {
      args.resize(spine.arguments.size());
      for (std::size_t i = spine.arguments.size(); i-- > 0;) {
        if (const std::string node = nodeOf(*spine.arguments[i], env); !node.empty()) {
          args[i].node = node;
          continue;
        }
        gen(*spine.arguments[i], env, Want::Lazy, false);
        args[i].pushed = true;
        args[i].slot = depth_ - 1;
      }
    }
    std::string condition = checks(args);
    if (!condition.empty()) {
      line("if (!(" + condition + ")) {");
      ++indent_;
      std::string r = fresh();
      line("int " + r + ";");
      applicationPath(self_, args, want, r);
      if (want == Want::Whnf) {
        line("nextStack = base - " + number(boxed_) + ";");
        line("return " + r + ";");
      } else {
        line("nextStack = base - " + number(boxed_) + ";");
        line("return " + r + ";");
      }
      --indent_;
      line("}");
    }
    for (std::size_t i = args.size(); i-- > 0;)
      if (args[i].checked) {
        args[i].value = fresh();
        line("int " + args[i].value + " = heap[zo_resolve(" + slot(args[i].slot) + ") + 1];");
      }
    // The nodes read where they are, all before the parameters they may be read from change.
    for (Argument& a : args)
      if (!a.node.empty()) {
        std::string t = fresh();
        line("int " + t + " = " + a.node + ";");
        a.node = t;
      }
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (worker_ && self_.unbox[i])
        line("u" + number(static_cast<std::int64_t>(i)) + " = " + args[i].value + ";");
      else
        line(slot(paramSlots_[i]) + " = " +
             (args[i].node.empty() ? slot(args[i].slot) : args[i].node) + ";");
    }
    if (!worker_ && !args.empty()) {
      // The root no longer stands for the first call's arguments: it keeps none of them alive.
      // Evaluated again before its update (a cycle), it unwinds without end, as the default
      // code's chain of updated roots would.
      const std::string root = slot(-1 - static_cast<std::int64_t>(args.size()));
      line("if (heap[" + root + "] == zoApp) heap[" + root + " + 1] = heap[" + root + " + 2] = " +
           root + ";");
    }
    line("nextStack = base;");
    if (jumpsEvaluate_) {
      line("{");
      evaluateInPlace(evaluatedOnEntry_, "t");
      line("}");
    }
    line("goto top;");
    depth_ = regionStart + (want == Want::Int || want == Want::Tag ? 0 : 1);
    return want == Want::Int || want == Want::Tag ? "0" : "";
  }

  const Globals& p_;
  const FunctionInfo self_;
  bool worker_;
  bool value_;
  std::vector<FailureSites::Site>& sites_;
  const FunDef* owner_;
  std::int64_t boxed_ = 0;
  std::vector<std::int64_t> paramSlots_;
  std::string body_, declaration_;
  std::int64_t depth_ = 0;
  int temps_ = 0;
  // The fields and slots (field 0) whose values the code generated so far has read into C
  // variables that are in scope at the current point.
  struct KnownField {
    std::int64_t slot;
    std::int64_t field;
    std::string value;
  };
  std::vector<KnownField> known_;
  // The slot of the parameter evaluated before the body runs (an entry's first part), whether
  // the body's first case has been generated, and whether it reads that slot as a value, so
  // that a self call evaluates it before it jumps back.
  std::string evaluatedOnEntry_;
  bool topCaseSeen_ = false;
  bool jumpsEvaluate_ = false;
  int indent_ = 0;
  int inlined_ = 0;
};

// Piece of the module: one C function's wrapper, exactly as the default module writes it.
void appendWrapper(std::string& out, const CFunDef& cfunction) {
  const std::size_t n = cfunction.parameterTypes.size();
  out += "\nvoid cfunction_";
  out += cfunction.name;
  out += "(){";
  for (std::size_t k = 1; k <= n; ++k) {
    const std::string& type = cfunction.parameterTypes[k - 1];
    out += "\n  " + type + " x" + number(static_cast<std::int64_t>(k)) + ";\n  x" +
           number(static_cast<std::int64_t>(k)) + " = ";
    out += type == "int" ? "getInt()" : "getString()";
    out += ";";
  }
  for (std::size_t k = 0; k < n; ++k)
    out += "\n  ";
  out += cfunction.resultType + " result=0;\n  result = " + cfunction.name + "(";
  for (std::size_t k = 1; k <= n; ++k)
    out += (k == 1 ? "x" : ",x") + number(static_cast<std::int64_t>(k));
  out += n == 0 ? "result);\n  " : ",result);\n  ";
  out += cfunction.resultType == "int" ? "pushCInt" : "pushCString";
  out += "(result);\n}\n\n";
}

// Programs of more functions than these compile their modules with one copy of each helper and
// the cheaper optimiser levels -O1 and -O0, and the largest have entries only (every call goes
// through the frame the machine builds) and build graphs node by node: the C compiler's time
// then stays near linear in the module (10,000 functions with workers at -O1 take minutes).
constexpr std::size_t largeProgram = 400;
constexpr std::size_t hugeProgram = 4000;

// The constructors without fields that native code builds most often (by their sites), at most
// three: each gets one shared node when main is native.
void countNullary(const Expr& e, std::unordered_map<std::string, int>& sites) {
  std::visit(Overloaded{
                 [&](const ConstructorCall& call) {
                   if (call.arguments.empty())
                     ++sites[call.name];
                   for (const ExprPtr& a : call.arguments)
                     countNullary(*a, sites);
                 },
                 [&](const AppExpr& app) {
                   countNullary(*app.function, sites);
                   countNullary(*app.argument, sites);
                 },
                 [&](const CaseExpr& c) {
                   countNullary(*c.scrutinee, sites);
                   for (const CaseAlt& alt : c.alternatives)
                     countNullary(*alt.body, sites);
                 },
                 [&](const OpExpr& op) {
                   countNullary(*op.left, sites);
                   countNullary(*op.right, sites);
                 },
                 [](const auto&) {},
             },
             e.node);
}

std::vector<std::int32_t> sharedTags(const Globals& p,
                                     const std::vector<std::optional<std::string>>& native) {
  auto main = p.functions.find("main");
  if (main == p.functions.end() || !native[main->second] || p.infos[main->second].arity != 0)
    return {};
  std::unordered_map<std::string, int> sites;
  for (std::size_t k = 0; k < p.infos.size(); ++k)
    if (native[k])
      countNullary(*p.infos[k].def->body, sites);
  std::vector<std::pair<int, std::int32_t>> ranked; // (-sites, tag)
  for (const auto& [name, count] : sites)
    if (auto tag = p.tags.find(name); tag != p.tags.end())
      ranked.push_back({-count, tag->second});
  std::sort(ranked.begin(), ranked.end());
  std::vector<std::int32_t> tags;
  for (std::size_t k = 0; k < ranked.size() && k < 3; ++k)
    tags.push_back(ranked[k].second);
  return tags;
}

bool hasValueEntry(const FunctionInfo& f) { return f.mode != Mode::Node; }
bool anyUnboxed(const FunctionInfo& f) {
  return std::find(f.unbox.begin(), f.unbox.end(), true) != f.unbox.end();
}

struct Analysed {
  Globals program;
  std::vector<std::optional<std::string>> native; // per function: its C text, or bytecode
  std::vector<std::string> declarations;
  std::vector<FailureSites::Site> sites;
};

std::optional<Analysed> analyse(const Program& typed, const std::vector<TypePtr>& types,
                                const std::vector<std::string>& constructors) {
  Analysed a;
  Globals& p = a.program;
  std::unordered_set<std::string> names;
  std::unordered_map<std::string, bool> enumerations;
  for (const DataTypeDef& data : typed.dataTypes) {
    bool nullary = true;
    for (const DataTypeAlt& alt : data.alternatives)
      nullary = nullary && alt.fieldTypes.empty();
    enumerations.emplace(data.name, nullary);
    for (const DataTypeAlt& alt : data.alternatives)
      p.typeSizes.emplace(alt.name, data.alternatives.size());
    if (nullary)
      for (const DataTypeAlt& alt : data.alternatives)
        p.enumerationConstructors.insert(alt.name);
  }
  std::int64_t global = 0;
  for (std::size_t k = 0; k < typed.functions.size(); ++k) {
    const FunDef& f = typed.functions[k];
    if (!names.insert(f.name).second)
      return std::nullopt;
    FunctionInfo info;
    info.def = &f;
    info.global = global++;
    info.arity = f.parameters.size();
    info.mode = modeOf(f, k < types.size() ? types[k] : nullptr, enumerations);
    info.character = info.mode == Mode::Int && resultIsChar(f, k < types.size() ? types[k] : nullptr);
    p.functions.emplace(f.name, p.infos.size());
    p.infos.push_back(info);
  }
  for (const CFunDef& c : typed.cfunctions) {
    if (!names.insert(c.name).second)
      return std::nullopt;
    p.cfunctions.emplace(c.name, CFunctionInfo{global++, c.parameterTypes.size()});
  }
  if (names.count("getProgArgs"))
    return std::nullopt;
  p.userWrappers = typed.cfunctions.size();
  p.workers = typed.functions.size() <= hugeProgram;
  for (std::size_t tag = 0; tag < constructors.size(); ++tag)
    p.tags.emplace(constructors[tag], static_cast<std::int32_t>(tag));
  assignComponents(p);
  assignUnboxed(p);
  assignEffectsRepeat(p);
  a.native.resize(p.infos.size());
  // Generation decides which functions are native; a worker's callers must know, so a function
  // that fails is dropped and the rest generated again (each failure removes one function).
  std::vector<bool> isNative(p.infos.size(), true);
  for (;;) {
    Globals q = p;
    std::size_t count = 0;
    for (std::size_t k = 0; k < q.infos.size(); ++k)
      if (isNative[k])
        q.infos[k].native = count++;
    // Bytecode functions are called through the graph: hide them from the native schemes'
    // direct calls by keeping them out of the function table for calls only.
    bool failed = false;
    std::vector<std::optional<std::string>> texts(q.infos.size());
    std::vector<std::string> declarations;
    std::vector<FailureSites::Site> sites;
    Globals visible = q;
    for (std::size_t k = 0; k < q.infos.size(); ++k)
      if (!isNative[k]) {
        // Arity past any call: never saturated, so never called directly or as a worker.
        visible.infos[k].arity = static_cast<std::size_t>(-1);
        visible.infos[k].unbox.assign(q.infos[k].arity, false);
      }
    assignTailValues(visible);
    assignStrictness(visible);
    assignSilence(visible);
    for (std::size_t k = 0; k < q.infos.size() && !failed; ++k) {
      if (!isNative[k])
        continue;
      try {
        FunctionGen entry(visible, visible.infos[k], Variant::Entry, sites);
        std::string text = entry.generate();
        declarations.push_back(entry.declaration());
        if (visible.workers) {
          FunctionGen worker(visible, visible.infos[k], Variant::Worker, sites);
          text += worker.generate();
          declarations.push_back(worker.declaration());
          // Without integer parameters the worker is the value entry already.
          if (hasValueEntry(visible.infos[k]) && anyUnboxed(visible.infos[k])) {
            FunctionGen value(visible, visible.infos[k], Variant::Value, sites);
            text += value.generate();
            declarations.push_back(value.declaration());
          }
        }
        texts[k] = std::move(text);
      } catch (const Unsupported&) {
        isNative[k] = false;
        failed = true;
      }
    }
    if (failed)
      continue;
    a.program = q;
    for (std::size_t k = 0; k < q.infos.size(); ++k)
      a.program.infos[k].arity = q.infos[k].arity;
    a.native = std::move(texts);
    a.declarations = std::move(declarations);
    a.sites = std::move(sites);
    return a;
  }
}

} // namespace

std::optional<FailureSites> failureSites(const Program& typed, const std::vector<TypePtr>& types,
                                         const std::vector<std::string>& constructorNames) {
  std::optional<Analysed> a = analyse(typed, types, constructorNames);
  if (!a)
    return std::nullopt;
  FailureSites out;
  for (const std::optional<std::string>& text : a->native)
    out.native.push_back(text.has_value());
  out.sites = std::move(a->sites);
  return out;
}

std::vector<std::string> bytecodeFunctions(const Program& typed,
                                           const std::vector<TypePtr>& types,
                                           const std::vector<std::string>& constructorNames) {
  std::vector<std::string> names;
  std::optional<Analysed> a = analyse(typed, types, constructorNames);
  for (std::size_t k = 0; k < typed.functions.size(); ++k)
    if (!a || !a->native[k])
      names.push_back(typed.functions[k].name);
  return names;
}

std::optional<std::string> optimisedModule(const Program& typed,
                                           const std::vector<TypePtr>& types,
                                           const std::vector<std::string>& constructorNames) {
  std::optional<Analysed> analysed = analyse(typed, types, constructorNames);
  if (!analysed)
    return std::nullopt;
  const Globals& p = analysed->program;
  const std::size_t functions = typed.functions.size();
  std::string out = functions > largeProgram ? "#define ZO_OUTLINED\n" : "";
  if (functions > hugeProgram)
    out += "#pragma GCC optimize (\"O0\")\n";
  else if (functions > largeProgram)
    out += "#pragma GCC optimize (\"O1\")\n";
  else // its pairs of stack entries moved as one stall on the entries just stored one by one
    out += "#pragma GCC optimize (\"no-tree-slp-vectorize\")\n";
  out += "#include \"constants.h\"\n#include \"gm.h\"\n#include \"ccall.h\"\n"
         "#include \"opt.h\"\n#include <stdio.h>\n\nint i;\n\n char* constructors [] = "
         "\n   {";
  for (std::size_t k = 0; k < constructorNames.size(); ++k) {
    out += '"' + constructorNames[k];
    out += k + 1 < constructorNames.size() ? "\"\n  ," : "\"};\n\n\n";
  }
  out += "\n";
  for (const CFunDef& c : typed.cfunctions)
    appendWrapper(out, c);
  for (const FunDef& f : typed.functions)
    out += "\n#define FUNCTION_INDEX_" + f.name + " " +
           number(3 * p.infos[p.functions.at(f.name)].global);
  for (const CFunDef& c : typed.cfunctions)
    out += "\n#define FUNCTION_INDEX_" + c.name + " " + number(3 * p.cfunctions.at(c.name).global);
  out += "\n\n";
  for (const std::string& d : analysed->declarations)
    out += d;

  const GlobalNames names(GlobalNames::functionNames(typed), GlobalNames::cfunctionNames(typed),
                          constructorNames);
  std::string init = "\n\nvoid init(){\n", code;
  std::int64_t address = entryPrologueWords;
  std::size_t natives = 0;
  for (std::size_t k = 0; k < typed.functions.size(); ++k) {
    const FunDef& f = typed.functions[k];
    const std::size_t n = f.parameters.size();
    init += "\n  nglb(" + number(static_cast<std::int64_t>(n)) + "," + number(address) + ");";
    if (analysed->native[k]) {
      const std::int64_t wrapper =
          static_cast<std::int64_t>(p.userWrappers) + static_cast<std::int64_t>(natives++);
      code += "\n  ,CCALL," + number(wrapper);
      address += fixedWords(Op::CCall);
      if (n > 0) {
        code += "\n  ,UPDATE," + number(static_cast<std::int64_t>(n)) + "\n  ,POP," +
                number(static_cast<std::int64_t>(n));
        address += fixedWords(Op::Update) + fixedWords(Op::Pop);
      }
      code += "\n  ,UNWIND";
      address += fixedWords(Op::Unwind);
    } else {
      FunctionCode compiled = tryCompileFunction(f, names);
      if (compiled.failure)
        return std::nullopt;
      for (const Instr& instr : compiled.code) {
        code += "\n  ,";
        appendInstruction(code, instr);
        address += instrSize(instr);
      }
    }
  }
  for (const CFunDef& c : typed.cfunctions) {
    init += "\n  nglb(" + number(static_cast<std::int64_t>(c.parameterTypes.size())) + "," +
            number(address) + ");";
    address += cfunctionStubWords;
  }
  out += init + "\n  i=" + number(static_cast<std::int64_t>(p.infos.size() + p.cfunctions.size())) +
         ";\n  numberOfGlobals=&i;\n}\n\n int code [] =\n   {PUSHGLOBAL\n   ,FUNCTION_INDEX_main\n"
         "   ,EVAL\n   ,PRINT\n   ,END" +
         code;
  for (const CFunDef& c : typed.cfunctions)
    out += "\n   ,CCALL,(int)cfunction_" + c.name + "\n   ,UNWIND";
  out += "  };\n\n";
  std::string entries, values;
  for (std::size_t k = 0; k < typed.functions.size(); ++k)
    if (analysed->native[k]) {
      out += *analysed->native[k];
      entries += entries.empty() ? "" : ", ";
      values += values.empty() ? "" : ", ";
      const std::string native = number(static_cast<std::int64_t>(p.infos[k].native));
      entries += "zo_entry_" + native;
      values += !p.workers || !hasValueEntry(p.infos[k]) ? "0"
                : anyUnboxed(p.infos[k])                  ? "zo_value_" + native
                                                          : "zo_work_" + native;
    }
  const std::vector<std::int32_t> shared = sharedTags(p, analysed->native);
  std::string sharedList;
  for (std::int32_t tag : shared)
    sharedList += (sharedList.empty() ? "" : ", ") + number(tag);
  out += "static CWrapper zoEntries[] = {" + (entries.empty() ? std::string("0") : entries) +
         "};\nstatic ZoValueEntry zoValues[] = {" + (values.empty() ? std::string("0") : values) +
         "};\nstatic const int zoShared[] = {" + (sharedList.empty() ? std::string("0") : sharedList) +
         "};\n\nint main(int argc,char** argv){\n   progArgsV=argv;\n   progArgsC=argc;\n  "
         "initGM();\n  init();\n  zo_run(zoEntries, zoValues, " +
         number(static_cast<std::int64_t>(natives)) + ", " +
         number(static_cast<std::int64_t>(p.userWrappers)) + ", zoShared, " +
         number(static_cast<std::int64_t>(shared.size())) + ");\n  return(0);\n}\n";
  return out;
}

} // namespace zelk::opt
