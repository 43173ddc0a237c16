// Inference of long literals, long applications and many functions: they must finish and give
// the right types (how fast is measured by bench/types, not here).
#include "compiler/largestack.h"
#include "compiler/types/infer.h"
#include "tests/types/program_support.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

// Infers the source on a large stack, and returns the interface lines (without newlines) of
// the functions; the tree is released on that stack too.
std::vector<std::string> linesOf(const std::string& source) {
  std::vector<std::string> lines;
  runWithLargeStack(stackBytesForSource(source.size()), [&] {
    const Program program = test::parseRecord(source);
    const std::vector<TypePtr> types = inferProgram(NameSupply{}, program);
    for (std::size_t i = 0; i < types.size(); ++i)
      lines.push_back(program.functions[i].name + " :: " + showType(types[i]));
  });
  return lines;
}

TEST(InferScale, LongLiteralsNestOneConstructorPerElement) {
  struct Case {
    std::string body;
    std::string type;
  };
  const std::string text = "\"" + std::string(100000, 'x') + "\"";
  std::string numbers = "[1"; // 50,000 numbers (10,000 with the sanitizers)
  for (int i = 1; i < (test::sanitizerBuild ? 10000 : 50000); ++i)
    numbers += ",1";
  numbers += "]";
  const Case table[] = {
      {text, "(List (Char))"},
      {numbers, "(List (Int))"},
      {"Pair " + text + " (len " + numbers + ")", "(Pair (List (Char)) (Int))"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.type);
    const std::vector<std::string> lines = linesOf(
        test::prelude + "len l = case l of Nil -> 0; Cons h t -> (len t) + 1; s = " + c.body);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "s :: " + c.type);
  }
}

TEST(InferScale, LongApplicationsAndManyFunctions) {
  // f applied to 1,000 arguments, and 10,000 functions each using the one before.
  std::string source = "f";
  for (int i = 0; i < 1000; ++i)
    source += " x" + std::to_string(i);
  source += " = 1; g = f";
  for (int i = 0; i < 1000; ++i)
    source += i % 2 ? " 'c'" : " 1";
  source += "; h0 x = x";
  for (int i = 1; i < 10000; ++i)
    source += "; h" + std::to_string(i) + " x = (h" + std::to_string(i - 1) + " x) + 1";
  const std::vector<std::string> lines = linesOf(source);
  ASSERT_EQ(lines.size(), 2u + 10000u);
  EXPECT_EQ(lines[1], "g :: (Int)");
  EXPECT_EQ(lines[2], "h0 :: (a -> a)");
  EXPECT_EQ(lines.back(), "h9999 :: ((Int) -> (Int))");
}

TEST(InferScale, ApplicationPastTheArrowsOfASelfReturningFunction) {
  // f returns itself, so every further argument binds the open result once more to a function
  // of a new one, and every binding made before mentions that result. Rewriting all of them at
  // every binding made 2,000 arguments take seconds and 10,000 minutes; id applied to id
  // rewrites the same way. (The sanitizer build, slower in itself, uses 4,000 arguments.)
  auto repeated = [](const std::string& word, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += word;
    return out;
  };
  struct Case {
    std::string source;
    std::vector<std::string> lines;
  };
  const Case table[] = {
      {"f x = f; g = f" + repeated(" 1", test::sanitizerBuild ? 4000 : 10000),
       {"f :: (a -> (a -> (a -> b)))", "g :: a"}},
      {"f x = f; g = f" + repeated(" 'c' 1", 2000) + "; h = g",
       {"f :: (a -> (a -> (a -> b)))", "g :: a", "h :: a"}},
      {"id x = x; g = " + repeated("id ", 2000) + "1", {"id :: (a -> a)", "g :: (Int)"}},
      {"id x = x; g = " + repeated("id ", 2000) + "id", {"id :: (a -> a)", "g :: (a -> a)"}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.source.substr(0, 30));
    EXPECT_EQ(linesOf(c.source), c.lines);
  }
}

TEST(InferScale, ChainsOfBindingsThatEachReplaceTheVariableBefore) {
  // A list type whose field holds a variable of its own: every element binds the list variable
  // of the one inside it to its own, and rewriting all bindings at each element took 40 s for
  // 8,000 characters. A long application fixes one more variable of a long function type with
  // every argument; 4,000 arguments took well over ten seconds. Both take a fraction of a second
  // now (the sanitizer build, slower in itself, uses a tenth of the sizes).
  struct Case {
    std::string source;
    std::string line;
  };
  const int n = test::sanitizerBuild ? 10000 : 100000;
  std::string application = "f";
  for (int i = 0; i < n / 20; ++i)
    application += " x" + std::to_string(i);
  application += " = 1; g = f";
  for (int i = 0; i < n / 20; ++i)
    application += i % 3 ? " 1" : " 'c'";
  const std::string text = "\"" + std::string(static_cast<std::size_t>(n), 'x') + "\"";
  const std::string shorter = "\"" + std::string(static_cast<std::size_t>(n / 5), 'y') + "\"";
  const Case table[] = {
      {"data List a = Nil | Cons c (List a); s = " + text, "s :: (List a)"},
      // The second literal's bindings are composed with all of the first one's.
      {"data List a = Nil | Cons c (List a); data Pair a b = Pair a b; s = Pair " + shorter + " " +
           shorter,
       "s :: (Pair (List a) (List b))"},
      {application, "g :: (Int)"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.line);
    const std::vector<std::string> lines = linesOf(c.source);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.line);
  }
}

} // namespace
} // namespace zelk
