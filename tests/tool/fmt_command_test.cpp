// zelk fmt as a user runs it: files in place (through symbolic and hard links), standard input to
// standard output, --check, and a file that does not parse among others that do.
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace zelk::test {
namespace {

// Runs the built binary as a child process and compares its exit status, both output streams and
// the files left on disk. The tests share only these constants: messy and tidy are one program
// before and after formatting. Each test writes its own files into a directory from makeTempDir,
// so no test depends on another having run.
const std::string zelk = ZELK_BINARY_DIR "/bin/zelk";
const std::string messy = "f x=x+1;main=f 2";
// No newline at the end: the comparisons are exact, so a formatter that added one would fail them.
const std::string tidy = "f x = x + 1;\nmain = f 2";

TEST(FmtCommandTest, RewritesFilesInPlaceAndReadsStandardInput) {
  const std::string dir = makeTempDir();
  writeText(dir + "/a.zelk", messy);
  writeText(dir + "/b.zelk", tidy);
  const Outcome inPlace = runCommand({zelk, "fmt", "a.zelk", "b.zelk"}, "", dir);
  EXPECT_EQ(inPlace.status, 0) << inPlace.err;
  EXPECT_EQ(inPlace.out + inPlace.err, "");
  EXPECT_EQ(readText(dir + "/a.zelk"), tidy);
  // Already formatted input must come back unchanged, so formatting twice equals formatting once.
  EXPECT_EQ(readText(dir + "/b.zelk"), tidy);

  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{zelk, "fmt"}, std::vector<std::string>{zelk, "fmt", "-"}}) {
    // The input ends in a newline here and the expected output does not.
    const Outcome piped = runCommand(argv, messy + "\n");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, tidy);
  }
}

TEST(FmtCommandTest, ALinkedFileIsRewrittenThroughItsLinks) {
  const std::string dir = makeTempDir();
  writeText(dir + "/real.zelk", messy);
  writeText(dir + "/hard.zelk", messy);
  // The relative target resolves against the link's own directory, so it names dir/real.zelk
  // whatever the working directory is.
  ASSERT_EQ(symlink("real.zelk", (dir + "/link.zelk").c_str()), 0);
  ASSERT_EQ(link((dir + "/hard.zelk").c_str(), (dir + "/second.zelk").c_str()), 0);
  const Outcome outcome = runCommand({zelk, "fmt", "link.zelk", "hard.zelk"}, "", dir);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  struct stat info;
  // lstat looks at the link itself; stat would follow it and S_ISLNK could not hold.
  ASSERT_EQ(lstat((dir + "/link.zelk").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays a link";
  EXPECT_EQ(readText(dir + "/real.zelk"), tidy);
  // Both names share one inode. Writing a new file and renaming it over hard.zelk would leave the
  // old text here.
  EXPECT_EQ(readText(dir + "/second.zelk"), tidy) << "the other hard link sees the change";
}

TEST(FmtCommandTest, CheckNamesTheFilesItWouldChangeAndChangesNothing) {
  const std::string dir = makeTempDir();
  writeText(dir + "/a.zelk", messy);
  writeText(dir + "/b.zelk", tidy);
  writeText(dir + "/c.zelk", messy);
  const Outcome check = runCommand({zelk, "fmt", "--check", "a.zelk", "b.zelk", "c.zelk"}, "", dir);
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, "a.zelk\nc.zelk\n");
  EXPECT_EQ(check.err, "");
  EXPECT_EQ(readText(dir + "/a.zelk"), messy);

  const Outcome clean = runCommand({zelk, "fmt", "--check", "b.zelk"}, "", dir);
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out + clean.err, "");
}

TEST(FmtCommandTest, AFileThatDoesNotParseIsReportedAndLeftAlone) {
  const std::string dir = makeTempDir();
  const std::string broken = "f x = x +;\nmain = f 2";
  writeText(dir + "/broken.zelk", broken);
  writeText(dir + "/a.zelk", messy);
  // The broken file comes first, so a tidy a.zelk shows that the failure did not stop the run.
  const Outcome outcome = runCommand({zelk, "fmt", "broken.zelk", "a.zelk", "missing.zelk"}, "", dir);
  EXPECT_EQ(outcome.status, 1);
  // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
  // column open.
  EXPECT_EQ(outcome.err.rfind("broken.zelk:1:", 0), 0u) << outcome.err;
  EXPECT_NE(outcome.err.find("error: "), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("missing.zelk"), std::string::npos) << outcome.err;
  EXPECT_EQ(readText(dir + "/broken.zelk"), broken);
  EXPECT_EQ(readText(dir + "/a.zelk"), tidy);

  const Outcome piped = runCommand({zelk, "fmt"}, broken);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(piped.err.rfind("<stdin>:1:", 0), 0u) << piped.err;
}

} // namespace
} // namespace zelk::test
