// The REPL's commands and definitions through its standard input: what each shows, that a later
// definition replaces an earlier one, and that an error, whether found by the compiler or met at
// run time, is shown with its place and leaves the session as it was.
#include "tests/repl/repl_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace zelk::test {
namespace {

// Types whole sessions into zelk-repl and compares what comes back on its two streams: results on
// standard output, load notices and errors on standard error. A test writes its program into a new
// directory, runs the REPL there so that relative names resolve, and hands over its lines in one
// batch, so an expected output is the sum of the successive answers. The reload case instead holds
// a conversation through pipes, because a file has to change between two lines. This default
// program counts as 7 definitions, the three prelude types and four functions, which is the number
// the load notices show.
const std::string program = preludeTypes + R"(length xs = case xs of
  Nil -> 0;
  Cons y ys -> 1 + (length ys);
map f xs = case xs of Nil -> Nil; Cons y ys -> Cons (f y) (map f ys);
double x = x * 2;
main = length "abc")";

// The file is named prog.zelk whatever the text, and a call makes its own directory, so tests
// cannot see each other's files. The caller passes the returned path on as the REPL's working
// directory.
std::string writeProgram(const std::string& text = program) {
  std::string dir = makeTempDir();
  writeText(dir + "/prog.zelk", text);
  return dir;
}

TEST(ReplSession, TypeAndBrowseShowReadableTypes) {
  std::string dir = writeProgram();
  Outcome run = runRepl({"prog.zelk"}, {":type map", ":t length", ":type (1, \"a\")",
                                        ":type map double", ":browse"},
                        dir);
  EXPECT_EQ(run.out, "map :: (a -> b) -> List a -> List b\n"
                     "length :: List a -> Int\n"
                     "(1, \"a\") :: Pair Int (List Char)\n"
                     "map double :: List Int -> List Int\n"
                     "data List a = Nil | Cons a (List a)\n"
                     "data Bool = True | False\n"
                     "data Pair a b = Pair a b\n"
                     "length :: List a -> Int\n"
                     "map :: (a -> b) -> List a -> List b\n"
                     "double :: Int -> Int\n"
                     "main :: Int\n");
  EXPECT_EQ(run.status, 0);
}

// A function that uses a later one has the type that holds, whether it is shown or used; a file
// whose types do not hold is refused at the use.
TEST(ReplSession, TypesHoldWhateverTheOrderOfTheDefinitions) {
  std::string dir = writeProgram(preludeTypes + "twice x = inc (inc x);\ninc n = n + 1;\nuse = twice 3");
  Outcome run = runRepl({"prog.zelk"}, {":type twice", ":browse", "bad = twice Nil", "use"}, dir);
  EXPECT_EQ(run.out, "twice :: Int -> Int\n"
                     "data List a = Nil | Cons a (List a)\n"
                     "data Bool = True | False\n"
                     "data Pair a b = Pair a b\n"
                     "twice :: Int -> Int\ninc :: Int -> Int\nuse :: Int\n5\n");
  EXPECT_EQ(run.err, "Loaded prog.zelk (6 definitions)\n"
                     "<prompt>:1:13: error: this argument is a List a, but `twice` needs an Int\n"
                     "    1 | bad = twice Nil\n"
                     "      |             ^~~\n"
                     "hint: this depends on `twice`, which uses `inc`, defined later at line 5\n");
  // As zelk build says it, with the lines of the file.
  dir = writeProgram(preludeTypes + "f x =\n  g x;\n\ng y = y + 1;\nmain = f Nil");
  run = runRepl({"prog.zelk"}, {}, dir);
  EXPECT_EQ(run.err, "prog.zelk:8:10: error: this argument is a List a, but `f` needs an Int\n"
                     "    8 | main = f Nil\n"
                     "      |          ^~~\n"
                     "hint: this depends on `f`, which uses `g`, defined later at line 7\n"
                     "Nothing is loaded\n");
  // A file defines each function and constructor once (the prompt replaces).
  dir = writeProgram(preludeTypes + "data T = A | B;\ndata U = A;\nmain = 1");
  run = runRepl({"prog.zelk"}, {}, dir);
  EXPECT_EQ(run.err.rfind("prog.zelk:5:10: error: constructor `A` is defined twice\n", 0), 0u)
      << run.err;
  EXPECT_NE(run.err.find("prog.zelk:4:10: note: the first definition of `A`"), std::string::npos);
}

