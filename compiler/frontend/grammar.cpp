// The grammar, one function per nonterminal with its rule above it. In the rules, quoted texts
// are symbol or keyword tokens, { x } is zero or more, and | is ordered choice. A sequence is
// written out as a chain of early returns: each step continues from the previous rest, and any
// failing step makes the whole rule fail with its own input.
#include "compiler/frontend/grammar.h"

#include "compiler/frontend/lexer.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace zelk {
namespace {

// The infix operators and their binding levels: comparison 0, sum 1, product 2.
struct InfixOperator {
  std::string_view text;
  int level;
};

// One infix operator token. Where two share a first character, the longer is the one the
// grammar's ordered choice "=", "<=", ">=", "<", ">" reads: "<=" before "<", ">=" before ">".
ParserResult<InfixOperator> parseInfixOperator(Input in) {
  const Input text = skipSpace(in).rest;
  if (text.empty()) return Fail{in};
  const bool equalsNext = text.size() > 1 && text[1] == '=';
  InfixOperator op;
  switch (text.front()) {
  case '=': op = {"=", 0}; break;
  case '<': op = equalsNext ? InfixOperator{"<=", 0} : InfixOperator{"<", 0}; break;
  case '>': op = equalsNext ? InfixOperator{">=", 0} : InfixOperator{">", 0}; break;
  case '+': op = {"+", 1}; break;
  case '-': op = {"-", 1}; break;
  case '*': op = {"*", 2}; break;
  case '/': op = {"/", 2}; break;
  default: return Fail{in};
  }
  return ParsResult<InfixOperator>{op, text.substr(op.text.size())};
}

template <class T> ParserResult<Definition> asDefinition(ParserResult<T> result) {
  if (!result.ok()) return Fail{result.rest};
  return ParsResult<Definition>{Definition{std::move(*result.value)}, result.rest};
}

// A literal token as an expression spanning its characters.
template <class T> ParserResult<ExprPtr> asExpr(Input in, ParserResult<T> result) {
  if (!result.ok()) return Fail{result.rest};
  return ParsResult<ExprPtr>{makeExpr(std::move(*result.value), spanBetween(in, result.rest)),
                             result.rest};
}

// Lower-case names, as many as follow, with where each was written.
struct NamesWithSpans {
  std::vector<std::string> names;
  std::vector<Span> spans;
  Input rest;
};
NamesWithSpans parseLowerNames(Input in) {
  NamesWithSpans result;
  for (;;) {
    auto name = parseLowerIdent(in);
    if (!name.ok()) break;
    result.names.push_back(std::move(*name.value));
    result.spans.push_back(spanBetween(in, name.rest));
    in = name.rest;
  }
  result.rest = in;
  return result;
}

// The atoms that are a literal token, a constructor without arguments or a variable. Apart from
// parseAtom so that their locals stay off the frames of nested expressions.
[[gnu::noinline]] ParserResult<ExprPtr> parseNumberAtom(Input in) {
  return asExpr(in, parseNumber(in));
}
[[gnu::noinline]] ParserResult<ExprPtr> parseCharAtom(Input in) {
  return asExpr(in, parseCharLit(in));
}
// The atoms that are a name: a constructor without arguments, or a variable.
[[gnu::noinline]] ParserResult<ExprPtr> parseConstructorName(Input in) {
  auto name = parseUpperIdent(in);
  if (!name.ok()) return Fail{in};
  return ParsResult<ExprPtr>{
      makeExpr(ConstructorCall{std::move(*name.value), {}}, spanBetween(in, name.rest)),
      name.rest};
}
[[gnu::noinline]] ParserResult<ExprPtr> parseVariable(Input in) {
  auto name = parseLowerIdent(in);
  if (!name.ok()) return Fail{in};
  return ParsResult<ExprPtr>{makeExpr(VarExpr{std::move(*name.value)}, spanBetween(in, name.rest)),
                             name.rest};
}


// The rules of expressions, which nest inside one another (an atom holds a list or a
// parenthesised expression, which hold expressions), run on stacks of their own instead of the
// native one, so that the depth of the source is bounded by memory alone. Each rule is a frame
// that reads its tokens exactly as the grammar's rule above its step says, and stops where it
// needs the value of a nested rule: it names that rule and its input, and resumes with the
// nested rule's outcome once that has been read. A rule's outcome is the current result: a
// success with its value and rest, or a failure with the rule's own input.
enum class Rule : unsigned char { expression, call, caseExpr, caseAlt, application, infix, atom, list, parens };

class ExpressionReader {
public:
  // The outcome of rule on in (loosest: the loosest operator level of an infix rule).
  ParserResult<ExprPtr> read(Rule rule, Input in, int loosest = 0) {
    run(rule, in, loosest);
    if (!ok_) return Fail{in};
    return ParsResult<ExprPtr>{std::move(value_), rest_};
  }
  ParserResult<CaseAlt> readCaseAlt(Input in) {
    run(Rule::caseAlt, in, 0);
    if (!altOk_) return Fail{in};
    return ParsResult<CaseAlt>{std::move(*alt_), rest_};
  }

private:
  // expression ::= constructor call | case expression | application
  struct ExpressionFrame {
    Input in;
    int step = 0;
  };
  // constructor call ::= upper name { atom }
  struct CallFrame {
    Input in, rest;
    std::string name;
    std::vector<ExprPtr> arguments;
    int step = 0;
  };
  // case expression ::= "case" (next character one of caseDelimiters) expression "of"
  //                     case alternative { ";" case alternative }
  struct CaseFrame {
    Input in, rest;
    ExprPtr scrutinee;
    std::vector<CaseAlt> alternatives;
    int step = 0;
  };
  // case alternative ::= upper name { lower name } "->" expression
  struct AltFrame {
    Input in, nameRest;
    std::string name;
    NamesWithSpans variables;
    int step = 0;
  };
  // application ::= comparison { comparison }   (nested to the left, one argument per node)
  struct ApplicationFrame {
    Input in, rest;
    ExprPtr expr;
    int step = 0;
  };
  // atom { operator atom } over the operators of level loosest and tighter, all
  // left-associative, each level binding tighter than the one before. This is the three rules
  // comparison ::= sum { op sum }, sum ::= product { op product } and product ::= atom { op atom }
  // in one loop: every operand begins with an atom, and an operator that no atom follows ends
  // every level at once, so it is not consumed.
  struct InfixFrame {
    Input in, rest;
    int loosest = 0;
    // The operators still waiting for their right operand, each with its left operand. After
    // every reduction their levels strictly increase, so there are at most three.
    struct Pending {
      ExprPtr left;
      std::string_view op;
      int level = 0;
    };
    std::array<Pending, 3> pending;
    std::size_t waiting = 0;
    ExprPtr current; // the rightmost complete operand
    InfixOperator op{};
    int step = 0;
  };
  // list ::= "[" [ expression { "," expression } ] "]"
  // parenthesised ::= "(" expression ( ")" | "," expression { "," expression } ")" )
  struct BracketFrame {
    Input in, rest;
    std::vector<ExprPtr> elements;
    int step = 0;
  };

