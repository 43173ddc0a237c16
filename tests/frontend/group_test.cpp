// Grouping definitions into the program record.
#include "compiler/frontend/grammar.h"
#include "compiler/frontend/group.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

std::vector<Definition> parseAll(std::string_view source) {
  ProgramResult r = parseProgram(source);
  // EXPECT is used because the ASSERT macros return without a value, which a function with a
  // result does not allow. A source that does not parse is thus reported, and the test goes on.
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.rest, "");
  return std::move(r.definitions);
}

TEST(GroupDefinitions, SortsByKindKeepingSourceOrder) {
  // The kinds are interleaved, so the order within each list can only come from the source.
  const Program program = groupDefinitions(parseAll(
      "data A = X; f = 1; cfunction g :: (int) -> int; h = 2; data B = Y | Z; f = 3"));
  std::vector<std::string> functions, cfunctions, dataTypes;
  for (const FunDef& fun : program.functions) functions.push_back(fun.name);
  for (const CFunDef& cfun : program.cfunctions) cfunctions.push_back(cfun.name);
  for (const DataTypeDef& data : program.dataTypes) dataTypes.push_back(data.name);
  EXPECT_EQ(functions, (std::vector<std::string>{"f", "h", "f"})); // duplicates stay
  EXPECT_EQ(cfunctions, (std::vector<std::string>{"g"}));
  EXPECT_EQ(dataTypes, (std::vector<std::string>{"A", "B"}));
  // The alternatives must come along with the name, in their own order.
  EXPECT_EQ(program.dataTypes[1].alternatives[1].name, "Z");
}

TEST(GroupDefinitions, RejectsConstrAnywhere) {
  for (const char* source : {"constr X 1", "f = 1; g = 2; constr X 1", "constr X 1; f = 1"}) {
    SCOPED_TRACE(source);
    std::vector<Definition> definitions = parseAll(source);
    // A rejection ends the process with status 1, so it runs in a child, where it cannot take the
    // test program down. Parsing is done before that, in the parent.
    const test::Outcome outcome = test::runChild([&] { groupDefinitions(definitions); });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Error: 'constr' is no longer supported. use 'data' instead!\n");
    EXPECT_EQ(outcome.out, "");
  }
}

} // namespace
} // namespace zelk
