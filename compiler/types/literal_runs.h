// Inference of constructor calls (compiler/types/infer.cpp's case for them), and the runs of
// literal calls in them: a string or list literal nests one constructor call per element, which
// is inferred in a loop, and a run of literal calls whose outcome is known in advance as a whole.
#pragma once

#include "compiler/types/infer.h"

#include <string>

namespace zelk::inference {

// Whether the substitution of an inference's result is read by anything after it. That of a
// function's body is not: the function's type comes from the body's type and environment.
enum class SubstUse { read, dropped };

TypePtr intType();
TypePtr charType();
// The constructor's type; an unknown constructor ends the compilation.
const ConstructorType& constructorType(const InferContext& c, const std::string& k);

// A constructor call against the expected type E.
template <SubstUse use>
InferResult inferConstructorCall(const InferContext& c, NameSupply s, const TypeEnv& L,
                                 const TypePtr& E, const ConstructorCall& outermost);

extern template InferResult inferConstructorCall<SubstUse::read>(const InferContext&, NameSupply,
                                                                 const TypeEnv&, const TypePtr&,
                                                                 const ConstructorCall&);
extern template InferResult inferConstructorCall<SubstUse::dropped>(
    const InferContext&, NameSupply, const TypeEnv&, const TypePtr&, const ConstructorCall&);

} // namespace zelk::inference
