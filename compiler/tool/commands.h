// The two commands of the zelk tool.
#pragma once

#include "compiler/tool/show_hook.h"

#include <string>
#include <vector>

namespace zelk::tool {

// The text zelk compiles from a source as an editor saves it: CRLF line ends become LF, and the
// blank space and newlines at the end go. The compiler itself wants the exact text.
std::string editorText(std::string source);

struct BuildOptions {
  std::string input;               // <base>.zelk or <base>.c
  std::vector<std::string> extras; // the user's further C files
  std::string output;              // empty: <base>
  bool verbose = false;
  bool optimise = false;           // -O
  bool warnings = true; // -w silences them
  bool prelude = true;  // --no-prelude: the program alone
  ShowFlags showFlags;  // --show, --text, -q: the hook file linked into the executable
};

// The program zelk compiles from an editor text: with the prelude's definitions that it uses
// unless prelude is false (prelude/prelude.h).
std::string programText(std::string editorText, bool prelude);

// zelk build: compiles a source first if it is one, writing <output>.zelki and
// <output>.c (or, when one of those is an input, the same in a temporary directory), then builds
// the module. No input is ever overwritten. Returns the exit status for the tool.
int buildCommand(const BuildOptions& options);

struct RunOptions {
  std::string source;                 // <base>.zelk
  std::vector<std::string> extras;    // the user's C files
  std::vector<std::string> arguments; // the program's own
  bool verbose = false;
  bool optimise = false;              // -O
  bool warnings = true; // -w silences them
  bool prelude = true;  // --no-prelude: the program alone
  ShowFlags showFlags; // what zelk run prints: a build of its own with the hook file
  long long memory = -1;              // --memory: bytes, 0 for no bound, -1 for the default
};

// zelk run: builds into the cache unless a sound entry for this source, these C files and this
// toolchain exists, then
// becomes the program. Returns only on failure, with the exit status for the tool.
int runCommand(const RunOptions& options);

} // namespace zelk::tool
