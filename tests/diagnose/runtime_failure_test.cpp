// zelk run after a runtime failure: the runtime's own message unchanged, then the place in the
// source where the program stopped; and the source map that finds it.
#include "compiler/passes.h"
#include "compiler/tool/source_map.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

namespace zelk::test {
namespace {

const std::string zelk = ZELK_BINARY_DIR "/bin/zelk";
const std::string list = "data List a = Nil | Cons a (List a);\n";

TEST(ZelkRunFailure, NamesThePlaceAfterTheRuntimesMessage) {
  struct Case {
    std::string source, err;
  };
  const Case cases[] = {
      {list + "head xs = case xs of\n  Cons y ys -> y;\nmain = head []",
       "unmatched pattern 2 Nil at pc: 8\n"
       "prog.zelk:2:11: in head: the case has no alternative for Nil\n"
       "    2 | head xs = case xs of\n"
       "      |           ^~~~~~~~~~\n"},
      // The second of two cases in one function, inside the first one's alternative.
      {list + "f xs = case xs of Cons y ys -> (case ys of Nil -> y);\nmain = f [1, 2]",
       "unmatched pattern 3 Cons at pc: 17\n"
       "prog.zelk:2:33: in f: the case has no alternative for Cons\n"
       "    2 | f xs = case xs of Cons y ys -> (case ys of Nil -> y);\n"
       "      |                                 ^~~~~~~~~~~~~~~~~~~\n"},
      {"f x = 10 / x;\ng y = y + (f y);\nmain = g 0",
       "Error: division by zero at pc: 10\n"
       "prog.zelk:1:7: in f: this division's divisor is 0\n"
       "    1 | f x = 10 / x;\n"
       "      |       ^~~~~~\n"},
      // cabort: the call whose literal is the message.
      {list + "cfunction cabort :: (string) -> string;\n"
              "check n = case n > 9 of True -> cabort \"too big\"; False -> cabort \"small\";\n"
              "data Bool = True | False;\nmain = check 3",
       "Error: small\n"
       "prog.zelk:3:60: in check: the program stopped here with cabort\n"
       "    3 | check n = case n > 9 of True -> cabort \"too big\"; False -> cabort \"small\";\n"
       "      |                                                            ^~~~~~~~~~~~~~\n"},
      {list + "upto n = case n = 0 of True -> Nil; False -> Cons n (upto (n - 1));\n"
              "length xs = case xs of Nil -> 0; Cons y ys -> 1 + (length ys);\n"
              "data Bool = True | False;\nmain = length (upto 200000)",
       "Error: stack overflow: the machine stack holds at most 100000 entries\n"
       "prog.zelk:2:1: in upto: the stack overflowed while entering upto (a recursion too deep "
       "for the machine's stack)\n"
       "    2 | upto n = case n = 0 of True -> Nil; False -> Cons n (upto (n - 1));\n"
       "      | ^~~~\n"},
  };
  const std::string cache = makeTempDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string dir = makeTempDir();
    writeText(dir + "/prog.zelk", c.source);
    for (int run = 0; run < 2; ++run) { // the second run makes no map, it reads the kept one
      Outcome outcome =
          runCommand({"env", "XDG_CACHE_HOME=" + cache, zelk, "run", "prog.zelk"}, "", dir);
      EXPECT_EQ(outcome.status, 1);
      // Collector lines come first; the rest is the runtime's message and the place.
      std::string err = outcome.err;
      while (err.rfind("gc: ", 0) == 0)
        err.erase(0, err.find('\n') + 1);
      EXPECT_EQ(err, c.err);
      const bool unmatched = c.err.rfind("unmatched", 0) == 0;
      EXPECT_EQ(outcome.out, unmatched ? "\n" : "");
    }
  }
}

TEST(ZelkRunFailure, ARunThatEndsWellOrFailsElsewhereGetsNothingAdded) {
  const std::string cache = makeTempDir(), dir = makeTempDir();
  struct Case {
    std::string source;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"main = 42", 0, ""},
      // The runtime's own "Error: " messages are not taken for the program's only cabort.
      {list + "cfunction cabort :: (string) -> string;\ncfunction creadF :: (string) -> string;\n"
              "stop s = cabort s;\nmain = creadF \"/nonexistent/x\"",
       1, "Error: cannot read file \"/nonexistent/x\": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    writeText(dir + "/prog.zelk", c.source);
    Outcome outcome =
        runCommand({"env", "XDG_CACHE_HOME=" + cache, zelk, "run", "prog.zelk"}, "", dir);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, c.err);
  }
}

TEST(SourceMap, AddressesFollowTheInstructionSizesAndTheTextReadsBack) {
  const std::string source = list + "f xs = case xs of Cons y ys -> y / 2;\nmain = f [8]";
  auto parsed = parseSource(source);
  ASSERT_TRUE(parsed.ok());
  auto program = groupProgram(std::move(parsed).value());
  ASSERT_TRUE(program.ok());
  const Compilation compilation = compileProgram(program.value());
  ASSERT_FALSE(compilation.failure);
  const tool::SourceMap map = tool::makeSourceMap(program.value(), compilation.code);
  ASSERT_EQ(map.functions.size(), 2u);
  EXPECT_EQ(map.functions[0].codeBegin, 5u); // behind the entry prologue
  EXPECT_EQ(map.functions[0].codeEnd, map.functions[1].codeBegin);
  ASSERT_EQ(map.sites.size(), 2u);
  EXPECT_EQ(source.substr(map.sites[0].span.begin, 4), "case");
  EXPECT_EQ(source.substr(map.sites[1].span.begin, 5), "y / 2");

  const std::string text = tool::printSourceMap(map);
  const auto back = tool::readSourceMap(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(tool::printSourceMap(*back), text);
  EXPECT_FALSE(tool::readSourceMap("zelk source map 1\nfunction 1 2\n"));
  EXPECT_FALSE(tool::readSourceMap("not a map"));
}

} // namespace
} // namespace zelk::test
