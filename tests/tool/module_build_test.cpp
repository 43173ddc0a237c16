// `zelk build` on modules in the exact generated text: C functions reached through the wrapper
// table, the host services and the user's own C functions, a module without C functions built
// by hand, and the C compiler's failures.
#include "compiler/tool/module_build.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

namespace zelk::test {
namespace {

const std::string zelk = ZELK_BINARY_DIR "/bin/zelk";
const std::string fixtures = ZELK_SOURCE_DIR "/tests/tool/fixtures";

// A temporary directory holding copies of the named fixtures.
std::string withFixtures(std::initializer_list<std::string> names) {
  std::string dir = makeTempDir();
  for (const std::string& name : names) writeText(dir + "/" + name, readText(fixtures + "/" + name));
  return dir;
}

std::vector<std::string> moduleFlags() {
  std::vector<std::string> flags;
  std::string text = ZELK_MODULE_FLAGS;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) flags.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return flags;
}

// Runs zelk with CC set to cc in its environment (unset when cc is empty).
Outcome runZelkWithCC(const std::vector<std::string>& args, const std::string& cc,
                      const std::string& dir) {
  return runChild([&] {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (cc.empty()) {
      unsetenv("CC");
    } else {
      setenv("CC", cc.c_str(), 1);
    }
    std::vector<char*> argv{const_cast<char*>(zelk.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  });
}

TEST(ZelkBuild, TheExampleModuleBuildsAndPrintsFortyTwo) {
  std::string dir = withFixtures({"example.c"});
  Outcome build = runCommand({zelk, "build", "example.c"}, "", dir);
  ASSERT_EQ(build.status, 0) << build.err;
  EXPECT_EQ(build.out, "");
  EXPECT_EQ(build.err, "");
  Outcome run = runCommand({dir + "/example"}, "", dir);
  EXPECT_EQ(run.out, "42");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST(ZelkBuild, AModuleCallingCwriteFWritesItsFile) {
  std::string dir = withFixtures({"write.c"});
  Outcome build = runCommand({zelk, "build", dir + "/write.c", "-o", dir + "/writer"});
  ASSERT_EQ(build.status, 0) << build.err;
  Outcome run = runCommand({dir + "/writer"}, "", dir);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "(Cons o"); // the path it returns, printed as a string prints
  EXPECT_EQ(readText(dir + "/out.txt"), "hello");
}

// greet returns a fresh pointer, which must reach pushCString whole (a 64-bit address), and
// twice an int; main writes greet "ab" (twice 2) to out.txt.
TEST(ZelkBuild, AModuleCallingTheUsersOwnCFunctionsBuildsAndRuns) {
  std::string dir = withFixtures({"greet.c", "greet_lib.c"});
  Outcome build = runCommand({zelk, "build", "greet.c", "greet_lib.c", "-o", "greeter"}, "", dir);
  ASSERT_EQ(build.status, 0) << build.err;
  Outcome run = runCommand({dir + "/greeter"}, "", dir);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "(Cons o");
  EXPECT_EQ(readText(dir + "/out.txt"), "abababab");
}

TEST(ZelkBuild, AModuleWithoutCFunctionsBuildsWithAPlainCompilerCommand) {
  std::string dir = withFixtures({"plain.c"});
  std::vector<std::string> argv{"cc"};
  for (const std::string& flag : moduleFlags()) argv.push_back(flag);
  argv.insert(argv.end(), {"-I" ZELK_BINARY_DIR "/include/zelk", "plain.c", "-o", "plain",
                           ZELK_BINARY_DIR "/lib/libruntime.a"});
  Outcome build = runCommand(argv, "", dir);
  ASSERT_EQ(build.status, 0) << build.err;
  Outcome run = runCommand({dir + "/plain"}, "", dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "(Pair 1");
}

// Names with blanks, quotes and shell syntax reach the C compiler as they are: nothing is run
// through a shell.
TEST(ZelkBuild, PassesFileNamesToTheCompilerUnchanged) {
  std::string dir = makeTempDir() + "/a dir 'with' $(quotes)";
  std::filesystem::create_directory(dir);
  const std::string module = dir + "/my prog;touch pwned;.c";
  writeText(module, readText(fixtures + "/example.c"));
  Outcome build = runCommand({zelk, "build", module, "-o", dir + "/out `touch pwned2`"}, "", dir);
  ASSERT_EQ(build.status, 0) << build.err;
  Outcome run = runCommand({dir + "/out `touch pwned2`"}, "", dir);
  EXPECT_EQ(run.out, "42");
  EXPECT_FALSE(fileExists(dir + "/pwned"));
  EXPECT_FALSE(fileExists(dir + "/pwned2"));
}

TEST(ZelkBuild, ReportsAMissingOrFailingCCompiler) {
  std::string dir = withFixtures({"example.c", "plain.c"});
  Outcome missing = runZelkWithCC({"build", "example.c"}, "/no/such/cc", dir);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "Error: cannot run the C compiler \"/no/such/cc\": No such file or directory\n");

  writeText(dir + "/broken.c", readText(dir + "/plain.c") + "\nthis is not C;\n");
  Outcome broken = runZelkWithCC({"build", "broken.c"}, "", dir);
  EXPECT_NE(broken.status, 0);
  EXPECT_NE(broken.err.find("broken.c:"), std::string::npos) << broken.err;
  EXPECT_NE(broken.err.find("error"), std::string::npos) << broken.err;
  EXPECT_EQ(broken.out, "");
  EXPECT_FALSE(fileExists(dir + "/broken"));

  // A C function that no file defines stays unresolved at link time.
  writeText(dir + "/greet.c", readText(fixtures + "/greet.c"));
  Outcome undefined = runZelkWithCC({"build", "greet.c"}, "", dir);
  EXPECT_NE(undefined.status, 0);
  EXPECT_NE(undefined.err.find("greet"), std::string::npos) << undefined.err;

  // CC may carry options of its own.
  Outcome withOptions = runZelkWithCC({"build", "plain.c", "-o", "p2"}, "cc -O1", dir);
  EXPECT_EQ(withOptions.status, 0) << withOptions.err;
}

// A program large enough that zelk build -O compiles its module in parts side by side (four C
// compilers at once, ZELK_JOBS): a chain of 450 functions that calls a C function at its end.
std::string largeProgram() {
  std::string source = "cfunction traceThis :: (string) -> int;\n"
                       "f0 x y = (traceThis \"end\") + x + y;\n";
  for (int k = 1; k < 450; ++k)
    source += "f" + std::to_string(k) + " x y = (f" + std::to_string(k - 1) + " (x + 1) y) * " +
              std::to_string(k % 7) + ";\n";
  return source + "main = f449 3 4";
}

std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  return names;
}

