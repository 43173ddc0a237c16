// Diagnostics of a program that parses: names that are not defined, definitions the compiler
// would silently shadow, C types it does not know, the first type error placed at its
// expression, and the warnings.
#pragma once

#include "compiler/diagnose/diagnose.h"
#include "compiler/passes.h"

#include <optional>
#include <string_view>
#include <vector>

namespace zelk {

// The first name used but not defined (variables, constructors; in source order), or a C type
// that is neither int nor string.
std::optional<Diagnostic> diagnoseNames(std::string_view source, const Program& program);

// A failure of inference or code generation, placed and phrased for the user.
Diagnostic diagnoseFailure(std::string_view source, const Program& program, const Failure& failure);

} // namespace zelk
