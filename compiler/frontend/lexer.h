// The lexical syntax of Zelk: comment removal over the whole text, and the token parsers from
// which the grammar is built. There is no token stream: each token parser skips the whitespace
// in front of it, then reads its characters, and fails with the input it was given.
#pragma once

#include "compiler/frontend/combinators.h"
#include "compiler/frontend/syntax.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// The reserved words. parseLowerIdent refuses a name equal to one of them; where the grammar
// expects one, it is read as plain characters with no test of what follows.
inline constexpr std::array<std::string_view, 5> keywords{"constr", "case", "of", "cfunction",
                                                          "data"};

// The characters that may stand directly behind the keyword case: tab, newline, space, "(",
// "[", the double quote and the single quote.
inline constexpr std::string_view caseDelimiters = "\t\n ([\"'";

bool isKeyword(std::string_view name);

// Drops every comment: from "--" up to, not including, the next newline (or the end of the
// text). Knows nothing of literals: "--" inside a string starts a comment too. With offsets,
// records where the kept runs came from.
std::string stripComments(std::string_view text, OffsetMap* offsets = nullptr);

// While one is alive, the parsers on this thread read text (a comment-free text that offsets
// maps back to its source) and give every node its span in the source. Without one, spans are
// empty ({0, 0}).
class SourcePositions {
public:
  SourcePositions(std::string_view text, const OffsetMap& offsets);
  ~SourcePositions();
  SourcePositions(const SourcePositions&) = delete;
  SourcePositions& operator=(const SourcePositions&) = delete;

private:
  const SourcePositions* outer_;
  std::string_view text_;
  const OffsetMap& offsets_;
  friend Span spanExactly(Input from, Input rest);
};

// The span of what a parser read from `from` (whitespace in front not counted) up to `rest`.
Span spanBetween(Input from, Input rest);
// The span of the characters from `from` up to `rest`, whitespace included.
Span spanExactly(Input from, Input rest);
// From the start of first to the end of last.
inline Span joinSpans(Span first, Span last) { return Span{first.begin, last.end}; }

// A keyword or symbol token: whitespace, then exactly the characters of s (a text that lives as
// long as the parser, such as a literal). The value is s.
inline auto parseSymbol(std::string_view s) {
  return [s](Input in) -> ParserResult<std::string_view> {
    auto result = parseToken(parseText(s))(in);
    if (!result.ok() && recordingFailures()) [[unlikely]]
      noteExpected(skipSpace(in).rest.data(), s);
    return result;
  };
}

// Identifiers: a letter, then every letter and digit that follows.
ParserResult<std::string> parseUpperIdent(Input in); // A-Z first: constructors and types
ParserResult<std::string> parseLowerIdent(Input in); // a-z first, not a keyword
ParserResult<std::string> parseName(Input in);       // either case, no keyword test

// One or more digits, as many as follow. The value is built digit by digit in 32-bit
// arithmetic: a literal above 2147483647 wraps modulo 2^32 (4294967296 reads as 0,
// 2147483648 as -2147483648), as the signed 32-bit computation of the digits gives.
ParserResult<NumExpr> parseNumber(Input in);

// A single quote, one character or an escape, a single quote directly behind it.
ParserResult<CharExpr> parseCharLit(Input in);

// The nesting that lists and strings become: Cons [e1, Cons [e2, ... Nil []]], or Nil [] for
// none. Built from the end, so its cost is linear in the number of elements. The outermost node
// spans whole, the Nil nil, and every inner Cons its element up to the end of whole.
ExprPtr makeListExpr(std::vector<ExprPtr> elements, Span whole = {}, Span nil = {});

// A double quote, characters and escapes up to the closing double quote; the string as nested
// Cons calls of its characters ending in Nil.
ParserResult<ExprPtr> parseStringLit(Input in);

} // namespace zelk
