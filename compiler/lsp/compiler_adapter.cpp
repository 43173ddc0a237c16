// The compiler's passes as they stand: parseProgram, groupDefinitions, inferProgram and
// tryCompileFunction over the syntax tree of compiler/frontend/syntax.h.
#include "compiler/lsp/compiler_adapter.h"

#include "compiler/codegen/compile.h"
#include "compiler/driver.h"
#include "compiler/frontend/grammar.h"
#include "compiler/frontend/group.h"
#include "compiler/types/infer.h"
#include "compiler/types/unify.h"

#include <map>

namespace zelk::lsp {
namespace {

// Types as a reader writes them: arrows to the right without parentheses, variables renamed to
// a, b, c ... in order of appearance.
class TypePrinter {
public:
  std::string print(const Type& t) { return show(t, Place::alone); }

private:
  std::map<std::string, std::string> names_;

  std::string variable(const std::string& name) {
    auto it = names_.find(name);
    if (it != names_.end()) return it->second;
    const std::size_t n = names_.size();
    std::string fresh(1, static_cast<char>('a' + n % 26));
    if (n >= 26) fresh += std::to_string(n / 26);
    return names_[name] = fresh;
  }

  // Where a type stands: alone, left of an arrow, or as an argument of a type constructor.
  enum class Place { alone, argument, parameter };

  std::string show(const Type& t, Place place) {
    return std::visit(
        Overloaded{
            [&](const TypeVar& v) { return variable(v.name); },
            [&](const FunType& f) {
              // Left to right, so that variables are named in reading order.
              std::string text = show(*f.argument, Place::argument);
              text += " -> " + show(*f.result, Place::alone);
              return place == Place::alone ? text : "(" + text + ")";
            },
            [&](const AlgType& a) {
              if (auto cName = deferredCTypeName(a)) return std::string(*cName);
              std::string text = a.name;
              for (const TypePtr& argument : a.arguments)
                text += " " + show(*argument, Place::parameter);
              return place == Place::parameter && !a.arguments.empty() ? "(" + text + ")" : text;
            },
        },
        t.node);
  }
};

TypedName typedFunction(const FunDef& function) {
  TypePrinter printer;
  TypedName typed{function.name, printer.print(*function.type), {}};
  const Type* t = function.type.get();
  for (std::size_t k = 0; k < function.parameters.size(); ++k) {
    const FunType* arrow = std::get_if<FunType>(&t->node);
    if (!arrow) break;
    // Each parameter's type in the names of the whole type.
    typed.parameters.push_back(printer.print(*arrow->argument));
    t = arrow->result.get();
  }
  return typed;
}

std::vector<TypedName> typedConstructors(const Zelk& program) {
  std::vector<TypedName> typed;
  for (const DataTypeDef& data : program.dataTypes) {
    std::vector<TypePtr> parameters;
    for (const std::string& q : data.parameters) parameters.push_back(makeTypeVar(q));
    for (const DataTypeAlt& alternative : data.alternatives) {
      TypePtr t = makeAlgType(data.name, parameters);
      for (auto field = alternative.fieldTypes.rbegin(); field != alternative.fieldTypes.rend();
           ++field)
        t = makeFunType(*field, t);
      TypePrinter printer;
      TypedName constructor{alternative.name, printer.print(*t), {}};
      for (const TypePtr& field : alternative.fieldTypes)
        constructor.parameters.push_back(printer.print(*field));
      typed.push_back(std::move(constructor));
    }
  }
  return typed;
}

// The offset in the source of an offset in its comment-free text.
std::size_t sourceOffset(std::string_view source, std::size_t strippedOffset) {
  std::size_t k = 0, kept = 0;
  while (k < source.size()) {
    if (source[k] == '-' && k + 1 < source.size() && source[k + 1] == '-') {
      while (k < source.size() && source[k] != '\n') ++k;
      continue;
    }
    if (kept == strippedOffset) return k;
    ++kept;
    ++k;
  }
  return source.size();
}

std::string firstLine(std::string_view text, std::size_t limit) {
  const std::size_t end = std::min(text.find('\n'), limit);
  std::string line(text.substr(0, end));
  if (end < text.size()) line += "...";
  return line;
}

} // namespace

CompilerReport checkWithCompiler(std::string_view input,
                                 const std::function<void(const CompilerReport&)>& partial) {
  const std::string_view source = input.substr(0, input.find('\0'));
  CompilerReport report;
  ProgramResult parsed = parseProgram(source);
  if (!parsed.ok || !parsed.rest.empty()) {
    // The rest where the parse stopped, its blanks skipped, located in the source as typed.
    std::string_view rest = parsed.rest;
    const std::size_t blanks = std::min(rest.find_first_not_of(" \n\t"), rest.size());
    const std::size_t at = sourceOffset(
        source, static_cast<std::size_t>(rest.data() - parsed.text->data()) + blanks);
    const std::string quoted = firstLine(rest.substr(blanks), 60);
    report.failure = CompilerFailure{
        std::string("parse error: ") + (parsed.ok ? "could not parse: " : "") + quoted, at,
        std::nullopt, std::nullopt};
    return report;
  }
  for (const Definition& definition : parsed.definitions)
    if (std::holds_alternative<ConstrDef>(definition)) {
      report.failure = CompilerFailure{"'constr' is no longer supported. use 'data' instead!",
                                       std::nullopt, std::nullopt, std::nullopt};
      return report;
    }
  const Zelk program = groupDefinitions(std::move(parsed.definitions));
  report.constructors = typedConstructors(program);
  for (const CFunDef& cfunction : program.cfunctions) {
    TypedName typed{cfunction.name, TypePrinter().print(*cFunctionType(cfunction)), {}};
    report.cfunctions.push_back(std::move(typed));
  }
  partial(report);
  const Zelk typed = inferProgram(NameSupply{}, program);
  for (const FunDef& function : typed.functions) {
    (void)showType(function.type); // the interface's text, which refuses deferred C types
    report.functions.push_back(typedFunction(function));
  }
  const GlobalNames names(GlobalNames::functionNames(program), GlobalNames::cfunctionNames(program),
                          constructorNames(program));
  for (std::size_t k = 0; k < program.functions.size(); ++k) {
    FunctionCode compiled = tryCompileFunction(program.functions[k], names);
    if (compiled.failure) {
      report.failure = CompilerFailure{*compiled.failure, std::nullopt, std::nullopt, k};
      return report;
    }
  }
  return report;
}

CompilerFailure failureFromRun(std::string_view errorOutput) {
  // "Trace: infer type for function: NAME" after every function inferred; "Error: MESSAGE".
  CompilerFailure failure{"the compiler stopped without a message", std::nullopt, std::nullopt,
                          std::nullopt};
  std::size_t inferred = 0;
  std::size_t k = 0;
  while (k < errorOutput.size()) {
    std::size_t end = errorOutput.find('\n', k);
    if (end == std::string_view::npos) end = errorOutput.size();
    const std::string_view line = errorOutput.substr(k, end - k);
    constexpr std::string_view tracePrefix = "Trace: infer type for function: ";
    constexpr std::string_view errorPrefix = "Error: ";
    if (line.starts_with(tracePrefix)) {
      ++inferred;
    } else if (line.starts_with(errorPrefix)) {
      failure.message = std::string(line.substr(errorPrefix.size()));
    }
    k = end + 1;
  }
  // Inference stopped in the function after the last one traced.
  failure.function = inferred;
  return failure;
}

} // namespace zelk::lsp
