// The analyses of the optimising pass.
#include "compiler/opt/analyses.h"

#include <algorithm>
#include <functional>
#include <variant>

namespace zelk::opt::detail {

namespace {

// The worker mode of a function from its inferred type.

// The functions a body names (any mention, also shadowed ones: the call graph may only be too

// large, which only keeps more tail calls on the unwinding path).

void mentions(const Expr& e, const Globals& p, std::unordered_set<std::size_t>& out) {
  walkExpr(e, [&](const Expr& node, const ExprPlace&) {
    if (const auto* var = std::get_if<VarExpr>(&node.node))
      if (auto found = p.functions.find(var->name); found != p.functions.end())
        out.insert(found->second);
  });
}

// Strongly connected components of the call graph (Tarjan, iterative over an explicit stack).

// The integer parameters: those whose every use is an operand or an argument in an integer

// position of a saturated call of a known function. Starts from all used parameters and drops

// those with another use until nothing changes.

// Whether a C function's application may be built as a node, or a C function passed as a

// value: anywhere but as an operand or a scrutinee (strict), or an alternative of a case there.

bool lazyCCall(const Expr& e, bool strict, const Globals& p, Locals& shadow) {
  const auto isC = [&](const std::string& name) {
    return !bound(shadow, name) && p.cfunctions.count(name) != 0;
  };
  return std::visit(Overloaded{
                        [&](const VarExpr& var) { return isC(var.name); },
                        [&](const NumExpr&) { return false; },
                        [&](const CharExpr&) { return false; },
                        [&](const OpExpr& op) {
                          return lazyCCall(*op.left, true, p, shadow) ||
                                 lazyCCall(*op.right, true, p, shadow);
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
  return std::visit(
      Overloaded{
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

bool isParameter(const FunctionInfo& f, std::string_view name, std::size_t i,
                 const Locals& shadow) {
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
    if (!isSilentOperator(*op))
      return false;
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

// The names, operators and constructors the schemes meet in e: the chosen alternative of each
// constructor (the last) is generated, every alternative's constructor looked up. Cases nest
// to at most nativeCaseDepth, and a body has at most nativeNodes nodes: the C compiler takes
// time that grows faster than the depth of the blocks they become and the length of a function
// (a long literal), and so deep or long a function runs as well as bytecode.
constexpr int nativeCaseDepth = 256;
constexpr int nativeNodes = 2000;

bool supportedExpr(const Expr& e, const Globals& p, Locals& shadow, int cases, int& nodes) {
  if (--nodes < 0)
    return false;
  return std::visit(
      Overloaded{
          [&](const VarExpr& var) {
            return bound(shadow, var.name) || var.name == "getProgArgs" ||
                   p.functions.count(var.name) != 0 || p.cfunctions.count(var.name) != 0;
          },
          [&](const NumExpr&) { return true; },
          [&](const CharExpr&) { return true; },
          [&](const OpExpr& op) {
            return (isComparison(op.op) || isArithmetic(op.op)) &&
                   supportedExpr(*op.right, p, shadow, cases, nodes) &&
                   supportedExpr(*op.left, p, shadow, cases, nodes);
          },
          [&](const AppExpr& app) {
            return supportedExpr(*app.function, p, shadow, cases, nodes) &&
                   supportedExpr(*app.argument, p, shadow, cases, nodes);
          },
          [&](const ConstructorCall& call) {
            if (!p.tags.count(call.name))
              return false;
            for (const ExprPtr& a : call.arguments)
              if (!supportedExpr(*a, p, shadow, cases, nodes))
                return false;
            return true;
          },
          [&](const CaseExpr& c) {
            if (cases == nativeCaseDepth ||
                !supportedExpr(*c.scrutinee, p, shadow, cases + 1, nodes))
              return false;
            std::unordered_set<std::string_view> seen;
            for (auto alt = c.alternatives.rbegin(); alt != c.alternatives.rend(); ++alt) {
              if (!p.tags.count(alt->constructor))
                return false;
              if (!seen.insert(alt->constructor).second)
                continue;
              const std::size_t before = shadow.size();
              for (const std::string& v : alt->variables)
                shadow.push_back(v);
              bool handled = supportedExpr(*alt->body, p, shadow, cases + 1, nodes);
              shadow.resize(before);
              if (!handled)
                return false;
            }
            return true;
          },
      },
      e.node);
}

} // namespace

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
    f.tailValue =
        f.arity != static_cast<std::size_t>(-1) && tailValueOf(*f.def->body, f, p, shadow);
  }
}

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

bool supported(const FunctionInfo& f, const Globals& p) {
  Locals shadow(f.def->parameters.begin(), f.def->parameters.end());
  int nodes = nativeNodes;
  return supportedExpr(*f.def->body, p, shadow, 0, nodes);
}

// Scope: the parameters of the function whose body e is (the first of equal names counts).
bool safeBody(const Expr& e, const std::vector<SafeKnown>& scope, int depth, int& budget,
              const Globals& p) {
  if (--budget < 0)
    return false;
  const auto find = [&](std::string_view name) -> const SafeKnown* {
    for (const SafeKnown& k : scope)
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
        if (const SafeKnown* k = find(v->name); k && k->literal)
          divisor = k->value;
      if (!divisor || *divisor == 0 || *divisor == -1)
        return false;
    }
    return safeBody(*op->left, scope, depth, budget, p) &&
           safeBody(*op->right, scope, depth, budget, p);
  }
  if (const auto* c = std::get_if<CaseExpr>(&e.node)) {
    const auto* op = std::get_if<OpExpr>(&c->scrutinee->node);
    if (!op || !isComparison(op->op) || !safeBody(*c->scrutinee, scope, depth, budget, p))
      return false;
    bool sawTrue = false, sawFalse = false;
    for (const CaseAlt& alt : c->alternatives) {
      auto tag = p.tags.find(alt.constructor);
      if (!alt.variables.empty() || tag == p.tags.end())
        return false;
      sawTrue = sawTrue || tag->second == 0;
      sawFalse = sawFalse || tag->second == 1;
      if (!safeBody(*alt.body, scope, depth, budget, p))
        return false;
    }
    return sawTrue && sawFalse;
  }
  if (std::holds_alternative<AppExpr>(e.node)) {
    Spine spine = spineOf(e);
    const std::string* name = headName(spine);
    if (!name || find(*name) || depth >= safeDepth)
      return false;
    auto f = p.functions.find(*name);
    if (f == p.functions.end())
      return false;
    const FunctionInfo& h = p.infos[f->second];
    if (h.arity != spine.arguments.size() || h.mode != Mode::Int)
      return false;
    std::vector<SafeKnown> inner(h.arity);
    for (std::size_t i = 0; i < h.arity; ++i) {
      const Expr& a = *spine.arguments[i];
      if (!safeBody(a, scope, depth, budget, p))
        return false;
      inner[i].name = h.def->parameters[i];
      if (const auto* num = std::get_if<NumExpr>(&a.node)) {
        inner[i].literal = true;
        inner[i].value = num->value;
      } else if (const auto* v = std::get_if<VarExpr>(&a.node)) {
        if (const SafeKnown* k = find(v->name))
          inner[i] = SafeKnown{h.def->parameters[i], k->literal, k->value};
      }
    }
    return safeBody(*h.def->body, inner, depth + 1, budget, p);
  }
  return false;
}

} // namespace zelk::opt::detail
