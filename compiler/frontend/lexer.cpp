// Comment removal and the token parsers.
#include "compiler/frontend/lexer.h"

#include <cstdint>
#include <memory>
#include <type_traits>
#include <variant>

namespace zelk {
namespace {

// Plain ASCII ranges: the answer depends on no locale and is defined for a negative char too,
// which the standard library's isupper family does not promise.
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetterOrDigit(char c) { return isUpper(c) || isLower(c) || isDigit(c); }

// After skipping whitespace: a first character that passes isFirst, then every letter and digit.
template <class First>
ParserResult<std::string> parseIdent(Input in, First isFirst, std::string_view what) {
  // A failure is noted behind the whitespace, where the name should have begun, while Fail hands
  // back the untouched input so that another alternative can start from the same place.
  const Input text = skipSpace(in).rest;
  if (text.empty() || !isFirst(text.front())) {
    noteExpected(text.data(), what);
    return Fail{in};
  }
  std::size_t n = 1;
  while (n < text.size() && isLetterOrDigit(text[n])) ++n;
  return ParsResult<std::string>{std::string(text.substr(0, n)), text.substr(n)};
}

// The character an escape letter stands for: n, t, the double quote and the backslash.
std::optional<char> escapedChar(char letter) {
  switch (letter) {
  case 'n': return '\n';
  case 't': return '\t';
  case '"': return '"';
  case '\\': return '\\';
  // Any other character, the single quote among them, is no escape; the literal parser that asked
  // then fails at the backslash.
  default: return std::nullopt;
  }
}

} // namespace

bool isKeyword(std::string_view name) {
  for (std::string_view keyword : keywords)
    if (name == keyword) return true;
  return false;
}

// Copies the text without its comments and, if offsets is given, records where each kept stretch
// begins in both texts. For "a--b\nc" the result is "a\nc" with the runs (0, 0) and (1, 4): offset
// 1 of the result, the newline, was offset 4 of the source. Offsets are held in 32 bits.
std::string stripComments(std::string_view text, OffsetMap* offsets) {
  std::string kept;
  kept.reserve(text.size());
  std::size_t i = 0;
  bool runOpen = false;
  while (i < text.size()) {
    if (i + 1 < text.size() && text[i] == '-' && text[i + 1] == '-') {
      runOpen = false;
      // The search begins behind both dashes. Keeping the newline also keeps the tokens on either
      // side of a comment apart; a comment that ends the text without one stops the loop.
      i = text.find('\n', i + 2); // the newline stays
      if (i == std::string_view::npos) break;
    } else {
      if (!runOpen && offsets)
        offsets->addRun(static_cast<std::uint32_t>(kept.size()), static_cast<std::uint32_t>(i));
      runOpen = true;
      kept.push_back(text[i++]);
    }
  }
  return kept;
}

namespace {
// One pointer per thread, so parsers on different threads do not see each other's positions. It is
// null while no SourcePositions is alive, and spans are then empty.
thread_local const SourcePositions* activePositions = nullptr;
} // namespace

SourcePositions::SourcePositions(std::string_view text, const OffsetMap& offsets)
    : outer_(activePositions), text_(text), offsets_(offsets) {
  activePositions = this;
}

// Puts back the positions that were active at construction, so nested objects have to end in
// reverse order, on the thread that made them.
SourcePositions::~SourcePositions() { activePositions = outer_; }

// Leaves out the whitespace in front of a construct. Inside a string literal whitespace is
// content, so parseStringLit uses spanExactly there.
Span spanBetween(Input from, Input rest) { return spanExactly(skipSpace(from).rest, rest); }

Span spanExactly(Input from, Input rest) {
  const SourcePositions* positions = activePositions;
  if (!positions) return Span{};
  const char* base = positions->text_.data();
  const char* const end = base + positions->text_.size();
  const char* first = from.data();
  const char* last = rest.data();
  // Views that do not lie in the active text, or that run backwards, get an empty span instead of
  // meaningless offsets. A position right at the end of the text is allowed.
  if (first < base || first > end || last < first || last > end) return Span{};
  return positions->offsets_.original(static_cast<std::uint32_t>(first - base),
                                      static_cast<std::uint32_t>(last - base));
}

ParserResult<std::string> parseUpperIdent(Input in) {
  return parseIdent(in, isUpper, "upper name");
}

ParserResult<std::string> parseLowerIdent(Input in) {
  auto result = parseIdent(in, isLower, "lower name");
  // The whole identifier is compared, so a name that merely begins with a keyword is accepted.
  // parseIdent has succeeded by then and noted nothing, hence the separate note here.
  if (result.ok() && isKeyword(*result.value)) {
    if (recordingFailures()) [[unlikely]]
      noteExpected(skipSpace(in).rest.data(), "lower name");
    return Fail{in};
  }
  return result;
}

ParserResult<std::string> parseName(Input in) {
  return parseIdent(
      in, [](char c) { return isUpper(c) || isLower(c); }, "name");
}

ParserResult<NumExpr> parseNumber(Input in) {
  const Input text = skipSpace(in).rest;
  std::size_t n = 0;
  std::uint32_t value = 0; // unsigned: wraps modulo 2^32 without undefined behaviour
  // Digits beyond the 32-bit range are still consumed: 4294967297 gives 1, and 2147483648 becomes
  // -2147483648 in the cast below. No sign is read.
  while (n < text.size() && isDigit(text[n]))
    value = value * 10u + static_cast<std::uint32_t>(text[n++] - '0');
  if (n == 0) {
    noteExpected(text.data(), "number");
    return Fail{in};
  }
  return ParsResult<NumExpr>{NumExpr{static_cast<std::int32_t>(value)}, text.substr(n)};
}

ParserResult<CharExpr> parseCharLit(Input in) {
  const auto open = parseToken(parseChar('\''))(in);
  if (!open.ok()) return Fail{in};
  Input text = open.rest;
  if (text.empty()) {
    noteFault(open.rest.data() - 1, "character");
    return Fail{in};
  }
  char c = text.front();
  text.remove_prefix(1);
  if (c == '\\') {
    if (text.empty()) {
      noteFault(open.rest.data() - 1, "character");
      return Fail{in};
    }
    const std::optional<char> escaped = escapedChar(text.front());
    if (!escaped) {
      noteFault(text.data() - 1, "escape");
      return Fail{in};
    }
    c = *escaped;
    text.remove_prefix(1);
  }
  // Exactly one character or escape may stand between the quotes. A quote needs no backslash: '''
  // reads as the quote character, while '' without a third quote fails.
  if (text.empty() || text.front() != '\'') {
    noteFault(open.rest.data() - 1, "character");
    return Fail{in};
  }
  return ParsResult<CharExpr>{CharExpr{c}, text.substr(1)};
}

namespace {

// A character of a string literal and the node behind it (the Cons call of the rest, or the
// final Nil) in one allocation: the Cons call in front of the character points into it twice.
struct StringCell {
  Expr character;
  Expr rest;
};

// The allocator of a list's nodes: that of every node, whose destroy of a string's cell
// releases the children of the cell's tail first, as that of a node does.
template <class T> struct ListNodeAllocator : NodeAllocator<T> {
  ListNodeAllocator() = default;
  template <class U> ListNodeAllocator(const ListNodeAllocator<U>&) {}
  template <class U> void destroy(U* p) {
    if constexpr (std::is_same_v<U, StringCell>) {
      // Without this step the destructor would release the tail's arguments, which own the next
      // cell, and so on: nested destructor calls for each further character, which a long string
      // could run out of stack on.
      releaseChildren(p->rest);
      p->~U();
    } else {
      NodeAllocator<T>{}.destroy(p);
    }
  }
  // allocate_shared rebinds the allocator to types of its own; this keeps the result a
  // ListNodeAllocator, so that the destroy above is the one used for a cell.
  template <class U> struct rebind {
    using other = ListNodeAllocator<U>;
  };
};

ExprPtr makeListNode(ConstructorCall call, Span span) {
  return std::allocate_shared<Expr>(ListNodeAllocator<Expr>{}, Expr{std::move(call), span});
}

// A Cons call of a cell's character and the node behind it.
ConstructorCall consOfCell(std::shared_ptr<StringCell> cell) {
  // Both addresses are taken before the cell is moved from. The two arguments are aliasing
  // pointers: each points at a member but shares ownership of the whole cell, which lives until
  // both are gone.
  const Expr* character = &cell->character;
  const Expr* rest = &cell->rest;
  ConstructorCall call{"Cons", {}};
  call.arguments.reserve(2);
  call.arguments.emplace_back(cell, character);
  call.arguments.emplace_back(std::move(cell), rest);
  return call;
}

struct StringChar {
  char value;
  Span span;
};

// The nesting that makeListExpr gives for the characters, two nodes in each allocation.
ExprPtr makeStringExpr(const std::vector<StringChar>& chars, Span whole, Span nil) {
  if (chars.empty())
    return makeListNode(ConstructorCall{"Nil", {}}, whole);
  std::shared_ptr<StringCell> cell;
  // Built from the back, since each cell holds the node behind it. For "ab" the first round makes
  // the cell of b with Nil, the second the cell of a with a Cons of b's cell; the Cons of a's cell
  // is the returned node. A cell exists only from the second round on, so chars[i + 1] is in
  // range.
  for (std::size_t i = chars.size(); i-- > 0;) {
    Expr rest = cell ? Expr{consOfCell(std::move(cell)), Span{chars[i + 1].span.begin, whole.end}}
                     : Expr{ConstructorCall{"Nil", {}}, nil};
    cell = std::allocate_shared<StringCell>(
        ListNodeAllocator<StringCell>{},
        StringCell{Expr{CharExpr{chars[i].value}, chars[i].span}, std::move(rest)});
  }
  return makeListNode(consOfCell(std::move(cell)), whole);
}

} // namespace

ExprPtr makeListExpr(std::vector<ExprPtr> elements, Span whole, Span nil) {
  ExprPtr list = makeListNode(ConstructorCall{"Nil", {}}, elements.empty() ? whole : nil);
  for (std::size_t i = elements.size(); i-- > 0;) {
    // Computed before the element is moved away below. In [1, 2] the outer Cons spans the whole
    // list, and the inner one runs from the 2 to the end of the list.
    const Span span = i == 0 ? whole : Span{elements[i]->span.begin, whole.end};
    list = makeListNode(ConstructorCall{"Cons", {std::move(elements[i]), std::move(list)}}, span);
  }
  return list;
}

ParserResult<ExprPtr> parseStringLit(Input in) {
  const auto open = parseToken(parseChar('"'))(in);
  if (!open.ok()) return Fail{in};
  Input text = open.rest;
  std::vector<StringChar> chars;
  // Will hold the position of the closing quote, whose span goes to the final Nil of a string that
  // is not empty.
  Input closing = text;
  for (;;) {
    if (text.empty()) {
      noteFault(open.rest.data() - 1, "string");
      return Fail{in};
    }
    const Input start = text;
    char c = text.front();
    text.remove_prefix(1);
    if (c == '"') {
      closing = start;
      break;
    }
    if (c == '\\') {
      if (text.empty()) {
        noteFault(open.rest.data() - 1, "string");
        return Fail{in};
      }
      const std::optional<char> escaped = escapedChar(text.front());
      if (!escaped) {
        noteFault(text.data() - 1, "escape");
        return Fail{in};
      }
      c = *escaped;
      text.remove_prefix(1);
    }
    // The span covers the source form, so an escape such as \n counts two characters though it
    // yields one value.
    chars.push_back({c, spanExactly(start, text)});
  }
  return ParsResult<ExprPtr>{
      makeStringExpr(chars, spanBetween(in, text), spanExactly(closing, text)), text};
}

} // namespace zelk
