// The grammar: precedence, ordered choices, literal forms, and the exact rest of every failure.
#include "compiler/frontend/grammar.h"
#include "compiler/frontend/print.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

// One table row: the text to parse and the exact string the outcome helper must return, so that a
// row checks tree and rest at once.
struct Case {
  std::string input;
  std::string expected;
};

// "<tree> | <rest>" or "fail | <rest>".
std::string exprOutcome(std::string_view input) {
  // The parsed value is itself a pointer to the tree, hence the double dereference below, done
  // only when ok() holds.
  auto r = parseExpr(input);
  return (r.ok() ? showExpr(**r.value) : std::string("fail")) + " | " + std::string(r.rest);
}

// The definitions, one per line, then "| <rest>"; or "fail | <rest>".
std::string programOutcome(std::string_view source) {
  // The result stays in a local until the strings are built, because r.rest is a view into text
  // that r keeps alive.
  ProgramResult r = parseProgram(source);
  // The rest is printed from the comment-free text, so the input "a--b" gives "fail | a".
  if (!r.ok) return "fail | " + std::string(r.rest);
  std::string text;
  for (const Definition& definition : r.definitions) text += showDefinition(definition) + "\n";
  return text + "| " + std::string(r.rest);
}

TEST(ParseExpr, OperatorsBindTighterThanApplication) {
  // An argument is a whole operator expression: in "f x + g y" the first argument is x + g and the
  // second is y. Among the operators, * and / bind tightest, then + and -, then the comparisons
  // including "=". Equal levels group to the left, so a - b - c is (a - b) - c.
  const Case cases[] = {
      {"f x + 1", "App(Var f, Op(Var x, +, Num 1)) | "},
      {"f x + g y", "App(App(Var f, Op(Var x, +, Var g)), Var y) | "},
      {"a + b * c", "Op(Var a, +, Op(Var b, *, Var c)) | "},
      {"a * b + c", "Op(Op(Var a, *, Var b), +, Var c) | "},
      {"a - b - c", "Op(Op(Var a, -, Var b), -, Var c) | "},
      {"a / b * c", "Op(Op(Var a, /, Var b), *, Var c) | "},
      {"a < b = c", "Op(Op(Var a, <, Var b), =, Var c) | "},
      {"a <= b >= c", "Op(Op(Var a, <=, Var b), >=, Var c) | "},
      {"a > b + 1", "Op(Var a, >, Op(Var b, +, Num 1)) | "},
      {"f x = y", "App(Var f, Op(Var x, =, Var y)) | "},
      {"f (x + 1) y", "App(App(Var f, Op(Var x, +, Num 1)), Var y) | "},
      {"(f x) + 1", "Op(App(Var f, Var x), +, Num 1) | "},
      {"x-1", "Op(Var x, -, Num 1) | "},
      {"12ab", "App(Num 12, Var ab) | "},
      {"g Nil x", "App(App(Var g, Con Nil), Var x) | "},
      {"f 'a' \"b\" [c]", "App(App(App(Var f, Char 'a'), Con Cons(Char 'b', Con Nil)), "
                          "Con Cons(Var c, Con Nil)) | "},
  };
  for (const Case& c : cases) {
    // All rows share one EXPECT line, so the trace is what names the failing input.
    SCOPED_TRACE(c.input);
    EXPECT_EQ(exprOutcome(c.input), c.expected);
  }
}

