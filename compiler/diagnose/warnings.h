// Warnings: programs that compile but are likely not what their author meant.
#pragma once

#include "compiler/diagnose/diagnose.h"
#include "compiler/frontend/syntax.h"

#include <string_view>
#include <vector>

namespace zelk {

// An application whose last argument is an operator expression without parentheses (`f x + 1`
// reads as `f (x + 1)`), and a parameter or pattern variable named twice in one definition.
std::vector<Diagnostic> syntaxWarnings(std::string_view source, const Program& program);

} // namespace zelk
