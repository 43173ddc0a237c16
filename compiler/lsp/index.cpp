// Two passes over the definitions: the first declares every global, so that a use may stand
// before its definition; the second resolves the names in the bodies.
#include "compiler/lsp/index.h"

#include <algorithm>

namespace zelk::lsp {
namespace {

// Turns a program's tokens into symbols, name occurrences, definition extents and lookup tables,
// then answers questions by text offset. The constructor scans the text and lists the tokens that
// are not comments; run() cuts that list into spans, enters one definition per span, and walks the
// spans again to record names and scopes. Both passes share the number d, so spans_[d] and
// index_.definitions[d] must describe the same definition. A name in a body that matches nothing
// is still recorded, without a symbol. The queries at the end depend on occurrences sorted by
// token and definitions in source order.
class Indexer {
public:
  Indexer(std::string_view source) : source_(source) {
    index_.tokens = scanTokens(source);
    // Every name has one occurrence at most: room for them all, made once.
    std::size_t names = 0, code = 0;
    for (const Token& t : index_.tokens) {
      names += t.kind == TokenKind::lowerName || t.kind == TokenKind::upperName;
      code += t.kind != TokenKind::comment;
    }
    index_.occurrences.reserve(names);
    code_.reserve(code);
    // Lookahead such as c + 1 then means the next token that matters: a comment between a name and
    // its "=" does not hide the "=".
    for (std::size_t k = 0; k < index_.tokens.size(); ++k)
      if (index_.tokens[k].kind != TokenKind::comment) code_.push_back(static_cast<std::uint32_t>(k));
  }

  SourceIndex run() {
    split();
    for (std::size_t d = 0; d < spans_.size(); ++d) declare(d);
    for (std::size_t d = 0; d < spans_.size(); ++d) resolve(d);
    // occurrenceAt does a binary search over this order. A token has at most one occurrence, so
    // there are no ties to break.
    std::sort(index_.occurrences.begin(), index_.occurrences.end(),
              [](const Occurrence& a, const Occurrence& b) { return a.token < b.token; });
    // Moves the result out of the member, so an Indexer is good for one run.
    return std::move(index_);
  }

private:
  // A definition's code tokens [first, last) and the text it owns, up to the next one's ";".
  struct Span {
    std::size_t first, last;
    // Reaches past the last token over trailing blanks and comments, and local scopes end here. In
    // "f x = x  ; g = 1" the last token of f ends at 7 but ownedEnd is 9, so x is still visible at
    // offset 8.
    std::size_t ownedEnd;
  };

  // A view, not a copy: the text has to outlive the Indexer.
  std::string_view source_;
  SourceIndex index_;
  std::vector<std::uint32_t> code_; // indices of the tokens that are not comments
  std::vector<Span> spans_;

  // Unchecked, unlike is() and isKind(), which answer false past the end and so may be asked about
  // any c.
  const Token& tok(std::size_t c) const { return index_.tokens[code_[c]]; }
  std::string_view text(std::size_t c) const { return tok(c).text(source_); }
  bool is(std::size_t c, TokenKind kind, std::string_view t) const {
    return c < code_.size() && tok(c).kind == kind && text(c) == t;
  }
  bool isSymbol(std::size_t c, std::string_view t) const { return is(c, TokenKind::symbol, t); }
  bool isKind(std::size_t c, TokenKind kind) const {
    return c < code_.size() && tok(c).kind == kind;
  }

  // A definition opens with one of three keywords, or with one or more lower-case names and then
  // "=". A lone "=" does not count, which is what j > c ensures.
  bool startsDefinition(std::size_t c) const {
    if (is(c, TokenKind::keyword, "data") || is(c, TokenKind::keyword, "cfunction") ||
        is(c, TokenKind::keyword, "constr"))
      return true;
    std::size_t j = c;
    while (isKind(j, TokenKind::lowerName)) ++j;
    return j > c && isSymbol(j, "=");
  }

