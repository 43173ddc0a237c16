// zelkc and its files: a missing or unreadable source, outputs that cannot be written. Each ends
// with status 1 and a message that names the file; nothing is written after the failure.
#include "tests/hardening/run_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace zelk::test {
namespace {

const std::string program = "main = 1";

TEST(ZelkcFiles, NoProgramArgument) {
  const Outcome run = runCommand({zelkcPath});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("Error: ", 0), 0u) << run.err;
  EXPECT_EQ(run.out, "");
}

TEST(ZelkcFiles, SourceThatCannotBeRead) {
  struct Case {
    std::string name;
    std::string base;
    std::string error;
  };
  const std::string dir = makeTempDir();
  std::filesystem::create_directory(dir + "/folder.zelk");
  const Case table[] = {
      {"missing", "absent", "Error: cannot read file \"absent.zelk\": No such file or directory\n"},
      {"in a missing directory", "nowhere/prog",
       "Error: cannot read file \"nowhere/prog.zelk\": No such file or directory\n"},
      {"a directory", "folder", "Error: cannot read file \"folder.zelk\": Is a directory\n"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    const Outcome run = runCommand({zelkcPath, c.base}, "", dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.error);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fileExists(dir + "/" + c.base + ".zelki"));
    EXPECT_FALSE(fileExists(dir + "/" + c.base + ".c"));
  }
}

// The process runs as any user, root included, so outputs are made unwritable by what stands at
// their paths rather than by permissions: a directory, or a device that is always full.
TEST(ZelkcFiles, OutputsThatCannotBeWritten) {
  struct Case {
    std::string name;
    std::string blocked; // the output path that is not a writable file
    bool isDirectory;    // a directory there, or else a link to /dev/full
    std::string error;
    bool interfaceWritten;
  };
  const Case table[] = {
      {"interface is a directory", "prog.zelki", true,
       "Error: cannot write file \"prog.zelki\": Is a directory\n", false},
      {"module is a directory", "prog.c", true,
       "Error: cannot write file \"prog.c\": Is a directory\n", true},
      {"interface on a full device", "prog.zelki", false,
       "Error: cannot append to file \"prog.zelki\": No space left on device\n", false},
      {"module on a full device", "prog.c", false, "No space left on device\n", true},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    const std::string dir = makeTempDir();
    writeText(dir + "/prog.zelk", program);
    if (c.isDirectory)
      std::filesystem::create_directory(dir + "/" + c.blocked);
    else
      std::filesystem::create_symlink("/dev/full", dir + "/" + c.blocked);
    const Outcome run = runCommand({zelkcPath, "prog"}, "", dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_EQ(lastLine(run.err).rfind("Error: cannot ", 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
    if (c.interfaceWritten) {
      EXPECT_EQ(readText(dir + "/prog.zelki"), "main :: (Int);\n");
    } else {
      EXPECT_FALSE(fileExists(dir + "/prog.c"));
    }
  }
}

} // namespace
} // namespace zelk::test
