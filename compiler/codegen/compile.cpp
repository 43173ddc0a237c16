// The compilation schemes. Code is appended to one vector in execution order, each instruction's
// origin to another beside it (emit); a case alternative is optimised in place where it was
// generated, and its case's offsets are filled in as soon as its last alternative is known.
#include "compiler/codegen/compile.h"

#include "compiler/codegen/peephole.h"
#include "compiler/host.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace zelk {

GlobalNames::GlobalNames(const std::vector<std::string>& functions,
                         const std::vector<std::string>& cfunctions,
                         const std::vector<std::string>& constructors) {
  globals_.reserve(functions.size() + cfunctions.size());
  globals_.insert(functions.begin(), functions.end());
  globals_.insert(cfunctions.begin(), cfunctions.end());
  tags_.reserve(constructors.size());
  for (std::size_t tag = 0; tag < constructors.size(); ++tag)
    tags_.emplace(constructors[tag], static_cast<std::int32_t>(tag)); // keeps the first
}

std::vector<std::string> GlobalNames::functionNames(const Program& program) {
  std::vector<std::string> names;
  names.reserve(program.functions.size());
  for (const FunDef& function : program.functions)
    names.push_back(function.name);
  return names;
}

std::vector<std::string> GlobalNames::cfunctionNames(const Program& program) {
  std::vector<std::string> names;
  names.reserve(program.cfunctions.size());
  for (const CFunDef& cfunction : program.cfunctions)
    names.push_back(cfunction.name);
  return names;
}

std::optional<std::int32_t> GlobalNames::tagOf(const std::string& name) const {
  auto found = tags_.find(name);
  if (found == tags_.end())
    return std::nullopt;
  return found->second;
}

namespace {

// Thrown from deep inside the schemes, caught where the failure is reported.
struct LookupFailure {
  std::string name;
  Span where; // the node that names it
};

std::string notInEnvironment(const std::string& name) {
  return "not in environment: " + name + "!";
}

// The environment during generation. A binding keeps the stack depth at which its entry stands,
// so shifting the whole environment is one addition: offset = depth - position.
class Scope {
public:
  explicit Scope(const Environment& env) {
    // Bind back to front, so that the front entry is the last one bound and found first.
    for (auto binding = env.rbegin(); binding != env.rend(); ++binding)
      bind(binding->first, binding->second);
  }

  void shift(std::int64_t k) { depth_ += k; }
  // Binds name at the given offset from the current top, in front of all other bindings.
  void bind(std::string_view name, std::int64_t offset) {
    vars_.push_back({name, depth_ - offset});
  }
  void unbind(std::size_t count) { vars_.resize(vars_.size() - count); }

  std::optional<std::int32_t> lookup(std::string_view name) const {
    for (auto var = vars_.rbegin(); var != vars_.rend(); ++var)
      if (var->name == name)
        return static_cast<std::int32_t>(depth_ - var->position);
    return std::nullopt;
  }

private:
  struct Var {
    std::string_view name;
    std::int64_t position;
  };
  std::vector<Var> vars_;
  std::int64_t depth_ = 0;
};

struct OperatorInstr {
  std::string_view text;
  Op op;
};
constexpr OperatorInstr operators[] = {
    {"+", Op::Add}, {"-", Op::Sub}, {"*", Op::Mult}, {"/", Op::Div}, {"<", Op::Lt},
    {">", Op::Gt},  {"<=", Op::Le}, {">=", Op::Ge},  {"=", Op::Eq},
};

Op operatorInstr(const std::string& text, Span where) {
  for (const OperatorInstr& entry : operators)
    if (entry.text == text)
      return entry.op;
  throw LookupFailure{text, where};
}

std::int32_t tagOf(const GlobalNames& names, const std::string& constructor, Span where) {
  std::optional<std::int32_t> tag = names.tagOf(constructor);
  if (!tag)
    throw LookupFailure{constructor, where};
  return *tag;
}

// Update, Pop and Unwind.
constexpr std::size_t epilogueRoom = 3;

// Instructions come from these nodes: a variable, a literal, an application's MkAp, a
// constructor call's Pack and an operator's instruction from their own node; the Eval of an
// operand or a scrutinee from that operand or scrutinee; a CaseJump from its case; an
// alternative's Split, Slide and Jump from the alternative's body; a function's epilogue from
// its body.
class Generator {
public:
  Generator(const GlobalNames& names, std::vector<Span>& origins)
      : names_(names), origins_(origins) {}

