// Inference of whole programs, read through the interface file and the messages.
#include "compiler/passes.h"
#include "compiler/types/infer.h"
#include "tests/types/program_support.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

using test::prelude;
using test::runInterface;

struct Case {
  std::string source;   // after the prelude
  std::string expected; // the interface file, or the message after "Error: "
};

void expectFile(const Case& c) {
  SCOPED_TRACE(c.source);
  test::InterfaceRun run = runInterface(prelude + c.source);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.file, c.expected);
}

void expectError(const Case& c) {
  SCOPED_TRACE(c.source);
  test::InterfaceRun run = runInterface(prelude + c.source);
  EXPECT_EQ(run.status, 1);
  const std::string tail = "Error: " + c.expected + "\n";
  ASSERT_GE(run.err.size(), tail.size()) << run.err;
  EXPECT_EQ(run.err.substr(run.err.size() - tail.size()), tail) << run.err;
  EXPECT_FALSE(run.written);
}

std::string params(int n) {
  std::string out;
  for (int k = 1; k <= n; ++k)
    out += " p" + std::to_string(k);
  return out;
}

TEST(InferProgram, GivesTheseInterfaceLines) {
  const Case cases[] = {
      {"id x = x; const x y = x; main = const 1 (id 2)",
       "id :: (a -> a);\nconst :: (b -> (a -> b));\nmain :: (Int);\n"},
      {"map f l = case l of Nil -> Nil; Cons h t -> Cons (f h) (map f t)",
       "map :: ((a -> b) -> ((List a) -> (List b)));\n"},
      {"args = getProgArgs", "args :: (List (List (Int)));\n"},
      {"f = 'a' + 1; g = 'a'", "f :: (Int);\ng :: (Char);\n"},
      {"c x = case x of True -> 'a'; False -> 1; d x = case x of True -> 1; False -> 'a'",
       "c :: ((Bool) -> (Int));\nd :: ((Bool) -> (Int));\n"},
      {"g = 1 < 2; h x = x = 'a'", "g :: (Bool);\nh :: ((Int) -> (Bool));\n"},
      {"f x = x x", "f :: ((((a -> b) -> b) -> b) -> b);\n"},
      {"s = \"ab\"; l = [1, 2]; e = []; p = (1, 'c')",
       "s :: (List (Char));\nl :: (List (Int));\ne :: (List a);\np :: (Pair (Int) (Char));\n"},
      {"len l = case l of Nil -> 0; Cons h t -> (len t) + 1; main = len \"abc\"",
       "len :: ((List a) -> (Int));\nmain :: (Int);\n"},
      // A function defined twice is listed twice.
      {"f = 1; f = 'c'", "f :: (Int);\nf :: (Char);\n"},
  };
  for (const Case& c : cases)
    expectFile(c);
}

TEST(InferProgram, EarlierFunctionsArePolymorphic) {
  expectFile(
      {"id x = x; f = Pair (id 1) (id True)", "id :: (a -> a);\nf :: (Pair (Int) (Bool));\n"});
}

TEST(InferProgram, RecursionIsMonomorphic) {
  expectError(
      {"f x = Pair (f 1) (f True)", "type error: cannot unify: \n    (Bool)\n  with\n    (Int)"});
}

TEST(InferProgram, ForwardUsesAreUnconstrained) {
  expectFile({"f x = g x; g y = y + 1", "f :: (a -> b);\ng :: ((Int) -> (Int));\n"});
  expectFile({"top = head getProgArgs; head l = case l of Cons h t -> h",
              "top :: a;\nhead :: ((List a) -> a);\n"});
}

TEST(InferProgram, AParameterHidesAGlobalOfItsName) {
  expectFile({"g = 1; f g = g 2", "g :: (Int);\nf :: (((Int) -> a) -> a);\n"});
  expectFile({"f getProgArgs = getProgArgs + 1", "f :: ((Int) -> (Int));\n"});
}

