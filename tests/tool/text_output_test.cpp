// Text on the standard streams: cputStr and cputErr write in the order evaluation reaches them,
// interleaved with the runtime's printing of the result and with trace lines, to a pipe, a
// file, a file opened for appending and a terminal alike; cgetChar reads standard input. A C
// call's application is not updated with its result, so the program reads each byte once by
// passing `(cgetChar 0) + 0`, which is evaluated before the call it is an argument of.
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::test {
namespace {

const std::string zelk = ZELK_BINARY_DIR "/bin/zelk";

const std::string talker =
    "data List a = Nil | Cons a (List a);\n"
    "data Bool = True | False;\n"
    "cfunction cputStr :: (string) -> int;\n"
    "cfunction cputErr :: (string) -> int;\n"
    "cfunction traceThis :: (string) -> int;\n"
    "cfunction cgetChar :: (int) -> int;\n"
    "then a b = case a = 0 of True -> b; False -> b;\n"
    "echo n = case n < 0 of True -> 0; False -> then (cputStr (Cons n Nil)) (echo ((cgetChar 0) + 0));\n"
    "main = then (cputStr \"one\\n\") (then (traceThis \"mid\") (then (cputErr \"err\\n\")\n"
    "         (then (cputStr \"\") (then (echo ((cgetChar 0) + 0)) (then (cputStr \"two\\n\") 42)))))";

class TextOutput : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(makeTempDir());
    writeText(*dir_ + "/talk.zelk", talker);
    Outcome build = runCommand({zelk, "build", "talk.zelk"}, "", *dir_);
    ASSERT_EQ(build.status, 0) << build.err;
  }
  static std::string* dir_;
};
std::string* TextOutput::dir_ = nullptr;

TEST_F(TextOutput, KeepsTheOrderOfEvaluationOnEveryKindOfStream) {
  struct Case {
    std::string name, shell, expected;
  };
  const std::string both = "one\nTrace: mid\nerr\nin\ntwo\n42";
  const Case cases[] = {
      {"pipes", "printf 'in\\n' | ./talk 2>/dev/null", "one\nin\ntwo\n42"},
      {"one pipe for both streams", "printf 'in\\n' | ./talk 2>&1", both},
      {"a file", "printf 'in\\n' | ./talk > out.txt 2>&1; cat out.txt", both},
      {"a file appended to", "echo kept > app.txt; printf 'in\\n' | ./talk >> app.txt 2>&1; cat app.txt",
       "kept\n" + both},
      {"no input", "./talk < /dev/null 2>&1", "one\nTrace: mid\nerr\ntwo\n42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = runCommand({"sh", "-c", c.shell}, "", *dir_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.expected);
  }
}

TEST_F(TextOutput, WritesToATerminalAsItGoes) {
  if (runCommand({"sh", "-c", "command -v script"}).status != 0) GTEST_SKIP() << "no script(1)";
  // script runs the program on a pseudo-terminal and copies what it shows (with CRLF ends).
  Outcome run = runCommand({"script", "-qec", "./talk < /dev/null", "/dev/null"}, "", *dir_);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "one\r\nTrace: mid\r\nerr\r\ntwo\r\n42");
}

// The prelude's getContents: standard input as a lazy string, read as far as it is used, so a
// prompt written before the read shows first, and an unending input is read only so far.
TEST(LazyInput, ReadsStandardInputAsItIsUsed) {
  const std::string dir = makeTempDir();
  struct Case {
    std::string program, input, out;
  };
  const Case cases[] = {
      {"main = map toUpper getContents", "abc\ndef\n", "ABC\nDEF\n"},
      {"main = getContents", "", "\n"},
      // Empty, a list whose type says Int (toUpper computes on numbers) shows as a list.
      {"main = map toUpper getContents", "", "[]\n"},
      {"main = andThen (putStr \"name? \") (append \"hi \" (head (lines getContents)))",
       "ann\nrest\n", "name? hi ann\n"},
      {"main = unlines (map reverse (lines getContents))", "ab\ncd", "ba\ndc\n"},
      {"main = length (words getContents)", "one two\n three", "3\n"},
      // A write gives Unit, and a main that is Unit prints nothing after what it wrote.
      {"main = putStrLn \"hi\"", "", "hi\n"},
      {"main = andThen (putStr \"a\") (putStrLn (map toUpper getContents))", "bc", "aBC\n"},
      {"main = Pair (putStr \"x\") 1", "", "(xUnit, 1)\n"},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string name = "in" + std::to_string(k++) + ".zelk";
    writeText(dir + "/" + name, c.program);
    const Outcome run =
        runCommand({"env", "XDG_CACHE_HOME=" + dir + "/cache", zelk, "run", name}, c.input, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
  // Only the first line of an endless input is read.
  writeText(dir + "/first.zelk", "main = head (lines getContents)");
  const Outcome first = runCommand(
      {"sh", "-c", "yes | env XDG_CACHE_HOME=" + dir + "/cache " + zelk + " run first.zelk"}, "",
      dir);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "y\n");
}

} // namespace
} // namespace zelk::test
