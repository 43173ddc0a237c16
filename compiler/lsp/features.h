// The editor's requests answered from one snapshot of a document: its text, its index and the
// compiler's latest report. Pure functions; the server does the I/O.
#pragma once

#include "compiler/lsp/compiler_adapter.h"
#include "compiler/lsp/document.h"
#include "compiler/lsp/index.h"
#include "compiler/lsp/protocol.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace zelk::lsp {

// A version of a document with its index, made once per change and shared by everything that
// answers for that version.
struct Snapshot {
  std::string uri;
  std::int64_t version = 0;
  Document document;
  SourceIndex index;
};
std::shared_ptr<const Snapshot> makeSnapshot(std::string uri, std::int64_t version,
                                             Document document);

// The types of a compiler report by name.
struct TypeTable {
  // Looked up by a view of a document's text, without a copy of the name.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  using Map = std::unordered_map<std::string, TypedName, NameHash, std::equal_to<>>;
  Map functions, constructors, cfunctions;
};
// The report's names go into the table; its messages and failure stay.
TypeTable makeTypeTable(CompilerReport&& report);

// The names every program may use without defining them.
inline constexpr std::string_view progArgsName = "getProgArgs";
inline constexpr std::string_view progArgsType = "List (List Int)";

// The publishDiagnostics parameters for a report on a snapshot's text.
JsonText diagnosticsFor(const Snapshot& snapshot, const CompilerReport& report);

Json hoverAt(const Snapshot& snapshot, const TypeTable& types, Position position);
Json definitionAt(const Snapshot& snapshot, Position position);
JsonText referencesAt(const Snapshot& snapshot, Position position, bool includeDeclaration);
JsonText highlightsAt(const Snapshot& snapshot, Position position);
JsonText documentSymbols(const Snapshot& snapshot, const TypeTable& types);
JsonText completionAt(const Snapshot& snapshot, const TypeTable& types, Position position);
JsonText foldingRanges(const Snapshot& snapshot);
// The symbols of a document whose names contain query (ignoring case), for workspace/symbol,
// added to the list.
void matchingSymbols(const Snapshot& snapshot, const std::string& query, JsonListText& into);

// The legend the semantic tokens are encoded with, and the tokens of the whole document.
Json semanticTokensLegend();
JsonText semanticTokens(const Snapshot& snapshot);

// A rename's workspace edit, or the reason it is refused.
using RenameResult = std::variant<JsonText, std::string>;
RenameResult renameAt(const Snapshot& snapshot, Position position, const std::string& newName);
// The range and text of the name that a rename at position would change, or null.
Json prepareRenameAt(const Snapshot& snapshot, Position position);

// The inferred type of every function whose type is known: inlay hints behind the heads of the
// definitions within range, and code lenses over their names.
JsonText inlayHints(const Snapshot& snapshot, const TypeTable& types, Range range);
JsonText codeLenses(const Snapshot& snapshot, const TypeTable& types);

// The signature of the function, constructor or C function applied where the cursor stands,
// with the argument it is at; null outside an application.
Json signatureHelpAt(const Snapshot& snapshot, const TypeTable& types, Position position);

// The edits that give the document the formatter's layout (keeping its line ends and a final
// line break), or the reason there are none.
using FormattingResult = std::variant<Json, std::string>;
FormattingResult formattingEdits(const Snapshot& snapshot);

// For each position, the ranges around it from the innermost out: the token, each bracketed
// expression (inside, then with its brackets), the definition and the whole document.
Json selectionRanges(const Snapshot& snapshot, const std::vector<Position>& positions);

// The call hierarchy of the functions and C functions: the item of the one under the cursor
// (or null), and the calls into and out of an item's function.
Json prepareCallHierarchyAt(const Snapshot& snapshot, const TypeTable& types, Position position);
Json incomingCalls(const Snapshot& snapshot, const TypeTable& types, const std::string& name);
Json outgoingCalls(const Snapshot& snapshot, const TypeTable& types, const std::string& name);

// The quick fixes that the diagnostics in context carry (the compiler's hints, as edits),
// for those within range.
Json codeActions(const Snapshot& snapshot, Range range, const Json& diagnostics);

Json toJson(const Position& position);
Json toJson(const Range& range);

} // namespace zelk::lsp
