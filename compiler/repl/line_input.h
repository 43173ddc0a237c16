// Reading the REPL's lines: from a terminal with line editing and a history kept from one run to
// the next (libedit), otherwise plain lines without a prompt, so that the REPL can be scripted.
#pragma once

#include <optional>
#include <string>

namespace zelk::repl {

class LineInput {
public:
  LineInput();
  ~LineInput();
  LineInput(const LineInput&) = delete;
  LineInput& operator=(const LineInput&) = delete;

  bool interactive() const { return interactive_; }
  // The next line, without its newline, read after the prompt; nothing at the end of the input
  // (Ctrl-D). An interrupt at the prompt gives an empty line, and interrupted() is true.
  std::optional<std::string> next(const char* prompt = "zelk> ");
  // Whether the last line read was an interrupt at the prompt.
  bool interrupted() const { return interrupted_; }

private:
  bool interactive_ = false;
  bool interrupted_ = false;
  std::string historyFile_;
};

// $XDG_STATE_HOME/zelk/history, else $HOME/.local/state/zelk/history; empty if neither is set.
std::string historyPath();

} // namespace zelk::repl
