// The combinators: successes, rests and failure inputs.
#include "compiler/frontend/combinators.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

// "ok <value> | <rest>" or "fail | <rest>", where the value is shown by show.
template <class T, class Show> std::string outcome(const ParserResult<T>& r, Show show) {
  // The value is read only behind ok(), while the rest is printed either way, so each expectation
  // also pins how much input was consumed. An empty value still leaves the space after "ok", hence
  // the two spaces in "ok  | abc".
  return (r.ok() ? "ok " + show(*r.value) : std::string("fail")) + " | " + std::string(r.rest);
}
std::string showChar(char c) { return std::string(1, c); }
std::string showText(std::string_view s) { return std::string(s); }
std::string showChars(const std::vector<char>& cs) { return std::string(cs.begin(), cs.end()); }

TEST(Combinators, CharacterParsers) {
  EXPECT_EQ(outcome(parseItem("ab"), showChar), "ok a | b");
  EXPECT_EQ(outcome(parseItem(""), showChar), "fail | ");
  EXPECT_EQ(outcome(parseChar('a')("ab"), showChar), "ok a | b");
  EXPECT_EQ(outcome(parseChar('a')("ba"), showChar), "fail | ba");
  EXPECT_EQ(outcome(parseChar('a')(""), showChar), "fail | ");
  EXPECT_EQ(outcome(parseOneOf("xyz")("yes"), showChar), "ok y | es");
  EXPECT_EQ(outcome(parseOneOf("xyz")("abc"), showChar), "fail | abc");
  EXPECT_EQ(outcome(parseOneOf("xyz")(""), showChar), "fail | ");
}

TEST(Combinators, TextHasNoWordEndTest) {
  EXPECT_EQ(outcome(parseText("case")("cases"), showText), "ok case | s");
  // The input ends inside the text: the match must fail, not accept the shorter prefix.
  EXPECT_EQ(outcome(parseText("case")("cas"), showText), "fail | cas");
  EXPECT_EQ(outcome(parseText("case")("cave"), showText), "fail | cave");
  // An empty text matches at once and reads nothing, so this is a success with the whole input as
  // rest.
  EXPECT_EQ(outcome(parseText("")("abc"), showText), "ok  | abc");
}

TEST(Combinators, FailuresHandOnTheParsersOwnInput) {
  auto ab = parseSeq(parseChar('a'), parseChar('b'));
  auto showPair = [](const std::pair<char, char>& p) { return std::string{p.first, p.second}; };
  EXPECT_EQ(outcome(ab("abc"), showPair), "ok ab | c");
  EXPECT_EQ(outcome(ab("ac"), showPair), "fail | ac"); // not "c", where q failed
  EXPECT_EQ(outcome(ab("x"), showPair), "fail | x");

  // The function changes the value alone. One 'a' is read and becomes "aa", and the rest still
  // moves on by one character.
  auto mapped = parseMap([](char c) { return std::string(2, c); }, parseChar('a'));
  EXPECT_EQ(outcome(mapped("ab"), showText), "ok aa | b");
  EXPECT_EQ(outcome(mapped("b"), showText), "fail | b");

  EXPECT_EQ(outcome(parseSeqFirst(parseChar('a'), parseChar('b'))("abc"), showChar), "ok a | c");
  EXPECT_EQ(outcome(parseSeqSecond(parseChar('a'), parseChar('b'))("abc"), showChar), "ok b | c");
  // The first 'a' is accepted and 'b' then fails on the second, yet the rest holds both
  // characters.
  EXPECT_EQ(outcome(parseSeqSecond(parseChar('a'), parseChar('b'))("aa"), showChar), "fail | aa");
}

TEST(Combinators, AltRestartsFromTheSameInput) {
  // p reads three characters, then fails: q sees all of them again.
  auto p = parseSeqSecond(parseText("abc"), parseText("x"));
  auto q = parseText("abcd");
  EXPECT_EQ(outcome(parseAlt(p, q)("abcde"), showText), "ok abcd | e");
  // p succeeds: q is never tried, even if it would read more.
  EXPECT_EQ(outcome(parseAlt(parseText("ab"), parseText("abc"))("abc"), showText), "ok ab | c");
  // Both parsers fail at the third character, 'x' instead of 'c', and the rest is what parseAlt
  // itself was given.
  EXPECT_EQ(outcome(parseAlt(p, q)("abx!"), showText), "fail | abx!");
}

