// `zelk build prog.zelk` and `zelk run`: the located messages instead of zelkc's, the compiler
// running inside zelk, the build
// cache (keyed by content, outside the source's folder, safe for concurrent runs) and the
// program's streams and exit status passing straight through.
#include "compiler/tool/commands.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

// ZelkRun's stdin test calls chdir to a temporary directory before execl on this path, so the
// build directory macro has to expand to an absolute path.
const std::string zelk = ZELK_BINARY_DIR "/bin/zelk";

// The program traces its first argument on stderr, and its value is the int that traceThis
// returns, which `zelk run` prints as 0. first has no branch for Nil, so a run needs at least one
// argument. The text ends without a semicolon or newline, and the cache test relies on that when
// it appends to it.
const std::string echoArgs = "data List a = Nil | Cons a (List a);\n"
                             "cfunction traceThis :: (string) -> int;\n"
                             "first xs = case xs of Cons y ys -> y;\n"
                             "main = traceThis (first getProgArgs)";

// Runs zelk in dir with XDG_CACHE_HOME pointing at cache.
Outcome runZelk(const std::vector<std::string>& args, const std::string& dir,
                const std::string& cache) {
  // Going through env sets the variable for the child alone, so the test process keeps its own
  // environment and parallel children can't disturb each other.
  std::vector<std::string> argv{"env", "XDG_CACHE_HOME=" + cache, zelk};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, "", dir);
}

// Gives the bare names in a directory, or an empty list when it doesn't exist, where
// directory_iterator would throw. The iteration order is unspecified, so callers compare names
// only where a single entry is expected and otherwise just the count.
std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  return names;
}

TEST(ZelkBuildSource, CompilesWithZelkcAndBuildsBesideTheSource) {
  std::string dir = makeTempDir();
  writeText(dir + "/prog.zelk", "main = 6 * 7");
  Outcome quiet = runCommand({zelk, "build", "prog.zelk"}, "", dir);
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  // Joining both streams checks in one step that a successful build without --verbose is silent.
  EXPECT_EQ(quiet.out + quiet.err, "");
  EXPECT_TRUE(fileExists(dir + "/prog.zelki"));
  EXPECT_TRUE(fileExists(dir + "/prog.c"));
  EXPECT_EQ(runCommand({dir + "/prog"}).out, "42");

  // The same source is built again under another name. The compiler's traces belong on stderr, so
  // stdout must stay empty even with --verbose.
  Outcome verbose = runCommand({zelk, "build", "--verbose", "prog.zelk", "-o", "other"}, "", dir);
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_EQ(verbose.out, "");
  EXPECT_NE(verbose.err.find("Trace: writing interface\n"), std::string::npos) << verbose.err;
  // With -o the interface and the module go beside the executable: the result names other.c.
  EXPECT_NE(verbose.err.find("(Cons o\n"), std::string::npos) << verbose.err;
  EXPECT_TRUE(fileExists(dir + "/other.zelki"));
  EXPECT_TRUE(fileExists(dir + "/other.c"));
  EXPECT_EQ(runCommand({dir + "/other"}).out, "42");
}

