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

struct Symbol {
  SymbolKind kind;
  std::string name;
  std::size_t begin, end;           // the name where it is declared
  std::size_t scopeBegin, scopeEnd; // where it can be used: the whole text for a global
  std::size_t definition;           // the top-level definition it belongs to
  std::size_t position = 0; // a parameter's or field's place; a function's parameter count,
                            // a constructor's field count
  std::optional<std::size_t> owner; // a constructor's data type, a pattern variable's constructor
};

// A top-level definition: its keyword or name token's kind decides what it is.
struct TopLevel {
  SymbolKind kind; // function, cfunction, dataType; constructor for the obsolete `constr`
  std::size_t begin, end;   // from its first token to the end of its last one
  std::size_t headEnd;      // the end of the declaration line shown on hover: up to "="
  std::optional<std::size_t> symbol;
};

// One use or declaration of a name.
struct Occurrence {
  std::size_t token;
  std::optional<std::size_t> symbol; // empty: the name is not defined
  bool declaration;
};

struct SourceIndex {
  std::vector<Token> tokens;
  std::vector<Symbol> symbols;
  std::vector<TopLevel> definitions;
  std::vector<Occurrence> occurrences; // in source order
  std::unordered_map<std::string, std::size_t> globals;      // functions, C functions
  std::unordered_map<std::string, std::size_t> constructors; // constructor names
  std::unordered_map<std::string, std::size_t> types;        // data type names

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

SourceIndex indexSource(std::string_view source);

} // namespace zelk::lsp
