// The messages zelk shows for a source: located errors when it does not compile, and the
// warnings before a build that goes on.
#pragma once

#include <string>

namespace zelk::tool {

// Writes the diagnostics of a source that failed to compile to standard error, gcc-style
// (coloured on a terminal unless NO_COLOR is set). Returns false if there were none to show.
bool showErrors(const std::string& source, const std::string& displayName);

// Writes the warnings of a source that compiled to standard error.
void showWarnings(const std::string& source, const std::string& displayName);

// Whether the main of a source that compiles is a function applied to fewer arguments than it
// takes, which zelk run then shows as it is (as --show does) rather than as the machine prints
// it.
bool mainIsAFunction(const std::string& source);

// For a source that zelkc compiles: shows the definitions of built-in names (which the compiler
// would resolve otherwise than the types) as errors; true if there was one.
bool showBuiltinNameErrors(const std::string& source, const std::string& displayName);

} // namespace zelk::tool
