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
    if (!d.hint.empty())
      out += "  hint: " + d.hint + "\n";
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
      {"data T = B Int;\nmain = 1", "1:12: error: a field type must be an atom\n"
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
      {std::string("main = 1\0junk", 14),
       "1:9: error: a NUL byte in the source\n"
       "  hint: the compiler reads a source only up to its first NUL byte: remove it\n"},
      // Control bytes are shown escaped.
      {"main = 1 \x01", "1:10: error: expected an expression, found `\\x01`\n"},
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

TEST(DiagnoseSource, UnknownNamesAtTheirFirstUse) {
  checkTable({
      {"data List a = Nil | Cons a (List a);\nlength xs = case xs of Nil -> 0; Cons y ys -> 1 + "
       "(lenght ys);\nmain = length [1]",
       "2:52: error: `lenght` is not defined\n  hint: did you mean `length`?\n"},
      {"main = \"abc\"",
       "1:8: error: a string is a list of characters, and `List` is not declared\n  hint: add "
       "`data List a = Nil | Cons a (List a);` to the program\n"},
      {"main = [1, 2]",
       "1:8: error: a list literal builds `Cons` and `Nil`, and `List` is not declared\n  hint: "
       "add `data List a = Nil | Cons a (List a);` to the program\n"},
      {"main = (1, 2)", "1:8: error: a pair is a `Pair`, which is not declared\n  hint: add `data "
                        "Pair a b = Pair a b;` to the program\n"},
      {"main = (1, 2, 3)", "1:8: error: a tuple of 3 is a `Tuple3`, which is not declared\n  hint: "
                           "add `data Tuple3 a b c = Tuple3 a b c;` to the program\n"},
      {"cfunction g :: (foo) -> int;\nmain = 1",
       "1:17: error: unknown C type `foo` in the declaration of `g`\n  hint: the C types are `int` "
       "and `string`\n"},
      {"main = length \"abc\"",
       "1:8: error: `length` is not defined\n  hint: Zelk has no library of functions: a program "
       "defines every function it uses (getProgArgs and the declared C functions are built in)\n"},
      {"main = case 1 < 2 of True -> 1; False -> 0",
       "1:22: error: constructor `True` is not declared\n  hint: add `data Bool = True | False;` "
       "to the program\n"},
      {"data T = A | B;\nmain = case A of A -> 1; C -> 2",
       "2:26: error: constructor `C` is not declared\n  hint: did you mean `A`?\n"},
  });
}

TEST(DiagnoseSource, TypeErrorsAtTheExpression) {
  checkTable({
      {"data List a = Nil | Cons a (List a);\nmain = 1 + (Cons 1 Nil)",
       "2:13: error: this operand is a List Int, but `+` needs an Int\n"},
      {"data List a = Nil | Cons a (List a);\nlength xs = case xs of Nil -> 0; Cons y ys -> 1 + "
       "length ys;\nmain = length [1]",
       "2:51: error: this operand is a function List a -> Int, but `+` needs an Int\n  hint: "
       "operands are atoms: `1 + length ys` reads as `(1 + length) ys`; write `1 + (length ys)`\n"},
      {"data List a = Nil | Cons a (List a);\nlength xs = case xs of Nil -> 0; Cons y ys -> 1 + "
       "(length ys);\nmain = length 5",
       "3:15: error: this argument is an Int, but `length` needs a List a\n"},
      {"main = 1 2", "1:8: error: this is an Int, not a function: it cannot take an argument\n"},
      {"data T = A | B;\nf x = case x of A -> 1; B -> A;\nmain = f A",
       "2:30: error: this alternative gives a T, but the case must give an Int\n"},
      {"data T = A | B;\nf x = case x of A -> 1;\nmain = f 5",
       "3:10: error: this argument is an Int, but `f` needs a T\n"},
  });
}

TEST(DiagnoseSource, HabitsOfOtherLanguagesAndShadowedDefinitions) {
  checkTable({
      {"f x = if x then 1 else 2;\nmain = f 1", "1:7: error: Zelk has no `if`\n  hint: choose with "
                                                "case: `case c of True -> a; False -> b`\n"},
      {"f x = y where y = x;\nmain = f 1",
       "1:9: error: Zelk has no local definitions (`where`)\n  hint: define a top-level function "
       "and pass it the values it needs as arguments\n"},
      {"f x = let y = x in y;\nmain = f 1",
       "1:7: error: Zelk has no local definitions (`let`)\n  hint: define a top-level function and "
       "pass it the values it needs as arguments\n"},
      {"f x = 1;\nf y = 2;\nmain = f 1",
       "2:1: error: `f` is defined twice\n  hint: the first definition is at line 1; Zelk has one "
       "equation per function: choose between cases with `case`\n1:1: note: the first definition "
       "of `f`\n"},
      {"constr A 1;\nmain = 1", "1:1: error: `constr` definitions are no longer supported\n  hint: "
                                "declare the constructors in a data type: `data T = A | B;`\n"},
  });
}

TEST(DiagnoseSource, WarningsOfProgramsThatCompile) {
  checkTable({
      // Programs that compile and mean what they say get none.
      {"data P a = P a a;\nmain = P 1 'a'", ""},
      {"f x = x;\nmain = (f 1) + 2", ""},
      {"f x y = x;\nmain = f 1 + 2 3", ""},
      // zelkc accepts a type that contains itself; zelk does not.
      {"f x = x x;\nk n = n + 1;\ng h = h k;\nmain = f g",
       "1:9: error: in `f`, this needs a type that contains itself\n  hint: a value applied to "
       "itself, directly or through other functions, has no type; give the two uses different "
       "values\n"},
      {"f x x = x;\nmain = f 1 2", "1:5: warning: `x` is named twice in the parameters of `f`; "
                                   "every use means the first\n  hint: give each its own name\n"},
      {"f x = x;\nmain = f 1 + 2",
       "2:10: warning: `f 1 + 2` reads as `f (1 + 2)`\n  hint: operators bind tighter than "
       "application: write `(f 1) + 2` for the other reading, or parenthesise the argument to keep "
       "this one\n"},
      {"data List a = Nil | Cons a (List a);\nf xs = case xs of Cons y y -> y;\nmain = f [1]",
       "2:26: warning: `y` is named twice in the pattern `Cons ...`; every use means the first\n  "
       "hint: give each its own name\n"},
  });
}

TEST(DiagnoseSource, TypesThatGrowWithoutBoundAtTheirExpression) {
  checkTable({
      {"f1 p1 p2 = p1 f1; f2 = f1 f1",
       "1:24: error: the type of this expression grows without bound\n"
       "  hint: a function applied to itself, directly or through another, makes its type ever "
       "larger; give the two uses different functions\n"},
  });
}

// Half-typed, binary or deeply nested text gives diagnostics, never a crash.
TEST(DiagnoseSource, AnyTextGetsAnError) {
  std::string binary;
  for (int k = 0; k < 5000; ++k)
    binary += static_cast<char>((k * 7919) % 256);
  const std::string cases[] = {
      binary,
      "main = " + std::string(100000, '(') + "1" + std::string(99999, ')'),
      "main = " + std::string(100000, '[') + std::string(100000, ']') + " x",
      std::string("main = 1\0junk", 14),
      "data",
      "f x = case x of",
      "cfunction",
  };
  for (const std::string& source : cases) {
    SCOPED_TRACE(source.substr(0, 30));
    const std::vector<Diagnostic> diagnostics = diagnoseSource(source);
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_TRUE(isError(diagnostics[0]));
    EXPECT_LE(diagnostics[0].span.begin, source.size());
    EXPECT_FALSE(renderDiagnostic(diagnostics[0], "p.zelk", source).empty());
  }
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