// A part that fails fails the build with the one line of a module that fails (its messages
// behind -v), and neither the build's temporary directory nor a cache entry stays behind.
TEST(ZelkBuildInParts, AFailedPartFailsTheBuildInOneLineAndLeavesNothing) {
  const std::string dir = makeTempDir(), tmp = makeTempDir(), cache = makeTempDir();
  writeText(dir + "/p.zelk", largeProgram());
  // Fails on the parts of native functions only.
  const std::string cc = dir + "/cc-failing-on-functions";
  writeText(cc, "#!/bin/sh\nfor a; do case \"$a\" in *.c) if grep -q '^void zo_entry_[0-9]*(void) {' "
                "\"$a\"; then echo 'part.c:1:1: error: noise' >&2; exit 1; fi;; esac; done\n"
                "exec cc \"$@\"\n");
  std::filesystem::permissions(cc, std::filesystem::perms::owner_all);
  const Outcome built = runCommand({"env", "ZELK_JOBS=4", "TMPDIR=" + tmp, "CC=" + cc, zelk, "build", "-O",
                                    "p.zelk", "-o", "q"}, "", dir);
  EXPECT_EQ(built.status, 1);
  EXPECT_EQ(built.err, "Error: internal error: building q failed: the C compiler \"" + cc +
                           "\" exited with status 1 on the module zelk wrote (-v shows its "
                           "messages)\n");
  EXPECT_FALSE(fileExists(dir + "/q"));
  const Outcome ran = runCommand({"env", "ZELK_JOBS=4", "TMPDIR=" + tmp, "XDG_CACHE_HOME=" + cache,
                                  "CC=" + cc, zelk, "run", "-v", "-O", "p.zelk"}, "", dir);
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.err.find("\nError: compiling the module of p.zelk failed: the C compiler \"" + cc +
                         "\" exited with status 1:\npart.c:1:1: error: noise\n"),
            std::string::npos) << ran.err;
  EXPECT_EQ(entriesOf(tmp), std::vector<std::string>{});
  for (const std::string& name : entriesOf(cache + "/zelk"))
    EXPECT_FALSE(std::filesystem::is_directory(cache + "/zelk/" + name)) << name;
}

