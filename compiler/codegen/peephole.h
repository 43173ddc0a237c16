// The peephole pass: one forward walk that drops instructions without effect (an Eval of a value
// already in weak head normal form, Slide 0, Pop 0, Nop). It never reorders and never looks across
// a jump, so jump offsets computed before it stay valid.
#pragma once

#include "compiler/codegen/instr.h"
#include "compiler/frontend/span.h"

#include <cstddef>
#include <vector>

namespace zelk {

// evaluated: whether the entry on top of the stack is known to be in weak head normal form when
// the list starts. The pass ends at the first CaseJump or Jump, which and whose followers it
// returns unchanged.
std::vector<Instr> peephole(bool evaluated, std::vector<Instr> code);

// The same pass over code[from..end), in place: the instructions it keeps close up behind
// code[from - 1]. Lets the code generator optimise a case alternative where it was generated.
// origins, when given, holds one entry per instruction, kept or dropped with its instruction.
void peepholeInPlace(bool evaluated, std::vector<Instr>& code, std::size_t from,
                     std::vector<Span>* origins = nullptr);

} // namespace zelk
