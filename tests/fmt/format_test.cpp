// The formatter's layout: one table of sources and the text each becomes, the sources it
// refuses, and over every example and corpus program that parses, that a second formatting
// changes nothing and that the compiler writes the same interface and module as before.
#include "compiler/fmt/format.h"
#include "compiler/passes.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zelk {
namespace {

// The text passed to formatSource and the exact text expected back; what only names the case in
// failure messages.
struct LayoutCase {
  const char* what;
  std::string source;
  std::string formatted;
};

// Each source here has to parse, as a refused one ends the test. The expected texts end with their
// last token or comment, without a newline behind it, so a case that ends in "\n" in the source
// loses it.
const std::vector<LayoutCase> layoutCases = {
    {"one definition a line, one blank between tokens",
     "data  List a=Nil|Cons a(List a);f x y=x;g=f  1 2",
     "data List a = Nil | Cons a (List a);\nf x y = x;\ng = f 1 2"},
    {"brackets, commas and C function types",
     "cfunction cwriteF::( string ,string )->string;f=[ [1],[ ] ,( 1,'a' ) ]",
     "cfunction cwriteF :: (string, string) -> string;\nf = [[1], [], (1, 'a')]"},
    {"each alternative on its line, nested cases one level further in",
     "f x y = case x of A -> case y of B -> 1; D -> 2;g = 3",
     "f x y = case x of\n  A -> case y of\n    B -> 1;\n    D -> 2;\ng = 3"},
    {"a parenthesised case in an argument, one level further in than its line",
     "f n = g (case n = 0 of True -> 1; False -> n) n;\nh = case k of A -> g (case m of B -> 1) 2",
     "f n = g (case n = 0 of\n  True -> 1;\n  False -> n) n;\nh = case k of\n  A -> g (case m "
     "of\n    B -> 1) 2"},
    {"tokens written together stay whole and come apart where the grammar reads two",
     "f = case(x)of A->x<=y;g = 1x;database = 2",
     "f = case (x) of\n  A -> x <= y;\ng = 1 x;\ndatabase = 2"},
    {"comments behind code stay behind it, one on its own line is indented like what follows",
     "-- head\nf x = case x of -- why\n      -- the empty one\n A -> 1; -- one\n B -> 2 -- two",
     "-- head\nf x = case x of -- why\n  -- the empty one\n  A -> 1; -- one\n  B -> 2 -- two"},
    {"a comment inside an expression breaks the line, which goes on further in",
     "main = f -- the function\n   -- and its argument\n   x",
     "main = f -- the function\n  -- and its argument\n  x"},
    {"a `;`, `,` or closing bracket behind a comment moves in front of it, onto its line",
     "f x = x + 1 -- add one\n; g = [1 -- one\n , 2 -- two\n ]",
     "f x = x + 1; -- add one\ng = [1, -- one\n  2] -- two"},
    {"one blank line between definitions stays, more become one, none comes inside one",
     "f = 1;\n\n\n-- g\n\ng = case x of\n\n A -> 1;\nh = 2",
     "f = 1;\n\n-- g\n\ng = case x of\n  A -> 1;\nh = 2"},
    {"a string literal keeps its bytes, a comment inside it and a newline included",
     "main = \"a b\\n  c--not a comment\nd\"  ;  g = '-'",
     "main = \"a b\\n  c--not a comment\nd\";\ng = '-'"},
    {"comments behind the last definition stay, and the text ends with the last of them",
     "main = 1 -- one\n\n -- two\n", "main = 1 -- one\n\n-- two"},
    {"the blank end of a comment goes, a carriage return in it too",
     "f = 1; -- one\r  \nmain = f", "f = 1; -- one\nmain = f"},
    {"as an editor saves it: CRLF and the blank space at the end",
     "f = 1;\r\nmain = f\r\n\r\n", "f = 1;\nmain = f"},
    {"a literal that holds a carriage return before a newline keeps the one more it was written "
     "with, so that it reads the same again",
     "i=\"\r\r\n\"", "i = \"\r\r\n\""},
};

TEST(FormatTest, LaysOutEachCase) {
  for (const LayoutCase& c : layoutCases) {
    const std::optional<std::string> formatted = formatSource(c.source);
    // The dereference below needs a value, so a refused source ends the test here and the cases
    // behind it do not run.
    ASSERT_TRUE(formatted) << c.what;
    EXPECT_EQ(*formatted, c.formatted) << c.what;
    // Compared with the formatter's own output, not with the expected text, so stability is
    // checked even where the layout is wrong. Both sides are optionals: refusing its own output
    // fails as well.
    EXPECT_EQ(formatSource(*formatted), formatted) << "formatted again: " << c.what;
  }
}

TEST(FormatTest, RefusesWhatDoesNotParse) {
  // Definitions are separated by `;`, not ended by it, so a `;` with nothing behind it is refused.
  // So are a text without a definition and a carriage return in the middle of a line.
  for (const char* source : {"main = 1;", "main = (1", "f = \"open", "", "-- only",
                             "f = 1; g = ", "main = 1 \r 2"})
    EXPECT_FALSE(formatSource(source)) << source;
  // The length 9 counts the NUL behind the eight characters of `main = 1`. Without it the string
  // would end at the NUL and hold a program that parses.
  EXPECT_FALSE(formatSource(std::string("main = 1\0", 9)));
}

// A literal nests one node per character: formatting walks it without recursion.
TEST(FormatTest, ALongLiteralStaysAsItIs) {
  // Written in the final layout already, so the source is its own expected text.
  const std::string source = "data List a = Nil | Cons a (List a);\nmain = \"" + std::string(200000, 'a') + "\"";
  EXPECT_EQ(formatSource(source), source);
}

// What zelkc writes for a source: its interface lines and its module, or its error.
std::string compilerOutput(const std::string& source) {
  // Each stage runs only if the one before it succeeded: a text that cannot be read gives just its
  // message, and compileProgram is reached only when inference reports no failure.
  const Result<Program> program = readProgram(source);
  if (!program.ok()) return "error: " + program.failure().message;
  const Inference inference = inferTypes(program.value());
  std::string output;
  // Added before the failure is looked at, so for a program with a type error the interface lines
  // found up to then are compared too.
  for (const std::string& line : inference.interfaceLines) output += line;
  if (inference.failure) return output + "error: " + inference.failure->message;
  return output + moduleText(program.value(), compileProgram(program.value()));
}

TEST(FormatTest, ProgramsStayTheSameAndFormatOnce) {
  namespace fs = std::filesystem;
  std::vector<fs::path> sources;
  // The iterator does not enter subdirectories, and its order is unspecified, which is harmless
  // because each file is checked by itself.
  for (const char* dir : {"/examples", "/tests/fuzz/corpus/programs"})
    for (const fs::directory_entry& entry : fs::directory_iterator(ZELK_SOURCE_DIR + std::string(dir)))
      if (entry.path().extension() == ".zelk") sources.push_back(entry.path());
  std::size_t formattedCount = 0;
  for (const fs::path& path : sources) {
    const std::string source = test::readText(path.string());
    const std::optional<std::string> formatted = formatSource(source);
    // A file the formatter refuses is skipped, not failed; the count below keeps that from hiding
    // a formatter that refuses too much.
    if (!formatted) continue;
    ++formattedCount;
    EXPECT_EQ(formatSource(*formatted), formatted) << path;
    // readProgram may reject a text that formatSource accepts, and then there is no output to
    // preserve. A program that reads but has a type error is still compared, by its interface
    // lines and message.
    if (readProgram(source).ok()) {
      EXPECT_EQ(compilerOutput(*formatted), compilerOutput(source)) << path;
    }
  }
  // Without this floor the test would pass with nothing checked, for instance if every file were
  // refused.
  EXPECT_GE(formattedCount, 30u);
}

} // namespace
} // namespace zelk
