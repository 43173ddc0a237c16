// The optimiser's one view of the compiler's passes: source text to the program, its functions'
// types and its constructor names. Everything the optimiser takes from parsing, grouping and
// inference goes through here.
#pragma once

#include "compiler/frontend/syntax.h"
#include "compiler/types/type.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::opt {

struct TypedProgram {
  Program program;
  std::vector<TypePtr> types;            // of the functions, in program order
  std::vector<std::string> constructors; // in tag order
};

// Parses, groups and infers source. A program the compiler rejects gives nullopt and, in
// failure, the compiler's message (the optimiser runs on programs the compiler accepted).
std::optional<TypedProgram> typedProgram(std::string_view source, std::string& failure);

} // namespace zelk::opt
