// The compiler's current interface behind the REPL's: the grammar's parsers, grouping, inference
// and the code generator, with the instruction words encoded as a module's code array holds them.
#include "compiler/repl/compiler_adapter.h"

#include "compiler/codegen/compile.h"
#include "compiler/driver.h"
#include "compiler/frontend/grammar.h"
#include "compiler/frontend/group.h"
#include "compiler/frontend/lexer.h"
#include "compiler/frontend/print.h"
#include "compiler/types/infer.h"
#include "compiler/types/unify.h"
#include "constants.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <unordered_map>

namespace zelk::repl {
namespace {

// Comment removal keeps every newline and the text in front of a comment on its line, so
// offsets into the comment-free text are offsets into the source.
std::string withoutComments(std::string_view source) {
  std::string kept;
  kept.reserve(source.size());
  for (std::size_t k = 0; k < source.size();) {
    if (k + 1 < source.size() && source[k] == '-' && source[k + 1] == '-') {
      std::size_t newline = source.find('\n', k);
      std::size_t end = newline == std::string_view::npos ? source.size() : newline;
      kept.append(end - k, ' ');
      k = end;
    } else {
      kept += source[k++];
    }
  }
  return kept;
}

bool isBlank(std::string_view text) {
  return skipSpace(text).rest.empty();
}

std::size_t offsetIn(std::string_view whole, std::string_view rest) {
  return static_cast<std::size_t>(rest.data() - whole.data());
}

} // namespace

ParsedDefinitions parseDefinitions(std::string_view source) {
  const std::string text = withoutComments(source);
  const std::string_view whole(text);
  ParsedDefinitions result;
  Input in = whole;
  for (;;) {
    const std::size_t start = offsetIn(whole, skipSpace(in).rest);
    auto definition = parseDefinition(in);
    if (!definition.ok()) {
      result.failureOffset = start;
      result.message = result.definitions.empty() ? "expected a definition"
                                                  : "expected a definition after \";\"";
      return result;
    }
    result.definitions.push_back(PlacedDefinition{std::move(*definition.value), start});
    in = definition.rest;
    auto separator = parseSymbol(";")(in);
    if (!separator.ok())
      break;
    in = separator.rest;
  }
  if (!isBlank(in)) {
    result.failureOffset = offsetIn(whole, skipSpace(in).rest);
    result.message = "could not parse the text from here on";
    return result;
  }
  result.ok = true;
  return result;
}

ParsedExpression parseExpression(std::string_view source) {
  const std::string text = withoutComments(source);
  const std::string_view whole(text);
  ParsedExpression result;
  auto expression = zelk::parseExpr(whole);
  if (!expression.ok()) {
    result.failureOffset = offsetIn(whole, skipSpace(whole).rest);
    return result;
  }
  if (!isBlank(expression.rest)) {
    result.failureOffset = offsetIn(whole, skipSpace(expression.rest).rest);
    return result;
  }
  result.ok = true;
  result.expression = std::move(*expression.value);
  return result;
}

std::string definedName(const Definition& definition) {
  return std::visit(Overloaded{[](const FunDef& f) { return f.name; },
                               [](const CFunDef& c) { return c.name; },
                               [](const DataTypeDef& d) { return d.name; },
                               [](const ConstrDef& c) { return c.name; }},
                    definition);
}

DefinitionKind kindOf(const Definition& definition) {
  return std::visit(Overloaded{[](const FunDef&) { return DefinitionKind::Function; },
                               [](const CFunDef&) { return DefinitionKind::CFunction; },
                               [](const DataTypeDef&) { return DefinitionKind::DataType; },
                               [](const ConstrDef&) { return DefinitionKind::Other; }},
                    definition);
}

Zelk makeProgram(const std::vector<Definition>& definitions) {
  return groupDefinitions(definitions);
}

namespace {

// While types are inferred, standard error goes to a memory file: the inference's traces stay
// there, and if a type error ends the process, the exit handler hands the rest on.
int savedStderr = -1, capturedStderr = -1;
const Zelk* typedProgram = nullptr;

void handOnTypeErrors() {
  if (capturedStderr < 0)
    return;
  std::string text;
  char buffer[4096];
  lseek(capturedStderr, 0, SEEK_SET);
  for (ssize_t n; (n = read(capturedStderr, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  std::string kept;
  std::size_t typed = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(start, 7, "Trace: ") != 0)
      kept.append(text, start, end - start);
    else
      ++typed;
    start = end;
  }
  // The function whose inference failed is the one after the last that was traced.
  if (typedProgram && typed < typedProgram->functions.size())
    kept += "  in function " + typedProgram->functions[typed].name + "\n";
  for (std::size_t done = 0; done < kept.size();) {
    ssize_t n = write(savedStderr, kept.data() + done, kept.size() - done);
    if (n <= 0)
      break;
    done += static_cast<std::size_t>(n);
  }
}

} // namespace

Zelk typeProgram(const Zelk& program) {
  static bool registered = false;
  if (!registered) {
    std::atexit(handOnTypeErrors);
    registered = true;
  }
  savedStderr = dup(2);
  capturedStderr = memfd_create("zelk-types", 0);
  if (savedStderr >= 0 && capturedStderr >= 0)
    dup2(capturedStderr, 2);
  typedProgram = &program;
  Zelk typed = inferProgram(NameSupply{}, program);
  typedProgram = nullptr;
  if (savedStderr >= 0) {
    dup2(savedStderr, 2);
    close(savedStderr);
  }
  if (capturedStderr >= 0)
    close(capturedStderr);
  savedStderr = capturedStderr = -1;
  return typed;
}

TypePtr typeAppended(const Zelk& typed, const FunDef& extra) {
  static bool registered = false;
  if (!registered) {
    std::atexit(handOnTypeErrors);
    registered = true;
  }
  Zelk one;
  one.functions.push_back(extra);
  // The limits grow linearly with the program's nodes: those of the whole program are the
  // program's and the extra function's shares over one default.
  const TypeLimits defaults, own = typeLimitsFor(typed), added = typeLimitsFor(one);
  TypeLimits limits = own;
  limits.maxNodes = own.maxNodes + (added.maxNodes - defaults.maxNodes);
  limits.maxDepth = own.maxDepth + (added.maxDepth - defaults.maxDepth);
  limits.maxLiveNodes = own.maxLiveNodes + (added.maxLiveNodes - liveNodesBase);
  if (limits.maxLiveNodes < PTRDIFF_MAX - detail::liveTypeNodes)
    limits.maxLiveNodes += detail::liveTypeNodes;
  // The environment the last function of a whole typing sees: every function at its final
  // type (the last definition of a name counting), then the C functions and getProgArgs.
  GlobalEnv globals;
  for (const FunDef& function : typed.functions)
    globals.prepend(function.name, function.type);
  for (const CFunDef& c : typed.cfunctions)
    globals.append(c.name, cFunctionType(c));
  globals.append("getProgArgs",
                 makeAlgType("List", {makeAlgType("List", {makeAlgType("Int")})}));
  ConstructorEnv constructors;
  for (const DataTypeDef& d : typed.dataTypes) {
    std::vector<TypePtr> parameters;
    for (const std::string& q : d.parameters)
      parameters.push_back(makeTypeVar(q));
    const TypePtr result = makeAlgType(d.name, parameters);
    for (const DataTypeAlt& alt : d.alternatives)
      constructors.append(alt.name, ConstructorType{alt.fieldTypes, result});
  }
  NameSupply s;
  const std::vector<TypePtr> skeletons = assignSkeletons(s, {extra});
  std::vector<std::pair<std::string, TypePtr>> local{{extra.name, skeletons[0]}};
  TypePtr expected = skeletons[0];
  for (const std::string& p : extra.parameters) {
    const FunType& arrow = std::get<FunType>(expected->node);
    local.emplace_back(p, arrow.argument);
    expected = arrow.result;
  }
  savedStderr = dup(2);
  capturedStderr = memfd_create("zelk-types", 0);
  if (savedStderr >= 0 && capturedStderr >= 0)
    dup2(capturedStderr, 2);
  typedProgram = &one;
  const InferContext context{globals, constructors, limits};
  InferResult body = inferExpr(context, s.rest(), TypeEnv::fromPairs(local), expected, *extra.body);
  typedProgram = nullptr;
  if (savedStderr >= 0) {
    dup2(savedStderr, 2);
    close(savedStderr);
  }
  if (capturedStderr >= 0)
    close(capturedStderr);
  savedStderr = capturedStderr = -1;
  if (!extra.parameters.empty()) {
    // The parameters' types come from inference's own reading of them.
    Zelk program = typed;
    program.functions.push_back(extra);
    return typeProgram(program).functions.back().type;
  }
  return renameTypeVars(body.type);
}

std::string writeType(const TypePtr& type) {
  return type ? showTypeTerm(*type) : std::string();
}

std::optional<TypePtr> readType(const std::string& text) {
  // The reader recurses once per nesting level: deep terms stay unread.
  int depth = 0, deepest = 0;
  for (char c : text) {
    depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    deepest = std::max(deepest, depth);
  }
  if (text.empty() || deepest > 2000 || text.size() > (std::size_t{1} << 20))
    return std::nullopt;
  auto type = zelk::parseType(text);
  if (!type.ok() || !isBlank(type.rest))
    return std::nullopt;
  return std::move(*type.value);
}

namespace {

// Type variables named a, b, ..., z, a1, ... in order of first appearance.
class TypePrinter {
public:
  std::string print(const Type& type, int context) {
    return std::visit(
        Overloaded{[&](const TypeVar& v) { return nameOf(v.name); },
                   [&](const FunType& f) {
                     std::string text = print(*f.argument, 1);
                     text += " -> " + print(*f.result, 0);
                     return context > 0 ? "(" + text + ")" : text;
                   },
                   [&](const AlgType& a) {
                     std::string text = a.name;
                     for (const TypePtr& argument : a.arguments)
                       text += " " + print(*argument, 2);
                     return context > 1 && !a.arguments.empty() ? "(" + text + ")" : text;
                   }},
        type.node);
  }

private:
  std::unordered_map<std::string, std::string> names_;

