// The expression rules run on stacks of their own; this checks them against the rules written
// as plain recursive functions, one per rule, on every short text over the tokens that nest:
// the same tree with the same spans, the same rest, and the same furthest failure noted for the
// messages.
#include "compiler/frontend/grammar.h"
#include "compiler/frontend/lexer.h"
#include "compiler/frontend/print.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace zelk {
namespace {

// Declared ahead because the rules are mutually recursive: atom reads the contents of brackets
// with expression, which comes back to atom directly or through application and infix.
ParserResult<ExprPtr> expression(Input in);

// Reads one operand. The skipped text only serves to choose the rule; parsing starts from in, and
// a failure hands in back whole, so the caller goes on from where it was.
ParserResult<ExprPtr> atom(Input in) {
  const Input text = skipSpace(in).rest;
  if (!text.empty() && text.front() == '[') {
    auto open = parseSymbol("[")(in);
    std::vector<ExprPtr> elements;
    Input rest = open.rest;
    // The first element may be missing: for `[]` rest stays right behind the opening bracket.
    if (auto first = expression(rest); first.ok()) {
      elements.push_back(*first.value);
      rest = first.rest;
      for (;;) {
        const auto comma = parseSymbol(",")(rest);
        if (!comma.ok()) break;
        auto element = expression(comma.rest);
        // rest moves only once an element has been read, so in `[1,]` it still stands before the
        // comma, the closing bracket is not found there and the whole list fails.
        if (!element.ok()) break;
        elements.push_back(*element.value);
        rest = element.rest;
      }
    }
    const auto close = parseSymbol("]")(rest);
    if (!close.ok()) return Fail{in};
    const Span whole = spanBetween(in, close.rest);
    return ParsResult<ExprPtr>{
        makeListExpr(elements, whole, elements.empty() ? whole : spanBetween(rest, close.rest)),
        close.rest};
  }
  if (!text.empty() && text.front() == '(') {
    auto open = parseSymbol("(")(in);
    auto first = expression(open.rest);
    if (!first.ok()) return Fail{in};
    // A single expression in parentheses is returned as it is, with no node of its own and its
    // span unwidened. Only when no `)` follows is the text tried as a tuple.
    if (auto close = parseSymbol(")")(first.rest); close.ok())
      return ParsResult<ExprPtr>{*first.value, close.rest};
    std::vector<ExprPtr> elements{*first.value};
    Input rest = first.rest;
    for (;;) {
      const auto comma = parseSymbol(",")(rest);
      if (!comma.ok()) break;
      auto element = expression(comma.rest);
      if (!element.ok()) break;
      elements.push_back(*element.value);
      rest = element.rest;
    }
    const auto close = parseSymbol(")")(rest);
    if (elements.size() < 2 || !close.ok()) return Fail{in};
    // `(1, 2)` becomes Pair and `(3, 4, 5)` becomes Tuple3.
    std::string name = elements.size() == 2 ? "Pair" : "Tuple" + std::to_string(elements.size());
    return ParsResult<ExprPtr>{
        makeExpr(ConstructorCall{name, elements}, spanBetween(in, close.rest)), close.rest};
  }
  return parseAtom(in); // a token: no nesting
}

// Reads operands joined by operators of level loosest or higher, keeping left operands on a stack
// until their right side is complete. In `1 + 2 * 3 - 4` the `*` is pushed above the `+`; the `-`
// then reduces 2 * 3 and 1 + (2 * 3) before it is pushed itself, and the end of the text reduces
// the rest.
ParserResult<ExprPtr> infix(Input in, int loosest) {
  auto level = [](std::string_view op) {
    return op == "+" || op == "-" ? 1 : op == "*" || op == "/" ? 2 : 0;
  };
  auto first = atom(in);
  if (!first.ok()) return Fail{in};
  struct Pending {
    ExprPtr left;
    std::string op;
  };
  // Levels rise strictly from bottom to top, because an operator is pushed only after those of its
  // own or a higher level are reduced. With three levels it never holds more than three entries.
  std::vector<Pending> pending;
  ExprPtr current = *first.value;
  auto reduce = [&] {
    Pending top = pending.back();
    pending.pop_back();
    current = makeExpr(OpExpr{top.left, top.op, current}, joinSpans(top.left->span, current->span));
  };
  Input rest = first.rest;
  for (;;) {
    const Input text = skipSpace(rest).rest;
    std::string op;
    // The first match wins, so `<=` and `>=` have to stand before `<` and `>`, or their `=` would
    // be left over.
    for (std::string_view candidate : {"=", "<=", ">=", "<", ">", "+", "-", "*", "/"})
      if (op.empty() && text.substr(0, candidate.size()) == candidate) op = candidate;
    if (op.empty() || level(op) < loosest) break;
    auto right = atom(text.substr(op.size()));
    // An operator without a right operand is not consumed: rest still stands before it.
    if (!right.ok()) break;
    while (!pending.empty() && level(pending.back().op) >= level(op)) reduce();
    // Operators of equal level were reduced just before this, which makes them group to the left:
    // `1 - 2 - 3` is (1 - 2) - 3.
    pending.push_back({current, op});
    current = *right.value;
    rest = right.rest;
  }
  while (!pending.empty()) reduce();
  return ParsResult<ExprPtr>{current, rest};
}

// Function and arguments are whole infix expressions, so operators bind tighter than application:
// `f x + 1` applies f to x + 1. Several arguments nest to the left, one AppExpr each.
ParserResult<ExprPtr> application(Input in) {
  auto first = infix(in, 0);
  if (!first.ok()) return Fail{in};
  ExprPtr expr = *first.value;
  Input rest = first.rest;
  for (auto argument = infix(rest, 0); argument.ok(); argument = infix(rest, 0)) {
    expr = makeExpr(AppExpr{expr, *argument.value}, joinSpans(expr->span, (*argument.value)->span));
    rest = argument.rest;
  }
  return ParsResult<ExprPtr>{expr, rest};
}

ParserResult<CaseAlt> alternative(Input in) {
  auto name = parseUpperIdent(in);
  if (!name.ok()) return Fail{in};
  std::vector<std::string> variables;
  std::vector<Span> spans;
  Input rest = name.rest;
  // Names and their spans are pushed in pairs, so the two vectors keep the same length and order.
  for (auto v = parseLowerIdent(rest); v.ok(); v = parseLowerIdent(rest)) {
    variables.push_back(*v.value);
    spans.push_back(spanBetween(rest, v.rest));
    rest = v.rest;
  }
  auto arrow = parseSymbol("->")(rest);
  if (!arrow.ok()) return Fail{in};
  auto body = expression(arrow.rest);
  if (!body.ok()) return Fail{in};
  return ParsResult<CaseAlt>{CaseAlt{*name.value, variables, *body.value,
                                     spanBetween(in, body.rest), spanBetween(in, name.rest), spans},
                             body.rest};
}

ParserResult<ExprPtr> caseExpression(Input in) {
  auto keyword = parseSymbol("case")(in);
  if (!keyword.ok()) return Fail{in};
  // The keyword counts only if a delimiter follows, so a longer name that begins with it is not
  // split. The test for an empty rest comes first because front() needs a character.
  if (keyword.rest.empty() || caseDelimiters.find(keyword.rest.front()) == std::string_view::npos)
    return Fail{in};
  auto scrutinee = expression(keyword.rest);
  if (!scrutinee.ok()) return Fail{in};
  auto of = parseSymbol("of")(scrutinee.rest);
  if (!of.ok()) return Fail{in};
  // The innermost case takes the alternatives that follow: in `case x of A -> case y of B -> 1; D
  // -> 2` the D belongs to the case on y.
  auto alternatives = parseSepBy1(alternative, parseSymbol(";"))(of.rest);
  if (!alternatives.ok()) return Fail{in};
  return ParsResult<ExprPtr>{makeExpr(CaseExpr{*scrutinee.value, *alternatives.value},
                                      spanBetween(in, alternatives.rest)),
                             alternatives.rest};
}

// A leading constructor takes atoms, not infix expressions, as arguments, so `A x + 1` ends behind
// x and leaves `+ 1` in rest. Otherwise a case is tried, then an application from the same place.
ParserResult<ExprPtr> expression(Input in) {
  if (auto name = parseUpperIdent(in); name.ok()) {
    std::vector<ExprPtr> arguments;
    Input rest = name.rest;
    for (auto argument = atom(rest); argument.ok(); argument = atom(rest)) {
      arguments.push_back(*argument.value);
      rest = argument.rest;
    }
    return ParsResult<ExprPtr>{
        makeExpr(ConstructorCall{*name.value, arguments}, spanBetween(in, rest)), rest};
  }
  if (auto c = caseExpression(in); c.ok()) return c;
  return application(in);
}

// Every node's span, in the order showExpr writes the nodes.
void spans(const Expr& e, std::string& out) {
  out += std::to_string(e.span.begin) + "-" + std::to_string(e.span.end) + " ";
  if (const auto* k = std::get_if<CaseExpr>(&e.node)) {
    spans(*k->scrutinee, out);
    for (const CaseAlt& a : k->alternatives) {
      out += "alt " + std::to_string(a.span.begin) + "-" + std::to_string(a.span.end) + " " +
             std::to_string(a.constructorSpan.end) + " ";
      for (const Span& v : a.variableSpans) out += std::to_string(v.begin) + " ";
      spans(*a.body, out);
    }
    // The children were visited above, between the spans of their alternatives; going on would
    // write them twice.
    return;
  }
  forEachChild(e, [&](const Expr& child) { spans(child, out); });
}

// Puts all that a parser yields into one string, so that two parsers can be compared with one
// equality: tree, spans, rest and the two noted failure places.
template <class Parser> std::string outcome(Parser parser, std::string_view text) {
  OffsetMap offsets;
  offsets.addRun(0, 0);
  const SourcePositions positions(text, offsets);
  FurthestFailure failures;
  furthestFailure = &failures;
  auto r = parser(text);
  // Cleared because the pointer is global and failures ends with this call.
  furthestFailure = nullptr;
  std::string shown = "fail";
  if (r.ok()) {
    shown = showExpr(**r.value) + " at ";
    spans(**r.value, shown);
  }
  // A place becomes its offset in text, or `-` if none was noted. The expected tokens are written
  // in stored order, so a different order counts as a difference.
  auto place = [&](const FurthestFailure::Place& p) {
    std::string s = p.at ? std::to_string(p.at - text.data()) : "-";
    for (std::string_view e : p.expected) s += " " + std::string(e);
    return s;
  };
  return shown + " | " + std::string(r.rest) + " | " + place(failures.furthest) + " | " +
         place(failures.previous);
}

// The assertion returns only from this helper, so the callers' loops go on and report each text
// that differs.
void expectSameAsRecursiveRules(const std::string& text) {
  ASSERT_EQ(outcome(parseExpr, text), outcome(expression, text)) << text;
}

// The keywords bring their own blanks; the other pieces touch, so two x in a row make the single
// name `xx`.
const char* const pieces[] = {"(", ")", "[", "]", ",", "x", "A", "1", "+",
                              "*", "<", "case ", " of ", "->", ";"};

TEST(NestedExpressions, AgreeWithTheRecursiveRulesOnEveryShortText) {
  const std::size_t count = std::size(pieces);
  for (std::size_t length = 1; length <= 4; ++length) {
    std::size_t total = 1;
    for (std::size_t i = 0; i < length; ++i) total *= count;
    for (std::size_t n = 0; n < total; ++n) {
      std::string text;
      // The digits of n in base count choose the pieces, lowest first, so each sequence comes up
      // once. With 15 pieces and length 2, n = 33 has the digits 3 and 2 and gives `][`.
      for (std::size_t i = 0, k = n; i < length; ++i, k /= count) text += pieces[k % count];
      expectSameAsRecursiveRules(text);
    }
  }
}

// Longer texts, drawn with a fixed seed, and well-formed nests of every rule.
TEST(NestedExpressions, AgreeWithTheRecursiveRulesOnLongerTexts) {
  // The standard fixes this generator's sequence, and the draws use plain remainders instead of a
  // library distribution, so the texts are the same on every platform.
  std::mt19937 random(27);
  for (int n = 0; n < 100'000; ++n) {
    std::string text;
    // 5 to 14 pieces, starting where the exhaustive test stops.
    for (int i = 0, length = 5 + static_cast<int>(random() % 10); i < length; ++i)
      text += pieces[random() % std::size(pieces)];
    expectSameAsRecursiveRules(text);
  }
  // These also bring in what pieces lacks, such as `-`, `/`, `>=` and string and character
  // literals.
  for (const char* text : {"case (x, [A 1, (2)]) of A y -> f (g [x < 1]) + 2; B -> [case x of A -> 1]",
                           "f (A [1, 2] (3, 4, 5)) x * (y - 1) / 2 >= [[], [[]]]",
                           "(case [x] of Cons y ys -> (y, ys, case y of A -> [y]), 1)",
                           "A (case x of B -> 1) [x] \"s\" 'c' (1 + 2) q"})
    expectSameAsRecursiveRules(text);
}

} // namespace
} // namespace zelk
