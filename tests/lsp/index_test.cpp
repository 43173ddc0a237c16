#include "compiler/lsp/index.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::lsp {
namespace {

// The declaration that the n-th (0-based) occurrence of name resolves to, as "kind name@offset"
// of the declaring name, or "undefined".
std::string resolution(const std::string& source, const std::string& name, int n) {
  const SourceIndex index = indexSource(source);
  int seen = 0;
  for (const Occurrence& o : index.occurrences) {
    if (index.tokens[o.token].text(source) != name) continue;
    if (seen++ != n) continue;
    if (!o.symbol) return "undefined";
    const Symbol& s = index.symbols[*o.symbol];
    const char* kinds[] = {"function",    "parameter", "pattern",     "cfunction",
                           "data",        "constructor", "typevar"};
    return std::string(kinds[static_cast<int>(s.kind)]) + " " + std::string(s.name) + "@" +
           std::to_string(s.begin);
  }
  return "no occurrence";
}

TEST(SourceIndex, ResolvesNamesAsTheCompilerDoes) {
  struct Case {
    const char* source;
    const char* name;
    int occurrence;
    const char* expected;
  };
  const Case cases[] = {
      // A parameter hides a function of the same name; a use may stand before the definition.
      {"f x = g x;\ng y = y;\nx = 1", "x", 1, "parameter x@2"},
      {"f x = g x;\ng y = y;\nx = 1", "g", 0, "function g@11"},
      // A pattern variable hides a parameter, for the rest of its alternative only.
      {"f y xs = case xs of Cons y ys -> y; Nil -> y", "y", 2, "pattern y@25"},
      {"f y xs = case xs of Cons y ys -> y; Nil -> y", "y", 3, "parameter y@2"},
      // An inner case takes the alternatives after it: the outer variable stays visible.
      {"f a = case a of P u -> case u of Q -> u; R -> u", "u", 3, "pattern u@18"},
      // A parenthesised inner case ends with its parenthesis.
      {"f a u = case a of P u -> (case u of Q -> u); R -> u", "u", 4, "parameter u@4"},
      // Constructors, data types and type variables.
      {"data List a = Nil | Cons a (List a);\nmain = Cons 1 Nil", "Cons", 1,
       "constructor Cons@20"},
      {"data List a = Nil | Cons a (List a);\nmain = Cons 1 Nil", "List", 1, "data List@5"},
      {"data List a = Nil | Cons a (List a);\nmain = Cons 1 Nil", "a", 2, "typevar a@10"},
      // C functions; the first definition of a name counts; undefined names stay so.
      {"cfunction twice :: (int) -> int;\nmain = twice 2", "twice", 1, "cfunction twice@10"},
      {"f = 1;\nf = 2;\nmain = f", "f", 2, "function f@0"},
      {"main = nowhere 1", "nowhere", 0, "undefined"},
      // Half-typed text: the definitions around the broken one are still found.
      {"f x = (x + ;\ng y = f y", "f", 1, "function f@0"},
      {"f x = case x of\n  Cons y ys -> ", "y", 0, "pattern y@23"},
      // A comment inside a string hides the names behind it.
      {"s = \"a -- x\nb\" ;\nx = s", "x", 0, "function x@17"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolution(c.source, c.name, c.occurrence), c.expected)
        << c.source << " / " << c.name << " #" << c.occurrence;
}

TEST(SourceIndex, FindsTheDefinitionsAndTheirParts) {
  const std::string source = "-- lists\ndata List a = Nil | Cons a (List a);\n"
                             "cfunction cabort :: (string) -> string;\n"
                             "len xs = case xs of Nil -> 0; Cons y ys -> 1 + (len ys);\n"
                             "main = len [1]";
  const SourceIndex index = indexSource(source);
  ASSERT_EQ(index.definitions.size(), 4u);
  EXPECT_EQ(index.definitions[0].kind, SymbolKind::dataType);
  EXPECT_EQ(index.definitions[1].kind, SymbolKind::cfunction);
  EXPECT_EQ(index.definitions[2].kind, SymbolKind::function);
  const Symbol& cons = index.symbols[index.constructors.at("Cons")];
  EXPECT_EQ(cons.position, 2u) << "two fields";
  EXPECT_EQ(index.symbols[*cons.owner].name, "List");
  const Symbol& len = index.symbols[index.globals.at("len")];
  EXPECT_EQ(len.position, 1u) << "one parameter";
  EXPECT_EQ(source.substr(index.definitions[2].begin, index.definitions[2].headEnd -
                                                          index.definitions[2].begin),
            "len xs =");
}

TEST(SourceIndex, ScansEveryTextWithoutFailing) {
  const std::string texts[] = {"", "\"unterminated", "'", "'\\", "x_y", "\xFF\xFE\x00\x01",
                               std::string(100000, '('), std::string(50000, ';'),
                               "case of data cfunction constr ; ; ="};
  for (const std::string& text : texts) {
    const SourceIndex index = indexSource(text);
    for (const Token& t : index.tokens) {
      EXPECT_LE(t.begin, t.end);
      EXPECT_LE(t.end, text.size());
    }
  }
}

TEST(Tokens, FollowTheLexicalRules) {
  const std::string source = "f = 12ab - '\\n' <= \"s -- c\nt\" -> '''";
  std::string kinds;
  for (const Token& t : scanTokens(source))
    kinds += std::string(t.text(source)) + "|";
  EXPECT_EQ(kinds, "f|=|12|ab|-|'\\n'|<=|\"s -- c\nt\"|-- c|->|'''|");
}

} // namespace
} // namespace zelk::lsp