  // What a step asks for: the frame's outcome is the current result, or a nested rule.
  struct Next {
    bool done = true;
    Rule rule = Rule::expression;
    Input in;
    int loosest = 0;
  };
  static Next call(Rule rule, Input in, int loosest = 0) { return Next{false, rule, in, loosest}; }
  Next done() { return Next{}; }
  Next fail(Input in) {
    ok_ = false;
    value_.reset();
    rest_ = in;
    return Next{};
  }
  Next succeed(ExprPtr value, Input rest) {
    ok_ = true;
    value_ = std::move(value);
    rest_ = rest;
    return Next{};
  }

  void run(Rule rule, Input in, int loosest) {
    const std::size_t base = rules_.size();
    Next next = call(rule, in, loosest);
    for (;;) {
      if (!next.done) start(next);
      if (rules_.size() == base) return;
      next = resume();
      if (next.done) pop();
    }
  }

  // Begins a rule: an atom that is a token is read at once; every other rule gets a frame.
  void start(const Next& next) {
    switch (next.rule) {
    case Rule::atom: startAtom(next.in); return;
    case Rule::expression: expressions_.push_back({next.in}); break;
    case Rule::call: calls_.push_back({next.in, next.in, {}, {}}); break;
    case Rule::caseExpr: cases_.push_back({next.in, next.in, {}, {}}); break;
    case Rule::caseAlt: alts_.push_back({next.in, next.in, {}, {}}); break;
    case Rule::application: applications_.push_back({next.in, next.in, {}}); break;
    case Rule::infix: {
      InfixFrame frame;
      frame.in = frame.rest = next.in;
      frame.loosest = next.loosest;
      infixes_.push_back(std::move(frame));
      break;
    }
    case Rule::list:
    case Rule::parens: brackets_.push_back({next.in, next.in, {}}); break;
    }
    rules_.push_back(next.rule);
  }

