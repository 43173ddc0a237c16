// Definitions of names the machine has built in, which the compiler would resolve otherwise
// than the types (the built-in's code for the program's type, a C function called with the
// wrong arguments): zelk refuses each with a located message and builds nothing.
#include "tests/hardening/run_support.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::test {
namespace {

TEST(BuiltinNames, DefinitionsOfBuiltInNamesAreRefusedWhereTheyStand) {
  const std::string list = "data List a = Nil | Cons a (List a);\n";
  struct Case {
    std::string source;
    std::string error; // the first line of zelk's message
  };
  const Case table[] = {
      {"getProgArgs = 3; main = getProgArgs + 1",
       "prog.zelk:1:1: error: `getProgArgs` is built in (the program's arguments): it cannot be "
       "defined"},
      {list + "getProgArgs x = x + 1; main = getProgArgs 5",
       "prog.zelk:2:1: error: `getProgArgs` is built in (the program's arguments): it cannot be "
       "defined"},
      {"cfunction getProgArgs :: (int) -> int;\nmain = 1",
       "prog.zelk:1:11: error: `getProgArgs` is built in (the program's arguments): it cannot be "
       "declared as a C function"},
      {"cfunction traceThis :: (int) -> int;\nmain = traceThis 5",
       "prog.zelk:1:11: error: `traceThis` is a built-in C function of type `(string) -> int`, "
       "not `(int) -> int`"},
      {"cfunction cabort :: (int) -> int;\nmain = cabort 5",
       "prog.zelk:1:11: error: `cabort` is a built-in C function of type `(string) -> string`, "
       "not `(int) -> int`"},
      {"cfunction cputStr :: (int) -> int;\nmain = cputStr 5",
       "prog.zelk:1:11: error: `cputStr` is a built-in C function of type `(string) -> int`, "
       "not `(int) -> int`"},
      {list + "cfunction cwriteF :: (string) -> string;\nmain = 1",
       "prog.zelk:2:11: error: `cwriteF` is a built-in C function of type `(string, string) -> "
       "string`, not `(string) -> string`"},
      {"cfunction creadF :: (string) -> string;\ncreadF x = x;\nmain = 1",
       "prog.zelk:2:1: error: `creadF` is declared as a C function at line 1: it cannot be "
       "defined too"},
      {"cfunction mine :: (int) -> int;\nmine x = x;\nmain = 1",
       "prog.zelk:2:1: error: `mine` is declared as a C function at line 1: it cannot be defined "
       "too"},
      {"cfunction traceThis :: (string) -> int;\ncfunction traceThis :: (string) -> int;\nmain = 1",
       "prog.zelk:2:11: error: `traceThis` is declared twice"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.source);
    const std::string dir = makeTempDir();
    writeText(dir + "/prog.zelk", c.source);
    const Outcome build = runCommand({zelkPath, "build", "prog.zelk"}, "", dir);
    EXPECT_EQ(build.status, 1);
    EXPECT_EQ(build.err.substr(0, build.err.find('\n')), c.error) << build.err;
    EXPECT_FALSE(fileExists(dir + "/prog"));
    EXPECT_FALSE(fileExists(dir + "/prog.c"));
  }
  // The built-ins declared with their own types are the program's to use.
  const std::string dir = makeTempDir();
  writeText(dir + "/prog.zelk",
            list + "cfunction traceThis :: (string) -> int;\n"
                   "cfunction creadF :: (string) -> string;\nmain = traceThis \"fine\"");
  const Outcome build = runCommand({zelkPath, "build", "prog.zelk"}, "", dir);
  ASSERT_EQ(build.status, 0) << build.err;
  EXPECT_EQ(runCommand({dir + "/prog"}).err, "Trace: fine\n");
}

} // namespace
} // namespace zelk::test
