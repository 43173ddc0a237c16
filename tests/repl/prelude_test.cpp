// The REPL with the prelude: what is typed gets the prelude's definitions it uses, a definition
// typed replaces the prelude's, failures inside the prelude are placed in its file, a write's
// Unit is not shown, and --no-prelude leaves it out.
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::test {
namespace {

const std::string zelk = ZELK_BINARY_DIR "/bin/zelk";

TEST(ReplPrelude, EvaluatesWithThePreludesDefinitions) {
  const Outcome run = runCommand({zelk, "repl"},
                                 "map toUpper \"ab\"\n"
                                 ":type sortBy\n"
                                 "sum (enumFromTo 1 100)\n"
                                 "length xs = 7\n"
                                 "length [1]\n"
                                 "head []\n"
                                 "words \"a b\"\n"
                                 "putStrLn \"written\"\n"
                                 "putStr \"no end\"\n");
  // A write's Unit is not shown, as an interactive session shows no unit result.
  EXPECT_EQ(run.out, "\"AB\"\n"
                     "sortBy :: (a -> a -> Ordering) -> List a -> List a\n"
                     "5050\n"
                     "7\n"
                     "[\"a\", \"b\"]\n"
                     "written\n"
                     "no end\n");
  EXPECT_EQ(run.err.rfind("Error: head: empty list\n", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("share/zelk/prelude.zelk:"), std::string::npos) << run.err;

  const Outcome without = runCommand({zelk, "repl", "--no-prelude"}, "map toUpper \"ab\"\n1 + 2\n");
  EXPECT_EQ(without.out, "3\n");
  EXPECT_NE(without.err.find("`map` is not defined"), std::string::npos) << without.err;
}

} // namespace
} // namespace zelk::test
