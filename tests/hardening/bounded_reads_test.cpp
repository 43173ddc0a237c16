// Sources and loaded files that are not regular files are read with a bound, a FIFO without a
// writer gives way to Ctrl-C, a stack that cannot be reserved fails the one input: zelk ends
// with a message, the REPL goes on with what it had.
#include "tests/hardening/run_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace zelk::test {
namespace {

const std::string zelkReplPath = ZELK_BINARY_DIR "/bin/zelk-repl";

TEST(BoundedReads, ASourceThatNeverEndsIsRefused) {
  const std::string dir = makeTempDir();
  ASSERT_EQ(symlink("/dev/zero", (dir + "/zero.zelk").c_str()), 0);
  const std::string message =
      "Error: cannot read file \"zero.zelk\": it is not a regular file and gives more than 64 MiB\n";
  for (const char* command : {"run", "build"}) {
    SCOPED_TRACE(command);
    const Outcome run = runLimited({"env", "XDG_CACHE_HOME=" + dir + "/cache", zelkPath, command,
                                    "zero.zelk"},
                                   dir, 3000);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, message);
  }
}

TEST(BoundedReads, TheReplRefusesWhatItCannotLoadAndKeepsItsSession) {
  const std::string dir = makeTempDir();
  writeText(dir + "/prog.zelk", "main = 42");
  ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);
  // Under a limit of 3 GB of address space should the bound not hold (the sanitizer build
  // reserves more than that for itself, and runs without one).
  const std::string limit = sanitizerBuild ? "" : "ulimit -v 3000000 && ";
  const Outcome repl = runCommand({"/bin/sh", "-c", limit + "exec \"$0\"", zelkReplPath},
                                  ":load prog.zelk\n:load folder\n:load /dev/zero\nmain\n", dir);
  EXPECT_EQ(repl.status, 0);
  EXPECT_EQ(repl.out, "42\n");
  const std::string stays = "Still loaded: prog.zelk as it was loaded (1 definition)\n";
  EXPECT_EQ(repl.err, "Loaded prog.zelk (1 definitions)\n"
                      "Error: \"folder\" is a directory, not a file\n" + stays +
                      "Error: cannot read file \"/dev/zero\": it is not a regular file and gives "
                      "more than 64 MiB\n" + stays);
}

// The REPL reads its lines from a FIFO that the test writes, so that Ctrl-C (SIGINT) comes while
// it waits for the writer of the FIFO it was asked to load.
TEST(BoundedReads, CtrlCEndsTheLoadOfAFifoWithoutWriter) {
  const std::string dir = makeTempDir();
  writeText(dir + "/prog.zelk", "main = 42");
  const std::string script =
      "mkfifo in ff || exit 9\n"
      "\"$0\" < in > out 2> err & pid=$!\n"
      "exec 3> in\n"
      "printf ':load prog.zelk\\n:load ff\\n' >&3\n"
      "n=0; until grep -q Loaded err; do n=$((n + 1)); [ $n -gt 200 ] && exit 8; sleep 0.05; done\n"
      "sleep 0.3; kill -INT $pid\n"
      "printf 'main\\n' >&3; exec 3>&-\n"
      "wait $pid; echo $?; cat out err\n";
  const Outcome run = runCommand({"/bin/sh", "-c", script, zelkReplPath}, "", dir);
  EXPECT_EQ(run.out, "0\n42\nLoaded prog.zelk (1 definitions)\n"
                     "Error: cannot read file \"ff\": interrupted\n"
                     "Still loaded: prog.zelk as it was loaded (1 definition)\n");
}

TEST(BoundedReads, AStackThatCannotBeReservedFailsTheOneInput) {
  if (sanitizerBuild) GTEST_SKIP() << "the sanitizer build cannot run under an address-space limit";
  // 600 KB of source: its stack fits in an ordinary limit of 8 GB of address space.
  const std::string dir = makeTempDir();
  const std::string list = "data List a = Nil | Cons a (List a);\n";
  writeText(dir + "/long.zelk", list + "main = \"" + std::string(600000, 'x') + "\"");
  const Outcome compiled = runCommand(
      {"/bin/sh", "-c", "ulimit -v 8000000 && exec \"$0\" long", zelkcPath}, "", dir);
  EXPECT_EQ(compiled.status, 0) << compiled.err;
  // Under 1 GB a 2 MB file cannot have its stack: that load fails, the session goes on.
  writeText(dir + "/prog.zelk", "main = 42");
  writeText(dir + "/huge.zelk", list + "main = \"" + std::string(2000000, 'x') + "\"");
  const Outcome repl = runCommand(
      {"/bin/sh", "-c", "ulimit -v 1000000 && exec \"$0\"", zelkReplPath},
      ":load prog.zelk\n:load huge.zelk\nmain\n", dir);
  EXPECT_EQ(repl.status, 0);
  EXPECT_EQ(repl.out, "42\n");
  EXPECT_EQ(repl.err, "Loaded prog.zelk (1 definitions)\n"
                      "Error: out of memory (no address space for the compiler's stack); the "
                      "session is as it was\n");
}

} // namespace
} // namespace zelk::test
