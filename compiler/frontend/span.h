// Source positions: a span of bytes of the original source text (comments included), the map
// from the comment-free text the parser reads back to that text, and line and column numbers.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zelk {

// The bytes [begin, end) of the original source text.
struct Span {
  std::uint32_t begin = 0, end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// Where the bytes of a comment-free text came from. Comment removal keeps runs of the original
// text and drops the comments between them; the map keeps the start of each run in both texts.
class OffsetMap {
public:
  // A run of kept bytes that starts at stripped in the comment-free text and at original in
  // the original; runs are added in increasing order.
  void addRun(std::uint32_t stripped, std::uint32_t original);
  // The original offset of the byte at offset of the comment-free text (an offset at the end
  // maps behind the last kept byte).
  std::uint32_t original(std::uint32_t offset) const;
  // The span in the original text of [begin, end) of the comment-free text: from the first to
  // just behind the last of its bytes, so a comment inside it is inside the result too.
  Span original(std::uint32_t begin, std::uint32_t end) const;

private:
  struct Run {
    std::uint32_t stripped, original;
  };
  std::vector<Run> runs_;
};

// 1-based line and 1-based column (in bytes) of an offset into source; an offset past the end
// counts as the end.
struct LineColumn {
  std::uint32_t line = 1, column = 1;
  friend bool operator==(const LineColumn&, const LineColumn&) = default;
};
LineColumn lineColumn(std::string_view source, std::uint32_t offset);

} // namespace zelk