TEST(InferProgram, VariablesBeyondTheTwentySixthKeepTheirSupplyNames) {
  // g, the last function, takes v1 to v28 for its skeleton, f v29 to v57.
  std::string fType = "(v30 -> (Int))", gType = "(v2 -> v2)";
  for (int k = 26; k >= 1; --k) {
    const std::string letter(1, static_cast<char>('a' + k - 1));
    fType = "(" + letter + " -> " + fType + ")";
    gType = "(" + letter + " -> " + gType + ")";
  }
  const std::string source = "f" + params(27) + " = 1; g" + params(27) + " = p27";
  SCOPED_TRACE(source);
  test::InterfaceRun run = runInterface(source);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.file, "f :: " + fType + ";\ng :: " + gType + ";\n");
}

TEST(InferProgram, StopsWithTheseMessages) {
  const Case cases[] = {
      {"f = 1 2", "type error:\ncannot unify FunType:\n  ((Int) -> v4)\nwith AlgType\n  (Int)"},
      {"f = (1 < 2) + 1", "Type error"},
      {"f x = x + f", "Type error"},
      {"f = 1 + True", "Type error"},
      {"f = Pair 1", "wrong number of arguments to constructor: Pair"},
      {"f = Pair 1 2 3", "wrong number of arguments to constructor: Pair"},
      {"f x = case x of Pair a -> a", "wrong number of args in pattern for constructor: Pair"},
      {"f = y", "not in environment: y!"},
      {"f = Foo", "not in environment: Foo!"},
      {"f x = case x of Foo -> 1", "not in environment: Foo!"},
      {"f = Cons 1 'c'", "type error: cannot unify: \n    (List (Int))\n  with\n    (Char)"},
      {"f x = case x of True -> 1; Nil -> 2",
       "type error: cannot unify: \n    (List v7a)\n  with\n    (Bool)"},
      {"data T = T (List a) (List b); f = T [1] 'c'",
       "type error: cannot unify: \n    (List v3b)\n  with\n    (Char)"},
      {"data W = W (List); f = W [1]", "type error: wrong number of type parameters"},
      {"f = \"a\" 1",
       "type error:\ncannot unify AlgType:\n  (List (Char))\nwith FunType\n  ((Int) -> v4)"},
  };
  for (const Case& c : cases)
    expectError(c);
}

TEST(InferProgram, TracesEachFunctionAfterItsBody) {
  test::InterfaceRun ok = runInterface(prelude + "a = 1; b = 2");
  EXPECT_EQ(ok.err, test::tracesFor({"a", "b"}));
  // The failing function's own trace never comes.
  const std::string old = "old content\n";
  test::InterfaceRun bad = runInterface(prelude + "a = 1; b = (1 < 2) + 1; c = 3", &old);
  EXPECT_EQ(bad.err, test::tracesFor({"a"}) + "Error: Type error\n");
  EXPECT_EQ(bad.file, old);
}

TEST(InferProgram, AProgramWithoutFunctionsGivesAnEmptyFile) {
  test::InterfaceRun run = runInterface("data Bool = True | False");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.written);
  EXPECT_EQ(run.file, "");
}

