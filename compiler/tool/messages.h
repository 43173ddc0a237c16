// The messages zelk shows for a source: located errors when it does not compile, and the
// warnings before a build that goes on.
#pragma once

#include "compiler/compilation.h"

#include <string>

namespace zelk::tool {

// Writes the diagnostics of a compilation that failed to standard error, gcc-style (coloured on
// a terminal unless NO_COLOR is set), building it on to its code stage first. Returns false if
// there were none to show.
bool showErrors(Compilation& compilation, const std::string& displayName);

// Writes the warnings of a compilation that compiled to standard error.
void showWarnings(const Compilation& compilation, const std::string& displayName);

// Whether the main of a compilation that compiled is a function applied to fewer arguments than
// it takes, which zelk run then shows as it is (as --show does) rather than as the machine
// prints it.
bool mainIsAFunction(const Compilation& compilation);

// For a source that zelkc compiles: shows the definitions of built-in names (which the compiler
// would resolve otherwise than the types) as errors; true if there was one.
bool showBuiltinNameErrors(const Compilation& compilation, const std::string& displayName);

} // namespace zelk::tool
