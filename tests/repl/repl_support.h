// Driving zelk-repl from the build tree through its standard input, on a program written into a
// private directory.
#pragma once

#include "tests/support/subprocess.h"

#include <string>
#include <vector>

namespace zelk::test {

inline const std::string replPath = ZELK_BINARY_DIR "/bin/zelk-repl";

// The lines typed, one per line, into `zelk-repl args...` run in dir.
inline Outcome runRepl(const std::vector<std::string>& args, const std::vector<std::string>& lines,
                       const std::string& dir = "") {
  std::string input;
  for (const std::string& line : lines) input += line + "\n";
  std::vector<std::string> argv{replPath};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, input, dir);
}

// The standard types every program with literals declares.
inline const std::string preludeTypes = "data List a = Nil | Cons a (List a);\n"
                                        "data Bool = True | False;\n"
                                        "data Pair a b = Pair a b;\n";

} // namespace zelk::test
