// Compiled programs on inputs of realistic size: the README's example counts a text far larger
// than the machine stack has entries, and a program reads standard input from a pipe.
#include "tests/hardening/run_support.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::test {
namespace {

// Builds source into dir/prog with the zelk tool.
void build(const std::string& dir, const std::string& source) {
  writeText(dir + "/prog.zelk", source);
  const Outcome built = runCommand({zelkPath, "build", "prog.zelk", "-o", "prog"}, "", dir);
  ASSERT_EQ(built.status, 0) << built.err;
}

// Standard error without the collector's report lines.
std::string withoutCollectorLines(const std::string& err) {
  std::string kept;
  for (std::size_t start = 0; start < err.size();) {
    std::size_t end = err.find('\n', start);
    end = end == std::string::npos ? err.size() : end + 1;
    if (err.compare(start, 3, "gc:") != 0) kept += err.substr(start, end - start);
    start = end;
  }
  return kept;
}

// The machine stack holds 100,000 entries; the text has 287,500 characters in 25,000 lines.
TEST(LargeInputs, WordcountCountsATextLongerThanTheMachineStack) {
  const std::string dir = makeTempDir();
  build(dir, readText(ZELK_SOURCE_DIR "/examples/wordcount.zelk"));
  std::string text;
  for (int line = 0; line < 25000; ++line)
    text += line % 2 == 0 ? "one two\tthree\n" : "  four  \n";
  ASSERT_EQ(text.size(), 287500u);
  writeText(dir + "/text.txt", text);
  const Outcome run = runCommand({dir + "/prog", "text.txt", "result.txt"}, "", dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(withoutCollectorLines(run.err), "");
  EXPECT_EQ(run.out, "50000");
  EXPECT_EQ(readText(dir + "/result.txt"), "25000 50000 287500\n");
}

// Standard input from a pipe is read once, whatever its length (more than a pipe's buffer).
TEST(LargeInputs, ReadsStandardInputFromAPipe) {
  const std::string dir = makeTempDir();
  build(dir, "data List a = Nil | Cons a (List a);\n"
             "cfunction creadF :: (string) -> string;\n"
             "cfunction cwriteF :: (string, string) -> string;\n"
             "main = cwriteF \"copy.txt\" (creadF \"/dev/stdin\")");
  const std::string input(200000, 'z');
  const Outcome run = runCommand({dir + "/prog"}, input, dir);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(withoutCollectorLines(run.err), "");
  EXPECT_EQ(readText(dir + "/copy.txt"), input);
}

} // namespace
} // namespace zelk::test
