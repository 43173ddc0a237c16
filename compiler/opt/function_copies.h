// Specialisation of higher-order functions on a known function argument: a call whose argument
// at a function parameter is a global function, bare or partially applied (`map (times k) xs`,
// `filter even xs`), calls a copy of the callee made for that function instead, in which the
// parameter's every use is the function itself with the partial application's arguments passed
// as extra parameters (`map_times k xs`, whose body calls `times k x`). Within the copy the known
// calls are direct calls that the analyses and the schemes see through (strict integer
// arguments, workers) where the original calls an unknown function.
//
// A copy evaluates what the original does in the same order: a partial application evaluates
// nothing, so putting its head and arguments where the parameter stood changes no evaluation,
// failure or effect; the arguments it captured are passed once and shared as before.
#pragma once

#include "compiler/frontend/syntax.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zelk::opt {

struct Specialised {
  // The program with its calls rewritten and the copies behind its own functions.
  Program program;
  std::size_t own = 0; // the first functions are the program's own, in its order
  // Per function, the name of the program's definition its body comes from (its own name for
  // the program's functions), which is the function a failure in a copy is reported in.
  std::vector<std::string> origin;
};

// Nodes of the copies per program, at most, beyond a share of the program's own size.
inline constexpr std::size_t specialisationBudget = 4000;

// rewritable[k]: whether the program's function k may have its calls rewritten and be copied
// (the optimiser's native functions; a function that keeps its bytecode keeps its body). At most
// limit functions in all. A program without such calls comes back as it is, with no copies.
Specialised specialise(const Program& program, const std::vector<bool>& rewritable,
                       std::size_t limit);

} // namespace zelk::opt
