// The instruction spans a page marks: the origin the code generator records beside each
// instruction lies inside its function's source for every function of the examples, and the
// instructions of a function point at the expressions they come from.
#include "compiler/trace/spans.h"

#include "compiler/passes.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>
#include "compiler/prelude/prelude.h"

#include <string>
#include <vector>

namespace {

zelk::trace::SourceSpan spanOf(zelk::Span span) {
  return {static_cast<int>(span.begin), static_cast<int>(span.end)};
}

class SpannedExample : public ::testing::TestWithParam<const char*> {};

TEST_P(SpannedExample, EveryInstructionHasAnOriginInItsFunction) {
  // As zelk compiles it: with the prelude's definitions that it uses.
  const std::string source = zelk::prelude::withPrelude(
      zelk::test::readText(ZELK_SOURCE_DIR "/examples/" + std::string(GetParam()) + ".zelk"),
      zelk::prelude::preludeText());
  auto grouped = zelk::readProgram(source);
  ASSERT_TRUE(grouped.ok());
  const zelk::Program& program = grouped.value();
  const zelk::ProgramCode compiled = zelk::compileProgram(program);
  ASSERT_FALSE(compiled.failure);
  ASSERT_EQ(compiled.origins.size(), program.functions.size());
  for (std::size_t f = 0; f < program.functions.size(); ++f) {
    const zelk::FunDef& function = program.functions[f];
    ASSERT_EQ(compiled.origins[f].size(), compiled.code[f].size()) << function.name;
    for (const zelk::Span& span : compiled.origins[f]) {
      EXPECT_LE(function.span.begin, span.begin) << function.name;
      EXPECT_LT(span.begin, span.end) << function.name;
      EXPECT_LE(span.end, function.span.end) << function.name;
    }
  }
}

// The instructions of fact (examples/trace.zelk) point at the expressions they come from, with
// the closing parentheses that balance them.
TEST(InstructionOrigins, MarkTheExpressionOfEachInstruction) {
  const std::string source = zelk::test::readText(ZELK_SOURCE_DIR "/examples/trace.zelk");
  auto grouped = zelk::readProgram(source);
  ASSERT_TRUE(grouped.ok());
  const zelk::Program& program = grouped.value();
  const zelk::ProgramCode compiled = zelk::compileProgram(program);
  ASSERT_FALSE(compiled.failure);
  for (std::size_t f = 0; f < program.functions.size(); ++f) {
    if (program.functions[f].name != "fact") continue;
    const std::vector<zelk::Instr>* code = &compiled.code[f];
    auto text = [&](std::size_t k) {
      zelk::trace::SourceSpan span =
          zelk::trace::withClosingParentheses(source, spanOf(compiled.origins[f][k]));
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
    for (std::size_t k = 0; k < code->size(); ++k)
      for (const auto& e : expected)
        if ((*code)[k].op == e.op && (*code)[k].name == e.name) {
          EXPECT_EQ(text(k), e.text);
          ++matched;
        }
    EXPECT_EQ(matched, 4);
    EXPECT_EQ(code->back().op, zelk::Op::Unwind);
    EXPECT_EQ(text(code->size() - 1).rfind("traced (append", 0), 0u) << text(code->size() - 1);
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
