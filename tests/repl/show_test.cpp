// zelk run's printing: main's whole value in source syntax and no collector lines by default
// and with --show, the program exactly as zelk build makes it with --exact (-q and --gc choose
// the collector lines), on a fresh and a cached build and with arguments.
#include "tests/repl/repl_support.h"

#include <gtest/gtest.h>

namespace zelk::test {
namespace {

const std::string zelkTool = ZELK_BINARY_DIR "/bin/zelk";

const std::string program = preludeTypes + R"(data Tree = Leaf | Node (Tree) (Int) (Tree);
cfunction traceThis :: (string) -> int;
build xs = case xs of Nil -> Leaf; Cons y ys -> Node Leaf (length y) (build ys);
length xs = case xs of Nil -> 0; Cons y ys -> 1 + (length ys);
waste n = case n = 0 of True -> 0; False -> case (length (replicate 50 n)) = 0 of True -> 1; False -> waste (n - 1);
replicate n x = case n = 0 of True -> Nil; False -> Cons x (replicate (n - 1) x);
main = case (traceThis "start") = 0 of True -> (waste 2000, (build getProgArgs, getProgArgs)))";

Outcome runZelk(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"env", "XDG_CACHE_HOME=" + dir + "/cache", zelkTool, "run"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, "", dir);
}

int countOf(const std::string& text, const std::string& piece) {
  int n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++n;
  return n;
}

TEST(RunShow, ShowPrintsTheWholeValueAndQuietDropsOnlyCollectorLines) {
  std::string dir = makeTempDir();
  writeText(dir + "/prog.zelk", program);
  const std::string shown = "(0, (Node Leaf 2 (Node Leaf 3 Leaf), [\"ab\", \"cde\"]))\n";
  struct Case {
    std::vector<std::string> options;
    std::string out;
    bool collections;
  };
  const Case cases[] = {
      {{}, shown, false}, // zelk run's default: the whole value, no gc: lines
      {{"--show"}, shown, false},
      {{"--show", "--gc"}, shown, true},
      {{"--exact"}, "(Pair 0", true}, // the program as zelk build makes it
      {{"--exact", "-q"}, "(Pair 0", false},
      {{"--quiet", "--exact"}, "(Pair 0", false},
  };
  for (int round = 0; round < 2; ++round) { // the second round runs the cached builds
    for (const Case& c : cases) {
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {"prog.zelk", "ab", "cde"});
      SCOPED_TRACE(testing::PrintToString(args));
      Outcome run = runZelk(dir, args);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, c.out);
      EXPECT_EQ(run.err.find("Trace: start\n"), 0u) << run.err;
      if (c.collections) {
        EXPECT_GT(countOf(run.err, "gc: old heap"), 0) << run.err;
      } else {
        EXPECT_EQ(run.err, "Trace: start\n");
      }
    }
  }
}

// zelk build makes the contract's executable unless told to print as zelk run does.
TEST(RunShow, BuildTakesTheSamePrintingChoices) {
  std::string dir = makeTempDir();
  writeText(dir + "/prog.zelk", program);
  writeText(dir + "/hello.zelk", "main = \"hello\"");
  writeText(dir + "/write.zelk", "main = putStrLn \"hi\"");
  struct Case {
    std::vector<std::string> options;
    std::string source, out;
    bool collections;
  };
  const Case cases[] = {
      {{}, "prog.zelk", "(Pair 0", true},
      {{"-q"}, "prog.zelk", "(Pair 0", false},
      {{"--show"}, "prog.zelk", "(0, (Leaf, []))\n", true},
      {{"--text", "-q"}, "hello.zelk", "hello\n", false},
      {{"--text", "-q"}, "write.zelk", "hi\n", false}, // the Unit of a write is not printed
      {{"--show", "-q"}, "hello.zelk", "\"hello\"\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options) + " " + c.source);
    std::vector<std::string> argv{zelkTool, "build"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {c.source, "-o", "exe"});
    Outcome build = runCommand(argv, "", dir);
    ASSERT_EQ(build.status, 0) << build.err;
    Outcome run = runCommand({dir + "/exe"}, "", dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(countOf(run.err, "gc: old heap") > 0, c.collections) << run.err;
  }
}

// A failure's message stays under -q, and --show keeps what was shown before it.
TEST(RunShow, FailuresKeepTheirMessagesAndStatus) {
  std::string dir = makeTempDir();
  writeText(dir + "/prog.zelk", preludeTypes + "head xs = case xs of Cons y ys -> y;\n"
                                              "main = [1, 2, head []]");
  Outcome run = runZelk(dir, {"--show", "-q", "prog.zelk"});
  EXPECT_EQ(run.out, "[1, 2, \n");
  // The machine's line for the unmatched pattern gives way to its place in the source.
  EXPECT_EQ(run.err.rfind("prog.zelk:", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("in head: the case has no alternative for Nil"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.status, 1);
}

// The examples print readably with --show: each one's value is a number, which --show prints as
// the machine does, now with a newline.
TEST(RunShow, ExamplesPrintTheirValuesReadably) {
  std::string dir = makeTempDir();
  for (const char* name : {"lazy", "lists", "queens", "trace"}) {
    const std::string source = std::string(ZELK_SOURCE_DIR) + "/examples/" + name + ".zelk";
    Outcome run = runZelk(dir, {"--show", "-q", source});
    EXPECT_EQ(run.out, readText(std::string(ZELK_SOURCE_DIR) + "/examples/" + name + ".out") +
                           "\n")
        << name;
    EXPECT_EQ(run.status, 0) << name;
  }
}

} // namespace
} // namespace zelk::test
