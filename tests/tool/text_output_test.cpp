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

} // namespace
} // namespace zelk::test
