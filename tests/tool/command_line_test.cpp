// The command lines of zelk and zelkc: versions and help, where `--` ends zelk's words, the
// user's C files with `zelk run`, names that look like options, directories as inputs, inputs
// that are never overwritten, and a C compiler that fails or only pretends to succeed.
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

const std::string zelk = ZELK_BINARY_DIR "/bin/zelk";
const std::string zelkc = ZELK_BINARY_DIR "/bin/zelkc";

// A program with a C function of the user's, and the C file that defines it.
const std::string twiceSource = "cfunction twice :: (int) -> int;\n"
                                "main = twice 21";
const std::string twiceC = "int twice(int n) { return 2 * n; }\n";
// A program that shows its first argument on standard error.
const std::string echoSource = "data List a = Nil | Cons a (List a);\n"
                               "cfunction traceThis :: (string) -> int;\n"
                               "first xs = case xs of Cons y ys -> y;\n"
                               "main = traceThis (first getProgArgs)";

// Runs zelk in dir with its own cache and CC set to cc (left as it is when empty).
Outcome runZelk(const std::vector<std::string>& args, const std::string& dir,
                const std::string& cc = "") {
  std::vector<std::string> argv{"env", "XDG_CACHE_HOME=" + dir + "/.cache"};
  if (!cc.empty()) argv.push_back("CC=" + cc);
  argv.push_back(zelk);
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, "", dir);
}

TEST(CommandLine, VersionsAndHelpGoToStandardOutput) {
  struct Case {
    std::vector<std::string> argv;
    std::string start; // how standard output begins
  };
  const Case cases[] = {
      {{zelk, "--version"}, "zelk "},
      {{zelkc, "--version"}, "zelkc "},
      {{zelkc, "--help"}, "usage: zelkc <base>\n"},
      {{zelk, "--help"}, "usage: zelk build"},
      {{zelk, "help", "run"}, "usage: zelk run"},
      {{zelk, "run", "--help"}, "usage: zelk run"},
      {{zelk, "build", "--help"}, "usage: zelk build"},
      {{zelk, "build", "-h", "prog.zelk"}, "usage: zelk build"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
    Outcome run = runCommand(c.argv, "", makeTempDir());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind(c.start, 0), 0u) << run.out;
    EXPECT_EQ(run.out.back(), '\n');
    EXPECT_EQ(run.err, "");
  }
  // Only a first argument of exactly --version is one: a program of that name still compiles.
  std::string dir = makeTempDir();
  writeText(dir + "/--version.zelk", "main = 1");
  Outcome compiled = runCommand({zelkc, "./--version"}, "", dir);
  EXPECT_EQ(compiled.status, 0) << compiled.err;
  EXPECT_TRUE(fileExists(dir + "/--version.c"));
}

