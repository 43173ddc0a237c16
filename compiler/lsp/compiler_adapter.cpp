// The compiler's view of a document: one compilation of its text (compiler/compilation.h),
// built stage by stage, each stage's failure a value with the span it arose at.
#include "compiler/lsp/compiler_adapter.h"

#include "compiler/diagnose/diagnose.h"
#include "compiler/diagnose/sound_diagnosis.h"
#include "compiler/compilation.h"
#include "compiler/passes.h"
#include "compiler/prelude/prelude.h"
#include "compiler/tool/commands.h"
#include "compiler/types/infer.h"
#include "compiler/types/type_text.h"

#include <map>

namespace zelk::lsp {
namespace {

// Types as a reader writes them, the variables of the types of one name renamed alike.
class TypePrinter {
public:
  std::string print(const Type& t) { return printWholeType(t, names_); }

private:
  TypeNamer names_;
};

TypedName typedFunction(const FunDef& function, const TypePtr& type) {
  TypePrinter printer;
  TypedName typed{function.name, printer.print(*type), {}};
  const Type* t = type.get();
  for (std::size_t k = 0; k < function.parameters.size(); ++k) {
    const FunType* arrow = std::get_if<FunType>(&t->node);
    if (!arrow) break;
    // Each parameter's type in the names of the whole type.
    typed.parameters.push_back(printer.print(*arrow->argument));
    t = arrow->result.get();
  }
  return typed;
}

std::vector<TypedName> typedConstructors(const Program& program) {
  std::vector<TypedName> typed;
  for (const DataTypeDef& data : program.dataTypes) {
    std::vector<TypePtr> parameters;
    for (const std::string& q : data.parameters) parameters.push_back(makeTypeVar(q));
    for (const DataTypeAlt& alternative : data.alternatives) {
      std::vector<TypePtr> fields;
      for (const TypeExprPtr& field : alternative.fieldTypes) fields.push_back(typeOfSyntax(*field));
      TypePtr t = makeAlgType(data.name, parameters);
      for (auto field = fields.rbegin(); field != fields.rend(); ++field) t = makeFunType(*field, t);
      TypePrinter printer;
      TypedName constructor{alternative.name, printer.print(*t), {}};
      for (const TypePtr& field : fields) constructor.parameters.push_back(printer.print(*field));
      typed.push_back(std::move(constructor));
    }
  }
  return typed;
}

// The first byte of the source that is neither blank nor in a comment.
std::size_t firstCodeByte(std::string_view source) {
  std::size_t k = 0;
  while (k < source.size()) {
    if (source[k] == ' ' || source[k] == '\n' || source[k] == '\t') {
      ++k;
    } else if (source.substr(k, 2) == "--") {
      while (k < source.size() && source[k] != '\n') ++k;
    } else {
      break;
    }
  }
  return k;
}

// A failure in the server's terms. A parse error quotes the text it could not read, which may
// be the whole program: the message keeps the start of its first line.
CompilerFailure failureOf(std::string_view source, Pass pass, const Failure& failure,
                          std::optional<std::size_t> function) {
  std::string message = failure.message;
  constexpr std::size_t quoteLimit = 60;
  for (std::string_view prefix : {"parse error: could not parse: ", "parse error: "}) {
    if (!message.starts_with(prefix)) continue;
    std::string_view quoted = std::string_view(message).substr(prefix.size());
    quoted.remove_prefix(std::min(quoted.find_first_not_of(" \t\n"), quoted.size()));
    const std::size_t end = std::min(quoted.find_first_of("\r\n"), quoteLimit);
    message = std::string(prefix) + std::string(quoted.substr(0, end)) +
              (end < quoted.size() ? "..." : "");
    break;
  }
  static constexpr const char* passNames[] = {"parse", "group", "infer", "code", "native"};
  CompilerFailure located{message, std::nullopt, std::nullopt, function,
                          passNames[static_cast<std::size_t>(pass)], failure.constructor};
  if (failure.unknownName) located.name = failure.unknownName->name;
  if (failure.where) {
    located.begin = failure.where->begin;
    located.end = failure.where->end;
  } else if (pass == Pass::parse) {
    located.begin = firstCodeByte(source); // no definition could be read from here on
  }
  return located;
}

// The place of the function a type error arose in.
std::optional<std::size_t> functionOf(const Program& program, const Failure& failure) {
  if (!failure.typeMismatch) return std::nullopt;
  for (std::size_t k = 0; k < program.functions.size(); ++k)
    if (program.functions[k].name == failure.typeMismatch->function) return k;
  return std::nullopt;
}

CompilerMessage messageOf(const Diagnostic& d) {
  const CompilerMessage::Severity severity = d.severity == Severity::error
                                                 ? CompilerMessage::Severity::error
                                             : d.severity == Severity::warning
                                                 ? CompilerMessage::Severity::warning
                                                 : CompilerMessage::Severity::note;
  CompilerMessage message{severity, d.message, d.hint, d.span.begin, d.span.end};
  for (const Edit& e : d.fix) message.fix.push_back({e.span.begin, e.span.end, e.text});
  return message;
}

// The located messages zelk build shows: the warnings of a program that compiles and that zelk
// accepts, or the diagnosis of the errors with the warnings around them.
std::vector<CompilerMessage> messagesOf(const Compilation& compilation, bool refused = false) {
  std::vector<CompilerMessage> messages;
  for (const Diagnostic& d : compilation.failure() || refused ? diagnose(compilation)
                                                              : warningsOf(compilation))
    messages.push_back(messageOf(d));
  return messages;
}

// The offset in the document of an offset in the text zelk compiles from it, which only lacks
// some of its bytes (carriage returns before newlines, blanks at the end).
std::size_t documentOffset(std::string_view document, std::string_view compiled,
                           std::size_t offset) {
  std::size_t i = 0;
  for (std::size_t j = 0; j < offset && j < compiled.size(); ++j, ++i)
    while (i < document.size() && document[i] != compiled[j]) ++i;
  return std::min(i, document.size());
}

CompilerReport checkText(std::string_view source,
                         const std::function<void(const CompilerReport&)>& partial,
                         std::string& compiled);
void placePreludeMessages(CompilerReport& report, std::string_view compiled, std::size_t size);

} // namespace

CompilerReport checkWithCompiler(std::string_view document,
                                 const std::function<void(const CompilerReport&)>& partial) {
  // The text as zelk build compiles a saved file; places are mapped back to the document.
  const std::string source = tool::editorText(std::string(document));
  std::string compiled;
  CompilerReport report = checkText(source, partial, compiled);
  placePreludeMessages(report, compiled, source.size());
  for (CompilerMessage& m : report.messages) {
    m.begin = documentOffset(document, source, m.begin);
    m.end = documentOffset(document, source, m.end);
    for (CompilerMessage::Replacement& r : m.fix) {
      r.begin = documentOffset(document, source, r.begin);
      r.end = documentOffset(document, source, r.end);
    }
  }
  if (report.failure && report.failure->begin)
    report.failure->begin = documentOffset(document, source, *report.failure->begin);
  if (report.failure && report.failure->end)
    report.failure->end = documentOffset(document, source, *report.failure->end);
  return report;
}

namespace {

// A message or failure placed in the prelude's definitions that the program uses: at the start
// of the document, saying where in the prelude file it is; the prelude's warnings go.
void placePreludeMessages(CompilerReport& report, std::string_view compiled, std::size_t size) {
  auto where = [&](std::size_t begin, std::size_t end) {
    const prelude::Place place = prelude::locate(
        compiled, prelude::preludeText(),
        Span{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)});
    const LineColumn at = lineColumn(prelude::preludeText(), place.span.begin);
    return "in the prelude, " + prelude::installedPreludeName() + ":" + std::to_string(at.line) +
           ":" + std::to_string(at.column) + ": ";
  };
  std::vector<CompilerMessage> kept;
  for (CompilerMessage& m : report.messages) {
    if (m.begin < size) {
      kept.push_back(std::move(m));
    } else if (m.severity == CompilerMessage::Severity::error) {
      m.message = where(m.begin, m.end) + m.message;
      m.begin = m.end = 0;
      m.fix.clear();
      kept.push_back(std::move(m));
    }
  }
  report.messages = std::move(kept);
  if (report.failure && report.failure->begin && *report.failure->begin >= size) {
    report.failure->message =
        where(*report.failure->begin, report.failure->end.value_or(*report.failure->begin)) +
        report.failure->message;
    report.failure->begin = report.failure->end = 0;
    report.failure->function.reset();
  }
}

// compiled: the text compiled, the source with the prelude's definitions that it uses.
CompilerReport checkText(std::string_view source,
                         const std::function<void(const CompilerReport&)>& partial,
                         std::string& compiled) {
  CompilerReport report;
  CompilationHooks hooks;
  hooks.extend = prelude::addPrelude; // as zelk build compiles it
  Compilation compilation(std::string(source), Stage::parsed, std::move(hooks));
  compiled = compilation.source();

  if (compilation.failure()) {
    report.failure = failureOf(source, *compilation.failedPass(), *compilation.failure(), std::nullopt);
    report.messages = messagesOf(compilation);
    return report;
  }
  const Program& program = *compilation.program();
  report.constructors = typedConstructors(program);
  for (const CFunDef& cfunction : program.cfunctions)
    report.cfunctions.push_back(
        TypedName{cfunction.name, TypePrinter().print(*cFunctionType(cfunction)), {}});
  partial(report);
  compilation.advance(Stage::typed);
  const Inference& inference = *compilation.inference();
  // The types shown are those of zelk's check where it has them (the compiler's, which hold
  // only for functions that use no later one, elsewhere).
  const SoundTypes& sound = *compilation.soundTypes();
  for (std::size_t k = 0; k < inference.types.size() && k < program.functions.size(); ++k)
    report.functions.push_back(
        typedFunction(program.functions[k], sound.types[k] ? sound.types[k] : inference.types[k]));
  if (inference.failure) {
    report.failure =
        failureOf(source, Pass::infer, *inference.failure, functionOf(program, *inference.failure));
    report.messages = messagesOf(compilation);
    return report;
  }
  compilation.advance(Stage::code);
  const ProgramCode& code = *compilation.code();
  if (code.failure) {
    report.failure = failureOf(source, Pass::code, *code.failure, code.code.size());
    report.messages = messagesOf(compilation);
    return report;
  }
  // What the compiler accepts and zelk refuses.
  const std::vector<Diagnostic> refusals = refusalsOf(source, program, sound);
  if (!refusals.empty()) {
    std::optional<std::size_t> function;
    for (std::size_t k = 0; k < program.functions.size(); ++k)
      if (program.functions[k].span.begin <= refusals[0].span.begin &&
          refusals[0].span.begin < program.functions[k].span.end)
        function = k;
    report.failure = CompilerFailure{refusals[0].message, refusals[0].span.begin,
                                     refusals[0].span.end, function, "refusal", ""};
  }
  report.messages = messagesOf(compilation, !refusals.empty());
  return report;
}

} // namespace

CompilerFailure failureFromRun(std::string_view errorOutput) {
  // The passes return their failures; a check that ended its process ran out of memory or
  // stack: its last "Error: " line says which.
  CompilerFailure failure{"the check of this document stopped without a message", std::nullopt,
                          std::nullopt, std::nullopt, "", ""};
  std::size_t k = 0;
  while (k < errorOutput.size()) {
    std::size_t end = errorOutput.find('\n', k);
    if (end == std::string_view::npos) end = errorOutput.size();
    const std::string_view line = errorOutput.substr(k, end - k);
    if (line.starts_with("Error: ")) failure.message = std::string(line.substr(7));
    k = end + 1;
  }
  return failure;
}

} // namespace zelk::lsp
