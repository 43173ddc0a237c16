// Comment removal and the token parsers.
#include "compiler/frontend/lexer.h"
#include "compiler/frontend/print.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

// "<value> | <rest>" or "fail | <rest>".
template <class T, class Show> std::string outcome(const ParserResult<T>& r, Show show) {
  return (r.ok() ? show(*r.value) : std::string("fail")) + " | " + std::string(r.rest);
}

TEST(StripComments, DropsFromTwoDashesToTheLineEnd) {
  // Two dashes count only when adjacent, so "-\n-" is kept. In "a --- b" the third dash already
  // belongs to the comment. The newline that ends a comment stays, but a carriage return before it
  // is dropped: "a\r\n--x\r\nb" becomes "a\r\n\nb".
  const Case cases[] = {
      {"a--b", "a"},
      {"a -- b\nc", "a \nc"},
      {"a --- b\nc", "a \nc"},
      {"x-1", "x-1"},
      {"x - 1", "x - 1"},
      {"-", "-"},
      {"--", ""},
      {"a-", "a-"},
      {"-\n-", "-\n-"},
      {"--a\n--b\n", "\n\n"},
      {"s = \"a--b\"\nt = \"c\"", "s = \"a\nt = \"c\""}, // literals are not special
      {"c = '-'", "c = '-'"},
      {"a\r\n--x\r\nb", "a\r\n\nb"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(stripComments(c.input), c.expected);
  }
}

std::string showName(const std::string& name) { return name; }

TEST(Identifiers, LongestRunOfLettersAndDigits) {
  // Space in front is skipped, but comes back in the rest on failure. An underscore or a quote
  // ends the name, so "X_y" gives X and leaves "_y".
  const Case upper[] = {
      {"Cons xs", "Cons |  xs"}, {" \n\tA1b2(", "A1b2 | ("}, {"cons", "fail | cons"},
      {"  1A", "fail |   1A"},  {"_X", "fail | _X"},        {"X_y", "X | _y"},
      {"Ab'c", "Ab | 'c"},       {"", "fail | "},
  };
  for (const Case& c : upper) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(outcome(parseUpperIdent(c.input), showName), c.expected);
  }
  // A reserved word is refused only when it is the whole run: "case" and "of" fail, while "cases",
  // "case1" and "offset" are ordinary names.
  const Case lower[] = {
      {"x1 y", "x1 |  y"},       {"  Abc", "fail |   Abc"}, {"cases", "cases | "},
      {"offset", "offset | "},   {"database", "database | "}, {"case", "fail | case"},
      {"  of x", "fail |   of x"}, {"data", "fail | data"},  {"constr", "fail | constr"},
      {"cfunction", "fail | cfunction"}, {"case1", "case1 | "}, {"_x", "fail | _x"},
  };
  for (const Case& c : lower) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(outcome(parseLowerIdent(c.input), showName), c.expected);
  }
  // parseName takes either case for the first letter and lets reserved words through, so "data" is
  // accepted here; a leading digit still fails.
  const Case name[] = {
      {" int)", "int | )"}, {"String,", "String | ,"}, {"data", "data | "}, {"9", "fail | 9"},
  };
  for (const Case& c : name) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(outcome(parseName(c.input), showName), c.expected);
  }
}

std::string showNum(const NumExpr& n) { return std::to_string(n.value); }

