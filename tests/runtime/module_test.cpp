// A module in C, compiled with the system C compiler against the installed-shape headers and
// linked with the library alone: the runtime needs nothing of the C++ runtime library, and the
// headers are plain C.
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>
#include <sstream>

using namespace zelk::test;

namespace {

// inc x = x + 1; main = inc (traceThis "hi"), with the wrapper table registered by hand.
const char* const moduleText = R"(#include "constants.h"
#include "gm.h"
#include "ccall.h"
#include "fileIO.h"
#include <stdio.h>

int i;

 char* constructors [] =
   {"True"
  ,"False"
  ,"Nil"
  ,"Cons"
  ,"Pair"};

void cfunction_traceThis(){
  string x1;
  x1 = getString();
  int result=0;
  result = traceThis(x1);
  pushCInt(result);
}

static CWrapper wrappers[] = {cfunction_traceThis};

void init(){
  nglb(1,5);
  nglb(0,16);
  nglb(1,36);
  i=3;
  numberOfGlobals=&i;
}

 int code [] =
   {PUSHGLOBAL,3,EVAL,PRINT,END
  ,PUSHINT,1,PUSH,1,EVAL,ADD,UPDATE,1,POP,1,UNWIND
  ,PACK,2,0,PUSHCHAR,'i',PACK,3,2,PUSHCHAR,'h',PACK,3,2,PUSHGLOBAL,6,MKAP,PUSHGLOBAL,0,MKAP,UNWIND
   ,CCALL,0
   ,UNWIND  };

int main(int argc,char** argv){
   progArgsV=argv;
   progArgsC=argc;
   cWrappers=wrappers;
   cWrapperCount=1;
  initGM();
  init();
  eval();
  return(0);
}
)";

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> result;
  for (std::string word; in >> word;)
    result.push_back(word);
  return result;
}

} // namespace

TEST(Module, BuildsWithTheCCompilerAndRuns) {
  std::string dir = makeTempDir();
  writeText(dir + "/prog.c", moduleText);
  std::vector<std::string> build = {
      "cc", "-std=c17", "-Wall", "-Wextra", "-Werror", "-I", ZELK_BINARY_DIR "/include/zelk"};
  for (const std::string& flag : words(ZELK_MODULE_FLAGS))
    build.push_back(flag);
  for (const char* rest : {"-o", "prog", "prog.c", ZELK_BINARY_DIR "/lib/libruntime.a"})
    build.push_back(rest);
  Outcome compiled = runCommand(build, "", dir);
  ASSERT_EQ(compiled.status, 0) << compiled.err;
  Outcome run = runCommand({dir + "/prog"}, "", dir);
  EXPECT_EQ(run.out, "1");
  EXPECT_EQ(run.err, "Trace: hi\n");
  EXPECT_EQ(run.status, 0);
}

// The module zelkc writes for a program that applies a list function to a number: its case meets
// a number whose value is far past the table of constructor names. Under the sanitizers (the
// asan build) any read past the table or a node is reported.
TEST(Module, ACaseOnANumberFromAModuleOfAnIllTypedProgramStopsSafely) {
  const std::string zelkc = ZELK_BINARY_DIR "/bin/zelkc";
  if (!fileExists(zelkc))
    GTEST_SKIP() << "zelkc is not built in this tree";
  std::string dir = makeTempDir();
  writeText(dir + "/prog.zelk",
            "data List a = Nil | Cons a (List a);\n"
            "f x = len x; len xs = case xs of Nil -> 0; Cons y ys -> 1; main = f 12345");
  ASSERT_EQ(runCommand({zelkc, "prog"}, "", dir).status, 0);
  std::vector<std::string> build = {"cc", "-std=gnu17", "-w", "-I", ZELK_BINARY_DIR "/include/zelk"};
  for (const std::string& flag : words(ZELK_MODULE_FLAGS))
    build.push_back(flag);
  for (const char* rest : {"-o", "prog", "prog.c", ZELK_BINARY_DIR "/lib/libruntime.a"})
    build.push_back(rest);
  Outcome compiled = runCommand(build, "", dir);
  ASSERT_EQ(compiled.status, 0) << compiled.err;
  Outcome run = runCommand({dir + "/prog"}, "", dir);
  EXPECT_EQ(run.err.substr(0, run.err.find(" at pc: ")), "unmatched pattern 12345 <number>");
  EXPECT_EQ(run.out, "\n");
  EXPECT_EQ(run.status, 1);
}
