// libedit rather than GNU readline: its BSD licence puts no terms on the tool that links it, it
// offers the readline interface the REPL needs (line editing, history, history files), and
// Debian ships it as libedit-dev.
#include "compiler/repl/line_input.h"

#include "compiler/repl/child.h"

#include <editline/readline.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace zelk::repl {

std::string historyPath() {
  std::string base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
    base = state;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = std::string(home) + "/.local/state";
  else
    return {};
  return base + "/zelk/history";
}

LineInput::LineInput() : interactive_(isatty(0) && isatty(1)) {
  if (!interactive_)
    return;
  historyFile_ = historyPath();
  using_history();
  stifle_history(1000);
  if (!historyFile_.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(historyFile_).parent_path(),
                                        ignored);
    read_history(historyFile_.c_str());
  }
}

LineInput::~LineInput() = default;

std::optional<std::string> LineInput::next(const char* prompt) {
  interrupted_ = false;
  if (!interactive_) {
    std::string line;
    if (!std::getline(std::cin, line))
      return std::nullopt;
    return line;
  }
  takeInterrupt();
  char* read = readline(prompt);
  if (!read) {
    if (takeInterrupt()) {
      std::fputs("\n", stdout);
      interrupted_ = true;
      return std::string();
    }
    std::fputs("\n", stdout);
    return std::nullopt;
  }
  std::string line(read);
  std::free(read);
  if (takeInterrupt()) {
    interrupted_ = true;
    return std::string();
  }
  if (line.find_first_not_of(" \t") != std::string::npos) {
    add_history(line.c_str());
    if (!historyFile_.empty())
      write_history(historyFile_.c_str());
  }
  return line;
}

} // namespace zelk::repl
