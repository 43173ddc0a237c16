// Loading a compiled program into the runtime in this process, as a module's main sets it up:
// the code array and the constructor table (both defined here, sized for any program), the C
// functions' wrappers, the command line, the first heap and the globals. Used by the REPL's
// evaluation and by the playground; nothing else may link it, since a module defines the same
// arrays.
#pragma once

#include "compiler/machine/program_words.h"

#include "gm.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelk {

// The wrapper of a C function, or null when there is none.
using WrapperFinder = std::function<CWrapper(std::size_t index, const CFunDef& cfunction)>;

// The typed wrapper of one of the runtime's own C functions (creadF, cwriteF, cappendF, cabort,
// traceThis, cputStr, cputErr, cgetChar), or null for any other name.
CWrapper builtinWrapper(const std::string& name);

// Puts the program's code, constructors and wrappers in place. Returns why it cannot (a program
// too large for the arrays, a C function without a wrapper), else nothing.
std::optional<std::string> installProgram(const CompiledProgram& program, const WrapperFinder& find);

// The command line, the first heap and the globals, exactly as a module's main makes them; the
// machine is then ready to evaluate code[0] (pc = 0; eval()).
void startMachine(const CompiledProgram& program, const std::vector<std::string>& argv);

} // namespace zelk
