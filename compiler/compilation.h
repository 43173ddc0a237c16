// One compilation of one program: the source and every stage made from it, built once, stage by
// stage up to the stage a client asks for, and read by every client (zelkc's driver, zelk
// build/run and -O, the messages, the failure report, the REPL, the language server, the trace
// page). A stage that fails is not reached; the compilation keeps what the stages before it made
// and the failure, and goes no further.
//
//   parsed  the definitions read from the source (or given), grouped into the program record
//   typed   the functions' types and interface lines; beside them, made when first asked for,
//           the types of zelk's sound check (compiler/types/sound.h), which the types a user
//           reads are and by which zelk refuses what the compiler accepts
//   code    the instructions of every function
//   native  -O's native module (made by the optimiser's generator, see CompilationHooks)
//
// Building runs on a stack sized for the source (largestack.h), and so does releasing what was
// built, so a compilation of any source may live anywhere.
#pragma once

#include "compiler/passes.h"
#include "compiler/types/sound.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelk {

namespace opt {
struct NativeModule; // compiler/opt/frontend_adapter.h
}

enum class Stage { none, parsed, typed, code, native };

class Compilation;

// What a client adds to the stages.
struct CompilationHooks {
  // Sees the definitions read from the source before they are grouped, and may add to them.
  std::function<void(std::vector<Definition>&)> definitions;
  // Each inference trace, as it is emitted.
  TraceWatcher traces;
  // The native stage: the optimiser's module of a compilation that reached the code stage.
  std::function<std::shared_ptr<const opt::NativeModule>(const Compilation&)> native;
  // Sees the source and the definitions read from it, before the definitions hook, and may add
  // text behind the source and definitions read from that text (their spans in the source so
  // extended): the prelude's definitions that the program uses (compiler/prelude/prelude.h).
  std::function<void(std::string& source, std::vector<Definition>&)> extend;
};

class Compilation {
public:
  // A compilation of source, built up to upTo (or its first failure).
  Compilation(std::string source, Stage upTo, CompilationHooks hooks = {});
  // A compilation of definitions that were read already, from texts of sourceBytes bytes in
  // all (its source is empty), built up to upTo from the parsed stage on.
  Compilation(std::vector<Definition> definitions, std::size_t sourceBytes, Stage upTo,
              CompilationHooks hooks = {});
  ~Compilation();
  Compilation(Compilation&&) noexcept;
  Compilation& operator=(Compilation&&) noexcept;

  // Builds the stages after the one reached, up to upTo; nothing after a failure.
  void advance(Stage upTo);

  const std::string& source() const { return source_; }
  Stage reached() const { return reached_; }
  bool reached(Stage stage) const { return reached_ >= stage; }
  // The failure that stopped the compilation, if one did.
  const Failure* failure() const { return failures_.empty() ? nullptr : &failures_.front(); }
  const std::vector<Failure>& failures() const { return failures_; }
  // The pass whose failure stopped the compilation, if one did.
  std::optional<Pass> failedPass() const { return failedPass_; }

  // Each stage's value, once it was attempted: a stage that failed keeps what it made (the types
  // before the failing function, the code of the functions before the failing one).
  const Program* program() const { return program_ ? &*program_ : nullptr; }
  const Inference* inference() const { return inference_ ? &*inference_ : nullptr; }
  const ProgramCode* code() const { return code_ ? &*code_ : nullptr; }
  const opt::NativeModule* native() const { return native_.get(); }
  // The sound check of the program, made on first use (null before the program is parsed and
  // after releaseBodies).
  const SoundTypes* soundTypes() const;

  const CompilationHooks& hooks() const { return hooks_; }
  // Hands the inference traces of the stages still to be built to watch instead of the hooks'.
  void watchTraces(TraceWatcher watch) { hooks_.traces = std::move(watch); }

  // For a driver that has written what it needs of the syntax tree: the function bodies go,
  // so that they and the module text are never held at once. Later stages cannot be built.
  void releaseBodies();

private:
  void release();
  // The stack of building up to upTo (-O's passes take more than the others).
  std::size_t stackBytes(Stage upTo) const;
  void build(Stage upTo);
  void fail(Pass pass, Failure failure);

  std::string source_;
  std::size_t sourceBytes_ = 0;
  CompilationHooks hooks_;
  Stage reached_ = Stage::none;
  std::optional<std::vector<Definition>> given_;
  std::vector<Failure> failures_;
  std::optional<Pass> failedPass_;
  std::optional<Program> program_;
  std::optional<Inference> inference_;
  std::optional<ProgramCode> code_;
  std::shared_ptr<const opt::NativeModule> native_;
  mutable std::optional<SoundTypes> sound_;
};

} // namespace zelk
