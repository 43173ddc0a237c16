// Every answer starts from the occurrence under the cursor: a name, resolved by the index.
#include "compiler/lsp/features.h"

#include "compiler/fmt/format.h"
#include "compiler/frontend/span.h"
#include "compiler/passes.h"
#include "compiler/prelude/prelude.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <unordered_set>

namespace zelk::lsp {
namespace {

// The constructors and types that literals and comparisons build: renaming them would break
// the program's strings, lists, tuples and conditions.
constexpr std::array<std::string_view, 7> literalNames{"True", "False", "Nil", "Cons",
                                                       "Pair", "Bool",  "List"};
// The C functions every program has.
constexpr std::array<std::string_view, 10> builtinCFunctions{
    "traceThis", "creadF", "cwriteF", "cappendF", "cabort", "cputStr", "cputErr", "cgetChar",
    "cgetCharAt", "cinputAt"};

// A null result has two meanings, told apart by *found: null when no name stands at the position,
// set when a name is there that the index gave no symbol. hoverAt and definitionAt turn to the
// prelude in the second case. After a non-null result, *found and its symbol are both set, so
// callers dereference them unchecked. The pointers refer into the snapshot and end with it.
const Symbol* symbolUnder(const Snapshot& s, Position position, const Occurrence** found) {
  const Occurrence* o = s.index.occurrenceAt(s.document.offsetAt(position));
  if (found) *found = o;
  if (!o || !o->symbol) return nullptr;
  return &s.index.symbols[*o->symbol];
}

Json rangeJson(const Snapshot& s, std::size_t begin, std::size_t end) {
  return toJson(s.document.rangeOf(begin, end));
}
Json tokenRange(const Snapshot& s, std::size_t token) {
  const Token& t = s.index.tokens[token];
  return rangeJson(s, t.begin, t.end);
}
// For loops that turn many tokens into ranges: they share one walker over the document instead of
// asking it anew for each token.
Json tokenRange(const Snapshot& s, PositionWalker& walker, std::size_t token) {
  const Token& t = s.index.tokens[token];
  return toJson(walker.range(t.begin, t.end));
}
Json location(const Snapshot& s, std::size_t begin, std::size_t end) {
  return Json{{"uri", s.uri}, {"range", rangeJson(s, begin, end)}};
}

// Where the prelude defines a name that a document uses without defining it: a function, a C
// function, or a constructor (at its data type's alternative).
struct PreludePlace {
  Span span;
  // Tells hoverAt which type table to search; functions and C functions both leave it false.
  bool constructor = false;
};
// The prelude is parsed once, on the first call, and the map then lives as long as the program, so
// the returned pointers stay valid. If the parse fails the map is empty and every lookup gives
// null. Names of data types are not entered, only those of their alternatives.
const PreludePlace* preludePlace(const std::string& name) {
  static const std::unordered_map<std::string, PreludePlace> places = [] {
    std::unordered_map<std::string, PreludePlace> map;
    auto parsed = parseSource(prelude::preludeText());
    if (!parsed.ok()) return map;
    for (const Definition& d : parsed.value()) {
      // emplace leaves an existing entry alone, so the first definition of a name is the one that
      // is found.
      if (const auto* f = std::get_if<FunDef>(&d)) map.emplace(f->name, PreludePlace{f->nameSpan});
      if (const auto* c = std::get_if<CFunDef>(&d)) map.emplace(c->name, PreludePlace{c->nameSpan});
      if (const auto* t = std::get_if<DataTypeDef>(&d))
        for (const DataTypeAlt& alt : t->alternatives)
          map.emplace(alt.name, PreludePlace{alt.nameSpan, true});
    }
    return map;
  }();
  auto found = places.find(name);
  return found == places.end() ? nullptr : &found->second;
}

Json preludeRange(Span span) {
  const std::string_view text = prelude::preludeText();
  const LineColumn from = lineColumn(text, span.begin), to = lineColumn(text, span.end);
  return Json{{"start", {{"line", from.line - 1}, {"character", from.column - 1}}},
              {"end", {{"line", to.line - 1}, {"character", to.column - 1}}}};
}

// The line of the source that holds offset, without its blanks at either end.
std::string lineOf(const std::string& text, std::size_t offset) {
  // The search starts one before offset, so that an offset on a line break still belongs to the
  // line it ends. Offset 0 is handled apart because offset - 1 would wrap around. In "ab\ncd" with
  // offset 4, the break at 2 is found, begin becomes 3, and the line is "cd".
  std::size_t begin = offset == 0 ? std::string::npos : text.rfind('\n', offset - 1);
  begin = begin == std::string::npos ? 0 : begin + 1;
  std::size_t end = text.find('\n', offset);
  if (end == std::string::npos) end = text.size();
  std::string line = text.substr(begin, end - begin);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
    line.pop_back();
  std::size_t lead = 0;
  while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
  line.erase(0, lead);
  if (line.size() > 200) line = line.substr(0, 200) + "...";
  return line;
}

// Null means that the type is not known, and callers then show less instead of failing. The
// pointer refers into the table.
const TypedName* lookupType(const TypeTable::Map& table, std::string_view name) {
  auto it = table.find(name);
  return it == table.end() ? nullptr : &it->second;
}

// "name :: type", or the name alone while the type is not known.
std::string signature(std::string_view name, const std::string* type) {
  return type ? std::string(name) + " :: " + *type : std::string(name);
}

// Returns the code to show and writes the kind in words to *what, which must not be null. The
// table is passed apart from the snapshot and need not cover each of its names, so a missing type
// shortens the result to the bare name.
std::string describe(const Snapshot& s, const TypeTable& types, const Symbol& symbol,
                     std::string* what) {
  const auto& symbols = s.index.symbols;
  switch (symbol.kind) {
  case SymbolKind::function: {
    const TypedName* t = lookupType(types.functions, symbol.name);
    *what = "function";
    return signature(symbol.name, t ? &t->type : nullptr);
  }
  case SymbolKind::cfunction: {
    const TypedName* t = lookupType(types.cfunctions, symbol.name);
    *what = std::find(builtinCFunctions.begin(), builtinCFunctions.end(), symbol.name) !=
                    builtinCFunctions.end()
                ? "built-in C function"
                : "C function";
    return signature(symbol.name, t ? &t->type : nullptr);
  }
  case SymbolKind::constructor: {
    const TypedName* t = lookupType(types.constructors, symbol.name);
    *what = "constructor";
    // For a constructor the owner is its data type, as an index into the same symbols vector.
    if (symbol.owner) *what += " of " + std::string(symbols[*symbol.owner].name);
    return signature(symbol.name, t ? &t->type : nullptr);
  }
  case SymbolKind::dataType:
    *what = "data type";
    return "data " + std::string(symbol.name);
  case SymbolKind::typeVariable:
    *what = "type variable";
    return std::string(symbol.name);
  // A parameter has no entry of its own in the type table: its type is taken from the owning
  // function's parameter list by position. The owner is dereferenced unchecked, so the index must
  // set it for each parameter. Positions count from 0 and the text from 1: position 0 reads
  // "parameter 1 of f".
  case SymbolKind::parameter: {
    const std::string_view owner = symbols[*symbol.owner].name;
    *what = "parameter " + std::to_string(symbol.position + 1) + " of " + std::string(owner);
    const TypedName* t = lookupType(types.functions, owner);
    // The position is checked against the typed list, as the type may have fewer parameters than
    // the source has; the name then stands alone.
    const std::string* type =
        t && symbol.position < t->parameters.size() ? &t->parameters[symbol.position] : nullptr;
    return signature(symbol.name, type);
  }
  case SymbolKind::patternVariable: {
    *what = "pattern variable";
    // Without an owner the variable is not a constructor's field, so there is no list to take a
    // type from.
    if (!symbol.owner) return std::string(symbol.name);
    const std::string_view constructor = symbols[*symbol.owner].name;
    *what += ", field " + std::to_string(symbol.position + 1) + " of " + std::string(constructor);
    const TypedName* t = lookupType(types.constructors, constructor);
    const std::string* type =
        t && symbol.position < t->parameters.size() ? &t->parameters[symbol.position] : nullptr;
    return signature(symbol.name, type);
  }
  }
  return std::string(symbol.name);
}

// Plain ASCII comparisons, so the result does not depend on the locale; an empty name starts with
// neither case.
bool isLowerStart(const std::string& name) { return !name.empty() && name[0] >= 'a' && name[0] <= 'z'; }
bool isUpperStart(const std::string& name) { return !name.empty() && name[0] >= 'A' && name[0] <= 'Z'; }
// Underscores and other signs are refused. Keywords pass here, which is why renameAt asks
// isZelkKeyword as well.
bool isIdentifier(const std::string& name) {
  return (isLowerStart(name) || isUpperStart(name)) &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

// Why symbol may not be renamed, or nothing.
std::optional<std::string> renameRefusal(const Symbol& symbol) {
  // Used by both prepareRenameAt and renameAt, so that a name refused at the first step is refused
  // at the second for the same reason.
  if (symbol.kind == SymbolKind::cfunction)
    return "a C function's name is the name of its C definition";
  if ((symbol.kind == SymbolKind::constructor || symbol.kind == SymbolKind::dataType) &&
      std::find(literalNames.begin(), literalNames.end(), symbol.name) != literalNames.end())
    return std::string(symbol.name) + " is built by literals and comparisons and keeps its name";
  // The kind is tested too: a parameter or pattern variable called main may be renamed.
  if (symbol.kind == SymbolKind::function && symbol.name == "main")
    return "main is where the program starts and keeps its name";
  return std::nullopt;
}

// These are the protocol's completion kinds, a different numbering from the symbol kinds in
// documentSymbols and matchingSymbols: a constructor is 4 here and 9 there.
int completionKind(SymbolKind kind) {
  switch (kind) {
  case SymbolKind::function:
  case SymbolKind::cfunction:
    return 3; // Function
  case SymbolKind::constructor:
    return 4; // Constructor
  case SymbolKind::dataType:
    return 22; // Struct
  case SymbolKind::typeVariable:
    return 25; // TypeParameter
  case SymbolKind::parameter:
  case SymbolKind::patternVariable:
    return 6; // Variable
  }
  return 6;
}

// Semantic token types, in legend order.
enum SemanticType : std::uint32_t {
  // Each value is sent as an index into tokenTypes of semanticTokensLegend: stKeyword is 0 and
  // "keyword" is its first entry, stOperator is 10 and "operator" its last. A new entry must go to
  // the same place in both lists, or the client colours by the wrong name.
  stKeyword,
  stFunction,
  stParameter,
  stVariable,
  stEnumMember,
  stType,
  stTypeParameter,
  stString,
  stNumber,
  stComment,
  stOperator,
};
// Modifiers are bits, not indexes: bit 0 stands for the first entry of tokenModifiers and bit 1
// for the second, so a declared name that is also from the default library has 3.
constexpr std::uint32_t modDeclaration = 1, modDefaultLibrary = 2;

} // namespace

Json toJson(const Position& position) {
  return Json{{"line", position.line}, {"character", position.character}};
}
Json toJson(const Range& range) {
  return Json{{"start", toJson(range.start)}, {"end", toJson(range.end)}};
}

std::shared_ptr<const Snapshot> makeSnapshot(std::string uri, std::int64_t version,
                                             Document document) {
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->uri = std::move(uri);
  snapshot->version = version;
  // The move must come before the indexing. A short string may keep its characters inside the
  // string object, so views taken from the parameter could be left pointing into the old object.
  snapshot->document = std::move(document);
  // The index's names are views of the snapshot's own text, which stays where it is.
  snapshot->index = indexSource(snapshot->document.text());
  // It is handed out as pointer to const, so its holders share one unchanging state.
  return snapshot;
}

// Empties the three name lists of the report but leaves its messages and failure, so
// diagnosticsFor can still read the report afterwards.
TypeTable makeTypeTable(CompilerReport&& report) {
  TypeTable table;
  auto take = [](std::vector<TypedName>& names, TypeTable::Map& into) {
    into.reserve(names.size());
    for (TypedName& t : names) {
      // The key needs its own copy, because the whole TypedName, its name included, is moved into
      // the entry's value.
      std::string name = t.name;
      into.emplace(std::move(name), std::move(t)); // the first of a name counts
    }
    // Leaves an empty list behind rather than entries whose contents were moved away.
    names = {};
  };
  take(report.functions, table.functions);
  take(report.constructors, table.constructors);
  take(report.cfunctions, table.cfunctions);
  return table;
}

// Builds the parameters of a publish notification as text. Each compiler message becomes one
// diagnostic at its own span. Only when there are no messages is a failure reported, and its place
// may have to be worked out from a function number or a quoted name.
JsonText diagnosticsFor(const Snapshot& s, const CompilerReport& report) {
  JsonListText diagnostics;
  const std::string& text = s.document.text();
  const SourceIndex& index = s.index;
  PositionWalker walker(s.document);
  for (const CompilerMessage& m : report.messages) {
    // The protocol's severities: 1 is an error, 2 a warning, 3 an information.
    const int severity = m.severity == CompilerMessage::Severity::error     ? 1
                         : m.severity == CompilerMessage::Severity::warning ? 2
                                                                            : 3;
    // An empty span is widened by one byte so that there is something to underline: 10 to 10
    // becomes 10 to 11. At the end of the text nothing is left to cover, and min keeps the span
    // empty there.
    const std::size_t end = std::max(m.end, std::min(m.begin + 1, text.size()));
    Json diagnostic{{"range", toJson(walker.range(m.begin, end))},
                    {"severity", severity},
                    {"source", "zelk"},
                    {"message", m.hint.empty() ? m.message : m.message + "\nhint: " + m.hint}};
    // The hint's edits travel with the diagnostic, for the quick fix the client asks for.
    if (!m.fix.empty()) {
      // codeActions reads this shape back from the diagnostics the client returns: data holds
      // fixes, and each fix holds a title and edits. A change here needs the same change there.
      Json edits = Json::array();
      for (const CompilerMessage::Replacement& r : m.fix)
        edits.push_back(Json{{"range", rangeJson(s, r.begin, r.end)}, {"newText", r.text}});
      const std::string title = m.hint.empty() ? "apply the compiler's fix" : m.hint;
      diagnostic["data"] = Json{{"fixes", Json::array({Json{{"title", title}, {"edits", edits}}})}};
    }
    diagnostics.add(diagnostic);
  }
  // A failure that comes with messages adds nothing of its own; the messages already have their
  // places.
  if (report.failure && report.messages.empty()) {
    const CompilerFailure& failure = *report.failure;
    // These stay 0 if neither an offset, a function nor a quoted name gives a place, and the
    // failure is then shown at the start of the document.
    std::size_t begin = 0, end = 0;
    // The token that starts at or behind offset.
    auto tokenFrom = [&](std::size_t offset) {
      // The first code token that ends behind the offset is either the one that holds it or, from
      // a blank or a comment, the next one. Behind the last token, the empty token at the end of
      // the text stands in.
      for (const Token& t : index.tokens)
        if (t.kind != TokenKind::comment && t.end > offset) return t;
      const auto size = static_cast<std::uint32_t>(text.size());
      return Token{TokenKind::invalid, size, size};
    };
    if (failure.begin) {
      const Token t = tokenFrom(*failure.begin);
      // An offset inside a token is kept and one in the blanks before it moves up to the token.
      // With a token at 5 to 9, offset 7 gives 7 to 9 and offset 4 gives 5 to 9, if the failure
      // brings no end.
      begin = std::max<std::size_t>(*failure.begin, t.begin);
      end = failure.end ? *failure.end : std::max<std::size_t>(t.end, begin);
      if (end == begin && begin < text.size()) end = begin + 1;
    } else {
      // The function the compiler was at, and in it the name the message quotes.
      std::optional<std::size_t> definition;
      if (failure.function) {
        // The failure's number counts only function definitions that have a symbol, from 0. In a
        // document with a data type, f and g, in that order, number 1 is g, which is definition 2.
        std::size_t seen = 0;
        for (std::size_t d = 0; d < index.definitions.size(); ++d) {
          const TopLevel& top = index.definitions[d];
          if (top.kind != SymbolKind::function || !top.symbol) continue;
          if (seen++ == *failure.function) definition = d;
        }
      } else if (failure.pass == "group") {
        // The group pass is placed at the first top-level entry of constructor kind when the
        // failure names no function.
        for (std::size_t d = 0; d < index.definitions.size() && !definition; ++d)
          if (index.definitions[d].kind == SymbolKind::constructor) definition = d;
      }
      const std::string& quoted = failure.name;
      // The quoted name is looked for in the whole text unless a definition is known, which then
      // narrows the search to that definition.
      std::size_t from = 0, to = text.size();
      if (definition) {
        from = index.definitions[*definition].begin;
        to = index.definitions[*definition].end;
        // The place is refined in steps, each replacing the one before: the definition's head,
        // then the defined name, then the first token in the definition that equals the quoted
        // name.
        begin = from;
        end = index.definitions[*definition].headEnd;
        if (const auto& symbol = index.definitions[*definition].symbol) {
          begin = index.symbols[*symbol].begin;
          end = index.symbols[*symbol].end;
        }
      }
      if (!quoted.empty())
        for (const Token& t : index.tokens)
          if (t.kind != TokenKind::comment && t.begin >= from && t.end <= to &&
              t.text(text) == quoted) {
            begin = t.begin;
            end = t.end;
            break;
          }
    }
    diagnostics.add(Json{{"range", rangeJson(s, begin, end)},
                         {"severity", 1},
                         {"source", "zelk"},
                         {"message", failure.message}});
  }
  // The keys in the order of every other message's: sorted.
  return JsonText("{\"diagnostics\":", std::move(diagnostics).finish(),
                  ",\"uri\":" + jsonText(s.uri) + ",\"version\":" + std::to_string(s.version) + "}");
}

// A name is explained from one of three sources: the document's own symbol, the prelude, or the
// built-in name of the program's arguments. With none of them the answer is null, so no hover is
// shown.
Json hoverAt(const Snapshot& s, const TypeTable& types, Position position) {
  const Occurrence* o = nullptr;
  const Symbol* symbol = symbolUnder(s, position, &o);
  if (!o) return nullptr;
  std::string what, code;
  std::string declaration;
  if (symbol) {
    code = describe(s, types, *symbol, &what);
    declaration = lineOf(s.document.text(), symbol->begin);
  } else {
    const std::string name(s.index.tokens[o->token].text(s.document.text()));
    // The arguments' name skips the prelude lookup and so reaches the branch below, which has its
    // type at hand.
    if (const PreludePlace* place = name != progArgsName ? preludePlace(name) : nullptr) {
      // The prelude's: its type as the document's check gave it, and where it is.
      const TypedName* t = lookupType(place->constructor ? types.constructors : types.functions,
                                      name);
      // A place in the prelude does not tell functions from C functions, so the second table is
      // tried when the first has no entry.
      if (!t && !place->constructor) t = lookupType(types.cfunctions, name);
      code = t ? signature(name, &t->type) : name;
      const LineColumn at = lineColumn(prelude::preludeText(), place->span.begin);
      what = std::string(place->constructor ? "constructor" : "function") + " from the prelude, " +
             prelude::installedPreludeName() + ":" + std::to_string(at.line);
      declaration = lineOf(std::string(prelude::preludeText()), place->span.begin);
    } else {
      if (name != progArgsName) return nullptr;
      code = name + " :: " + std::string(progArgsType);
      what = "the program's command-line arguments";
    }
  }
  std::string value = "```zelk\n" + code + "\n```\n" + what;
  // The source line is added only when it differs from the code above it; a bare name alone on its
  // line would otherwise appear twice.
  if (!declaration.empty() && declaration != code)
    value += "\n\n```zelk\n" + declaration + "\n```";
  return Json{{"contents", {{"kind", "markdown"}, {"value", value}}},
              {"range", tokenRange(s, o->token)}};
}

// A name with no symbol in the document may still lead into the prelude's file. Null is the answer
// when neither knows it.
Json definitionAt(const Snapshot& s, Position position) {
  const Occurrence* o = nullptr;
  const Symbol* symbol = symbolUnder(s, position, &o);
  if (!symbol && o) {
    // A name of the prelude's: its definition in the prelude file.
    const std::string name(s.index.tokens[o->token].text(s.document.text()));
    const PreludePlace* place = preludePlace(name);
    const std::string path = prelude::installedPreludeName();
    if (!place || path.empty() || path.front() != '/') return nullptr;
    return Json{{"uri", "file://" + path}, {"range", preludeRange(place->span)}};
  }
  if (!symbol) return nullptr;
  return location(s, symbol->begin, symbol->end);
}

// Where no symbol is found the answer is an empty list, not null. Past that test the occurrence
// and its symbol are known to be set.
JsonText referencesAt(const Snapshot& s, Position position, bool includeDeclaration) {
  const Occurrence* o = nullptr;
  JsonListText locations;
  if (!symbolUnder(s, position, &o)) return JsonText{std::move(locations).finish()};
  PositionWalker walker(s.document);
  for (const Occurrence* use : s.index.occurrencesOf(*o->symbol))
    if (includeDeclaration || !use->declaration)
      locations.add(Json{{"uri", s.uri}, {"range", tokenRange(s, walker, use->token)}});
  return JsonText{std::move(locations).finish()};
}

JsonText highlightsAt(const Snapshot& s, Position position) {
  const Occurrence* o = nullptr;
  JsonListText highlights;
  if (!symbolUnder(s, position, &o)) return JsonText{std::move(highlights).finish()};
  PositionWalker walker(s.document);
  // The protocol's highlight kinds: 3 marks a write, used here for the declaration, and 2 a read.
  for (const Occurrence* use : s.index.occurrencesOf(*o->symbol))
    highlights.add(
        Json{{"range", tokenRange(s, walker, use->token)}, {"kind", use->declaration ? 3 : 2}});
  return JsonText{std::move(highlights).finish()};
}

// Lists one entry per top-level definition, with constructors nested under their data type. The
// constructors are grouped by owner beforehand, in one pass, so that the loop below need not
// search all symbols for each data type.
JsonText documentSymbols(const Snapshot& s, const TypeTable& types) {
  JsonListText list;
  const auto& symbols = s.index.symbols;
  std::unordered_map<std::size_t, std::vector<std::size_t>> constructorsOf;
  for (std::size_t c = 0; c < symbols.size(); ++c)
    if (symbols[c].kind == SymbolKind::constructor && symbols[c].owner)
      constructorsOf[*symbols[c].owner].push_back(c);
  PositionWalker walker(s.document);
  for (const TopLevel& top : s.index.definitions) {
    // A definition for which the index made no symbol has no name to show and is left out.
    if (!top.symbol) continue;
    const Symbol& symbol = symbols[*top.symbol];
    std::string what;
    const std::string code = describe(s, types, symbol, &what);
    // describe gives "name :: type" when the type is known, and only then does the prefix match.
    // For f of type Int -> Int the detail is "Int -> Int"; for "data T" or a bare name there is
    // none.
    const std::string prefix = std::string(symbol.name) + " :: ";
    // The walker is asked for the definition's start first, then for its name and constructors,
    // and for its end last, so the requests within an entry follow the text.
    const Position begin = walker.at(top.begin);
    Json entry{{"name", symbol.name},
               {"kind", top.kind == SymbolKind::dataType ? 10 : 12}, // Enum, Function
               {"selectionRange", toJson(walker.range(symbol.begin, symbol.end))}};
    if (code.starts_with(prefix)) entry["detail"] = code.substr(prefix.size());
    if (top.kind == SymbolKind::dataType) {
      Json children = Json::array();
      // The subscript adds an empty list for a data type that has no constructors, which then gets
      // an empty children array.
      for (std::size_t c : constructorsOf[*top.symbol]) {
        // A constructor's symbol covers its name alone, so the same range serves for the whole and
        // for the selection; the protocol wants the second inside the first.
        const Json range = toJson(walker.range(symbols[c].begin, symbols[c].end));
        Json child{{"name", symbols[c].name},
                   {"kind", 9}, // Constructor
                   {"range", range},
                   {"selectionRange", range}};
        if (const TypedName* t = lookupType(types.constructors, symbols[c].name))
          child["detail"] = t->type;
        children.push_back(child);
      }
      entry["children"] = children;
    }
    entry["range"] = toJson(Range{begin, walker.at(top.end)});
    list.add(entry);
  }
  return JsonText{std::move(list).finish()};
}

// Offers every name visible at the cursor without looking at what has been typed so far. The list
// is marked complete, so narrowing it down is left to the client.
JsonText completionAt(const Snapshot& s, const TypeTable& types, Position position) {
  const std::size_t offset = s.document.offsetAt(position);
  JsonListText items;
  std::unordered_set<std::string_view> seen; // the names of the snapshot's symbols
  for (std::size_t k : s.index.visibleAt(offset)) {
    const Symbol& symbol = s.index.symbols[k];
    // A name is offered once. If several visible symbols share it, the first one that visibleAt
    // returns supplies the kind and type.
    if (!seen.insert(symbol.name).second) continue;
    std::string what;
    const std::string code = describe(s, types, symbol, &what);
    Json item{{"label", symbol.name}, {"kind", completionKind(symbol.kind)}, {"detail", code}};
    item["documentation"] = what;
    items.add(item);
  }
  // The same set guards this entry, so a visible name of the program's that is spelled alike is
  // not listed a second time.
  if (seen.insert(progArgsName).second)
    items.add(Json{{"label", progArgsName},
                   {"kind", 6},
                   {"detail", std::string(progArgsName) + " :: " + std::string(progArgsType)}});
  // Keywords, kind 14, are offered at every position, whatever the syntax there.
  for (std::string_view keyword : {"case", "of", "data", "cfunction"})
    items.add(Json{{"label", keyword}, {"kind", 14}});
  return JsonText("{\"isIncomplete\":false,\"items\":", std::move(items).finish(), "}");
}

JsonText foldingRanges(const Snapshot& s) {
  JsonListText ranges;
  PositionWalker walker(s.document);
  for (const TopLevel& top : s.index.definitions) {
    const Position begin = walker.at(top.begin), end = walker.at(top.end);
    // A definition on a single line has nothing to fold and gets no range.
    if (end.line > begin.line) ranges.add(Json{{"startLine", begin.line}, {"endLine", end.line}});
  }
  return JsonText{std::move(ranges).finish()};
}

// Appends to the caller's list, so one list can collect the matches of several snapshots. The
// match is a substring search that ignores the case of ASCII letters: "ma" finds both map and
// isMatch. An empty query matches every symbol of the kinds below.
void matchingSymbols(const Snapshot& s, const std::string& query, JsonListText& found) {
  auto lower = [](std::string text) {
    for (char& ch : text)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return text;
  };
  const std::string wanted = lower(query);
  PositionWalker walker(s.document);
  for (const Symbol& symbol : s.index.symbols) {
    int kind = 0;
    switch (symbol.kind) {
    case SymbolKind::function:
    case SymbolKind::cfunction: kind = 12; break; // Function
    case SymbolKind::dataType: kind = 10; break;  // Enum
    case SymbolKind::constructor: kind = 9; break; // Constructor
    // This continue belongs to the for loop: parameters, pattern variables and type variables are
    // skipped altogether.
    default: continue;
    }
    if (lower(std::string(symbol.name)).find(wanted) == std::string::npos) continue;
    Json entry{{"name", symbol.name},
               {"kind", kind},
               {"location", {{"uri", s.uri}, {"range", toJson(walker.range(symbol.begin, symbol.end))}}}};
    if (symbol.owner) entry["containerName"] = s.index.symbols[*symbol.owner].name;
    found.add(entry);
  }
}

Json semanticTokensLegend() {
  return Json{{"tokenTypes",
               {"keyword", "function", "parameter", "variable", "enumMember", "type",
                "typeParameter", "string", "number", "comment", "operator"}},
              {"tokenModifiers", {"declaration", "defaultLibrary"}}};
}

// Walks the tokens once while two cursors keep pace, one over the occurrences and one over the
// definitions. Each visible piece is written as five numbers: line and start relative to the piece
// before, length, type index and modifier bits.
JsonText semanticTokens(const Snapshot& s) {
  const std::string& text = s.document.text();
  const SourceIndex& index = s.index;
  // The numbers are written out as they come: five a token, a few bytes each.
  JsonPieces data;
  data.append("{\"data\":[");
  // The occurrences are in token order: the one of token k, if any, is next.
  auto nextOccurrence = index.occurrences.begin();
  bool first = true;
  // Puts a comma before each number but the first. The buffer holds the comma and the ten digits
  // that the largest 32-bit value needs.
  auto number = [&data, &first](std::uint32_t value) {
    char digits[16];
    char* at = digits;
    if (!first) *at++ = ',';
    first = false;
    const auto end = std::to_chars(at, digits + sizeof digits, value).ptr;
    data.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  };
  Position last{0, 0};
  PositionWalker walker(s.document);
  std::size_t definition = 0;
  for (std::size_t k = 0; k < index.tokens.size(); ++k) {
    const Token& t = index.tokens[k];
    // Moves on to the last definition that begins at or before the token, which relies on both
    // lists being in text order. Tokens in front of the first definition are counted with
    // definition 0.
    while (definition + 1 < index.definitions.size() && index.definitions[definition + 1].begin <= t.begin)
      ++definition;
    std::optional<std::uint32_t> type;
    std::uint32_t modifiers = 0;
    while (nextOccurrence != index.occurrences.end() && nextOccurrence->token < k) ++nextOccurrence;
    const Occurrence* o = nextOccurrence != index.occurrences.end() && nextOccurrence->token == k
                              ? &*nextOccurrence
                              : nullptr;
    const Symbol* symbol = o && o->symbol ? &index.symbols[*o->symbol] : nullptr;
    if (o && o->declaration) modifiers |= modDeclaration;
    switch (t.kind) {
    case TokenKind::comment: type = stComment; break;
    case TokenKind::keyword: type = stKeyword; break;
    case TokenKind::number: type = stNumber; break;
    case TokenKind::character:
    case TokenKind::string: type = stString; break;
    case TokenKind::symbol: {
      const std::string_view word = t.text(text);
      // Brackets and separators get no type and stay uncoloured; other symbols count as operators.
      if (word != "(" && word != ")" && word != "[" && word != "]" && word != ";" && word != ",")
        type = stOperator;
      break;
    }
    case TokenKind::invalid: break;
    case TokenKind::lowerName:
    case TokenKind::upperName:
      // A resolved name is coloured by its symbol. One the index could not resolve, such as a
      // prelude name, is judged by its capital and by the kind of definition around it.
      if (symbol) {
        switch (symbol->kind) {
        case SymbolKind::function: type = stFunction; break;
        case SymbolKind::cfunction:
          type = stFunction;
          if (std::find(builtinCFunctions.begin(), builtinCFunctions.end(), symbol->name) !=
              builtinCFunctions.end())
            modifiers |= modDefaultLibrary;
          break;
        case SymbolKind::parameter: type = stParameter; break;
        case SymbolKind::patternVariable: type = stVariable; break;
        case SymbolKind::constructor: type = stEnumMember; break;
        case SymbolKind::dataType: type = stType; break;
        case SymbolKind::typeVariable: type = stTypeParameter; break;
        }
      } else if (t.kind == TokenKind::lowerName && t.text(text) == progArgsName) {
        type = stVariable;
        modifiers |= modDefaultLibrary;
      } else if (t.kind == TokenKind::upperName) {
        // An unresolved capital name is a type inside a data type or C function definition and a
        // constructor inside a function. With no definitions at all it is taken for a constructor;
        // that test also keeps the subscript in range.
        const bool inType = !index.definitions.empty() &&
                            index.definitions[definition].kind != SymbolKind::function;
        type = inType ? stType : stEnumMember;
      } else if (t.kind == TokenKind::lowerName && index.definitions.size() > definition &&
                 index.definitions[definition].kind == SymbolKind::cfunction) {
        type = stType; // a C type name
      }
      break;
    }
    // Skipped tokens, such as brackets or an unresolved small-letter name in a function, do not
    // move last, so the next distance reaches across them.
    if (!type) continue;
    for (const Piece& piece : visiblePieces(text, t)) {
      const Position begin = walker.at(piece.begin);
      const Position end = walker.at(piece.end);
      // A semantic token has one line and one length, so a piece that would cross a line or be
      // empty is not written.
      if (end.line != begin.line || end.character <= begin.character) continue;
      const std::int64_t deltaLine = begin.line - last.line;
      const std::int64_t deltaStart = deltaLine == 0 ? begin.character - last.character : begin.character;
      number(static_cast<std::uint32_t>(deltaLine));
      number(static_cast<std::uint32_t>(deltaStart));
      number(static_cast<std::uint32_t>(end.character - begin.character));
      number(*type);
      number(modifiers);
      // Distances run from start to start, so the beginning of the piece is kept and not its end.
      last = begin;
    }
  }
  data.append("]}");
  return std::move(data).finish();
}

// Null tells the client that nothing here can be renamed, which includes names the document uses
// but does not define. The reason in words comes only from renameAt.
Json prepareRenameAt(const Snapshot& s, Position position) {
  const Occurrence* o = nullptr;
  const Symbol* symbol = symbolUnder(s, position, &o);
  if (!symbol || renameRefusal(*symbol)) return nullptr;
  return Json{{"range", tokenRange(s, o->token)}, {"placeholder", symbol->name}};
}

// Returns either the edits or a sentence saying why not. The new name must have the right form, a
// global name must be free, and a trial rename must leave every name resolved as it was. The
// snapshot itself is not touched.
RenameResult renameAt(const Snapshot& s, Position position, const std::string& newName) {
  const Occurrence* o = nullptr;
  const Symbol* symbol = symbolUnder(s, position, &o);
  if (!symbol) return std::string("there is no defined name here to rename");
  if (auto refusal = renameRefusal(*symbol)) return *refusal;
  const bool upper = symbol->kind == SymbolKind::constructor || symbol->kind == SymbolKind::dataType;
  if (!isIdentifier(newName) || isZelkKeyword(newName) || (upper ? !isUpperStart(newName) : !isLowerStart(newName)))
    return "'" + newName + "' is not a " +
           (upper ? "name with a capital letter first (letters and digits)"
                  : "name with a small letter first (letters and digits, not a keyword)");
  auto changes = [&](JsonText edits) {
    return JsonText("{\"changes\":{" + jsonText(s.uri) + ":", std::move(edits), "}}");
  };
  // An unchanged name gives an empty list of edits. Without this exit a global name would be found
  // to clash with itself below.
  if (newName == symbol->name) return changes(JsonText("[]"));
  const bool global = symbol->kind == SymbolKind::function || upper;
  // A new global name must be free in all three tables, so a data type cannot take a constructor's
  // name either. Parameters and other local names skip this test and depend on the trial rename
  // further down.
  if (global && (s.index.globals.count(newName) || s.index.constructors.count(newName) ||
                 s.index.types.count(newName) || newName == progArgsName))
    return newName + " is defined already";
  const std::vector<const Occurrence*> uses = s.index.occurrencesOf(*o->symbol);
  // The text after the rename must resolve every name as before.
  std::vector<std::size_t> starts;
  for (const Occurrence* use : uses) starts.push_back(s.index.tokens[use->token].begin);
  // The text is rebuilt from left to right, so the starts must ascend. Renaming f to go in "f x =
  // f x" has starts 0 and 6: first "go", then " x = " and "go", then the rest, giving "go x = go
  // x".
  std::sort(starts.begin(), starts.end());
  const std::string& text = s.document.text();
  std::string renamed;
  std::size_t at = 0;
  for (std::size_t start : starts) {
    renamed.append(text, at, start - at);
    renamed += newName;
    at = start + symbol->name.size();
  }
  renamed.append(text, at, std::string::npos);
  // The new index holds views into renamed, which must therefore stay alive and unchanged until
  // the comparison is done.
  const SourceIndex after = indexSource(renamed);
  // Only spellings differ, so both indexes should number their symbols alike and can be compared
  // entry by entry. Take f x = g x with g from the prelude: renaming x to g would give the g in
  // the body a symbol where it had none, and the rename is refused.
  bool same = after.occurrences.size() == s.index.occurrences.size() &&
              after.symbols.size() == s.index.symbols.size();
  for (std::size_t k = 0; same && k < after.occurrences.size(); ++k)
    same = after.occurrences[k].symbol == s.index.occurrences[k].symbol;
  if (!same)
    return "renaming " + std::string(symbol->name) + " to " + newName +
           " would change what another name in the program refers to";
  JsonListText edits;
  PositionWalker walker(s.document);
  // The ranges are those of the old text, since the client applies all the edits to the document
  // as it stands, not one after another.
  for (const Occurrence* use : uses)
    edits.add(Json{{"range", tokenRange(s, walker, use->token)}, {"newText", newName}});
  return changes(std::move(edits).finish());
}

namespace {

bool isCode(const Token& t) { return t.kind != TokenKind::comment; }
bool isSymbolToken(const Snapshot& s, const Token& t, std::string_view text) {
  return t.kind == TokenKind::symbol && t.text(s.document.text()) == text;
}

// The parts of a type between its outermost arrows: "(a -> b) -> List a -> Int" is
// "(a -> b)", "List a" and "Int".
std::vector<std::string> arrowParts(const std::string& type) {
  // There is at least one part, the whole type if it has no outer arrow, so callers may take
  // size() - 1 as the number of arguments. In "(a -> b) -> Int" the arrow inside the brackets is
  // at depth 1 and passed over; the one at 8 ends the first part, and the next begins at 12.
  std::vector<std::string> parts;
  int depth = 0;
  std::size_t from = 0;
  for (std::size_t k = 0; k < type.size(); ++k) {
    if (type[k] == '(') ++depth;
    if (type[k] == ')') --depth;
    if (depth == 0 && type.compare(k, 4, " -> ") == 0) {
      parts.push_back(type.substr(from, k - from));
      from = k + 4;
      // With the loop's own step this skips the four characters of the arrow.
      k += 3;
    }
  }
  parts.push_back(type.substr(from));
  return parts;
}

// The index of the last code token that ends at or before offset, if any.
std::optional<std::size_t> lastTokenBefore(const SourceIndex& index, std::size_t offset) {
  // Stops at the first token that ends behind offset, which relies on the tokens being in text
  // order. A token the offset lies within is therefore not counted.
  std::optional<std::size_t> found;
  for (std::size_t k = 0; k < index.tokens.size() && index.tokens[k].end <= offset; ++k)
    if (isCode(index.tokens[k])) found = k;
  return found;
}

// The parameter symbols of a function, in order.
std::vector<const Symbol*> parametersOf(const SourceIndex& index, std::size_t function) {
  // Indexed by position, whatever order the symbols come in. A position without a symbol stays
  // null, so callers must test each entry.
  std::vector<const Symbol*> parameters;
  for (const Symbol& symbol : index.symbols)
    if (symbol.kind == SymbolKind::parameter && symbol.owner == function) {
      if (parameters.size() <= symbol.position) parameters.resize(symbol.position + 1, nullptr);
      parameters[symbol.position] = &symbol;
    }
  return parameters;
}

// The type of a function, constructor or C function symbol, if the last check found it.
const TypedName* typeOfSymbol(const TypeTable& types, const Symbol& symbol) {
  // Parameters and pattern variables give null here: their types are in the parameter list of
  // their owner, where signatureHelpAt looks them up itself.
  switch (symbol.kind) {
  case SymbolKind::function: return lookupType(types.functions, symbol.name);
  case SymbolKind::cfunction: return lookupType(types.cfunctions, symbol.name);
  case SymbolKind::constructor: return lookupType(types.constructors, symbol.name);
  default: return nullptr;
  }
}

// The offset where a function's head ends: behind its last parameter, before its "=".
std::optional<std::size_t> headOffset(const Snapshot& s, const TopLevel& top) {
  const std::vector<Token>& tokens = s.index.tokens;
  // The first token that ends at or behind the head's end, then back to the code before it.
  auto it = std::lower_bound(tokens.begin(), tokens.end(), top.headEnd,
                             [](const Token& t, std::size_t end) { return t.end < end; });
  while (it != tokens.begin()) {
    --it;
    // Going back stops at the start of the definition, so a hint can never land behind the code of
    // the definition before it.
    if (it->begin < top.begin) break;
    if (isCode(*it)) return it->end;
  }
  return std::nullopt;
}

Json callItem(const Snapshot& s, const TypeTable& types, const Symbol& symbol) {
  const auto d = s.index.definitionAt(symbol.begin);
  // The protocol wants the selection range inside the full range. Taking the smaller start and the
  // larger end ensures that, also when no definition is found around the name.
  const std::size_t begin = d ? std::min(s.index.definitions[*d].begin, symbol.begin) : symbol.begin;
  const std::size_t end = d ? std::max(s.index.definitions[*d].end, symbol.end) : symbol.end;
  Json item{{"name", symbol.name},
            {"kind", 12}, // Function
            {"uri", s.uri},
            {"range", rangeJson(s, begin, end)},
            {"selectionRange", rangeJson(s, symbol.begin, symbol.end)},
            {"data", {{"name", symbol.name}}}};
  if (const TypedName* t = typeOfSymbol(types, symbol)) item["detail"] = t->type;
  return item;
}

// The function or C function of that name.
const Symbol* callable(const Snapshot& s, const std::string& name) {
  auto it = s.index.globals.find(name);
  return it == s.index.globals.end() ? nullptr : &s.index.symbols[it->second];
}

bool isCallable(const Symbol& symbol) {
  return symbol.kind == SymbolKind::function || symbol.kind == SymbolKind::cfunction;
}

} // namespace

JsonText inlayHints(const Snapshot& s, const TypeTable& types, Range range) {
  JsonListText hints;
  const std::size_t from = s.document.offsetAt(range.start), to = s.document.offsetAt(range.end);
  for (const TopLevel& top : s.index.definitions) {
    // Definitions wholly outside the requested range are left out; one that only touches its edge
    // is kept.
    if (top.kind != SymbolKind::function || !top.symbol || top.end < from || top.begin > to) continue;
    const TypedName* t = lookupType(types.functions, s.index.symbols[*top.symbol].name);
    const std::optional<std::size_t> at = headOffset(s, top);
    // There is no hint while the type is unknown or the head holds no code token to put it behind.
    if (!t || !at) continue;
    hints.add(Json{{"position", toJson(s.document.positionAt(*at))},
                   {"label", ":: " + t->type},
                   {"kind", 1}, // Type
                   {"paddingLeft", true}});
  }
  return JsonText{std::move(hints).finish()};
}

JsonText codeLenses(const Snapshot& s, const TypeTable& types) {
  JsonListText lenses;
  PositionWalker walker(s.document);
  for (const TopLevel& top : s.index.definitions) {
    if (top.kind != SymbolKind::function || !top.symbol) continue;
    const Symbol& symbol = s.index.symbols[*top.symbol];
    const TypedName* t = lookupType(types.functions, symbol.name);
    if (!t) continue;
    // The command has a title to show and an empty name, so there is nothing for it to run.
    lenses.add(Json{{"range", toJson(walker.range(symbol.begin, symbol.end))},
                    {"command", {{"title", std::string(symbol.name) + " :: " + t->type}, {"command", ""}}}});
  }
  return JsonText{std::move(lenses).finish()};
}

// Works backwards from the cursor to the head of the application, then forwards to count its
// arguments, and last builds a label in which each parameter is marked by its offsets. Null is
// returned when the head is not something the document defines and that can be applied.
Json signatureHelpAt(const Snapshot& s, const TypeTable& types, Position position) {
  const SourceIndex& index = s.index;
  const std::size_t offset = s.document.offsetAt(position);
  const std::optional<std::size_t> last = lastTokenBefore(index, offset);
  if (!last) return nullptr;
  // Back to the start of the application the cursor is in: an opening bracket, a separator or
  // a keyword at its own depth.
  std::size_t head = *last + 1;
  // head begins one behind the last token, meaning nothing found, and moves down with each token
  // accepted. In f (g x) y with the cursor at the end, the bracketed part is passed at depth 1 and
  // f becomes the head. With the cursor right behind x, the open bracket at depth 0 ends the walk
  // and g is the head.
  int depth = 0;
  // The index is lowered inside the test, so the loop also visits token 0 without the unsigned
  // counter wrapping.
  for (std::size_t k = *last + 1; k-- > 0;) {
    const Token& t = index.tokens[k];
    if (!isCode(t)) continue;
    if (isSymbolToken(s, t, ")") || isSymbolToken(s, t, "]")) {
      ++depth;
    } else if (isSymbolToken(s, t, "(") || isSymbolToken(s, t, "[")) {
      if (depth == 0) break;
      --depth;
    } else if (depth == 0) {
      bool boundary = t.kind == TokenKind::keyword || t.kind == TokenKind::invalid;
      for (std::string_view b : {"=", "->", ";", ",", "|", "::"}) boundary = boundary || isSymbolToken(s, t, b);
      if (boundary) break;
    }
    head = k;
  }
  // A boundary stands directly before the cursor, so there is no application to describe.
  if (head > *last) return nullptr;
  const Occurrence* o = index.occurrenceAt(index.tokens[head].begin);
  // The head must itself be a name that the index resolved. A number, a string or a prelude name
  // has no symbol here and gets no help.
  if (!o || o->token != head || !o->symbol) return nullptr;
  const std::size_t symbolIndex = *o->symbol;
  const Symbol& symbol = index.symbols[symbolIndex];
  // A parameter or a pattern variable is applied when its type is a function's.
  std::optional<std::string> localType;
  if (symbol.kind == SymbolKind::parameter || symbol.kind == SymbolKind::patternVariable) {
    if (!symbol.owner) return nullptr;
    const Symbol& owner = index.symbols[*symbol.owner];
    const TypedName* t = symbol.kind == SymbolKind::parameter ? lookupType(types.functions, owner.name)
                                                              : lookupType(types.constructors, owner.name);
    // A type with fewer than two parts has no outer arrow, so this local name is not a function
    // and takes no arguments.
    if (!t || symbol.position >= t->parameters.size() || arrowParts(t->parameters[symbol.position]).size() < 2)
      return nullptr;
    localType = t->parameters[symbol.position];
  } else if (!isCallable(symbol) && symbol.kind != SymbolKind::constructor) {
    return nullptr;
  }
  // The arguments so far: each starts with an atom that no operator stands in front of.
  std::size_t arguments = 0;
  bool afterOperator = false;
  depth = 0;
  for (std::size_t k = head + 1; k <= *last; ++k) {
    const Token& t = index.tokens[k];
    if (!isCode(t)) continue;
    const bool open = isSymbolToken(s, t, "(") || isSymbolToken(s, t, "[");
    const bool close = isSymbolToken(s, t, ")") || isSymbolToken(s, t, "]");
    if (depth == 0) {
      // After an operator the next atom continues the current argument instead of starting one: f
      // x + 1 counts one argument, not two.
      if (t.kind == TokenKind::symbol && !open && !close) {
        afterOperator = true;
      } else if (!close) {
        // An opening bracket counts as the start of an argument, and what it encloses is not
        // counted because depth is above 0 there. f (g x) y therefore has two.
        if (!afterOperator) ++arguments;
        afterOperator = false;
      }
    }
    // Depth changes only after the counting, so an opening bracket is still judged at the depth
    // outside it, and a closing one at the depth inside.
    if (open) ++depth;
    if (close) --depth;
  }
  // Right behind an argument's last token, the cursor is still in that argument.
  const bool touching = index.tokens[*last].end == offset && *last != head;
  // active counts from 0. For f a b with the cursor touching b it is 1; with a blank after b it is
  // 2, the argument about to be typed. Behind an operator, as in f a +, the current argument goes
  // on.
  std::size_t active = arguments > 0 && (touching || afterOperator) ? arguments - 1 : arguments;
  if (depth > 0 && arguments > 0) active = arguments - 1;

  const TypedName* typed = typeOfSymbol(types, symbol);
  const std::optional<std::string> type = localType ? localType : typed ? std::optional(typed->type) : std::nullopt;
  std::string label;
  Json parameters = Json::array();
  // For a function symbol, position is read as the number of parameters it is written with.
  std::size_t count = symbol.kind == SymbolKind::function ? symbol.position : 0;
  if (type) {
    const std::vector<std::string> parts = arrowParts(*type);
    // A function marks only the parameters in its head: with type Int -> Int -> Int and one
    // written parameter, just the first part is marked. A constructor uses its typed fields, and
    // typed cannot be null there because its type was found. C functions and local functions mark
    // every part but the last.
    if (symbol.kind == SymbolKind::function)
      count = std::min(count, parts.size() - 1);
    else
      count = symbol.kind == SymbolKind::constructor ? typed->parameters.size() : parts.size() - 1;
    const std::vector<const Symbol*> names =
        symbol.kind == SymbolKind::function ? parametersOf(index, symbolIndex) : std::vector<const Symbol*>{};
    label = std::string(symbol.name) + " :: ";
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (k > 0) label += " -> ";
      // Parameters are given as start and end offsets within the label, so equal types stay
      // distinct. In "f :: Int -> Int" the first one is 5 to 8.
      const std::size_t begin = label.size();
      label += parts[k];
      if (k < count) {
        Json parameter{{"label", {begin, label.size()}}};
        if (k < names.size() && names[k]) parameter["documentation"] = names[k]->name;
        parameters.push_back(parameter);
      }
    }
  } else {
    label = symbol.name;
    // While the type is unknown, the label shows the names as written: "f x y" has x at 2 to 3 and
    // y at 4 to 5. An underscore fills a position that has no symbol.
    for (const Symbol* name : parametersOf(index, symbolIndex)) {
      label += " ";
      const std::size_t begin = label.size();
      label += name ? name->name : "_";
      parameters.push_back(Json{{"label", {begin, label.size()}}});
    }
    count = parameters.size();
  }
  return Json{{"signatures", {{{"label", label}, {"parameters", parameters}}}},
              {"activeSignature", 0},
              {"activeParameter", std::min(active, count)}};
}

// Returns a sentence when the text does not parse, an empty array when it is formatted already,
// and otherwise a single edit. Keeping the unchanged beginning and end out of the edit disturbs
// less in the editor.
FormattingResult formattingEdits(const Snapshot& s) {
  const std::string& text = s.document.text();
  std::optional<std::string> formatted = formatSource(text);
  if (!formatted) return std::string("the document does not parse; it is formatted once it does");
  // Line breaks are made to match the document's before the comparison; otherwise every line of a
  // CRLF document would count as changed.
  if (text.find("\r\n") != std::string::npos) {
    std::string crlf;
    for (char c : *formatted) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    formatted = std::move(crlf);
  }
  // An editor keeps a line break at the end of the last line; the compiler does not count it.
  if (!text.empty() && text.back() == '\n')
    *formatted += text.size() > 1 && text[text.size() - 2] == '\r' ? "\r\n" : "\n";
  const std::string& after = *formatted;
  if (after == text) return Json::array();
  // One edit over the part that differs.
  std::size_t prefix = 0;
  while (prefix < text.size() && prefix < after.size() && text[prefix] == after[prefix]) ++prefix;
  // The common end may only use what the common beginning left over, so the two cannot overlap.
  // From "aa" to "aaa" the prefix is 2 and the suffix 0, which inserts one "a" at offset 2.
  std::size_t suffix = 0;
  while (suffix < text.size() - prefix && suffix < after.size() - prefix &&
         text[text.size() - 1 - suffix] == after[after.size() - 1 - suffix])
    ++suffix;
  // Bytes of the form 10xxxxxx continue a UTF-8 character. If two characters share a first byte
  // and differ in the second, the prefix ends between them and must step back, or the edit would
  // start inside a character. It must not split a CRLF pair either. Reading text[prefix] at the
  // very end is allowed and gives a null character.
  auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  while (prefix > 0 && (continuation(text[prefix]) || text[prefix - 1] == '\r')) --prefix;
  // The same for the other side: the kept end must not start with a continuation byte, nor with a
  // line feed whose carriage return would fall into the replaced part.
  while (suffix > 0 && (continuation(text[text.size() - suffix]) || text[text.size() - suffix] == '\n'))
    --suffix;
  return Json::array({Json{{"range", rangeJson(s, prefix, text.size() - suffix)},
                           {"newText", after.substr(prefix, after.size() - suffix - prefix)}}});
}

// Collects for each position the ranges that hold it, from the token out to the whole document,
// then links them. The result has one chain per position, in the order given.
Json selectionRanges(const Snapshot& s, const std::vector<Position>& positions) {
  const SourceIndex& index = s.index;
  Json result = Json::array();
  for (const Position& position : positions) {
    const std::size_t offset = s.document.offsetAt(position);
    std::vector<std::pair<std::size_t, std::size_t>> ranges; // innermost first
    const auto d = index.definitionAt(offset);
    // Outside any definition the brackets of the whole text are considered.
    const std::size_t from = d ? index.definitions[*d].begin : 0;
    const std::size_t to = d ? index.definitions[*d].end : s.document.text().size();
    for (const Token& t : index.tokens)
      if (isCode(t) && t.begin <= offset && offset < t.end) ranges.emplace_back(t.begin, t.end);
    // The brackets of the definition that hold offset, innermost first.
    std::vector<std::size_t> open;
    std::vector<std::pair<std::size_t, std::size_t>> enclosing;
    for (std::size_t k = 0; k < index.tokens.size(); ++k) {
      const Token& t = index.tokens[k];
      if (!isCode(t) || t.begin < from || t.end > to) continue;
      // A stack of open brackets pairs each closing one with the nearest still open; a closing
      // bracket with none open is ignored.
      if (isSymbolToken(s, t, "(") || isSymbolToken(s, t, "[")) open.push_back(k);
      if ((isSymbolToken(s, t, ")") || isSymbolToken(s, t, "]")) && !open.empty()) {
        const Token& o = index.tokens[open.back()];
        open.pop_back();
        // The cursor must be between the brackets, their inner edges included; on a bracket itself
        // the pair does not hold it.
        if (o.end <= offset && offset <= t.begin) enclosing.emplace_back(o.begin, t.end);
      }
    }
    // All these pairs hold the same offset and so lie within one another, which makes the shorter
    // one the inner one.
    std::sort(enclosing.begin(), enclosing.end(),
              [](auto a, auto b) { return a.second - a.first < b.second - b.first; });
    for (const auto& [begin, end] : enclosing) {
      // Each pair gives two steps: its contents without the blanks at the edges, then the brackets
      // too. "( a b )" at 10 to 17 gives 12 to 15 first. Brackets with nothing but blanks between
      // them give only the outer step.
      std::size_t inner = begin + 1, innerEnd = end - 1;
      const std::string& text = s.document.text();
      while (inner < innerEnd && (text[inner] == ' ' || text[inner] == '\n' || text[inner] == '\t')) ++inner;
      while (innerEnd > inner && (text[innerEnd - 1] == ' ' || text[innerEnd - 1] == '\n' || text[innerEnd - 1] == '\t'))
        --innerEnd;
      if (inner < innerEnd) ranges.emplace_back(inner, innerEnd);
      ranges.emplace_back(begin, end);
    }
    if (d) ranges.emplace_back(from, to);
    ranges.emplace_back(0, s.document.text().size());
    // Each range holds the one before; drop repeats.
    Json chain;
    std::optional<std::pair<std::size_t, std::size_t>> outer;
    // Built from the outside in: each new node takes the chain so far as its parent, so the
    // innermost range ends up on top. Repeats do occur: in (x) the token x and the contents of the
    // brackets are the same range.
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
      if (outer && *outer == *it) continue;
      Json node{{"range", rangeJson(s, it->first, it->second)}};
      if (!chain.is_null()) node["parent"] = chain;
      chain = node;
      outer = *it;
    }
    result.push_back(chain);
  }
  return result;
}

