// The REPL's program: the definitions of the loaded file and those typed at the prompt, each
// with where it came from; a definition replaces an earlier one of the same name in place.
#pragma once

#include "compiler/repl/compiler_adapter.h"

#include <memory>
#include <string>
#include <vector>

namespace zelk::repl {

// Where a definition was read: "prog.zelk" or "<prompt>", the text and the offset in it.
struct Origin {
  std::string name;
  std::shared_ptr<const std::string> text;
  std::size_t offset = 0;
};

// "name:line:column" of the origin's offset (line and column from 1, the column in bytes).
std::string placeOf(const Origin& origin);
// A gcc-style message with the source line and a caret under the place (length bytes of it),
// as zelk's own located messages are written.
std::string renderLocated(const Origin& origin, const std::string& message,
                          std::size_t length = 1);

struct SessionEntry {
  Definition definition;
  Origin origin;
};

// The session's program as one source text, as zelk build would read it from a file: each
// definition's own text separated by ";", those of the first origin (the file) first, each on
// its own line and column, then the others and the types every program needs when the session
// does not define them (no origin), with where each came from.
struct ProgramText {
  struct Piece {
    std::size_t begin = 0, end = 0; // in text
    const Origin* origin = nullptr;
    std::size_t originBegin = 0; // where the piece starts in the origin's text
  };
  std::string text;
  std::vector<Piece> pieces;
};

class Session {
public:
  // The definitions in program order.
  const std::vector<SessionEntry>& entries() const { return entries_; }
  // The session with these definitions added: each replaces the entry of the same name (a
  // function or C function, or a data type) in place, or else joins at the end.
  Session with(const std::vector<SessionEntry>& added) const;
  // The session without the entries whose origin is name (a file being reloaded).
  Session without(const std::string& originName) const;
  // The definitions in order, with the types every program's literals need (Bool, List,
  // Pair) in front when the session does not define them.
  std::vector<Definition> programDefinitions() const;
  // The origin of definition k of programDefinitions() (null for the types put in front).
  const Origin* originOf(std::size_t k) const;
  // The program's text; it lives as long as the session's entries.
  ProgramText programText() const;
  // The number of entries from the origin called name, and the names they define, in order.
  std::vector<std::string> namesFrom(const std::string& originName) const;

private:
  std::vector<SessionEntry> entries_;
};

} // namespace zelk::repl
