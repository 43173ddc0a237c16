// Parse errors located at the furthest point the parser reached, saying what was expected
// there, and the habits of other languages that the grammar does not have.
#pragma once

#include "compiler/diagnose/diagnose.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <string_view>

namespace zelk {

// What `do` gets, read as a name or stopping the grammar: the message and the hint.
inline constexpr std::string_view doMessage = "Zelk has no `do` notation";
inline constexpr std::string_view doHint =
    "a write is a value: join writes in order with the prelude's `andThen`: "
    "`andThen (putStrLn \"a\") (putStrLn \"b\")`";

// What a `deriving` clause gets in Zelk, wherever it is found: the message and the hint.
inline constexpr std::string_view derivingMessage = "Zelk has no `deriving`";
inline constexpr std::string_view derivingHint =
    "remove it: a value prints in the shape the machine sees, and `=` compares numbers";

// The first parse error of source, or nothing if the whole source parses. Runs the grammar
// again with the furthest-failure recorder; meant for a source that failed to parse.
std::optional<Diagnostic> diagnoseParse(std::string_view source);

// The parse errors of source, up to bound: the first, then after each the first of the
// definitions from the next one that begins a line behind a `;`.
std::vector<Diagnostic> diagnoseParseErrors(std::string_view source, std::size_t bound);

// The parse errors of source, with what of it could be read: the source with every definition
// that failed to read (and what it hid) blanked out, keeping each other byte at its offset, and
// the names those definitions would have defined. No text when nothing could be read or the
// bound was reached.
struct ParseErrors {
  std::vector<Diagnostic> errors;
  std::optional<std::string> readable;
  std::unordered_set<std::string> unreadableNames;
};
ParseErrors diagnoseParseErrorsAndRest(std::string_view source, std::size_t bound);

// A deriving clause to remove: from the blanks before the word `deriving` at offset word (not
// below lowest) to the end of the class name or parenthesised names after it.
std::pair<std::size_t, std::size_t> derivingClauseExtent(std::string_view text, std::size_t word,
                                                         std::size_t lowest);

// The offset in source of an offset in stripComments(source): comment removal keeps every
// line break and the text in front of a comment on its line, so lines and columns agree.
std::uint32_t originalOffset(std::string_view source, std::string_view stripped,
                             std::size_t strippedOffset);

} // namespace zelk
