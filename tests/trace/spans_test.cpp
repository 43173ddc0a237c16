// The instruction spans: the traversal that tags each instruction with its expression must
// produce exactly the code generator's code for every function of the examples (else a page
// would mark the wrong expression), and each span must lie inside its function's source.
#include "compiler/trace/spans.h"

#include "compiler/driver.h"
#include "compiler/frontend/grammar.h"
#include "compiler/frontend/group.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zelk::trace::spannedFunction;

class SpannedExample : public ::testing::TestWithParam<const char*> {};

TEST_P(SpannedExample, EveryFunctionHasTheCodeGeneratorsCodeAndASpanPerInstruction) {
  const std::string source = zelk::test::readText(ZELK_SOURCE_DIR "/examples/" + std::string(GetParam()) + ".zelk");
  zelk::ProgramResult parsed = zelk::parseProgram(source);
  ASSERT_TRUE(parsed.ok);
  const zelk::Zelk program = zelk::groupDefinitions(std::move(parsed.definitions));
  const zelk::GlobalNames names(zelk::GlobalNames::functionNames(program),
                                zelk::GlobalNames::cfunctionNames(program), zelk::constructorNames(program));
  for (const zelk::FunDef& function : program.functions) {
    auto code = spannedFunction(function, names);
    ASSERT_TRUE(code) << function.name;
    EXPECT_EQ(code->code, zelk::compileFunction(function, names)) << function.name;
    ASSERT_EQ(code->spans.size(), code->code.size()) << function.name;
    for (const auto& span : code->spans) {
      EXPECT_LE(0, span.begin) << function.name;
      EXPECT_LE(span.begin, span.end) << function.name;
      EXPECT_LE(static_cast<std::size_t>(span.end), source.size()) << function.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, SpannedExample,
                         ::testing::Values("trace", "lazy", "lists", "queens", "wordcount", "unmatched"));

} // namespace