  void pop() {
    switch (rules_.back()) {
    case Rule::expression: expressions_.pop_back(); break;
    case Rule::call: calls_.pop_back(); break;
    case Rule::caseExpr: cases_.pop_back(); break;
    case Rule::caseAlt: alts_.pop_back(); break;
    case Rule::application: applications_.pop_back(); break;
    case Rule::infix: infixes_.pop_back(); break;
    case Rule::atom: break;
    case Rule::list:
    case Rule::parens: brackets_.pop_back(); break;
    }
    rules_.pop_back();
  }

  Next resume() {
    switch (rules_.back()) {
    case Rule::expression: return resumeExpression(expressions_.back());
    case Rule::call: return resumeCall(calls_.back());
    case Rule::caseExpr: return resumeCase(cases_.back());
    case Rule::caseAlt: return resumeAlt(alts_.back());
    case Rule::application: return resumeApplication(applications_.back());
    case Rule::infix: return resumeInfix(infixes_.back());
    case Rule::list: return resumeList(brackets_.back());
    case Rule::parens: return resumeParens(brackets_.back());
    case Rule::atom: break;
    }
    return done();
  }

  // atom ::= integer literal | character literal | string literal | list | upper name
  //        | lower name | parenthesised
  // Each alternative can only succeed on its own first character, so the first character
  // behind the whitespace picks the one alternative worth trying.
  void startAtom(Input in) {
    const Input text = skipSpace(in).rest;
    if (text.empty()) {
      noteExpected(text.data(), "expression");
      fail(in);
      return;
    }
    const char c = text.front();
    ParserResult<ExprPtr> token = Fail{in};
    if (c >= '0' && c <= '9') token = parseNumberAtom(in);
    else if (c >= 'A' && c <= 'Z') token = parseConstructorName(in);
    else if (c >= 'a' && c <= 'z') token = parseVariable(in);
    else if (c == '\'') token = parseCharAtom(in);
    else if (c == '"') token = parseStringLit(in);
    else if (c == '[') return start({false, Rule::list, in});
    else if (c == '(') return start({false, Rule::parens, in});
    else noteExpected(text.data(), "expression");
    if (token.ok()) succeed(std::move(*token.value), token.rest);
    else fail(in);
  }

  Next resumeExpression(ExpressionFrame& f) {
    switch (f.step++) {
    case 0: return call(Rule::call, f.in);
    case 1: return ok_ ? done() : call(Rule::caseExpr, f.in);
    case 2: return ok_ ? done() : call(Rule::application, f.in);
    default: return done();
    }
  }

  Next resumeCall(CallFrame& f) {
    if (f.step++ == 0) {
      auto name = parseUpperIdent(f.in);
      if (!name.ok()) return fail(f.in);
      f.name = std::move(*name.value);
      f.rest = name.rest;
      return call(Rule::atom, f.rest);
    }
    if (ok_) {
      f.arguments.push_back(std::move(value_));
      f.rest = rest_;
      return call(Rule::atom, f.rest);
    }
    return succeed(makeExpr(ConstructorCall{std::move(f.name), std::move(f.arguments)},
                            spanBetween(f.in, f.rest)),
                   f.rest);
  }

