// The module writer: the exact module text, the file after a code generation failure, and
// modules that a C compiler accepts against the runtime's headers.
#include "compiler/driver.h"
#include "compiler/emit/module.h"
#include "compiler/frontend/grammar.h"
#include "compiler/frontend/group.h"
#include "compiler/largestack.h"
#include "compiler/passes.h"
#include "tests/codegen/tree_builders.h"
#include "tests/support/subprocess.h"

#include <climits>
#include <gtest/gtest.h>

namespace zelk {
namespace {

using test::alt;
using test::app;
using test::caseOf;
using test::cfun;
using test::chr;
using test::con;
using test::data;
using test::fun;
using test::num;
using test::op;
using test::var;

const std::string fixtures = ZELK_SOURCE_DIR "/tests/emit/fixtures/";

// Writes the module into a fresh directory and returns its exact bytes. It suits only programs
// that compile: writeModule ends the process on a failed lookup, so the failure tests below call
// it in a child process instead.
std::string writeAndRead(const Program& program) {
  const std::string path = test::makeTempDir() + "/prog.c";
  EXPECT_EQ(writeModule(path, constructorNames(program), program), path);
  return test::readText(path);
}

// The module text up to the constructor list, for expectations that spell out whole modules.
const std::string header = "#include \"constants.h\"\n#include \"gm.h\"\n"
                           "#include \"ccall.h\"\n#include <stdio.h>\n\n"
                           "int i;\n\n char* constructors [] = \n   {";
// These five come first in every module, in this order, and their position is the tag that PACK
// uses: True packs as 0 and Pair as 4. A program's own constructors follow them.
const std::string builtinConstructors =
    "\"True\"\n  ,\"False\"\n  ,\"Nil\"\n  ,\"Cons\"\n  ,\"Pair\"};\n\n\n";
const std::string moduleEnd = "  };\n\nint main(int argc,char** argv){\n   progArgsV=argv;\n"
                              "   progArgsC=argc;\n  initGM();\n  init();\n  eval();\n"
                              "  return(0);\n}\n";
// The start-up code takes five words, PUSHGLOBAL and its operand, EVAL, PRINT and END. This is why
// the first function is registered at address 5 in the tests below.
const std::string codeStart =
    "\n}\n\n int code [] =\n   {PUSHGLOBAL\n   ,FUNCTION_INDEX_main\n   ,EVAL\n   ,PRINT\n   ,END";

TEST(WriteModule, TheExampleProgram) {
  EXPECT_EQ(writeAndRead(test::exampleProgram()), test::readText(fixtures + "example.c"));
}

// Comparing with the same fixture as the hand-built tree shows that parsing and grouping this
// source lead to the same module.
TEST(WriteModule, TheExampleProgramFromItsSource) {
  ProgramResult parsed =
      parseProgram("data Colour = Red | Green;\ninc x = x + 1;\n"
                   "pick c = case c of Red -> 0; Green -> inc 41;\nmain = pick Green;\n"
                   "cfunction traceThis :: (string) -> int");
  ASSERT_TRUE(parsed.ok);
  // A successful parse may still leave text unread, so ok alone would not show that the last
  // declaration was taken in.
  ASSERT_EQ(parsed.rest, "");
  EXPECT_EQ(writeAndRead(groupDefinitions(std::move(parsed.definitions))),
            test::readText(fixtures + "example.c"));
}

TEST(WriteModule, WrapperWithTwoParameters) {
  Program program;
  program.functions.push_back(fun("main", {}, num(0)));
  program.cfunctions.push_back(cfun("cwriteF", {"string", "string"}, "string"));
  program.cfunctions.push_back(cfun("mix", {"int", "string", "int"}, "int"));
  const std::string text = writeAndRead(program);
  const std::string cwriteF = test::readText(fixtures + "cwriteF_wrapper.c");
  // Parameters are fetched in declaration order, and result goes to the C function as one more
  // argument, set to 0 beforehand. With three parameters there are two lines of only two spaces;
  // the wrapper with one parameter in the lookup failure test has none.
  const std::string mix = "void cfunction_mix(){\n"
                          "  int x1;\n  x1 = getInt();\n"
                          "  string x2;\n  x2 = getString();\n"
                          "  int x3;\n  x3 = getInt();\n"
                          "  \n  \n"
                          "  int result=0;\n  result = mix(x1,x2,x3,result);\n"
                          "  pushCInt(result);\n}\n";
  EXPECT_NE(text.find("\n\n\n\n" + cwriteF + "\n\nvoid cfunction_mix(){"), std::string::npos);
  EXPECT_NE(text.find("\n" + mix + "\n\n#define FUNCTION_INDEX_main 0\n"), std::string::npos);
  // The arguments are the parameter count and the code address. main starts at 5 and takes three
  // words, PUSHINT, 0 and UNWIND, which puts cwriteF at 8; its CCALL, operand and UNWIND take
  // three more, which puts mix at 11.
  EXPECT_NE(text.find("\n  nglb(0,5);\n  nglb(2,8);\n  nglb(3,11);\n  i=3;"), std::string::npos);
  EXPECT_NE(text.find("\n  ,PUSHINT,0\n  ,UNWIND\n   ,CCALL,(int)cfunction_cwriteF\n   ,UNWIND"
                      "\n   ,CCALL,(int)cfunction_mix\n   ,UNWIND  };"),
            std::string::npos);
}

TEST(WriteModule, OnlyMainWithoutDataTypesOrCFunctions) {
  Program program;
  program.functions.push_back(fun("main", {}, num(42)));
  // The whole text is compared, so the newlines that remain where the wrappers would stand are
  // part of the expectation.
  EXPECT_EQ(writeAndRead(program), header + builtinConstructors + "\n" +
                                       "\n#define FUNCTION_INDEX_main 0" + "\n\nvoid init(){\n" +
                                       "\n  nglb(0,5);" + "\n  i=1;\n  numberOfGlobals=&i;" +
                                       codeStart + "\n  ,PUSHINT,42\n  ,UNWIND" + moduleEnd);
}

TEST(WriteModule, TwoFunctionsOfOneNameAndRedeclaredBuiltins) {
  Program program;
  program.dataTypes.push_back(data("Bool", {"True", "False"}));
  program.functions.push_back(fun("main", {}, con("True")));
  program.functions.push_back(fun("main", {"x"}, var("x")));
  // Nothing is merged: both functions get a define, three apart, and a registration, and the
  // redeclared True and False are listed again after the builtins. True still packs with tag 0,
  // that of the first entry. The second main starts at 9 because PACK with its two operands and
  // UNWIND take four words after address 5.
  EXPECT_EQ(writeAndRead(program),
            header +
                "\"True\"\n  ,\"False\"\n  ,\"Nil\"\n  ,\"Cons\"\n  ,\"Pair\"\n  ,\"True\"\n"
                "  ,\"False\"};\n\n\n" +
                "\n" + "\n#define FUNCTION_INDEX_main 0\n#define FUNCTION_INDEX_main 3" +
                "\n\nvoid init(){\n" + "\n  nglb(0,5);\n  nglb(1,9);" +
                "\n  i=2;\n  numberOfGlobals=&i;" + codeStart + "\n  ,PACK,0,0\n  ,UNWIND" +
                "\n  ,PUSH,0\n  ,UPDATE,1\n  ,POP,1\n  ,UNWIND" + moduleEnd);
}

TEST(WriteModule, CharacterLiteralsAndNegativeNumbers) {
  Program program;
  program.functions.push_back(
      fun("main", {},
          con("Pair",
              {op(num(-7), "+", num(INT_MIN)),
               con("Pair",
                   {chr('\n'),
                    con("Pair",
                        {chr('\\'),
                         con("Pair",
                             {chr('\''),
                              con("Pair",
                                  {chr('\r'),
                                   con("Pair", {chr('\t'),
                                                con("Pair", {chr('"'), chr('\xe9')})})})})})})})));
  const std::string text = writeAndRead(program);
  // Arguments are pushed last first, so the expected text reads the nested pairs from the
  // innermost outwards: the byte 0xe9 comes first and -7 last. Newline, carriage return, backslash
  // and single quote are written as escapes, while the tab, the double quote and the byte above
  // 127 stand as they are.
  EXPECT_NE(text.find("\n  ,PUSHCHAR,'\xe9'\n  ,PUSHCHAR,'\"'\n  ,PACK,4,2\n  ,PUSHCHAR,'\t'\n"
                      "  ,PACK,4,2\n  ,PUSHCHAR,'\\r'\n  ,PACK,4,2\n  ,PUSHCHAR,'\\''\n"
                      "  ,PACK,4,2\n  ,PUSHCHAR,'\\\\'\n  ,PACK,4,2\n  ,PUSHCHAR,'\\n'\n"
                      "  ,PACK,4,2\n  ,PUSHINT,-2147483648\n  ,PUSHINT,-7\n  ,ADD\n  ,PACK,4,2\n"),
            std::string::npos)
      << text;
  // The carriage return may appear only as an escape, never as a raw byte anywhere in the module.
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

// The file after a failure holds everything up to the registration of the function whose code
// generation failed; the code array has not been started.
TEST(WriteModule, LookupFailureLeavesThePiecesWrittenBefore) {
  Program program;
  program.functions.push_back(fun("inc", {"x"}, op(var("x"), "+", num(1))));
  // y is not a parameter of f, so the failure falls between a function that compiles and one that
  // is not reached.
  program.functions.push_back(fun("f", {"x"}, app(var("inc"), var("y"))));
  program.functions.push_back(fun("main", {}, app(var("f"), num(1))));
  program.cfunctions.push_back(cfun("traceThis", {"string"}, "int"));
  const std::string path = test::makeTempDir() + "/prog.c";
  // The failure ends the process with status 1, so it has to happen in a child. The path is made
  // outside, so that this process can read the file the child leaves behind.
  test::Outcome outcome =
      test::runChild([&] { writeModule(path, constructorNames(program), program); });
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Error: not in environment: y!\n");
  EXPECT_EQ(outcome.out, "");
  // The code of inc takes 11 words, so f is registered at 5 + 11 = 16. That line is written before
  // the code of f is generated and therefore survives the failure, while main has its define but
  // no registration.
  EXPECT_EQ(test::readText(path),
            header + builtinConstructors + "\n" +
                "\nvoid cfunction_traceThis(){\n  string x1;\n  x1 = getString();\n  int "
                "result=0;\n  result = traceThis(x1,result);\n  pushCInt(result);\n}\n\n" +
                "\n#define FUNCTION_INDEX_inc 0\n#define FUNCTION_INDEX_f 3"
                "\n#define FUNCTION_INDEX_main 6\n#define FUNCTION_INDEX_traceThis 9" +
                "\n\nvoid init(){\n" + "\n  nglb(1,5);\n  nglb(1,16);");
}

TEST(WriteModule, FailureInTheFirstFunction) {
  Program program;
  program.functions.push_back(fun("main", {}, var("nothing")));
  const std::string path = test::makeTempDir() + "/prog.c";
  test::Outcome outcome =
      test::runChild([&] { writeModule(path, constructorNames(program), program); });
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Error: not in environment: nothing!\n");
  // Even the first function is registered before its code is tried, so its line at address 5 is
  // the last thing in the file.
  EXPECT_EQ(test::readText(path), header + builtinConstructors + "\n" +
                                      "\n#define FUNCTION_INDEX_main 0\n\nvoid init(){\n" +
                                      "\n  nglb(0,5);");
}

TEST(WriteModule, LargeProgramsFlushInPieces) {
  // Several megabytes of module: the buffer reaches the file many times over; the text is the
  // same as piece-by-piece writing gives, checked on its regular structure.
  Program program;
  const int count = 30000;
  // Each body adds a different number, so a piece that was lost, repeated or misplaced would
  // change the text checked below.
  for (int k = 0; k < count; ++k)
    program.functions.push_back(fun("f" + std::to_string(k), {"x"}, op(var("x"), "+", num(k))));
  program.functions.push_back(fun("main", {}, app(var("f7"), num(1))));
  const std::string text = writeAndRead(program);
  // Each f is PUSHINT k, PUSH 1, EVAL, ADD, UPDATE 1, POP 1, UNWIND: 11 words.
  EXPECT_NE(text.find("\n#define FUNCTION_INDEX_f29999 89997\n#define FUNCTION_INDEX_main 90000\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n  nglb(1,5);\n  nglb(1,16);\n"), std::string::npos);
  // With 11 words for each function after the five of the start-up code, f29999 starts at 5 + 11 *
  // 29999 = 329994 and main 11 words later, at 330005. The 30000 functions and main make 30001
  // globals.
  EXPECT_NE(text.find("\n  nglb(1,329994);\n  nglb(0,330005);\n  i=30001;"), std::string::npos);
  // The last two functions and the end of the module have to follow one another without a gap,
  // which shows that the final part of the buffer was written out too.
  EXPECT_NE(text.find("\n  ,PUSHINT,29999\n  ,PUSH,1\n  ,EVAL\n  ,ADD\n  ,UPDATE,1\n  ,POP,1\n"
                      "  ,UNWIND\n  ,PUSHINT,1\n  ,PUSHGLOBAL,FUNCTION_INDEX_f7\n  ,MKAP\n"
                      "  ,UNWIND" +
                      moduleEnd),
            std::string::npos);
}

// Compiles a module as C against the runtime's headers; returns the compiler's outcome.
test::Outcome compileAsC(const std::string& module, const std::vector<std::string>& extra) {
  // The -c option stops after compiling: the module needs the runtime's headers but is not linked
  // here, so its C functions need no definitions.
  std::vector<std::string> argv{
      "cc", "-std=gnu17", "-Wall", "-Wextra", "-c", "-I", ZELK_SOURCE_DIR "/runtime"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(module);
  argv.push_back("-o");
  argv.push_back(module + ".o");
  return test::runCommand(argv);
}

// A megabyte literal in the optimised build; a tenth of it under the sanitizers, which take ten
// times as long: the module's size and FNV-1a hash for each.
#if defined(__SANITIZE_ADDRESS__)
constexpr int literalRepeats = 5000;
constexpr std::size_t literalModuleSize = 1985722;
constexpr std::uint64_t literalModuleHash = 0x11d5eb8564689bbcu;
#else
constexpr int literalRepeats = 50000;
// A repeat of the pattern adds 397 bytes and the rest of the module takes 722: 722 + 397 * 50000 =
// 19850722, and 722 + 397 * 5000 = 1985722 under the sanitizers. A change to the pattern, the
// source around it or the module format calls for new sizes and hashes in both branches.
constexpr std::size_t literalModuleSize = 19850722;
constexpr std::uint64_t literalModuleHash = 0xd7684cf4eaf0d224u;
#endif

TEST(ModuleText, ALongStringLiteralIsWrittenExactlyAsBefore) {
  // Characters, escapes, a carriage return, bytes above 127 and a comment inside the string,
  // over and over; the module's size and hash are those of the recursive code generator that
  // came before the chains.
  const std::string pattern = "aZq\\n\\t\\\"\\\\ '9\r\xc3\xa9--x\n";
  std::string body;
  for (int k = 0; k < literalRepeats; ++k)
    body += pattern;
  const std::string source =
      "data List a = Nil | Cons a (List a);\ng = [\"ab\", \"\", \"c\"];\nmain = \"" + body + "\"";
  std::string text;
  // The program lives and is released inside the lambda, on the large stack; only the text leaves
  // it. A failed assertion in there returns from the lambda alone, after which text is empty and
  // the size check fails as well.
  runWithLargeStack(stackBytesForSource(source.size()), [&] {
    Result<Program> program = readProgram(source);
    ASSERT_TRUE(program.ok());
    const ProgramCode compilation = compileProgram(program.value());
    ASSERT_FALSE(compilation.failure.has_value());
    text = moduleText(program.value(), compilation);
  });
  // FNV-1a takes in a byte with exclusive or before it multiplies, and relies on unsigned 64-bit
  // wrap-around. The cast matters for bytes above 127: where char is signed they would otherwise
  // be sign-extended and change the upper bits of the hash.
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : text)
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  EXPECT_EQ(text.size(), literalModuleSize);
  EXPECT_EQ(hash, literalModuleHash);
}

TEST(WriteModuleAsC, ModuleWithoutCFunctionsCompilesCleanly) {
  Program program;
  program.dataTypes.push_back(data("List", {"Nil", "Cons"}));
  program.functions.push_back(
      fun("len", {"l"},
          caseOf(var("l"), {alt("Nil", {}, num(0)),
                            alt("Cons", {"h", "t"}, op(num(1), "+", app(var("len"), var("t"))))})));
  // The string literal brings in the characters that need care in C character constants, and
  // INT_MIN the literal -2147483648, so that none of them may cause a warning.
  program.functions.push_back(
      fun("main", {},
          op(app(var("len"), test::str("a\n\\'\r\t\"")), "-", op(num(INT_MIN), "+", num(-1)))));
  const std::string path = test::makeTempDir() + "/prog.c";
  writeModule(path, constructorNames(program), program);
  // With -Werror any warning fails the compilation, so the status alone covers the warnings of
  // -Wall and -Wextra.
  test::Outcome outcome = compileAsC(path, {"-Werror"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
}

TEST(WriteModuleAsC, TheExampleCompilesWithAWrapperTable) {
  // On a 64-bit target a wrapper's address is no constant int: as the build of a module does,
  // a function-like macro renames the wrapper's definition and an enum constant of the same
  // name stands for its index.
  const std::string dir = test::makeTempDir();
  const std::string path = dir + "/example.c";
  const Program program = test::exampleProgram();
  writeModule(path, constructorNames(program), program);
  // The macro applies only where the name is followed by a parenthesis, as in the wrapper's
  // definition. In the code array the name stands alone after (int), so it is the enum constant 0
  // there. The empty parameter list of traceThis leaves its arguments unspecified in this C
  // standard, so the wrapper's call with the extra result argument is accepted.
  test::writeText(dir + "/wrappers.h", "#define cfunction_traceThis() zelkWrapper_traceThis()\n"
                                       "enum { cfunction_traceThis = 0 };\n"
                                       "int traceThis();\n");
  // The -include option reads wrappers.h before the first line of the module, so the macro and the
  // constant exist before the wrapper is defined and the code array uses it.
  test::Outcome outcome = compileAsC(path, {"-Werror", "-include", dir + "/wrappers.h"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
}

} // namespace
} // namespace zelk
