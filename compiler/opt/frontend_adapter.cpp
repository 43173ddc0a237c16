/*
 * Hands a compilation's program, inferred types and constructor names to nativeModule and wraps
 * the outcome as the native stage's result; separately, takes a source text as far as inference
 * for callers that need only the typed program.
 */
#include "compiler/opt/frontend_adapter.h"

#include "compiler/passes.h"

namespace zelk::opt {
namespace {

std::shared_ptr<const NativeModule> generate(const Compilation& compilation,
                                             Compilers compilers) {
  countPass(Pass::native);
  const Program& program = *compilation.program();
  const std::vector<TypePtr>& types = compilation.inference()->types;
  const std::vector<std::string>& constructors = compilation.code()->constructorNames;
  auto native = std::make_shared<NativeModule>();
  // A declined program still yields a non-null NativeModule, with its fields left empty.
  if (std::optional<NativeCode> code = nativeModule(program, types, constructors, compilers)) {
    native->text = std::move(code->text);
    native->parts = std::move(code->parts);
    native->sites = std::move(code->sites);
  }
  return native;
}

} // namespace

CompilationHooks withNativeStage(CompilationHooks hooks, std::function<Compilers()> compilers) {
  // The closure keeps its own copy of compilers and calls it when the stage runs, not when the
  // hook is installed.
  hooks.native = [compilers](const Compilation& compilation) {
    return generate(compilation, compilers ? compilers() : Compilers{});
  };
  return hooks;
}

std::optional<TypedProgram> typedProgram(std::string_view source, std::string& failure) {
  const Compilation compilation(std::string(source), Stage::typed);
  const Inference* inference = compilation.inference();
  // The null test must come first: inference may be absent altogether or present without having
  // succeeded.
  if (!inference || !inference->inferred) {
    failure = compilation.failure()->message;
    return std::nullopt;
  }
  const Program& program = *compilation.program();
  // Copies, because the compilation is local and ends with this call.
  return TypedProgram{program, inference->types, constructorNames(program)};
}

} // namespace zelk::opt
