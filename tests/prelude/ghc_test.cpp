// Every prelude function against GHC's Prelude (and Data.Char, Data.List, Data.Maybe): one table
// of expressions written in the syntax both languages share, each shown as text by a printer
// written in each language; one Zelk program and one Haskell program print them all, and the
// lines must be the same. runghc is the oracle; without it the comparison is skipped. The
// functions that fail (head of an empty list, ...) stop with their messages: a table of its own.
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace zelk::test {
namespace {

// Both tests write generated programs into a temporary directory and run them through the built
// binary. The first pastes every row of one table into a Zelk and a Haskell program, behind helper
// definitions that give both sides the same names, and compares what the two print. The second
// puts the failing expressions into one list, lets a program argument pick the element, and runs
// each case twice: once leaving the element unevaluated, once forcing it.
const std::string zelk = ZELK_BINARY_DIR "/bin/zelk";

// A printer (sI, sL sI, ...) and an expression, the same text in Zelk and in Haskell.
struct Row {
  // May be a printer applied to others, as in `sP (sL sI) sS`. It is pasted without parentheses,
  // so the expression becomes its last argument.
  const char* printer;
  // Pasted in parentheses, so an application such as `take 5 (cycle [1, 2])` stays one argument.
  // Negative numbers are spelled `negate 5`, because Haskell reads `f -5` as a subtraction.
  const char* expression;
};

// A row may use just what both sides define: the Haskell program imports a few names from
// Data.List and Data.Maybe, and its helpers supply the rest. Many rows sit on an edge. For 7 and
// negate 2, quot gives -3 and rem 1, while div gives -4 and mod -1, so mixing up the two pairs
// shows. Sorting by cmpFst has equal keys to prove that the sort is stable: the result must be
// (0,e), (1,b), (1,d), (2,a), (2,c).
const Row rows[] = {
    // Booleans and functions
    {"sB", "not True"}, {"sB", "and []"}, {"sB", "and [True, False]"}, {"sB", "or [False, True]"},
    {"sB", "or []"}, {"sB", "any small [5, 1]"}, {"sB", "all small []"}, {"sB", "all small [1, 5]"},
    {"sI", "id 3"}, {"sI", "const 1 2"}, {"sI", "flip sub 1 10"}, {"sI", "compose inc twice 5"},
    // Pairs, Maybe, Either
    {"sI", "fst (1, 'a')"}, {"sC", "snd (1, 'a')"}, {"sI", "curry fst 1 2"},
    {"sI", "uncurry add (1, 2)"}, {"sI", "maybe 0 inc (Just 5)"}, {"sI", "maybe 0 inc Nothing"},
    {"sI", "fromMaybe 7 Nothing"}, {"sI", "fromMaybe 7 (Just 8)"}, {"sB", "isJust (Just 1)"},
    {"sB", "isNothing (Just 1)"}, {"sI", "either inc twice (Left 1)"},
    {"sI", "either inc twice (Right 4)"},
    // Numbers
    {"sI", "max 3 (negate 4)"}, {"sI", "min 3 (negate 4)"}, {"sI", "negate 5"},
    {"sI", "abs (negate 5)"}, {"sI", "abs 0"}, {"sL sI", "map signum [negate 3, 0, 9]"},
    {"sL sI", "zipWith quot [7, negate 7, 7, negate 7] [2, 2, negate 2, negate 2]"},
    {"sL sI", "zipWith rem [7, negate 7, 7, negate 7] [2, 2, negate 2, negate 2]"},
    {"sL sI", "zipWith div [7, negate 7, 7, negate 7, 6, negate 6] [2, 2, negate 2, negate 2, 3, 3]"},
    {"sL sI", "zipWith mod [7, negate 7, 7, negate 7, 6, negate 6] [2, 2, negate 2, negate 2, 3, 3]"},
    {"sL sB", "map even [negate 3, 0, 4]"}, {"sL sB", "map odd [negate 3, 0, 4]"},
    {"sL sI", "zipWith gcd [12, negate 4, 0, 7] [18, 6, 0, 0]"},
    {"sL sO", "zipWith compareInt [1, 2, 3] [2, 2, 2]"}, {"sL sI", "enumFromTo 3 6"},
    {"sL sI", "enumFromTo 3 1"},
    // Lists
    {"sB", "null []"}, {"sB", "null [1]"}, {"sI", "head [4, 5]"}, {"sL sI", "tail [4, 5]"},
    {"sI", "last [4, 5, 6]"}, {"sL sI", "init [4, 5, 6]"}, {"sC", "index \"abc\" 2"},
    {"sI", "length []"}, {"sI", "length \"hello\""}, {"sL sI", "map inc [1, 2, 3]"},
    {"sL sI", "filter small [5, 1, 2, 7]"}, {"sI", "foldr sub 10 [1, 2, 3]"},
    {"sI", "foldl sub 10 [1, 2, 3]"}, {"sI", "foldlInt sub 10 [1, 2, 3]"},
    {"sS", "append \"ab\" \"cd\""}, {"sL sI", "append [] [1]"},
    {"sL sI", "concat [[1], [2, 3], []]"}, {"sS", "concatMap (replicate 2) \"ab\""},
    {"sS", "intercalate \", \" [\"a\", \"b\", \"c\"]"}, {"sS", "intercalate \", \" []"},
    {"sL sI", "reverse [1, 2, 3]"}, {"sL sI", "take 2 [1, 2, 3]"},
    {"sL sI", "take (negate 1) [1, 2]"}, {"sL sI", "take 5 [1, 2]"}, {"sL sI", "drop 2 [1, 2, 3]"},
    {"sL sI", "drop (negate 1) [1, 2]"}, {"sP (sL sI) (sL sI)", "splitAt 1 [1, 2, 3]"},
    {"sP (sL sI) (sL sI)", "splitAt 9 [1, 2]"}, {"sL sI", "takeWhile small [1, 2, 5, 1]"},
    {"sL sI", "dropWhile small [1, 2, 5, 1]"}, {"sP (sL sI) (sL sI)", "span small [1, 5, 1]"},
    {"sP (sL sI) (sL sI)", "break small [5, 1, 5]"}, {"sL (sP sI sC)", "zip [1, 2, 3] \"ab\""},
    {"sL (sT sI sC sB)", "zip3 [1, 2] \"abc\" [True]"}, {"sL sI", "zipWith add [1, 2] [10, 20, 30]"},
    {"sP (sL sI) sS", "unzip [(1, 'a'), (2, 'b')]"}, {"sM sS", "lookup 2 [(1, \"a\"), (2, \"b\")]"},
    {"sM sS", "lookup 3 [(1, \"a\")]"}, {"sB", "elem 3 [1, 2, 3]"}, {"sB", "notElem 3 [1, 2, 3]"},
    {"sI", "sum []"}, {"sI", "sum [1, 2, 3]"}, {"sI", "product []"}, {"sI", "product [2, 3, 4]"},
    {"sI", "maximum [3, 9, 2]"}, {"sI", "minimum [3, 9, 2]"}, {"sL sI", "take 5 (iterate twice 1)"},
    {"sS", "take 3 (repeat 'x')"}, {"sS", "replicate 3 'y'"}, {"sS", "replicate (negate 2) 'y'"},
    {"sL sI", "take 5 (cycle [1, 2])"},
    {"sL sI", "sort [3, 1, 2, 1]"}, {"sL sI", "sortBy cmpDown [3, 1, 2]"}, {"sL sI", "sort []"},
    {"sL (sP sI sC)", "sortBy cmpFst [(2, 'a'), (1, 'b'), (2, 'c'), (1, 'd'), (0, 'e')]"},
    // Characters
    {"sL sB", "map isDigit \"0a9/:\""}, {"sL sB", "map isUpper \"AzZ@[\""},
    {"sL sB", "map isLower \"aZz`{\""}, {"sL sB", "map isAlpha \"a1Z_\""},
    {"sL sB", "map isAlphaNum \"a1Z_ \""}, {"sL sB", "map isSpace \" \\t\\nx\""},
    {"sL sB", "map isSpace (map chr [11, 12, 13, 14, 8])"}, {"sS", "map toUpper \"abc XYZ 1!\""},
    {"sS", "map toLower \"abc XYZ 1!\""}, {"sL sI", "map digitToInt \"09afAF\""},
    {"sS", "map intToDigit [0, 9, 10, 15]"}, {"sL sI", "map ord \"aZ\\n\""},
    {"sS", "map chr [104, 105, 33, 126, 32]"},
    // Strings
    {"sB", "eqString \"ab\" \"ab\""}, {"sB", "eqString \"ab\" \"abc\""}, {"sB", "eqString \"\" \"\""},
    {"sL sO", "zipWith compareString [\"ab\", \"abc\", \"b\", \"\"] [\"abc\", \"ab\", \"a\", \"\"]"},
    {"sL sS", "words \"  one two\\tthree\\n four  \""}, {"sL sS", "words \"\""},
    {"sS", "unwords [\"a\", \"b\", \"\", \"c\"]"}, {"sS", "unwords []"},
    {"sL sS", "lines \"a\\n\\nb\\n\""}, {"sL sS", "lines \"a\\nb\""}, {"sL sS", "lines \"\""},
    {"sS", "unlines [\"a\", \"b\"]"}, {"sL sS", "map showInt [0, 7, negate 42, 2147483647]"},
    {"sS", "showInt (sub (negate 2147483647) 1)"},
    {"sL sI", "map readInt [\"42\", \" 7 \", \"-13\", \"0\", \"2147483647\"]"},
};

// The printers and the small functions the rows use, in Zelk.
const char* const zelkHelpers =
    "sI n = showInt n;\n"
    "sB b = case b of True -> \"True\"; False -> \"False\";\n"
    "sC c = Cons c Nil;\n"
    "sS s = append \"\\\"\" (append s \"\\\"\");\n"
    "sL f xs = append \"[\" (append (intercalate \",\" (map f xs)) \"]\");\n"
    "sP f g p = case p of Pair a b -> append \"(\" (append (f a) (append \",\" (append (g b) \")\")));\n"
    "sT f g h t = case t of Tuple3 a b c -> append \"(\" (append (f a) (append \",\" (append (g b) "
    "(append \",\" (append (h c) \")\")))));\n"
    "sM f m = case m of Nothing -> \"Nothing\"; Just x -> append \"Just \" (f x);\n"
    "sO o = case o of LT -> \"LT\"; EQ -> \"EQ\"; GT -> \"GT\";\n"
    "inc x = x + 1;\n"
    "twice x = x * 2;\n"
    "add x y = x + y;\n"
    "sub x y = x - y;\n"
    "small x = x < 3;\n"
    "cmpDown a b = compareInt b a;\n"
    "cmpFst p q = compareInt (fst p) (fst q);\n";

// The same in Haskell, with the Zelk prelude's names for what Haskell spells otherwise.
const char* const haskellHelpers =
    "import Data.Char\n"
    "import Data.List (intercalate, sort, sortBy, foldl')\n"
    "import Data.Maybe (fromMaybe, isJust, isNothing)\n"
    "default (Int)\n"
    "sI :: Int -> String\nsI = show\n"
    "sB :: Bool -> String\nsB = show\n"
    "sC :: Char -> String\nsC c = [c]\n"
    "sS :: String -> String\nsS s = \"\\\"\" ++ s ++ \"\\\"\"\n"
    "sL f xs = \"[\" ++ intercalate \",\" (map f xs) ++ \"]\"\n"
    "sP f g (a, b) = \"(\" ++ f a ++ \",\" ++ g b ++ \")\"\n"
    "sT f g h (a, b, c) = \"(\" ++ f a ++ \",\" ++ g b ++ \",\" ++ h c ++ \")\"\n"
    "sM _ Nothing = \"Nothing\"\nsM f (Just x) = \"Just \" ++ f x\n"
    "sO :: Ordering -> String\nsO = show\n"
    "inc, twice :: Int -> Int\ninc x = x + 1\ntwice x = x * 2\n"
    "add, sub :: Int -> Int -> Int\nadd x y = x + y\nsub x y = x - y\n"
    "small :: Int -> Bool\nsmall x = x < 3\n"
    "cmpDown :: Int -> Int -> Ordering\ncmpDown a b = compare b a\n"
    "cmpFst :: (Int, Char) -> (Int, Char) -> Ordering\ncmpFst p q = compare (fst p) (fst q)\n"
    "append :: [a] -> [a] -> [a]\nappend = (++)\n"
    "compareInt :: Int -> Int -> Ordering\ncompareInt = compare\n"
    "compareString :: String -> String -> Ordering\ncompareString = compare\n"
    "eqString :: String -> String -> Bool\neqString = (==)\n"
    "compose :: (b -> c) -> (a -> b) -> a -> c\ncompose = (.)\n"
    "showInt :: Int -> String\nshowInt = show\n"
    "readInt :: String -> Int\nreadInt = read\n"
    "index :: [a] -> Int -> a\nindex = (!!)\n"
    "foldlInt :: (Int -> a -> Int) -> Int -> [a] -> Int\nfoldlInt = foldl'\n";

// The helpers end in a semicolon, so main can follow directly and closes the program without one.
// The rows go through unlines, which ends each row's text with a line break.
std::string zelkProgram() {
  std::string text = zelkHelpers;
  text += "main = unlines [";
  // The address comparison finds the first row, which gets no comma before it: `sB (not True)`,
  // then `, sB (and [])`. It depends on r being a reference, as a copy would have an address of
  // its own and the list would start with a comma.
  for (const Row& r : rows) text += std::string(&r == rows ? "\n  " : ",\n  ") + r.printer + " (" + r.expression + ")";
  return text + "]";
}

// Must list the rows in the same order as zelkProgram, since the outputs are compared by position.
// putStr writes the joined text as it is, where print would quote and escape it.
std::string haskellProgram() {
  std::string text = haskellHelpers;
  text += "main :: IO ()\nmain = putStr (unlines [";
  // The two spaces after each line break are needed in Haskell: a line starting in the first
  // column would begin a new top-level declaration in the middle of the list.
  for (const Row& r : rows) text += std::string(&r == rows ? "\n  " : ",\n  ") + r.printer + " (" + r.expression + ")";
  return text + "])\n";
}

// Splits at line breaks and drops them. An empty line in the middle is kept, but a final break
// adds no empty entry: "a\n\nb\n" gives a, an empty string and b, and so does the same text
// without its last break.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(PreludeAgainstGhc, EveryFunctionGivesWhatHaskellsGives) {
  // `command -v` is built into the shell, hence the sh -c. A non-zero status means that no runghc
  // is on the path.
  if (runCommand({"sh", "-c", "command -v runghc"}).status != 0)
    GTEST_SKIP() << "runghc is not installed (bench/install-peers installs ghc)";
  const std::string dir = makeTempDir();
  writeText(dir + "/prelude.zelk", zelkProgram());
  writeText(dir + "/Oracle.hs", haskellProgram());
  // env sets XDG_CACHE_HOME for the child process alone, so a cache kept there lands in the test's
  // directory and not in the user's. The program is named relative to dir, the working directory
  // of the run.
  const Outcome ours =
      runCommand({"env", "XDG_CACHE_HOME=" + dir + "/cache", zelk, "run", "prelude.zelk"}, "", dir);
  // Stops here when the run fails, so that its error text is reported instead of a mismatch for
  // line after line.
  ASSERT_EQ(ours.status, 0) << ours.err;
  const Outcome theirs = runCommand({"runghc", "Oracle.hs"}, "", dir);
  ASSERT_EQ(theirs.status, 0) << theirs.err;
  // A row's text may hold line breaks (unlines): the lines are compared, then the whole.
  const std::vector<std::string> got = linesOf(ours.out), expected = linesOf(theirs.out);
  // Every row yields at least one line, so fewer lines than rows means output was lost. Without
  // this, an empty output would pass through the loop below with nothing compared.
  ASSERT_GE(got.size(), std::size(rows)) << ours.out;
  // Stops at the shorter output. The line reported can be ahead of the row's position in the
  // table: the unlines row prints its quoted text over three lines, which shifts the rows after
  // it.
  for (std::size_t k = 0; k < got.size() && k < expected.size(); ++k)
    EXPECT_EQ(got[k], expected[k]) << "line " << k + 1;
  // Catches what the loop cannot: extra lines at the end of one output, and a missing final line
  // break, which linesOf does not show.
  EXPECT_EQ(ours.out, theirs.out);
}

TEST(PreludeFailures, StopWithTheFunctionsNameAndAPlaceInThePrelude) {
  struct Case {
    // The expressions become elements of one list, so all need the same type; a printer such as sI
    // turns the others into text, and error needs none.
    const char* expression; // shown as text
    // Without the "Error: " in front and the line break behind, which the check below adds.
    const char* message;
  };
  // A case's position is the number passed to the program. Several inputs are the first ones out
  // of range: index 1 in a list of one element, 'g' after the last hexadecimal digit, 16 after 15.
  const Case cases[] = {
      {"sI (head [])", "head: empty list"},
      {"sL sI (tail [])", "tail: empty list"},
      {"sI (last [])", "last: empty list"},
      {"sL sI (init [])", "init: empty list"},
      {"sI (index [1] 1)", "index: index too large"},
      {"sI (index [1] (0 - 1))", "index: negative index"},
      {"sI (maximum [])", "maximum: empty list"},
      {"sI (minimum [])", "minimum: empty list"},
      {"sL sI (cycle [])", "cycle: empty list"},
      {"sI (readInt \"\")", "readInt: no number"},
      {"sI (readInt \"12x\")", "readInt: not a number"},
      {"sI (digitToInt 'g')", "digitToInt: not a digit"},
      {"sI (intToDigit 16)", "intToDigit: not a digit"},
      {"error \"mine\"", "mine"},
  };
  // One program: `fails k` shows case k; `fails k lazy` the length of a list holding it.
  std::string program = zelkHelpers;
  // Building this list must not evaluate its elements, or every run would stop at the first case,
  // whichever number was asked for.
  program += "failing = [";
  for (const Case& c : cases) program += std::string(&c == cases ? "" : ", ") + c.expression;
  // The first program argument is the case number; a second one, whatever its text, selects the
  // lazy branch. With `3`, the tail of the arguments is empty and main is the element itself,
  // which fails when shown. With `3 lazy`, main is the length of a list holding it, which is 1.
  program += "];\n"
             "chosen = index failing (readInt (head getProgArgs));\n"
             "main = case null (tail getProgArgs) of True -> chosen; False -> showInt (length [chosen])";
  const std::string dir = makeTempDir();
  writeText(dir + "/fails.zelk", program);
  auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> argv{"env", "XDG_CACHE_HOME=" + dir + "/cache", zelk, "run",
                                  "fails.zelk"};
    // Arguments after the file name reach the program as getProgArgs, so they have to come last.
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, "", dir);
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].expression);
    // Running lazily first shows that the program compiles and that picking the case does no harm,
    // so the failure of the next run comes from evaluating the element.
    const Outcome lazy = run({std::to_string(k), "lazy"});
    EXPECT_EQ(lazy.status, 0) << lazy.err;
    EXPECT_EQ(lazy.out, "1\n"); // length does not look at the element
    const Outcome failed = run({std::to_string(k)});
    EXPECT_EQ(failed.status, 1);
    // rfind from position 0 can match at the very start or not at all, so this is a prefix test.
    // The line break in the expected text makes the message match to its end; what follows it is
    // left to the checks below.
    EXPECT_EQ(failed.err.rfind(std::string("Error: ") + cases[k].message + "\n", 0), 0u)
        << failed.err;
    // The place is in the prelude file, never a line of the program's (error's message is
    // not a literal there: it has no place).
    if (std::string(cases[k].message) != "mine") {
      EXPECT_NE(failed.err.find("prelude.zelk:"), std::string::npos) << failed.err;
    }
    // Holds for "mine" too, even though that call to error is written in the program itself.
    EXPECT_EQ(failed.err.find("fails.zelk:"), std::string::npos) << failed.err;
  }
}

} // namespace
} // namespace zelk::test
