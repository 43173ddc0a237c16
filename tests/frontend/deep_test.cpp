// Deeply nested and very long inputs: parsed, checked and destroyed on the compiler's
// large-stack thread, sized from the source as the compiler sizes it (lists are also destroyed
// on the test's own thread).
#include "compiler/frontend/grammar.h"
#include "compiler/frontend/lexer.h"
#include "compiler/largestack.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string text;
  text.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) text += piece;
  return text;
}

// Parses source on the large stack, hands the body of its one function to check, and lets the
// tree go there too.
template <class Check> void parseDeep(const std::string& source, Check check) {
  runWithLargeStack(stackBytesForSource(source.size()), [&] {
    ProgramResult r = parseProgram(source);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rest, "");
    ASSERT_EQ(r.definitions.size(), 1u);
    check(std::get<FunDef>(r.definitions[0]));
  });
}

// The number of Cons cells along the tail of a list expression, and its last element.
std::size_t listLength(const Expr& list, const Expr** last = nullptr) {
  std::size_t n = 0;
  for (const Expr* e = &list;;) {
    const auto& call = std::get<ConstructorCall>(e->node);
    if (call.name == "Nil") return n;
    EXPECT_EQ(call.name, "Cons");
    if (last) *last = call.arguments[0].get();
    e = call.arguments[1].get();
    ++n;
  }
}

TEST(DeepInput, LongStringLiteral) {
  std::string text = repeat("ab", 50'000);
  parseDeep("s = \"" + text + "\"", [&](const FunDef& fun) {
    const Expr* last = nullptr;
    EXPECT_EQ(listLength(*fun.body, &last), 100'000u);
    EXPECT_EQ(std::get<CharExpr>(last->node).value, 'b');
  });
}

TEST(DeepInput, LongListLiteral) {
  parseDeep("l = [" + repeat("1, ", 99'999) + "7]", [](const FunDef& fun) {
    const Expr* last = nullptr;
    EXPECT_EQ(listLength(*fun.body, &last), 100'000u);
    EXPECT_EQ(std::get<NumExpr>(last->node).value, 7);
  });
}

// Deeper than the test's own thread could recurse (300,000 characters; 90,000 under the
// sanitizers, whose frames are larger and which run ten times slower).
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t ownThreadThirds = 30'000;
#else
constexpr std::size_t ownThreadThirds = 100'000;
#endif

TEST(DeepInput, ListsAreDestroyedWithoutDeepNativeRecursion) {
  // On the test's own thread: a long literal, a part of it held elsewhere and a list whose
  // elements are long lists themselves.
  const std::string source = "\"" + repeat("xyz", ownThreadThirds) + "\"";
  ParserResult<ExprPtr> literal = parseStringLit(source);
  ASSERT_TRUE(literal.ok());
  ExprPtr tail = *literal.value;
  for (int k = 0; k < 1000; ++k) tail = std::get<ConstructorCall>(tail->node).arguments[1];
  literal.value.reset();
  EXPECT_EQ(listLength(*tail), 3 * ownThreadThirds - 1000);
  EXPECT_EQ(std::get<CharExpr>(std::get<ConstructorCall>(tail->node).arguments[0]->node).value,
            'y');
  std::vector<ExprPtr> lists{tail, tail};
  lists.push_back(*parseStringLit(source).value);
  tail.reset();
  ExprPtr nested = makeListExpr(std::move(lists));
  EXPECT_EQ(listLength(*nested), 3u);
}

TEST(DeepInput, NestedParentheses) {
  const std::size_t depth = 10'000;
  parseDeep("p = " + repeat("(", depth) + "x" + repeat(")", depth),
            [](const FunDef& fun) { EXPECT_EQ(std::get<VarExpr>(fun.body->node).name, "x"); });
  // Nested pairs keep a node per level.
  parseDeep("p = " + repeat("(1, ", depth) + "x" + repeat(")", depth), [&](const FunDef& fun) {
    std::size_t levels = 0;
    for (const Expr* e = fun.body.get(); std::holds_alternative<ConstructorCall>(e->node);
         e = std::get<ConstructorCall>(e->node).arguments[1].get())
      ++levels;
    EXPECT_EQ(levels, depth);
  });
}

TEST(DeepInput, NestedListsCasesAndTypes) {
  const std::size_t depth = 10'000;
  parseDeep("l = " + repeat("[", depth) + repeat("]", depth), [&](const FunDef& fun) {
    std::size_t levels = 0;
    for (const Expr* e = fun.body.get(); std::get<ConstructorCall>(e->node).name == "Cons";
         e = std::get<ConstructorCall>(e->node).arguments[0].get())
      ++levels;
    EXPECT_EQ(levels, depth - 1);
  });
  parseDeep("c = " + repeat("case x of A -> ", depth) + "1", [&](const FunDef& fun) {
    std::size_t levels = 0;
    for (const Expr* e = fun.body.get(); std::holds_alternative<CaseExpr>(e->node);
         e = std::get<CaseExpr>(e->node).alternatives[0].body.get())
      ++levels;
    EXPECT_EQ(levels, depth);
  });
  const std::string source = "data T a = A " + repeat("(a -> ", depth) + "a" + repeat(")", depth);
  runWithLargeStack(stackBytesForSource(source.size()), [&] {
    ProgramResult r = parseProgram(source);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rest, "");
    std::size_t levels = 0;
    const auto& data = std::get<DataTypeDef>(r.definitions[0]);
    for (const TypeExpr* t = data.alternatives[0].fieldTypes[0].get();
         std::holds_alternative<TypeArrow>(t->node); t = std::get<TypeArrow>(t->node).result.get())
      ++levels;
    EXPECT_EQ(levels, depth);
  });
}

TEST(DeepInput, LongApplicationAndOperatorChain) {
  const std::size_t n = 10'000;
  parseDeep("a = f" + repeat(" x", n), [&](const FunDef& fun) {
    std::size_t arguments = 0;
    const Expr* e = fun.body.get();
    for (; std::holds_alternative<AppExpr>(e->node); e = std::get<AppExpr>(e->node).function.get())
      ++arguments;
    EXPECT_EQ(arguments, n);
    EXPECT_EQ(std::get<VarExpr>(e->node).name, "f");
  });
  parseDeep("s = 0" + repeat(" + 1", 100'000), [](const FunDef& fun) {
    std::size_t operators = 0;
    for (const Expr* e = fun.body.get(); std::holds_alternative<OpExpr>(e->node);
         e = std::get<OpExpr>(e->node).left.get())
      ++operators;
    EXPECT_EQ(operators, 100'000u);
  });
}

// A failure deep inside nested parentheses still reports the whole text.
TEST(DeepInput, DeepFailureReportsTheWholeText) {
  const std::size_t depth = 10'000;
  const std::string source = "p = " + repeat("(", depth) + "x" + repeat(")", depth - 1);
  runWithLargeStack(stackBytesForSource(source.size()), [&] {
    ProgramResult r = parseProgram(source);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.rest, source);
  });
}

} // namespace
} // namespace zelk
