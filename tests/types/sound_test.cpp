// The sound check: types that hold whatever the order of the definitions, and refusals located
// at the use, naming the later definition it depends on.
#include "compiler/largestack.h"
#include "compiler/types/sound.h"
#include "compiler/types/unify.h"
#include "tests/types/program_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>

namespace zelk {
namespace {

using test::prelude;

// Parses the source itself and returns only the checked types. The Program is local and gone on
// return, so callers that need function names parse the same source again.
SoundTypes check(const std::string& source) {
  const Program program = test::parseRecord(source);
  SoundTypes out;
  // The stack is sized from the source length, so a literal of 200,000 characters gets more room
  // than a one-line program. The result leaves the callback through the captured out.
  runWithLargeStack(stackBytesForSource(source.size()), [&] { out = checkSoundTypes(program); });
  return out;
}

// "name :: type" for every function, in program order ("name :: -" where its group failed).
std::string typesOf(const SoundTypes& checked, const Program& program) {
  std::string out;
  // The two lists are matched by position alone, so program must be parsed from the same text that
  // produced checked. A null type stands for a function whose group failed.
  for (std::size_t k = 0; k < program.functions.size(); ++k)
    out += program.functions[k].name + " :: " +
           (checked.types[k] ? showType(checked.types[k]) : std::string("-")) + "\n";
  return out;
}

// Keying by name removes the program order from the result, so two orderings of the same
// definitions can be compared with ==.
std::map<std::string, std::string> typesByName(const std::string& source) {
  const Program program = test::parseRecord(source);
  const SoundTypes checked = check(source);
  // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. After a
  // failure the map is still filled, with "-" for the missing types.
  EXPECT_TRUE(checked.failures.empty()) << source;
  std::map<std::string, std::string> out;
  for (std::size_t k = 0; k < program.functions.size(); ++k)
    out[program.functions[k].name] = checked.types[k] ? showType(checked.types[k]) : "-";
  return out;
}

TEST(SoundTypes, WellTypedProgramsGetTheirTypesWhereverTheirDefinitionsStand) {
  struct Case {
    std::string source, types;
  };
  // The expected text follows the order of definition, and the letters start again at a for each
  // function. In the last case k and j call each other and k returns its first argument, so its
  // result shares the letter a. m stands outside that group and may use k at Int and at Char,
  // giving (Pair (Int) (Char)).
  const Case cases[] = {
      {"f x = g x; g y = y + 1", "f :: ((Int) -> (Int))\ng :: ((Int) -> (Int))\n"},
      {"main = Pair (id 1) (id True); id x = x", "main :: (Pair (Int) (Bool))\nid :: (a -> a)\n"},
      {"map f l = case l of Nil -> Nil; Cons h t -> Cons (f h) (map f t)",
       "map :: ((a -> b) -> ((List a) -> (List b)))\n"},
      {"ev n = case n = 0 of True -> True; False -> od (n - 1);\n"
       "od n = case n = 0 of True -> False; False -> ev (n - 1)",
       "ev :: ((Int) -> (Bool))\nod :: ((Int) -> (Bool))\n"},
      // Int and Char are one class: a Char stays a Char until it meets an Int.
      {"g = 'a'; h = case True of True -> 'a'; False -> 1; s = \"ab\"",
       "g :: (Char)\nh :: (Int)\ns :: (List (Char))\n"},
      {"up s = case s of Nil -> Nil; Cons c cs -> Cons (c - 32) (up cs); t = up \"ab\"",
       "up :: ((List (Int)) -> (List (Int)))\nt :: (List (Int))\n"},
      {"args = getProgArgs; n = (len getProgArgs) + 1;\n"
       "len xs = case xs of Nil -> 0; Cons y ys -> 1 + (len ys)",
       "args :: (List (List (Int)))\nn :: (Int)\nlen :: ((List a) -> (Int))\n"},
      // A parameter hides every function of its name, the function itself included.
      {"f f = f + 1; g id = id; id x = x", "f :: ((Int) -> (Int))\ng :: (a -> a)\nid :: (a -> a)\n"},
      {"cfunction twice :: (int) -> int; cfunction greet :: (string) -> string;\n"
       "a = twice 'x'; b = greet \"x\"; c = twice",
       "a :: (Int)\nb :: (List (Char))\nc :: ((Int) -> (Int))\n"},
      // Inside its group a function is monomorphic; after it, polymorphic.
      {"k x y = case True of True -> x; False -> j y x; j a b = k b a; m = Pair (k 1 2) (k 'a' 'b')",
       "k :: (a -> (b -> a))\nj :: (a -> (b -> b))\nm :: (Pair (Int) (Char))\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const Program program = test::parseRecord(prelude + c.source);
    // The prelude holds only data declarations, which add no functions, so the lines compared
    // start with the case's own first definition.
    const SoundTypes checked = check(prelude + c.source);
    EXPECT_TRUE(checked.failures.empty());
    EXPECT_EQ(typesOf(checked, program), c.types);
  }
}

// Every order of the definitions gives every function the same type.
TEST(SoundTypes, EveryOrderOfTheDefinitionsGivesTheSameTypes) {
  // Each definition is a separate string without a separator, so that they can be joined in any
  // order. Five definitions give 120 orders and six give 720.
  const std::vector<std::string> programs[] = {
      {"main = Pair (len \"abc\") (len (Cons True Nil))",
       "len xs = case xs of Nil -> 0; Cons y ys -> 1 + (len ys)", "id x = x",
       "twice f x = f (f x)", "use = twice id (id 3)"},
      {"ev n = case n = 0 of True -> True; False -> od (n - 1)",
       "od n = case n = 0 of True -> False; False -> ev (n - 1)", "main = Pair (ev 10) (od 3)",
       "flip f x y = f y x", "sub a b = a - b", "r = flip sub 1 2"},
  };
  for (const std::vector<std::string>& definitions : programs) {
    std::vector<std::size_t> order(definitions.size());
    // The indices must start sorted: next_permutation returns false when it wraps round to the
    // sorted order, so only from there does the loop visit every order.
    std::iota(order.begin(), order.end(), 0);
    std::map<std::string, std::string> first;
    do {
      std::string source = prelude;
      // The prelude already ends in a semicolon, so a separator goes before every definition but
      // the first.
      for (std::size_t k = 0; k < order.size(); ++k)
        source += (k ? "; " : "") + definitions[order[k]];
      const auto types = typesByName(source);
      // The first order sets the reference and is then compared with itself; real comparisons
      // begin with the second.
      if (first.empty())
        first = types;
      // Stops at the first order that differs instead of reporting hundreds of them, and prints
      // that source.
      ASSERT_EQ(types, first) << source;
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

TEST(SoundTypes, IllTypedUsesAreRefusedAtTheUseNamingTheLaterDefinition) {
  struct Case {
    std::string source;
    SoundRole role;
    std::string at;    // the source text of the failure's span
    std::string later; // the later definition named, or empty
  };
  // In the second case f takes an Int only because g, defined after it, adds 1 to its parameter.
  // The refusal is therefore placed at Nil, the argument in main, and names g rather than f. An
  // empty last field means that the clash needs no later definition, as in f x = x x.
  const Case cases[] = {
      {"ys = id Nil; id x = x; main = ys + 1", SoundRole::operand, "ys", "id"},
      {"f x = g x; g y = y + 1; main = f Nil", SoundRole::argument, "Nil", "g"},
      {"main = (g 1) + 1; g x = Cons x Nil", SoundRole::operand, "g 1", "g"},
      {"f x = app x; app g = g 1; main = f 5", SoundRole::argument, "5", "app"},
      {"g x = h x; h x = x + 1; main = case g 1 of True -> 10; False -> 20", SoundRole::scrutinee,
       "g 1", "h"},
      {"f x = len x; len xs = case xs of Nil -> 0; Cons y ys -> 1; main = f 12345",
       SoundRole::argument, "12345", "len"},
      // Monomorphic inside its group: g takes a Bool.
      {"main = Pair (g 1) 2; g x = Cons x (g True)", SoundRole::argument, "1", "g"},
      {"main = (h 1) 2; h x = x + 1", SoundRole::notAFunction, "h 1", "h"},
      {"main = case f 1 of Nil -> 0; Cons a b -> a; f x = Pair x x", SoundRole::scrutinee, "f 1",
       "f"},
      {"main = Cons 1 (f 2); f x = x", SoundRole::field, "f 2", "f"},
      {"ev n = case n of True -> od n; False -> 1; od n = ev (n + 1)", SoundRole::operand, "n", "od"},
      {"f x = x x", SoundRole::argument, "x", ""},
      {"f x = case x of Nil -> 1; Cons a b -> Nil", SoundRole::alternative, "Nil", ""},
      {"f x = case x of Nil -> g; Cons a b -> 1; g = Nil", SoundRole::alternative, "1", "g"},
      {"f = Pair 1", SoundRole::fieldCount, "Pair 1", ""},
      {"f = [1, 2, 3]; g = Cons 1 (Cons 2 3 (Cons 4 Nil))", SoundRole::fieldCount,
       "Cons 2 3 (Cons 4 Nil)", ""},
      {"f = Cons 1 (Cons 'a' (Cons Nil Nil))", SoundRole::field, "Nil", ""},
      {"f x = case x of Pair a -> a", SoundRole::patternCount, "Pair", ""},
      {"data Box = Box a; f = Box 1", SoundRole::unboundTypeVar, "a", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // Spans are offsets into the whole text that was parsed, prelude included, so they must be cut
    // from this string and not from c.source.
    const std::string source = prelude + c.source;
    const SoundTypes checked = check(source);
    ASSERT_FALSE(checked.failures.empty());
    // Only the first failure is compared; a case may report more. The assertion above keeps
    // front() from being called on an empty list.
    const SoundFailure& f = checked.failures.front();
    EXPECT_EQ(f.role, c.role);
    // The span is half open, so its length is end minus begin.
    EXPECT_EQ(source.substr(f.span.begin, f.span.end - f.span.begin), c.at);
    EXPECT_EQ(f.later ? f.later->name : "", c.later);
    if (f.later) {
      EXPECT_EQ(source.substr(f.later->nameSpan.begin, f.later->name.size()), f.later->name);
    }
  }
}

TEST(SoundTypes, FailuresCarryBothTypesAndTheirGroupIsLeftUntyped) {
  const std::string source = prelude + "f x = g x; g y = y + 1; main = f Nil; ok = 1";
  const Program program = test::parseRecord(source);
  const SoundTypes checked = check(source);
  ASSERT_EQ(checked.failures.size(), 1u);
  const SoundFailure& f = checked.failures[0];
  EXPECT_EQ(f.function, "main");
  EXPECT_EQ(f.name, "f");
  ASSERT_TRUE(f.actual && f.expected);
  // Only the six characters "(List " are compared, which leaves the element type of Nil open,
  // since nothing in main fixes it.
  EXPECT_EQ(showType(f.actual).substr(0, 6), "(List ");
  EXPECT_EQ(showType(f.expected), "(Int)");
  ASSERT_TRUE(f.later);
  // The user is the function whose body mentions the later definition: main calls f, but it is f
  // that calls g.
  EXPECT_EQ(f.later->user, "f");
  EXPECT_EQ(typesOf(checked, program),
            "f :: ((Int) -> (Int))\ng :: ((Int) -> (Int))\nmain :: -\nok :: (Int)\n");
}

TEST(SoundTypes, BindingGroupsComeAfterTheGroupsTheyUse) {
  const Program program = test::parseRecord(
      prelude + "a = b; b = c 1; c x = d x; d x = case x of Nil -> c x; Cons y z -> 1; e = 2");
  // Numbers are positions among the functions: a is 0, b 1, c 2, d 3 and e 4. c and d call each
  // other and form one group, which b needs, and a needs b, so the order is {2, 3}, {1}, {0}. e
  // uses nothing and keeps its place at the end.
  const std::vector<std::vector<std::size_t>> expected = {{2, 3}, {1}, {0}, {4}};
  EXPECT_EQ(bindingGroups(program), expected);
}

TEST(SoundTypes, TypesPastTheSizeBoundAreRefusedAtTheFunction) {
  // Each level doubles the type written out: 2^30 nodes at the last, as a graph a few dozen.
  std::string source = prelude + "f0 x = Pair x x";
  // Every function applies the one before it twice, so the nesting of Pair doubles: f1 x is two
  // pairs deep with four x's, f2 x four deep with sixteen.
  for (int k = 1; k <= 30; ++k)
    source += "; f" + std::to_string(k) + " x = f" + std::to_string(k - 1) + " (f" +
              std::to_string(k - 1) + " x)";
  const SoundTypes checked = check(source);
  ASSERT_FALSE(checked.failures.empty());
  EXPECT_EQ(checked.failures[0].role, SoundRole::tooLarge);
  // Only the first letter is checked, so the test does not depend on which function in the chain
  // first passes the bound.
  EXPECT_EQ(checked.failures[0].function.substr(0, 1), "f");
  // f0 is small and keeps its type although functions built on it are refused.
  EXPECT_TRUE(checked.types[0]);
}

TEST(SoundTypes, LongLiteralsAndLongChainsOfFunctionsAreChecked) {
  const std::size_t n = test::sanitizerBuild ? 20000 : 200000;
  std::string source = prelude + "main = len \"" + std::string(n, 'x') +
                       "\"; len xs = case xs of Nil -> 0; Cons y ys -> 1 + (len ys)";
  // Each g calls the next one, defined after it, so the Int that g2000 gets from x + 1 has to come
  // back through 2,000 groups to reach g0.
  for (int k = 0; k < 2000; ++k)
    source += "; g" + std::to_string(k) + " x = g" + std::to_string(k + 1) + " x";
  source += "; g2000 x = x + 1";
  const SoundTypes checked = check(source);
  EXPECT_TRUE(checked.failures.empty());
  EXPECT_EQ(showType(checked.types[0]), "(Int)");
  // Index 2 is g0, after main and len, and so the far end of the chain from the addition.
  EXPECT_EQ(showType(checked.types[2]), "((Int) -> (Int))");
}

} // namespace
} // namespace zelk