  Next resumeCase(CaseFrame& f) {
    switch (f.step) {
    case 0: {
      auto keyword = parseSymbol("case")(f.in);
      if (!keyword.ok()) return fail(f.in);
      const Input next = keyword.rest;
      if (next.empty() || caseDelimiters.find(next.front()) == std::string_view::npos)
        return fail(f.in);
      f.step = 1;
      return call(Rule::expression, next);
    }
    case 1: {
      if (!ok_) return fail(f.in);
      f.scrutinee = std::move(value_);
      auto of = parseSymbol("of")(rest_);
      if (!of.ok()) return fail(f.in);
      f.step = 2;
      return call(Rule::caseAlt, of.rest);
    }
    case 2:
      if (!altOk_) return fail(f.in);
      break;
    default:
      if (!altOk_) return finishCase(f);
      break;
    }
    f.alternatives.push_back(std::move(*alt_));
    f.rest = rest_;
    auto separator = parseSymbol(";")(f.rest);
    if (!separator.ok()) return finishCase(f);
    f.step = 3;
    return call(Rule::caseAlt, separator.rest);
  }
  Next finishCase(CaseFrame& f) {
    return succeed(makeExpr(CaseExpr{std::move(f.scrutinee), std::move(f.alternatives)},
                            spanBetween(f.in, f.rest)),
                   f.rest);
  }

  Next resumeAlt(AltFrame& f) {
    if (f.step++ == 0) {
      altOk_ = false;
      auto name = parseUpperIdent(f.in);
      if (!name.ok()) return done();
      NamesWithSpans variables = parseLowerNames(name.rest);
      auto arrow = parseSymbol("->")(variables.rest);
      if (!arrow.ok()) return done();
      f.name = std::move(*name.value);
      f.nameRest = name.rest;
      f.variables = std::move(variables);
      return call(Rule::expression, arrow.rest);
    }
    altOk_ = ok_;
    if (ok_)
      alt_ = CaseAlt{std::move(f.name),           std::move(f.variables.names),
                     std::move(value_),           spanBetween(f.in, rest_),
                     spanBetween(f.in, f.nameRest), std::move(f.variables.spans)};
    return done();
  }

  Next resumeApplication(ApplicationFrame& f) {
    switch (f.step) {
    case 0: f.step = 1; return call(Rule::infix, f.in);
    case 1:
      if (!ok_) return fail(f.in);
      f.expr = std::move(value_);
      f.step = 2;
      break;
    default: {
      if (!ok_) return succeed(std::move(f.expr), f.rest);
      const Span span = joinSpans(f.expr->span, value_->span);
      f.expr = makeExpr(AppExpr{std::move(f.expr), std::move(value_)}, span);
      break;
    }
    }
    f.rest = rest_;
    return call(Rule::infix, f.rest);
  }

  Next resumeInfix(InfixFrame& f) {
    auto reduce = [&] {
      InfixFrame::Pending& top = f.pending[--f.waiting];
      const Span span = joinSpans(top.left->span, f.current->span);
      f.current =
          makeExpr(OpExpr{std::move(top.left), std::string(top.op), std::move(f.current)}, span);
    };
    switch (f.step) {
    case 0: f.step = 1; return call(Rule::atom, f.in);
    case 1:
      if (!ok_) return fail(f.in);
      f.current = std::move(value_);
      f.step = 2;
      break;
    default:
      if (!ok_) {
        while (f.waiting > 0) reduce();
        return succeed(std::move(f.current), f.rest);
      }
      while (f.waiting > 0 && f.pending[f.waiting - 1].level >= f.op.level) reduce();
      f.pending[f.waiting++] = {std::move(f.current), f.op.text, f.op.level};
      f.current = std::move(value_);
      break;
    }
    f.rest = rest_;
    const auto op = parseInfixOperator(f.rest);
    if (!op.ok() || op.value->level < f.loosest) {
      while (f.waiting > 0) reduce();
      return succeed(std::move(f.current), f.rest);
    }
    f.op = *op.value;
    return call(Rule::atom, op.rest);
  }

