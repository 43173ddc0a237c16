// Inference of constructor calls (compiler/types/infer.cpp's case for them), and the runs of
// literal calls in them: a string or list literal nests one constructor call per element, which
// is inferred in a loop, and a run of literal calls whose outcome is known in advance as a whole.
#pragma once

#include "compiler/types/infer.h"

#include <deque>
#include <string>
#include <vector>

namespace zelk::inference {

// Whether the substitution of an inference's result is read by anything after it. That of a
// function's body is not: the function's type comes from the body's type and environment.
enum class SubstUse { read, dropped };

TypePtr intType();
TypePtr charType();
// The constructor's type; an unknown constructor ends the compilation.
const ConstructorType& constructorType(const InferContext& c, const std::string& k);

// A constructor call whose last argument is again a constructor call, waiting for that
// argument's result: the state of its loop over the arguments at that point.
struct PendingCall {
  const Expr* expression; // for the progress
  const ConstructorType* type;
  NameSupply prefix; // whose head prefixes the variables of type
  TypePtr expected;
  // The substitution of the arguments before the last. A literal's is one binding (its
  // element's type variable), kept as a pair: a substitution node for every element waiting
  // would take several times the memory.
  Subst acc;
  std::string boundName;
  TypePtr boundType; // the type of boundName when acc holds it, else nullptr
  // A run of literal calls (see literalRun) waits as one entry: how many, and the type of their
  // elements. Zero for a single call.
  std::size_t runLength = 0;
  TypePtr runElement;
};

// The inference of a constructor call, step by step: resume runs it up to the next argument it
// needs inferred (argument(), false) or to its end (result(), true), and is called again with
// each such argument's result. Every call of a chain nested in last arguments is one more turn
// of its loop, and an argument before the last is inferred by the caller, so that no depth of
// nesting takes the native stack.
class CallInference {
public:
  CallInference(const InferContext& c, NameSupply s, const TypeEnv& L, const TypePtr& E,
                const ConstructorCall& outermost, SubstUse use);
  ~CallInference();
  CallInference(const CallInference&) = delete;
  CallInference& operator=(const CallInference&) = delete;

  // argument: the result of the argument asked for last; null the first time.
  bool resume(InferResult* argument);

  struct Argument {
    NameSupply supply;
    const TypeEnv& env;
    const TypePtr& expected;
    const Expr& expression;
  };
  Argument argument() const;
  InferResult& result() { return result_; }

private:
  void finishEnds();

  static constexpr std::size_t innermostKept = 8; // see finishLiteralRun
  const InferContext& c_;
  SubstUse use_;
  std::deque<PendingCall> pending_;
  // For each run waiting, with a progress, its innermost calls (see finishLiteralRun).
  std::vector<std::vector<const Expr*>> runEnds_;
  const Expr* expression_;
  const ConstructorCall* call_;
  TypePtr expected_;
  NameSupply supply_;
  TypeEnv env_;
  // The call at hand: its constructor, the supply its variables are prefixed from, its fields'
  // types, the substitution of its arguments so far, and the next argument.
  bool inCall_ = false;
  const ConstructorType* k_ = nullptr;
  NameSupply prefixSupply_;
  std::string p_;
  std::vector<TypePtr> fields_;
  Subst acc_;
  std::size_t n_ = 0, i_ = 0;
  bool chain_ = false;
  InferResult result_;
};

} // namespace zelk::inference
