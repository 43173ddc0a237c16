// The gcc-style text of diagnostics, the readable type printer and the did-you-mean search.
#include "compiler/diagnose/diagnose.h"
#include "compiler/diagnose/suggest.h"
#include "compiler/types/type_text.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

// Pins the exact text that the diagnostic renderer, the type printer and the misspelling search
// return, by comparing whole strings wherever the output is short. Spans are half-open byte
// offsets into the source, from which the renderer derives the line, the column and the length of
// the underline. Very long or exponentially large inputs are checked by size bounds and fragments
// instead. The tests share no state, and each table adds a trace or compares directly in a loop,
// so one failing row does not stop the others.
TEST(RenderDiagnostic, PlaceSourceLineCaretAndHint) {
  const std::string source = "data List a = Nil | Cons a (List a);\nmain = 1 + (Cons 1 Nil)";
  // The data declaration holds "Cons" without a parenthesis before it, so this finds the operand
  // in main. "(Cons 1 Nil)" is 12 bytes long, hence the span's end and the caret with 11 tildes.
  const std::uint32_t at = static_cast<std::uint32_t>(source.find("(Cons"));
  const Diagnostic d{Severity::error,
                     {at, at + 12},
                     "`+` needs an Int, but this is a List Int",
                     "write `(f x) + 1` to add to a result"};
  EXPECT_EQ(renderDiagnostic(d, "prog.zelk", source),
            "prog.zelk:2:12: error: `+` needs an Int, but this is a List Int\n"
            "    2 | main = 1 + (Cons 1 Nil)\n"
            "      |            ^~~~~~~~~~~~\n"
            "hint: write `(f x) + 1` to add to a result\n");
}

TEST(RenderDiagnostic, EdgesOfLinesAndFiles) {
  struct Case {
    std::string source;
    Span span;
    std::string expected;
  };
  // Columns count bytes from 1, while the caret follows the displayed width: with a leading tab,
  // offset 5 is reported as column 6 but drawn behind 12 columns. An empty span still gets one
  // caret.
  const Case cases[] = {
      // At the end of the file: the caret stands behind the last character.
      {"main = 1 +", {10, 10}, "f:1:11: warning: w\n    1 | main = 1 +\n      |           ^\n"},
      // A span that runs over the end of its line is underlined to the end of the line.
      {"f = (1\n  + 2)", {4, 12}, "f:1:5: warning: w\n    1 | f = (1\n      |     ^~\n"},
      // Tabs are expanded in both lines, so the caret stays under its character.
      {"\tf = x", {5, 6}, "f:1:6: warning: w\n    1 |         f = x\n      |             ^\n"},
      // Control bytes are shown as '?'.
      {"f = \x01x", {5, 6}, "f:1:6: warning: w\n    1 | f = ?x\n      |      ^\n"},
      // A five-digit line number widens the gutter.
      {std::string(10000, '\n') + "x",
       {10000, 10001},
       "f:10001:1: warning: w\n 10001 | x\n       | ^\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.substr(0, 20));
    // The empty hint must leave out the whole hint line, which is why no expected text has one.
    EXPECT_EQ(renderDiagnostic(Diagnostic{Severity::warning, c.span, "w", ""}, "f", c.source),
              c.expected);
  }
}

TEST(RenderDiagnostic, LongLinesShowAWindowAroundTheCaret) {
  const std::string source = "main = " + std::string(100000, '1') + " +";
  // One past the last byte: 7 + 100000 + 2 = 100009, so the reported column is 100010 although the
  // line is shown cut.
  const std::uint32_t at = static_cast<std::uint32_t>(source.size());
  const std::string text = renderDiagnostic(
      Diagnostic{Severity::error, {at, at}, "expected an operand", ""}, "p", source);
  EXPECT_LT(text.size(), 400u);
  EXPECT_NE(text.find("p:1:100010: error: expected an operand\n"), std::string::npos);
  // The end of the line must be inside the window, since the caret stands there.
  EXPECT_NE(text.find(" +\n"), std::string::npos);
}

TEST(RenderDiagnostic, ColourAsGccPaintsIt) {
  const std::string text =
      renderDiagnostic(Diagnostic{Severity::error, {0, 4}, "m", "h"}, "p.zelk", "main = x", true);
  EXPECT_EQ(text, "\033[01mp.zelk:1:1:\033[m\033[K \033[01;31m\033[Kerror:\033[m\033[K m\n"
                  "    1 | main = x\n"
                  "      | \033[01;31m\033[K^~~~\033[m\033[K\n"
                  "\033[01mhint:\033[m\033[K h\n");
}

TEST(PrintReadableType, NamesVariablesInOrderAndParenthesisesOnlyWhereNeeded) {
  // The internal names never show: letters are given by first appearance, so a type holding only
  // v7 prints it as "a".
  const TypePtr a = makeTypeVar("v31"), b = makeTypeVar("v7");
  const TypePtr listOf = makeAlgType("List", {a});
  struct Case {
    TypePtr type;
    std::string expected;
  };
  // An arrow is parenthesised on the left of another arrow or as a constructor's argument, but not
  // on the right, because arrows group to the right.
  const Case cases[] = {
      {makeFunType(makeAlgType("List", {makeAlgType("Int")}), makeAlgType("Int")),
       "List Int -> Int"},
      {makeFunType(makeFunType(a, b), makeFunType(listOf, makeAlgType("List", {b}))),
       "(a -> b) -> List a -> List b"},
      {makeAlgType("List", {makeAlgType("List", {b})}), "List (List a)"},
      {makeAlgType("Pair", {makeFunType(a, a), makeAlgType("Int")}), "Pair (a -> a) Int"},
      {makeAlgType("%foo"), "foo"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(printReadableType(*c.type), c.expected);

  // One namer over two types keeps the names.
  TypeNamer namer;
  // b is met first and takes "a"; the next call must remember that and give v31 the letter "b".
  EXPECT_EQ(printReadableType(*b, namer), "a");
  EXPECT_EQ(printReadableType(*makeFunType(a, b), namer), "b -> a");
}

TEST(PrintReadableType, HugeTypesAreCut) {
  TypePtr t = makeAlgType("Int");
  // Each round doubles the printed leaves, up to 2^300, while adding one node, so the printer has
  // to stop early rather than print everything and then cut.
  for (int k = 0; k < 300; ++k)
    t = makeFunType(t, t); // shared, exponentially large
  const std::string text = printReadableType(*t);
  EXPECT_LT(text.size(), 300u);
  EXPECT_EQ(text.substr(text.size() - 3), "...");
}

TEST(ClosestName, FindsLikelyMisspellings) {
  const std::vector<std::string> names{"length", "map", "filter", "main", "xs", "Cons"};
  struct Case {
    std::string name, expected;
  };
  const Case cases[] = {
      {"lenght", "length"},
      {"lengthh", "length"},
      {"fliter", "filter"},
      {"mian", "main"},
      {"mapp", "map"},
      {"cons", "Cons"},
      {"x", "xs"},
      {"zzz", ""},
      {"length", ""}, // the name itself is no suggestion
      {std::string(100000, 'a'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 10));
    EXPECT_EQ(closestName(c.name, names), c.expected);
  }
  EXPECT_EQ(editDistance("kitten", "sitting"), 3u);
  // Swapping two neighbours counts as one edit, where plain Levenshtein distance would give 2;
  // "mian" and "fliter" are thus one edit from their names.
  EXPECT_EQ(editDistance("ab", "ba"), 1u);
}

} // namespace
} // namespace zelk
