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
//
// The schemes nest as the expressions do; they run on a stack of tasks of their own instead of
// the native one, so that the depth of an expression is bounded by memory alone. A task is an
// expression to compile, one step between its parts (a shift of the scope, an instruction), or
// a scheme with a loop (a chain of constructor calls, a case, an alternative), which stays on
// the stack with its state while the expressions it compiles are compiled above it.
class Generator {
public:
  Generator(const GlobalNames& names, std::vector<Span>& origins)
      : names_(names), origins_(origins) {}

  void expr(const Expr& node, Scope& scope, std::vector<Instr>& out) const {
    run(Task{Task::expression, &node, 0, {}}, scope, out);
  }

  // The one place code is appended: the instruction, and beside it the node it comes from.
  void emit(std::vector<Instr>& out, Instr instr, Span origin) const {
    out.push_back(std::move(instr));
    origins_.push_back(origin);
  }

  // Appends Split n, the body, Slide n and Jump 0; returns the alternative's tag. Split and body
  // pass through the peephole pass before Slide and Jump are added.
  std::int32_t alternative(const CaseAlt& alt, Scope& scope, std::vector<Instr>& out) const {
    alternatives_.push_back({&alt, 0, std::nullopt, 0});
    run(Task{Task::oneAlternative, nullptr, 0, {}}, scope, out);
    return tag_;
  }

private:
  struct Task {
    enum Kind : unsigned char { expression, shift, mkAp, eval, op, chain, caseOf, oneAlternative };
    Kind kind;
    const Expr* node; // the expression (expression, op)
    std::int64_t n;   // the shift
    Span span;        // the origin (mkAp, eval)
  };
  // The state of a chain of constructor calls (see construct).
  struct Chain {
    const Expr* node = nullptr;
    std::vector<const Expr*> segments;
    std::size_t length = 1, marks = 0, segment = 0, calls = 0, j = 0;
    const Expr* packing = nullptr; // the call whose arguments are being compiled
    std::size_t m = 0, k = 0;
    const std::string* known = nullptr; // the name whose tag was looked up last, and its tag
    std::int32_t knownTag = 0;
    int step = 0;
  };
  struct Case {
    const Expr* node = nullptr;
    int step = 0;
    std::size_t caseJumpAt = 0, k = 0, first = 0;
    std::vector<CaseBranch> pairs;
    std::vector<std::size_t> jumpAt;
    std::vector<std::int64_t> start, size;
    std::int64_t c = 0, position = 0;
  };
  struct Alternative {
    const CaseAlt* alt;
    std::size_t start;
    std::optional<std::size_t> enclosing;
    int step;
  };

  void run(Task first, Scope& scope, std::vector<Instr>& out) const {
    const std::size_t base = tasks_.size();
    tasks_.push_back(first);
    while (tasks_.size() > base) {
      const Task task = tasks_.back();
      switch (task.kind) {
      case Task::expression:
        tasks_.pop_back();
        begin(*task.node, scope, out);
        break;
      case Task::shift:
        tasks_.pop_back();
        scope.shift(task.n);
        break;
      case Task::mkAp:
        tasks_.pop_back();
        emit(out, Instr::mkAp(), task.span);
        break;
      case Task::eval:
        tasks_.pop_back();
        emit(out, Instr::eval(), task.span);
        break;
      case Task::op:
        tasks_.pop_back();
        emit(out, Instr::simple(operatorInstr(std::get<OpExpr>(task.node->node).op, task.node->span)),
             task.node->span);
        break;
      case Task::chain:
        if (resumeChain(chains_.back(), scope, out)) {
          chains_.pop_back();
          tasks_.pop_back();
        }
        break;
      case Task::caseOf:
        if (resumeCase(cases_.back(), scope, out)) {
          cases_.pop_back();
          tasks_.pop_back();
        }
        break;
      case Task::oneAlternative:
        if (resumeAlternative(alternatives_.back(), scope, out)) {
          alternatives_.pop_back();
          tasks_.pop_back();
        }
        break;
      }
    }
  }

  void push(Task::Kind kind, const Expr* node = nullptr, std::int64_t n = 0, Span span = {}) const {
    tasks_.push_back(Task{kind, node, n, span});
  }