  void expr(const Expr& node, Scope& scope, std::vector<Instr>& out) const {
    std::visit(Overloaded{
                   [&](const VarExpr& var) { variable(var.name, node.span, scope, out); },
                   [&](const NumExpr& num) { emit(out, Instr::pushInt(num.value), node.span); },
                   [&](const CharExpr& chr) { emit(out, Instr::pushChar(chr.value), node.span); },
                   [&](const AppExpr& app) {
                     expr(*app.argument, scope, out);
                     scope.shift(1);
                     expr(*app.function, scope, out);
                     scope.shift(-1);
                     emit(out, Instr::mkAp(), node.span);
                   },
                   [&](const ConstructorCall&) { construct(node, scope, out); },
                   [&](const OpExpr& op) {
                     expr(*op.right, scope, out);
                     emit(out, Instr::eval(), op.right->span);
                     scope.shift(1);
                     expr(*op.left, scope, out);
                     scope.shift(-1);
                     emit(out, Instr::eval(), op.left->span);
                     emit(out, Instr::simple(operatorInstr(op.op, node.span)), node.span);
                   },
                   [&](const CaseExpr& caseExpr) { caseOf(caseExpr, node.span, scope, out); },
               },
               node.node);
  }

  // The one place code is appended: the instruction, and beside it the node it comes from.
  void emit(std::vector<Instr>& out, Instr instr, Span origin) const {
    out.push_back(std::move(instr));
    origins_.push_back(origin);
  }

  // Appends Split n, the body, Slide n and Jump 0; returns the alternative's tag. Split and body
  // pass through the peephole pass before Slide and Jump are added.
  std::int32_t alternative(const CaseAlt& alt, Scope& scope, std::vector<Instr>& out) const {
    const std::int32_t tag = tagOf(names_, alt.constructor, alt.constructorSpan);
    const std::size_t start = out.size();
    const auto n = static_cast<std::int32_t>(alt.variables.size());
    scope.shift(n);
    for (std::size_t j = alt.variables.size(); j-- > 0;)
      scope.bind(alt.variables[j], static_cast<std::int64_t>(j));
    const Span origin = alt.body->span;
    emit(out, Instr::split(n), origin);
    const std::optional<std::size_t> enclosing = unoptimised_;
    unoptimised_ = start;
    expr(*alt.body, scope, out);
    scope.unbind(alt.variables.size());
    scope.shift(-n);
    if (unoptimised_)
      optimiseFrom(out, start);
    unoptimised_ = enclosing;
    emit(out, Instr::slide(n), origin);
    emit(out, Instr::jump(0), origin);
    return tag;
  }

private:
  void variable(const std::string& name, Span where, const Scope& scope,
                std::vector<Instr>& out) const {
    if (std::optional<std::int32_t> offset = scope.lookup(name))
      emit(out, Instr::push(*offset), where);
    else if (name == "getProgArgs")
      emit(out, Instr::getRuntime(), where);
    else if (names_.isGlobal(name))
      emit(out, Instr::pushGlobal(name), where);
    else
      throw LookupFailure{name, where};
  }

