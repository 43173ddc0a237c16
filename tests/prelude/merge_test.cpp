// withPrelude: a program gets the prelude definitions it uses and does not define, and what
// those use in turn, callees first; its own definitions always win; a place in the added part
// leads back into the prelude file.
#include "compiler/passes.h"
#include "compiler/prelude/prelude.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zelk::test {
namespace {

using prelude::addedNames;
using prelude::withPrelude;

// The tests merge small programs with this hand-written prelude, so their expected texts do not
// depend on the shipped one. A merged text is the program unchanged, a marker line, then the added
// definitions; addedNames and locate both work from that text. The last test turns to the shipped
// prelude. The definitions here lean on each other on purpose: length needs lengthPlus, head needs
// cabort, and null needs both List and Bool.
const std::string small = "data Bool = True | False;\n"
                          "data List a = Nil | Cons a (List a);\n"
                          "data Maybe a = Nothing | Just a;\n"
                          "cfunction cabort :: (string) -> string;\n"
                          "-- comment between definitions\n"
                          "not b = case b of True -> False; False -> True;\n"
                          "length xs = lengthPlus 0 xs;\n"
                          "lengthPlus n xs = case xs of Nil -> n; Cons y ys -> lengthPlus (n + 1) ys;\n"
                          "null xs = case xs of Nil -> True; Cons y ys -> False;\n"
                          "head xs = case xs of Nil -> cabort \"head\"; Cons y ys -> y;\n"
                          "isJust m = case m of Nothing -> False; Just x -> True";

TEST(PreludeMerge, AddsWhatIsUsedTransitivelyAndCalleesFirst) {
  struct Case {
    std::string name, program;
    // The expected names in the order they are added, what is used before its user. lengthPlus is
    // left out even where it is added, as the loop removes it before comparing.
    std::vector<std::string> added;
  };
  // The later cases are about names the program takes over. In the last one, isJust matches on
  // Just, which the program's Option already declares, so Maybe stays out and Bool alone comes in
  // for the True and False that isJust returns.
  const Case cases[] = {
      {"nothing used", "main = 1", {}},
      {"a function and its helper", "main = length (Cons 1 Nil)",
       {"List", "length"}}, // lengthPlus is added, before length: see the text below
      {"a comparison needs Bool", "main = 1 < 2", {"Bool"}},
      {"a string literal needs List", "main = \"ab\"", {"List"}},
      {"getProgArgs needs List", "main = getProgArgs", {"List"}},
      {"a constructor needs its type", "main = Just 1", {"Maybe"}},
      {"a pattern needs its type", "f m = case m of Nothing -> 0; Just x -> x;\nmain = f (Just 2)",
       {"Maybe"}},
      {"a field type needs its type", "data T = T (Maybe (Int));\nmain = 1", {"Maybe"}},
      {"a C function", "main = head Nil", {"List", "cabort", "head"}},
      {"parameters and pattern variables hide prelude names",
       "f null xs = case xs of Cons not rest -> null not;\nmain = 0", {"List"}},
      {"the program's own function wins, also inside the prelude's",
       "lengthPlus n xs = 7;\nmain = length Nil", {"List", "length"}},
      {"the program's own data type wins", "data List a = Nil | Cons a (List a);\nmain = null Nil",
       {"Bool", "null"}},
      {"a data type sharing a constructor is not added",
       "data Option a = None | Just a;\nmain = isJust (Just 1)", {"Bool", "isJust"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string merged = withPrelude(c.program, small);
    // The program must stay at the front byte for byte, so that an offset into it means the same
    // in both texts.
    ASSERT_EQ(merged.substr(0, c.program.size()), c.program);
    std::vector<std::string> names = addedNames(merged);
    names.erase(std::remove(names.begin(), names.end(), "lengthPlus"), names.end());
    EXPECT_EQ(names, c.added);
    // Comparing names would not notice a lost separator between two definitions; reading the
    // merged text again does.
    EXPECT_TRUE(readProgram(merged).ok()) << merged;
  }
  // Each definition as the prelude has it, behind the marker, what it uses first.
  EXPECT_EQ(withPrelude("main = length (Cons 1 Nil)", small),
            "main = length (Cons 1 Nil)\n-- zelk: the prelude's definitions in use\n"
            ";\ndata List a = Nil | Cons a (List a)"
            "\n;\nlengthPlus n xs = case xs of Nil -> n; Cons y ys -> lengthPlus (n + 1) ys"
            "\n;\nlength xs = lengthPlus 0 xs");
  // A text that does not parse is left as it is, for its own messages.
  EXPECT_EQ(withPrelude("main = length (", small), "main = length (");
}

TEST(PreludeMerge, PlacesInTheAddedPartLeadIntoThePrelude) {
  const std::string program = "main = head (Cons 1 Nil)";
  const std::string merged = withPrelude(program, small);
  // The quote is part of the search so that it finds the call inside head and not the declaration
  // of cabort.
  const std::size_t inMerged = merged.find("cabort \"head\"");
  const std::size_t inPrelude = small.find("cabort \"head\"");
  // A failed search would otherwise be cut down to 32 bits and passed on as an offset.
  ASSERT_NE(inMerged, std::string::npos);
  const auto at = [](std::size_t offset) { return static_cast<std::uint32_t>(offset); };
  // Six characters cover the word cabort, at different offsets in the two texts.
  prelude::Place place = prelude::locate(merged, small, Span{at(inMerged), at(inMerged + 6)});
  EXPECT_TRUE(place.inPrelude);
  EXPECT_EQ(place.span, (Span{at(inPrelude), at(inPrelude + 6)}));
  // Characters 7 to 11 are `head` in `main = head`, before the marker, so the span comes back as
  // it went in.
  place = prelude::locate(merged, small, Span{7, 11});
  EXPECT_FALSE(place.inPrelude);
  EXPECT_EQ(place.span, (Span{7, 11}));
  // With nothing added there is no part that could lead into the prelude.
  EXPECT_FALSE(prelude::locate(program, small, Span{7, 11}).inPrelude);
}

TEST(PreludeMerge, TheShippedPreludeCompilesAndAddsNothingToAProgramOfItsOwn) {
  const std::string_view text = prelude::preludeText();
  auto program = readProgram(text);
  ASSERT_TRUE(program.ok()) << program.failure().message;
  EXPECT_TRUE(inferTypes(program.value()).failure == std::nullopt);
  // As a program, the prelude defines every name it uses, so nothing is left to add and even the
  // marker must be absent.
  EXPECT_EQ(withPrelude(text, text), std::string(text));
}

} // namespace
} // namespace zelk::test
