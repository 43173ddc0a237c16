// The relay of a program's standard error that holds back its last line when it begins with a
// prefix (the machine's line that zelk run replaces by a located message); for zelk run's watch
// of the program and for the playground, which runs it in process.
#pragma once

#include <string>
#include <string_view>

namespace zelk::tool {

// The relay of standard error that holds back a line beginning with a prefix, byte by byte
// across the reads: the start of each line waits until it differs from the prefix.
struct LineHolder {
  std::string_view prefix;
  enum class State { lineStart, passing, holding, heldWhole } state = State::lineStart;
  std::string start = {}; // the beginning of the current line, while it matches the prefix
  std::string held = {};

  // What of data (and of the bytes kept before it) is to be written now.
  std::string relay(std::string_view data) {
    if (prefix.empty())
      return std::string(data);
    std::string out;
    for (const char c : data) {
      if (state == State::heldWhole) { // a held line that more output follows: not the last
        out += held;
        held.clear();
        state = State::lineStart;
      }
      switch (state) {
      case State::passing:
        out += c;
        if (c == '\n')
          state = State::lineStart;
        break;
      case State::lineStart:
        start += c;
        if (c != '\n' && prefix.substr(0, start.size()) == start) {
          if (start.size() == prefix.size()) {
            held = std::move(start);
            start.clear();
            state = State::holding;
          }
        } else {
          out += start;
          start.clear();
          state = c == '\n' ? State::lineStart : State::passing;
        }
        break;
      case State::holding:
        held += c;
        if (c == '\n')
          state = State::heldWhole;
        break;
      case State::heldWhole:
        break;
      }
    }
    return out;
  }
};

} // namespace zelk::tool
