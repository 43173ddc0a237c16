// The copies of higher-order functions on a known function argument: which calls get one (the
// differential test shows that whatever is made runs as the default build does, not that
// anything is made), and that what is made stays within the budget and the limit.
#include "compiler/opt/frontend_adapter.h"
#include "compiler/opt/function_copies.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zelk::test {
namespace {

const std::string common = R"(data List a = Nil | Cons a (List a);
data Bool = True | False;
map f xs = case xs of
  Nil -> Nil;
  Cons y ys -> Cons (f y) (map f ys);
filter p xs = case xs of
  Nil -> Nil;
  Cons y ys -> case p y of
    True -> Cons y (filter p ys);
    False -> filter p ys;
range a b = case a > b of
  True -> Nil;
  False -> Cons a (range (a + 1) b);
inc x = x + 1;
plus a b = a + b;
below n x = x < n;
)";

opt::Specialised specialised(const std::string& source, std::size_t limit = 400) {
  std::string failure;
  std::optional<opt::TypedProgram> typed = opt::typedProgram(common + source, failure);
  EXPECT_TRUE(typed) << failure;
  if (!typed)
    return {};
  return opt::specialise(typed->program,
                         std::vector<bool>(typed->program.functions.size(), true), limit);
}

std::vector<std::string> copies(const opt::Specialised& s) {
  std::vector<std::string> names;
  for (std::size_t k = s.own; k < s.program.functions.size(); ++k)
    names.push_back(s.program.functions[k].name + " from " + s.origin[k]);
  return names;
}

TEST(Specialise, CopiesWhereTheKnownFunctionIsCalled) {
  struct Case {
    std::string main;
    std::vector<std::string> copies;
  };
  const Case cases[] = {
      // A bare function, called lazily or at once; a partial application only where the copy
      // calls it at once (a lazy call would hold its arguments again).
      {"main = map inc (range 1 3)", {"map_inc from map"}},
      {"main = filter (below 3) (range 1 5)", {"filter_below from filter"}},
      {"main = map (plus 1) (range 1 3)", {}},
      // Passed on by a function whose parameter it is: copies of both.
      {"keep p xs = filter p xs;\nmain = keep (below 2) (range 1 3)",
       {"keep_below from keep", "filter_below from filter"}},
      // Not a known function: a saturated call that gives a function, a constant.
      {"either b = case b of\n  True -> below 2;\n  False -> below 3;\n"
       "main = filter (either True) (range 1 3)",
       {}},
      {"small = below 2;\nmain = filter small (range 1 3)", {}},
      // A pattern variable of the callee named as the known function would capture it.
      {"pick f xs = case xs of\n  Nil -> 0;\n  Cons below rest -> case f below of\n"
       "    True -> 1;\n    False -> 0;\nmain = pick (below 3) (range 1 2)",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.main);
    EXPECT_EQ(copies(specialised(c.main)), c.copies);
  }
}

// A function argument that grows at every step makes new copies without end: the budget and the
// limit end them, and the program is still whole.
TEST(Specialise, StopsAtTheBudgetAndTheLimit) {
  const std::string growing = "comp f g x = f (g x);\n"
                              "power f n x = case n = 0 of\n  True -> x;\n"
                              "  False -> power (comp f f) (n - 1) x;\n"
                              "main = power inc 30 0";
  const opt::Specialised s = specialised(growing);
  ASSERT_GT(s.program.functions.size(), s.own);
  std::size_t own = 0, copied = 0;
  std::function<void(const Expr&, std::size_t&)> count = [&](const Expr& e, std::size_t& n) {
    ++n;
    forEachChild(e, [&](const Expr& child) { count(child, n); });
  };
  for (std::size_t k = 0; k < s.program.functions.size(); ++k)
    count(*s.program.functions[k].body, k < s.own ? own : copied);
  EXPECT_LE(copied, opt::specialisationBudget + own / 2);
  EXPECT_EQ(s.origin.size(), s.program.functions.size());

  const opt::Specialised limited = specialised(growing, s.own + 2);
  EXPECT_EQ(limited.program.functions.size(), limited.own + 2);
}

} // namespace
} // namespace zelk::test
