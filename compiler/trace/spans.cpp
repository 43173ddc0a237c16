// The traversal of the code generator (compile.cpp), instruction for instruction: each emitted
// instruction carries the index of its origin in a field that the instruction does not use
// (arity, or the name for a Pack), so that the peephole pass, which only ever drops
// instructions, leaves the survivors' origins readable. The origins are then cleared and the
// code compared with the code generator's.
#include "compiler/trace/spans.h"

#include "compiler/codegen/peephole.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

namespace zelk::trace {
namespace {

struct Unresolved {};

class Scope {
public:
  void shift(std::int64_t k) { depth_ += k; }
  void bind(std::string_view name, std::int64_t offset) { vars_.push_back({name, depth_ - offset}); }
  void unbind(std::size_t count) { vars_.resize(vars_.size() - count); }
  std::optional<std::int32_t> lookup(std::string_view name) const {
    for (auto var = vars_.rbegin(); var != vars_.rend(); ++var)
      if (var->name == name) return static_cast<std::int32_t>(depth_ - var->position);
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

Op operatorOp(const std::string& text) {
  static const std::pair<std::string_view, Op> operators[] = {
      {"+", Op::Add}, {"-", Op::Sub}, {"*", Op::Mult}, {"/", Op::Div}, {"<", Op::Lt},
      {">", Op::Gt},  {"<=", Op::Le}, {">=", Op::Ge},  {"=", Op::Eq}};
  for (const auto& [name, op] : operators)
    if (name == text) return op;
  throw Unresolved{};
}

class Walker {
public:
  explicit Walker(const GlobalNames& names) : names_(names) {}

  std::vector<SourceSpan> origins; // by origin index

  void expr(const Expr& node, Scope& scope, std::vector<Instr>& out) {
    const SourceSpan span = spanOf(node);
    auto emit = [&](Instr instr) { out.push_back(tag(std::move(instr), span)); };
    std::visit(Overloaded{
                   [&](const VarExpr& var) {
                     if (std::optional<std::int32_t> offset = scope.lookup(var.name))
                       emit(Instr::push(*offset));
                     else if (var.name == "getProgArgs")
                       emit(Instr::getRuntime());
                     else if (names_.isGlobal(var.name))
                       emit(Instr::pushGlobal(var.name));
                     else
                       throw Unresolved{};
                   },
                   [&](const NumExpr& num) { emit(Instr::pushInt(num.value)); },
                   [&](const CharExpr& chr) { emit(Instr::pushChar(chr.value)); },
                   [&](const AppExpr& app) {
                     expr(*app.argument, scope, out);
                     scope.shift(1);
                     expr(*app.function, scope, out);
                     scope.shift(-1);
                     emit(Instr::mkAp());
                   },
                   [&](const ConstructorCall& call) {
                     const std::size_t m = call.arguments.size();
                     for (std::size_t k = m; k-- > 0;) {
                       expr(*call.arguments[k], scope, out);
                       scope.shift(1);
                     }
                     scope.shift(-static_cast<std::int64_t>(m));
                     emit(Instr::pack(tagOf(call.name), static_cast<std::int32_t>(m)));
                   },
                   [&](const OpExpr& op) {
                     // Each Eval shows the operand it evaluates.
                     expr(*op.right, scope, out);
                     out.push_back(tag(Instr::eval(), spanOf(*op.right)));
                     scope.shift(1);
                     expr(*op.left, scope, out);
                     scope.shift(-1);
                     out.push_back(tag(Instr::eval(), spanOf(*op.left)));
                     emit(Instr::simple(operatorOp(op.op)));
                   },
                   [&](const CaseExpr& caseExpr) { caseOf(caseExpr, span, scope, out); },
               },
               node.node);
  }

  // The origin index in the field the instruction does not use.
  Instr tag(Instr instr, SourceSpan span) {
    const auto origin = static_cast<std::int32_t>(origins.size());
    origins.push_back(span);
    if (instr.op == Op::Pack)
      instr.name = std::to_string(origin);
    else
      instr.arity = origin;
    return instr;
  }

private:
  std::int32_t tagOf(const std::string& constructor) const {
    std::optional<std::int32_t> t = names_.tagOf(constructor);
    if (!t) throw Unresolved{};
    return *t;
  }

  std::int32_t alternative(const CaseAlt& alt, SourceSpan span, Scope& scope, std::vector<Instr>& out) {
    const std::int32_t t = tagOf(alt.constructor);
    const std::size_t start = out.size();
    const auto n = static_cast<std::int32_t>(alt.variables.size());
    scope.shift(n);
    for (std::size_t j = alt.variables.size(); j-- > 0;)
      scope.bind(alt.variables[j], static_cast<std::int64_t>(j));
    out.push_back(tag(Instr::split(n), span));
    expr(*alt.body, scope, out);
    scope.unbind(alt.variables.size());
    scope.shift(-n);
    peepholeInPlace(false, out, start);
    out.push_back(tag(Instr::slide(n), span));
    out.push_back(tag(Instr::jump(0), span));
    return t;
  }

  void caseOf(const CaseExpr& caseExpr, SourceSpan span, Scope& scope, std::vector<Instr>& out) {
    expr(*caseExpr.scrutinee, scope, out);
    out.push_back(tag(Instr::eval(), spanOf(*caseExpr.scrutinee)));
    const std::size_t caseJumpAt = out.size();
    out.push_back(tag(Instr::caseJump({}), span));
    const std::size_t m = caseExpr.alternatives.size();
    std::vector<CaseBranch> pairs(m);
    std::vector<std::size_t> jumpAt(m);
    std::vector<std::int64_t> start(m), size(m);
    const std::int64_t c = 2 * static_cast<std::int64_t>(m) + 2;
    std::int64_t position = c;
    for (std::size_t k = 0; k < m; ++k) {
      const std::size_t first = out.size();
      const std::int32_t t = alternative(caseExpr.alternatives[k], spanOf(*caseExpr.alternatives[k].body), scope, out);
      jumpAt[k] = out.size() - 1;
      start[k] = position;
      size[k] = 0;
      for (std::size_t i = first; i < out.size(); ++i) size[k] += instrSize(out[i]);
      position += size[k];
      pairs[m - 1 - k] = {t, static_cast<std::int32_t>(start[k])};
    }
    const std::int64_t total = position - c;
    for (std::size_t k = 0; k < m; ++k)
      out[jumpAt[k]].n = static_cast<std::int32_t>(c + total - start[k] - size[k] + 2);
    out[caseJumpAt].pairs = std::move(pairs);
  }

  const GlobalNames& names_;
};

} // namespace

SourceSpan spanOf(const Expr& expr) {
  return {static_cast<int>(expr.span.begin), static_cast<int>(expr.span.end)};
}

SourceSpan withClosingParentheses(std::string_view source, SourceSpan span) {
  return ParenthesisIndex(source).close(span);
}

// One pass as the compiler reads the source: a comment (`--` to the end of its line) comes out
// before anything else, even within a literal; a literal runs to its closing quote.
ParenthesisIndex::ParenthesisIndex(std::string_view source) : source_(source) {
  const std::size_t n = source.size();
  depth_.resize(n + 1);
  int depth = 0;
  char quote = 0; // the literal's quote while inside one
  for (std::size_t k = 0; k < n;) {
    depth_[k] = depth;
    const char c = source[k];
    if (c == '-' && k + 1 < n && source[k + 1] == '-') {
      for (depth_[++k] = depth; k < n && source[k] != '\n';)
        depth_[++k] = depth;
      continue;
    }
    if (quote) {
      if (c == '\\' && k + 1 < n && source[k + 1] != '\n')
        depth_[++k] = depth;
      else if (c == quote)
        quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    }
    ++k;
  }
  depth_[n] = depth;
  while (leaves_ < static_cast<int>(depth_.size()))
    leaves_ *= 2;
  lowest_.assign(2 * static_cast<std::size_t>(leaves_), depth);
  std::copy(depth_.begin(), depth_.end(), lowest_.begin() + leaves_);
  for (int k = leaves_ - 1; k > 0; --k)
    lowest_[k] = std::min(lowest_[2 * k], lowest_[2 * k + 1]);
}

int ParenthesisIndex::lowestDepth(int begin, int end) const {
  int lowest = depth_[static_cast<std::size_t>(begin)];
  for (int l = begin + leaves_, r = end + leaves_ + 1; l < r; l /= 2, r /= 2) {
    if (l & 1) lowest = std::min(lowest, lowest_[static_cast<std::size_t>(l++)]);
    if (r & 1) lowest = std::min(lowest, lowest_[static_cast<std::size_t>(--r)]);
  }
  return lowest;
}

SourceSpan ParenthesisIndex::close(SourceSpan span) const {
  if (span.begin < 0 || span.end > static_cast<int>(source_.size()) || span.begin >= span.end)
    return span;
  // Opened and not closed within the span: a closing parenthesis with none open inside the span
  // counts for nothing, so what is left open is the depth at its end less the least on the way.
  int open = depth_[static_cast<std::size_t>(span.end)] - lowestDepth(span.begin, span.end);
  int end = span.end;
  while (open > 0 && end < static_cast<int>(source_.size())) {
    char c = source_[static_cast<std::size_t>(end)];
    if (c == ')') {
      --open;
    } else if (c != ' ' && c != '\t' && c != '\n') {
      break;
    }
    ++end;
  }
  return open == 0 ? SourceSpan{span.begin, end} : span;
}

std::optional<SpannedCode> spannedFunction(const FunDef& function, const GlobalNames& names) {
  Walker walker(names);
  std::vector<Instr> code;
  const SourceSpan whole = spanOf(*function.body);
  try {
    Scope scope;
    for (std::size_t i = function.parameters.size(); i-- > 0;)
      scope.bind(function.parameters[i], static_cast<std::int64_t>(i));
    walker.expr(*function.body, scope, code);
  } catch (const Unresolved&) {
    return std::nullopt;
  }
  const auto n = static_cast<std::int32_t>(function.parameters.size());
  if (n > 0) {
    code.push_back(walker.tag(Instr::update(n), whole));
    code.push_back(walker.tag(Instr::pop(n), whole));
  }
  code.push_back(walker.tag(Instr::unwind(), whole));
  peepholeInPlace(false, code, 0);

  SpannedCode result;
  for (Instr& instr : code) {
    std::size_t origin = 0;
    if (instr.op == Op::Pack) {
      origin = static_cast<std::size_t>(std::stoul(instr.name));
      instr.name.clear();
    } else {
      origin = static_cast<std::size_t>(instr.arity);
      instr.arity = 0;
    }
    if (origin >= walker.origins.size()) return std::nullopt;
    result.spans.push_back(walker.origins[origin]);
  }
  result.code = std::move(code);
  FunctionCode expected = tryCompileFunction(function, names);
  if (expected.failure || expected.code != result.code) return std::nullopt;
  return result;
}

} // namespace zelk::trace
