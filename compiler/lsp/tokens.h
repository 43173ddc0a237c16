// The tokens of a Zelk source as an editor sees them: every comment, keyword, name, literal and
// symbol with its byte range in the text as typed. The scan follows the compiler's lexical rules
// (a comment runs from "--" to the end of its line, inside literals too) but never fails: a byte
// that starts no token becomes an invalid token of its own, an unterminated literal runs to the
// end of the text. Linear in the length of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::lsp {

enum class TokenKind : std::uint8_t {
  comment,
  keyword,   // constr case of cfunction data
  lowerName, // functions, parameters, variables, type variables
  upperName, // constructors and types
  number,
  character,
  string,
  symbol, // = ; -> :: , ( ) [ ] + - * / <= >= < > |
  invalid,
};

// Offsets are 32 bits: the server takes no document of 2 GB (see maxDocumentBytes), and a
// large document has a token every few bytes.
struct Token {
  TokenKind kind;
  std::uint32_t begin, end; // bytes of the source; a literal's range includes comments inside it
  std::string_view text(std::string_view source) const {
    return source.substr(begin, end - begin);
  }
};

// The longest text the index describes (its offsets and token numbers take 31 bits).
inline constexpr std::size_t maxDocumentBytes = 0x7FFFFFF0u;

// The tokens in source order, comments included.
std::vector<Token> scanTokens(std::string_view source);

// The pieces of a token's range outside comments, each within one line: what an editor colours.
struct Piece {
  std::size_t begin, end;
};
std::vector<Piece> visiblePieces(std::string_view source, const Token& token);

bool isZelkKeyword(std::string_view word);

} // namespace zelk::lsp