  void split() {
    // Without code tokens there is no definition, and a span made here would send declare to a
    // token that does not exist.
    if (code_.empty()) return;
    std::size_t first = 0;
    for (std::size_t c = 0; c < code_.size(); ++c) {
      // The same ";" also separates case alternatives, so what follows decides. In "f x = case x
      // of A -> 1; B -> 2; g = 3" the first ";" precedes B and stays inside f; the second precedes
      // "g =" and ends it.
      if (isSymbol(c, ";") && startsDefinition(c + 1)) {
        spans_.push_back(Span{first, c, tok(c).begin});
        first = c + 1;
      }
    }
    spans_.push_back(Span{first, code_.size(), source_.size()});
  }

  // Symbols are referred to by index throughout, because a reference into the vector would dangle
  // once a later push_back reallocates it.
  std::size_t addSymbol(Symbol symbol) {
    index_.symbols.push_back(std::move(symbol));
    return index_.symbols.size() - 1;
  }
  void occur(std::size_t c, MaybeIndex symbol, bool declaration) {
    index_.occurrences.push_back(Occurrence{code_[c], declaration, symbol});
  }
  // Fills in what comes from the token and the scope. The caller sets position and owner where
  // they apply: for a function, position is its number of parameters; for a parameter or pattern
  // variable, its place counted from 0.
  Symbol symbolAt(SymbolKind kind, std::size_t c, std::size_t definition, std::size_t scopeBegin,
                  std::size_t scopeEnd) const {
    return Symbol{.kind = kind,
                  .begin = tok(c).begin,
                  .end = tok(c).end,
                  .scopeBegin = static_cast<std::uint32_t>(scopeBegin),
                  .scopeEnd = static_cast<std::uint32_t>(scopeEnd),
                  .definition = static_cast<std::uint32_t>(definition),
                  .position = 0,
                  .owner = std::nullopt,
                  .name = text(c)};
  }
  // emplace does not overwrite an entry, yet a second definition of the same name keeps its own
  // symbol and its own declaration.
  void declareGlobal(SourceIndex::Table& table, std::size_t symbol) {
    table.emplace(index_.symbols[symbol].name, symbol);
  }

  // The end of the text a definition's head ends with: the "=" of a function or a data type,
  // the whole declaration otherwise.
  std::size_t headEnd(const Span& span) const {
    for (std::size_t c = span.first; c < span.last; ++c)
      if (isSymbol(c, "=")) return tok(c).end;
    return tok(span.last - 1).end;
  }

  void declare(std::size_t d) {
    const Span& span = spans_[d];
    TopLevel top{SymbolKind::function, tok(span.first).begin, tok(span.last - 1).end,
                 static_cast<std::uint32_t>(headEnd(span)), std::nullopt};
    const std::size_t all = source_.size();
    std::size_t c = span.first;
    if (is(c, TokenKind::keyword, "data")) {
      top.kind = SymbolKind::dataType;
      if (isKind(c + 1, TokenKind::upperName) && c + 1 < span.last) {
        top.symbol = addSymbol(symbolAt(SymbolKind::dataType, c + 1, d, 0, all));
        declareGlobal(index_.types, *top.symbol);
      }
    } else if (is(c, TokenKind::keyword, "cfunction")) {
      top.kind = SymbolKind::cfunction;
      if ((isKind(c + 1, TokenKind::lowerName) || isKind(c + 1, TokenKind::upperName)) &&
          c + 1 < span.last) {
        top.symbol = addSymbol(symbolAt(SymbolKind::cfunction, c + 1, d, 0, all));
        declareGlobal(index_.globals, *top.symbol);
      }
    } else if (is(c, TokenKind::keyword, "constr")) {
      top.kind = SymbolKind::constructor;
    } else if (isKind(c, TokenKind::lowerName)) {
      Symbol symbol = symbolAt(SymbolKind::function, c, d, 0, all);
      std::size_t j = c + 1;
      while (j < span.last && isKind(j, TokenKind::lowerName)) ++j;
      // For "add a b = ..." c is at add and j at "=", three tokens on, giving 3 - 0 - 1 = 2
      // parameters. Without the "=" the head is incomplete: position stays 0, and resolve treats
      // the names that follow as uses.
      if (j < span.last && isSymbol(j, "=")) symbol.position = j - c - 1;
      top.symbol = addSymbol(std::move(symbol));
      declareGlobal(index_.globals, *top.symbol);
    }
    // Pushed even when no name was found, since skipping an entry would shift the numbers that
    // resolve uses.
    index_.definitions.push_back(top);
  }

