// zelkc end to end: its messages, its standard output, and which files exist after each outcome.
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace zelk::test {
namespace {

// Runs the zelkc binary as a separate process on small sources and compares its status, both
// output streams and the files it leaves with literal expectations. Simple cases go through
// compile, which prepares a fresh directory, runs zelkc in it and hands back the outcome with the
// directory, so that files can be inspected afterwards. Tests that need an older file in place,
// another base name or a FIFO do these steps by hand.
const std::string zelkc = ZELK_BINARY_DIR "/bin/zelkc";

struct Compiled {
  Outcome outcome;
  std::string dir;
  bool exists(const std::string& name) const { return fileExists(dir + "/" + name); }
};

// A new directory for each call keeps one run from finding the files of another. zelkc is started
// inside it, so the default argument is the bare base and not a path.
Compiled compile(const std::string& source, const std::vector<std::string>& args = {"prog"}) {
  Compiled run{{}, makeTempDir()};
  writeText(run.dir + "/prog.zelk", source);
  std::vector<std::string> argv{zelkc};
  argv.insert(argv.end(), args.begin(), args.end());
  run.outcome = runCommand(argv, "", run.dir);
  return run;
}

TEST(Zelkc, ParseFailuresQuoteTheRestAndWriteNothing) {
  struct Case {
    std::string source, err;
  };
  // The quoted rest has its comments removed but keeps the line break after them, as the fourth
  // case shows. The NUL cases give an explicit length, because a std::string made from a plain
  // literal would stop at the first NUL; in "main = 1\0junk" eight characters stand before it,
  // hence column 9.
  const Case cases[] = {
      {"main = 1\n", "Error: parse error: could not parse: \n\n"},
      {"main = 1;", "Error: parse error: could not parse: ;\n"},
      {"", "Error: parse error: \n"},
      {"-- first\nmain = = 1 -- second", "Error: parse error: \nmain = = 1 \n"},
      {"f = 1;\ng = )", "Error: parse error: could not parse: ;\ng = )\n"},
      {"main = 1;constr Foo 3", "Error: 'constr' is no longer supported. use 'data' instead!\n"},
      // A NUL byte does not end the text silently.
      {std::string("main = 1\0junk", 13),
       "Error: the source contains a NUL byte at line 1, column 9\n"},
      {std::string("-- \0\nmain = 1", 14),
       "Error: the source contains a NUL byte at line 1, column 4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Compiled run = compile(c.source);
    EXPECT_EQ(run.outcome.status, 1);
    EXPECT_EQ(run.outcome.err, c.err);
    EXPECT_EQ(run.outcome.out, "");
    EXPECT_FALSE(run.exists("prog.zelki"));
    EXPECT_FALSE(run.exists("prog.c"));
  }
}

TEST(Zelkc, ValidProgramTracesWritesBothFilesAndPrintsTheModulePath) {
  Compiled run = compile("data Bool = True | False;\nf x = x;\nmain = f 1");
  EXPECT_EQ(run.outcome.status, 0);
  EXPECT_EQ(run.outcome.err, "Trace: writing interface\n"
                             "Trace: infer type for function: f\n"
                             "Trace: infer type for function: main\n"
                             "Trace: start GenCode\n");
  // After "(Cons " comes just the first character of the module path, here the p of prog.c.
  EXPECT_EQ(run.outcome.out, "(Cons p");
  EXPECT_EQ(readText(run.dir + "/prog.zelki"), "f :: (a -> a);\nmain :: (Int);\n");
  EXPECT_TRUE(run.exists("prog.c"));
}

TEST(Zelkc, FurtherArgumentsChangeNothing) {
  Compiled plain = compile("main = 1");
  Compiled extra = compile("main = 1", {"prog", "more", "-x"});
  EXPECT_EQ(extra.outcome.status, 0);
  EXPECT_EQ(extra.outcome.err, plain.outcome.err);
  EXPECT_EQ(extra.outcome.out, plain.outcome.out);
  EXPECT_EQ(readText(extra.dir + "/prog.c"), readText(plain.dir + "/prog.c"));
}

// The older interface must be in the directory before zelkc starts, so compile cannot be used
// here.
TEST(Zelkc, TypeErrorLeavesAnEarlierInterfaceUntouched) {
  Compiled run{{}, makeTempDir()};
  writeText(run.dir + "/prog.zelki", "old contents\n");
  writeText(run.dir + "/prog.zelk", "data Bool = True | False;\nf = 1;\ng = (1 < 2) + 1;\nh = 2");
  run.outcome = runCommand({zelkc, "prog"}, "", run.dir);
  EXPECT_EQ(run.outcome.status, 1);
  // A function's trace follows its successful inference: g adds a Bool to an Int and leaves no
  // trace, and h is not reached. The first trace appears even though the interface file is not
  // replaced.
  EXPECT_EQ(run.outcome.err, "Trace: writing interface\n"
                             "Trace: infer type for function: f\n"
                             "Error: Type error\n");
  EXPECT_EQ(readText(run.dir + "/prog.zelki"), "old contents\n");
  EXPECT_FALSE(run.exists("prog.c"));
}

TEST(Zelkc, TheExtensionIsAlwaysAppended) {
  Compiled missing = compile("main = 1", {"prog.zelk"});
  EXPECT_EQ(missing.outcome.status, 1);
  EXPECT_NE(missing.outcome.err.find("prog.zelk.zelk"), std::string::npos) << missing.outcome.err;
  EXPECT_FALSE(missing.exists("prog.zelk.c"));

  Compiled run{{}, makeTempDir()};
  writeText(run.dir + "/prog.zelk.zelk", "main = 1");
  run.outcome = runCommand({zelkc, "prog.zelk"}, "", run.dir);
  EXPECT_EQ(run.outcome.status, 0);
  EXPECT_TRUE(run.exists("prog.zelk.c"));
  EXPECT_TRUE(run.exists("prog.zelk.zelki"));
}

TEST(Zelkc, BaseNameWithADirectoryPart) {
  Compiled run{{}, makeTempDir()};
  writeText(run.dir + "/prog.zelk", "main = 1");
  // No working directory is passed, so the files can land beside the source only through the
  // directory part of the base.
  run.outcome = runCommand({zelkc, run.dir + "/prog"});
  EXPECT_EQ(run.outcome.status, 0);
  EXPECT_EQ(run.outcome.out, "(Cons " + run.dir.substr(0, 1));
  EXPECT_TRUE(run.exists("prog.c"));
}

TEST(Zelkc, MissingArgumentIsAUsageError) {
  Outcome outcome = runCommand({zelkc});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("usage: zelkc <base>"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.out, "");
}

// A source that only a pipe delivers is read once, and the stack is sized from what was read:
// a program nested too deep for the base stack compiles through a FIFO with one writer as it
// does from a file.
TEST(Zelkc, ReadsASourceFromAFifoOnceAndSizesTheStackFromIt) {
  // The source is 600,008 bytes long: 7 for "main = ", one digit and 300,000 parentheses on each
  // side.
  const std::size_t depth = 300'000;
  const std::string source = "main = " + std::string(depth, '(') + "1" + std::string(depth, ')');
  Compiled fromFile = compile(source);
  ASSERT_EQ(fromFile.outcome.status, 0) << fromFile.outcome.err;

  const std::string dir = makeTempDir();
  const std::string fifo = dir + "/prog.zelk";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening either end of a FIFO waits for the other, so the writer needs its own thread while
  // runCommand waits for the compiler. The assertions stand before this point because leaving the
  // test with an unjoined thread would terminate the process.
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY); // waits for the compiler to open it
    if (fd < 0) return;
    for (std::size_t done = 0; done < source.size();) {
      // A pipe may take fewer bytes than offered, so the loop goes on from the count accepted so
      // far.
      const ssize_t n = write(fd, source.data() + done, source.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // The reader sees the end of the source only once the writing end is closed. A second open by
    // the compiler would then find no writer and wait.
    close(fd);
  });
  const Outcome run = runCommand({zelkc, "prog"}, "", dir);
  writer.join();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, fromFile.outcome.err);
  EXPECT_EQ(readText(dir + "/prog.c"), readText(fromFile.dir + "/prog.c"));
}

} // namespace
} // namespace zelk::test
