// What the page needs to know about a generated module beyond its code words: the names of the
// globals and constructors, where each function's code starts, and how many words the code
// array has. Read from the module text zelkc wrote, which declares all of it.
#pragma once

#include <string>
#include <vector>

namespace zelk::trace {

struct Global {
  std::string name;
  int arity = 0;
  int address = 0;       // the first word of its code
  bool cfunction = false; // a C function's stub (CCALL, UNWIND)
};

struct ModuleInfo {
  std::vector<Global> globals;           // global k is the Glb at heap index 3k
  std::vector<std::string> constructors; // by tag
  int codeWords = 0;                     // the code array's length
};

// Reads the declarations of a module text; a text that lacks one of them sets error.
struct ModuleParse {
  ModuleInfo info;
  std::string error; // empty on success
};
ModuleParse readModule(const std::string& text);

} // namespace zelk::trace
