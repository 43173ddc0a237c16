// The operator levels are read in one loop; this checks that loop against the rules written
// literally with the combinators, on every short text over operators and operands.
#include "compiler/frontend/combinators.h"
#include "compiler/frontend/grammar.h"
#include "compiler/frontend/lexer.h"
#include "compiler/frontend/print.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zelk {
namespace {

// operand { op operand }, folded to the left.
template <class Operand, class Op> auto literalChain(Operand operand, Op op) {
  // The mapped value is a pair: the first operand, and a list of (symbol, right operand) pairs
  // that is empty when no operator follows. A lone operand therefore comes back unchanged.
  return parseMap(
      [](auto chain) {
        ExprPtr expr = std::move(chain.first);
        // Each step makes the tree so far the left child, so "a-a-a" becomes (a-a)-a.
        for (auto& [symbol, right] : chain.second)
          expr = makeExpr(OpExpr{std::move(expr), std::string(symbol), std::move(right)});
        return expr;
      },
      parseSeq(operand, parseMany(parseSeq(op, operand))));
}

const auto literalProduct =
    literalChain(parseAtom, parseAlt(parseSymbol("*"), parseSymbol("/")));
const auto literalSum = literalChain(literalProduct, parseAlt(parseSymbol("+"), parseSymbol("-")));
// The two-character symbols stand before their one-character prefixes, so "<=" is not taken as "<"
// with "=" left over.
const auto literalComparison = literalChain(
    literalSum,
    parseAlt(parseSymbol("="),
             parseAlt(parseSymbol("<="),
                      parseAlt(parseSymbol(">="), parseAlt(parseSymbol("<"), parseSymbol(">"))))));

// The rest is part of the result even for a failure, so two parsers agree only if they also stop
// at the same byte.
template <class P> std::string outcome(const P& parser, std::string_view text) {
  auto r = parser(text);
  return (r.ok() ? showExpr(**r.value) : std::string("fail")) + " | " + std::string(r.rest);
}

void expectSameAsLiteralRules(const std::string& text) {
  SCOPED_TRACE(text);
  EXPECT_EQ(outcome(parseProduct, text), outcome(literalProduct, text));
  EXPECT_EQ(outcome(parseSum, text), outcome(literalSum, text));
  EXPECT_EQ(outcome(parseComparison, text), outcome(literalComparison, text));
}

TEST(ParseComparison, AgreesWithTheLiteralRulesOnEveryShortText) {
  const char* pieces[] = {"a", "+", "-", "*", "/", "=", "<", "<=", " ", "("};
  const std::size_t count = std::size(pieces);
  std::size_t texts = 0;
  // The counter n is read as a base-10 number, lowest digit first: length 2 and n = 13 give
  // pieces[3] then pieces[1], the text "*+".
  for (std::size_t length = 1; length <= 5; ++length) {
    std::size_t total = 1;
    for (std::size_t i = 0; i < length; ++i) total *= count;
    for (std::size_t n = 0; n < total; ++n) {
      std::string text;
      for (std::size_t i = 0, k = n; i < length; ++i, k /= count) text += pieces[k % count];
      expectSameAsLiteralRules(text);
      ++texts;
    }
  }
  // 10 + 100 + 1,000 + 10,000 + 100,000 = 111,110 texts, so a loop that stopped short of length 5
  // would fail here.
  EXPECT_GT(texts, 100'000u);
}

TEST(ParseComparison, AgreesWithTheLiteralRulesOnLongerTexts) {
  const char* pieces[] = {"a", " b", "1", " + ", "-", "*", " / ", "=", "<", "<=", ">", ">=",
                          " ", "(a)", "(a + b", ")", "f x", "Nil"};
  std::uint32_t state = 12345;
  for (int n = 0; n < 5000; ++n) {
    std::string text;
    state = state * 1664525u + 1013904223u;
    // Lengths run from 6 to 25. The state wraps modulo 2^32 from a fixed seed, so each run tests
    // the same texts; the high bits are used because the low ones repeat quickly.
    const std::uint32_t length = 6 + (state >> 24) % 20;
    for (std::uint32_t i = 0; i < length; ++i) {
      state = state * 1664525u + 1013904223u;
      text += pieces[(state >> 16) % std::size(pieces)];
    }
    expectSameAsLiteralRules(text);
  }
}

} // namespace
} // namespace zelk
