// The grammar, one function per nonterminal with its rule above it. In the rules, quoted texts
// are symbol or keyword tokens, { x } is zero or more, and | is ordered choice. A sequence is
// written out as a chain of early returns: each step continues from the previous rest, and any
// failing step makes the whole rule fail with its own input.
#include "compiler/frontend/grammar.h"

#include "compiler/frontend/lexer.h"

#include <array>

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

// atom { operator atom } over the operators of level loosest and tighter, all
// left-associative, each level binding tighter than the one before. This is the three rules
// comparison ::= sum { op sum }, sum ::= product { op product } and product ::= atom { op atom }
// in one loop: every operand begins with an atom, and an operator that no atom follows ends
// every level at once, so it is not consumed. One loop keeps the native stack used per nested
// parenthesis small.
ParserResult<ExprPtr> parseInfix(Input in, int loosest) {
  auto first = parseAtom(in);
  if (!first.ok()) return Fail{in};
  // The operators still waiting for their right operand, each with its left operand. After
  // every reduction their levels strictly increase, so there are at most three.
  struct Pending {
    ExprPtr left;
    std::string_view op;
    int level;
  };
  std::array<Pending, 3> pending;
  std::size_t waiting = 0;
  ExprPtr current = std::move(*first.value); // the rightmost complete operand
  auto reduce = [&] {
    Pending& top = pending[--waiting];
    const Span span = joinSpans(top.left->span, current->span);
    current = makeExpr(OpExpr{std::move(top.left), std::string(top.op), std::move(current)}, span);
  };
  Input rest = first.rest;
  for (;;) {
    const auto op = parseInfixOperator(rest);
    if (!op.ok() || op.value->level < loosest) break;
    auto right = parseAtom(op.rest);
    if (!right.ok()) break;
    while (waiting > 0 && pending[waiting - 1].level >= op.value->level) reduce();
    pending[waiting++] = Pending{std::move(current), op.value->text, op.value->level};
    current = std::move(*right.value);
    rest = right.rest;
  }
  while (waiting > 0) reduce();
  return ParsResult<ExprPtr>{std::move(current), rest};
}

