// What cmake --install writes beside the executables, and the Debian package that cpack makes,
// unpacked into a temporary tree and used from another directory as a user would.
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

// Asks the shell, because command is a shell builtin and not a program to start directly; its exit
// status is 0 only when the name is found. The name goes into the shell line unquoted, so it has
// to be one plain word.
bool have(const std::string& tool) {
  return runCommand({"sh", "-c", "command -v " + tool}).status == 0;
}

TEST(Install, WritesTheManualCompletionsEditorFilesPreludeAndExamples) {
  const std::string prefix = makeTempDir();
  const Outcome install =
      runCommand({"cmake", "--install", ZELK_BINARY_DIR, "--prefix", prefix});
  // Everything below reads or runs files under the prefix, so a failed install ends the test here.
  ASSERT_EQ(install.status, 0) << install.err;
  for (const char* file :
       {"bin/zelk", "bin/zelkc", "lib/libruntime.a", "include/zelk/gm.h", "share/man/man1/zelk.1",
        "share/man/man1/zelkc.1", "share/bash-completion/completions/zelk",
        "share/zsh/vendor-completions/_zelk", "share/fish/vendor_completions.d/zelk.fish",
        "share/zelk/prelude.zelk", "share/zelk/examples/queens.zelk",
        "share/zelk/editors/vim/syntax/zelk.vim"})
    EXPECT_TRUE(fs::exists(prefix + "/" + file)) << file;
  // The manual is the help texts: every command's usage is in it.
  const std::string manual = readText(prefix + "/share/man/man1/zelk.1");
  for (const char* command : {"build", "run", "trace", "fmt", "lsp", "playground", "repl", "cache",
                              "help"}) {
    SCOPED_TRACE(command);
    // The newline in the pattern ends the heading, so a longer name that merely begins with the
    // command does not match.
    EXPECT_NE(manual.find(std::string(".SS zelk ") + command + "\n"), std::string::npos);
    const Outcome help = runCommand({prefix + "/bin/zelk", "help", command});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("usage: zelk " + std::string(command)), std::string::npos) << help.out;
  }
  EXPECT_NE(manual.find("--stack N"), std::string::npos);
  if (have("man")) {
    // With -l man formats the file at this path instead of searching the manual path, so a page
    // installed on the system cannot stand in for it.
    const Outcome shown = runCommand({"man", "-l", prefix + "/share/man/man1/zelkc.1"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("zelkc <base>"), std::string::npos) << shown.out;
  }
  // bash completes the commands and a command's options.
  const std::string complete =
      "source " + prefix + "/share/bash-completion/completions/zelk; "
      "COMP_WORDS=(zelk ru); COMP_CWORD=1; _zelk; echo ${COMPREPLY[@]}; "
      "COMP_WORDS=(zelk run --st); COMP_CWORD=2; _zelk; echo ${COMPREPLY[@]}";
  // COMP_CWORD is the index of the word being completed: 1 picks "ru" and 2 picks "--st". Each
  // echo prints all the candidates on one line, so the exact comparison also fails when a second
  // candidate is offered.
  const Outcome bash = runCommand({"bash", "-c", complete});
  EXPECT_EQ(bash.out, "run\n--stack\n") << bash.err;
  if (have("zsh")) {
    // With -n the shell only parses the script, so this finds syntax errors without running a
    // completion.
    EXPECT_EQ(runCommand({"zsh", "-n", prefix + "/share/zsh/vendor-completions/_zelk"}).status, 0);
  }
  if (have("fish")) {
    EXPECT_EQ(runCommand({"fish", "-n", prefix + "/share/fish/vendor_completions.d/zelk.fish"})
                  .status,
              0);
  }
}

TEST(DebianPackage, InstallsIntoUsrAndRunsFromAnotherDirectory) {
  if (!have("cpack") || !have("dpkg")) GTEST_SKIP() << "no cpack or dpkg";
  // Separate trees for the package, its unpacked files and the user's work, so that no program
  // below is run beside the files it was installed with.
  const std::string out = makeTempDir(), root = makeTempDir(), elsewhere = makeTempDir();
  const Outcome pack =
      runCommand({"cpack", "--config", ZELK_BINARY_DIR "/CPackConfig.cmake", "-B", out}, "", out);
  ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
  std::string deb;
  for (const fs::directory_entry& e : fs::directory_iterator(out))
    if (e.path().extension() == ".deb") deb = e.path().string();
  ASSERT_FALSE(deb.empty()) << pack.out;
  // Only extracts the files: nothing is registered with the system, and the package's /usr lies
  // below root.
  const Outcome unpack = runCommand({"dpkg", "-x", deb, root});
  ASSERT_EQ(unpack.status, 0) << unpack.err;
  const std::string zelk = root + "/usr/bin/zelk";
  ASSERT_TRUE(fs::exists(zelk));
  EXPECT_TRUE(fs::exists(root + "/usr/share/man/man1/zelk.1"));
  // From a directory of its own, on a copy of an example and on a program of the prelude's.
  fs::copy_file(root + "/usr/share/zelk/examples/queens.zelk", elsewhere + "/queens.zelk");
  // iterate gives 1, 3, 5 and so on, and take keeps three, hence "1 3 5". Only add is defined
  // here; the other functions have to come from the prelude.
  writeText(elsewhere + "/hello.zelk", "main = unwords (map showInt (take 3 (iterate (add 2) 1)));\n"
                                       "add a b = a + b\n");
  // Keeps the runs off the cache of whoever runs the test; env sets the variable, as no shell is
  // involved.
  const std::string cache = "XDG_CACHE_HOME=" + elsewhere + "/cache";
  const Outcome queens = runCommand({"env", cache, zelk, "run", "queens.zelk"}, "", elsewhere);
  EXPECT_EQ(queens.status, 0) << queens.err;
  EXPECT_EQ(queens.out, "92\n");
  const Outcome hello = runCommand({"env", cache, zelk, "run", "hello.zelk"}, "", elsewhere);
  EXPECT_EQ(hello.status, 0) << hello.err;
  EXPECT_EQ(hello.out, "1 3 5\n");
  const Outcome built = runCommand({"env", cache, zelk, "build", "queens.zelk"}, "", elsewhere);
  ASSERT_EQ(built.status, 0) << built.err;
  // The comparison is exact: the built program's output has no final newline, while zelk run's
  // above has one.
  EXPECT_EQ(runCommand({elsewhere + "/queens"}).out, "92");
  // A failure inside the prelude is placed in the package's prelude file.
  writeText(elsewhere + "/empty.zelk", "main = head (tail [1])");
  const Outcome failed = runCommand({"env", cache, zelk, "run", "empty.zelk"}, "", elsewhere);
  EXPECT_EQ(failed.status, 1);
  // tail [1] is empty, so head fails. The path begins with root, which shows that the unpacked
  // prelude was used and not one elsewhere on the machine.
  EXPECT_NE(failed.err.find(root + "/usr/share/zelk/prelude.zelk:"), std::string::npos)
      << failed.err;
}

} // namespace
} // namespace zelk::test
