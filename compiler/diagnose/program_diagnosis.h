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

// Definitions that the compiler would resolve otherwise than the types: a function or a C
// function named getProgArgs, a function of a name declared as a C function, a C function
// declared twice, and a built-in C function declared with another type than its own.
std::vector<Diagnostic> builtinNameErrors(std::string_view source, const Program& program);

// The errors of builtinNameErrors, functions and constructors defined twice and C types that are neither int nor
// string; failing those, the names used but not defined (variables, constructors: the first use
// of each in a function), in source order.
std::vector<Diagnostic> diagnoseNames(std::string_view source, const Program& program);

// Cases whose alternatives match constructors of different data types, each at the first
// alternative whose type differs from the first one's.
std::vector<Diagnostic> diagnoseCaseConstructors(std::string_view source, const Program& program);

// The function a failure arose in, when it can be told.
std::optional<std::string> functionOfFailure(const Program& program, const Failure& failure);

// A failure of inference or code generation, placed and phrased for the user.
Diagnostic diagnoseFailure(std::string_view source, const Program& program, const Failure& failure);

} // namespace zelk