Json prepareCallHierarchyAt(const Snapshot& s, const TypeTable& types, Position position) {
  const Symbol* symbol = symbolUnder(s, position, nullptr);
  if (!symbol || !isCallable(*symbol)) return nullptr;
  return Json::array({callItem(s, types, *symbol)});
}

// Gathers the uses of a name by the function they stand in. Any mention counts, also one passed on
// as an argument, and a function that uses itself is among its own callers. An unknown name gives
// an empty list.
Json incomingCalls(const Snapshot& s, const TypeTable& types, const std::string& name) {
  const Symbol* callee = callable(s, name);
  Json calls = Json::array();
  if (!callee) return calls;
  // callable has just found this name in the same map, so the lookup cannot miss.
  const std::size_t calleeIndex = s.index.globals.find(name)->second;
  std::vector<std::pair<std::size_t, Json>> callers; // the caller's symbol, its ranges
  for (const Occurrence* use : s.index.occurrencesOf(calleeIndex)) {
    if (use->declaration) continue;
    const auto d = s.index.definitionAt(s.index.tokens[use->token].begin);
    // Uses outside a function definition have no caller to report and are skipped.
    if (!d || !s.index.definitions[*d].symbol || s.index.definitions[*d].kind != SymbolKind::function)
      continue;
    const std::size_t caller = *s.index.definitions[*d].symbol;
    // A linear search keeps the callers in the order of their first use, and all uses within one
    // caller share its entry.
    auto it = std::find_if(callers.begin(), callers.end(), [&](const auto& c) { return c.first == caller; });
    if (it == callers.end()) it = callers.insert(callers.end(), {caller, Json::array()});
    it->second.push_back(tokenRange(s, use->token));
  }
  for (auto& [caller, ranges] : callers)
    calls.push_back(Json{{"from", callItem(s, types, s.index.symbols[caller])}, {"fromRanges", ranges}});
  return calls;
}

