// Compiled programs at the runtime's limits: recursion deeper than the machine stack stops with
// the stack message and status 1, recursion within it completes.
#include "tests/hardening/run_support.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::test {
namespace {

// length is not tail recursive: every element waits on the stack for the rest of the list.
std::string lengthProgram(int elements) {
  return "data List a = Nil | Cons a (List a); data Bool = True | False;\n"
         "upto n m = case n > m of True -> Nil; False -> Cons n (upto (n + 1) m);\n"
         "length xs = case xs of Nil -> 0; Cons y ys -> 1 + (length ys);\n"
         "main = length (upto 1 " +
         std::to_string(elements) + ")";
}

TEST(RuntimeLimits, DeepRecursionStopsWithTheStackMessage) {
  struct Case {
    int elements;
    int status;
    std::string out;
  };
  const Case table[] = {
      {10000, 0, "10000"},
      {1000000, 1, ""},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.elements);
    const std::string dir = makeTempDir();
    writeText(dir + "/deep.zelk", lengthProgram(c.elements));
    const Outcome build = runCommand({zelkPath, "build", "deep.zelk", "-o", "deep"}, "", dir);
    ASSERT_EQ(build.status, 0) << build.err;
    const Outcome run = runCommand({dir + "/deep"}, "", dir);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    if (c.status == 1) {
      EXPECT_EQ(lastLine(run.err),
                "Error: stack overflow: the machine stack holds at most 100000 entries");
    }
  }
}

} // namespace
} // namespace zelk::test
