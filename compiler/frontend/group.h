// Sorting the parsed definitions into the program record.
#pragma once

#include "compiler/frontend/syntax.h"

#include <vector>

namespace zelk {

// Functions, C functions and data types, each list in source order. A `constr` definition
// anywhere in the list ends the compilation (before any record is handed on) with
// "'constr' is no longer supported. use 'data' instead!". Duplicate names are kept.
Program groupDefinitions(std::vector<Definition> definitions);

} // namespace zelk