  Next resumeList(BracketFrame& f) {
    switch (f.step) {
    case 0: {
      auto open = parseSymbol("[")(f.in);
      if (!open.ok()) return fail(f.in);
      f.rest = open.rest;
      f.step = 1;
      return call(Rule::expression, f.rest);
    }
    case 1:
      if (!ok_) return closeList(f);
      break;
    default:
      if (!ok_) return closeList(f);
      break;
    }
    f.elements.push_back(std::move(value_));
    f.rest = rest_;
    const auto comma = parseSymbol(",")(f.rest);
    if (!comma.ok()) return closeList(f);
    f.step = 2;
    return call(Rule::expression, comma.rest);
  }
  Next closeList(BracketFrame& f) {
    const auto close = parseSymbol("]")(f.rest);
    if (!close.ok()) return fail(f.in);
    const Span whole = spanBetween(f.in, close.rest);
    const Span nil = f.elements.empty() ? whole : spanBetween(f.rest, close.rest);
    return succeed(makeListExpr(std::move(f.elements), whole, nil), close.rest);
  }

  // One expression is itself, two a Pair, n >= 3 a call of "Tuple" followed by n.
  Next resumeParens(BracketFrame& f) {
    switch (f.step) {
    case 0: {
      auto open = parseSymbol("(")(f.in);
      if (!open.ok()) return fail(f.in);
      f.step = 1;
      return call(Rule::expression, open.rest);
    }
    case 1: {
      if (!ok_) return fail(f.in);
      if (auto close = parseSymbol(")")(rest_); close.ok())
        return succeed(std::move(value_), close.rest);
      break;
    }
    default:
      if (!ok_) return closeParens(f);
      break;
    }
    f.elements.push_back(std::move(value_));
    f.rest = rest_;
    const auto comma = parseSymbol(",")(f.rest);
    if (!comma.ok()) return closeParens(f);
    f.step = 2;
    return call(Rule::expression, comma.rest);
  }
  Next closeParens(BracketFrame& f) {
    const auto close = parseSymbol(")")(f.rest);
    if (f.elements.size() < 2 || !close.ok()) return fail(f.in);
    std::string name =
        f.elements.size() == 2 ? "Pair" : "Tuple" + std::to_string(f.elements.size());
    return succeed(makeExpr(ConstructorCall{std::move(name), std::move(f.elements)},
                            spanBetween(f.in, close.rest)),
                   close.rest);
  }

  std::vector<Rule> rules_; // the frames begun and not finished, innermost last
  std::vector<ExpressionFrame> expressions_;
  std::vector<CallFrame> calls_;
  std::vector<CaseFrame> cases_;
  std::vector<AltFrame> alts_;
  std::vector<ApplicationFrame> applications_;
  std::vector<InfixFrame> infixes_;
  std::vector<BracketFrame> brackets_;
  // The current result.
  bool ok_ = false;
  ExprPtr value_;
  Input rest_;
  bool altOk_ = false;
  std::optional<CaseAlt> alt_;
};

ParserResult<ExprPtr> readExpression(Rule rule, Input in, int loosest = 0) {
  return ExpressionReader().read(rule, in, loosest);
}

} // namespace

ProgramResult parseProgram(std::string_view source) {
  ProgramResult result;
  result.text = std::make_shared<const std::string>(stripComments(source, &result.offsets));
  const SourcePositions positions(*result.text, result.offsets);
  auto definitions = parseDefinitions(*result.text);
  result.ok = definitions.ok();
  if (result.ok) result.definitions = std::move(*definitions.value);
  result.rest = definitions.rest;
  return result;
}

// program ::= definition { ";" definition }
ParserResult<std::vector<Definition>> parseDefinitions(Input in) {
  return parseSepBy1(parseDefinition, parseSymbol(";"))(in);
}

