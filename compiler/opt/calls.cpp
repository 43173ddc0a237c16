// The schemes of a function's native code for applications: calls of workers, of itself, of
// unknown functions and of C functions, inlined calls, and the graph of a lazy call.
#include "compiler/opt/analyses.h"
#include "compiler/opt/function_gen.h"

#include <variant>

namespace zelk::opt::detail {

// An argument that needs no evaluation of its own to be a C integer: a number literal, an
// operator (computed where it stands in any case), an integer variable, a variable whose value
// the code has read already, a lazy call that is computed at once in any case (safeCall).
bool FunctionGen::staticReady(const Expr& e, const Env& env) const {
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

std::string FunctionGen::application(const Expr& e, const Env& env, Want want, bool tail) {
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

std::size_t FunctionGen::size(const Expr& e) {
  return std::visit(
      Overloaded{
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

std::string FunctionGen::inlineCall(const FunctionInfo& g, const Spine& spine, const Env& env,
                                    Want want) {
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
void FunctionGen::buildSpine(const Spine& spine, const Env& env) {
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

void FunctionGen::pushHead(const Spine& spine, const Env& env) {
  const std::string* name = headName(spine);
  if (name && !lookup(env, *name) && *name != "getProgArgs") {
    if (auto f = p_.functions.find(*name); f != p_.functions.end()) {
      line("zo_push(" + number(3 * p_.infos[f->second].global) + ");");
      ++depth_;
      return;
    }
    line("zo_push(" + number(3 * p_.cfunctions.at(*name).global) +
         ");"); // a C function (supported)
    ++depth_;
    return;
  }
  gen(*spine.head, env, Want::Lazy, false);
}

// A tail call of the function itself (inPlace) reads an argument that is a slot or a field
// where it is instead of pushing it.
std::vector<FunctionGen::Argument> FunctionGen::arguments(const FunctionInfo& g, const Spine& spine,
                                                          const Env& env, bool inPlace) {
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
bool FunctionGen::silentArgument(const Expr& e, const Env& env) const {
  if (std::holds_alternative<NumExpr>(e.node) || std::holds_alternative<CharExpr>(e.node))
    return true;
  if (const auto* var = std::get_if<VarExpr>(&e.node)) {
    const Binding* b = lookup(env, var->name);
    return b && (b->unboxed || knownValue(*b));
  }
  if (const auto* op = std::get_if<OpExpr>(&e.node)) {
    if (!isSilentOperator(*op))
      return false;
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

// The condition under which every checked argument is a number, and the code that reads them
// and moves the others together (for the worker); empty if none is checked.
std::string FunctionGen::checks(const std::vector<Argument>& args) {
  std::string condition;
  for (const Argument& a : args)
    if (a.checked) {
      if (!condition.empty())
        condition += " && ";
      condition += "heap[zo_resolve(" + slot(a.slot) + ")] == zoNum";
    }
  return condition;
}

void FunctionGen::readChecked(std::vector<Argument>& args, std::int64_t regionStart) {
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

std::string FunctionGen::workerCall(const FunctionInfo& g,
                                    const std::vector<Argument>& args) const {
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
void FunctionGen::applicationPath(const FunctionInfo& g, const std::vector<Argument>& args,
                                  Want want, const std::string& result) {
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

std::string FunctionGen::callWorker(const FunctionInfo& g, const Spine& spine, const Env& env,
                                    Want want) {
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
  line(std::string(tagged        ? "zo_pushTag("
                   : !boxed      ? "zo_push("
                   : g.character ? "zo_pushChr("
                                 : "zo_pushNum(") +
       r + ");");
  ++depth_;
  return {};
}

bool FunctionGen::safeCall(const FunctionInfo& g, const Spine& spine, const Env& env) const {
  std::vector<SafeKnown> known(g.arity);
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
  return safeBody(*g.def->body, known, 0, budget, p_);
}

// A tail call of the function itself: the new arguments replace the parameters and the code
// starts again.
std::string FunctionGen::selfCall(const Spine& spine, const Env& env, Want want) {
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
    line("if (heap[" + root + "] == zoApp) heap[" + root + " + 1] = heap[" + root +
         " + 2] = " + root + ";");
    if (p_.workers)
      line("else if (heap[" + root + "] == zoCall) zo_detachCall(" + root + ");");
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

} // namespace zelk::opt::detail