TEST(ReplSession, DefinitionsJoinAndReplace) {
  std::string dir = writeProgram();
  Outcome run = runRepl({"prog.zelk"},
                        {"triple x = x * 3", "triple 5", "double x = x * 20", "double 2",
                         "map double [1, 2]", "data Shape = Circle (Int) | Square (Int)",
                         "area s = case s of Circle r -> 3 * (r * r); Square a -> a * a",
                         "map area [Circle 1, Square 2]", "data Shape = Dot",
                         "area s = 0; size t = 1", "data Shape = Dot", "[area Dot, size 'x']",
                         ":browse"},
                        dir);
  EXPECT_EQ(run.out, "15\n40\n[20, 40]\n[3, 4]\n[0, 1]\n"
                     "data List a = Nil | Cons a (List a)\n"
                     "data Bool = True | False\n"
                     "data Pair a b = Pair a b\n"
                     "length :: List a -> Int\n"
                     "map :: (a -> b) -> List a -> List b\n"
                     "double :: Int -> Int\n"
                     "main :: Int\n"
                     "triple :: Int -> Int\n"
                     "data Shape = Dot\n"
                     "area :: a -> Int\n"
                     "size :: a -> Int\n");
  // Replacing Shape while area still uses Circle is refused.
  EXPECT_EQ(run.err, "Loaded prog.zelk (7 definitions)\n"
                     "<prompt>:1:20: error: constructor `Circle` is not declared\n"
                     "    1 | area s = case s of Circle r -> 3 * (r * r); Square a -> a * a\n"
                     "      |                    ^~~~~~\n"
                     "hint: declare it in a data type: `data T = Circle | ...;`\n");
}

