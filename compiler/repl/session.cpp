/*
 * Keeps a program as an ordered list of definitions, each with its origin, and gives it back as a
 * list of definitions or as one source text. with() and without() leave their session untouched
 * and return a changed copy, so a caller can try the copy and drop it. programDefinitions() puts
 * the missing built-in types first, and originOf() relies on that order. programText() puts them
 * last and groups entries by text, so an index into the definitions does not fit its pieces.
 */
#include "compiler/repl/session.h"

#include "compiler/diagnose/diagnose.h"

#include <algorithm>
#include <unordered_map>

namespace zelk::repl {
namespace {

// Functions and C functions share one namespace, data types have their own.
bool sameSlot(const Definition& a, const Definition& b) {
  auto space = [](const Definition& d) { return kindOf(d) == DefinitionKind::DataType ? 1 : 0; };
  return space(a) == space(b) && definedName(a) == definedName(b);
}

// The spans of the parsed prelude are offsets into this text, and programText() cuts its pieces
// out of it by them.
const char* const preludeText =
    "data Bool = True | False;\n"
    "data List a = Nil | Cons a (List a);\n"
    "data Pair a b = Pair a b";

const ParsedDefinitions& prelude() {
  static const ParsedDefinitions parsed = parseDefinitions(preludeText);
  return parsed;
}

Span spanOf(const Definition& definition) {
  return std::visit([](const auto& d) { return d.span; }, definition);
}

} // namespace

std::string placeOf(const Origin& origin) {
  // Counts newlines up to the offset or the text's end, whichever is first: offset 4 in "ab\ncd"
  // gives 2:2. Without a text the place stays 1:1.
  std::size_t line = 1, column = 1;
  if (origin.text) {
    const std::string& text = *origin.text;
    for (std::size_t k = 0; k < origin.offset && k < text.size(); ++k) {
      if (text[k] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
  }
  return origin.name + ":" + std::to_string(line) + ":" + std::to_string(column);
}

std::string renderLocated(const Origin& origin, const std::string& message,
                          std::size_t length) {
  if (!origin.text)
    return placeOf(origin) + ": error: " + message + "\n";
  Diagnostic d;
  d.severity = Severity::error;
  // Both ends are clamped to the text, so an offset past its end gives an empty span there.
  const auto begin = static_cast<std::uint32_t>(std::min(origin.offset, origin.text->size()));
  d.span = Span{begin, static_cast<std::uint32_t>(
                           std::min(origin.offset + length, origin.text->size()))};
  d.message = message;
  return renderDiagnostic(d, origin.name, *origin.text, stderrWantsColour());
}

Session Session::with(const std::vector<SessionEntry>& added) const {
  Session next = *this;
  // The prefix keeps a data type and a function of the same name in separate slots, as sameSlot()
  // does.
  auto key = [](const Definition& d) {
    return (kindOf(d) == DefinitionKind::DataType ? "d " : "f ") + definedName(d);
  };
  std::unordered_map<std::string, std::size_t> slots;
  for (std::size_t k = 0; k < next.entries_.size(); ++k)
    slots.emplace(key(next.entries_[k].definition), k);
  for (const SessionEntry& entry : added) {
    // The emplace claims the next free index only if the key is new. With f and g held, adding g,
    // h, h replaces index 1, appends h at 2, then overwrites 2, so the last duplicate wins.
    auto [slot, fresh] = slots.emplace(key(entry.definition), next.entries_.size());
    if (fresh)
      next.entries_.push_back(entry);
    else
      next.entries_[slot->second] = entry;
  }
  return next;
}

// An entry replaced through with() carries its new origin, so a file's function redefined from
// another origin stays when the file's entries are dropped.
Session Session::without(const std::string& originName) const {
  Session next;
  for (const SessionEntry& entry : entries_)
    if (entry.origin.name != originName)
      next.entries_.push_back(entry);
  return next;
}

std::vector<Definition> Session::programDefinitions() const {
  std::vector<Definition> definitions;
  for (const PlacedDefinition& placed : prelude().definitions) {
    bool defined = std::any_of(entries_.begin(), entries_.end(), [&](const SessionEntry& e) {
      return sameSlot(e.definition, placed.definition);
    });
    if (!defined)
      definitions.push_back(placed.definition);
  }
  for (const SessionEntry& entry : entries_)
    definitions.push_back(entry.definition);
  return definitions;
}

const Origin* Session::originOf(std::size_t k) const {
  const std::size_t total = programDefinitions().size();
  // The count of built-in types in front: if the session defines only List, it is 2, and k = 2 is
  // the first entry.
  const std::size_t prelude = total - entries_.size();
  if (k < prelude || k >= total)
    return nullptr;
  return &entries_[k - prelude].origin;
}

} // namespace zelk::repl

namespace zelk::repl {

ProgramText Session::programText() const {
  ProgramText program;
  std::size_t line = 1, column = 1; // where the text ends
  auto advance = [&](std::string_view text) {
    for (char c : text) {
      if (c == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
  };
  std::size_t walked = 0; // in the first origin's text, at line and column at
  LineColumn at;
  // Each piece behind the last; a piece of the first origin on the line and at the column it
  // has there, so that a message naming a line of that file names the right one.
  auto add = [&](std::string_view text, Span span, const Origin* origin, bool inPlace) {
    std::string gap = program.text.empty() ? "" : ";";
    const std::size_t begin = std::min<std::size_t>(span.begin, text.size());
    const std::size_t end = std::clamp<std::size_t>(span.end, begin, text.size());
    if (inPlace) {
      // The piece's place in its text, walked to from the last piece's (they come in order).
      if (begin < walked) {
        walked = 0;
        at = LineColumn{};
      }
      for (; walked < begin; ++walked) {
        if (text[walked] == '\n') {
          ++at.line;
          at.column = 1;
        } else {
          ++at.column;
        }
      }
      // Where the piece would start right after the ";". If "f = 1" ends at 1:6, this is 1:7: a
      // piece at 1:8 gets one space, and one at 3:3 gets two newlines and two spaces.
      const std::size_t gapLine = line, gapColumn = column + gap.size();
      if (at.line > gapLine) {
        gap.append(at.line - gapLine, '\n');
        gap.append(at.column - 1, ' ');
      } else if (at.line == gapLine && at.column > gapColumn) {
        gap.append(at.column - gapColumn, ' ');
      } else if (!program.text.empty()) {
        gap += "\n";
      }
    } else if (!program.text.empty()) {
      gap += "\n";
    }
    program.text += gap;
    advance(gap);
    // Recorded after the gap is appended and before the piece is, so that the text's size is the
    // piece's start.
    program.pieces.push_back({program.text.size(), program.text.size() + end - begin, origin, begin});
    program.text.append(text.substr(begin, end - begin));
    advance(text.substr(begin, end - begin));
  };
  // Texts are compared by pointer, not by origin name. Entries without a text are left out by both
  // loops.
  const std::string* first = entries_.empty() ? nullptr : entries_.front().origin.text.get();
  for (const SessionEntry& entry : entries_)
    if (entry.origin.text && entry.origin.text.get() == first)
      add(*entry.origin.text, spanOf(entry.definition), &entry.origin, true);
  for (const SessionEntry& entry : entries_)
    if (entry.origin.text && entry.origin.text.get() != first)
      add(*entry.origin.text, spanOf(entry.definition), &entry.origin, false);
  for (const PlacedDefinition& placed : prelude().definitions) {
    bool defined = std::any_of(entries_.begin(), entries_.end(), [&](const SessionEntry& e) {
      return sameSlot(e.definition, placed.definition);
    });
    if (!defined) add(preludeText, spanOf(placed.definition), nullptr, false);
  }
  return program;
}

std::vector<std::string> Session::namesFrom(const std::string& originName) const {
  std::vector<std::string> names;
  for (const SessionEntry& entry : entries_)
    if (entry.origin.name == originName) names.push_back(definedName(entry.definition));
  return names;
}

} // namespace zelk::repl
