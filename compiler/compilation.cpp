/*
 * Takes a program through parsing, grouping, type inference, code generation and the native hook,
 * storing each result before raising reached_. The constructors and advance enter build on a large
 * stack, and build skips stages already reached, so a later advance resumes where the last one
 * ended. A failure leaves reached_ at the stage before it and turns further calls of advance into
 * no-ops. Stage results are dropped through release, which also moves to a large stack unless the
 * source is small.
 */
#include "compiler/compilation.h"

#include "compiler/largestack.h"

namespace zelk {
namespace {

// Below this size a syntax tree is shallow enough to be released on any thread's stack.
constexpr std::size_t releasedInPlace = 4096;

} // namespace

// The size is taken from source_ because the parameter has been moved from by then; this relies on
// source_ being declared before sourceBytes_.
Compilation::Compilation(std::string source, Stage upTo, CompilationHooks hooks)
    : source_(std::move(source)), sourceBytes_(source_.size()), hooks_(std::move(hooks)) {
  advance(upTo);
}

Compilation::Compilation(std::vector<Definition> definitions, std::size_t sourceBytes, Stage upTo,
                         CompilationHooks hooks)
    : sourceBytes_(sourceBytes), hooks_(std::move(hooks)), given_(std::move(definitions)) {
  advance(upTo);
}

Compilation::~Compilation() {
  release();
}

Compilation::Compilation(Compilation&&) noexcept = default;

Compilation& Compilation::operator=(Compilation&& other) noexcept {
  if (this != &other) {
    // Must come before the assignments: it sizes the stack by the old sourceBytes_, and without it
    // the old trees would be destroyed on the caller's stack.
    release();
    source_ = std::move(other.source_);
    sourceBytes_ = other.sourceBytes_;
    hooks_ = std::move(other.hooks_);
    reached_ = other.reached_;
    given_ = std::move(other.given_);
    failures_ = std::move(other.failures_);
    failedPass_ = other.failedPass_;
    program_ = std::move(other.program_);
    inference_ = std::move(other.inference_);
    code_ = std::move(other.code_);
    native_ = std::move(other.native_);
    sound_ = std::move(other.sound_);
  }
  return *this;
}

std::size_t Compilation::stackBytes(Stage upTo) const {
  return upTo >= Stage::native ? stackBytesForOptimiser(sourceBytes_)
                               : stackBytesForSource(sourceBytes_);
}

void Compilation::release() {
  auto drop = [this] {
    given_.reset();
    program_.reset();
    inference_.reset();
    code_.reset();
    native_.reset();
    sound_.reset();
  };
  if (sourceBytes_ <= releasedInPlace)
    drop();
  else
    runWithLargeStack(stackBytes(native_ ? Stage::native : Stage::code), drop);
}

void Compilation::advance(Stage upTo) {
  if (reached_ >= upTo || failure())
    return;
  runWithLargeStack(stackBytes(upTo), [&] { build(upTo); });
}

void Compilation::fail(Pass pass, Failure failure) {
  // The first failing pass is kept, matching failure(), which returns the front of failures_.
  if (!failedPass_)
    failedPass_ = pass;
  failures_.push_back(std::move(failure));
}

void Compilation::build(Stage upTo) {
  if (reached_ < Stage::parsed) {
    std::vector<Definition> definitions;
    // Given definitions are consumed here and bypass the extend hook, while the definitions hook
    // below sees both kinds.
    if (given_) {
      definitions = std::move(*given_);
      given_.reset();
    } else {
      Result<std::vector<Definition>> parsed = parseSource(source_);
      if (!parsed.ok())
        return fail(Pass::parse, parsed.failure());
      definitions = std::move(parsed).value();
      if (hooks_.extend) {
        hooks_.extend(source_, definitions);
        // The hook may have lengthened the source, and later stacks, release's included, are sized
        // from this count.
        sourceBytes_ = source_.size();
      }
    }
    if (hooks_.definitions)
      hooks_.definitions(definitions);
    Result<Program> grouped = groupProgram(std::move(definitions));
    if (!grouped.ok())
      return fail(Pass::group, grouped.failure());
    program_ = std::move(grouped).value();
    reached_ = Stage::parsed;
  }
  if (upTo >= Stage::typed && reached_ < Stage::typed) {
    inference_ = inferTypes(*program_, hooks_.traces);
    if (inference_->failure)
      return fail(Pass::infer, *inference_->failure);
    reached_ = Stage::typed;
  }
  if (upTo >= Stage::code && reached_ < Stage::code) {
    code_ = compileProgram(*program_);
    if (code_->failure)
      return fail(Pass::code, *code_->failure);
    reached_ = Stage::code;
  }
  if (upTo >= Stage::native && reached_ < Stage::native) {
    if (!hooks_.native)
      return fail(Pass::native,
                  Failure("this compilation has no native code generator"));
    // The hook runs while reached_ is still code, so it can read the program and code of the
    // finished stages.
    native_ = hooks_.native(*this);
    reached_ = Stage::native;
  }
}

const SoundTypes* Compilation::soundTypes() const {
  // Not before the program is parsed, nor once its bodies are released.
  if (!program_ || (!program_->functions.empty() && !program_->functions.front().body))
    return nullptr;
  if (!sound_)
    runWithLargeStack(stackBytes(Stage::typed), [&] { sound_ = checkSoundTypes(*program_); });
  return &*sound_;
}

// Names, parameters and spans stay readable; only the bodies go, on a large stack because
// destroying a deep tree can recurse deeply.
void Compilation::releaseBodies() {
  if (!program_)
    return;
  runWithLargeStack(stackBytes(Stage::typed), [&] {
    for (FunDef& function : program_->functions)
      function.body.reset();
  });
}

} // namespace zelk
