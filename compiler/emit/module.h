// The C module writer: the compiler's last phase, which generates the code of every function and
// writes the module text of a compiled program.
#pragma once

#include "compiler/codegen/instr.h"
#include "compiler/frontend/syntax.h"

#include <string>
#include <vector>

namespace zelk {

// The module text of program. constructorNames lists the constructor names in tag order; code
// holds the instructions of the functions in program order. With fewer lists than functions
// (code generation stopped at function code.size()), the text ends with the registration of
// that function in init, as far as the module of a failed compilation is written.
std::string moduleText(const std::vector<std::string>& constructorNames, const Program& program,
                       const std::vector<std::vector<Instr>>& code);

// The wrapper of one C function as the module holds it: takes each argument from the stack with
// the function of its C type, calls the function with the arguments and a trailing 0 and pushes
// its result.
void appendCFunctionWrapper(std::string& out, const CFunDef& cfunction);

// Compiles every function and writes the module of program to path, returns path. A code
// generation failure stops the compiler (through the host) after the text up to the failing
// function's registration is written.
std::string writeModule(const std::string& path, const std::vector<std::string>& constructorNames,
                        const Program& program);

} // namespace zelk