  void resolve(std::size_t d) {
    const Span& span = spans_[d];
    // This reference stays valid because the second pass adds symbols and occurrences but no
    // definitions.
    const TopLevel& top = index_.definitions[d];
    std::size_t c = span.first;
    const std::size_t scopeBegin = tok(span.first).begin;
    if (top.kind == SymbolKind::dataType) return resolveData(d, span);
    if (top.kind == SymbolKind::cfunction) {
      if (top.symbol) occur(c + 1, top.symbol, true);
      return;
    }
    if (top.kind == SymbolKind::constructor) return;
    std::vector<std::size_t> parameters;
    if (top.symbol) {
      occur(c, top.symbol, true);
      const std::size_t count = index_.symbols[*top.symbol].position;
      for (std::size_t k = 0; k < count; ++k) {
        Symbol parameter =
            symbolAt(SymbolKind::parameter, c + 1 + k, d, scopeBegin, span.ownedEnd);
        parameter.position = k;
        parameter.owner = top.symbol;
        parameters.push_back(addSymbol(std::move(parameter)));
        occur(c + 1 + k, parameters.back(), true);
      }
      c += 1 + count;
      // A count above 0 was only stored when "=" followed the parameters, so it needs no second
      // check. With 0 the "=" may be absent, and the token here is then part of what resolveBody
      // reads.
      if (count > 0 || isSymbol(c, "=")) ++c; // the "="
    }
    resolveBody(d, c, span, parameters);
  }

  // The pattern variables of one case alternative, visible from its "->" to its end.
  struct Frame {
    std::vector<std::size_t> variables;
    std::size_t depth;
    // False once another case begins in the alternative at the same depth: a ";" there separates
    // the inner case's alternatives.
    bool endsAtSemicolon;
  };