// The rest of a parenthesised expression behind its first expression: ")" or more
// expressions each behind a ",", then ")".
[[gnu::noinline]] ParserResult<ExprPtr> parseParensRest(Input in, ExprPtr first,
                                                        Input rest) {
  if (auto close = parseSymbol(")")(rest); close.ok())
    return ParsResult<ExprPtr>{std::move(first), close.rest};
  std::vector<ExprPtr> elements;
  elements.push_back(std::move(first));
  for (;;) {
    const auto comma = parseSymbol(",")(rest);
    if (!comma.ok()) break;
    auto element = parseExpr(comma.rest);
    if (!element.ok()) break;
    elements.push_back(std::move(*element.value));
    rest = element.rest;
  }
  const auto close = parseSymbol(")")(rest);
  if (elements.size() < 2 || !close.ok()) return Fail{in};
  std::string name = elements.size() == 2 ? "Pair" : "Tuple" + std::to_string(elements.size());
  return ParsResult<ExprPtr>{makeExpr(ConstructorCall{std::move(name), std::move(elements)},
                                      spanBetween(in, close.rest)),
                             close.rest};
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

// expression ::= constructor call | case expression | application
ParserResult<ExprPtr> parseExpr(Input in) {
  if (auto call = parseConstructorCall(in); call.ok()) return call;
  if (auto caseExpr = parseCase(in); caseExpr.ok()) return caseExpr;
  return parseApplication(in);
}

// constructor call ::= upper name { atom }
ParserResult<ExprPtr> parseConstructorCall(Input in) {
  auto name = parseUpperIdent(in);
  if (!name.ok()) return Fail{in};
  std::vector<ExprPtr> arguments;
  Input rest = name.rest;
  for (;;) {
    auto argument = parseAtom(rest);
    if (!argument.ok()) break;
    arguments.push_back(std::move(*argument.value));
    rest = argument.rest;
  }
  return ParsResult<ExprPtr>{
      makeExpr(ConstructorCall{std::move(*name.value), std::move(arguments)},
               spanBetween(in, rest)),
      rest};
}

// case expression ::= "case" (next character one of caseDelimiters) expression "of"
//                     case alternative { ";" case alternative }
ParserResult<ExprPtr> parseCase(Input in) {
  auto keyword = parseSymbol("case")(in);
  if (!keyword.ok()) return Fail{in};
  const Input next = keyword.rest;
  if (next.empty() || caseDelimiters.find(next.front()) == std::string_view::npos)
    return Fail{in};
  auto scrutinee = parseExpr(next);
  if (!scrutinee.ok()) return Fail{in};
  auto of = parseSymbol("of")(scrutinee.rest);
  if (!of.ok()) return Fail{in};
  auto alternatives = parseSepBy1(parseCaseAlt, parseSymbol(";"))(of.rest);
  if (!alternatives.ok()) return Fail{in};
  return ParsResult<ExprPtr>{
      makeExpr(CaseExpr{std::move(*scrutinee.value), std::move(*alternatives.value)},
               spanBetween(in, alternatives.rest)),
      alternatives.rest};
}

// case alternative ::= upper name { lower name } "->" expression
ParserResult<CaseAlt> parseCaseAlt(Input in) {
  auto name = parseUpperIdent(in);
  if (!name.ok()) return Fail{in};
  NamesWithSpans variables = parseLowerNames(name.rest);
  auto arrow = parseSymbol("->")(variables.rest);
  if (!arrow.ok()) return Fail{in};
  auto body = parseExpr(arrow.rest);
  if (!body.ok()) return Fail{in};
  return ParsResult<CaseAlt>{CaseAlt{std::move(*name.value), std::move(variables.names),
                                     std::move(*body.value), spanBetween(in, body.rest),
                                     spanBetween(in, name.rest), std::move(variables.spans)},
                             body.rest};
}

// application ::= comparison { comparison }   (nested to the left, one argument per node)
ParserResult<ExprPtr> parseApplication(Input in) {
  auto first = parseComparison(in);
  if (!first.ok()) return Fail{in};
  ExprPtr expr = std::move(*first.value);
  Input rest = first.rest;
  for (;;) {
    auto argument = parseComparison(rest);
    if (!argument.ok()) break;
    const Span span = joinSpans(expr->span, (*argument.value)->span);
    expr = makeExpr(AppExpr{std::move(expr), std::move(*argument.value)}, span);
    rest = argument.rest;
  }
  return ParsResult<ExprPtr>{std::move(expr), rest};
}

// comparison ::= sum { ("=" | "<=" | ">=" | "<" | ">") sum }
ParserResult<ExprPtr> parseComparison(Input in) { return parseInfix(in, 0); }

// sum ::= product { ("+" | "-") product }
ParserResult<ExprPtr> parseSum(Input in) { return parseInfix(in, 1); }

// product ::= atom { ("*" | "/") atom }
ParserResult<ExprPtr> parseProduct(Input in) { return parseInfix(in, 2); }

// atom ::= integer literal | character literal | string literal | list | upper name
//        | lower name | parenthesised
// Each alternative can only succeed on its own first character, so the first character
// behind the whitespace picks the one alternative worth trying.
ParserResult<ExprPtr> parseAtom(Input in) {
  const Input text = skipSpace(in).rest;
  if (text.empty()) {
    noteExpected(text.data(), "expression");
    return Fail{in};
  }
  const char c = text.front();
  if (c >= '0' && c <= '9') return parseNumberAtom(in);
  if (c >= 'A' && c <= 'Z') return parseConstructorName(in);
  if (c >= 'a' && c <= 'z') return parseVariable(in);
  switch (c) {
  case '\'': return parseCharAtom(in);
  case '"': return parseStringLit(in);
  case '[': return parseList(in);
  case '(': return parseParens(in);
  default: noteExpected(text.data(), "expression"); return Fail{in};
  }
}

// list ::= "[" [ expression { "," expression } ] "]"
ParserResult<ExprPtr> parseList(Input in) {
  auto open = parseSymbol("[")(in);
  if (!open.ok()) return Fail{in};
  std::vector<ExprPtr> elements;
  Input rest = open.rest;
  if (auto first = parseExpr(rest); first.ok()) {
    elements.push_back(std::move(*first.value));
    rest = first.rest;
    for (;;) {
      const auto comma = parseSymbol(",")(rest);
      if (!comma.ok()) break;
      auto element = parseExpr(comma.rest);
      if (!element.ok()) break;
      elements.push_back(std::move(*element.value));
      rest = element.rest;
    }
  }
  const auto close = parseSymbol("]")(rest);
  if (!close.ok()) return Fail{in};
  const Span whole = spanBetween(in, close.rest);
  const Span nil = elements.empty() ? whole : spanBetween(rest, close.rest);
  return ParsResult<ExprPtr>{makeListExpr(std::move(elements), whole, nil), close.rest};
}

// parenthesised ::= "(" expression ( ")" | "," expression { "," expression } ")" )
// One expression is itself, two a Pair, n >= 3 a call of "Tuple" followed by n.
ParserResult<ExprPtr> parseParens(Input in) {
  auto open = parseSymbol("(")(in);
  if (!open.ok()) return Fail{in};
  auto first = parseExpr(open.rest);
  if (!first.ok()) return Fail{in};
  return parseParensRest(in, std::move(*first.value), first.rest);
}

} // namespace zelk
