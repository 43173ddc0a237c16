// The C module writer: the compiler's last phase, which generates the code of every function and
// writes the module text of a compiled program.
#pragma once

#include "compiler/frontend/syntax.h"

#include <string>
#include <vector>

namespace zelk {

// Writes the module of program to path and returns path. constructorNames lists the constructor
// names in tag order. The file is created with the module's first lines and grows front to back.
// Each function is compiled right after its registration in init is written (that registration
// needs only the sizes of the functions before it); if its code generation stops the compiler,
// the file ends with that registration.
std::string writeModule(const std::string& path, const std::vector<std::string>& constructorNames,
                        const Zelk& program);

} // namespace zelk