// Killed while its C compilers run, zelk ends them, removes its temporary directory and ends by
// the same signal.
TEST(ZelkBuildInParts, AKillEndsTheCompilersAndLeavesNothing) {
  const std::string dir = makeTempDir(), tmp = makeTempDir();
  writeText(dir + "/p.zelk", largeProgram());
  // A compiler that takes its time.
  const std::string cc = dir + "/cc-sleeping";
  writeText(cc, "#!/bin/sh\necho $$ >> \"" + dir + "/started\"\nexec sleep 30\n");
  std::filesystem::permissions(cc, std::filesystem::perms::owner_all);
  const std::string script =
      "ZELK_JOBS=4 TMPDIR='" + tmp + "' CC='" + cc + "' '" + zelk + "' build -O p.zelk -o q & "
      "z=$!\n"
      "while [ ! -s started ]; do sleep 0.05; done\nkill -TERM $z\nwait $z\necho $?\n";
  const Outcome killed = runCommand({"sh", "-c", script}, "", dir);
  EXPECT_EQ(killed.out, "143\n") << killed.err;
  EXPECT_EQ(entriesOf(tmp), std::vector<std::string>{});
  // Ended: gone, or a zombie that its new parent has not reaped yet (within a second or two).
  const auto ended = [](pid_t pid) {
    for (int k = 0; k < 100; ++k) {
      if (kill(pid, 0) != 0) return true;
      const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
      if (const std::size_t close = stat.rfind(')');
          close != std::string::npos && stat.compare(close, 3, ") Z") == 0)
        return true;
      usleep(20000);
    }
    return false;
  };
  std::istringstream started(readText(dir + "/started"));
  for (pid_t pid; started >> pid;)
    EXPECT_TRUE(ended(pid)) << "the compiler " << pid << " still runs";
}

TEST(ZelkBuild, UsageErrorsExplainAndFail) {
  struct Case {
    std::vector<std::string> args;
    std::string first; // the first line of standard error
  };
  const Case cases[] = {
      {{}, "Error: no command given"},
      {{"frob"}, "Error: unknown command frob"},
      {{"build"}, "Error: build needs a program or a module"},
      {{"build", "notes.txt"}, "Error: build takes a <prog>.zelk or a module <prog>.c first, "
                               "not notes.txt"},
      {{"build", "a.c", "-o"}, "Error: -o needs the name of the executable"},
      {{"build", "a.c", "-x"}, "Error: unknown option -x"},
      {{"run"}, "Error: run needs a program"},
      {{"run", "prog.c"}, "Error: run takes a <prog>.zelk, not prog.c"},
      // A program named without its extension.
      {{"run", "hello"}, "Error: run takes a <prog>.zelk, not hello: did you mean hello.zelk?"},
      {{"build", "hello"}, "Error: build takes a <prog>.zelk or a module <prog>.c first, not "
                           "hello: did you mean hello.zelk?"},
  };
  const std::string dir = makeTempDir();
  writeText(dir + "/hello.zelk", "main = 1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    std::vector<std::string> argv{zelk};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Outcome run = runCommand(argv, "", dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first);
    EXPECT_NE(run.err.find("usage: zelk build"), std::string::npos);
    EXPECT_EQ(run.out, "");
  }
  Outcome help = runCommand({zelk, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: zelk build", 0), 0u);
}

} // namespace

namespace tool = zelk::tool;

TEST(ScanWrappers, FindsEachWrapperWithItsResultType) {
  std::vector<tool::Wrapper> found = tool::scanWrappers(readText(fixtures + "/greet.c"));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, "greet");
  EXPECT_EQ(found[0].resultType, "string");
  EXPECT_EQ(found[1].name, "twice");
  EXPECT_EQ(found[1].resultType, "int");
  EXPECT_EQ(found[2].name, "cwriteF");
  EXPECT_EQ(found[2].resultType, "string");

  EXPECT_TRUE(tool::scanWrappers(readText(fixtures + "/plain.c")).empty());
  // Only definitions at the start of a line count, and a name twice is one wrapper.
  std::string text = "int x; void cfunction_a(){\n}\n\nvoid cfunction_b(){\n  float result=0;\n}\n"
                     "\nvoid cfunction_b(){\n  int result=0;\n}\n";
  std::vector<tool::Wrapper> odd = tool::scanWrappers(text);
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0].name, "b");
  EXPECT_EQ(odd[0].resultType, "float");
}

TEST(MakeWrapperHeader, NumbersTheWrappersAndDeclaresTheCFunctions) {
  std::string header = tool::makeWrapperHeader({{"f", "string"}, {"g", "int"}, {"h", "float"}});
  for (const char* line :
       {"string f();\n", "int g();\n", "#define cfunction_f() zelk_wrapper_f()\n",
        "#define cfunction_h() zelk_wrapper_h()\n", "  cfunction_f = 0,\n", "  cfunction_h = 2\n",
        "  cWrapperCount = 3;\n"}) {
    SCOPED_TRACE(line);
    EXPECT_NE(header.find(line), std::string::npos) << header;
  }
  EXPECT_EQ(header.find("float h"), std::string::npos);
}

} // namespace zelk::test