TEST(CommandLine, RunTakesCFilesBeforeTheSeparatorAndArgumentsAfterIt) {
  std::string dir = makeTempDir();
  writeText(dir + "/twice.zelk", twiceSource);
  writeText(dir + "/twice.c", twiceC);
  writeText(dir + "/echo.zelk", echoSource);
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  const Case cases[] = {
      {{"run", "twice.zelk", "twice.c", "--"}, "42\n", ""},
      {{"run", "twice.zelk", "-v", "twice.c", "--", "ignored"}, "42\n", ""},
      {{"run", "echo.zelk", "--", "after"}, "0\n", "Trace: after\n"},
      {{"run", "echo.zelk", "--", "--"}, "0\n", "Trace: --\n"},
      {{"run", "--", "echo.zelk", "-v"}, "0\n", "Trace: -v\n"},
      // Without a separator every word after the program is one of its arguments; one of
      // zelk's options among them is pointed out.
      {{"run", "echo.zelk", "--verbose", "x"}, "0\n",
       "zelk: --verbose comes after the program, so it reaches echo.zelk as an argument; "
       "zelk's options go before the program: zelk run --verbose echo.zelk\nTrace: --verbose\n"},
      {{"run", "echo.zelk", "twice.c"}, "0\n", "Trace: twice.c\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    Outcome run = runZelk(c.args, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
    if (c.args[2] != "-v") {
      EXPECT_EQ(run.err, c.err);
    }
  }
  // A C file among the program's arguments is pointed out when the build fails.
  Outcome forgotten = runZelk({"run", "twice.zelk", "twice.c"}, dir);
  EXPECT_EQ(forgotten.status, 1);
  EXPECT_NE(forgotten.err.find("\nzelk: twice.c went to the program as an argument; C files go "
                               "before \"--\": zelk run twice.zelk twice.c -- [args ...]\n"),
            std::string::npos)
      << forgotten.err;

  // The C file's content is part of the cache key, and so are the headers it includes.
  writeText(dir + "/twice.c", "#include \"factor.h\"\nint twice(int n) { return FACTOR * n; }\n");
  writeText(dir + "/factor.h", "#define FACTOR 3\n");
  EXPECT_EQ(runZelk({"run", "twice.zelk", "twice.c", "--"}, dir).out, "63\n");
  writeText(dir + "/factor.h", "#define FACTOR 4\n");
  EXPECT_EQ(runZelk({"run", "twice.zelk", "twice.c", "--"}, dir).out, "84\n");
}

TEST(CommandLine, NamesThatLookLikeOptionsAreFiles) {
  std::string dir = makeTempDir();
  writeText(dir + "/-dash.zelk", "main = 6 * 7");
  writeText(dir + "/@at.zelk", "main = 7 * 6");
  Outcome dash = runZelk({"build", "--", "-dash.zelk"}, dir);
  ASSERT_EQ(dash.status, 0) << dash.err;
  EXPECT_EQ(runCommand({dir + "/-dash"}).out, "42");
  Outcome at = runZelk({"build", "@at.zelk", "-o", "-out"}, dir);
  ASSERT_EQ(at.status, 0) << at.err;
  EXPECT_EQ(runCommand({dir + "/-out"}).out, "42");
  EXPECT_FALSE(fileExists(dir + "/@at")); // -o named the executable
  EXPECT_EQ(runZelk({"run", "--", "-dash.zelk"}, dir).out, "42\n");
}

TEST(CommandLine, InputsThatCannotBeUsedAreNamed) {
  std::string dir = makeTempDir();
  fs::create_directory(dir + "/prog.zelk");
  fs::create_directory(dir + "/lib.c");
  writeText(dir + "/ok.zelk", "main = 1");
  struct Case {
    std::vector<std::string> args;
    std::string first; // the first line of standard error
  };
  const Case cases[] = {
      {{"build", "prog.zelk"}, "Error: \"prog.zelk\" is a directory, not a program"},
      {{"run", "prog.zelk"}, "Error: \"prog.zelk\" is a directory, not a program"},
      {{"build", "."}, "Error: \".\" is a directory, not a program"},
      {{"build", "ok.zelk", "lib.c"}, "Error: \"lib.c\" is a directory, not a file"},
      {{"run", "ok.zelk", "lib.c", "--"}, "Error: \"lib.c\" is a directory, not a file"},
      {{"run", "ok.zelk", "absent.c", "--"},
       "Error: cannot read file \"absent.c\": No such file or directory"},
      {{"build", "ok.zelk", "-o", "."},
       "Error: the executable \".\" would replace a directory; name it with -o"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    Outcome run = runZelk(c.args, dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first);
    EXPECT_EQ(run.out, "");
  }
}

TEST(CommandLine, BuildNeverOverwritesAnInput) {
  std::string dir = makeTempDir();
  writeText(dir + "/twice.zelk", twiceSource);
  writeText(dir + "/twice.c", twiceC);
  // The module would be twice.c, the user's file: it is made elsewhere, and twice.c stays.
  Outcome build = runZelk({"build", "twice.zelk", "twice.c"}, dir);
  ASSERT_EQ(build.status, 0) << build.err;
  EXPECT_EQ(readText(dir + "/twice.c"), twiceC);
  EXPECT_FALSE(fileExists(dir + "/twice.zelki"));
  EXPECT_EQ(runCommand({dir + "/twice"}).out, "42");
  // Nor is a C file that zelkc did not write replaced when it is not an input.
  fs::remove(dir + "/twice");
  Outcome forgotten = runZelk({"build", "twice.zelk"}, dir);
  EXPECT_EQ(forgotten.status, 1); // twice is defined nowhere
  EXPECT_NE(forgotten.err.find("twice"), std::string::npos) << forgotten.err;
  EXPECT_EQ(readText(dir + "/twice.c"), twiceC);

  // With -o the interface and the module go beside the executable.
  fs::create_directory(dir + "/out");
  ASSERT_EQ(runZelk({"build", "twice.zelk", "twice.c", "-o", "out/t"}, dir).status, 0);
  EXPECT_TRUE(fileExists(dir + "/out/t.zelki"));
  EXPECT_TRUE(fileExists(dir + "/out/t.c"));
  EXPECT_EQ(runCommand({dir + "/out/t"}).out, "42");

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"build", "twice.zelk", "twice.c", "-o", "twice.c"},
       "Error: the executable \"twice.c\" would overwrite the input \"twice.c\"; name it with -o\n"},
      {{"build", "twice.zelk", "twice.c", "-o", "./twice.zelk"},
       "Error: the executable \"./twice.zelk\" would overwrite the input \"twice.zelk\"; name it "
       "with -o\n"},
      {{"build", "out/t.c", "twice.c", "-o", "out/../out/t.c"},
       "Error: the executable \"out/../out/t.c\" would overwrite the input \"out/t.c\"; name it "
       "with -o\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    Outcome clash = runZelk(c.args, dir);
    EXPECT_EQ(clash.status, 1);
    EXPECT_EQ(clash.err, c.err);
  }
  EXPECT_EQ(readText(dir + "/twice.c"), twiceC);
  EXPECT_EQ(readText(dir + "/twice.zelk"), twiceSource);
}