// zelk compiles in process: a prefix with zelk, the runtime's headers and library but no zelkc
// builds and runs programs, and its --verbose run still shows the compiler's traces.
TEST(ZelkRun, NeedsNoSeparateCompiler) {
  const std::string prefix = makeTempDir(), dir = makeTempDir(), cache = makeTempDir();
  fs::create_directories(prefix + "/bin");
  fs::create_directories(prefix + "/include");
  fs::create_directories(prefix + "/lib");
  // The binary is copied, not linked, so that even its resolved path lies in the prefix. A
  // symbolic link would resolve back into the build tree's bin, where zelkc lives, and the test
  // would prove less.
  fs::copy_file(zelk, prefix + "/bin/zelk");
  fs::create_directory_symlink(ZELK_BINARY_DIR "/include/zelk", prefix + "/include/zelk");
  fs::create_symlink(ZELK_BINARY_DIR "/lib/libruntime.a", prefix + "/lib/libruntime.a");
  writeText(dir + "/echo.zelk", echoArgs);
  // This spells out the env command itself because runZelk starts the build tree's zelk, not the
  // copy in the prefix.
  const Outcome run = runCommand(
      {"env", "XDG_CACHE_HOME=" + cache, prefix + "/bin/zelk", "run", "--verbose", "echo.zelk", "hi"},
      "", dir);
  EXPECT_EQ(run.status, 0) << run.err;
  // Both lines sit in one search string, so the type inference trace has to follow the interface
  // trace directly. The name first comes from echoArgs.
  EXPECT_NE(run.err.find("Trace: writing interface\nTrace: infer type for function: first\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("Trace: hi\n"), std::string::npos) << run.err;
}

// Editors end files with a newline and may save CRLF line ends: zelk compiles the text without
// them (zelkc keeps wanting the exact text).
TEST(ZelkBuildSource, AcceptsCrlfLineEndsAndBlankSpaceAtTheEnd) {
  struct Case {
    std::string name, text, expected;
  };
  // CRLF becomes LF throughout the text, while spaces, tabs and newlines go only at the very end.
  // For example, "f = 1;\r\nmain = f\r\n" keeps its inner line break as LF and loses the last one.
  // A CR without LF is left alone, so the text of that case comes back unchanged.
  const Case cases[] = {
      {"as written", "f = 1;\nmain = f", "f = 1;\nmain = f"},
      {"final newline", "main = 1\n", "main = 1"},
      {"blank space and newlines", "main = 1 \t\n\n", "main = 1"},
      {"CRLF line ends", "f = 1;\r\nmain = f\r\n", "f = 1;\nmain = f"},
      {"a lone CR stays", "f = 1;\rmain = f", "f = 1;\rmain = f"},
      {"only blank space", " \r\n ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tool::editorText(c.text), c.expected);
  }
  std::string dir = makeTempDir();
  // Here the whole path through the binary is tested, with one CRLF between the definitions and
  // one at the end, so both the conversion and the trimming must have happened before compiling.
  writeText(dir + "/prog.zelk", "data Bool = True | False;\r\nmain = 6 * 7\r\n");
  Outcome build = runCommand({zelk, "build", "prog.zelk"}, "", dir);
  ASSERT_EQ(build.status, 0) << build.err;
  EXPECT_EQ(runCommand({dir + "/prog"}).out, "42");
}

TEST(ZelkBuildSource, ShowsLocatedErrorsInsteadOfTheCompilersMessage) {
  struct Case {
    std::string source, err;
  };
  const Case cases[] = {
      {"main = 1;", "prog.zelk:1:9: error: `;` after the last definition\n"
                    "    1 | main = 1;\n"
                    "      |         ^\n"
                    "hint: `;` separates definitions: remove the last one\n"},
      {"-- two definitions\nf = 1;\ng = )",
       "prog.zelk:3:5: error: expected the body of the definition after `=`, found `)`\n"
       "    3 | g = )\n"
       "      |     ^\n"},
      {"main = x", "prog.zelk:1:8: error: `x` is not defined\n"
                   "    1 | main = x\n"
                   "      |        ^\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // A new directory for each case makes the later check for a missing executable meaningful, as
    // nothing can be left from an earlier case.
    std::string dir = makeTempDir();
    writeText(dir + "/prog.zelk", c.source);
    Outcome build = runCommand({zelk, "build", "prog.zelk"}, "", dir);
    EXPECT_EQ(build.status, 1);
    EXPECT_EQ(build.err, c.err);
    EXPECT_EQ(build.out, "");
    EXPECT_FALSE(fileExists(dir + "/prog"));
  }
  Outcome missing = runCommand({zelk, "build", "absent.zelk"}, "", makeTempDir());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "Error: cannot read file \"absent.zelk\": No such file or directory\n");
}

TEST(ZelkRun, RunsTheProgramWithItsArgumentsStreamsAndStatus) {
  std::string dir = makeTempDir(), cache = makeTempDir();
  writeText(dir + "/echo.zelk", echoArgs);
  // The first argument contains a space, so the trace shows that it arrives as one argument and
  // isn't split on the way through zelk.
  Outcome run = runZelk({"run", "echo.zelk", "first arg", "second"}, dir, cache);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "0\n");
  EXPECT_EQ(run.err, "Trace: first arg\n");

  // Standard input reaches the program: here a file, which the read service opens again.
  writeText(dir + "/input.txt", "from stdin");
  writeText(dir + "/cat.zelk", "data List a = Nil | Cons a (List a);\n"
                               "cfunction creadF :: (string) -> string;\n"
                               "cfunction traceThis :: (string) -> int;\n"
                               "main = traceThis (creadF \"/dev/stdin\")");
  // The lambda must not return into the test, so it either becomes zelk through execl or leaves
  // with _exit, which skips the exit handlers and buffers inherited from the test process. Status
  // 126 marks a failed setup and 127 a failed execl, which tells both apart from the status 0
  // expected of the program.
  Outcome cat = runChild([&] {
    int input = open((dir + "/input.txt").c_str(), O_RDONLY);
    if (input < 0 || dup2(input, 0) < 0 || chdir(dir.c_str()) != 0) _exit(126);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    execl(zelk.c_str(), zelk.c_str(), "run", "cat.zelk", static_cast<char*>(nullptr));
    _exit(127);
  });
  EXPECT_EQ(cat.status, 0) << cat.err;
  EXPECT_EQ(cat.err, "Trace: from stdin\n");

  writeText(dir + "/stop.zelk", "data List a = Nil | Cons a (List a);\n"
                                "cfunction cabort :: (string) -> string;\n"
                                "main = cabort \"no more\"");
  // The message given to cabort comes first, then the place of the call: column 8 is where the
  // expression after "main = " begins. The failure must reach the caller as status 1, with no
  // value printed on stdout.
  Outcome stop = runZelk({"run", "stop.zelk"}, dir, cache);
  EXPECT_EQ(stop.status, 1);
  EXPECT_EQ(stop.err, "Error: no more\n"
                      "stop.zelk:3:8: in main: the program stopped here with cabort\n"
                      "    3 | main = cabort \"no more\"\n"
                      "      |        ^~~~~~~~~~~~~~~~\n");
  EXPECT_EQ(stop.out, "");
}

TEST(ZelkRun, ASecondRunUsesTheCacheAndAChangedSourceIsBuiltAgain) {
  std::string dir = makeTempDir(), cache = makeTempDir();
  writeText(dir + "/echo.zelk", echoArgs);
  Outcome first = runZelk({"run", "--verbose", "echo.zelk", "x"}, dir, cache);
  ASSERT_EQ(first.status, 0) << first.err;
  // The GenCode trace serves as the sign that the compiler ran: it must appear in this first run
  // and be absent from the second.
  EXPECT_NE(first.err.find("Trace: start GenCode\n"), std::string::npos) << first.err;
  EXPECT_EQ(first.out, "0\n");
  // Nothing is written beside the source.
  EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"echo.zelk"});
  ASSERT_EQ(entriesOf(cache + "/zelk").size(), 1u);

  Outcome second = runZelk({"run", "--verbose", "echo.zelk", "y"}, dir, cache);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err.find("Trace: start GenCode"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("zelk: running the cached build "), std::string::npos);
  EXPECT_NE(second.err.find("Trace: y\n"), std::string::npos);

  // The same text under another name shares the entry; another text gets its own.
  writeText(dir + "/copy.zelk", echoArgs);
  // Without --verbose a cached run adds nothing to stderr, so the program's own trace is all there
  // is.
  EXPECT_EQ(runZelk({"run", "copy.zelk", "z"}, dir, cache).err, "Trace: z\n");
  EXPECT_EQ(entriesOf(cache + "/zelk").size(), 1u);
  writeText(dir + "/echo.zelk", echoArgs + " \r\n");
  Outcome changed = runZelk({"run", "echo.zelk", "w"}, dir, cache);
  EXPECT_EQ(changed.status, 0); // what an editor adds at the end goes: the same program
  EXPECT_EQ(entriesOf(cache + "/zelk").size(), 1u);
  // A semicolon after the last definition is an error, so this text has to reach the compiler and
  // fail instead of matching the cached program. The count stays at 1 because a failed build
  // leaves no entry behind.
  writeText(dir + "/echo.zelk", echoArgs + ";");
  EXPECT_EQ(runZelk({"run", "echo.zelk", "w"}, dir, cache).status, 1); // nothing cached for it
  EXPECT_EQ(entriesOf(cache + "/zelk").size(), 1u);
  // A valid new program gets a second entry, and the one for echoArgs stays in place.
  writeText(dir + "/echo.zelk", "main = 5");
  EXPECT_EQ(runZelk({"run", "echo.zelk"}, dir, cache).out, "5\n");
  EXPECT_EQ(entriesOf(cache + "/zelk").size(), 2u);
}

