// What kind a phase's failure is, beside its text: CompileError and Failure carry it.
#pragma once

namespace zelk {

// The failures that clients phrase anew in their own words; every other one is `other`.
enum class FailureKind {
  other,
  operandNotNumber, // an operand of an arithmetic operator is not a number
  typeGrowth,       // a type grew past the inference's bounds
  constructorArity, // a constructor call with too few or too many arguments
  patternArity,     // a case pattern with the wrong number of variables for its constructor
};

} // namespace zelk