// The source in a directory that cannot be written: nothing is written beside it.
TEST(CommandLine, BuildsASourceInAReadOnlyDirectoryWithO) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  std::string dir = makeTempDir(), out = makeTempDir();
  writeText(dir + "/prog.zelk", "main = 6 * 7");
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  Outcome build = runCommand({zelk, "build", dir + "/prog.zelk", "-o", out + "/prog"});
  Outcome beside = runCommand({zelk, "build", "prog.zelk"}, "", dir);
  chmod(dir.c_str(), 0755);
  EXPECT_EQ(beside.status, 1);
  EXPECT_EQ(beside.err, "Error: cannot write the executable \"prog\": Permission denied; name "
                        "it elsewhere with -o\n");
  ASSERT_EQ(build.status, 0) << build.err;
  EXPECT_EQ(runCommand({out + "/prog"}).out, "42");
  EXPECT_TRUE(fileExists(out + "/prog.c"));
}

// What the C compiler says about a module that zelk wrote would be zelk's fault: it is shown
// with -v only, and a failure it comes with is an internal error in one line.
TEST(CommandLine, TheCCompilersMessagesAboutAGeneratedModuleAreShownWithVerboseOnly) {
  std::string dir = makeTempDir();
  writeText(dir + "/p.zelk", "main = 42");
  const std::string noisy = dir + "/noisy-cc", failing = dir + "/failing-cc";
  writeText(noisy, "#!/bin/sh\necho 'p.c:1:1: warning: noise' >&2\nexec cc \"$@\"\n");
  writeText(failing, "#!/bin/sh\necho 'p.c:1:1: error: noise' >&2\nexit 1\n");
  for (const std::string& script : {noisy, failing})
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);

  Outcome quiet = runZelk({"build", "p.zelk", "-o", "p"}, dir, noisy);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  Outcome verbose = runZelk({"build", "-v", "p.zelk", "-o", "p"}, dir, noisy);
  EXPECT_NE(verbose.err.find("p.c:1:1: warning: noise"), std::string::npos) << verbose.err;

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"build", "p.zelk", "-o", "q"}, "Error: internal error: building q failed: the C compiler \"" +
                                           failing + "\" exited with status 1 on the module zelk "
                                           "wrote (-v shows its messages)\n"},
      {{"run", "p.zelk"}, "Error: internal error: compiling the module of p.zelk failed: the C "
                          "compiler \"" + failing + "\" exited with status 1 on the module zelk "
                          "wrote (-v shows its messages)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Outcome failed = runZelk(c.args, dir, failing);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, c.err);
    std::vector<std::string> withVerbose = c.args;
    withVerbose.insert(withVerbose.begin() + 1, "-v");
    Outcome shown = runZelk(withVerbose, dir, failing);
    EXPECT_NE(shown.err.find("p.c:1:1: error: noise"), std::string::npos) << shown.err;
  }
}

