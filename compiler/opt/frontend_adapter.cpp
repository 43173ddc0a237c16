#include "compiler/opt/frontend_adapter.h"

#include "compiler/passes.h"

namespace zelk::opt {

std::optional<TypedProgram> typedProgram(std::string_view source, std::string& failure) {
  Result<std::vector<Definition>> parsed = parseSource(source);
  if (!parsed.ok()) {
    failure = parsed.failure().message;
    return std::nullopt;
  }
  Result<Program> grouped = groupProgram(std::move(parsed).value());
  if (!grouped.ok()) {
    failure = grouped.failure().message;
    return std::nullopt;
  }
  Inference inference = inferTypes(grouped.value());
  if (inference.failure && !inference.inferred) {
    failure = inference.failure->message;
    return std::nullopt;
  }
  TypedProgram typed{std::move(grouped).value(), std::move(inference.types), {}};
  typed.constructors = constructorNames(typed.program);
  return typed;
}

} // namespace zelk::opt