// :info says what a name is and where it is defined: the file, the prompt, the prelude.
TEST(ReplSession, InfoSaysWhatANameIsAndWhereItIsDefined) {
  std::string dir = writeProgram();
  Outcome run = runRepl({"prog.zelk"},
                        {"triple x = x * 3", ":info double", ":i Cons", ":info triple",
                         ":info takeWhile", ":info nothing", ":info 3", ":browse"},
                        dir);
  const std::string own = "double :: Int -> Int\n  -- defined at prog.zelk:8:1\n"
                          "data List a = Nil | Cons a (List a)\n  -- defined at prog.zelk:1:1\n"
                          "triple :: Int -> Int\n  -- defined at <prompt>:1:1\n";
  ASSERT_EQ(run.out.substr(0, own.size()), own);
  // The prelude's place is where this build keeps it.
  const std::string rest = run.out.substr(own.size());
  EXPECT_EQ(rest.rfind("takeWhile :: (a -> Bool) -> List a -> List a\n  -- defined at ", 0), 0u)
      << rest;
  EXPECT_NE(rest.find("prelude.zelk:"), std::string::npos) << rest;
  // :browse lists the user's definitions, and only counts the prelude's that came in.
  EXPECT_NE(rest.find("\ntriple :: Int -> Int\n-- and 1 definition of the prelude in use (:info "
                      "NAME shows one)\n"),
            std::string::npos)
      << rest;
  EXPECT_NE(run.err.find("<prompt>:1:1: error: `nothing` is not defined"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("Error: :info needs the name of a function, a constructor or a data type"),
            std::string::npos)
      << run.err;
}

// An input left unfinished when the input ends is handled as it stands, not dropped in silence.
TEST(ReplSession, AnUnfinishedInputAtTheEndIsHandled) {
  for (const char* last : {"f x =", "\"abc", "1 +"}) {
    Outcome run = runRepl({}, {last}, makeTempDir());
    EXPECT_NE(run.err.find("<prompt>:1:"), std::string::npos) << last << ": " << run.err;
    EXPECT_EQ(run.status, 0);
  }
}

// `let` at the prompt, the habit of other sessions, defines what follows it, placed as typed; a
// `let ... in` is still the error of a local definition.
TEST(ReplSession, LetDefinesAsInOtherSessions) {
  std::string dir = writeProgram();
  Outcome run = runRepl({"prog.zelk"},
                        {"let x = 5", "x * 2", "let sq n = n * n", "sq 3", "let y = z + 1",
                         "let f n = n + 1 in f 2"},
                        dir);
  EXPECT_EQ(run.out, "10\n9\n");
  EXPECT_EQ(run.err, "Loaded prog.zelk (7 definitions)\n"
                     "<prompt>:1:9: error: `z` is not defined\n"
                     "    1 | let y = z + 1\n"
                     "      |         ^\n"
                     "hint: did you mean `x`?\n"
                     "<prompt>:1:17: error: Zelk has no local definitions (`let ... in`)\n"
                     "    1 | let f n = n + 1 in f 2\n"
                     "      |                 ^~\n"
                     "hint: define a top-level function and pass it the values it needs as "
                     "arguments\n");
}

// An error in a definition or an expression is shown with its place, in the words zelk build
// uses, and changes nothing. (An unfinished line waits for the next; an empty one ends it.)
TEST(ReplSession, ErrorsAreLocatedAndChangeNothing) {
  std::string dir = writeProgram();
  Outcome run = runRepl({"prog.zelk"},
                        {"double x = x +", "", "double x = y", "double x = x + True", "double 4",
                         "length 3", "doubel 1", "(1, 2", "", ":type 1 +", ":type 1 + True",
                         "x == y", "double 5"},
                        dir);
  EXPECT_EQ(run.out, "8\n10\n");
  const std::vector<std::string> expected = {
      "Loaded prog.zelk (7 definitions)\n",
      "<prompt>:1:15: error: expected an operand after `+`, found the end of the line\n"
      "    1 | double x = x +\n"
      "      |               ^\n",
      "<prompt>:1:12: error: `y` is not defined\n"
      "    1 | double x = y\n"
      "      |            ^\n"
      "hint: did you mean `x`?\n",
      "<prompt>:1:16: error: this operand is a Bool, but `+` needs an Int\n"
      "    1 | double x = x + True\n"
      "      |                ^~~~\n",
      "<prompt>:1:8: error: this argument is an Int, but `length` needs a List a\n"
      "    1 | length 3\n"
      "      |        ^\n"
      "<prompt>:1:1: error: `doubel` is not defined\n"
      "    1 | doubel 1\n"
      "      | ^~~~~~\n"
      "hint: did you mean `double`?\n",
      "<prompt>:1:6: error: expected `)`, found the end of the line\n"
      "    1 | (1, 2\n"
      "      |      ^\n"
      "<prompt>:1:4: error: expected an operand after `+`, found the end of the line\n"
      "    1 | 1 +\n"
      "      |    ^\n",
      "<prompt>:1:5: error: this operand is a Bool, but `+` needs an Int\n"
      "    1 | 1 + True\n"
      "      |     ^~~~\n",
      "<prompt>:1:3: error: Zelk's equality is `=`, not `==`\n"
      "    1 | x == y\n"
      "      |   ^~\n"
      "hint: write `a = b`: it gives `True` or `False`\n",
  };
  std::size_t at = 0;
  for (const std::string& piece : expected) {
    std::size_t found = run.err.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing \"" << piece << "\" in\n" << run.err;
    at = found + piece.size();
  }
  EXPECT_EQ(at, run.err.size()) << run.err;
}

// Every kind of runtime failure shows its message and place; the next evaluation works.
TEST(ReplSession, RuntimeFailuresLeaveTheReplWorking) {
  std::string dir = writeProgram(preludeTypes + R"(cfunction cabort :: (string) -> string;
cfunction traceThis :: (string) -> int;
head xs = case xs of Cons y ys -> y;
length xs = case xs of Nil -> 0; Cons y ys -> 1 + (length ys);
deep n = 1 + (deep (n + 1));
grow xs = grow (Cons 1 xs);
keep n xs = case n = 0 of True -> xs; False -> keep (n - 1) (Cons n xs);
traced n = case (traceThis "here") = 0 of True -> n;
stop x = cabort "no more")");
  // An exhausted heap needs the memory limit, which the sanitizer build cannot set.
  std::vector<std::string> lines{"head []", "1", "10 / (5 - 5)", "2", "stop 1", "3",
                                 "deep 0", "4", ":set memory 64"};
  if (!replSanitized) lines.insert(lines.end(), {"length (keep 100000000 Nil)"});
  lines.insert(lines.end(), {"5", "traced 6", "length (keep 3000 Nil)"});
  Outcome run = runRepl({"prog.zelk"}, lines, dir);
  EXPECT_EQ(run.out, "1\n2\n3\n4\n5\n6\n3000\n") << "no blank line before a failure's message";
  std::vector<std::string> expected = {
      "unmatched pattern 2 Nil at pc: ",
      "  in function head, defined at prog.zelk:6:1\n",
      "Error: division by zero at pc: ",
      "  in the expression at <prompt>:1:1\n",
      "Error: no more\n",
      "  in C function cabort\n",
      "Error: stack overflow",
      "  in function deep, defined at prog.zelk:8:1\n",
      "Error: cannot allocate a heap of",
      "  in function keep, defined at prog.zelk:10:1\n",
      "Trace: here\n",
  };
  if (replSanitized) expected.erase(expected.begin() + 8, expected.begin() + 10);
  std::size_t at = 0;
  for (const std::string& piece : expected) {
    std::size_t found = run.err.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing \"" << piece << "\" in\n" << run.err;
    at = found + piece.size();
  }
  EXPECT_EQ(run.err.find("gc: "), std::string::npos) << "collector lines without :set gc on";
  EXPECT_EQ(run.status, 0);

  Outcome shown = runRepl({"prog.zelk"}, {":set gc on", "length (keep 3000 Nil)"}, dir);
  EXPECT_EQ(shown.out, "3000\n");
  EXPECT_NE(shown.err.find("\ngc: old heap "), std::string::npos) << shown.err;
}

TEST(ReplSession, LoadReloadAndChangedFiles) {
  std::string dir = writeProgram();
  writeText(dir + "/other.zelk", preludeTypes + "answer = 42");
  Outcome run = runRepl({}, {"1 + 1", ":load other.zelk", "answer", "double 1", ":load prog.zelk",
                             "double 1", "answer", ":load missing.zelk", "double 2", ":reload",
                             "double 3"},
                        dir);
  EXPECT_EQ(run.out, "2\n42\n2\n4\n6\n");
  EXPECT_NE(run.err.find("Loaded other.zelk (4 definitions)\n"), std::string::npos);
  EXPECT_NE(run.err.find("<prompt>:1:1: error: `double` is not defined\n"), std::string::npos);
  EXPECT_NE(run.err.find("<prompt>:1:1: error: `answer` is not defined\n"), std::string::npos);
  EXPECT_NE(run.err.find("Error: cannot read file \"missing.zelk\""), std::string::npos);
  EXPECT_NE(run.err.find("\nStill loaded: prog.zelk as it was loaded (7 definitions)\n"), std::string::npos)
      << "a failed load says what stays";

  // A file that does not parse is shown with zelk's located message and loads nothing.
  writeText(dir + "/broken.zelk", "double x = x * 2;\nf x = case x of");
  Outcome broken = runRepl({"broken.zelk"}, {"1 + 1"}, dir);
  EXPECT_EQ(broken.out, "2\n");
  EXPECT_EQ(broken.err.rfind("broken.zelk:2:", 0), 0u) << broken.err;
  EXPECT_NE(broken.err.find("error: "), std::string::npos) << broken.err;
  EXPECT_NE(broken.err.find("\nNothing is loaded\n"), std::string::npos)
      << broken.err;

  // A file changed between two lines is loaded again before the second; as with :reload, the
  // definitions typed at the prompt go, and it says which.
  {
    ReplProcess repl({"prog.zelk"}, dir);
    repl.send("triple x = x * 3");
    repl.send("double x = 0");
    EXPECT_EQ(repl.ask("double 1"), "0");
    std::string text = readText(dir + "/prog.zelk");
    text.replace(text.find("x * 2"), 5, "x * 7");
    writeText(dir + "/prog.zelk", text + " ");
    EXPECT_EQ(repl.ask("double 1"), "7");
    repl.send("triple 1");
    EXPECT_EQ(repl.ask("double 2"), "14");
  }
  EXPECT_EQ(readText(dir + "/repl.err"), "Loaded prog.zelk (7 definitions)\n"
                                         "Reloading prog.zelk: it changed since it was loaded\n"
                                         "Loaded prog.zelk (7 definitions)\n"
                                         "The definitions typed at the prompt are gone: double, triple\n"
                                         "<prompt>:1:1: error: `triple` is not defined\n"
                                         "    1 | triple 1\n"
                                         "      | ^~~~~~\n");
}

TEST(ReplSession, HelpQuitAndUnknownCommands) {
  // The 1 after :quit is there to be ignored, and the two bad commands before it must not end the
  // session or alter its exit status.
  Outcome run = runRepl({}, {":help", ":frobnicate", ":set bound x", ":quit", "1"});
  EXPECT_NE(run.out.find(":type EXPR"), std::string::npos);
  EXPECT_EQ(run.out.find("\n1\n"), std::string::npos) << "nothing runs after :quit";
  EXPECT_NE(run.err.find("Error: unknown command :frobnicate (:help lists the commands)\n"),
            std::string::npos);
  EXPECT_NE(run.err.find("Error: :set bound needs a number"), std::string::npos);
  EXPECT_EQ(run.status, 0);
}

// The program's own C functions are built once and called like the built-in ones.
TEST(ReplSession, ProgramsCFunctionsAreBuiltAndLoaded) {
  std::string dir = writeProgram(preludeTypes + R"(cfunction twice :: (int) -> int;
cfunction greet :: (string) -> string;
cfunction cwriteF :: (string, string) -> string;
cfunction creadF :: (string) -> string;
both n = (twice n, greet "you"))");
  // In greet, the 7 extra bytes hold "hello " and the terminating zero: for "you" that is 3 + 7 =
  // 10 bytes.
  writeText(dir + "/mine.c", "#include <stdlib.h>\n#include <string.h>\n"
                             "int twice(int n) { return 2 * n; }\n"
                             "char* greet(char* s) { char* r = malloc(strlen(s) + 7);"
                             " strcpy(r, \"hello \"); strcat(r, s); return r; }\n");
  // cwriteF and creadF are not in mine.c, so built-in and own functions are mixed in one program.
  // The nested call reads the file named by the result of cwriteF, which makes the write happen
  // before the read.
  Outcome run = runRepl({"prog.zelk", "mine.c"},
                        {"both 21", "creadF (cwriteF \"f.txt\" \"saved\")", "twice 4"}, dir);
  EXPECT_EQ(run.out, "(42, \"hello you\")\n\"saved\"\n8\n") << run.err;
}

} // namespace
} // namespace zelk::test
