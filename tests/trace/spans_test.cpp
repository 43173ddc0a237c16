// The instruction spans: the traversal that tags each instruction with its expression must
// produce exactly the code generator's code for every function of the examples (else a page
// would mark the wrong expression), and each span must lie inside its function's source.
#include "compiler/trace/spans.h"

#include "compiler/passes.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zelk::trace::spannedFunction;

class SpannedExample : public ::testing::TestWithParam<const char*> {};

TEST_P(SpannedExample, EveryFunctionHasTheCodeGeneratorsCodeAndASpanPerInstruction) {
  const std::string source = zelk::test::readText(ZELK_SOURCE_DIR "/examples/" + std::string(GetParam()) + ".zelk");
  auto parsed = zelk::parseSource(source);
  ASSERT_TRUE(parsed.ok());
  auto grouped = zelk::groupProgram(std::move(parsed).value());
  ASSERT_TRUE(grouped.ok());
  const zelk::Program& program = grouped.value();
  const zelk::GlobalNames names(zelk::GlobalNames::functionNames(program),
                                zelk::GlobalNames::cfunctionNames(program), zelk::constructorNames(program));
  for (const zelk::FunDef& function : program.functions) {
    auto code = spannedFunction(function, names);
    ASSERT_TRUE(code) << function.name;
    EXPECT_EQ(code->code, zelk::compileFunction(function, names)) << function.name;
    ASSERT_EQ(code->spans.size(), code->code.size()) << function.name;
    for (const auto& span : code->spans) {
      EXPECT_LE(function.span.begin, static_cast<unsigned>(span.begin)) << function.name;
      EXPECT_LT(span.begin, span.end) << function.name;
      EXPECT_LE(static_cast<unsigned>(span.end), function.span.end) << function.name;
    }
  }
}

// The instructions of fact (examples/trace.zelk) point at the expressions they come from, with
// the closing parentheses that balance them.
TEST(SpannedFunction, MarksTheExpressionOfEachInstruction) {
  const std::string source = zelk::test::readText(ZELK_SOURCE_DIR "/examples/trace.zelk");
  auto grouped = zelk::groupProgram(zelk::parseSource(source).value());
  ASSERT_TRUE(grouped.ok());
  const zelk::Program& program = grouped.value();
  const zelk::GlobalNames names(zelk::GlobalNames::functionNames(program),
                                zelk::GlobalNames::cfunctionNames(program), zelk::constructorNames(program));
  for (const zelk::FunDef& function : program.functions) {
    if (function.name != "fact") continue;
    auto code = spannedFunction(function, names);
    ASSERT_TRUE(code);
    auto text = [&](std::size_t k) {
      zelk::trace::SourceSpan span = zelk::trace::withClosingParentheses(source, code->spans[k]);
      return source.substr(span.begin, span.end - span.begin);
    };
    // Which instruction of fact shows which text.
    const struct {
      zelk::Op op;
      const char* name;
      std::string text;
    } expected[] = {{zelk::Op::Mult, "", "n * (fact (n - 1))"},
                    {zelk::Op::Sub, "", "n - 1"},
                    {zelk::Op::PushGlobal, "traced", "traced"},
                    {zelk::Op::PushGlobal, "showInt", "showInt"}};
    int matched = 0;
    for (std::size_t k = 0; k < code->code.size(); ++k)
      for (const auto& e : expected)
        if (code->code[k].op == e.op && code->code[k].name == e.name) {
          EXPECT_EQ(text(k), e.text);
          ++matched;
        }
    EXPECT_EQ(matched, 4);
    EXPECT_EQ(code->code.back().op, zelk::Op::Unwind);
    EXPECT_EQ(text(code->code.size() - 1).rfind("traced (append", 0), 0u) << text(code->code.size() - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, SpannedExample,
                         ::testing::Values("trace", "lazy", "lists", "queens", "wordcount", "unmatched"));

} // namespace

namespace {

TEST(WithClosingParentheses, BalancesOnlyWhatTheSpanOpens) {
  const struct {
    std::string source;
    int begin, end;
    std::string expected;
  } cases[] = {
      {"f (g (h x)) y", 0, 9, "f (g (h x))"},   // two to close
      {"a * (b - 1) ", 0, 10, "a * (b - 1)"},    // one
      {"(x) + y", 1, 2, "x"},                    // nothing opened: unchanged
      {"c = '(' + (d)", 0, 12, "c = '(' + (d)"}, // a parenthesis in a literal does not count
      {"f (g x; h", 0, 6, "f (g x"},             // no closing parenthesis follows: unchanged
      {"(a -- it's (\n) + b)", 0, 18, "(a -- it's (\n) + b"}, // nor in a comment: balanced
      {"\"a (b\" ++ (c d) e", 3, 14, "(b\" ++ (c d)"}, // from within a literal
  };
  for (const auto& c : cases) {
    zelk::trace::SourceSpan span = zelk::trace::withClosingParentheses(c.source, {c.begin, c.end});
    EXPECT_EQ(c.source.substr(span.begin, span.end - span.begin), c.expected) << c.source;
  }
}

} // namespace
