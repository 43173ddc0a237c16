/*
 * Checks the conversion between byte offsets and line and column positions, in both column
 * encodings, and the edits built on it. A fixture that mixes characters of one to four bytes makes
 * the two encodings disagree, so a mix-up of bytes and UTF-16 units shows. Later tests cover
 * positions outside the text, the kinds of line break, malformed UTF-8, and ranges applied as
 * changes.
 */
#include "compiler/lsp/document.h"

#include <gtest/gtest.h>

namespace zelk::lsp {
namespace {

// "a" (1 byte), "é" (2 bytes, 1 unit), "€" (3 bytes, 1 unit), "𝄞" (4 bytes, 2 units).
const std::string mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E" "b\nxy";

TEST(Document, ConvertsOffsetsToUtf16AndUtf8Columns) {
  struct Case {
    std::size_t offset;
    Position utf16, utf8;
  };
  const Case cases[] = {
      {0, {0, 0}, {0, 0}},   {1, {0, 1}, {0, 1}},   {3, {0, 2}, {0, 3}},
      {6, {0, 3}, {0, 6}},   {10, {0, 5}, {0, 10}}, {11, {0, 6}, {0, 11}},
      {12, {1, 0}, {1, 0}},  {14, {1, 2}, {1, 2}},
  };
  const Document utf16(mixed), utf8(mixed, PositionEncoding::utf8);
  // Both directions are checked at character boundaries, where offsets and positions map one to
  // one: offset 10 follows 1 + 1 + 1 + 2 units, hence column 5 in UTF-16 but 10 in UTF-8.
  for (const Case& c : cases) {
    EXPECT_EQ(utf16.positionAt(c.offset), c.utf16) << c.offset;
    EXPECT_EQ(utf16.offsetAt(c.utf16), c.offset) << c.offset;
    EXPECT_EQ(utf8.positionAt(c.offset), c.utf8) << c.offset;
    EXPECT_EQ(utf8.offsetAt(c.utf8), c.offset) << c.offset;
  }
}

TEST(Document, ClampsPositionsOutsideTheText) {
  const Document d(mixed);
  EXPECT_EQ(d.offsetAt({0, 4}), 6u) << "inside the surrogate pair: the character's start";
  EXPECT_EQ(d.offsetAt({0, 99}), 11u) << "past the line: its end, before the line break";
  EXPECT_EQ(d.offsetAt({7, 0}), mixed.size()) << "past the last line: the end of the text";
  EXPECT_EQ(d.offsetAt({-1, -1}), 0u);
  EXPECT_EQ(d.positionAt(2), (Position{0, 1})) << "inside a character: its start";
  EXPECT_EQ(d.positionAt(999), (Position{1, 2}));
}

TEST(Document, CountsEveryKindOfLineBreak) {
  const Document d("a\r\nb\rc\nd");
  EXPECT_EQ(d.lineCount(), 4u);
  EXPECT_EQ(d.offsetAt({1, 0}), 3u);
  EXPECT_EQ(d.offsetAt({0, 5}), 1u) << "a line ends before its \\r\\n";
  EXPECT_EQ(d.offsetAt({2, 0}), 5u);
  EXPECT_EQ(d.offsetAt({3, 1}), 8u);
  EXPECT_EQ(d.positionAt(2), (Position{0, 1})) << "inside the line break";
}

TEST(Document, TreatsMalformedUtf8ByteByByte) {
  // C3 lacks its continuation byte and E2 82 its third, so each of the five bytes counts as one
  // column.
  const Document d("\xFF\xC3x\xE2\x82");
  EXPECT_EQ(d.positionAt(5), (Position{0, 5}));
  EXPECT_EQ(d.offsetAt({0, 3}), 3u);
}

TEST(Document, AppliesIncrementalChanges) {
  const Document d("main = 1;\nf x = x");
  EXPECT_EQ(d.withChange({{0, 7}, {0, 8}}, "42").text(), "main = 42;\nf x = x");
  EXPECT_EQ(d.withChange({{0, 9}, {1, 0}}, " ").text(), "main = 1; f x = x");
  EXPECT_EQ(d.withChange({{1, 7}, {1, 7}}, " + 1").text(), "main = 1;\nf x = x + 1");
  EXPECT_EQ(d.withChange({{1, 3}, {0, 4}}, "").text(), "main = x") << "a reversed range";
  const Document wide("\xF0\x9D\x84\x9E" "x");
  EXPECT_EQ(wide.withChange({{0, 2}, {0, 3}}, "y").text(), "\xF0\x9D\x84\x9E" "y");
}

TEST(Document, WalksPositionsOnFromTheLastOne) {
  const Document d(mixed);
  PositionWalker walker(d);
  // The offsets climb across the line break, then step back from 14 to 3, so the walker must cope
  // with going backwards too.
  for (std::size_t offset : {0, 1, 3, 6, 10, 11, 12, 14, 3, 13})
    EXPECT_EQ(walker.at(offset), d.positionAt(offset)) << offset;
}

} // namespace
} // namespace zelk::lsp
