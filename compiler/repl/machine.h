// The child's side of an evaluation: a compiled program loaded into the runtime as a module's
// init would set it up, and its entry evaluated and shown.
#pragma once

#include "compiler/repl/compiler_adapter.h"

#include <string>
#include <vector>

namespace zelk::repl {

struct ShowSettings {
  long elementBound = 1000;
  long charBound = 100000;
  bool showCollections = false; // the collector's report lines
  int stringLevel = 0;          // the value's type: 1 List Char, 2 List (List Char)
  bool unit = false;            // the value's type is Unit (what a write gives): evaluated, not shown
};

// The address of the C function name: one of the runtime's five, else the first library that
// has it; null if none does.
void* findCFunction(const std::string& name, const std::vector<void*>& libraries);

// Loads the program (its C functions found through libraries) and evaluates code[0], which
// shows the entry's value and a newline on standard output. Ends the process: status 0, or 1
// after a runtime error's message. A C function that is nowhere to be found is reported then.
[[noreturn]] void evaluateLoaded(const CompiledProgram& program, const ShowSettings& settings,
                                 const std::vector<void*>& libraries);

} // namespace zelk::repl
