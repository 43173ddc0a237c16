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

// Writes what zelk refuses in a compilation that the compiler accepted to standard error:
// definitions of built-in names (which the compiler resolves otherwise than the types), a name
// defined twice, types that do not hold once every use is checked against the definition it
// uses. Returns false if there was nothing.
bool showRefusals(const Compilation& compilation, const std::string& displayName);

// Writes the warnings of a compilation that compiled to standard error.
void showWarnings(const Compilation& compilation, const std::string& displayName);

// Whether the main of a compilation that compiled is a function applied to fewer arguments than
// it takes, which zelk run then shows as it is (as --show does) rather than as the machine
// prints it.
bool mainIsAFunction(const Compilation& compilation);

// Whether main is a string (List Char) by zelk's check of the types.
bool mainIsAString(const Compilation& compilation);
// Whether main's type (the one that holds) is Unit, what the prelude's writes give.
bool mainIsUnit(const Compilation& compilation);

} // namespace zelk::tool
