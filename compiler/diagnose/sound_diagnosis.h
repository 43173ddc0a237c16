// What zelk refuses beyond what the compiler refuses: a name defined twice, and a program whose
// types do not hold once every use is checked against the definition it uses, wherever that
// definition stands.
#pragma once

#include "compiler/diagnose/diagnose.h"
#include "compiler/frontend/syntax.h"
#include "compiler/types/sound.h"

#include <string_view>
#include <vector>

namespace zelk {

// Every function or constructor defined a second time: an error at the second definition and a
// note at the first, in source order.
std::vector<Diagnostic> duplicateDefinitions(std::string_view source, const Program& program);

// The refusals of the sound check, phrased for the user (nothing if it accepts): one per binding
// group that fails, up to reportedErrors. Run it on
// a stack sized for the source (largestack.h).
std::vector<Diagnostic> soundTypeErrors(std::string_view source, const Program& program);
std::vector<Diagnostic> soundTypeErrors(std::string_view source, const SoundTypes& checked);
// Without a source (a program of several texts), the message names places by name only.
Diagnostic diagnoseSoundFailure(std::string_view source, const SoundFailure& failure);

// What zelk refuses in a program that the compiler accepts: definitions of built-in names and
// duplicate definitions, or else the sound check's refusals.
std::vector<Diagnostic> refusalsOf(std::string_view source, const Program& program,
                                   const SoundTypes& checked);

} // namespace zelk