  // The last argument first, so that the first ends on top and becomes field 0. A call whose
  // last argument is a call again (a string or list literal nests one per element) is taken as
  // one chain: the innermost last argument is compiled first, then, from the inside out, each
  // call's other arguments and its Pack. That is the order of the plain recursion, without one
  // native frame per call, and the chain's instructions are reserved at once. The chain is
  // kept as every segmentLength-th call, each segment listed again when its turn comes: a
  // megabyte literal's list of calls would take eight megabytes beside its code.
  static constexpr std::size_t segmentLength = 64;
  void construct(const Expr& node, Scope& scope, std::vector<Instr>& out) const {
    std::vector<const Expr*> segments{&node}; // the first call of each segment
    std::size_t length = 1;                    // calls in the chain
    std::size_t instructions = 1;              // at least one per argument, and each call's Pack
    const Expr* last = nullptr;
    for (const Expr* at = &node;;) {
      const auto& outer = std::get<ConstructorCall>(at->node);
      if (outer.arguments.empty())
        break;
      instructions += outer.arguments.size();
      last = outer.arguments.back().get();
      const auto* inner = std::get_if<ConstructorCall>(&last->node);
      if (!inner || inner->arguments.empty())
        break;
      at = last;
      last = nullptr;
      if (length++ % segmentLength == 0)
        segments.push_back(at);
    }
    // Grown geometrically, so that many short chains in a row cost no more than pushing, and
    // with room for a function's epilogue behind a chain that ends its body.
    if (const std::size_t needed = out.size() + instructions + epilogueRoom;
        needed > out.capacity()) {
      out.reserve(std::max(needed, 2 * out.capacity()));
      origins_.reserve(out.capacity());
    }
    if (last)
      expr(*last, scope, out);
    const std::string* known = nullptr; // the name whose tag was looked up last, and its tag
    std::int32_t knownTag = 0;
    // A segment's calls are listed behind the segments' first calls, and go again after it.
    const std::size_t marks = segments.size();
    segments.reserve(marks + segmentLength);
    for (std::size_t segment = marks; segment-- > 0;) {
      const std::size_t calls = std::min(segmentLength, length - segment * segmentLength);
      segments.push_back(segments[segment]);
      for (std::size_t j = 1; j < calls; ++j)
        segments.push_back(
            std::get<ConstructorCall>(segments.back()->node).arguments.back().get());
      for (std::size_t j = calls; j-- > 0;)
        pack(*segments[marks + j], scope, out, known, knownTag);
      segments.resize(marks);
    }
  }

  // One call of a chain: its arguments but the last, and its Pack.
  void pack(const Expr& node, Scope& scope, std::vector<Instr>& out, const std::string*& known,
            std::int32_t& knownTag) const {
    const auto& call = std::get<ConstructorCall>(node.node);
    const std::size_t m = call.arguments.size();
    if (m > 0)
      scope.shift(1);
    for (std::size_t k = m - (m > 0 ? 1 : 0); k-- > 0;) {
      expr(*call.arguments[k], scope, out);
      scope.shift(1);
    }
    scope.shift(-static_cast<std::int64_t>(m));
    if (!known || call.name != *known) {
      knownTag = tagOf(names_, call.name, node.span);
      known = &call.name;
    }
    emit(out, Instr::pack(knownTag, static_cast<std::int32_t>(m)), node.span);
  }


  // Scrutinee, Eval, CaseJump with one pair per alternative (the last alternative's first, so
  // that of two alternatives for one constructor the later one runs), then the alternatives,
  // each ending in a Jump to the word behind the last one. Offsets count from the jumping
  // instruction.
  void caseOf(const CaseExpr& caseExpr, Span span, Scope& scope, std::vector<Instr>& out) const {
    expr(*caseExpr.scrutinee, scope, out);
    emit(out, Instr::eval(), caseExpr.scrutinee->span);
    // The peephole pass of the alternative around this case ends at this CaseJump: it runs now,
    // while the alternative's code before it is all there is behind it.
    if (unoptimised_) {
      optimiseFrom(out, *unoptimised_);
      unoptimised_.reset();
    }
    const std::size_t caseJumpAt = out.size();
    const std::size_t m = caseExpr.alternatives.size();
    emit(out, Instr::caseJump(std::vector<CaseBranch>(m)), span); // its size, pairs filled below

    std::vector<CaseBranch> pairs(m);
    std::vector<std::size_t> jumpAt(m);
    std::vector<std::int64_t> start(m), size(m);
    const std::int64_t c = 2 * static_cast<std::int64_t>(m) + 2;
    std::int64_t position = c;
    for (std::size_t k = 0; k < m; ++k) {
      const std::size_t first = out.size();
      const std::int32_t tag = alternative(caseExpr.alternatives[k], scope, out);
      jumpAt[k] = out.size() - 1;
      start[k] = position;
      size[k] = wordsBefore(out, out.size()) - wordsBefore(out, first);
      position += size[k];
      pairs[m - 1 - k] = {tag, static_cast<std::int32_t>(start[k])};
    }
    const std::int64_t total = position - c;
    for (std::size_t k = 0; k < m; ++k)
      out[jumpAt[k]].n = static_cast<std::int32_t>(c + total - start[k] - size[k] + 2);
    out[caseJumpAt].pairs = std::move(pairs);
  }

