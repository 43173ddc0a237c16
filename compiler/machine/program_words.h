// A compiled program as the machine's words: the one encoder of the compiler's instructions
// into the code array, for every host that loads a program into the runtime itself (the REPL,
// the playground) instead of building a module.
#pragma once

#include "compiler/codegen/instr.h"
#include "compiler/frontend/syntax.h"
#include "compiler/passes.h"

#include <map>
#include <string>
#include <vector>

namespace zelk {

// The layout a module's init makes:
//   code[0..4] = PUSHGLOBAL entry, EVAL, PRINT, END (END five times without an entry); then
//   each function's code; then for each C function CCALL k, UNWIND. Global k is function k (then
//   C function k - functions), registered with nglb(arities[k], addresses[k]).
struct CompiledProgram {
  std::vector<int> code;
  std::vector<std::string> constructors;  // in tag order
  std::vector<std::string> globalNames;   // functions, then C functions
  std::vector<int> arities, addresses;
  std::vector<CFunDef> cfunctions;        // wrapper k calls cfunctions[k]
};

// Appends instr's words; globals maps a name to its global index, wrappers a C function's name
// to its wrapper index.
void encodeInstr(std::vector<int>& out, const Instr& instr, const std::map<std::string, int>& globals,
                 const std::map<std::string, int>& wrappers);

// The program's words, without an entry.
CompiledProgram encodeProgram(const Program& program, const ProgramCode& compilation);

// Makes global the entry: code[0..4] evaluate it and print its value.
void setEntry(CompiledProgram& program, int global);

} // namespace zelk
