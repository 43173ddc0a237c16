// zelk build -O and zelk run -O read one compilation: each pass runs once per program, however
// many clients (the compiler's files, the warnings, the optimiser, the source map, the failure's
// explanation) read what it made.
#include "compiler/passes.h"
#include "compiler/tool/commands.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zelk::test {
namespace {

std::string counts() {
  return "parse " + std::to_string(passCount(Pass::parse)) + ", infer " +
         std::to_string(passCount(Pass::infer)) + ", code " +
         std::to_string(passCount(Pass::code)) + ", native " +
         std::to_string(passCount(Pass::native)) + "\n";
}

// Where a child that ends through the program's exit leaves its counts.
std::string countsFile;

void writeCounts() {
  if (std::FILE* file = std::fopen(countsFile.c_str(), "w")) {
    std::fputs(counts().c_str(), file);
    std::fclose(file);
  }
}

TEST(PassesOnce, BuildWithOptimiserParsesAndInfersOnce) {
  const std::string dir = makeTempDir();
  // A warning (an operand that reads as an application) and a program -O makes native.
  writeText(dir + "/prog.zelk", "inc x = x + 1;\nmain = inc 2 + 1");
  const Outcome built = runChild([&] {
    tool::BuildOptions options;
    options.input = dir + "/prog.zelk";
    options.optimise = true;
    if (tool::buildCommand(options) != 0) std::_Exit(2);
    std::fputs(counts().c_str(), stdout);
  });
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_NE(built.err.find("warning"), std::string::npos) << built.err;
  EXPECT_EQ(built.out, "parse 1, infer 1, code 1, native 1\n");
  EXPECT_EQ(runCommand({dir + "/prog"}).out, "4");
}

TEST(PassesOnce, FailingOptimisedRunOnAColdCacheExplainsWithoutRerunningAPass) {
  const std::string dir = makeTempDir();
  writeText(dir + "/prog.zelk", "data List a = Nil | Cons a (List a);\n"
                                "head xs = case xs of\n  Cons y ys -> y;\nmain = head Nil");
  countsFile = dir + "/counts";
  const Outcome run = runChild([&] {
    setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
    std::atexit(writeCounts);
    tool::RunOptions options;
    options.source = dir + "/prog.zelk";
    options.optimise = true;
    tool::runCommand(options);
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("prog.zelk:2:11: in head: the case has no alternative for Nil"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(readText(countsFile), "parse 1, infer 1, code 1, native 1\n");
}

} // namespace
} // namespace zelk::test