// definition ::= function definition | constr definition | C function declaration
//              | data type definition
ParserResult<Definition> parseDefinition(Input in) {
  if (auto fun = parseFunDef(in); fun.ok()) return asDefinition(std::move(fun));
  if (auto constr = parseConstrDef(in); constr.ok()) return asDefinition(std::move(constr));
  if (auto cfun = parseCFunDef(in); cfun.ok()) return asDefinition(std::move(cfun));
  if (auto data = parseDataDef(in); data.ok()) return asDefinition(std::move(data));
  return Fail{in};
}

// function definition ::= lower name { lower name } "=" expression
ParserResult<FunDef> parseFunDef(Input in) {
  auto name = parseLowerIdent(in);
  if (!name.ok()) return Fail{in};
  NamesWithSpans parameters = parseLowerNames(name.rest);
  auto equals = parseSymbol("=")(parameters.rest);
  if (!equals.ok()) return Fail{in};
  auto body = parseExpr(equals.rest);
  if (!body.ok()) return Fail{in};
  return ParsResult<FunDef>{FunDef{std::move(*name.value), std::move(parameters.names),
                                   std::move(*body.value), spanBetween(in, body.rest),
                                   spanBetween(in, name.rest), std::move(parameters.spans)},
                            body.rest};
}

// constr definition ::= "constr" upper name integer literal
ParserResult<ConstrDef> parseConstrDef(Input in) {
  auto keyword = parseSymbol("constr")(in);
  if (!keyword.ok()) return Fail{in};
  auto name = parseUpperIdent(keyword.rest);
  if (!name.ok()) return Fail{in};
  auto number = parseNumber(name.rest);
  if (!number.ok()) return Fail{in};
  return ParsResult<ConstrDef>{
      ConstrDef{std::move(*name.value), *number.value, spanBetween(in, number.rest)}, number.rest};
}

// C function declaration ::= "cfunction" name "::" "(" name { "," name } ")" "->" name
ParserResult<CFunDef> parseCFunDef(Input in) {
  auto keyword = parseSymbol("cfunction")(in);
  if (!keyword.ok()) return Fail{in};
  auto name = parseName(keyword.rest);
  if (!name.ok()) return Fail{in};
  auto colons = parseSymbol("::")(name.rest);
  if (!colons.ok()) return Fail{in};
  auto open = parseSymbol("(")(colons.rest);
  if (!open.ok()) return Fail{in};
  auto parameters = parseSepBy1(parseName, parseSymbol(","))(open.rest);
  if (!parameters.ok()) return Fail{in};
  auto close = parseSymbol(")")(parameters.rest);
  if (!close.ok()) return Fail{in};
  auto arrow = parseSymbol("->")(close.rest);
  if (!arrow.ok()) return Fail{in};
  auto result = parseName(arrow.rest);
  if (!result.ok()) return Fail{in};
  return ParsResult<CFunDef>{CFunDef{std::move(*name.value), std::move(*parameters.value),
                                     std::move(*result.value), spanBetween(in, result.rest),
                                     spanBetween(keyword.rest, name.rest)},
                             result.rest};
}

// data type definition ::= "data" upper name { lower name } "=" data alternative
//                          { "|" data alternative }
ParserResult<DataTypeDef> parseDataDef(Input in) {
  auto keyword = parseSymbol("data")(in);
  if (!keyword.ok()) return Fail{in};
  auto name = parseUpperIdent(keyword.rest);
  if (!name.ok()) return Fail{in};
  auto parameters = parseMany(parseLowerIdent)(name.rest);
  auto equals = parseSymbol("=")(parameters.rest);
  if (!equals.ok()) return Fail{in};
  auto alternatives = parseSepBy1(parseDataAlt, parseSymbol("|"))(equals.rest);
  if (!alternatives.ok()) return Fail{in};
  return ParsResult<DataTypeDef>{
      DataTypeDef{std::move(*name.value), std::move(*parameters.value),
                  std::move(*alternatives.value), spanBetween(in, alternatives.rest),
                  spanBetween(keyword.rest, name.rest)},
      alternatives.rest};
}

