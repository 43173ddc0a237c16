// The limits a user can lift: zelk run --stack N and zelk build --stack N give the machine a
// larger stack, a stack overflow names the functions holding the stack, and a program with more
// globals than the first heap holds starts.
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::test {
namespace {

const std::string zelk = ZELK_BINARY_DIR "/bin/zelk";

// One frame per element: 1 + (len ys) waits for the call.
const std::string deep = "len xs = case xs of Nil -> 0; Cons y ys -> 1 + (len ys);\n"
                         "main = len (enumFromTo 1 100000)";

Outcome zelkIn(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"env", "XDG_CACHE_HOME=" + dir + "/cache", zelk});
  return runCommand(args, "", dir);
}

TEST(StackOption, ALargerStackLetsADeepRecursionFinish) {
  const std::string dir = makeTempDir();
  writeText(dir + "/deep.zelk", deep);
  const Outcome failed = zelkIn(dir, {"run", "deep.zelk"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err.rfind("Error: stack overflow: the machine stack holds at most 100000 "
                             "entries\n", 0), 0u) << failed.err;
  EXPECT_NE(failed.err.find("deep.zelk:1:1: note: the stack is held by len: 32 of the 32 "
                            "innermost frames wait in len for a call's value\n"),
            std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("zelk run --stack N (now 100000 entries)\n"), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"run", "--stack", "1000000", "deep.zelk"}, "100000\n"},
      {{"run", "--stack=1000000", "-O", "deep.zelk"}, "100000\n"},
      {{"run", "--exact", "-q", "--stack", "1000000", "deep.zelk"}, "100000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome run = zelkIn(dir, c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
  const Outcome small = zelkIn(dir, {"run", "--stack", "50", "deep.zelk"});
  EXPECT_EQ(small.err.rfind("Error: stack overflow: the machine stack holds at most 50 "
                            "entries\n", 0), 0u) << small.err;
  EXPECT_NE(small.err.find("(now 50 entries)"), std::string::npos) << small.err;

  const Outcome built = zelkIn(dir, {"build", "--stack", "1000000", "deep.zelk"});
  ASSERT_EQ(built.status, 0) << built.err;
  const Outcome exe = runCommand({dir + "/deep"}, "", dir);
  EXPECT_EQ(exe.status, 0) << exe.err;
  EXPECT_EQ(exe.out, "100000");

  // The prelude's length carries its count: no stack to lift.
  writeText(dir + "/flat.zelk", "main = length (enumFromTo 1 1000000)");
  EXPECT_EQ(zelkIn(dir, {"run", "flat.zelk"}).out, "1000000\n");
}

TEST(StackOption, TakesANumberOfEntries) {
  const std::string dir = makeTempDir();
  writeText(dir + "/deep.zelk", deep);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"run", "--stack", "0", "deep.zelk"},
        {"run", "--stack", "lots", "deep.zelk"},
        {"run", "--stack=", "deep.zelk"},
        {"build", "--stack", "268435457", "deep.zelk"},
        {"run", "deep.zelk", "--stack"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Outcome run = zelkIn(dir, args);
    if (args.back() == "--stack") {
      // After the program it is the program's argument; zelk says so.
      EXPECT_NE(run.err.find("zelk: --stack comes after the program"), std::string::npos)
          << run.err;
      continue;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("Error: --stack takes a number of entries from 1 to 268435456, not ",
                            0), 0u) << run.err;
  }
}

TEST(LargePrograms, MoreGlobalsThanTheFirstHeapHoldsStart) {
  const std::string dir = makeTempDir();
  std::string program;
  for (int k = 0; k < 4000; ++k) program += "f" + std::to_string(k) + " x = x + 1;\n";
  program += "main = f3999 (f0 1)";
  writeText(dir + "/large.zelk", program);
  const Outcome run = zelkIn(dir, {"run", "large.zelk"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "3\n");
}

} // namespace
} // namespace zelk::test
