// Warnings: programs that compile but are likely not what their author meant.
#pragma once

#include "compiler/diagnose/diagnose.h"
#include "compiler/frontend/syntax.h"

#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// An application whose last argument is an operator expression without parentheses (`f x + 1`
// reads as `f (x + 1)`), and a parameter or pattern variable named twice in one definition.
// Also: main a function applied to fewer arguments than it takes, and a literal out of range.
std::vector<Diagnostic> syntaxWarnings(std::string_view source, const Program& program);

// Whether main is a function applied to fewer arguments than it takes (directly or through
// constants), which the machine cannot print as a value.
bool mainIsAFunction(const Program& program);

} // namespace zelk