// data alternative ::= upper name { type atom }
ParserResult<DataTypeAlt> parseDataAlt(Input in) {
  auto name = parseUpperIdent(in);
  if (!name.ok()) return Fail{in};
  auto fields = parseMany(parseTypeAtom)(name.rest);
  return ParsResult<DataTypeAlt>{DataTypeAlt{std::move(*name.value), std::move(*fields.value),
                                             spanBetween(in, fields.rest),
                                             spanBetween(in, name.rest)},
                                 fields.rest};
}

// type atom ::= "(" type ")" | "(" upper name { type atom } ")" | lower name
// A bare upper-case name is no type atom: Int is written (Int).
ParserResult<TypeExprPtr> parseTypeAtom(Input in) {
  auto open = parseSymbol("(")(in);
  if (open.ok()) {
    if (auto inner = parseType(open.rest); inner.ok()) {
      if (auto close = parseSymbol(")")(inner.rest); close.ok())
        return ParsResult<TypeExprPtr>{
            makeTypeExpr((*inner.value)->node, spanBetween(in, close.rest)), close.rest};
    }
    if (auto name = parseUpperIdent(open.rest); name.ok()) {
      auto arguments = parseMany(parseTypeAtom)(name.rest);
      if (auto close = parseSymbol(")")(arguments.rest); close.ok())
        return ParsResult<TypeExprPtr>{
            makeTypeExpr(TypeApplication{std::move(*name.value), std::move(*arguments.value)},
                         spanBetween(in, close.rest)),
            close.rest};
    }
    return Fail{in};
  }
  auto variable = parseLowerIdent(in);
  if (!variable.ok()) return Fail{in};
  return ParsResult<TypeExprPtr>{
      makeTypeExpr(TypeVarName{std::move(*variable.value)}, spanBetween(in, variable.rest)),
      variable.rest};
}

// type ::= type atom [ "->" type ]   (right-associative)
// The atom is read once; the arrow part is optional, so when it does not follow (or no type
// follows the arrow) the atom alone is the type, with the rest behind the atom.
ParserResult<TypeExprPtr> parseType(Input in) {
  auto atom = parseTypeAtom(in);
  if (!atom.ok()) return Fail{in};
  if (auto arrow = parseSymbol("->")(atom.rest); arrow.ok()) {
    if (auto result = parseType(arrow.rest); result.ok()) {
      const Span span = joinSpans((*atom.value)->span, (*result.value)->span);
      return ParsResult<TypeExprPtr>{
          makeTypeExpr(TypeArrow{std::move(*atom.value), std::move(*result.value)}, span),
          result.rest};
    }
  }
  return atom;
}

ParserResult<ExprPtr> parseExpr(Input in) { return readExpression(Rule::expression, in); }
ParserResult<ExprPtr> parseConstructorCall(Input in) { return readExpression(Rule::call, in); }
ParserResult<ExprPtr> parseCase(Input in) { return readExpression(Rule::caseExpr, in); }
ParserResult<CaseAlt> parseCaseAlt(Input in) { return ExpressionReader().readCaseAlt(in); }
ParserResult<ExprPtr> parseApplication(Input in) { return readExpression(Rule::application, in); }
// comparison ::= sum { ("=" | "<=" | ">=" | "<" | ">") sum }
ParserResult<ExprPtr> parseComparison(Input in) { return readExpression(Rule::infix, in, 0); }
// sum ::= product { ("+" | "-") product }
ParserResult<ExprPtr> parseSum(Input in) { return readExpression(Rule::infix, in, 1); }
// product ::= atom { ("*" | "/") atom }
ParserResult<ExprPtr> parseProduct(Input in) { return readExpression(Rule::infix, in, 2); }
ParserResult<ExprPtr> parseAtom(Input in) { return readExpression(Rule::atom, in); }
ParserResult<ExprPtr> parseList(Input in) { return readExpression(Rule::list, in); }
ParserResult<ExprPtr> parseParens(Input in) { return readExpression(Rule::parens, in); }

} // namespace zelk
