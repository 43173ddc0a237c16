// The table of mistakes: for each, the first diagnostic's place, message and hint.
#include "compiler/diagnose/diagnose.h"

#include "compiler/compilation.h"
#include "compiler/prelude/prelude.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zelk {
namespace {

// "LINE:COL: severity: message" of every diagnostic, one a line, with "  hint: ..." lines.
std::string summary(const std::string& source) {
  // Stays empty when a source gets no diagnostics, so a table row states that a program is
  // accepted without remark by expecting "".
  std::string out;
  // The order of the list is kept as returned and not sorted here, so an expected text with
  // several diagnostics also fixes the order in which they are reported.
  for (const Diagnostic& d : diagnoseSource(source)) {
    // Only the start of the span is turned into a place; a wrong end would not show in any table
    // row. Lines and columns count from 1, so an error in an empty source is at 1:1. A tab counts
    // as one column: in the row with "\tg = h ) " the parenthesis is reported in column 8.
    const LineColumn place = lineColumn(source, d.span.begin);
    // Any severity other than error and warning is written as "note". The tables see one such
    // line, the pointer to the first of two definitions with the same name.
    out += std::to_string(place.line) + ":" + std::to_string(place.column) + ": " +
           (d.severity == Severity::error     ? "error"
            : d.severity == Severity::warning ? "warning"
                                              : "note") +
           ": " + d.message + "\n";
    // The line is left out when there is no hint, so an expected text without a hint line also
    // asserts that none is given. The edits in d.fix are not part of the summary;
    // FixesMakeTheProgramCompile checks those by applying them.
    if (!d.hint.empty())
      out += "  hint: " + d.hint + "\n";
  }
  return out;
}

// One row of a table: a whole program, and the exact text summary() must give for it. The expected
// text covers every diagnostic of the program, so a row with one message also says that nothing
// else follows from the mistake.
struct Case {
  std::string source, expected;
};

// Runs each row through summary(). A mismatch is recorded with EXPECT_EQ and the loop goes on, so
// one run shows all the rows that a change to a message has broken.
void checkTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Adds the program to the failure output, since the place and message alone do not tell which
    // row failed. The trace ends with the iteration, so it does not stick to later rows.
    SCOPED_TRACE(c.source);
    // Compares the full text, so an extra diagnostic, a lost hint, a different order or a missing
    // final newline fails the row as much as a wrong message does.
    EXPECT_EQ(summary(c.source), c.expected);
  }
}

const std::string list = "data List a = Nil | Cons a (List a);\n";

TEST(DiagnoseSource, ParseErrorsAtTheFurthestPoint) {
  // A row with a NUL byte must give its length, because building a std::string from a plain
  // literal stops at the first NUL and would test just "main = 1". The length 14 counts 8
  // characters, the NUL, the 4 letters of "junk" and the literal's own terminating NUL, so this
  // source has two NUL bytes and still gets one message.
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
       "  hint: a source is text, which has no NUL bytes: remove it\n"},
      // Control bytes are shown escaped.
      {"main = 1 \x01", "1:10: error: expected an expression, found `\\x01`\n"},
  });
}

// Forms that are valid in similar languages get a message that names the form instead of a plain
// "expected ..., found ...". The place is the token that gives the form away: in `main = f (-5)`
// it is the minus sign in column 11, not the parenthesis before it.
TEST(DiagnoseSource, HabitsOfOtherLanguages) {
  // Where a broken definition is used further down, as `f` is in `main = f 0`, the use must not be
  // reported as an undefined name. The single expected message in that row checks this.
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

// These programs parse, and fail because a name has no definition. Literals count as uses too: a
// string or list needs `List`, a pair needs `Pair`, a triple needs `Tuple3`, and the diagnostic
// sits on the literal, whose hint gives the declaration to add.
TEST(DiagnoseSource, UnknownNamesAtTheirFirstUse) {
  // Names are looked up here without the prelude's definitions being added, so `length` is
  // undefined in `main = length "abc"` and the string after it is reported as well, in source
  // order. The prelude's names still serve for spelling hints, as the row with `fitler` shows.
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
       "1:8: error: `length` is not defined\n  hint: zelk takes `length` from the prelude unless "
       "told --no-prelude; without it a program defines every function it uses (getProgArgs and "
       "the declared C functions are built in)\n"
       "1:15: error: a string is a list of characters, and `List` is not declared\n  hint: add "
       "`data List a = Nil | Cons a (List a);` to the program\n"},
      {"main = case 1 < 2 of True -> 1; False -> 0",
       "1:22: error: constructor `True` is not declared\n  hint: add `data Bool = True | False;` "
       "to the program\n"},
      {"data T = A | B;\nmain = case A of A -> 1; C -> 2",
       "2:26: error: constructor `C` is not declared\n  hint: did you mean `A`?\n"},
      // The prelude's names, one edit away (a swap of two letters is one), and not two.
      {"main = fitler 1", "1:8: error: `fitler` is not defined\n  hint: did you mean `filter`?\n"},
      {"main = count 1", "1:8: error: `count` is not defined\n"},
      {"main = show 1", "1:8: error: `show` is not defined\n  hint: Zelk has no `show`: `showInt n` "
                        "is the text of a number, and zelk run prints any value as Zelk writes it\n"},
  });
}