Json outgoingCalls(const Snapshot& s, const TypeTable& types, const std::string& name) {
  const Symbol* caller = callable(s, name);
  Json calls = Json::array();
  // Only a function has a body here to search; a C function gives an empty list.
  if (!caller || caller->kind != SymbolKind::function) return calls;
  const TopLevel& top = s.index.definitions[caller->definition];
  std::vector<std::pair<std::size_t, Json>> callees;
  for (const Occurrence& o : s.index.occurrences) {
    const Token& t = s.index.tokens[o.token];
    // Counts the uses inside the caller's definition that resolve to a symbol of this document, so
    // calls to prelude functions are not listed.
    if (t.begin < top.begin || t.end > top.end || o.declaration || !o.symbol) continue;
    if (!isCallable(s.index.symbols[*o.symbol])) continue;
    auto it = std::find_if(callees.begin(), callees.end(), [&](const auto& c) { return c.first == *o.symbol; });
    if (it == callees.end()) it = callees.insert(callees.end(), {*o.symbol, Json::array()});
    it->second.push_back(tokenRange(s, o.token));
  }
  for (auto& [callee, ranges] : callees)
    calls.push_back(Json{{"to", callItem(s, types, s.index.symbols[callee])}, {"fromRanges", ranges}});
  return calls;
}

