// The hint zelk adds to zelkc's parse errors: where the unread rest starts in the source.
#include "compiler/tool/parse_hint.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::tool {
namespace {

// A comment starts at the first `--` on a line, wherever it stands. In `x - 1 --- three` the lone
// minus stays and the cut falls at the first of the three dashes. String literals get no
// exception, so `"a--b"` loses its end and its closing quote.
TEST(StripComments, RemovesToTheEndOfTheLineAndKeepsTheNewline) {
  struct Case {
    std::string source, expected;
  };
  const Case cases[] = {
      {"a--b", "a"},
      {"f = 1; -- one\ng = 2", "f = 1; \ng = 2"},
      {"x - 1 --- three\n", "x - 1 \n"},
      {"s = \"a--b\"\n", "s = \"a\n"},
      {"-", "-"},
      {"--", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(stripComments(c.source), c.expected);
  }
}

TEST(ParseErrorHint, LocatesTheRestInTheSource) {
  struct Case {
    std::string source, err, hint;
  };
  // In the cases built on this prefix, the unread text follows it with comments already stripped,
  // then one more newline that ends the message. For `main = 1 -- done` plus two newlines the rest
  // is a blank and two newlines, so the message ends in three.
  const std::string rest = "Error: parse error: could not parse: ";
  // Positions count in the original source, comments included. The rest ` )` of the third line `
  // g = 2 )` is reported at column 9, the parenthesis, not at the blank before it. The explicit
  // length 18 keeps the NUL inside that source string; the text after it must not change the hint.
  const Case cases[] = {
      {"main = 1\n", rest + "\n\n",
       "p.zelk must end right after its last definition: remove the newline at the end of the "
       "file (from line 1, column 9)"},
      {"main = 1 -- done\n\n", rest + " \n\n\n",
       "p.zelk must end right after its last definition: remove the blank space and newlines at "
       "the end of the file (from line 1, column 9)"},
      {"main = 1;", rest + ";\n",
       "p.zelk, line 1, column 9: ';' separates definitions, the last definition has none after "
       "it"},
      {"f = 1;\ng = )", rest + ";\ng = )\n",
       "p.zelk, line 2, column 1: the definition that starts here could not be read"},
      {"-- intro\nf = 1; -- a comment\n  g = 2 )", rest + " )\n",
       "p.zelk, line 3, column 9: the compiler could not read the text from here on"},
      {"-- first\nmain = = 1 -- second", "Error: parse error: \nmain = = 1 \n",
       "p.zelk, line 2, column 1: the first definition could not be read"},
      {"", "Error: parse error: \n", "p.zelk holds no definition"},
      {std::string("main = 1\n\0ignored", 18), rest + "\n\n",
       "p.zelk must end right after its last definition: remove the newline at the end of the "
       "file (from line 1, column 9)"},
      // Not parse errors, or a rest that is not in the source: no hint.
      {"main = x", "Trace: writing interface\nError: not in environment: x!\n", ""},
      {"main = 1", rest + "something else\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(parseErrorHint(c.err, c.source, "p.zelk"), c.hint);
  }
}

} // namespace
} // namespace zelk::tool
