// A compilation is built stage by stage up to the stage asked for, stops at the first failure
// with what the stages before it made, and may be kept and released on any thread.
#include "compiler/compilation.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

// The row whose inference fails still has an inference: the failed result is kept for its failure
// and traces, so a non-null inference() does not mean that the types were found. A parse or
// grouping failure leaves reached() at none with no program.
TEST(Compilation, StopsAtTheFirstFailureKeepingWhatItMade) {
  const struct {
    const char* source;
    Stage reached;
    std::optional<Pass> failed;
    bool program, inference, code;
  } cases[] = {
      {"main = 1", Stage::code, std::nullopt, true, true, true},
      {"main = = 1", Stage::none, Pass::parse, false, false, false},
      {"main = 1;\nconstr Foo 3", Stage::none, Pass::group, false, false, false},
      {"main = 1 + f", Stage::parsed, Pass::infer, true, true, false},
  };
  for (const auto& c : cases) {
    // Asking for the last stage in every row means that an early stop can only come from a
    // failure.
    const Compilation compilation(c.source, Stage::code);
    EXPECT_EQ(compilation.reached(), c.reached) << c.source;
    EXPECT_EQ(compilation.failedPass(), c.failed) << c.source;
    EXPECT_EQ(compilation.failure() != nullptr, c.failed.has_value()) << c.source;
    EXPECT_EQ(compilation.program() != nullptr, c.program) << c.source;
    EXPECT_EQ(compilation.inference() != nullptr, c.inference) << c.source;
    EXPECT_EQ(compilation.code() != nullptr, c.code) << c.source;
  }
}

TEST(Compilation, BuildsEachStageOnceWhenAdvanced) {
  // The counters are not tied to one Compilation and other tests run passes too, so the test
  // compares differences, not absolute counts.
  const std::size_t parses = passCount(Pass::parse), inferences = passCount(Pass::infer);
  std::vector<std::string> traces;
  Compilation compilation("id x = x;\nmain = id 1", Stage::parsed,
                          {{}, [&](const std::string& line) { traces.push_back(line); }, {}, {}});
  EXPECT_EQ(compilation.reached(), Stage::parsed);
  EXPECT_TRUE(traces.empty());
  compilation.advance(Stage::typed);
  compilation.advance(Stage::code);
  // Asking again for a stage already passed neither runs inference again nor takes reached() back
  // from code to typed.
  compilation.advance(Stage::typed);
  EXPECT_EQ(compilation.reached(), Stage::code);
  EXPECT_EQ(passCount(Pass::parse) - parses, 1u);
  EXPECT_EQ(passCount(Pass::infer) - inferences, 1u);
  // The hook must have received each trace line once and in the order in which the inference
  // recorded them.
  EXPECT_EQ(traces, compilation.inference()->traces);
  EXPECT_EQ(compilation.inference()->interfaceLines,
            (std::vector<std::string>{"id :: (a -> a);\n", "main :: (Int);\n"}));
}

TEST(Compilation, DefinitionsHookAndGivenDefinitionsJoinBeforeGrouping) {
  CompilationHooks hooks;
  hooks.definitions = [](std::vector<Definition>& definitions) {
    Result<std::vector<Definition>> extra = parseSource("one = 1");
    definitions.push_back(std::move(extra).value().front());
  };
  // main refers to one, which only the hook supplies: had it joined after grouping or not at all,
  // inference would fail on an unknown name.
  const Compilation hooked("main = one", Stage::code, hooks);
  ASSERT_EQ(hooked.reached(), Stage::code) << hooked.failure()->message;
  EXPECT_EQ(hooked.program()->functions.size(), 2u);

  const Compilation given(parseSource("main = 2").value(), 8, Stage::typed);
  EXPECT_EQ(given.reached(), Stage::typed);
  EXPECT_EQ(given.inference()->interfaceLines, std::vector<std::string>{"main :: (Int);\n"});
}

TEST(Compilation, ADeepProgramIsReleasedOnThisThread) {
  // Far deeper than this thread's stack could release by recursion.
  std::string source = "id x = x;\nmain = ";
  for (int k = 0; k < 100000; ++k) source += "id (";
  source += "1" + std::string(100000, ')');
  std::optional<Compilation> compilation;
  compilation.emplace(source, Stage::parsed);
  EXPECT_EQ(compilation->reached(), Stage::parsed);
  Compilation moved = std::move(*compilation);
  // Destroying the moved-from object must leave the program with its new owner; moved itself is
  // released at the end of the test, on this thread.
  compilation.reset();
  EXPECT_EQ(moved.program()->functions.size(), 2u);
}

} // namespace
} // namespace zelk
