// The text form of trees that the other tests compare against.
#include "compiler/frontend/print.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(ShowDefinition, TypesAreFullyParenthesised) {
  const FunDef fun{"f", {"xs", "n"}, makeExpr(VarExpr{"xs"})};
  EXPECT_EQ(showDefinition(fun), "Fun f xs n = Var xs");
  EXPECT_EQ(showDefinition(CFunDef{"g", {"int", "string"}, "string"}),
            "CFun g :: (int, string) -> string");
  const TypeExprPtr a = makeTypeExpr(TypeVarName{"a"});
  // The arrow nests on the right, and each arrow gets its own parentheses. A type name without
  // arguments is still wrapped, as (Int), while the variable a stays bare.
  const TypeExprPtr field = makeTypeExpr(
      TypeArrow{makeTypeExpr(TypeApplication{"List", {a}}),
                makeTypeExpr(TypeArrow{makeTypeExpr(TypeApplication{"Int", {}}), a})});
  EXPECT_EQ(showDefinition(DataTypeDef{"T", {}, {{"A", {}}, {"B", {field}}}}),
            "Data T = A | B ((List a) -> ((Int) -> a))");
}

TEST(ShowExpr, CharactersAreEscaped) {
  struct Case {
    char input;
    std::string expected;
  };
  // Newline and tab have named escapes; the other control bytes and those above ASCII print as two
  // uppercase hex digits. '\xE9' is negative where char is signed, so this case catches a
  // sign-extended value such as FFFFFFE9.
  const Case cases[] = {{'a', "Char 'a'"},      {'\n', "Char '\\n'"}, {'\t', "Char '\\t'"},
                        {'\'', "Char '\\''"},   {'\\', "Char '\\\\'"}, {'\r', "Char '\\x0D'"},
                        {'\xE9', "Char '\\xE9'"}, {'\0', "Char '\\x00'"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(showExpr(Expr{CharExpr{c.input}}), c.expected);
  }
}

} // namespace
} // namespace zelk
