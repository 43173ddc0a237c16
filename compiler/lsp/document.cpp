// Line starts are found once per text; a conversion walks only the one line it concerns.
#include "compiler/lsp/document.h"

#include <algorithm>

namespace zelk::lsp {

// Judges by the lead byte alone. A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up gives
// 1, never 0, so a walk over malformed text still moves forward. Checking the bytes that follow is
// left to stepAt.
std::size_t utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0 && lead < 0xF0) return 3;
  if (lead >= 0xC0 && lead < 0xE0) return 2;
  return 1;
}

namespace {

// The bytes of the character at offset (within [offset, end)), its UTF-16 units, for one
// encoding's column count.
struct Step {
  std::size_t bytes;
  std::int64_t units;
};

Step stepAt(const std::string& text, std::size_t offset, std::size_t end, PositionEncoding encoding) {
  std::size_t length = utf8SequenceLength(static_cast<unsigned char>(text[offset]));
  // A truncated or malformed sequence counts byte by byte.
  if (offset + length > end) length = 1;
  // Setting length to 1 also ends the loop. E2 82 41 starts as length 3, fails at 41 and steps
  // over E2 alone.
  for (std::size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(text[offset + k]) & 0xC0) != 0x80) length = 1;
  if (encoding == PositionEncoding::utf8) return {length, static_cast<std::int64_t>(length)};
  // A four-byte sequence encodes a code point above U+FFFF, which UTF-16 writes as a surrogate
  // pair.
  return {length, length == 4 ? 2 : 1};
}

} // namespace

Document::Document(std::string text, PositionEncoding encoding)
    : text_(std::move(text)), encoding_(encoding) {
  lineStarts_.push_back(0);
  for (std::size_t k = 0; k < text_.size(); ++k) {
    // Skips to the "\n" of a "\r\n" so that the pair starts one line, not two: "a\r\nb" gives
    // starts 0 and 3.
    if (text_[k] == '\r' && k + 1 < text_.size() && text_[k + 1] == '\n') ++k;
    if (text_[k] == '\n' || text_[k] == '\r') lineStarts_.push_back(static_cast<std::uint32_t>(k + 1));
  }
  lineStarts_.shrink_to_fit();
}

std::size_t Document::lineEnd(std::size_t line) const {
  std::size_t end = line + 1 < lineStarts_.size() ? lineStarts_[line + 1] : text_.size();
  if (end > lineStarts_[line] && line + 1 < lineStarts_.size()) {
    --end; // the "\n" or the "\r"
    // The first test keeps end - 1 from reading before the text when the first line is empty.
    if (end > lineStarts_[line] && text_[end] == '\n' && text_[end - 1] == '\r') --end;
  }
  return end;
}

std::size_t Document::offsetAt(Position position) const {
  if (position.line < 0) return 0;
  if (static_cast<std::size_t>(position.line) >= lineStarts_.size()) return text_.size();
  const std::size_t line = static_cast<std::size_t>(position.line);
  const std::size_t end = lineEnd(line);
  std::size_t offset = lineStarts_[line];
  std::int64_t column = 0;
  while (offset < end) {
    const Step step = stepAt(text_, offset, end, encoding_);
    // Stops before a character that would pass the column. A negative column therefore gives the
    // line's start.
    if (column + step.units > position.character) break;
    column += step.units;
    offset += step.bytes;
  }
  return offset;
}

Position Document::positionAt(std::size_t offset) const {
  offset = std::min(offset, text_.size());
  // Finds the first line start beyond offset; the line before it holds the offset. Since the first
  // start is 0, the subtraction cannot go below zero.
  const auto after = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
  const std::size_t line = static_cast<std::size_t>(after - lineStarts_.begin()) - 1;
  const std::size_t end = std::min(offset, lineEnd(line));
  std::size_t at = lineStarts_[line];
  std::int64_t column = 0;
  while (at < end) {
    // The step is bounded by the line's end, not by end: otherwise a character that offset cuts
    // through would look truncated and be counted byte by byte.
    const Step step = stepAt(text_, at, lineEnd(line), encoding_);
    if (at + step.bytes > end) break;
    column += step.units;
    at += step.bytes;
  }
  return Position{static_cast<std::int64_t>(line), column};
}

// from must be the position of fromOffset in this same text; the checks catch only an offset
// behind it or a line that cannot fit, and then search afresh.
Position Document::positionFrom(std::size_t fromOffset, Position from, std::size_t offset) const {
  offset = std::min(offset, text_.size());
  if (offset < fromOffset || from.line < 0 ||
      static_cast<std::size_t>(from.line) >= lineStarts_.size() ||
      fromOffset < lineStarts_[static_cast<std::size_t>(from.line)])
    return positionAt(offset);
  std::size_t line = static_cast<std::size_t>(from.line);
  if (line + 1 < lineStarts_.size() && offset >= lineStarts_[line + 1]) return positionAt(offset);
  // The same line: walk on from fromOffset.
  const std::size_t end = std::min(offset, lineEnd(line));
  // fromOffset may lie within the line break; clamped, the loop does not run and from's column
  // stands.
  std::size_t at = std::min(fromOffset, end);
  std::int64_t column = from.character;
  while (at < end) {
    const Step step = stepAt(text_, at, lineEnd(line), encoding_);
    if (at + step.bytes > end) break;
    column += step.units;
    at += step.bytes;
  }
  return Position{from.line, column};
}

// Both ends are resolved against the current text, and a reversed range is swapped. This document
// stays as it is; the result finds its line starts anew.
Document Document::withChange(Range range, std::string_view newText) const {
  std::size_t begin = offsetAt(range.start), end = offsetAt(range.end);
  if (end < begin) std::swap(begin, end);
  std::string text;
  text.reserve(text_.size() - (end - begin) + newText.size());
  text.append(text_, 0, begin);
  text.append(newText);
  text.append(text_, end, std::string::npos);
  return Document(std::move(text), encoding_);
}

} // namespace zelk::lsp