// Literals above 2147483647 wrap modulo 2^32, as the digit-by-digit 32-bit computation gives.
TEST(ParseNumber, DigitsWrapModulo2To32) {
  // 2147483648 is 2^31 and comes out as -2147483648; 4294967295 is 2^32 - 1 and comes out as -1. A
  // minus sign is not part of a literal, so "-1" fails.
  const Case cases[] = {
      {"0", "0 | "},
      {" 42;", "42 | ;"},
      {"007", "7 | "},
      {"12ab", "12 | ab"},
      {"2147483647", "2147483647 | "},
      {"2147483648", "-2147483648 | "},
      {"4294967295", "-1 | "},
      {"4294967296", "0 | "},
      {"4294967297", "1 | "},
      {"99999999999999999999", "1661992959 | "},
      {"-1", "fail | -1"},
      {"  x", "fail |   x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(outcome(parseNumber(c.input), showNum), c.expected);
  }
}

// Wrapping the literal in an Expr lets showExpr print it, which makes newlines and bytes such as
// E9 visible as escapes.
std::string showCharLit(const CharExpr& c) { return showExpr(Expr{c}); }

TEST(ParseCharLit, OneCharacterOrEscapeBetweenQuotes) {
  // Whatever single character stands between the quotes is taken, even a quote, so ''' is the
  // quote character. The escape \' is refused all the same; n, t, the backslash and the double
  // quote are the escapes accepted here. Space is skipped before the opening quote but not before
  // the closing one, so 'a ' fails.
  const Case cases[] = {
      {"'a'", "Char 'a' | "},
      {" \n'a' b", "Char 'a' |  b"},
      {"'''", "Char '\\'' | "},
      {"' '", "Char ' ' | "},
      {"'\"'", "Char '\"' | "},
      {"'\n'", "Char '\\n' | "},
      {"'\\n'", "Char '\\n' | "},
      {"'\\t'", "Char '\\t' | "},
      {"'\\\\'", "Char '\\\\' | "},
      {"'\\\"'", "Char '\"' | "},
      {"'\xE9'", "Char '\\xE9' | "},
      {"'\\''", "fail | '\\''"},
      {"'\\q'", "fail | '\\q'"},
      {"'ab'", "fail | 'ab'"},
      {"'a '", "fail | 'a '"},
      {"''", "fail | ''"},
      {"'a", "fail | 'a"},
      {"'", "fail | '"},
      {"a", "fail | a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(outcome(parseCharLit(c.input), showCharLit), c.expected);
  }
}

std::string showTree(const ExprPtr& e) { return showExpr(*e); }

TEST(ParseStringLit, CharactersBecomeAConsChain) {
  // A raw newline and a single quote may stand in a string as they are. An escaped double quote
  // does not close it, so "ab\" runs into the end of the input and fails. A failure at any depth
  // returns the input from its start, not from the bad character.
  const Case cases[] = {
      {"\"ab\"", "Con Cons(Char 'a', Con Cons(Char 'b', Con Nil)) | "},
      {"  \"\" x", "Con Nil |  x"},
      {"\"a b\"", "Con Cons(Char 'a', Con Cons(Char ' ', Con Cons(Char 'b', Con Nil))) | "},
      {"\"\\\"\"", "Con Cons(Char '\"', Con Nil) | "},
      {"\"\\n\\t\\\\\"", "Con Cons(Char '\\n', Con Cons(Char '\\t', Con Cons(Char '\\\\', Con "
                         "Nil))) | "},
      {"\"a\nb\"", "Con Cons(Char 'a', Con Cons(Char '\\n', Con Cons(Char 'b', Con Nil))) | "},
      {"\"'\"", "Con Cons(Char '\\'', Con Nil) | "},
      {"\"a\\qb\"", "fail | \"a\\qb\""},
      {"\"abc", "fail | \"abc"},
      {"\"ab\\", "fail | \"ab\\"},
      {"\"ab\\\"", "fail | \"ab\\\""},
      {"x\"\"", "fail | x\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(outcome(parseStringLit(c.input), showTree), c.expected);
  }
}

TEST(ParseStringLit, EveryNodeSpansItsSourceAcrossEscapesAndComments) {
  // "--" inside a string starts a comment too: its characters are gone, the newline stays.
  const std::string source = " \"a\\tb--x\ny\" z";
  // Removing "--x" moves everything behind it three characters forward; offsets records what is
  // needed to get back to places in source.
  OffsetMap offsets;
  const std::string text = stripComments(source, &offsets);
  // parseStringLit receives only the text, yet the spans checked below index into source, so this
  // object has to exist before the call and stay in scope during it.
  const SourcePositions positions(text, offsets);
  const ParserResult<ExprPtr> r = parseStringLit(text);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.rest, " z");
  // A span is half-open, while substr wants a length, hence the subtraction.
  auto textOf = [&](Span span) { return source.substr(span.begin, span.end - span.begin); };
  const std::string characters[] = {"a", "\\t", "b", "\n", "y"};
  // Each cell runs from its own character to just behind the closing quote, and the first one also
  // includes the opening quote. The cell of 'b' therefore covers the removed "--x", although the
  // character 'b' itself spans one character.
  const std::string cells[] = {"\"a\\tb--x\ny\"", "\\tb--x\ny\"", "b--x\ny\"", "\ny\"", "y\""};
  const Expr* node = r.value->get();
  for (std::size_t k = 0; k < std::size(characters); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(textOf(node->span), cells[k]);
    const auto& call = std::get<ConstructorCall>(node->node);
    ASSERT_EQ(call.name, "Cons");
    // This must hold before the two arguments are indexed, so it stops the test instead of only
    // recording a failure.
    ASSERT_EQ(call.arguments.size(), 2u);
    EXPECT_EQ(textOf(call.arguments[0]->span), characters[k]);
    node = call.arguments[1].get();
  }
  EXPECT_EQ(std::get<ConstructorCall>(node->node).name, "Nil");
  // The final Nil spans the closing quote alone.
  EXPECT_EQ(textOf(node->span), "\"");
}

TEST(Symbols, ReadAsPlainCharacters) {
  auto show = [](std::string_view s) { return std::string(s); };
  EXPECT_EQ(outcome(parseSymbol("->")(" -> x"), show), "-> |  x");
  // Space may stand in front of a symbol but not inside it, so "- >" is no arrow and the rest
  // keeps its leading space.
  EXPECT_EQ(outcome(parseSymbol("->")(" - > x"), show), "fail |  - > x");
  EXPECT_EQ(outcome(parseSymbol("<=")("< ="), show), "fail | < =");
  // No word end is required, which is what lets the grammar split "cfunctionfoo".
  EXPECT_EQ(outcome(parseSymbol("cfunction")(" cfunctionfoo"), show), "cfunction | foo");
  EXPECT_EQ(outcome(parseSymbol(";")("\r\n;"), show), "fail | \r\n;");
}

} // namespace
} // namespace zelk
