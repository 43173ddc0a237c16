// The compiler's pipeline: source text to interface file and C module.
#pragma once

#include "compiler/frontend/syntax.h"

#include <string>
#include <vector>

namespace zelk {

// The names that fix constructor tags: the five built-in constructors, then the alternatives of
// every data type in source order. Duplicates stay; a name's tag is its first position.
std::vector<std::string> constructorNames(const Zelk& program);

// Compiles <base>.zelk into <base>.zelki and <base>.c and returns the path of the C module.
// Every error ends the process through the host's abort service.
std::string compileFile(const std::string& base);

} // namespace zelk