// Turns the fixes that diagnosticsFor attached to its diagnostics, and that the client sends back,
// into quick fixes. Nothing is compiled again. The input comes from outside, so entries of another
// shape are passed over instead of raising an error.
Json codeActions(const Snapshot& s, Range range, const Json& diagnostics) {
  Json actions = Json::array();
  if (!diagnostics.is_array()) return actions;
  // Compares a position in JSON with a Position, reading absent numbers as 0. The caller adds 1 to
  // the range's last character so that touching counts: with a range ending at 4:10, a diagnostic
  // that starts at 4:10 is before 4:11 and is kept.
  auto before = [](const Json& a, const Position& b) {
    return a.value("line", 0) < b.line || (a.value("line", 0) == b.line && a.value("character", 0) < b.character);
  };
  for (const Json& d : diagnostics) {
    if (!d.is_object() || !d.contains("data") || !d["data"].is_object()) continue;
    // value returns a new object, which the const reference keeps alive to the end of this pass of
    // the loop.
    const Json& fixes = d["data"].value("fixes", Json::array());
    const Json& where = d.value("range", Json::object());
    if (!where.is_object() || !where.contains("start") || !where.contains("end")) continue;
    // Diagnostics that end before the range or start behind it are not asked about.
    if (before(where["end"], range.start) || !before(where["start"], Position{range.end.line, range.end.character + 1}))
      continue;
    if (!fixes.is_array()) continue;
    for (const Json& fix : fixes) {
      if (!fix.is_object() || !fix.contains("title") || !fix.contains("edits")) continue;
      // isPreferred is worked out before the action is added, so only the first action in the list
      // is marked as preferred.
      actions.push_back(Json{{"title", fix["title"]},
                             {"kind", "quickfix"},
                             {"diagnostics", Json::array({d})},
                             {"isPreferred", actions.empty()},
                             {"edit", {{"changes", {{s.uri, fix["edits"]}}}}}});
    }
  }
  return actions;
}

} // namespace zelk::lsp
