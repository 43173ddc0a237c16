// Source positions: every node's span is the text it was read from in the original source,
// comments inside it included, and line and column numbers count from 1.
#include "compiler/frontend/grammar.h"
#include "compiler/frontend/lexer.h"
#include "compiler/frontend/span.h"

#include <gtest/gtest.h>
#include <string>

namespace zelk {
namespace {

// A span is half-open: begin is its first byte, end is one past its last. The expectations do not
// stop the test, so a begin beyond the source still reaches substr, which throws.
std::string textOf(const std::string& source, Span span) {
  EXPECT_LE(span.begin, span.end);
  EXPECT_LE(span.end, source.size());
  return source.substr(span.begin, span.end - span.begin);
}

// The reference points into the parsed tree, so the tree must outlive it. A node that is not an
// application makes std::get throw.
const Expr& argumentOf(const Expr& e) {
  return *std::get<AppExpr>(e.node).argument;
}

TEST(Spans, EveryKindOfNodeSpansItsOriginalText) {
  const std::string source = "-- leading comment\n"
                             "data List a = Nil | Cons a (List a);\n"
                             "data Box = Box ((Int) -> (Int));\n"
                             "cfunction traceThis :: (string) -> int;\n"
                             "f x  y = g x -- after x\n"
                             "   + 1;\n"
                             "h p = case p of Nil -> 0;   Cons q qs -> q;\n"
                             "main = f \"a\\n b\" [1, (2, 'c')]";
  const ProgramResult parsed = parseProgram(source);
  ASSERT_TRUE(parsed.ok);
  // An empty rest shows that the whole source was read. This and the count must hold before the
  // definitions are indexed below.
  ASSERT_EQ(parsed.rest, "");
  ASSERT_EQ(parsed.definitions.size(), 6u);

  const auto& listType = std::get<DataTypeDef>(parsed.definitions[0]);
  // Neither the comment before the definition nor the semicolon behind it belongs to the span.
  EXPECT_EQ(textOf(source, listType.span), "data List a = Nil | Cons a (List a)");
  EXPECT_EQ(textOf(source, listType.nameSpan), "List");
  EXPECT_EQ(textOf(source, listType.alternatives[1].span), "Cons a (List a)");
  EXPECT_EQ(textOf(source, listType.alternatives[1].nameSpan), "Cons");
  EXPECT_EQ(textOf(source, listType.alternatives[1].fieldTypes[0]->span), "a");
  EXPECT_EQ(textOf(source, listType.alternatives[1].fieldTypes[1]->span), "(List a)");
  const auto& box = std::get<DataTypeDef>(parsed.definitions[1]);
  const TypeExpr& arrow = *box.alternatives[0].fieldTypes[0];
  // The outer parentheses count as part of the type, as they do for "(List a)" above.
  EXPECT_EQ(textOf(source, arrow.span), "((Int) -> (Int))");
  EXPECT_EQ(textOf(source, std::get<TypeArrow>(arrow.node).result->span), "(Int)");

  const auto& cfun = std::get<CFunDef>(parsed.definitions[2]);
  EXPECT_EQ(textOf(source, cfun.span), "cfunction traceThis :: (string) -> int");
  EXPECT_EQ(textOf(source, cfun.nameSpan), "traceThis");

  // A comment inside a node is inside its span; one behind it is not.
  const auto& f = std::get<FunDef>(parsed.definitions[3]);
  EXPECT_EQ(textOf(source, f.span), "f x  y = g x -- after x\n   + 1");
  EXPECT_EQ(textOf(source, f.nameSpan), "f");
  ASSERT_EQ(f.parameterSpans.size(), 2u);
  EXPECT_EQ(textOf(source, f.parameterSpans[1]), "y");
  EXPECT_EQ(textOf(source, f.body->span), "g x -- after x\n   + 1");
  // Operators bind tighter than application here: the body is g applied to x + 1, not the sum of g
  // x and 1. The argument's span therefore crosses the comment.
  const Expr& sum = argumentOf(*f.body);
  EXPECT_EQ(textOf(source, sum.span), "x -- after x\n   + 1");
  EXPECT_EQ(textOf(source, std::get<OpExpr>(sum.node).right->span), "1");

  const auto& h = std::get<FunDef>(parsed.definitions[4]);
  const auto& caseExpr = std::get<CaseExpr>(h.body->node);
  EXPECT_EQ(textOf(source, h.body->span), "case p of Nil -> 0;   Cons q qs -> q");
  EXPECT_EQ(textOf(source, caseExpr.scrutinee->span), "p");
  const CaseAlt& cons = caseExpr.alternatives[1];
  // The alternative starts at its constructor, so the three spaces behind the previous semicolon
  // are left out.
  EXPECT_EQ(textOf(source, cons.span), "Cons q qs -> q");
  EXPECT_EQ(textOf(source, cons.constructorSpan), "Cons");
  ASSERT_EQ(cons.variableSpans.size(), 2u);
  EXPECT_EQ(textOf(source, cons.variableSpans[1]), "qs");

  // Literals: a string's characters (an escape is two bytes) and the Cons cells behind them,
  // a list's elements, a pair and its parentheses.
  const auto& main = std::get<FunDef>(parsed.definitions[5]);
  // Application is curried: main's body is (f string) list. The string is the argument of the
  // inner application, and the list that of the outer one.
  const Expr& string = argumentOf(*std::get<AppExpr>(main.body->node).function);
  EXPECT_EQ(textOf(source, string.span), "\"a\\n b\"");
  const auto& first = std::get<ConstructorCall>(string.node);
  EXPECT_EQ(textOf(source, first.arguments[0]->span), "a");
  // The second argument of a Cons cell is the remaining string. Its span runs from its own first
  // character to the closing quote, so each tail is a suffix of the literal.
  const Expr& second = *first.arguments[1];
  EXPECT_EQ(textOf(source, second.span), "\\n b\"");
  EXPECT_EQ(textOf(source, std::get<ConstructorCall>(second.node).arguments[0]->span), "\\n");
  const Expr& list = argumentOf(*main.body);
  EXPECT_EQ(textOf(source, list.span), "[1, (2, 'c')]");
  // The tail of a list starts at its next element, behind the comma and space, and ends with the
  // bracket.
  const Expr& rest = *std::get<ConstructorCall>(list.node).arguments[1];
  EXPECT_EQ(textOf(source, rest.span), "(2, 'c')]");
  const Expr& pair = *std::get<ConstructorCall>(rest.node).arguments[0];
  EXPECT_EQ(textOf(source, pair.span), "(2, 'c')");
  EXPECT_EQ(textOf(source, std::get<ConstructorCall>(pair.node).arguments[1]->span), "'c'");
  // The empty list that ends the chain has no element of its own, so it spans just the closing
  // bracket.
  EXPECT_EQ(textOf(source, std::get<ConstructorCall>(rest.node).arguments[1]->span), "]");
}

TEST(Spans, OffsetsMapBackAcrossComments) {
  OffsetMap map;
  const std::string stripped = stripComments("ab--x\ncd--y", &map);
  ASSERT_EQ(stripped, "ab\ncd");
  struct Case {
    std::uint32_t begin, end;
    Span expected;
  };
  // An end maps to one past the original place of the range's last byte, not to the place of the
  // next kept byte. For {0, 2} that gives 2, although the next kept byte, the newline, is at 5. In
  // the same way the end of the text maps to 8, before the second comment, and not to 11.
  const Case cases[] = {
      {0, 2, {0, 2}}, // "ab"
      {2, 3, {5, 6}}, // the newline behind the first comment
      {1, 4, {1, 7}}, // "b\nc" across the comment
      {3, 5, {6, 8}}, // "cd", before the second comment
      {5, 5, {8, 8}}, // the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.begin) + ".." + std::to_string(c.end));
    EXPECT_EQ(map.original(c.begin, c.end), c.expected);
  }
}

TEST(Spans, LineAndColumnCountBytesFromOne) {
  const std::string source = "ab\n\ncd\n";
  struct Case {
    std::uint32_t offset;
    LineColumn expected;
  };
  const Case cases[] = {{0, {1, 1}}, {1, {1, 2}}, {2, {1, 3}}, {3, {2, 1}},
                        {4, {3, 1}}, {6, {3, 3}}, {7, {4, 1}}, {99, {4, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(lineColumn(source, c.offset), c.expected);
  }
}

TEST(Spans, ParsersOutsideAWholeProgramLeaveSpansEmpty) {
  const auto parsed = parseExpr("f x");
  ASSERT_TRUE(parsed.ok());
  // The text is three bytes long, so a filled-in span would be {0, 3} and could not be mistaken
  // for the default.
  EXPECT_EQ((*parsed.value)->span, Span{});
}

} // namespace
} // namespace zelk
