// The REPL's commands over a session: definitions join it, expressions are evaluated against it
// in a child process and shown whole, and the colon commands inspect and change it.
#pragma once

#include "compiler/repl/machine.h"
#include "compiler/repl/session.h"

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelk::repl {

struct ReplSettings {
  ShowSettings show;
  long memoryLimitMegabytes = 4096; // of an evaluation's process
};

class Repl {
public:
  explicit Repl(std::vector<void*> libraries) : libraries_(std::move(libraries)) {}

  // Whether the prelude's definitions join the session as far as it uses them (by default).
  void usePrelude(bool use) { prelude_ = use; }

  // Loads a program file in place of the one loaded before; false (and a message) if it cannot
  // be read or has errors, which leaves the session as it was.
  bool load(const std::string& path);
  // Handles one line; false once the REPL should end (:quit). A line that is plainly
  // unfinished (it ends in an operator, "=", "->", "of", ";" or ",", or leaves a bracket or a
  // string open) waits for the next, as do the lines between ":{" and ":}"; together they are
  // handled as one input.
  bool handle(const std::string& line);
  // Whether the next line continues an input (the prompt says so).
  bool continuing() const { return inBlock_ || !pending_.empty(); }
  // Forgets an input that was being continued (Ctrl-C at the prompt).
  void dropPendingInput();
  // At the end of the input: handles an input that was being continued, as if it ended there.
  void finishPendingInput();
  // Reloads the file if it changed since it was loaded, with a line saying so.
  void reloadIfChanged();
  // The bytes of source the session holds (the file's, or its size on disk if larger, and the
  // prompt's definitions): what a stack for its trees is sized from.
  std::size_t sourceBytes() const;

private:
  Session session_;
  bool prelude_ = true;
  // The session's program checked: an evaluation types and compiles only its expression.
  std::shared_ptr<const CheckedProgram> checked_;
  std::string file_;
  std::timespec fileTime_{};
  long long fileSize_ = -1;
  ReplSettings settings_;
  std::vector<void*> libraries_;
  std::string pending_; // the lines of an unfinished input so far
  bool inBlock_ = false; // between ":{" and ":}"

  bool command(const std::string& line);
  // One whole input: a command, definitions or an expression.
  bool handleInput(const std::string& input);
  // The first error of the session's program (with expression behind it, when given) as zelk
  // build shows it, placed in the text it came from; empty when the diagnostics place none in a
  // text of the session's.
  std::string diagnosed(const Session& session, const std::string* expression) const;
  // After a load that failed: what is still loaded.
  void sayWhatStays();
  void browse();
  // :info name: the type or declaration of what the name names, and where it is defined.
  void info(const std::string& name);
  void define(const std::vector<PlacedDefinition>& definitions,
              const std::shared_ptr<const std::string>& text);
  // Checks the session's program: its checked form, or null after the first error is shown.
  // Checks the session after adding to it the prelude's definitions that it uses.
  std::shared_ptr<const CheckedProgram> check(Session& session);
  void evaluate(const std::string& text, bool typeOnly);
  void showProblem(const Session& session, const Problem& problem, const Origin* prompt);
  void showHelp();
  void setOption(const std::string& arguments);
  bool readFile(const std::string& path, std::string& text);
};

} // namespace zelk::repl