TEST(CommandLine, AFailingCCompilerIsNamedAndOneThatWritesNothingFails) {
  std::string dir = makeTempDir();
  writeText(dir + "/twice.zelk", twiceSource);
  writeText(dir + "/twice.c", twiceC);
  writeText(dir + "/broken.c", "int twice(int n) { return 2 * n }\n");
  // The user's C file: its name, then the C compiler's own messages.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"build", "twice.zelk", "broken.c", "-o", "b"},
        std::vector<std::string>{"run", "twice.zelk", "broken.c", "--"}}) {
    SCOPED_TRACE(args[0]);
    Outcome broken = runZelk(args, dir);
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.err.rfind("Error: compiling broken.c failed: the C compiler \"", 0), 0u)
        << broken.err;
    EXPECT_NE(broken.err.find("\nbroken.c:1:"), std::string::npos) << broken.err;
    EXPECT_EQ(broken.out, "");
  }
  EXPECT_FALSE(fileExists(dir + "/b"));

  struct Case {
    std::string cc, err;
  };
  const Case cases[] = {
      {"true", "Error: the C compiler \"true\" succeeded but wrote no executable \"twice\"\n"},
      {"false", "Error: building twice failed: the C compiler \"false\" exited with status 1, "
                "with no message\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cc);
    Outcome build = runZelk({"build", "twice.zelk", "-o", "twice"}, dir, c.cc);
    EXPECT_EQ(build.status, 1);
    EXPECT_EQ(build.err, c.err);
    EXPECT_FALSE(fileExists(dir + "/twice"));
    // zelk run stores nothing that has no program, and fails the same way each time.
    for (int attempt = 0; attempt < 2; ++attempt) {
      Outcome run = runZelk({"run", "twice.zelk", "twice.c", "--"}, dir, c.cc);
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find("the C compiler \"" + c.cc + "\""), std::string::npos) << run.err;
    }
    EXPECT_EQ(fs::directory_iterator(dir + "/.cache/zelk") == fs::directory_iterator(), true);
  }
  // echo writes its command line (to standard error) and no executable, also over an old one.
  ASSERT_EQ(runZelk({"build", "twice.zelk", "twice.c", "-o", "old"}, dir).status, 0);
  Outcome echo = runZelk({"build", "twice.zelk", "twice.c", "-o", "old"}, dir, "echo");
  EXPECT_EQ(echo.status, 1);
  EXPECT_NE(echo.err.find("Error: the C compiler \"echo\" succeeded but wrote no executable "
                          "\"old\" (it is unchanged)\n"),
            std::string::npos)
      << echo.err;
}

} // namespace
} // namespace zelk::test
