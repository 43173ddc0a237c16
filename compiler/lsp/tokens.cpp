// The scan works on the comment-free characters, as the compiler's parser does, and keeps the
// offset of every one of them in the text as typed.
#include "compiler/lsp/tokens.h"

#include "compiler/frontend/lexer.h"

#include <algorithm>
#include <array>

namespace zelk::lsp {
namespace {

// Splits source text into tokens that carry offsets into the text as typed. Kept first takes out
// the comments and records where each remaining character stood; scanTokens then scans those
// characters, translates the positions back and merges the comments in. No input stops the scan:
// what fits no token becomes an invalid one, so half-typed text still gives a full list.
// visiblePieces goes the other way and cuts a token's range into the stretches that really belong
// to it.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t'; }

// Tried before the single characters, or "->" would come out as "-" and ">".
constexpr std::array<std::string_view, 4> twoCharSymbols{"->", "::", "<=", ">="};
constexpr std::string_view oneCharSymbols = "=;,()[]+-*/<>|";

// The comment-free characters of the source, and where each run of them between comments
// starts in the source.
class Kept {
public:
  explicit Kept(std::string_view source, std::vector<Token>& comments) {
    chars_.reserve(source.size());
    std::size_t k = 0;
    runs_.push_back(Run{0, 0});
    while (k < source.size()) {
      if (source[k] == '-' && k + 1 < source.size() && source[k + 1] == '-') {
        const std::size_t start = k;
        while (k < source.size() && source[k] != '\n') ++k;
        comments.push_back(Token{TokenKind::comment, static_cast<std::uint32_t>(start),
                                 static_cast<std::uint32_t>(k)});
        runs_.push_back(Run{chars_.size(), k});
        continue;
      }
      chars_.push_back(source[k]);
      ++k;
    }
    end_ = source.size();
  }
  std::size_t size() const { return chars_.size(); }
  char at(std::size_t k) const { return k < chars_.size() ? chars_[k] : '\0'; }
  bool has(std::size_t k) const { return k < chars_.size(); }
  // The offset in the source of kept character k (the end of the source past the last).
  std::uint32_t offset(std::size_t k) const {
    if (k >= chars_.size()) return static_cast<std::uint32_t>(end_);
    // The last run that starts at or before k: the scan asks in ascending order, so it is the
    // one asked last or one after it, found by a search otherwise.
    const auto holds = [&](std::size_t r) {
      return runs_[r].kept <= k && (r + 1 == runs_.size() || k < runs_[r + 1].kept);
    };
    if (!holds(last_)) {
      if (last_ + 1 < runs_.size() && holds(last_ + 1)) {
        ++last_;
      } else {
        auto run = std::upper_bound(runs_.begin(), runs_.end(), k,
                                    [](std::size_t at, const Run& r) { return at < r.kept; });
        last_ = static_cast<std::size_t>(run - runs_.begin()) - 1;
      }
    }
    return static_cast<std::uint32_t>(runs_[last_].source + (k - runs_[last_].kept));
  }
  // The end offset of the token whose last kept character is k - 1.
  std::uint32_t endOffset(std::size_t k) const { return k == 0 ? 0 : offset(k - 1) + 1; }

private:
  struct Run {
    std::size_t kept, source; // its first kept character, and that one's offset
  };
  std::string chars_;
  std::vector<Run> runs_;
  std::size_t end_ = 0;
  mutable std::size_t last_ = 0; // the run of the offset asked last
};

bool isEscapeLetter(char c) { return c == 'n' || c == 't' || c == '"' || c == '\\'; }

} // namespace

bool isZelkKeyword(std::string_view word) {
  for (std::string_view keyword : keywords)
    if (word == keyword) return true;
  return false;
}

std::vector<Token> scanTokens(std::string_view source) {
  std::vector<Token> comments, tokens;
  const Kept kept(source, comments);
  std::size_t k = 0;
  auto emit = [&](TokenKind kind, std::size_t from, std::size_t to) {
    tokens.push_back(Token{kind, kept.offset(from), kept.endOffset(to)});
  };
  while (kept.has(k)) {
    const char c = kept.at(k);
    const std::size_t start = k;
    if (isSpace(c)) {
      ++k;
    } else if (isLetter(c)) {
      while (kept.has(k) && (isLetter(kept.at(k)) || isDigit(kept.at(k)))) ++k;
      std::string word;
      for (std::size_t j = start; j < k; ++j) word += kept.at(j);
      const TokenKind kind = isZelkKeyword(word)            ? TokenKind::keyword
                             : (c >= 'A' && c <= 'Z') ? TokenKind::upperName
                                                      : TokenKind::lowerName;
      emit(kind, start, k);
    } else if (isDigit(c)) {
      while (kept.has(k) && isDigit(kept.at(k))) ++k;
      emit(TokenKind::number, start, k);
    } else if (c == '\'') {
      // A quote, one character or an escape, a quote directly behind.
      std::size_t j = k + 1;
      bool ok = kept.has(j);
      if (ok && kept.at(j) == '\\') {
        ok = kept.has(j + 1) && isEscapeLetter(kept.at(j + 1));
        j += 2;
      } else {
        j += 1;
      }
      ok = ok && kept.has(j) && kept.at(j) == '\'';
      if (ok) {
        k = j + 1;
        emit(TokenKind::character, start, k);
      } else {
        k = start + 1;
        emit(TokenKind::invalid, start, k);
      }
    } else if (c == '"') {
      ++k;
      while (kept.has(k) && kept.at(k) != '"') k += kept.at(k) == '\\' ? 2 : 1;
      if (k > kept.size()) k = kept.size();
      if (kept.has(k)) ++k; // the closing quote
      emit(TokenKind::string, start, k);
    } else {
      bool matched = false;
      for (std::string_view symbol : twoCharSymbols)
        if (c == symbol[0] && kept.at(k + 1) == symbol[1]) {
          k += 2;
          matched = true;
          break;
        }
      if (!matched) {
        ++k;
        matched = oneCharSymbols.find(c) != std::string_view::npos;
      }
      emit(matched ? TokenKind::symbol : TokenKind::invalid, start, k);
    }
  }
  // Both lists are in source order; a comment inside a literal goes behind the literal's start.
  // Merged in the tokens' own room: no second list of them all.
  const auto middle = static_cast<std::ptrdiff_t>(tokens.size());
  tokens.insert(tokens.end(), comments.begin(), comments.end());
  comments = {};
  std::inplace_merge(tokens.begin(), tokens.begin() + middle, tokens.end(),
                     [](const Token& comment, const Token& token) { return comment.begin < token.begin; });
  // The list stays as long as its version: no room beyond it.
  tokens.shrink_to_fit();
  return tokens;
}

// No piece contains a line break or, in a literal, a comment. A string from 0 to 8 that reads
// "a--x, a line break, then b" gives 0 to 2 and 6 to 8.
std::vector<Piece> visiblePieces(std::string_view source, const Token& token) {
  std::vector<Piece> pieces;
  std::size_t k = token.begin, start = token.begin;
  auto close = [&](std::size_t end) {
    // Drops empty pieces, such as the one between a comment and the line break that ends it.
    if (end > start) pieces.push_back(Piece{start, end});
  };
  const bool isComment = token.kind == TokenKind::comment;
  while (k < token.end) {
    if (source[k] == '\n' || source[k] == '\r') {
      close(k);
      // A comment token starts with "--" itself, so the test for an inner comment applies to other
      // kinds only.
      start = ++k;
    } else if (!isComment && source[k] == '-' && k + 1 < token.end && source[k + 1] == '-') {
      close(k);
      while (k < token.end && source[k] != '\n') ++k;
      start = k;
    } else {
      ++k;
    }
  }
  close(token.end);
  return pieces;
}

} // namespace zelk::lsp
