// The text of an open document and the conversions between the protocol's positions (line and
// column, the column counted in UTF-16 code units or in bytes) and byte offsets into the text.
// Line ends are "\n", "\r\n" and "\r", as the protocol counts them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::lsp {

// How the client counts columns: UTF-16 code units (the protocol's default) or UTF-8 bytes.
enum class PositionEncoding : std::uint8_t { utf16, utf8 };

struct Position {
  std::int64_t line = 0;
  std::int64_t character = 0;
  bool operator==(const Position&) const = default;
};
struct Range {
  Position start, end;
  bool operator==(const Range&) const = default;
};

class Document {
public:
  Document() : Document(std::string()) {}
  explicit Document(std::string text, PositionEncoding encoding = PositionEncoding::utf16);

  const std::string& text() const { return text_; }
  std::size_t lineCount() const { return lineStarts_.size(); }

  // The byte offset of a position. A line past the last one gives the end of the text, a column
  // past the end of its line the end of that line (its line break excluded), and a column inside
  // a multi-unit character the start of that character: every position maps to an offset.
  std::size_t offsetAt(Position position) const;
  // The position of a byte offset (clamped to the text); an offset inside a character or a line
  // break is taken as the start of it.
  Position positionAt(std::size_t offset) const;
  Range rangeOf(std::size_t begin, std::size_t end) const {
    return Range{positionAt(begin), positionAt(end)};
  }
  // The position of offset, found by walking on from a known one (from, at fromOffset) when
  // offset is behind it: positions of ascending offsets in time linear in the text.
  Position positionFrom(std::size_t fromOffset, Position from, std::size_t offset) const;

  // The document with the text between the offsets of range replaced by newText.
  Document withChange(Range range, std::string_view newText) const;

private:
  std::string text_;
  PositionEncoding encoding_;
  std::vector<std::uint32_t> lineStarts_; // the offset of every line's first byte (a document
                                          // is under 2 GB: see maxDocumentBytes)
  // The offset where the line's content ends (before its line break).
  std::size_t lineEnd(std::size_t line) const;
};

// Positions of ascending offsets, each walked to from the one before.
class PositionWalker {
public:
  explicit PositionWalker(const Document& document) : document_(document) {}
  Position at(std::size_t offset) {
    position_ = document_.positionFrom(offset_, position_, offset);
    offset_ = offset;
    return position_;
  }
  Range range(std::size_t begin, std::size_t end) {
    const Position start = at(begin);
    return Range{start, at(end)};
  }

private:
  const Document& document_;
  std::size_t offset_ = 0;
  Position position_{};
};

// The number of bytes of the UTF-8 sequence that starts with byte lead (1 for a byte that
// starts none), and the UTF-16 code units it needs.
std::size_t utf8SequenceLength(unsigned char lead);

} // namespace zelk::lsp
