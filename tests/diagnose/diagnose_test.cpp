// The table of mistakes: for each, the first diagnostic's place, message and hint.
#include "compiler/diagnose/diagnose.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

// "LINE:COL: severity: message" of every diagnostic, one a line, with "  hint: ..." lines.
std::string summary(const std::string& source) {
  std::string out;
  for (const Diagnostic& d : diagnoseSource(source)) {
    const LineColumn place = lineColumn(source, d.span.begin);
    out += std::to_string(place.line) + ":" + std::to_string(place.column) + ": " +
           (d.severity == Severity::error     ? "error"
            : d.severity == Severity::warning ? "warning"
                                              : "note") +
           ": " + d.message + "\n";
    if (!d.hint.empty()) out += "  hint: " + d.hint + "\n";
  }
  return out;
}

struct Case {
  std::string source, expected;
};

void checkTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(summary(c.source), c.expected);
  }
}

const std::string list = "data List a = Nil | Cons a (List a);\n";

TEST(DiagnoseSource, ParseErrorsAtTheFurthestPoint) {
  checkTable({
      {list + "length xs = case xs of\n  Nil 0;\n  Cons y ys -> 1 + (length ys);\nmain = 1",
       "3:7: error: expected `->` after the pattern, found `0`\n"
       "  hint: an alternative is a constructor, a name for each of its fields, `->` and an "
       "expression\n"},
      {"data T = B Int;\nmain = 1",
       "1:12: error: a field type must be an atom\n"
       "  hint: write a type name in parentheses: `(Int)`\n"},
      {"data T = B (Int -> Int);\nmain = 1",
       "1:17: error: the parts of a function type must be atoms\n"
       "  hint: parenthesise each part: `((Int) -> (Int))`\n"},
      {"main = \"ab\\qc\"", "1:11: error: unknown escape `\\q` in a literal\n"
                            "  hint: the escapes are `\\n`, `\\t`, `\\\"` and `\\\\`\n"},
      {"main = '\\q'", "1:9: error: unknown escape `\\q` in a literal\n"
                       "  hint: the escapes are `\\n`, `\\t`, `\\\"` and `\\\\`\n"},
      {"f = 1;\nmain = \"abc", "2:8: error: this string has no closing `\"`\n"
                               "  hint: a string ends at the next `\"`; note that `--` starts a "
                               "comment even inside a string\n"},
      {"main = 'ab'", "1:8: error: this character literal is not closed\n"
                      "  hint: a character literal is one character or escape between single "
                      "quotes: `'a'`, `'\\n'`\n"},
      {"f x = case x Nil -> 0;\nmain = 1",
       "1:18: error: expected `of` after the expression of `case`, found `->`\n"},
      {"main = 1;", "1:9: error: `;` after the last definition\n"
                    "  hint: `;` separates definitions: remove the last one\n"},
      {"main = 1\n", "1:9: error: the file goes on after its last definition\n"
                     "  hint: the file must end right after its last definition: remove the "
                     "newline at the end\n"},
      {"", "1:1: error: the file holds no definition\n"
           "  hint: a program is definitions separated by `;`, among them `main = ...`\n"},
      {"main = 1 +", "1:11: error: expected an operand after `+`, found the end of the file\n"
                     "  hint: an operand is an atom: a literal, a name, or an expression in "
                     "parentheses\n"},
      {"main = (1 + 2", "1:14: error: expected `)`, found the end of the file\n"},
      {"cfunction f :: int -> int;\nmain = 1",
       "1:16: error: expected `(` before the C parameter types, found `int`\n"
       "  hint: `cfunction name :: (int, string) -> string`\n"},
      // Comments keep lines and columns: the place is in the source as written.
      {"-- a comment\nf = 1; -- another\n\tg = h ) ",
       "3:8: error: expected an expression, found `)`\n"},
      {"of = 1", "1:1: error: `of` is a keyword, not a name\n"},
  });
}

TEST(DiagnoseSource, HabitsOfOtherLanguages) {
  checkTable({
      {"f 0 = 1;\nmain = f 0",
       "1:3: error: a parameter is a name, not a pattern\n"
       "  hint: Zelk has one equation per function: name the parameter and choose with case, "
       "`f xs = case xs of Nil -> ...; Cons y ys -> ...`\n"},
      {"f = \\x -> x;\nmain = 1",
       "1:5: error: Zelk has no lambdas\n"
       "  hint: define a named function and pass it, applied to some of its arguments if need "
       "be: `map (plus 1) xs`\n"},
      {"f x | x > 0 = 1;\nmain = 1",
       "1:5: error: Zelk has no guards\n"
       "  hint: choose with case: `f x = case x > 0 of True -> ...; False -> ...`\n"},
      {"main = f (-5)", "1:11: error: there is no negative literal\n"
                        "  hint: write a subtraction: `(0 - 5)`\n"},
      {"f :: Int -> Int;\nmain = 1",
       "1:3: error: Zelk has no type signatures\n"
       "  hint: types are inferred: remove this declaration (zelkc writes each function's type "
       "to the .zelki file)\n"},
      {"f x = case x of 0 -> 1;\nmain = 1",
       "1:17: error: a case alternative matches a constructor, not a literal\n"
       "  hint: compare with `=` and choose on the result: `case n = 0 of True -> ...; False -> "
       "...`\n"},
      {list + "f xs = case xs of Cons _ ys -> 1;\nmain = 1",
       "2:24: error: `_` is not a name: names are letters and digits\n"
       "  hint: give every field of a case alternative a name, even one you do not use\n"},
  });
}

TEST(DiagnoseSource, AHugeFileIsDiagnosedAtItsStart) {
  const std::string source = "main = )" + std::string(10 << 20, 'x');
  const std::vector<Diagnostic> diagnostics = diagnoseSource(source);
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].span.begin, 7u);
  EXPECT_LT(renderDiagnostic(diagnostics[0], "big.zelk", source).size(), 400u);
}

} // namespace
} // namespace zelk