TEST(Combinators, ManyIsGreedyAndNeverFails) {
  auto manyA = parseMany(parseChar('a'));
  EXPECT_EQ(outcome(manyA("aab"), showChars), "ok aa | b");
  // No match at all is a success with an empty vector; parseMany1 below fails on the same input.
  EXPECT_EQ(outcome(manyA("baa"), showChars), "ok  | baa");
  EXPECT_EQ(outcome(manyA(""), showChars), "ok  | ");
  EXPECT_EQ(outcome(parseMany1(parseChar('a'))("aab"), showChars), "ok aa | b");
  EXPECT_EQ(outcome(parseMany1(parseChar('a'))("baa"), showChars), "fail | baa");
  // The repetition never gives back an 'a' for the parser behind it.
  auto showPair = [](const auto&) { return std::string("pair"); };
  // manyA takes all three characters, so parseChar('a') meets the end of the input and the whole
  // sequence fails.
  EXPECT_EQ(outcome(parseSeq(manyA, parseChar('a'))("aaa"), showPair), "fail | aaa");
}

TEST(Combinators, SucceedConsumesNothing) {
  EXPECT_EQ(outcome(parseSucceed(std::string("v"))("rest"), showText), "ok v | rest");
}

TEST(Combinators, SepByLeavesATrailingSeparator) {
  auto items = parseSepBy1(parseChar('a'), parseChar(';'));
  // A separator counts as read only together with an item behind it. After the second 'a' the ";"
  // meets the end of the input, so it goes back into the rest.
  EXPECT_EQ(outcome(items("a;a;"), showChars), "ok aa | ;");
  EXPECT_EQ(outcome(items("a;a;a"), showChars), "ok aaa | ");
  // The first ";" is followed by another ";" and not by an item, so the list ends after one 'a'
  // with both separators unread.
  EXPECT_EQ(outcome(items("a;;a"), showChars), "ok a | ;;a");
  EXPECT_EQ(outcome(items(";a"), showChars), "fail | ;a");
  auto maybeItems = parseSepBy(parseChar('a'), parseChar(';'));
  // Without a first item parseSepBy succeeds with an empty list, where parseSepBy1 above fails.
  EXPECT_EQ(outcome(maybeItems(";a"), showChars), "ok  | ;a");
  EXPECT_EQ(outcome(maybeItems("a;b"), showChars), "ok a | ;b");
}

TEST(Combinators, IfNextTestsWithoutConsuming) {
  auto isOpen = [](char c) { return c == '('; };
  // The inner text includes the "(" that isOpen tests, so it can match only if the test leaves
  // that character in place.
  auto parenX = parseIfNext(isOpen, parseText("(x"));
  EXPECT_EQ(outcome(parenX("(x)"), showText), "ok (x | )");
  // The test passes but the parser behind it fails; the "(" is still part of the rest.
  EXPECT_EQ(outcome(parenX("(y)"), showText), "fail | (y)");
  EXPECT_EQ(outcome(parenX("x"), showText), "fail | x");
  // There is no next character to test here, and that counts as failure.
  EXPECT_EQ(outcome(parenX(""), showText), "fail | ");
}

TEST(Combinators, TokenSkipsSpaceInFrontOnly) {
  EXPECT_EQ(outcome(skipSpace(" \n\tx "), showText), "ok  \n\t | x ");
  EXPECT_EQ(outcome(skipSpace("\r x"), showText), "ok  | \r x"); // carriage return is no space
  auto semicolon = parseToken(parseChar(';'));
  // The space behind the ";" stays in the rest, for the next token to skip.
  EXPECT_EQ(outcome(semicolon(" \n\t; "), showChar), "ok ; |  ");
  EXPECT_EQ(outcome(semicolon("  x"), showChar), "fail |   x"); // spaces included
  EXPECT_EQ(outcome(semicolon("   "), showChar), "fail |    ");
}

} // namespace
} // namespace zelk
