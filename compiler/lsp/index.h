// What a source defines and where each name is used, from its tokens alone, so that it holds
// for half-typed text as well as for a program that compiles. A top-level definition starts at
// the beginning of the text or behind a ";" outside brackets when "data", "cfunction", "constr"
// or a run of lower-case names and "=" follows (a case alternative starts with a constructor).
// Names resolve as the compiler resolves them: pattern variables, then parameters, then the
// globals (getProgArgs, C functions, functions); the first definition of a global counts.
#pragma once

#include "compiler/lsp/tokens.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelk::lsp {

enum class SymbolKind : std::uint8_t {
  function,
  parameter,
  patternVariable,
  cfunction,
  dataType,
  constructor,
  typeVariable,
};

// The place of a symbol in the index's list, or none, in 32 bits: an index holds one entry per
// name in the text, and a large text has millions of them.
class MaybeIndex {
public:
  MaybeIndex() = default;
  MaybeIndex(std::nullopt_t) {}
  MaybeIndex(std::size_t index) : value_(static_cast<std::uint32_t>(index)) {}
  MaybeIndex(std::optional<std::size_t> index)
      : value_(index ? static_cast<std::uint32_t>(*index) : none) {}
  explicit operator bool() const { return value_ != none; }
  std::size_t operator*() const { return value_; }
  bool operator==(const MaybeIndex&) const = default;
  bool operator==(std::size_t index) const { return value_ != none && value_ == index; }

private:
  static constexpr std::uint32_t none = 0xFFFFFFFFu;
  std::uint32_t value_ = none;
};

// Offsets and counts are 32 bits, as the tokens' are. The name is the text's own, which the
// index does not outlive (a snapshot holds both). 48 bytes.
struct Symbol {
  SymbolKind kind;
  std::uint32_t begin, end;           // the name where it is declared
  std::uint32_t scopeBegin, scopeEnd; // where it can be used: the whole text for a global
  std::uint32_t definition;           // the top-level definition it belongs to
  std::uint32_t position = 0; // a parameter's or field's place; a function's parameter count,
                              // a constructor's field count
  MaybeIndex owner; // a constructor's data type, a pattern variable's constructor
  std::string_view name;
};

// A top-level definition: its keyword or name token's kind decides what it is.
struct TopLevel {
  SymbolKind kind; // function, cfunction, dataType; constructor for the obsolete `constr`
  std::uint32_t begin, end; // from its first token to the end of its last one
  std::uint32_t headEnd;    // the end of the declaration line shown on hover: up to "="
  MaybeIndex symbol;
};

// One use or declaration of a name, in eight bytes (a text has fewer than 2^31 tokens).
struct Occurrence {
  std::uint32_t token : 31;
  std::uint32_t declaration : 1;
  MaybeIndex symbol; // empty: the name is not defined
};

struct SourceIndex {
  std::vector<Token> tokens;
  std::deque<Symbol> symbols; // grown without copies: the largest list of a large text
  std::vector<TopLevel> definitions;
  std::vector<Occurrence> occurrences; // in source order
  // By name (the text's): functions and C functions, constructors, data types.
  using Table = std::unordered_map<std::string_view, std::size_t>;
  Table globals, constructors, types;

  // The occurrence whose name covers offset (its end included, where a cursor stands behind
  // the name), if any.
  const Occurrence* occurrenceAt(std::size_t offset) const;
  // The occurrences of a symbol, its declaration first.
  std::vector<const Occurrence*> occurrencesOf(std::size_t symbol) const;
  // The symbols visible at offset: locals whose scope covers it, then the globals.
  std::vector<std::size_t> visibleAt(std::size_t offset) const;
  // The top-level definition that covers offset.
  std::optional<std::size_t> definitionAt(std::size_t offset) const;
};

// The index of a text, which must outlive it: its names are views of the text.
SourceIndex indexSource(std::string_view source);

} // namespace zelk::lsp