  // Walks the body once with a stack of open alternatives, innermost last. Brackets set the depth,
  // and each frame remembers the depth it was opened at, which tells whether a ")" or ";" ends it.
  void resolveBody(std::size_t d, std::size_t c, const Span& span,
                   const std::vector<std::size_t>& parameters) {
    std::vector<Frame> frames;
    std::size_t depth = 0;
    auto close = [&](const Frame& frame, std::size_t end) {
      for (std::size_t v : frame.variables) index_.symbols[v].scopeEnd = end;
    };
    for (; c < span.last; ++c) {
      const Token& t = tok(c);
      const std::string_view word = text(c);
      if (t.kind == TokenKind::symbol && (word == "(" || word == "[")) {
        ++depth;
      } else if (t.kind == TokenKind::symbol && (word == ")" || word == "]")) {
        // A closing bracket too many leaves the depth at 0 instead of wrapping the unsigned
        // counter round.
        if (depth > 0) --depth;
        while (!frames.empty() && frames.back().depth > depth) {
          close(frames.back(), t.begin);
          frames.pop_back();
        }
      } else if (t.kind == TokenKind::keyword && word == "case") {
        // In "case a of A y -> case b of B w -> w; C -> y" the second "case" marks the frame of A.
        // The ";" then closes B's frame but stops at A's, so the y in the last alternative still
        // finds its variable.
        for (Frame& frame : frames)
          if (frame.depth == depth) frame.endsAtSemicolon = false;
      } else if ((t.kind == TokenKind::keyword && word == "of") ||
                 (t.kind == TokenKind::symbol && word == ";")) {
        if (word == ";")
          while (!frames.empty() && frames.back().depth == depth &&
                 frames.back().endsAtSemicolon) {
            close(frames.back(), t.begin);
            frames.pop_back();
          }
        // A pattern: a constructor, variables, "->".
        std::size_t j = c + 1;
        if (j >= span.last || !isKind(j, TokenKind::upperName)) continue;
        std::size_t k = j + 1;
        while (k < span.last && isKind(k, TokenKind::lowerName)) ++k;
        // Until the "->" is there, nothing is declared and c has not moved, so the loop goes on to
        // record these names as ordinary uses.
        if (k >= span.last || !isSymbol(k, "->")) continue;
        const std::optional<std::size_t> constructor = lookup(index_.constructors, text(j));
        occur(j, constructor, false);
        // Opened even for an unknown constructor; its variables then merely have no owner.
        Frame frame{{}, depth, true};
        for (std::size_t v = j + 1; v < k; ++v) {
          // Visible from behind the arrow. The end is provisional: close() pulls it in when a ";"
          // or bracket ends the alternative, and otherwise it stays at the end of the definition.
          Symbol variable =
              symbolAt(SymbolKind::patternVariable, v, d, tok(k).end, span.ownedEnd);
          variable.position = v - j - 1;
          variable.owner = constructor;
          frame.variables.push_back(addSymbol(std::move(variable)));
          occur(v, frame.variables.back(), true);
        }
        frames.push_back(std::move(frame));
        // Jumps to the "->", as the pattern's names are already recorded and would otherwise be
        // entered again as uses.
        c = k;
      } else if (t.kind == TokenKind::lowerName) {
        occur(c, resolveName(word, frames, parameters), false);
      } else if (t.kind == TokenKind::upperName) {
        occur(c, lookup(index_.constructors, word), false);
      }
    }
  }

  // Innermost alternative first, then parameters, then globals, so inner names shadow outer ones.
  // In "f x = case x of A x -> x" the x after "case" is the parameter, as no frame is open yet,
  // and the last x is the pattern variable.
  std::optional<std::size_t> resolveName(std::string_view name, const std::vector<Frame>& frames,
                                         const std::vector<std::size_t>& parameters) const {
    for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame)
      for (std::size_t v : frame->variables)
        if (index_.symbols[v].name == name) return v;
    for (std::size_t p : parameters)
      if (index_.symbols[p].name == name) return p;
    return lookup(index_.globals, name);
  }

  static std::optional<std::size_t> lookup(const SourceIndex::Table& table, std::string_view name) {
    auto it = table.find(name);
    if (it == table.end()) return std::nullopt;
    return it->second;
  }

  void resolveData(std::size_t d, const Span& span) {
    const TopLevel& top = index_.definitions[d];
    std::size_t c = span.first + 1;
    if (top.symbol) occur(c++, top.symbol, true);
    std::vector<std::size_t> variables;
    for (; c < span.last && isKind(c, TokenKind::lowerName); ++c) {
      Symbol variable = symbolAt(SymbolKind::typeVariable, c, d, tok(span.first).begin,
                                 span.ownedEnd);
      variables.push_back(addSymbol(std::move(variable)));
      occur(c, variables.back(), true);
    }
    std::size_t depth = 0;
    std::optional<std::size_t> constructor;
    bool expectConstructor = false;
    for (; c < span.last; ++c) {
      const std::string_view word = text(c);
      const TokenKind kind = tok(c).kind;
      if (kind == TokenKind::symbol && depth == 0 && (word == "=" || word == "|")) {
        expectConstructor = true;
        // Skips the reset at the foot of the loop, so that the flag survives to exactly the next
        // token.
        continue;
      }
      if (kind == TokenKind::symbol && word == "(") {
        // The opening bracket stands for the whole bracketed type: in "Node (Tree a)" it adds one,
        // while the a inside is at depth 1 and adds nothing.
        if (depth == 0 && constructor) ++index_.symbols[*constructor].position;
        ++depth;
      } else if (kind == TokenKind::symbol && word == ")") {
        if (depth > 0) --depth;
      } else if (kind == TokenKind::upperName && expectConstructor) {
        Symbol symbol = symbolAt(SymbolKind::constructor, c, d, 0, source_.size());
        symbol.owner = top.symbol;
        constructor = addSymbol(std::move(symbol));
        index_.constructors.emplace(word, *constructor);
        occur(c, constructor, true);
      } else if (kind == TokenKind::upperName) {
        // Looked up among the types, which the first pass has already filled, so a data type may
        // mention one defined further down.
        occur(c, lookup(index_.types, word), false);
      } else if (kind == TokenKind::lowerName) {
        if (depth == 0 && constructor) ++index_.symbols[*constructor].position;
        std::optional<std::size_t> variable;
        for (std::size_t v : variables)
          if (index_.symbols[v].name == word) variable = v;
        occur(c, variable, false);
      }
      expectConstructor = false;
    }
  }
};

} // namespace