  std::string nameOf(const std::string& variable) {
    auto found = names_.find(variable);
    if (found != names_.end())
      return found->second;
    std::size_t k = names_.size();
    std::string name(1, static_cast<char>('a' + k % 26));
    if (k >= 26)
      name += std::to_string(k / 26);
    names_.emplace(variable, name);
    return name;
  }
};

// The words of one instruction, as the module's code array holds them.
void encode(std::vector<int>& out, const Instr& instr, const std::map<std::string, int>& globals,
            const std::map<std::string, int>& wrappers) {
  switch (instr.op) {
  case Op::Nop: out.push_back(NOP); return;
  case Op::End: out.push_back(END); return;
  case Op::Unwind: out.push_back(UNWIND); return;
  case Op::Eval: out.push_back(EVAL); return;
  case Op::Print: out.push_back(PRINT); return;
  case Op::PrintString: out.push_back(PRINTSTRING); return;
  case Op::Output: out.push_back(OUTPUT); return;
  case Op::MkAp: out.push_back(MKAP); return;
  case Op::Add: out.push_back(ADD); return;
  case Op::Sub: out.push_back(SUB); return;
  case Op::Mult: out.push_back(MULT); return;
  case Op::Div: out.push_back(DIV); return;
  case Op::Le: out.push_back(LE); return;
  case Op::Ge: out.push_back(GE); return;
  case Op::Lt: out.push_back(LT); return;
  case Op::Gt: out.push_back(GT); return;
  case Op::Eq: out.push_back(EQ); return;
  case Op::JavaCall: out.push_back(JAVACALL); return;
  case Op::StaticJavaCall: out.push_back(STATICJAVACALL); return;
  case Op::GetRuntime: out.push_back(GETRUNTIME); return;
  case Op::Jump: out.insert(out.end(), {JUMP, instr.n}); return;
  case Op::Push: out.insert(out.end(), {PUSH, instr.n}); return;
  case Op::Pop: out.insert(out.end(), {POP, instr.n}); return;
  case Op::PushInt: out.insert(out.end(), {PUSHINT, instr.n}); return;
  case Op::PushChar: out.insert(out.end(), {PUSHCHAR, instr.n}); return;
  case Op::Slide: out.insert(out.end(), {SLIDE, instr.n}); return;
  case Op::Update: out.insert(out.end(), {UPDATE, instr.n}); return;
  case Op::Split: out.insert(out.end(), {SPLIT, instr.n}); return;
  case Op::Pack: out.insert(out.end(), {PACK, instr.n, instr.arity}); return;
  case Op::PushGlobal: out.insert(out.end(), {PUSHGLOBAL, 3 * globals.at(instr.name)}); return;
  case Op::CCall: out.insert(out.end(), {CCALL, wrappers.at(instr.name)}); return;
  case Op::CaseJump:
    out.push_back(CASEJUMP);
    out.push_back(static_cast<int>(instr.pairs.size()));
    for (const CaseBranch& pair : instr.pairs)
      out.insert(out.end(), {pair.tag, pair.offset});
    return;
  }
}

} // namespace

std::string printType(const TypePtr& type) {
  if (!type)
    return "?";
  return TypePrinter().print(*type, 0);
}

CompileOutcome compileProgram(const Zelk& program, const std::string& entry) {
  CompiledProgram out;
  out.constructors = constructorNames(program);
  std::map<std::string, int> globals, wrappers;
  // A name's global is its first definition's, as in a module's FUNCTION_INDEX_ defines.
  for (const FunDef& function : program.functions) {
    globals.emplace(function.name, static_cast<int>(out.globalNames.size()));
    out.globalNames.push_back(function.name);
  }
  for (const CFunDef& cfunction : program.cfunctions) {
    globals.emplace(cfunction.name, static_cast<int>(out.globalNames.size()));
    out.globalNames.push_back(cfunction.name);
    if (wrappers.emplace(cfunction.name, static_cast<int>(out.cfunctions.size())).second)
      out.cfunctions.push_back(cfunction);
  }
  if (entry.empty()) {
    out.code = {END, END, END, END, END};
  } else {
    auto main = globals.find(entry);
    if (main == globals.end())
      return {std::nullopt, "not in environment: " + entry + "!"};
    out.code = {PUSHGLOBAL, 3 * main->second, EVAL, PRINT, END};
  }
  const GlobalNames names(GlobalNames::functionNames(program), GlobalNames::cfunctionNames(program),
                          out.constructors);
  for (const FunDef& function : program.functions) {
    out.arities.push_back(static_cast<int>(function.parameters.size()));
    out.addresses.push_back(static_cast<int>(out.code.size()));
    FunctionCode compiled = tryCompileFunction(function, names);
    if (compiled.failure)
      return {std::nullopt, *compiled.failure + "\n  in function " + function.name};
    for (const Instr& instr : compiled.code)
      encode(out.code, instr, globals, wrappers);
  }
  for (const CFunDef& cfunction : program.cfunctions) {
    out.arities.push_back(static_cast<int>(cfunction.parameterTypes.size()));
    out.addresses.push_back(static_cast<int>(out.code.size()));
    out.code.insert(out.code.end(), {CCALL, wrappers.at(cfunction.name), UNWIND});
  }
  return {std::move(out), {}};
}

CompileOutcome compileAppended(const CompiledProgram& compiled, std::size_t functionCount,
                               const FunDef& extra) {
  CompiledProgram out = compiled;
  std::map<std::string, int> globals, wrappers;
  for (std::size_t k = 0; k < out.globalNames.size(); ++k)
    globals.emplace(out.globalNames[k], static_cast<int>(k));
  for (std::size_t k = 0; k < out.cfunctions.size(); ++k)
    wrappers.emplace(out.cfunctions[k].name, static_cast<int>(k));
  const int entry = static_cast<int>(out.globalNames.size());
  globals.emplace(extra.name, entry);
  const auto firstC = out.globalNames.begin() + static_cast<std::ptrdiff_t>(functionCount);
  std::vector<std::string> functionNames(out.globalNames.begin(), firstC);
  functionNames.push_back(extra.name);
  const GlobalNames names(functionNames, std::vector<std::string>(firstC, out.globalNames.end()),
                          out.constructors);
  FunctionCode code = tryCompileFunction(extra, names);
  if (code.failure)
    return {std::nullopt, *code.failure + "\n  in function " + extra.name};
  out.globalNames.push_back(extra.name);
  out.arities.push_back(static_cast<int>(extra.parameters.size()));
  out.addresses.push_back(static_cast<int>(out.code.size()));
  for (const Instr& instr : code.code)
    encode(out.code, instr, globals, wrappers);
  out.code[0] = PUSHGLOBAL;
  out.code[1] = 3 * entry;
  out.code[2] = EVAL;
  out.code[3] = PRINT;
  out.code[4] = END;
  return {std::move(out), {}};
}

} // namespace zelk::repl
