// Optimised modules of programs whose types do not hold, which zelk refuses but zelkc and
// zelkc-opt still write: a case whose value is a number or a character stops with the message the
// default module gives, whatever constructor's tag the value equals, and reads no field past the
// value's node. Built with the library's own flags (the sanitizers in the asan build).
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace zelk::test {
namespace {

const std::string bin = ZELK_BINARY_DIR "/bin/";

struct IllTyped {
  const char* name;
  const char* source;
  const char* message; // standard error up to " at pc: "
};

// True and False are tags 0 and 1, Nil and Cons 2 and 3, so the numbers 2 and 3 look like Nil and
// Cons to a case that trusts the tag alone (and 3 has no fields to read).
const IllTyped programs[] = {
    {"NumberPastTheNames",
     "f x = len x; len xs = case xs of Nil -> 0; Cons y ys -> 1; main = f 12345",
     "unmatched pattern 12345 <number>"},
    {"NumberWithTheTagOfNil", "f x = hd x; hd xs = case xs of Nil -> 0; Cons y ys -> y; main = f 2",
     "unmatched pattern 2 <number>"},
    {"NumberWithTheTagOfCons",
     "f x = hd x; hd xs = case xs of Nil -> 0; Cons y ys -> y; main = f 3",
     "unmatched pattern 3 <number>"},
    {"Character", "f x = hd x; hd xs = case xs of Nil -> 0; Cons y ys -> y; main = f 'x'",
     "unmatched pattern 120 <character>"},
    {"NumberInAnEnumerationCase",
     "g x = h x; h x = x + 1; main = case g 12345 of True -> 10; False -> 20",
     "unmatched pattern 12346 <number>"},
};

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> result;
  for (std::string word; in >> word;)
    result.push_back(word);
  return result;
}

class IllTypedModule : public testing::TestWithParam<IllTyped> {};

TEST_P(IllTypedModule, StopsAsTheDefaultModuleDoes) {
  const std::string dir = makeTempDir();
  writeText(dir + "/prog.zelk",
            std::string("data List a = Nil | Cons a (List a); data Bool = True | False;\n") +
                GetParam().source);
  ASSERT_EQ(runCommand({bin + "zelkc", "prog"}, "", dir).status, 0);
  Outcome optimised = runCommand({bin + "zelkc-opt", "prog"}, "", dir);
  ASSERT_EQ(optimised.status, 0) << optimised.err;
  ASSERT_NE(readText(dir + "/prog.c").find("zo_run("), std::string::npos)
      << "the module was left to the default code";
  std::vector<std::string> build = {"cc", "-std=gnu17", "-O2", "-w", "-I",
                                    ZELK_BINARY_DIR "/include/zelk"};
  for (const std::string& flag : words(ZELK_MODULE_FLAGS))
    build.push_back(flag);
  for (const char* rest : {"-o", "prog", "prog.c", ZELK_BINARY_DIR "/lib/libruntime.a", "-lm"})
    build.push_back(rest);
  Outcome compiled = runCommand(build, "", dir);
  ASSERT_EQ(compiled.status, 0) << compiled.err;
  Outcome run = runCommand({dir + "/prog"}, "", dir);
  EXPECT_EQ(run.err.substr(0, run.err.find(" at pc: ")), GetParam().message);
  EXPECT_EQ(run.out, "\n");
  EXPECT_EQ(run.status, 1);
}

std::string programName(const testing::TestParamInfo<IllTyped>& program) {
  return program.param.name;
}

INSTANTIATE_TEST_SUITE_P(Program, IllTypedModule, testing::ValuesIn(programs), programName);

} // namespace
} // namespace zelk::test