TEST(ZelkRun, ConcurrentRunsOfANewProgramAllSucceedAndLeaveOneEntry) {
  std::string dir = makeTempDir(), cache = makeTempDir();
  writeText(dir + "/echo.zelk", echoArgs);
  std::vector<pid_t> children;
  for (int k = 0; k < 6; ++k) {
    // All six children are started before any is waited for, so their runs can overlap on an empty
    // cache. A failed expectation in a child wouldn't reach the parent's test result, so the child
    // reduces its verdict to an exit status and leaves with _exit, without running the rest of the
    // test program.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Outcome run = runZelk({"run", "echo.zelk", "run " + std::to_string(k)}, dir, cache);
      // The trace must carry this child's own number, which shows that sharing one entry doesn't
      // mix up the arguments of the runs.
      bool good = run.status == 0 && run.err == "Trace: run " + std::to_string(k) + "\n";
      _exit(good ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first; a child
    // killed by a signal counts as a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> entries = entriesOf(cache + "/zelk");
  ASSERT_EQ(entries.size(), 1u); // no half-built or temporary directories left behind
  // The remaining name must have the full length of an entry's name, so one with a prefix or
  // suffix added would fail here.
  EXPECT_EQ(entries[0].size(), 32u);
}

// What can happen to an entry between runs: each is noticed and the entry is built again.
TEST(ZelkRun, ADamagedOrForeignEntryIsBuiltAgain) {
  struct Case {
    const char* what;
    std::function<void(const std::string& entry)> damage;
  };
  // The hardest damage to notice: the size stays the same and the modification time is put back.
  // XOR with a nonzero value is certain to change a byte, and the time has to be read before
  // writeText replaces it.
  auto flipMiddle = [](const std::string& entry) {
    std::string program = readText(entry + "/prog");
    fs::file_time_type written = fs::last_write_time(entry + "/prog");
    program[program.size() / 2] ^= 0x5a;
    program[program.size() / 3] ^= 0x5a;
    writeText(entry + "/prog", program);
    fs::last_write_time(entry + "/prog", written); // only the status-change time tells
  };
  const Case cases[] = {
      {"truncated", [](const std::string& e) { fs::resize_file(e + "/prog", 1000); }},
      {"emptied", [](const std::string& e) { fs::resize_file(e + "/prog", 0); }},
      {"bytes flipped", flipMiddle},
      {"no stamp", [](const std::string& e) { fs::remove(e + "/stamp"); }},
      {"foreign stamp", [](const std::string& e) { writeText(e + "/stamp", "something\n"); }},
      {"no program", [](const std::string& e) { fs::remove(e + "/prog"); }},
      {"a directory as the program",
       [](const std::string& e) {
         // The file has to go first, since a directory can't be created under a name that a file
         // still holds.
         fs::remove(e + "/prog");
         fs::create_directory(e + "/prog");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with its own empty cache, so damage from one can't influence the next.
    std::string dir = makeTempDir(), cache = makeTempDir();
    writeText(dir + "/echo.zelk", echoArgs);
    ASSERT_EQ(runZelk({"run", "echo.zelk", "first"}, dir, cache).status, 0);
    std::vector<std::string> entries = entriesOf(cache + "/zelk");
    ASSERT_EQ(entries.size(), 1u);
    const std::string entry = cache + "/zelk/" + entries[0];
    const std::string program = readText(entry + "/prog");
    // A cached run that finds the entry sound leaves it as it is.
    ASSERT_EQ(runZelk({"run", "echo.zelk", "again"}, dir, cache).err, "Trace: again\n");
    // The program must be byte for byte the same after a cached run, which shows that the rebuild
    // checked below is caused by the damage and not by running twice.
    ASSERT_EQ(readText(entry + "/prog"), program);

    c.damage(entry);
    Outcome run = runZelk({"run", "--verbose", "echo.zelk", "second"}, dir, cache);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "0\n");
    EXPECT_NE(run.err.find("Trace: start GenCode\n"), std::string::npos) << run.err; // rebuilt
    EXPECT_NE(run.err.find("Trace: second\n"), std::string::npos) << run.err;
    // The source is unchanged, so the rebuilt program has to take the same entry name, with no
    // second entry beside it.
    EXPECT_EQ(entriesOf(cache + "/zelk"), entries);
    // Only the length is compared, so a rebuilt program may differ from the first one in its
    // bytes.
    EXPECT_EQ(readText(entry + "/prog").size(), program.size());
    // A third run shows that the rebuild left a complete entry, program and stamp, which the next
    // run accepts without compiling.
    Outcome cached = runZelk({"run", "--verbose", "echo.zelk", "third"}, dir, cache);
    EXPECT_NE(cached.err.find("zelk: running the cached build "), std::string::npos);
  }
}

TEST(ZelkRun, ReportsAnUnreadableSource) {
  // `zelk run` must report a missing source in the same words as `zelk build` does above, with the
  // name as it was typed.
  Outcome run = runZelk({"run", "absent.zelk"}, makeTempDir(), makeTempDir());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: cannot read file \"absent.zelk\": No such file or directory\n");
}

} // namespace
} // namespace zelk::test
