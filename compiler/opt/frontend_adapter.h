// The optimiser's one view of the compiler: a compilation (compiler/compilation.h) typed by the
// compiler's passes, and the native stage the optimiser adds to it. Everything the optimiser
// takes from parsing, grouping and inference goes through here.
#pragma once

#include "compiler/compilation.h"
#include "compiler/frontend/syntax.h"
#include "compiler/opt/native.h"
#include "compiler/types/type.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::opt {

// A compilation's native stage: the optimised module's text and where its native code can stop;
// both nullopt for a program the optimiser leaves to the default module as a whole. parts: the
// same module cut for C compilers run side by side (see NativeCode), or empty.
struct NativeModule {
  std::optional<std::string> text;
  std::vector<std::string> parts;
  std::optional<FailureSites> sites;
};

// hooks with the native stage added: a compilation made with them builds its optimised module,
// for the C compilers that compilers says then (none: one), when asked for Stage::native.
CompilationHooks withNativeStage(CompilationHooks hooks = {},
                                 std::function<Compilers()> compilers = {});

struct TypedProgram {
  Program program;
  std::vector<TypePtr> types;            // of the functions, in program order
  std::vector<std::string> constructors; // in tag order
};

// Parses, groups and infers source. A program the compiler rejects gives nullopt and, in
// failure, the compiler's message (the optimiser runs on programs the compiler accepted).
std::optional<TypedProgram> typedProgram(std::string_view source, std::string& failure);

} // namespace zelk::opt