  // The peephole pass over out[from..end), which makes the word counts from there on stale.
  void optimiseFrom(std::vector<Instr>& out, std::size_t from) const {
    peepholeInPlace(false, out, from, &origins_);
    if (wordsBefore_.size() > from + 1)
      wordsBefore_.resize(from + 1);
  }

  // The code words of out[0..i), counted once per instruction: the size of an alternative that
  // holds nested cases is then found without walking their code again at every level.
  std::int64_t wordsBefore(const std::vector<Instr>& out, std::size_t i) const {
    if (wordsBefore_.empty())
      wordsBefore_.push_back(0);
    while (wordsBefore_.size() <= i)
      wordsBefore_.push_back(wordsBefore_.back() + instrSize(out[wordsBefore_.size() - 1]));
    return wordsBefore_[i];
  }

  const GlobalNames& names_;
  std::vector<Span>& origins_; // one per instruction of the code generated
  // The start of the alternative whose peephole pass has not run yet, if any. Code is only ever
  // appended behind it, and the pass of an alternative changes nothing behind its first CaseJump.
  mutable std::optional<std::size_t> unoptimised_;
  mutable std::vector<std::int64_t> wordsBefore_;
};

Scope parameterScope(const FunDef& function) {
  Scope scope{Environment{}};
  for (std::size_t i = function.parameters.size(); i-- > 0;)
    scope.bind(function.parameters[i], static_cast<std::int64_t>(i));
  return scope;
}

} // namespace

FunctionCode tryCompileFunction(const FunDef& function, const GlobalNames& names) {
  FunctionCode result;
  try {
    Scope scope = parameterScope(function);
    Generator(names, result.origins).expr(*function.body, scope, result.code);
  } catch (const LookupFailure& failure) {
    result.code.clear();
    result.origins.clear();
    result.failure = notInEnvironment(failure.name);
    result.unknownName = failure.name;
    result.where = failure.where;
    return result;
  }
  const auto n = static_cast<std::int32_t>(function.parameters.size());
  const Generator epilogue(names, result.origins);
  if (n > 0) {
    epilogue.emit(result.code, Instr::update(n), function.body->span);
    epilogue.emit(result.code, Instr::pop(n), function.body->span);
  }
  epilogue.emit(result.code, Instr::unwind(), function.body->span);
  peepholeInPlace(false, result.code, 0, &result.origins);
  return result;
}

std::vector<Instr> compileFunction(const FunDef& function, const GlobalNames& names) {
  FunctionCode result = tryCompileFunction(function, names);
  if (result.failure)
    fail(*result.failure);
  return std::move(result.code);
}

std::vector<Instr> compileFunction(const FunDef& function,
                                   const std::vector<std::string>& functions,
                                   const std::vector<std::string>& cfunctions,
                                   const std::vector<std::string>& constructors) {
  return compileFunction(function, GlobalNames(functions, cfunctions, constructors));
}

std::vector<Instr> compileExpr(const GlobalNames& names, const Environment& env, const Expr& expr) {
  std::vector<Instr> code;
  std::vector<Span> origins;
  try {
    Scope scope(env);
    Generator(names, origins).expr(expr, scope, code);
  } catch (const LookupFailure& failure) {
    fail(notInEnvironment(failure.name));
  }
  return code;
}

std::vector<Instr> compileExpr(const std::vector<std::string>& functions,
                               const std::vector<std::string>& cfunctions,
                               const std::vector<std::string>& constructors, const Environment& env,
                               const Expr& expr) {
  return compileExpr(GlobalNames(functions, cfunctions, constructors), env, expr);
}

CompiledAlternative compileAlternative(const GlobalNames& names, const Environment& env,
                                       const CaseAlt& alternative) {
  CompiledAlternative result;
  std::vector<Span> origins;
  try {
    Scope scope(env);
    result.tag = Generator(names, origins).alternative(alternative, scope, result.code);
  } catch (const LookupFailure& failure) {
    fail(notInEnvironment(failure.name));
  }
  return result;
}

CompiledAlternative compileAlternative(const std::vector<std::string>& functions,
                                       const std::vector<std::string>& cfunctions,
                                       const std::vector<std::string>& constructors,
                                       const Environment& env, const CaseAlt& alternative) {
  return compileAlternative(GlobalNames(functions, cfunctions, constructors), env, alternative);
}

} // namespace zelk
