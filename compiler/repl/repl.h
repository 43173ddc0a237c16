// The REPL's commands over a session: definitions join it, expressions are evaluated against it
// in a child process and shown whole, and the colon commands inspect and change it.
#pragma once

#include "compiler/repl/machine.h"
#include "compiler/repl/session.h"

#include <ctime>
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

  // Loads a program file in place of the one loaded before; false (and a message) if it cannot
  // be read or has errors, which leaves the session as it was.
  bool load(const std::string& path);
  // Handles one line; false once the REPL should end (:quit).
  bool handle(const std::string& line);
  // Reloads the file if it changed since it was loaded, with a line saying so.
  void reloadIfChanged();
  // The bytes of source the session holds (the file's, or its size on disk if larger, and the
  // prompt's definitions): what a stack for its trees is sized from.
  std::size_t sourceBytes() const;

private:
  Session session_;
  // The session's program with every function's type, when the types read back: an
  // evaluation then types only its expression.
  std::optional<Zelk> typed_;
  // The session's program compiled, when typed_ is there: an evaluation compiles only its
  // expression.
  std::optional<CompiledProgram> compiled_;
  std::vector<std::pair<std::string, std::string>> types_; // name, type of every function
  std::string file_;
  std::timespec fileTime_{};
  long long fileSize_ = -1;
  ReplSettings settings_;
  std::vector<void*> libraries_;

  bool command(const std::string& line);
  void define(const std::vector<PlacedDefinition>& definitions,
              const std::shared_ptr<const std::string>& text);
  // Checks the session: types it and compiles it in a child. The types of its functions, or
  // false after the errors are shown.
  bool check(const Session& session, std::vector<std::pair<std::string, std::string>>& types,
             std::optional<Zelk>& typed);
  void evaluate(const std::string& text, bool typeOnly);
  void compileSession();
  void showCheckErrors(const Session& session, const std::string& errors, const Origin* prompt);
  void showHelp();
  void setOption(const std::string& arguments);
  bool readFile(const std::string& path, std::string& text);
};

} // namespace zelk::repl
