// Every form in which the REPL shows a value, each typed on its own line against one program:
// the shown line is exactly what the table says, so a value can be pasted back.
#include "tests/repl/repl_support.h"

#include <gtest/gtest.h>

namespace zelk::test {
namespace {

const std::string program = preludeTypes + R"(data Tree = Leaf | Node (Tree) (Int) (Tree);
data Maybe a = Nothing | Just a;
ones = Cons 1 ones;
from n = Cons n (from (n + 1));
add x y = x + y;
map f xs = case xs of Nil -> Nil; Cons y ys -> Cons (f y) (map f ys);
repeatc c = Cons c (repeatc c);
rest xs = case xs of Nil -> Nil; Cons y ys -> ys;
main = map (add 1) [1, 2, 3])";

struct Case {
  std::string input, shown;
};

TEST(ReplValues, EachFormPrintsInSourceSyntax) {
  const std::vector<Case> cases = {
      {"42", "42"},
      {"0 - 5", "0 - 5"},
      {"Just (0 - 5)", "Just (0 - 5)"},
      {"'a'", "'a'"},
      {"'\\n'", "'\\n'"},
      {"\"text\"", "\"text\""},
      {"\"say \\\"hi\\\"\\n\\tand \\\\ go\"", "\"say \\\"hi\\\"\\n\\tand \\\\ go\""},
      {"\"caf\xc3\xa9\"", "\"caf\xc3\xa9\""},
      {"[1, 2, 3]", "[1, 2, 3]"},
      {"main", "[2, 3, 4]"},
      {"[[1], [], [2, 3]]", "[[1], [], [2, 3]]"},
      {"[\"ab\", \"c\"]", "[\"ab\", \"c\"]"},
      {"[\"ab\", \"\", \"c\"]", "[\"ab\", \"\", \"c\"]"},
      {"rest \"a\"", "\"\""},
      {"[\"\", \"c\"]", "[\"\", \"c\"]"},
      {"Nil", "[]"},
      {"(1, \"a\")", "(1, \"a\")"},
      {"((1, 'x'), [True])", "((1, 'x'), [True])"},
      {"True", "True"},
      {"1 < 2", "True"},
      {"Node Leaf 3 (Node Leaf 4 Leaf)", "Node Leaf 3 (Node Leaf 4 Leaf)"},
      {"Just (Just [Nothing])", "Just (Just [Nothing])"},
      {"add 1", "<function add, 1 of 2 arguments>"},
      {"map", "<function map, 0 of 2 arguments>"},
      {"Just (add 2)", "Just <function add, 1 of 2 arguments>"},
  };
  std::vector<std::string> lines;
  std::string expected;
  for (const Case& c : cases) {
    lines.push_back(c.input);
    expected += c.shown + "\n";
  }
  std::string dir = makeTempDir();
  writeText(dir + "/prog.zelk", program);
  Outcome run = runRepl({"prog.zelk"}, lines, dir);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "Loaded prog.zelk (12 definitions)\n");
  EXPECT_EQ(run.status, 0);
}

// Infinite values, a cyclic one included, print as far as the bound and end with "...".
TEST(ReplValues, InfiniteValuesStopAtTheBound) {
  std::string dir = makeTempDir();
  writeText(dir + "/prog.zelk", program);
  Outcome run = runRepl({"prog.zelk"},
                        {"ones", ":set bound 3", "ones", "from 7", "repeatc 'z'", "Just ones",
                         ":set bound 1000000", "Just 1"},
                        dir);
  std::string thousand = "[1";
  for (int k = 1; k < 1000; ++k) thousand += ", 1";
  EXPECT_EQ(run.out, thousand + ", ...\n[1, 1, 1, ...\n[7, 8, 9, ...\n\"zzz...\nJust [1, 1, ...\nJust 1\n");
  EXPECT_EQ(run.status, 0);
}

} // namespace
} // namespace zelk::test