TEST(ParseExpr, OrderedChoicesLeaveTheirRest) {
  // Once an earlier choice has succeeded, it is kept even if a later one would read more. "Cons x
  // xs + 1" is taken as a constructor call, which is no operand, so " + 1" stays unread. In "a +
  // Cons b" the operand is the bare Cons, and b becomes the argument of the whole sum. In "a == b"
  // the first "=" finds no operand in "= b" and is given back along with the space in front of it.
  const Case cases[] = {
      // A constructor call takes atoms only; nothing follows it at its own level.
      {"Cons x xs", "Con Cons(Var x, Var xs) | "},
      {"Cons x xs + 1", "Con Cons(Var x, Var xs) |  + 1"},
      {"Cons (f x) Nil", "Con Cons(App(Var f, Var x), Con Nil) | "},
      {"Pair 1 'c' \"\"", "Con Pair(Num 1, Char 'c', Con Nil) | "},
      // A case expression is never an argument or an operand unless parenthesised.
      {"f case x of A -> 1", "Var f |  case x of A -> 1"},
      {"f (case x of A -> 1) y",
       "App(App(Var f, Case(Var x, [A -> Num 1])), Var y) | "},
      {"1 + case x of A -> 1", "Num 1 |  + case x of A -> 1"},
      // Operators: an operator without an operand behind it stays unread.
      {"x - -1", "Var x |  - -1"},
      {"a + ", "Var a |  + "},
      {"a + Cons b", "App(Op(Var a, +, Con Cons), Var b) | "}, // an operand Cons has no arguments
      {"a = f b", "App(Op(Var a, =, Var f), Var b) | "},
      {"a == b", "Var a |  == b"},
      {"a < = b", "Var a |  < = b"},
      {"x ; y", "Var x |  ; y"},
      {"_x", "fail | _x"},
      {"of", "fail | of"},
      {"  ", "fail |   "},
      {"", "fail | "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(exprOutcome(c.input), c.expected);
  }
}

TEST(ParseExpr, CaseKeywordNeedsADelimiterBehindIt) {
  // A space, bracket, parenthesis or quote ends the keyword, whereas a letter or digit makes it
  // part of a longer name: "case1 of A -> 1" is the variable case1 with " of A -> 1" left over.
  // The word "case" alone fails both as a case expression and as a variable, since it is reserved.
  // The examined expression may be a full application; "f x + 1" stops before "of" because that
  // word is no variable either. Alternatives start with an upper-case name, so ";g = 3" is left
  // for the next definition.
  const Case cases[] = {
      {"case x of A -> 1", "Case(Var x, [A -> Num 1]) | "},
      {"case(x) of A -> 1", "Case(Var x, [A -> Num 1]) | "},
      {"case[] of Nil -> 1", "Case(Con Nil, [Nil -> Num 1]) | "},
      {"case\"\" of Nil -> 1", "Case(Con Nil, [Nil -> Num 1]) | "},
      {"case'a' of A -> 1", "Case(Char 'a', [A -> Num 1]) | "},
      {"case\tx of A -> 1", "Case(Var x, [A -> Num 1]) | "},
      {"case\nx\nof\nA\n->\n1", "Case(Var x, [A -> Num 1]) | "},
      {"case1 of A -> 1", "Var case1 |  of A -> 1"},
      {"casex of A -> 1", "Var casex |  of A -> 1"},
      {"cases", "Var cases | "},
      {"case", "fail | case"},
      {"case x", "fail | case x"},
      {"case x of", "fail | case x of"},
      {"case x of a -> 1", "fail | case x of a -> 1"},
      {"case f x + 1 of Cons y ys -> y",
       "Case(App(Var f, Op(Var x, +, Num 1)), [Cons y ys -> Var y]) | "},
      {"case x of Nil -> 0; Cons y ys -> 1 + (len ys)",
       "Case(Var x, [Nil -> Num 0; Cons y ys -> Op(Num 1, +, App(Var len, Var ys))]) | "},
      // An inner case takes every following alternative.
      {"case x of A -> case y of B -> 1; D -> 2",
       "Case(Var x, [A -> Case(Var y, [B -> Num 1; D -> Num 2])]) | "},
      {"case x of A -> (case y of B -> 1); D -> 2",
       "Case(Var x, [A -> Case(Var y, [B -> Num 1]); D -> Num 2]) | "},
      // A ";" that no alternative follows stays unread.
      {"case x of A -> 1;B -> 2;g = 3", "Case(Var x, [A -> Num 1; B -> Num 2]) | ;g = 3"},
      {"case x of A -> 1;", "Case(Var x, [A -> Num 1]) | ;"},
      {"case x of A -> 1; B -> ", "Case(Var x, [A -> Num 1]) | ; B -> "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(exprOutcome(c.input), c.expected);
  }
}

TEST(ParseExpr, ListsAndTuples) {
  // A list becomes a chain of Cons cells ending in Nil. Parentheses around one expression add no
  // node, two parts make a Pair, and n parts from three on make a constructor named Tuple with n
  // appended, so four parts give Tuple4. After a trailing comma no element follows; the comma
  // stays unread where the closing bracket is due, and the whole literal fails. "[1 2]" has one
  // element, the application of 1 to 2.
  const Case cases[] = {
      {"[]", "Con Nil | "},
      {"[ ]", "Con Nil | "},
      {"[1,2]", "Con Cons(Num 1, Con Cons(Num 2, Con Nil)) | "},
      {"[[1],[]]", "Con Cons(Con Cons(Num 1, Con Nil), Con Cons(Con Nil, Con Nil)) | "},
      {"[f x, Cons 1 Nil]",
       "Con Cons(App(Var f, Var x), Con Cons(Con Cons(Num 1, Con Nil), Con Nil)) | "},
      {"[1,2,]", "fail | [1,2,]"},
      {"[1 2]", "Con Cons(App(Num 1, Num 2), Con Nil) | "},
      {"[1", "fail | [1"},
      {"(1)", "Num 1 | "},
      {"((x))", "Var x | "},
      {"(1, 2)", "Con Pair(Num 1, Num 2) | "},
      {"(1, 2, 3)", "Con Tuple3(Num 1, Num 2, Num 3) | "},
      {"(1,2,3,4)", "Con Tuple4(Num 1, Num 2, Num 3, Num 4) | "},
      {"(1,2,3,4,5,6,7,8,9,10)", "Con Tuple10(Num 1, Num 2, Num 3, Num 4, Num 5, Num 6, Num 7, "
                                 "Num 8, Num 9, Num 10) | "},
      {"(Cons x xs, case y of A -> 1)", "Con Pair(Con Cons(Var x, Var xs), Case(Var y, [A -> "
                                        "Num 1])) | "},
      {"()", "fail | ()"},
      {"(1,)", "fail | (1,)"},
      {"(1 ,2", "fail | (1 ,2"},
      {"(1", "fail | (1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(exprOutcome(c.input), c.expected);
  }
}

TEST(ParseProgram, DefinitionsAndTheirRest) {
  // The first definition has to parse, or the program fails with all of its text as rest. A later
  // one that does not parse only ends the list: "f = 1;\ng = )" keeps f and leaves the rest from
  // the ";" on. A final ";" stays unread for the same reason. Comments go before parsing, and a
  // carriage return inside one goes too: "f = 1 -- x\r\n" leaves " \n", while "f = 1\r\n" leaves
  // "\r\n".
  const Case cases[] = {
      {"main = 1", "Fun main = Num 1\n| "},
      {"main = 1\n", "Fun main = Num 1\n| \n"},
      {"f = 1;", "Fun f = Num 1\n| ;"},
      {"f x y = x;g = 2", "Fun f x y = Var x\nFun g = Num 2\n| "},
      {"f = (1, 2, 3, 4)", "Fun f = Con Tuple4(Num 1, Num 2, Num 3, Num 4)\n| "},
      {"f = ()", "fail | f = ()"},
      {"f = (1,)", "fail | f = (1,)"},
      {"f = [1,2,]", "fail | f = [1,2,]"},
      {"f = case(x) of A -> 1", "Fun f = Case(Var x, [A -> Num 1])\n| "},
      {"f = case1 of A -> 1", "Fun f = Var case1\n|  of A -> 1"},
      {"f = case x of A -> 1;B -> 2;g = 3",
       "Fun f = Case(Var x, [A -> Num 1; B -> Num 2])\nFun g = Num 3\n| "},
      {"f = 1;\ng = )", "Fun f = Num 1\n| ;\ng = )"},
      {"of = 1", "fail | of = 1"},
      {"f of = 1", "fail | f of = 1"},
      {"", "fail | "},
      {" ", "fail |  "},
      {";", "fail | ;"},
      {"database = 1", "Fun database = Num 1\n| "},
      {"offset cases = cases", "Fun offset cases = Var cases\n| "},
      {"f = 1 -- one\n; g = 2 -- two", "Fun f = Num 1\nFun g = Num 2\n|  "},
      {"-- only a comment", "fail | "},
      {"a--b", "fail | a"},
      {"f = a--b", "Fun f = Var a\n| "},
      {"f = x - -1", "Fun f = Var x\n|  - -1"},
      {"f = _x", "fail | f = _x"},
      // A string whose text holds "--" loses the rest of its line.
      {"s = \"a--b\"\nt = \"c\"", "Fun s = App(Con Cons(Char 'a', Con Cons(Char '\\n', Con Cons("
                                  "Char 't', Con Cons(Char ' ', Con Cons(Char '=', Con Cons("
                                  "Char ' ', Con Nil)))))), Var c)\n| \""},
      {"s = \"a--b\"", "fail | s = \"a"},
      // Carriage returns are not whitespace.
      {"f = 1;\r\ng = 2", "Fun f = Num 1\n| ;\r\ng = 2"},
      {"f = 1\r\n", "Fun f = Num 1\n| \r\n"},
      {"f = '\r'", "Fun f = Char '\\x0D'\n| "},
      {"f = \"a\r\n\"", "Fun f = Con Cons(Char 'a', Con Cons(Char '\\x0D', Con Cons(Char "
                        "'\\n', Con Nil)))\n| "},
      {"f = 1 -- x\r\n", "Fun f = Num 1\n|  \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(programOutcome(c.input), c.expected);
  }
}

TEST(ParseProgram, KeywordsSplitInsideLongerWords) {
  // cfunction and constr are matched without a look at what follows, so "constrX 5" equals "constr
  // X 5". With data the joined word wins: "dataT = A" defines a function called dataT. The
  // parameter list of a cfunction needs its parentheses and at least one type, and type names are
  // kept as spelled, so string and String stay distinct. "constr X" without its number fails, and
  // cannot pass as a function because constr is reserved.
  const Case cases[] = {
      {"cfunctionfoo :: (int) -> int", "CFun foo :: (int) -> int\n| "},
      {"cfunction creadF :: (string) -> string", "CFun creadF :: (string) -> string\n| "},
      {"cfunction f :: (int, string,int) -> String", "CFun f :: (int, string, int) -> String\n| "},
      {"cfunction f :: () -> int", "fail | cfunction f :: () -> int"},
      {"cfunction f :: (int) -> ", "fail | cfunction f :: (int) -> "},
      {"cfunction f :: (int,) -> int", "fail | cfunction f :: (int,) -> int"},
      {"cfunction f :: int -> int", "fail | cfunction f :: int -> int"},
      {"dataT = A", "Fun dataT = Con A\n| "},
      {"dataT a = A", "Fun dataT a = Con A\n| "},
      {"dataList = Nil", "Fun dataList = Con Nil\n| "},
      {"dataList a = Nil", "Fun dataList a = Con Nil\n| "},
      {"dataTx = A", "Fun dataTx = Con A\n| "},
      {"data T = A", "Data T = A\n| "},
      {"constr X 5", "Constr X 5\n| "},
      {"constrX 5", "Constr X 5\n| "},
      {"constr X", "fail | constr X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(programOutcome(c.input), c.expected);
  }
}

TEST(ParseProgram, TypeAtomsInDataDefinitions) {
  // A type variable may stand bare as a field, but a type constructor needs parentheses even
  // without arguments: "B Int" ends after B, while "B (Int)" has one field. The same holds beside
  // an arrow, so "(Int -> Int)" is no field and "((Int) -> (Int))" is. Arrows group to the right:
  // a -> b -> a is a -> (b -> a). A field that does not parse does not fail the definition; the
  // alternative ends before it and the text stays in the rest.
  const Case cases[] = {
      {"data List a = Nil | Cons a (List a)", "Data List a = Nil | Cons a (List a)\n| "},
      {"data T = B Int", "Data T = B\n|  Int"},
      {"data T = B (Int)", "Data T = B (Int)\n| "},
      {"data T a = A (a -> a) | D (List a) a", "Data T a = A (a -> a) | D (List a) a\n| "},
      {"data T a b = A (a -> b -> a)", "Data T a b = A (a -> (b -> a))\n| "},
      {"data T a = A ((a -> b) -> a)", "Data T a = A ((a -> b) -> a)\n| "},
      {"data T = A ((Int) -> (Int))", "Data T = A ((Int) -> (Int))\n| "},
      {"data T = A (Int -> Int)", "Data T = A\n|  (Int -> Int)"},
      {"data T a = A (a)", "Data T a = A a\n| "},
      {"data T a = A ((List a))", "Data T a = A (List a)\n| "},
      {"data T a = A (Pair (List a) (Int))", "Data T a = A (Pair (List a) (Int))\n| "},
      {"data T a = A (a b)", "Data T a = A\n|  (a b)"},
      {"data T a = A (a -> )", "Data T a = A\n|  (a -> )"},
      {"data T = A| B|C", "Data T = A | B | C\n| "},
      {"data T = A |", "Data T = A\n|  |"},
      {"data T = ", "fail | data T = "},
      {"data T", "fail | data T"},
      {"data t = A", "fail | data t = A"},
      {"data T of = A", "fail | data T of = A"},
      {"data T a = A a;data U = U (T (Int))", "Data T a = A a\nData U = U (T (Int))\n| "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(programOutcome(c.input), c.expected);
  }
}

TEST(ParseProgram, WholeProgramOnOneLineOrMany) {
  // Both layouts must give exactly this text. The closing "| " with nothing behind it shows that
  // the whole source was read.
  const std::string expected =
      "Data List a = Nil | Cons a (List a)\n"
      "Data Bool = True | False\n"
      "Fun length xs = Case(Var xs, [Nil -> Num 0; Cons y ys -> Op(Num 1, +, App(Var length, "
      "Var ys))])\n"
      "Fun main = App(Var length, Con Cons(Char 'a', Con Cons(Char 'b', Con Cons(Char 'c', "
      "Con Nil))))\n"
      "| ";
  // The case in length has to stop at "; main", which it does because main is lower-case and
  // cannot begin an alternative. Otherwise the last definition would be lost.
  EXPECT_EQ(programOutcome("data List a = Nil | Cons a (List a); data Bool = True | False; "
                           "length xs = case xs of Nil -> 0; Cons y ys -> 1 + (length ys); "
                           "main = length \"abc\""),
            expected);
  // The leading comment leaves an empty line behind, and the first token skips it like other
  // space.
  EXPECT_EQ(programOutcome("-- lengths\ndata List a = Nil | Cons a (List a);\n"
                           "data Bool = True | False;\n"
                           "length xs = case xs of\n  Nil -> 0;\n  Cons y ys -> 1 + (length ys);\n"
                           "main = length \"abc\""),
            expected);
}

// The rest points into the comment-free text that the result keeps alive.
TEST(ParseProgram, RestPointsIntoTheKeptText) {
  ProgramResult r = parseProgram("f = 1 -- c\n;");
  ASSERT_TRUE(r.ok);
  // Only "-- c" is removed: the space in front of it and the newline behind it both stay.
  EXPECT_EQ(*r.text, "f = 1 \n;");
  EXPECT_EQ(r.rest, " \n;");
  // "f = 1" is five characters long, so the rest starts at offset 5. Comparing addresses catches a
  // rest that has the right characters but points into some other buffer.
  EXPECT_EQ(r.rest.data(), r.text->data() + 5);
}

// Every example program parses completely.
TEST(ParseProgram, ExamplesParseCompletely) {
  // The names are listed by hand, so a new example is covered only once it is added here.
  for (const char* name : {"lazy", "lists", "queens", "trace", "unmatched", "wordcount"}) {
    SCOPED_TRACE(name);
    const std::string source =
        test::readText(std::string(ZELK_SOURCE_DIR) + "/examples/" + name + ".zelk");
    // An empty text fails in parseProgram as well; stopping here keeps that apart from an example
    // the grammar rejects.
    ASSERT_FALSE(source.empty());
    ProgramResult r = parseProgram(source);
    EXPECT_TRUE(r.ok);
    // ok alone proves little, since a program whose second definition does not parse is still ok
    // with a rest that is not empty.
    EXPECT_EQ(r.rest, "");
  }
}

} // namespace
} // namespace zelk
