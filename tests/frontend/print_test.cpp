// The text form of trees that the other tests compare against.
#include "compiler/frontend/print.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(ShowDefinition, TypesAreFullyParenthesised) {
  FunDef fun{makeFunType(makeAlgType("List", {makeTypeVar("a")}),
                         makeFunType(makeAlgType("Int"), makeTypeVar("a"))),
             "f",
             {"xs", "n"},
             makeExpr(VarExpr{nullptr, "xs"})};
  EXPECT_EQ(showDefinition(fun), "Fun f xs n :: ((List a) -> ((Int) -> a)) = Var xs");
  fun.type = nullptr;
  EXPECT_EQ(showDefinition(fun), "Fun f xs n = Var xs");
  EXPECT_EQ(showDefinition(CFunDef{nullptr, "g", {"int", "string"}, "string"}),
            "CFun g :: (int, string) -> string");
  EXPECT_EQ(showDefinition(DataTypeDef{"T", {}, {{"A", {}}, {"B", {makeAlgType("Int")}}}}),
            "Data T = A | B (Int)");
}

TEST(ShowExpr, CharactersAreEscaped) {
  struct Case {
    char input;
    std::string expected;
  };
  const Case cases[] = {{'a', "Char 'a'"},      {'\n', "Char '\\n'"}, {'\t', "Char '\\t'"},
                        {'\'', "Char '\\''"},   {'\\', "Char '\\\\'"}, {'\r', "Char '\\x0D'"},
                        {'\xE9', "Char '\\xE9'"}, {'\0', "Char '\\x00'"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(showExpr(Expr{CharExpr{nullptr, c.input}}), c.expected);
  }
}

} // namespace
} // namespace zelk
