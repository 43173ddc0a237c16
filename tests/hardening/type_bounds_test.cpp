// zelkc on types that are small as graphs and enormous as trees. A type that would be printed
// (an interface line, a message) as more nodes than the bound is a type error, reached at once
// and in little memory; one that is only held, shared, is no error however large its tree.
#include "tests/hardening/run_support.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::test {
namespace {

std::string repeated(const std::string& word, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += word;
  return out;
}

TEST(ZelkcTypeBounds, TypesThatGrowPastThePrintedBoundAreRejected) {
  const std::string table[] = {
      "f " + repeated("x ", 100) + "= x x x x x x",
      "f " + repeated("x ", 300) + "= x x x x x x",
      "f x x x a b c x x d x e s = x s a b c x s d x s a d e (s = s)",
  };
  const std::string dir = makeTempDir();
  for (const std::string& source : table) {
    SCOPED_TRACE(source);
    writeText(dir + "/grow.zelk", source);
    const Outcome run = runLimited({zelkcPath, "grow"}, dir, 1024);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lastLine(run.err).rfind("Error: type error: type too large", 0), 0u)
        << lastLine(run.err);
    EXPECT_FALSE(fileExists(dir + "/grow.zelki"));
  }
}

TEST(ZelkcTypeBounds, TypesSmallOnceSharedPass) {
  struct Case {
    std::string source, interface;
  };
  const Case table[] = {
      {"id x = x; main = " + repeated("id ", 200) + "1", "id :: (a -> a);\nmain :: (Int);\n"},
      {"id x = x; f = " + repeated("id ", 200) + "id", "id :: (a -> a);\nf :: (a -> a);\n"},
  };
  const std::string dir = makeTempDir();
  for (const Case& c : table) {
    SCOPED_TRACE(c.source.substr(0, 40));
    writeText(dir + "/shared.zelk", c.source);
    const Outcome run = runLimited({zelkcPath, "shared"}, dir, 1024);
    EXPECT_EQ(run.status, 0) << lastLine(run.err);
    EXPECT_EQ(readText(dir + "/shared.zelki"), c.interface);
  }
}

} // namespace
} // namespace zelk::test
