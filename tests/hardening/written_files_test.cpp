// What the file services leave behind: a rewritten file keeps its old content when the write
// fails, its mode and the symbolic link to it; text for /dev/stdout and /dev/stderr goes into the
// program's own streams, after what they hold, whatever they are redirected to.
#include "tests/hardening/run_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

const std::string declarations = "data List a = Nil | Cons a (List a); data Bool = True | False;\n"
                                 "cfunction cwriteF :: (string, string) -> string;\n"
                                 "cfunction cappendF :: (string, string) -> string;\n";

// Builds dir/prog from a program whose main is body (a string-valued expression, whose first
// character main's case takes) and returns its directory.
std::string buildProgram(const std::string& body) {
  const std::string dir = makeTempDir();
  writeText(dir + "/prog.zelk", declarations +
                                    "many n = case n = 0 of True -> Nil; False -> Cons 'n' (many (n - 1));\n"
                                    "main = case " + body + " of Cons c cs -> 7");
  const Outcome build = runCommand({zelkPath, "build", "prog.zelk"}, "", dir);
  EXPECT_EQ(build.status, 0) << build.err;
  return dir;
}

Outcome shell(const std::string& dir, const std::string& command) {
  return runCommand({"/bin/sh", "-c", command}, "", dir);
}

TEST(WrittenFiles, AFailedRewriteLeavesTheOldContent) {
  // 20,000 characters past a file size limit of 4 blocks: the write fails half way.
  const std::string dir = buildProgram("cwriteF \"f.txt\" (many 20000)");
  const std::string old = "OLD CONTENT that must survive\n";
  writeText(dir + "/f.txt", old);
  const Outcome run = shell(dir, "trap '' XFSZ; ulimit -f 4; exec ./prog");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(lastLine(run.err), "Error: cannot write file \"f.txt\": File too large");
  EXPECT_EQ(readText(dir + "/f.txt"), old);
  // Nothing is left beside it.
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".f.txt"), std::string::npos) << e.path();
  // Within the limit the same write replaces it.
  ASSERT_EQ(shell(dir, "./prog").status, 0);
  EXPECT_EQ(readText(dir + "/f.txt"), std::string(20000, 'n'));
}

TEST(WrittenFiles, ARewriteKeepsModeLinksAndDevices) {
  struct Case {
    const char* what;
    std::string setUp;   // shell commands run in the directory before the program
    std::string program; // cwriteF's path
    std::string check;   // shell commands whose output is expected
    std::string expected;
  };
  const Case table[] = {
      {"the mode", "printf old > f.txt; chmod 640 f.txt", "f.txt", "stat -c %a f.txt; cat f.txt",
       "640\nnnn"},
      {"a symbolic link", "printf old > f.txt; chmod 604 f.txt; ln -s f.txt link", "link",
       "stat -c %a f.txt; test -L link && cat link", "604\nnnn"},
      {"a link to a file elsewhere", "mkdir d; printf old > d/f.txt; ln -s d/f.txt link", "link",
       "test -L link && cat d/f.txt; ls -A d", "nnnf.txt\n"},
      {"a hard link (written in place)", "printf old > f.txt; ln f.txt other", "f.txt",
       "cat other", "nnn"},
      {"a new file", "", "f.txt", "cat f.txt", "nnn"},
      {"a device", "", "/dev/null", "echo done", "done\n"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    const std::string dir = buildProgram("cwriteF \"" + c.program + "\" (many 3)");
    ASSERT_EQ(shell(dir, c.setUp).status, 0);
    const Outcome run = shell(dir, "./prog");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "7");
    EXPECT_EQ(shell(dir, c.check).out, c.expected);
  }
}

TEST(WrittenFiles, StandardStreamsByNameFollowWhatTheProgramPrinted) {
  // Both services on both names; main's own result comes last on standard output.
  const std::string dir = buildProgram(
      "(case cappendF \"/dev/stdout\" \"hello\\n\" of Cons a as -> case cwriteF \"/dev/stdout\" "
      "\"world\\n\" of Cons b bs -> case cappendF \"/dev/stderr\" \"to err\\n\" of Cons c cs -> "
      "cwriteF \"/dev/stderr\" \"again\\n\")");
  struct Case {
    const char* what;
    std::string command, out, err;
  };
  const Case table[] = {
      {"a file", "./prog > out.txt 2> err.txt", "hello\nworld\n7", "to err\nagain\n"},
      {"appended files", "printf 'OLD\\n' > out.txt; cp out.txt err.txt; ./prog >> out.txt 2>> err.txt",
       "OLD\nhello\nworld\n7", "OLD\nto err\nagain\n"},
      {"one file for both", "./prog > out.txt 2>&1; cp out.txt err.txt",
       "hello\nworld\nto err\nagain\n7", "hello\nworld\nto err\nagain\n7"},
      {"a pipe", "./prog 2>&1 | cat > out.txt; cp out.txt err.txt",
       "hello\nworld\nto err\nagain\n7", "hello\nworld\nto err\nagain\n7"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    const Outcome run = shell(dir, c.command);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readText(dir + "/out.txt"), c.out);
    EXPECT_EQ(readText(dir + "/err.txt"), c.err);
  }
}

} // namespace
} // namespace zelk::test
