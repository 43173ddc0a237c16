// zelk run behaves as the program would alone when its standard error's reader goes, and bounds
// the memory of the program it runs.
#include "tests/hardening/run_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace zelk::test {
namespace {

// Collects for a long while, writing a gc: line on standard error at each collection.
const std::string churn =
    "data List a = Nil | Cons a (List a); data Bool = True | False;\n"
    "upto n m = case n > m of True -> Nil; False -> Cons n (upto (n + 1) m);\n"
    "sum acc xs = case xs of Nil -> acc; Cons y ys -> sum (acc + y) ys;\n"
    "main = sum 0 (upto 1 200000000)";

TEST(ZelkRunStreams, AGoneReaderOfStandardErrorEndsTheProgramAsAlone) {
  const std::string dir = makeTempDir();
  writeText(dir + "/churn.zelk", churn);
  const std::string cache = "XDG_CACHE_HOME=" + dir + "/cache";
  // Built first, so that the reader's end meets the program's lines, not the build's.
  ASSERT_EQ(runCommand({"env", cache, zelkPath, "build", "churn.zelk"}, "", dir).status, 0);
  struct Case {
    const char* what;
    std::string command;
  };
  const Case table[] = {
      {"the program alone", "./churn"},
      {"zelk run", "env " + cache + " " + zelkPath + " run churn.zelk"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    // Standard error into a pipe whose reader leaves after one byte; the status through a file.
    const Outcome run = runCommand(
        {"/bin/sh", "-c",
         "{ " + c.command + " 2>&1 >/dev/null; echo $? > status; } | head -c 1; cat status"},
        "", dir);
    EXPECT_EQ(run.out, "g" + std::to_string(128 + SIGPIPE) + "\n");
  }
}

} // namespace
} // namespace zelk::test