// The place is the operand, argument or alternative with the wrong type, not the expression around
// it. In `1 + (Cons 1 Nil)` that is column 13, the `Cons` inside the parentheses. Among
// alternatives an earlier one sets the type: after `A -> 1` the case must give an Int, so the
// later `B -> A` is blamed.
TEST(DiagnoseSource, TypeErrorsAtTheExpression) {
  // Operands are atoms, so `1 + length ys` is read as `(1 + length) ys`. The error then falls on
  // `length`, a function where an Int must be, and the hint has to show the reading as well as the
  // remedy. The last row leaves `B` out of its case, and no diagnostic is expected for that.
  checkTable({
      {"data List a = Nil | Cons a (List a);\nmain = 1 + (Cons 1 Nil)",
       "2:13: error: this operand is a List Int, but `+` needs an Int\n"},
      {"data List a = Nil | Cons a (List a);\nlength xs = case xs of Nil -> 0; Cons y ys -> 1 + "
       "length ys;\nmain = length [1]",
       "2:51: error: this operand is a function List a -> Int, but `+` needs an Int\n  hint: "
       "operands are atoms: `1 + length ys` reads as `(1 + length) ys`; write `1 + (length ys)`\n"},
      // A parenthesised argument keeps its parentheses in the hint and in its edit.
      {"f n = n * f (n - 1);\nmain = f 5",
       "1:11: error: this operand is a function Int -> a, but `*` needs an Int\n  hint: operands "
       "are atoms: `n * f (n - 1)` reads as `(n * f) (n - 1)`; write `n * (f (n - 1))`\n"},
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

// Covers words such as `if`, `where` and `let` that have no meaning here, and a function defined a
// second time.
TEST(DiagnoseSource, HabitsOfOtherLanguagesAndShadowedDefinitions) {
  // A repeated definition gives two diagnostics: the error at the second one, then a note at the
  // first. The error at 2:1 comes before the note at 1:1, so the note stays with the error it
  // explains even though its place is earlier in the file.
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

// Mixes programs that must stay silent with ones that get a warning, so a warning that fires too
// eagerly fails next to the case it is meant for. `f 1 + 2` is warned about because it means `f (1
// + 2)`, while `(f 1) + 2` says which reading is meant and gets nothing.
TEST(DiagnoseSource, WarningsOfProgramsThatCompile) {
  // The warning for a repeated name is placed on the second one, column 5 in `f x x = x`, although
  // uses mean the first. `f 1 + 2 3` must stay silent: it reads as `f (1 + 2) 3`, which gives the
  // two-parameter `f` both its arguments.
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

// Here no operand or argument can be blamed for a mismatch; inference itself would not come to an
// end. The test therefore also checks that the type check stops and returns a diagnostic.
TEST(DiagnoseSource, TypesThatGrowWithoutBoundAtTheirExpression) {
  checkTable({
      {"f1 p1 p2 = p1 f1; f2 = f1 f1",
       "1:24: error: the type of this expression grows without bound\n"
       "  hint: a function applied to itself, directly or through another, makes its type ever "
       "larger; give the two uses different functions\n"},
      // One is enough: the search for another would cost as much again.
      {"f1 p1 p2 = p1 f1; f2 = f1 f1;\ng1 p1 p2 = p1 g1; g2 = g1 g1",
       "1:24: error: the type of this expression grows without bound\n"
       "  hint: a function applied to itself, directly or through another, makes its type ever "
       "larger; give the two uses different functions\n"},
  });
}

const std::string bool_ = "data Bool = True | False;\n";
const std::string maybe = "data Maybe a = Nothing | Just a;\n";

// Each row uses one foreign operator or form and expects a single message. The names around it,
// such as `mod`, `on` or `putStrLn`, are not defined in these programs, and no row expects a
// complaint about them.
TEST(DiagnoseSource, OperatorsAndFormsOfOtherLanguages) {
  const std::string head = list + bool_;
  // A hint is filled in with the program's own operands when they are simple: `x : xs` gives
  // `(Cons x xs)` and `[1..10]` gives `(enumFromTo 1 10)`. With a larger operand, as in `(g x :
  // x)` or `[a .. b + 1]`, the hint shows the general form. `[1..10]` must not be taken for a
  // number with a decimal point, while `1.5` must be, so the two messages differ.
  checkTable({
      {head + "f x y = x == y;\nmain = 1", "3:11: error: Zelk's equality is `=`, not `==`\n"
                                           "  hint: write `a = b`: it gives `True` or `False`\n"},
      {head + "f x y = x /= y;\nmain = 1",
       "3:11: error: Zelk has no `/=`\n  hint: compare with `=` and swap the alternatives: `case "
       "a = b of True -> ...; False -> ...`\n"},
      {head + "f xs ys = xs ++ ys;\nmain = 1",
       "3:14: error: Zelk has no `++`\n  hint: join two lists with the prelude's `append`: "
       "`append xs ys`\n"},
      {head + "f x xs = x : xs;\nmain = 1",
       "3:12: error: Zelk has no `:` operator\n"
       "  hint: a list is built with its constructor: write `(Cons x xs)`\n"},
      {head + "f x = (1 : x);\nmain = 1", "3:10: error: Zelk has no `:` operator\n"
                                          "  hint: a list is built with its constructor: write "
                                          "`(Cons 1 x)`\n"},
      {head + "f x = (g x : x);\nmain = 1", "3:12: error: Zelk has no `:` operator\n"
                                             "  hint: a list is built with its constructor: "
                                             "`Cons x xs`\n"},
      {head + "f xs = map (+ 1) xs;\nmain = 1",
       "3:13: error: Zelk has no operator sections\n  hint: define a function, such as `plus1 x = "
       "x + 1`, and pass it; a function applied to some of its arguments is passed the same way: "
       "`map (plus 1) xs`\n"},
      {head + "f xs = map (1 +) xs;\nmain = 1",
       "3:16: error: Zelk has no operator sections\n  hint: define a function, such as `plus1 x = "
       "x + 1`, and pass it; a function applied to some of its arguments is passed the same way: "
       "`map (plus 1) xs`\n"},
      {head + "f x y = x `mod` y;\nmain = 1",
       "3:11: error: Zelk has no backquoted operators\n"
       "  hint: apply the function before its arguments: write `(mod x y)`\n"},
      {head + "f x = g `on` x;\nmain = 1", ""
       "3:9: error: Zelk has no backquoted operators\n"
       "  hint: apply the function before its arguments: write `(on g x)`\n"},
      {head + "main = [1..10]",
       "3:10: error: Zelk has no ranges\n  hint: the prelude's `enumFromTo` makes the list: write "
       "`(enumFromTo 1 10)`\n"},
      {head + "main = [a .. b + 1]",
       "3:11: error: Zelk has no ranges\n  hint: the prelude's `enumFromTo a b` is the list of the "
       "numbers from a to b\n"},
      {head + "main = [1..]", "3:10: error: Zelk has no ranges\n  hint: an endless list is a "
                              "function's: `from n = Cons n (from (n + 1))`\n"},
      {head + "main = do { putStrLn \"a\"; putStrLn \"b\" }",
       "3:8: error: Zelk has no `do` notation\n  hint: a write is a value: join writes in order "
       "with the prelude's `andThen`: `andThen (putStrLn \"a\") (putStrLn \"b\")`\n"},
      {head + "main = do\n  putStrLn \"a\"\n  putStrLn \"b\"",
       "3:8: error: Zelk has no `do` notation\n  hint: a write is a value: join writes in order "
       "with the prelude's `andThen`: `andThen (putStrLn \"a\") (putStrLn \"b\")`\n"},
      {head + "main = 1.5", "3:9: error: Zelk has no floating-point numbers\n"
                            "  hint: numbers are 32-bit integers: `7 / 2` is 3\n"},
      {head + "f a b = a && b;\nmain = 1",
       "3:11: error: Zelk has no `&&`\n  hint: choose with case: `case a of True -> b; False -> "
       "False`\n"},
      {head + "f a b = a || b;\nmain = 1",
       "3:11: error: Zelk has no `||`\n  hint: choose with case: `case a of True -> True; False "
       "-> b`\n"},
      {head + "f g x = g . g;\nmain = 1",
       "3:11: error: Zelk has no `.` to compose functions\n"
       "  hint: apply one function to the result of the other: `f (g x)`\n"},
      {head + "f g x = g $ g x;\nmain = 1",
       "3:11: error: Zelk has no `$`\n  hint: parenthesise the argument: `f (g x)`\n"},
  });
}

// A word such as `type` is not reserved: it is a foreign declaration only in the right
// surroundings. `type Name = Int` is an error, while `type x = x` defines a function and must give
// no diagnostics.
TEST(DiagnoseSource, DeclarationsAndNamesOfOtherLanguages) {
  // A name suggested in a hint must not clash with one in use: `x'` becomes `x1`, but becomes `x2`
  // where `x1` is already a parameter. The character \xc3\xa9 is two bytes, and the message has to
  // quote both, since half of it would not be valid text.
  checkTable({
      {"import Data.List;\nmain = 1",
       "1:1: error: Zelk has no modules to import: a program is one file\n"
       "  hint: remove this line; a program defines every function it uses\n"},
      {"import qualified Data.Map as M;\nmain = 1",
       "1:1: error: Zelk has no modules to import: a program is one file\n"
       "  hint: remove this line; a program defines every function it uses\n"},
      {"module Main where\nmain = 1", "1:1: error: Zelk has no modules: a program is one file\n"
                                      "  hint: remove this line\n"},
      {"type Name = Int;\nmain = 1",
       "1:1: error: Zelk has no type synonyms\n  hint: write the type itself, or declare a data "
       "type of its own: `data Name = Name (Int);`\n"},
      {"newtype Age = Age Int;\nmain = 1", "1:1: error: Zelk has no `newtype`\n"
                                           "  hint: declare a data type: `data Age = Age (Int);`\n"},
      {"class Eq a where;\nmain = 1", "1:1: error: Zelk has no type classes\n"
                                      "  hint: define a function for each type instead\n"},
      // A function may well be called type.
      {"type x = x;\nmain = type 1", ""},
      {"f x' = x';\nmain = 1",
       "1:3: error: `'` cannot be part of a name: names are letters and digits\n"
       "  hint: write `x1` for `x'`, at each of its uses\n"},
      {"f x = x';\nmain = 1",
       "1:7: error: `'` cannot be part of a name: names are letters and digits\n"
       "  hint: write `x1` for `x'`, at each of its uses\n"},
      {"f x1 x' = x';\nmain = f 1 2",
       "1:6: error: `'` cannot be part of a name: names are letters and digits\n"
       "  hint: write `x2` for `x'`, at each of its uses\n"},
      {"my_fun x = x;\nmain = 1",
       "1:1: error: `_` cannot be part of a name: names are letters and digits\n"
       "  hint: write it in camel case: `myFun`, at each of its uses\n"},
      {"f _x = 1;\nmain = 1", "1:3: error: `_` cannot be part of a name: names are letters and "
                              "digits\n  hint: names begin with a letter: write `x`, at each of "
                              "its uses\n"},
      {"data T = A | B deriving Show;\nmain = 1",
       "1:16: error: Zelk has no `deriving`\n  hint: remove it: a value prints in the shape the "
       "machine sees, and `=` compares numbers\n"},
      {"data T = A | B deriving (Show, Eq);\nmain = 1",
       "1:16: error: Zelk has no `deriving`\n  hint: remove it: a value prints in the shape the "
       "machine sees, and `=` compares numbers\n"},
      // One class in parentheses reads as two fields of B; the type check finds the word.
      {"data T = A | B deriving (Show);\nmain = 1",
       "1:16: error: Zelk has no `deriving`\n  hint: remove it: a value prints in the shape the "
       "machine sees, and `=` compares numbers\n"},
      {"main = 1\n-- the end",
       "2:1: error: a comment after the last definition\n  hint: the file must end right after "
       "its last definition, and a comment runs to the end of its line: move the comment above "
       "the definition\n"},
      {"main = 1 -- the end",
       "1:10: error: a comment after the last definition\n  hint: the file must end right after "
       "its last definition, and a comment runs to the end of its line: move the comment above "
       "the definition\n"},
      // A non-ASCII character is quoted whole, and NUL bytes get one message wherever they are.
      {"main = 1 \xc3\xa9", "1:10: error: expected an expression, found `\xc3\xa9`\n"},
      {std::string("main = \"a\0b\"", 12), "1:10: error: a NUL byte in the source\n"
                                           "  hint: a source is text, which has no NUL bytes: "
                                           "remove it\n"},
      {std::string("main = 'a\0'", 11), "1:10: error: a NUL byte in the source\n"
                                        "  hint: a source is text, which has no NUL bytes: "
                                        "remove it\n"},
  });
}

// The text can be read further than its author meant, so the plain error would come late or point
// at the wrong thing. `=` is also the equality operator, so without the `;` the line `triple x = x
// * 3` can be read on as part of the body of `double`. The expected message is at the start of
// that line, where the definition was meant to begin.
TEST(DiagnoseSource, MistakesThatParseAsSomethingElse) {
  checkTable({
      {"double x = x * 2\ntriple x = x * 3;\nmain = double 2",
       "2:1: error: a `;` is missing before this line: `triple` reads as part of the body of "
       "`double`\n  hint: end the definition of `double` on line 1 with `;`\n"},
      // What follows from the missing `;` is not reported: the names of the hidden
      // definition and its uses.
      {"double x = x * 2\ntriple y = y * 3;\nmain = triple 2",
       "2:1: error: a `;` is missing before this line: `triple` reads as part of the body of "
       "`double`\n  hint: end the definition of `double` on line 1 with `;`\n"},
      // A body that goes on at the start of a line is not taken for a definition.
      {"f count = total\nrest;\nmain = 1",
       "1:11: error: `total` is not defined\n2:1: error: `rest` is not defined\n"},
      {"double x = x * 2 -- twice\n\nmain = double 2",
       "3:1: error: a `;` is missing before this line: `main` reads as part of the body of "
       "`double`\n  hint: end the definition of `double` on line 1 with `;`\n"},
      {"data T = A | B -- two\n\nmain = 1",
       "3:1: error: a `;` is missing before this line: the definition above goes on into it\n"
       "  hint: end the definition on line 1 with `;`\n"},
      {"cfunction f :: (int) -> int\nmain = 1",
       "2:1: error: a `;` is missing before this line: the definition above goes on into it\n"
       "  hint: end the definition on line 1 with `;`\n"},
      // The inner case takes the outer case's alternative.
      {list + maybe +
           "f m xs = case m of\n  Just x -> case xs of Nil -> x; Cons y ys -> y;\n  Nothing -> 0;\n"
           "main = f Nothing Nil",
       "5:3: error: `Nothing` is a constructor of `Maybe`, but this case is on a List Int\n  "
       "hint: a `case` inside an alternative takes all the alternatives after it, and this one "
       "belongs to the case around it: put the inner case in parentheses, `(case ... )`\n"},
      {bool_ + maybe +
           "f a b = case a of\n  True -> case b of True -> Just 1; False -> Just 2;\n"
           "  False -> 0;\nmain = f True False",
       "5:12: error: this alternative gives an Int, but the case must give a Maybe Int\n  hint: a "
       "`case` inside an alternative takes all the alternatives after it: if this one belongs to "
       "the case around it, put the inner case in parentheses, `(case ... )`\n"},
      {list + maybe + "f m = case m of Nil -> 0; Just x -> x;\nmain = f Nothing",
       "3:27: error: `Just` is a constructor of `Maybe`, but this case is on a List a\n  hint: the "
       "alternatives of a case match the constructors of one type, here `List`: `Nil`, `Cons`\n"},
      // The scrutinee's type tells which alternative is wrong.
      {list + maybe + "f m = case Just m of Nil -> 0; Just x -> x;\nmain = f 1",
       "3:22: error: `Nil` is a constructor of `List`, but this case is on a Maybe Int\n  hint: the "
       "alternatives of a case match the constructors of one type, here `Maybe`: `Nothing`, "
       "`Just`\n"},
      {list + maybe + "g f xs = case xs of Nil -> Nil; Cons y ys -> Cons (f y) (g f ys);\n"
                      "main = g Just [1]",
       "4:10: error: `Just` has 1 field, but is given 0: a constructor takes all its fields at "
       "once\n  hint: to pass it as a function, wrap it in one: define `just x = Just x;` and "
       "pass `just`\n"},
      {list + "main = Cons 1 Nil Nil", "2:8: error: `Cons` has 2 fields, but is given 3\n  hint: "
                                       "a constructor takes its fields as atoms: parenthesise a "
                                       "field that is an application, `Cons (f x) xs`\n"},
      {list + "f xs = case xs of Nil -> 0; Cons y -> y;\nmain = f Nil",
       "2:29: error: the pattern names 1 of the 2 fields of `Cons`\n"
       "  hint: a pattern names every field of its constructor, once each\n"},
  });
}

// Checks two warnings on programs without errors: a `main` whose value is a function, and a
// literal that does not fit in 32 bits. Next to them stand the nearest programs that must get
// none.
TEST(DiagnoseSource, WarningsAboutMainAndLiterals) {
  // The function is followed through other definitions: with `g = f 1`, `main = g` is described as
  // `f` with 1 of 2 arguments. A literal wraps modulo 4294967296, so 3000000000 reads as
  // 3000000000 - 4294967296 = -1294967296. The range is judged by value and not by the number of
  // digits, so 0002147483647 gets no warning.
  checkTable({
      {"f x = x;\nmain = f", "2:8: warning: `main` is a function, <function f, 0 of 1 argument>, "
                             "not a value: the built program cannot print it\n  hint: apply `f` "
                             "to all its arguments; `zelk run` shows the function as it is\n"},
      {"f x y = x;\ng = f 1;\nmain = g",
       "3:8: warning: `main` is a function, <function f, 1 of 2 arguments>, not a value: the "
       "built program cannot print it\n  hint: apply `f` to all its arguments; `zelk run` shows "
       "the function as it is\n"},
      {"f x y = x;\nmain = f 1 2", ""},
      {"main = 3000000000",
       "1:8: warning: the literal 3000000000 is out of the Int range -2147483648..2147483647\n"
       "  hint: numbers are 32-bit and wrap around: this one reads as -1294967296\n"},
      {"main = 2147483648",
       "1:8: warning: the literal 2147483648 is out of the Int range -2147483648..2147483647\n"
       "  hint: numbers are 32-bit and wrap around: this one reads as -2147483648\n"},
      {"main = 2147483647", ""},
      {"main = 0002147483647", ""},
  });
}

// Every independent error is reported: after a parse error, reading starts again at the next
// definition; names in every function; type errors in functions that do not use each other.
TEST(DiagnoseSource, ReportsEveryIndependentError) {
  // Independent means that no error is a consequence of another. In the first source `main = f 1`
  // uses the unreadable `f` and is not reported; in the third, `h z = f z` uses an `f` with a type
  // error and is not reported either. An undefined name is different: `count` is reported in both
  // functions that use it.
  checkTable({
      {"f x = x == 1;\ng x = (+ 1);\nh x = 2;\nk my_x = 2;\nmain = f 1",
       "1:9: error: Zelk's equality is `=`, not `==`\n"
       "  hint: write `a = b`: it gives `True` or `False`\n"
       "2:8: error: Zelk has no operator sections\n"
       "  hint: define a function, such as `plus1 x = x + 1`, and pass it; a function applied to "
       "some of its arguments is passed the same way: `map (plus 1) xs`\n"
       "4:3: error: `_` cannot be part of a name: names are letters and digits\n"
       "  hint: write it in camel case: `myX`, at each of its uses\n"},
      {"f x = count;\ng x = total;\nh x = f (g count);\nmain = 1",
       "1:7: error: `count` is not defined\n2:7: error: `total` is not defined\n"
       "3:12: error: `count` is not defined\n"},
      {list + "f x = x + Nil;\ng y = 1 2;\nh z = f z;\nk w = w + (Cons 1 Nil);\nmain = 1",
       "2:11: error: this operand is a List a, but `+` needs an Int\n"
       "3:7: error: this is an Int, not a function: it cannot take an argument\n"
       "5:12: error: this operand is a List Int, but `+` needs an Int\n"},
  });
  // The same for the errors of functions checked against definitions that come after them,
  // one per binding group.
  checkTable({
      {list + "a = (g 1) + 1;\nb = (h 1) 2;\ng x = Cons x Nil;\nh x = x + 1;\nmain = 1",
       "2:6: error: this operand is a List Int, but `+` needs an Int\n"
       "  hint: `a` uses `g`, defined later at line 4\n"
       "3:6: error: this is an Int, not a function: it cannot take an argument\n"
       "  hint: `b` uses `h`, defined later at line 5\n"},
  });
  // The rest of the test checks that the number of reported diagnostics is limited.
  std::string many;
  // Every definition has its own name and one `==`, so each brings one independent error and no
  // duplicate definitions. The count must stay above reportedErrors, or the program would run out
  // of errors before the limit is reached.
  for (int k = 0; k < 50; ++k)
    many += "f" + std::to_string(k) + " x = x == 1;\n";
  // Added without a `;` or newline after it, since either one at the end of the file is an error
  // of its own.
  many += "main = 1";
  // Counts diagnostics of every severity, so a closing note added after the limit would fail here
  // too.
  EXPECT_EQ(diagnoseSource(many).size(), reportedErrors);
}

// After a definition that cannot be read, the definitions around it are checked: their names,
// and the types of the functions that do not use it. Nothing follows from the unreadable one.
TEST(DiagnoseSource, DefinitionsAroundOneThatCannotBeReadAreChecked) {
  checkTable({
      // A type error before and one after the unreadable definition.
      {list + "f x = x + Nil;\ng x = (+ 1);\nh y = 1 2;\nmain = 1",
       "2:11: error: this operand is a List a, but `+` needs an Int\n"
       "3:8: error: Zelk has no operator sections\n"
       "  hint: define a function, such as `plus1 x = x + 1`, and pass it; a function applied to "
       "some of its arguments is passed the same way: `map (plus 1) xs`\n"
       "4:7: error: this is an Int, not a function: it cannot take an argument\n"},
      // Names that are not defined, on either side; the type errors wait for them.
      {"f x = count;\ng = (1;\nh x = 1 2;\nmain = totl",
       "1:7: error: `count` is not defined\n2:7: error: expected `)`, found `;`\n"
       "4:8: error: `totl` is not defined\n"},
      // The unreadable function's uses: neither undefined nor checked, nor what uses them.
      {list + "f x = x == 1;\ng y = f y Nil 3;\nh z = g z + Nil;\nk = 1 2;\nmain = h 1",
       "2:9: error: Zelk's equality is `=`, not `==`\n"
       "  hint: write `a = b`: it gives `True` or `False`\n"
       "5:5: error: this is an Int, not a function: it cannot take an argument\n"},
      // The constructors of an unreadable function's alternatives are not its own.
      {list + "f xs = case xs of\n  Nil -> (1;\n  Cons y ys -> 2;\ng = (Cons 1 Nil) + 1;\nmain = 1",
       "3:12: error: expected `)`, found `;`\n"
       "5:6: error: this operand is a List Int, but `+` needs an Int\n"},
      // An unreadable data type: its type, its constructors and what uses them.
      {"data T = A | B (Int;\ndata U = U (T);\nf x = case x of A -> 1; B n -> n;\n"
       "g = U A 2;\nmain = 1 2",
       "1:20: error: expected `)`, found `;`\n"
       "5:8: error: this is an Int, not a function: it cannot take an argument\n"},
      // A definition that goes on into the next line hides the definition there.
      {"f x = (x\ng y = 1;\nh = g 1 2;\nmain = 1 2",
       "2:1: error: a `;` is missing before this line: the definition above goes on into it\n"
       "  hint: end the definition on line 1 with `;`\n"
       "4:8: error: this is an Int, not a function: it cannot take an argument\n"},
      // The check of each use against a definition that comes after it.
      {list + "a = (g 1) + 1;\nb = (;\ng x = Cons x Nil;\nmain = 1",
       "2:6: error: this operand is a List Int, but `+` needs an Int\n"
       "  hint: `a` uses `g`, defined later at line 4\n"
       "3:6: error: expected an expression, found `;`\n"},
  });
  // The prelude's definitions that the definitions read use are added, as to a whole program.
  CompilationHooks hooks;
  // The hook supplies `length`, `map`, `not` and the types they need, none of which the source
  // below declares. Without it these names would be undefined, as `length` is in the table of
  // unknown names.
  hooks.extend = prelude::addPrelude;
  // The first definition cannot be read and the second has a type error that shows only when the
  // prelude's types are known: `map not` needs a List Bool and is given 1. The text is kept in a
  // variable because lineColumn needs the same text later to turn offsets into columns.
  const std::string source = "f x = (+ 1);\nmain = length (map not 1)";
  // Built by hand because summary() passes diagnoseSource just the text and has no way to hand
  // over hooks. The diagnostics are then taken from this object.
  const Compilation compilation(source, Stage::code, hooks);
  std::string messages;
  // Writes the column without the line and leaves out hints; the two expected columns, 8 and 24,
  // already tell the messages apart.
  for (const Diagnostic& d : diagnose(compilation))
    messages += std::to_string(lineColumn(source, d.span.begin).column) + ": " + d.message + "\n";
  // Column 8 is the `+` of the section and column 24 is the `1` given to `map`. The second message
  // shows that prelude definitions were added even though part of the program could not be read.
  EXPECT_EQ(messages, "8: Zelk has no operator sections\n"
                      "24: this argument is an Int, but `map` needs a List Bool\n");
}

// Applying a fix makes the program compile (or, for a warning, go away).
TEST(DiagnoseSource, FixesMakeTheProgramCompile) {
  // Gives the rows with `==`, `:` and backquotes the types their repaired forms need. The fix
  // replaces only the foreign form, so a missing declaration would leave an error behind.
  const std::string head = list + bool_;
  // A row belongs here only if its first diagnostic carries a fix and that fix alone removes every
  // error. Where a renamed name occurs several times, as in `my_fun`, the fix must therefore hold
  // an edit for each occurrence.
  const std::string cases[] = {
      head + "f x y = x == y;\nmain = f 1 2",
      head + "f x xs = x : xs;\nmain = f 1 Nil",
      head + "mod a b = a - b;\nf x y = x `mod` y;\nmain = f 7 2",
      "main = (-5)",
      "f x = x;\nmain = f (-5)",
      "data T = B Int;\nmain = 1",
      "data T = A | B deriving (Show, Eq);\nmain = 1",
      "data T = A | B deriving (Show);\nmain = 1",
      list + "enumFromTo a b = Cons a Nil;\nmain = [1..10]",
      bool_ + "f n = case n = 0 of True -> 1; False -> n * f (n - 1);\nmain = f 5",
      "import Data.List;\nmain = 1",
      "f x1 x' = x' + x1;\nmain = f 1 2",
      "my_fun x = x;\nmain = my_fun 1",
      "main = 1\n",
      "main = 1;",
      std::string("main = 1\0", 9),
      "double x = x * 2\ntriple x = x * 3;\nmain = double 2",
      "double x = x * 2 -- twice\n\nmain = double 2",
      "data T = A | B -- two\n\nmain = 1",
      "cfunction f :: (int) -> int\nmain = 1",
      list + maybe +
          "f m xs = case m of\n  Just x -> case xs of Nil -> x; Cons y ys -> y;\n  Nothing -> 0;\n"
          "main = f Nothing Nil",
      list + maybe + "g f xs = case xs of Nil -> Nil; Cons y ys -> Cons (f y) (g f ys);\n"
                     "main = g Just [1]",
      list + "length xs = case xs of Nil -> 0; Cons y ys -> 1 + (lenght ys);\nmain = length [1]",
      "main = [1, 2]",
      "main = case 1 < 2 of True -> 1; False -> 0",
      list + "length xs = case xs of Nil -> 0; Cons y ys -> 1 + length ys;\nmain = length [1]",
  };
  for (const std::string& source : cases) {
    SCOPED_TRACE(source);
    const std::vector<Diagnostic> diagnostics = diagnoseSource(source);
    // The lines below index the first element, which is undefined on an empty vector, so this must
    // be an ASSERT. It ends the whole test, and the rows after a failing one are not tried.
    ASSERT_FALSE(diagnostics.empty());
    // Without edits the source would stay as it was, and the failure would show up later as an
    // error that was not repaired.
    ASSERT_FALSE(diagnostics[0].fix.empty());
    // A copy, because the diagnostics are const and the edits have to be put in another order.
    std::vector<Edit> edits = diagnostics[0].fix;
    // Applies the edits from the last place to the first, as spans are offsets into the original
    // text. For "my_fun x = x;\nmain = my_fun 1" the names start at 0 and 21, and `myFun` is one
    // character shorter. Replacing the first one first would move the second to 20, and its edit
    // would then hit the wrong characters.
    std::sort(edits.begin(), edits.end(),
              [](const Edit& a, const Edit& b) { return a.span.begin > b.span.begin; });
    std::string fixed = source;
    // An edit with an empty span inserts its text, and one with empty text deletes its span. The
    // edits of one fix must not overlap, since replacing the later one would change characters the
    // earlier one still refers to.
    for (const Edit& e : edits)
      fixed.replace(e.span.begin, e.span.end - e.span.begin, e.text);
    // Added to the trace of the original source, so a failure shows the program both before and
    // after the fix.
    SCOPED_TRACE(fixed);
    // Diagnoses the repaired text from the start, so a fix that trades one error for another
    // fails. Warnings are let through: a fix has to make the program compile, not free it of every
    // remark.
    for (const Diagnostic& d : diagnoseSource(fixed))
      EXPECT_FALSE(isError(d)) << d.message;
  }
}

// Half-typed, binary or deeply nested text gives diagnostics, never a crash.
TEST(DiagnoseSource, AnyTextGetsAnError) {
  // Fixed pseudo-random bytes, so that a failure can be repeated. The factor 7919 is odd, so each
  // run of 256 steps goes through every byte value once, NUL included: the sequence starts 0, 239,
  // 222. The largest product, 4999 * 7919, is about 39.6 million and fits in an int.
  std::string binary;
  for (int k = 0; k < 5000; ++k)
    binary += static_cast<char>((k * 7919) % 256);
  // The parentheses are one short, 100000 opened and 99999 closed, and the square brackets match
  // but are followed by a stray name. Code that recursed once per level without a bound could run
  // out of stack on either. The short rows stop in the middle of a definition, where the next
  // token is the end of the file.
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
    // Cuts the trace to 30 characters, as two of the rows are about 200000 characters long. substr
    // stops at the end of a shorter string, so "data" needs no special case.
    SCOPED_TRACE(source.substr(0, 30));
    const std::vector<Diagnostic> diagnostics = diagnoseSource(source);
    // Stops before the first element is used; an empty result here would mean that broken text was
    // accepted.
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_TRUE(isError(diagnostics[0]));
    // The end of the text is a valid place, hence "at most" and not "less than": `main = 1 +` has
    // 10 characters, and its error is at offset 10, column 11.
    EXPECT_LE(diagnostics[0].span.begin, source.size());
    // Rendering is run as well because it has to find and quote the line of the error, which here
    // may hold NUL bytes, be extremely long or end exactly at the reported place.
    EXPECT_FALSE(renderDiagnostic(diagnostics[0], "p.zelk", source).empty());
  }
}

// The error is within the first few bytes and 10 << 20, or 10485760, more bytes follow on the same
// line. Neither the list of diagnostics nor the printed text may grow with them.
TEST(DiagnoseSource, AHugeFileIsDiagnosedAtItsStart) {
  const std::string source = "main = )" + std::string(10 << 20, 'x');
  const std::vector<Diagnostic> diagnostics = diagnoseSource(source);
  // Exactly one diagnostic: the long run of letters after the parenthesis must not bring a second
  // one. An ASSERT, since the next lines read the first element.
  ASSERT_EQ(diagnostics.size(), 1u);
  // Offsets count from 0, so 7 is the `)` after the seven characters of "main = "; as a column it
  // would be 8.
  EXPECT_EQ(diagnostics[0].span.begin, 7u);
  // The faulty line is over ten million characters long, so a renderer that quoted it whole would
  // fail. The limit of 400 covers everything that is printed: the file name, the place, the
  // message and the part of the line that is shown.
  EXPECT_LT(renderDiagnostic(diagnostics[0], "big.zelk", source).size(), 400u);
}

} // namespace
} // namespace zelk