  // An expression's code, or the tasks that give it, last first.
  void begin(const Expr& node, Scope& scope, std::vector<Instr>& out) const {
    std::visit(Overloaded{
                   [&](const VarExpr& var) { variable(var.name, node.span, scope, out); },
                   [&](const NumExpr& num) { emit(out, Instr::pushInt(num.value), node.span); },
                   [&](const CharExpr& chr) { emit(out, Instr::pushChar(chr.value), node.span); },
                   [&](const AppExpr& app) {
                     // argument, shift 1, function, shift -1, MkAp
                     push(Task::mkAp, nullptr, 0, node.span);
                     push(Task::shift, nullptr, -1);
                     push(Task::expression, app.function.get());
                     push(Task::shift, nullptr, 1);
                     push(Task::expression, app.argument.get());
                   },
                   [&](const ConstructorCall&) {
                     chains_.emplace_back().node = &node;
                     push(Task::chain);
                   },
                   [&](const OpExpr& op) {
                     // right, Eval, shift 1, left, shift -1, Eval, the operator
                     push(Task::op, &node);
                     push(Task::eval, nullptr, 0, op.left->span);
                     push(Task::shift, nullptr, -1);
                     push(Task::expression, op.left.get());
                     push(Task::shift, nullptr, 1);
                     push(Task::eval, nullptr, 0, op.right->span);
                     push(Task::expression, op.right.get());
                   },
                   [&](const CaseExpr&) {
                     cases_.emplace_back().node = &node;
                     push(Task::caseOf);
                   },
               },
               node.node);
  }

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
  // call's other arguments and its Pack, and the chain's instructions are reserved at once.
  // The chain is kept as every segmentLength-th call, each segment listed again when its turn
  // comes: a megabyte literal's list of calls would take eight megabytes beside its code.
  // True once the chain's code is all there; false when an expression was pushed to compile.
  static constexpr std::size_t segmentLength = 64;
  bool resumeChain(Chain& f, Scope& scope, std::vector<Instr>& out) const {
    enum Step { start = 0, segments, pack, argument, argumentDone };
    for (;;) {
      switch (f.step) {
      case start: {
        f.segments.push_back(f.node); // the first call of each segment
        std::size_t instructions = 1; // at least one per argument, and each call's Pack
        const Expr* last = nullptr;
        for (const Expr* at = f.node;;) {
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
          if (f.length++ % segmentLength == 0)
            f.segments.push_back(at);
        }
        // Grown geometrically, so that many short chains in a row cost no more than pushing,
        // and with room for a function's epilogue behind a chain that ends its body.
        if (const std::size_t needed = out.size() + instructions + epilogueRoom;
            needed > out.capacity()) {
          out.reserve(std::max(needed, 2 * out.capacity()));
          origins_.reserve(out.capacity());
        }
        // A segment's calls are listed behind the segments' first calls, and go again after it.
        f.marks = f.segments.size();
        f.segment = f.marks;
        f.step = segments;
        if (last) {
          push(Task::expression, last);
          return false;
        }
        break;
      }
      case segments:
        if (f.segment == 0)
          return true;
        --f.segment;
        if (f.segments.capacity() < f.marks + segmentLength)
          f.segments.reserve(f.marks + segmentLength);
        f.calls = std::min(segmentLength, f.length - f.segment * segmentLength);
        f.segments.push_back(f.segments[f.segment]);
        for (std::size_t j = 1; j < f.calls; ++j)
          f.segments.push_back(
              std::get<ConstructorCall>(f.segments.back()->node).arguments.back().get());
        f.j = f.calls;
        f.step = pack;
        break;
      case pack: {
        // One call of a chain: its arguments but the last, and its Pack.
        if (f.j == 0) {
          f.segments.resize(f.marks);
          f.step = segments;
          break;
        }
        f.packing = f.segments[f.marks + --f.j];
        f.m = std::get<ConstructorCall>(f.packing->node).arguments.size();
        if (f.m > 0)
          scope.shift(1);
        f.k = f.m - (f.m > 0 ? 1 : 0);
        f.step = argument;
        break;
      }
      case argument: {
        const auto& call = std::get<ConstructorCall>(f.packing->node);
        if (f.k == 0) {
          scope.shift(-static_cast<std::int64_t>(f.m));
          if (!f.known || call.name != *f.known) {
            f.knownTag = tagOf(names_, call.name, f.packing->span);
            f.known = &call.name;
          }
          emit(out, Instr::pack(f.knownTag, static_cast<std::int32_t>(f.m)), f.packing->span);
          f.step = pack;
          break;
        }
        f.step = argumentDone;
        push(Task::expression, call.arguments[--f.k].get());
        return false;
      }
      default: // argumentDone
        scope.shift(1);
        f.step = argument;
        break;
      }
    }
  }

