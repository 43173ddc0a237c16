// showErrors, showRefusals and showWarnings: the diagnose library's text on standard error.
#include "compiler/tool/messages.h"

#include "compiler/diagnose/diagnose.h"
#include "compiler/diagnose/sound_diagnosis.h"
#include "compiler/diagnose/warnings.h"
#include "compiler/largestack.h"
#include "compiler/prelude/prelude.h"

#include <cstdio>

namespace zelk::tool {
namespace {

// More warnings than this are counted, not shown.
constexpr std::size_t shownWarnings = 100;

// Gathers the text of all diagnostics first and writes it to standard error in one go, in the
// order given.
void show(const std::vector<Diagnostic>& diagnostics, const std::string& source,
          const std::string& displayName) {
  const bool colour = stderrWantsColour();
  std::string text;
  std::size_t warnings = 0;
  for (const Diagnostic& d : diagnostics) {
    const prelude::Place place = prelude::locate(source, prelude::preludeText(), d.span);
    if (place.inPrelude && !isError(d))
      continue; // the prelude's own warnings are not the program's
    // Errors never count towards the limit, and the prelude's warnings were skipped above. With
    // 103 warnings of the program, 100 are rendered and the last line reports 3 more.
    if (!isError(d) && ++warnings > shownWarnings)
      continue;
    if (place.inPrelude) {
      // The located span belongs to the prelude's own text, so the copy carries it and is rendered
      // against that text and name instead of the program's.
      Diagnostic moved = d;
      moved.span = place.span;
      text += renderDiagnostic(moved, prelude::installedPreludeName(), prelude::preludeText(),
                               colour);
    } else {
      text += renderDiagnostic(d, displayName, source, colour);
    }
  }
  if (warnings > shownWarnings)
    text += "zelk: " + std::to_string(warnings - shownWarnings) + " more warnings not shown\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

} // namespace

// Warnings among the diagnostics are shown as well, but only an error makes the result true.
bool showErrors(Compilation& compilation, const std::string& displayName) {
  compilation.advance(Stage::code);
  const std::vector<Diagnostic> diagnostics = diagnose(compilation);
  show(diagnostics, compilation.source(), displayName);
  for (const Diagnostic& d : diagnostics)
    if (isError(d))
      return true;
  return false;
}

bool showRefusals(const Compilation& compilation, const std::string& displayName) {
  std::vector<Diagnostic> refusals;
  const Program* program = compilation.program();
  const SoundTypes* checked = compilation.soundTypes();
  // Without a program or its checked types the list stays empty, and the result is false just as
  // when nothing is refused.
  if (program && checked)
    runWithLargeStack(stackBytesForSource(compilation.source().size()), [&] {
      refusals = refusalsOf(compilation.source(), *program, *checked);
    });
  show(refusals, compilation.source(), displayName);
  return !refusals.empty();
}

void showWarnings(const Compilation& compilation, const std::string& displayName) {
  show(warningsOf(compilation), compilation.source(), displayName);
}

bool mainIsAFunction(const Compilation& compilation) {
  const Program* program = compilation.program();
  if (!program)
    return false;
  bool function = false;
  // The qualified name picks the function of the outer namespace, which takes a Program; its
  // answer comes back through the captured local.
  runWithLargeStack(stackBytesForSource(compilation.source().size()),
                    [&] { function = zelk::mainIsAFunction(*program); });
  return function;
}

namespace {

// main's type as the sound check gives it, when it is an algebraic one.
const AlgType* mainType(const Compilation& compilation) {
  const Program* program = compilation.program();
  const SoundTypes* sound = compilation.soundTypes();
  if (!program || !sound)
    return nullptr;
  // Functions and types are matched by index, so the loop stops at the shorter list. The first
  // main with a type decides, and get_if gives null when that type is not algebraic.
  for (std::size_t k = 0; k < program->functions.size() && k < sound->types.size(); ++k)
    if (program->functions[k].name == "main" && sound->types[k])
      return std::get_if<AlgType>(&sound->types[k]->node);
  return nullptr;
}

} // namespace

// True only for List with exactly one argument that is itself the algebraic type Char; a main of
// unknown type gives false.
bool mainIsAString(const Compilation& compilation) {
  const AlgType* list = mainType(compilation);
  if (!list || list->name != "List" || list->arguments.size() != 1)
    return false;
  // Null when the element is not an algebraic type, so such a list does not count as a string.
  const auto* element = std::get_if<AlgType>(&list->arguments[0]->node);
  return element && element->name == "Char";
}

// An unknown or non-algebraic type gives false, the same answer as for any type other than Unit.
bool mainIsUnit(const Compilation& compilation) {
  const AlgType* type = mainType(compilation);
  return type && type->name == "Unit" && type->arguments.empty();
}

} // namespace zelk::tool
