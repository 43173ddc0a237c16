// The formatter: the tokens of the comment-free text with their places in the source, the
// comments between them, and the places where the syntax tree wants a line break; then one walk
// over the tokens that writes the blank space.
#include "compiler/fmt/format.h"

#include "compiler/frontend/grammar.h"
#include "compiler/frontend/lexer.h"
#include "compiler/frontend/print.h"
#include "compiler/largestack.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace zelk {
namespace {

struct Token {
  Span span;        // in the source, comments inside a string literal included
  std::string text; // the source's bytes of span
};

struct Comment {
  Span span; // "--" up to, not including, the newline
  std::string text;
};

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// CRLF as LF, and no blank space at the end.
std::string editorSource(std::string_view source) {
  std::string text;
  text.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i)
    if (!(source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n'))
      text.push_back(source[i]);
  while (!text.empty() && (isSpace(text.back()) || text.back() == '\r')) text.pop_back();
  return text;
}

// The length of the token at the start of text, or 0 when none starts there. The tokens are
// those the grammar reads: names, numbers, character and string literals, and the symbols.
std::size_t tokenLength(std::string_view text) {
  const char c = text.front();
  std::size_t n = 1;
  if (isLetter(c)) {
    while (n < text.size() && (isLetter(text[n]) || isDigit(text[n]))) ++n;
    return n;
  }
  if (isDigit(c)) {
    while (n < text.size() && isDigit(text[n])) ++n;
    return n;
  }
  if (c == '\'') {
    n = text.size() > 1 && text[1] == '\\' ? 4 : 3;
    return n <= text.size() && text[n - 1] == '\'' ? n : 0;
  }
  if (c == '"') {
    while (n < text.size() && text[n] != '"') n += text[n] == '\\' ? 2 : 1;
    return n < text.size() ? n + 1 : 0;
  }
  for (std::string_view symbol : {"->", "::", "<=", ">="})
    if (text.substr(0, 2) == symbol) return 2;
  return std::string_view("=;|()[],+-*/<>").find(c) != std::string_view::npos ? 1 : 0;
}

// The comments of the source, found as comment removal finds them.
std::vector<Comment> commentsOf(std::string_view source) {
  std::vector<Comment> comments;
  std::size_t i = 0;
  while (i + 1 < source.size()) {
    if (source[i] == '-' && source[i + 1] == '-') {
      std::size_t end = source.find('\n', i);
      if (end == std::string_view::npos) end = source.size();
      std::string_view text = source.substr(i, end - i);
      while (!text.empty() && (isSpace(text.back()) || text.back() == '\r')) text.remove_suffix(1);
      comments.push_back(
          {Span{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(end)}, std::string(text)});
      i = end;
    } else {
      ++i;
    }
  }
  return comments;
}

// The line breaks the tree asks for, at the offset of the token that begins a line: every
// definition at column 0, and each alternative of a case two columns further in than the line
// its case keyword stands on (its definition's or its alternative's).
std::map<std::uint32_t, std::uint32_t> lineStarts(const std::vector<Definition>& definitions) {
  std::map<std::uint32_t, std::uint32_t> starts;
  struct Pending {
    const Expr* expr;
    std::uint32_t indent; // of the line the expression starts on
  };
  std::vector<Pending> pending;
  for (const Definition& definition : definitions) {
    std::visit([&](const auto& d) { starts.emplace(d.span.begin, 0); }, definition);
    if (const FunDef* function = std::get_if<FunDef>(&definition))
      pending.push_back({function->body.get(), 0});
  }
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    if (const auto* caseExpr = std::get_if<CaseExpr>(&next.expr->node)) {
      pending.push_back({caseExpr->scrutinee.get(), next.indent});
      for (const CaseAlt& alternative : caseExpr->alternatives) {
        starts.emplace(alternative.span.begin, next.indent + 2);
        pending.push_back({alternative.body.get(), next.indent + 2});
      }
    } else {
      forEachChild(*next.expr, [&](const Expr& child) { pending.push_back({&child, next.indent}); });
    }
  }
  return starts;
}

// Whether the source between two offsets holds a blank line.
bool blankLineBetween(std::string_view source, std::uint32_t from, std::uint32_t to) {
  const std::string_view gap = source.substr(from, to - from);
  return std::count(gap.begin(), gap.end(), '\n') >= 2;
}

bool hasNewline(std::string_view source, std::uint32_t from, std::uint32_t to) {
  return source.substr(from, to - from).find('\n') != std::string_view::npos;
}

// Whether two expressions are the same tree, their places aside. One walk with a list of the
// pairs still to compare, so that a long literal's nesting costs no native stack.
bool sameExpr(const Expr& first, const Expr& second) {
  std::vector<std::pair<const Expr*, const Expr*>> pending{{&first, &second}};
  auto both = [&](const ExprPtr& a, const ExprPtr& b) { pending.emplace_back(a.get(), b.get()); };
  while (!pending.empty()) {
    // Plain names, not a structured binding: the lambdas below take b, which clang before 16
    // does not let them capture from a binding.
    const Expr* a = pending.back().first;
    const Expr* b = pending.back().second;
    pending.pop_back();
    if (a->node.index() != b->node.index()) return false;
    const bool same = std::visit(
        Overloaded{
            [&](const VarExpr& x) { return x.name == std::get<VarExpr>(b->node).name; },
            [&](const NumExpr& x) { return x.value == std::get<NumExpr>(b->node).value; },
            [&](const CharExpr& x) { return x.value == std::get<CharExpr>(b->node).value; },
            [&](const ConstructorCall& x) {
              const auto& y = std::get<ConstructorCall>(b->node);
              if (x.name != y.name || x.arguments.size() != y.arguments.size()) return false;
              for (std::size_t k = 0; k < x.arguments.size(); ++k) both(x.arguments[k], y.arguments[k]);
              return true;
            },
            [&](const AppExpr& x) {
              const auto& y = std::get<AppExpr>(b->node);
              both(x.function, y.function);
              both(x.argument, y.argument);
              return true;
            },
            [&](const OpExpr& x) {
              const auto& y = std::get<OpExpr>(b->node);
              both(x.left, y.left);
              both(x.right, y.right);
              return x.op == y.op;
            },
            [&](const CaseExpr& x) {
              const auto& y = std::get<CaseExpr>(b->node);
              if (x.alternatives.size() != y.alternatives.size()) return false;
              both(x.scrutinee, y.scrutinee);
              for (std::size_t k = 0; k < x.alternatives.size(); ++k) {
                if (x.alternatives[k].constructor != y.alternatives[k].constructor ||
                    x.alternatives[k].variables != y.alternatives[k].variables)
                  return false;
                both(x.alternatives[k].body, y.alternatives[k].body);
              }
              return true;
            },
        },
        a->node);
    if (!same) return false;
  }
  return true;
}

bool sameDefinition(const Definition& first, const Definition& second) {
  if (first.index() != second.index()) return false;
  if (const FunDef* f = std::get_if<FunDef>(&first)) {
    const FunDef& g = std::get<FunDef>(second);
    return f->name == g.name && f->parameters == g.parameters && sameExpr(*f->body, *g.body);
  }
  // The other definitions are short: their text form says it all.
  return showDefinition(first) == showDefinition(second);
}

// The blank space between two tokens on one line.
std::string_view separator(const std::string& before, const std::string& after) {
  if (before == "(" || before == "[") return "";
  if (after == ")" || after == "]" || after == "," || after == ";") return "";
  return " ";
}

// The layout itself; nothing when the source does not parse or its tokens do not come apart
// as the grammar reads them.
std::optional<std::string> layOut(const std::string& source) {
  if (source.find('\0') != std::string::npos) return std::nullopt;
  const ProgramResult parsed = parseProgram(source);
  if (!parsed.ok) return std::nullopt;
  for (char c : parsed.rest)
    if (!isSpace(c)) return std::nullopt;

  std::vector<Token> tokens;
  const std::string_view text = *parsed.text;
  for (std::size_t i = 0; i < text.size();) {
    if (isSpace(text[i])) {
      ++i;
      continue;
    }
    const std::size_t n = tokenLength(text.substr(i));
    if (n == 0) return std::nullopt;
    const Span span = parsed.offsets.original(static_cast<std::uint32_t>(i),
                                              static_cast<std::uint32_t>(i + n));
    tokens.push_back({span, source.substr(span.begin, span.end - span.begin)});
    i += n;
  }
  if (tokens.empty()) return std::nullopt;

  // The comments between tokens (one inside a string literal is part of the literal).
  std::vector<Comment> comments;
  {
    std::size_t t = 0;
    for (Comment& comment : commentsOf(source)) {
      while (t < tokens.size() && tokens[t].span.end <= comment.span.begin) ++t;
      if (t < tokens.size() && tokens[t].span.begin < comment.span.begin) continue;
      comments.push_back(std::move(comment));
    }
  }

  const std::map<std::uint32_t, std::uint32_t> starts = lineStarts(parsed.definitions);

  // Tokens and comments in source order, each with what the layout needs of the source around
  // it; then a `;`, `,` or closing bracket that follows comments moves in front of them, to
  // stay on the line of what it ends (comments mean nothing to the program).
  struct Item {
    const Token* token = nullptr;     // or
    const Comment* comment = nullptr;
    bool trailing = false;    // a comment behind code on its line
    bool blankBefore = false; // a blank line between it and what comes before it
  };
  std::vector<Item> items;
  {
    std::size_t t = 0, k = 0;
    std::uint32_t previousEnd = 0;
    bool previousIsToken = false;
    while (t < tokens.size() || k < comments.size()) {
      Item item;
      Span span;
      if (k < comments.size() && (t == tokens.size() || comments[k].span.begin < tokens[t].span.begin)) {
        item.comment = &comments[k++];
        span = item.comment->span;
        item.trailing = previousIsToken && !hasNewline(source, previousEnd, span.begin);
        previousIsToken = false;
      } else {
        item.token = &tokens[t++];
        span = item.token->span;
        previousIsToken = true;
      }
      item.blankBefore = !items.empty() && blankLineBetween(source, previousEnd, span.begin);
      previousEnd = span.end;
      items.push_back(item);
    }
    for (std::size_t i = 1; i < items.size(); ++i) {
      const Token* token = items[i].token;
      if (!token || starts.count(token->span.begin) ||
          !(token->text == ";" || token->text == "," || token->text == ")" || token->text == "]"))
        continue;
      std::size_t j = i;
      while (j > 0 && items[j - 1].comment) --j;
      if (j == i || j == 0) continue;
      const Item moved = items[i];
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
      items.insert(items.begin() + static_cast<std::ptrdiff_t>(j), moved);
    }
  }

  std::string out;
  std::uint32_t lineIndent = 0; // the indent of the line the current one continues
  bool atStart = true;
  bool lineEnded = false; // a comment ended the line: what follows starts a new one
  const Token* previousToken = nullptr;
  auto newLine = [&](bool blank, std::uint32_t indent) {
    if (!atStart) out += blank ? "\n\n" : "\n";
    out.append(indent, ' ');
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    if (item.comment) {
      if (item.trailing && !atStart && !lineEnded) {
        out += " " + item.comment->text;
      } else {
        // On a line of its own, indented like the token that follows it.
        std::uint32_t indent = 0;
        for (std::size_t j = i + 1; j < items.size(); ++j)
          if (items[j].token) {
            const auto start = starts.find(items[j].token->span.begin);
            indent = previousToken == nullptr ? 0
                     : start != starts.end()  ? start->second
                                              : lineIndent + 2;
            break;
          }
        newLine(indent == 0 && item.blankBefore, indent);
        out += item.comment->text;
      }
      atStart = false;
      lineEnded = true;
      continue;
    }
    const Token& token = *item.token;
    const auto start = starts.find(token.span.begin);
    if (!previousToken) {
      newLine(item.blankBefore, 0);
    } else if (start != starts.end()) {
      newLine(start->second == 0 && item.blankBefore, start->second);
      lineIndent = start->second;
    } else if (lineEnded) {
      newLine(false, lineIndent + 2);
    } else {
      out += separator(previousToken->text, token.text);
    }
    out += token.text;
    previousToken = &token;
    atStart = false;
    lineEnded = false;
  }

  // The formatted text must read as the same definitions.
  const ProgramResult again = parseProgram(out);
  if (!again.ok || again.definitions.size() != parsed.definitions.size()) return std::nullopt;
  for (std::size_t i = 0; i < parsed.definitions.size(); ++i)
    if (!sameDefinition(again.definitions[i], parsed.definitions[i])) return std::nullopt;
  return out;
}

} // namespace

namespace {

// The text written for a layout, so that reading it as zelk reads a source (a carriage return
// before a newline dropped) gives the layout back: a literal that holds a carriage return
// before a newline gets one more, as its source had.
std::string asSource(const std::string& layout) {
  std::string text;
  text.reserve(layout.size());
  for (std::size_t i = 0; i < layout.size(); ++i) {
    if (layout[i] == '\r' && i + 1 < layout.size() && layout[i + 1] == '\n') text.push_back('\r');
    text.push_back(layout[i]);
  }
  return text;
}

} // namespace

std::optional<std::string> formatSource(std::string_view source) {
  const std::string text = editorSource(source);
  std::optional<std::string> result;
  runWithLargeStack(stackBytesForSource(text.size()), [&] { result = layOut(text); });
  if (result) *result = asSource(*result);
  return result;
}

} // namespace zelk