  // Scrutinee, Eval, CaseJump with one pair per alternative (the last alternative's first, so
  // that of two alternatives for one constructor the later one runs), then the alternatives,
  // each ending in a Jump to the word behind the last one. Offsets count from the jumping
  // instruction.
  bool resumeCase(Case& f, Scope&, std::vector<Instr>& out) const {
    const CaseExpr& caseExpr = std::get<CaseExpr>(f.node->node);
    const std::size_t m = caseExpr.alternatives.size();
    switch (f.step) {
    case 0:
      f.step = 1;
      push(Task::expression, caseExpr.scrutinee.get());
      return false;
    case 1: {
      emit(out, Instr::eval(), caseExpr.scrutinee->span);
      // The peephole pass of the alternative around this case ends at this CaseJump: it runs
      // now, while the alternative's code before it is all there is behind it.
      if (unoptimised_) {
        optimiseFrom(out, *unoptimised_);
        unoptimised_.reset();
      }
      f.caseJumpAt = out.size();
      emit(out, Instr::caseJump(std::vector<CaseBranch>(m)), f.node->span); // pairs filled below
      f.pairs.resize(m);
      f.jumpAt.resize(m);
      f.start.resize(m);
      f.size.resize(m);
      f.c = 2 * static_cast<std::int64_t>(m) + 2;
      f.position = f.c;
      f.k = 0;
      break;
    }
    default: {
      const std::size_t k = f.k;
      f.jumpAt[k] = out.size() - 1;
      f.start[k] = f.position;
      f.size[k] = wordsBefore(out, out.size()) - wordsBefore(out, f.first);
      f.position += f.size[k];
      f.pairs[m - 1 - k] = {tag_, static_cast<std::int32_t>(f.start[k])};
      ++f.k;
      break;
    }
    }
    if (f.k < m) {
      f.step = 2;
      f.first = out.size();
      alternatives_.push_back({&caseExpr.alternatives[f.k], 0, std::nullopt, 0});
      push(Task::oneAlternative);
      return false;
    }
    const std::int64_t total = f.position - f.c;
    for (std::size_t k = 0; k < m; ++k)
      out[f.jumpAt[k]].n = static_cast<std::int32_t>(f.c + total - f.start[k] - f.size[k] + 2);
    out[f.caseJumpAt].pairs = std::move(f.pairs);
    return true;
  }

  // An alternative: its tag is left in tag_.
  bool resumeAlternative(Alternative& f, Scope& scope, std::vector<Instr>& out) const {
    const CaseAlt& alt = *f.alt;
    const auto n = static_cast<std::int32_t>(alt.variables.size());
    const Span origin = alt.body->span;
    if (f.step == 0) {
      tags_.push_back(tagOf(names_, alt.constructor, alt.constructorSpan));
      f.start = out.size();
      scope.shift(n);
      for (std::size_t j = alt.variables.size(); j-- > 0;)
        scope.bind(alt.variables[j], static_cast<std::int64_t>(j));
      emit(out, Instr::split(n), origin);
      f.enclosing = unoptimised_;
      unoptimised_ = f.start;
      f.step = 1;
      push(Task::expression, alt.body.get());
      return false;
    }
    scope.unbind(alt.variables.size());
    scope.shift(-n);
    if (unoptimised_)
      optimiseFrom(out, f.start);
    unoptimised_ = f.enclosing;
    emit(out, Instr::slide(n), origin);
    emit(out, Instr::jump(0), origin);
    tag_ = tags_.back();
    tags_.pop_back();
    return true;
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
  // The tasks not done, the next last, and the state of the schemes among them, innermost last.
  mutable std::vector<Task> tasks_;
  mutable std::vector<Chain> chains_;
  mutable std::vector<Case> cases_;
  mutable std::vector<Alternative> alternatives_;
  // The tags of the alternatives being compiled, and that of the last one done.
  mutable std::vector<std::int32_t> tags_;
  mutable std::int32_t tag_ = 0;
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
