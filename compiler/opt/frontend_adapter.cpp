/*
 * Chains reading and inference, stopping at the first that fails, and gathers both results into
 * one value.
 */
#include "compiler/opt/frontend_adapter.h"

#include "compiler/passes.h"

namespace zelk::opt {

std::optional<TypedProgram> typedProgram(std::string_view source, std::string& failure) {
  Result<Program> grouped = readProgram(source);
  if (!grouped.ok()) {
    failure = grouped.failure().message;
    return std::nullopt;
  }
  Inference inference = inferTypes(grouped.value());
  // A failure that comes with inferred set does not reject the program.
  if (inference.failure && !inference.inferred) {
    failure = inference.failure->message;
    return std::nullopt;
  }
  TypedProgram typed{std::move(grouped).value(), std::move(inference.types), {}};
  // Reads typed.program because grouped was moved from above.
  typed.constructors = constructorNames(typed.program);
  return typed;
}

} // namespace zelk::opt
