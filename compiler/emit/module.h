// The C module writer: the compiler's last phase, which generates the code of every function and
// writes the module text of a compiled program.
#pragma once

#include "compiler/frontend/syntax.h"

#include <string>
#include <vector>

namespace zelk {

// Writes the module of program to path and returns path. constructorNames lists the constructor
// names in tag order. The file is created with the module's first lines and grows front to back;
// if code generation stops the compiler, the file holds everything written before that point.
std::string writeModule(const std::string& path, const std::vector<std::string>& constructorNames,
                        const Zelk& program);

} // namespace zelk