SourceIndex indexSource(std::string_view source) { return Indexer(source).run(); }

const Occurrence* SourceIndex::occurrenceAt(std::size_t offset) const {
  // The first occurrence whose token ends at or behind offset.
  auto it = std::lower_bound(occurrences.begin(), occurrences.end(), offset,
                             [&](const Occurrence& o, std::size_t at) {
                               return tokens[o.token].end < at;
                             });
  if (it == occurrences.end()) return nullptr;
  const Token& t = tokens[it->token];
  // Both ends count, so a cursor just behind a name still hits it: a token from 4 to 7 matches
  // offsets 4 to 7. The begin is checked because the search only looked at ends, and offset may
  // lie in a gap before this token.
  if (t.begin <= offset && offset <= t.end) return &*it;
  return nullptr;
}

std::vector<const Occurrence*> SourceIndex::occurrencesOf(std::size_t symbol) const {
  std::vector<const Occurrence*> found;
  for (const Occurrence& o : occurrences)
    if (o.symbol == symbol) found.push_back(&o);
  // Declarations move to the front, and being stable, the partition keeps source order within both
  // groups. The pointers lead into occurrences and last only as long as that vector is unchanged.
  std::stable_partition(found.begin(), found.end(),
                        [](const Occurrence* o) { return o->declaration; });
  return found;
}

// Locals come first, then the global tables. Shadowing is not applied: a parameter and a global of
// the same name are both listed.
std::vector<std::size_t> SourceIndex::visibleAt(std::size_t offset) const {
  std::vector<std::size_t> visible;
  for (std::size_t s = 0; s < symbols.size(); ++s) {
    const Symbol& symbol = symbols[s];
    const bool local = symbol.kind == SymbolKind::parameter ||
                       symbol.kind == SymbolKind::patternVariable ||
                       symbol.kind == SymbolKind::typeVariable;
    if (local && symbol.scopeBegin <= offset && offset <= symbol.scopeEnd) visible.push_back(s);
  }
  auto addTable = [&](const SourceIndex::Table& table) {
    std::vector<std::size_t> entries;
    for (const auto& [name, s] : table) entries.push_back(s);
    // Symbol numbers follow source order within a table, so the result does not depend on how the
    // table iterates.
    std::sort(entries.begin(), entries.end());
    visible.insert(visible.end(), entries.begin(), entries.end());
  };
  addTable(globals);
  addTable(constructors);
  addTable(types);
  return visible;
}

std::optional<std::size_t> SourceIndex::definitionAt(std::size_t offset) const {
  // Searches from the back for the last definition that begins at or before offset, so the gap
  // behind a definition belongs to it. With begins 0 and 20, offset 15 gives 0 and 20 gives 1; an
  // offset before the first gives nothing.
  for (std::size_t d = definitions.size(); d-- > 0;)
    if (definitions[d].begin <= offset) return d;
  return std::nullopt;
}

} // namespace zelk::lsp
