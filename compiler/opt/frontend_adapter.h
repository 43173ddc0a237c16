// The optimiser's one view of the compiler's front end: source text to the typed program and its
// constructor names. Everything the optimiser takes from parsing, grouping and inference goes
// through here.
#pragma once

#include "compiler/frontend/syntax.h"

#include <string>
#include <string_view>
#include <vector>

namespace zelk::opt {

struct TypedProgram {
  Zelk program; // every function's type slot filled
  std::vector<std::string> constructors; // in tag order
};

// Parses, groups and infers source. A program the compiler rejects ends the process with the
// compiler's message (the optimiser runs after the compiler has accepted it).
TypedProgram typedProgram(std::string_view source);

} // namespace zelk::opt