TEST(CFunctionTypes, AreExaminedWhenAUnificationFirstLooksAtThem) {
  const std::string old = "old\n";
  struct CCase {
    std::string source;
    std::string traces;  // the function names traced, separated by blanks
    std::string file;    // the interface file afterwards
    std::string message; // empty when the program passes
  };
  const CCase cases[] = {
      // Never used: accepted whatever its names.
      {"cfunction foo :: (bad) -> worse; f = 1", "f", "f :: (Int);\n", ""},
      {"cfunction foo :: (int, string) -> string; f = foo 1 \"a\"", "f", "f :: (List (Char));\n",
       ""},
      // The result part meets the application's result variable.
      {"cfunction foo :: (int) -> bad; f = foo 1", "", old, "not in environment: bad!"},
      // The bad parameter meets the argument.
      {"cfunction foo :: (string, bad) -> int; f x = foo x 3", "", old, "not in environment: bad!"},
      // Passed on whole: the variable is bound to the function type, whose parts are not
      // looked at; printing the line stops, after the lines before it.
      {"cfunction foo :: (string, bad) -> int; g = 1; f = foo; h = 2", "g f h", "g :: (Int);\n",
       "not in environment: bad!"},
      {"cfunction foo :: (int) -> bad; f = foo", "f", "", "not in environment: bad!"},
      // A later function meeting the bad part through an earlier one.
      {"cfunction foo :: (string, bad) -> int; f = foo; g = f \"a\" 3", "f", old,
       "not in environment: bad!"},
      // Bound to the part that holds it, but not looked at.
      {"cfunction foo :: (string, bad) -> int; f = foo; g = f \"a\"", "f g", "",
       "not in environment: bad!"},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.source);
    test::InterfaceRun run = runInterface(prelude + c.source, &old);
    std::string traces = "Trace: writing interface\n";
    std::string names = c.traces;
    for (std::size_t at = 0; !names.empty();) {
      at = names.find(' ');
      traces += "Trace: infer type for function: " + names.substr(0, at) + "\n";
      names = at == std::string::npos ? "" : names.substr(at + 1);
    }
    if (!c.message.empty())
      traces += "Error: " + c.message + "\n";
    EXPECT_EQ(run.err, traces);
    EXPECT_EQ(run.status, c.message.empty() ? 0 : 1);
    EXPECT_EQ(run.file, c.file);
  }
}

TEST(TypeGrowth, ADescentWithoutEndStopsWithATypeError) {
  // The bound is 500 levels plus four per node of the two types and the substitution that
  // f2's application meets.
  test::InterfaceRun run = runInterface("f1 p1 p2 = p1 f1; f2 = f1 f1");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, test::tracesFor({"f1"}) +
                         "Error: type error: unification nested more than 692 levels deep\n");
  EXPECT_FALSE(run.written);
  // With one parameter it ends at once.
  test::InterfaceRun one = runInterface("f1 p1 = p1 f1; f2 = f1 f1");
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.file, "f1 :: (((((((a -> b) -> b) -> b) -> b) -> b) -> b) -> b);\nf2 :: a;\n");
}

// A failure inside a chain of calls nested in their last arguments, which inference walks in a
// loop, is located at the call where the recursion would have stopped: the innermost
// expression being inferred, or the call whose end failed.
TEST(InferProgram, LocatesAFailureInsideAChainOfCalls) {
  struct ChainCase {
    std::string body, message, where;
  };
  const ChainCase cases[] = {
      {"Cons 1 (Cons 2 (Foo 3 Nil))", "not in environment: Foo!", "Foo 3 Nil"},
      {"Cons 1 (Cons x Nil)", "not in environment: x!", "x"},
      {"Cons 1 (Cons 2 3 (Cons 4 Nil))", "", "3"},
      {"Cons 1 (Cons 2 'c' Nil)", "", "'c'"},
      {"Cons 1 (Cons (Cons 1 Nil) Nil)", "", "Cons (Cons 1 Nil) Nil"},
      {"Cons 1 (Cons (3 * \"a\") Nil)", "Type error", "3 * \"a\""},
      {"Cons 1 (Cons 2 (P 3 E))", "", "P 3 E"},
      {"Cons 1 (Cons 2 (Cons 3 4))", "", "4"},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string source =
        "data List a = Nil | Cons a (List a); data P a b = P a (P b a) | E; s = " + c.body;
    Result<std::vector<Definition>> parsed = parseSource(source);
    ASSERT_TRUE(parsed.ok());
    Result<Program> program = groupProgram(std::move(parsed).value());
    ASSERT_TRUE(program.ok());
    const Inference inference = inferTypes(program.value());
    ASSERT_TRUE(inference.failure);
    if (!c.message.empty()) {
      EXPECT_EQ(inference.failure->message, c.message);
    }
    ASSERT_TRUE(inference.failure->where);
    const Span at = *inference.failure->where;
    EXPECT_EQ(source.substr(at.begin, at.end - at.begin), c.where);
  }
}

} // namespace
} // namespace zelk
