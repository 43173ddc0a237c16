// The schemes of a function's native code: its entry, worker and value entry, literals,
// variables, operators, constructors and cases.
#include "compiler/opt/function_gen.h"

#include <algorithm>
#include <unordered_set>

namespace zelk::opt::detail {

std::string FunctionGen::generate() {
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
  front += "  if (!zo_needsEvaluation(heap[t])) {\n    " + at + " = t;\n    " + ret + name +
           "_rest(0);\n" + (worker_ ? "" : "    return;\n") + "  }\n";
  front += "  zo_evaluateApplication(t);\n  " + ret + name + "_rest(1);\n}\n\n";
  return front + rest + " {\n  if (evaluated) {\n    int t = zo_resolve(stack[--nextStack]);\n" +
         "    stack[nextStack - " + back + "] = t;\n  }\n" + body_ + "}\n\n";
}

FunctionInfo FunctionGen::boxedIf(FunctionInfo f, bool boxed) {
  if (boxed)
    f.unbox.assign(f.arity, false);
  return f;
}

// The parameter whose evaluation the body starts with (the scrutinee of a case at its top),
// in an entry or a value entry, or null. Those two are called through a pointer, by the
// evaluation of a node (the deep nesting of lazy data); a worker is called by native code,
// which it is often inlined into, whole.
const Binding* FunctionGen::evaluatedFirst(const Env& env) const {
  if (worker_ && !value_)
    return nullptr;
  const auto* c = std::get_if<CaseExpr>(&self_.def->body->node);
  const auto* var = c ? std::get_if<VarExpr>(&c->scrutinee->node) : nullptr;
  const Binding* b = var ? lookup(env, var->name) : nullptr;
  return b && !b->unboxed && b->field == 0 && b->slot < 0 && mayKeepValue(var->name) ? b : nullptr;
}

// Whether the slot of a variable of this function's body may be overwritten by the value its
// evaluation gives: the variable's other uses then read that value without evaluating again,
// which is right unless the node may be one the machine evaluates afresh at every use
// (Globals::effectsRepeat) and the variable has another use. Not in an inlined body, whose
// parameters may share a slot.
bool FunctionGen::mayKeepValue(std::string_view name) const {
  return !p_.effectsRepeat || (inlined_ == 0 && occurrences(*self_.def->body, name) == 1);
}

std::size_t FunctionGen::occurrences(const Expr& e, std::string_view name) {
  return std::visit(Overloaded{
                        [&](const VarExpr& var) { return std::size_t{var.name == name ? 1u : 0u}; },
                        [&](const AppExpr& app) {
                          return occurrences(*app.function, name) +
                                 occurrences(*app.argument, name);
                        },
                        [&](const OpExpr& op) {
                          return occurrences(*op.left, name) + occurrences(*op.right, name);
                        },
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

Want FunctionGen::bodyWant() const {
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
void FunctionGen::epilogue(Want want, const std::string& result) {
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
std::string FunctionGen::site(FailureSites::Kind kind, Span span) {
  sites_.push_back({kind, span, owner_->name});
  return number(static_cast<std::int64_t>(sites_.size() - 1));
}

void FunctionGen::line(const std::string& text) {
  // Deeper blocks stay at the depth of the sixteenth: nested cases would otherwise make a text
  // that grows with the square of their number.
  body_.append(static_cast<std::size_t>(std::min(indent_, 16)) * 2 + 2, ' ');
  body_ += text;
  body_ += '\n';
}

std::string FunctionGen::fresh() {
  return "t" + number(temps_++);
}

std::string FunctionGen::slot(std::int64_t k) const {
  if (k == 0)
    return "stack[base]";
  return k < 0 ? "stack[base - " + number(-k) + "]" : "stack[base + " + number(k) + "]";
}

std::string FunctionGen::slotIndex(std::int64_t k) const {
  if (k == 0)
    return "base";
  return k < 0 ? "base - " + number(-k) : "base + " + number(k);
}

// A node just pushed that may still need evaluation, adapted to want.
std::string FunctionGen::adaptLazy(Want want) {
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
std::string FunctionGen::adaptInt(Want want, const std::string& value, bool isTag) {
  if (want == Want::Int || want == Want::Tag)
    return value;
  line(std::string(isTag ? "zo_pushTag(" : "zo_pushNum(") + value + ");");
  ++depth_;
  return {};
}

std::string FunctionGen::gen(const Expr& e, const Env& env, Want want, bool tail) {
  return std::visit(Overloaded{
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

std::string FunctionGen::literal(std::int64_t value, bool character, Want want) {
  if (want == Want::Int || want == Want::Tag)
    return value < 0 ? "(" + number(value) + ")" : number(value);
  line(std::string(character ? "zo_pushChr(" : "zo_pushNum(") + number(value) + ");");
  ++depth_;
  return {};
}

std::string FunctionGen::variable(const std::string& name, const Env& env, Want want) {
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
      line("if (zo_needsEvaluation(heap[" + a + "])) { zo_push(" + a +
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
const std::string* FunctionGen::knownValue(const Binding& b) const {
  for (const KnownField& k : known_)
    if (k.slot == b.slot && k.field == b.field)
      return &k.value;
  return nullptr;
}

std::string FunctionGen::operation(const OpExpr& op, Span span, const Env& env, Want want) {
  const bool comparison = isComparison(op.op); // else arithmetic (supported)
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

std::int32_t FunctionGen::tagOf(const std::string& name) const {
  return p_.tags.at(name); // a known constructor (supported)
}

std::string FunctionGen::construct(const ConstructorCall& call, const Env& env, Want want) {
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

// Whether the scrutinee can deliver its tag without a node.
bool FunctionGen::tagOnly(const Expr& scrutinee, const Env& env) const {
  if (const auto* op = std::get_if<OpExpr>(&scrutinee.node))
    return isComparison(op->op);
  if (const FunctionInfo* g = knownSaturated(scrutinee, env))
    return g->mode == Mode::Tag;
  return false;
}

const FunctionInfo* FunctionGen::knownSaturated(const Expr& e, const Env& env) const {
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

std::string FunctionGen::caseOf(const CaseExpr& c, Span span, const Env& env, Want want,
                                bool tail) {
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
    line("int " + tag + " = " + tagOfNode(node) + ";");
    jumpsEvaluate_ = true;
  } else if (byTag) {
    tag = gen(*c.scrutinee, env, Want::Tag, false);
  } else if (inPlace) {
    node = fresh();
    tag = fresh();
    evaluateInPlace(slot(inPlace->slot), node);
    line("int " + tag + " = " + tagOfNode(node) + ";");
  } else {
    gen(*c.scrutinee, env, Want::Whnf, false);
    node = fresh();
    tag = fresh();
    line("int " + node + " = zo_resolve(stack[nextStack - 1]);");
    line("int " + tag + " = " + tagOfNode(node) + ";");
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
  // The case's failure site, made once for its checks and its default.
  std::string caseSite;
  const auto failureSite = [&] {
    if (caseSite.empty())
      caseSite = site(FailureSites::Kind::caseJump, span);
    return caseSite;
  };
  line("switch (" + tag + ") {");
  for (const CaseAlt* alt : chosen) {
    line("case " + number(tagOf(alt->constructor)) + ": {");
    ++indent_;
    depth_ = d0;
    Env inner = env;
    const std::size_t n = alt->variables.size();
    // A node of another type with this tag (a module of a program whose types do not hold) may
    // have fewer fields than the pattern's variables: none is read past it.
    if (n > 0 && !byTag)
      line("if (heap[" + node + " + 2] < " + number(static_cast<std::int64_t>(n)) +
           ") zo_splitFailed(" + number(static_cast<std::int64_t>(n)) + ", " + node + ", " +
           failureSite() + ");");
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
  if (node.empty())
    line("  zo_unmatched(" + tag + ", " + failureSite() + ");");
  else
    line("  zo_unmatchedNode(" + node + ", " + failureSite() + ");");
  line("}");
  depth_ = d0 + (want == Want::Int || want == Want::Tag ? 0 : 1);
  return result;
}

// The tag of the evaluated node named by the C variable node, as C: -1, which no alternative has,
// for a node that is no constructor.
std::string FunctionGen::tagOfNode(const std::string& node) {
  return "heap[" + node + "] == zoCon ? heap[" + node + " + 1] : -1";
}

// The node in the cell at (a slot) evaluated where it is: its index in a new C variable
// named node, resolved, and written back into the cell.
void FunctionGen::evaluateInPlace(const std::string& at, const std::string& node) {
  line("int " + node + " = zo_resolve(" + at + ");");
  line("if (zo_needsEvaluation(heap[" + node + "])) { " +
       "zo_evaluateApplication(" + node + "); " + node + " = zo_resolve(stack[--nextStack]); }");
  line(at + " = " + node + ";");
}

// The node of a variable bound to a slot or a field, as C, read where it is; empty for
// anything else.
std::string FunctionGen::nodeOf(const Expr& e, const Env& env) const {
  const auto* var = std::get_if<VarExpr>(&e.node);
  const Binding* b = var ? lookup(env, var->name) : nullptr;
  if (!b || b->unboxed)
    return {};
  if (b->field != 0)
    return "heap[" + slot(b->slot) + " + " + number(b->field) + "]";
  return slot(b->slot);
}

} // namespace zelk::opt::detail
