// The compiler's passes behind the REPL's interface: the grammar's parsers with source
// positions, grouping, inference and code generation with their failures caught, and the
// instruction words encoded as a module's code array holds them.
#include "compiler/repl/compiler_adapter.h"

#include "compiler/codegen/compile.h"
#include "compiler/frontend/grammar.h"
#include "compiler/frontend/lexer.h"
#include "compiler/compilation.h"
#include "compiler/diagnose/sound_diagnosis.h"
#include "compiler/host.h"
#include "compiler/passes.h"
#include "compiler/types/type_text.h"
#include "compiler/types/unify.h"
#include "constants.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace zelk::repl {
namespace {

// Callers pass text that stripComments has been through, so a remainder that held only comments
// counts as blank too.
bool isBlank(std::string_view text) {
  return skipSpace(text).rest.empty();
}

// rest must be a view into the same buffer as whole, because the offset is the distance between
// their data pointers. A view of a copy would give a meaningless number.
std::size_t offsetIn(std::string_view whole, std::string_view rest) {
  return static_cast<std::size_t>(rest.data() - whole.data());
}

Span spanOf(const Definition& definition) {
  return std::visit([](const auto& d) { return d.span; }, definition);
}

} // namespace

// When reading fails, definitions still holds what was read before the failure, so callers go by
// ok and not by whether the list is empty.
ParsedDefinitions parseDefinitions(std::string_view source) {
  countPass(Pass::parse);
  OffsetMap offsets;
  const std::string text = stripComments(source, &offsets);
  const SourcePositions positions(text, offsets);
  const std::string_view whole(text);
  // The parsers see the text without its comments. A place found there goes through original
  // before it is reported, or it would be too small for any text with a comment before it.
  auto original = [&](std::size_t at) {
    return static_cast<std::size_t>(offsets.original(static_cast<std::uint32_t>(at)));
  };
  ParsedDefinitions result;
  Input in = whole;
  for (;;) {
    // Taken before the parser runs, so a failure points at the first character of the definition
    // that could not be read, not at the spot inside it where the parser gave up. For "f = 1; g"
    // the second round starts at 7, and that is the offset reported if "g" fails.
    const std::size_t start = offsetIn(whole, skipSpace(in).rest);
    auto definition = parseDefinition(in);
    if (!definition.ok()) {
      result.failureOffset = original(start);
      result.message = result.definitions.empty() ? "expected a definition"
                                                  : "expected a definition after \";\"";
      return result;
    }
    // Read before the next line moves the definition away. The span's begin is stored as it is,
    // without original, unlike the failure offsets.
    const std::size_t offset = spanOf(*definition.value).begin;
    result.definitions.push_back(PlacedDefinition{std::move(*definition.value), offset});
    in = definition.rest;
    auto separator = parseSymbol(";")(in);
    if (!separator.ok())
      break;
    in = separator.rest;
  }
  // The loop ends at the first definition with no ";" after it, so whatever is left other than
  // blanks is text that belongs to no definition.
  if (!isBlank(in)) {
    result.failureOffset = original(offsetIn(whole, skipSpace(in).rest));
    result.message = "could not parse the text from here on";
    return result;
  }
  result.ok = true;
  return result;
}

// There are two ways to fail: nothing parses, and the offset is the first character that is not
// blank; or an expression is followed by more text, and the offset is where that text starts.
// handleInput compares this offset with the one from parseDefinitions to decide which reading to
// explain.
ParsedExpression parseExpression(std::string_view source) {
  OffsetMap offsets;
  const std::string text = stripComments(source, &offsets);
  const SourcePositions positions(text, offsets);
  const std::string_view whole(text);
  auto original = [&](std::size_t at) {
    return static_cast<std::size_t>(offsets.original(static_cast<std::uint32_t>(at)));
  };
  ParsedExpression result;
  auto expression = zelk::parseExpr(whole);
  if (!expression.ok()) {
    result.failureOffset = original(offsetIn(whole, skipSpace(whole).rest));
    return result;
  }
  if (!isBlank(expression.rest)) {
    result.failureOffset = original(offsetIn(whole, skipSpace(expression.rest).rest));
    return result;
  }
  result.ok = true;
  result.expression = std::move(*expression.value);
  return result;
}

std::string definedName(const Definition& definition) {
  return std::visit([](const auto& d) { return d.name; }, definition);
}

// There is no catch-all case, so a new alternative of Definition does not compile until it is
// given a kind here. checkProgram relies on Other standing for a ConstrDef alone.
DefinitionKind kindOf(const Definition& definition) {
  return std::visit(Overloaded{[](const FunDef&) { return DefinitionKind::Function; },
                               [](const CFunDef&) { return DefinitionKind::CFunction; },
                               [](const DataTypeDef&) { return DefinitionKind::DataType; },
                               [](const ConstrDef&) { return DefinitionKind::Other; }},
                    definition);
}

namespace {

// The words of one instruction, as the module's code array holds them: the opcode, then the
// operands as the module text writes them.


// The index among the definitions of the program's function k.
std::size_t definitionOfFunction(const std::vector<Definition>& definitions, std::size_t k) {
  // k counts down only at functions, since the decrement stands behind the kind test. With a data
  // type, f, a C function and g, k = 1 becomes 0 at f and matches at g, giving 3. With too few
  // functions the result is definitions.size(), which is no valid index.
  for (std::size_t d = 0; d < definitions.size(); ++d)
    if (kindOf(definitions[d]) == DefinitionKind::Function && k-- == 0)
      return d;
  return definitions.size();
}

Problem problemOf(const Failure& failure, std::optional<std::size_t> definition) {
  Problem problem{failure.message, definition, std::nullopt};
  if (failure.where) {
    problem.offset = failure.where->begin;
    // An empty span still gets length 1, so there is a character to mark.
    problem.length = std::max<std::size_t>(1, failure.where->end - failure.where->begin);
  }
  return problem;
}

// The program's code, with no entry.

} // namespace

std::string printType(const TypePtr& type) {
  if (!type)
    return "?";
  return printWholeType(*type);
}

// The results of the passes are read in the order the passes run, and each failure returns before
// the next result is dereferenced. Keep that order when adding a step.
CheckOutcome checkProgram(const std::vector<Definition>& definitions) {
  // Run on the REPL's stack, sized for all its texts.
  const Compilation compilation(definitions, 0, Stage::code);
  if (compilation.failedPass() == Pass::group) {
    // A grouping failure is put down to the first definition of kind Other; the index is
    // definitions.size() if there is none.
    std::size_t constr = 0;
    while (constr < definitions.size() && kindOf(definitions[constr]) != DefinitionKind::Other)
      ++constr;
    return {std::nullopt, problemOf(*compilation.failure(), constr)};
  }
  CheckedProgram checked;
  checked.program = *compilation.program();
  const Program& program = checked.program;
  const Inference& inference = *compilation.inference();
  if (inference.failure) {
    // The function that failed is the one after the last that was traced, or, for a type that
    // could not be written, the one after the last interface line.
    std::size_t typed = 0;
    // One such trace is counted for each function typed, so the count is the index of the function
    // that failed: with two traced, function 2, the third, is to blame.
    for (const std::string& trace : inference.traces)
      if (trace.rfind("infer type for function: ", 0) == 0)
        ++typed;
    if (inference.inferred)
      typed = inference.interfaceLines.size();
    return {std::nullopt,
            problemOf(*inference.failure, definitionOfFunction(definitions, typed))};
  }
  // The functions compiled before the failure are in code.code, so its size is the index of the
  // one that failed.
  const ProgramCode& code = *compilation.code();
  if (code.failure)
    return {std::nullopt, problemOf(*code.failure,
                                    definitionOfFunction(definitions, code.code.size()))};
  // What the compiler accepts is checked once more, every use against the definition it uses
  // wherever that stands; its types are the ones shown and the ones expressions are typed with.
  const SoundTypes& sound = *compilation.soundTypes();
  if (!sound.failures.empty()) {
    const SoundFailure& failure = sound.failures.front();
    std::size_t definition = definitions.size();
    // The second half of the condition ends the search at the first match. The failure's name may
    // be that of a function or of a data type, so both are tried.
    for (std::size_t d = 0; d < definitions.size() && definition == definitions.size(); ++d)
      if (const auto* f = std::get_if<FunDef>(&definitions[d]); f && f->name == failure.function)
        definition = d;
      else if (const auto* t = std::get_if<DataTypeDef>(&definitions[d]);
               t && t->name == failure.function)
        definition = d;
    const Diagnostic d = diagnoseSoundFailure("", failure);
    return {std::nullopt,
            Problem{d.hint.empty() ? d.message : d.message + " (" + d.hint + ")", definition,
                    failure.span.begin,
                    std::max<std::size_t>(1, failure.span.end - failure.span.begin)}};
  }
  checked.types = sound.types;
  checked.compiled = encodeProgram(program, code);

  // The environment the last function of a typing of the whole sees: every function at its
  // final type (the last definition of a name counting), then the C functions and getProgArgs.
  auto globals = std::make_shared<GlobalEnv>();
  // types runs parallel to program.functions. Prepending puts a later definition of a name in
  // front of an earlier one, while the C functions and getProgArgs are appended behind all of
  // them.
  for (std::size_t k = 0; k < program.functions.size(); ++k)
    globals->prepend(program.functions[k].name, checked.types[k]);
  for (const CFunDef& c : program.cfunctions)
    globals->append(c.name, cFunctionType(c));
  globals->append("getProgArgs",
                  makeAlgType("List", {makeAlgType("List", {makeAlgType("Int")})}));
  auto constructors = std::make_shared<ConstructorEnv>();
  for (const DataTypeDef& d : program.dataTypes) {
    // A constructor is recorded with its field types and the data type applied to its own
    // parameters. For data Pair a b = MkPair a b that is the fields a and b and the result Pair a
    // b, which all alternatives share.
    std::vector<TypePtr> parameters;
    for (const std::string& q : d.parameters)
      parameters.push_back(makeTypeVar(q));
    const TypePtr result = makeAlgType(d.name, parameters);
    for (const DataTypeAlt& alt : d.alternatives) {
      std::vector<TypePtr> fields;
      for (const TypeExprPtr& field : alt.fieldTypes)
        fields.push_back(typeOfSyntax(*field));
      constructors->append(alt.name, ConstructorType{std::move(fields), result});
    }
  }
  checked.globals = std::move(globals);
  checked.constructors = std::move(constructors);
  checked.limits = typeLimitsFor(program);
  return {std::move(checked), std::nullopt};
}

// The checked program is only read, so the same one serves one expression after another. A failure
// in code generation leaves both type and problem set, so callers look at problem first.
AddedFunction addFunction(const CheckedProgram& checked, const FunDef& extra, bool compile) {
  AddedFunction added;
  // The limits grow linearly with the program's nodes: the whole program's are the checked
  // program's and the extra function's shares over one default.
  Program one;
  one.functions.push_back(extra);
  // One default is subtracted so that the base is not counted twice: with a default of D, a
  // program at D + 300 and an extra function at D + 20, the limit is D + 320. maxLiveNodes does
  // the same with liveNodesBase.
  const TypeLimits defaults, own = checked.limits, more = typeLimitsFor(one);
  TypeLimits limits = own;
  limits.maxNodes = own.maxNodes + (more.maxNodes - defaults.maxNodes);
  limits.maxDepth = own.maxDepth + (more.maxDepth - defaults.maxDepth);
  limits.maxLiveNodes = own.maxLiveNodes + (more.maxLiveNodes - liveNodesBase);
  if (limits.maxLiveNodes < PTRDIFF_MAX - detail::liveTypeNodes)
    limits.maxLiveNodes += detail::liveTypeNodes;
  const std::size_t past = addedDefinition;
  // Declared outside the try so that the handler can still read which expression inference had
  // reached when it threw.
  InferProgress progress;
  try {
    NameSupply s;
    const std::vector<TypePtr> skeletons = assignSkeletons(s, one.functions);
    const InferContext context{*checked.globals, *checked.constructors, limits, &progress};
    const std::vector<std::pair<std::string, TypePtr>> local{{extra.name, skeletons[0]}};
    InferResult body =
        inferExpr(context, s.rest(), TypeEnv::fromPairs(local), skeletons[0], *extra.body);
    added.type = renameTypeVars(body.type);
  } catch (const CompileError& error) {
    Problem problem{error.message, past, std::nullopt};
    std::optional<Span> where;
    if (progress.expression)
      where = progress.expression->span;
    if (where) {
      problem.offset = where->begin;
      problem.length = std::max<std::size_t>(1, where->end - where->begin);
    }
    added.problem = std::move(problem);
    return added;
  }
  if (!compile)
    return added;
  // The function is added to a copy, so the code of the checked program does not grow with each
  // expression evaluated.
  CompiledProgram out = checked.compiled;
  std::map<std::string, int> globals, wrappers;
  for (std::size_t k = 0; k < out.globalNames.size(); ++k)
    globals.emplace(out.globalNames[k], static_cast<int>(k));
  for (std::size_t k = 0; k < out.cfunctions.size(); ++k)
    wrappers.emplace(out.cfunctions[k].name, static_cast<int>(k));
  // The index the new global gets when its name is pushed below, so nothing may be added to
  // globalNames in between. emplace keeps an entry that is already there, hence extra.name must
  // not be the name of another global.
  const int entry = static_cast<int>(out.globalNames.size());
  globals.emplace(extra.name, entry);
  std::vector<std::string> functionNames = GlobalNames::functionNames(checked.program);
  functionNames.push_back(extra.name);
  const GlobalNames names(functionNames, GlobalNames::cfunctionNames(checked.program),
                          out.constructors);
  FunctionCode code = tryCompileFunction(extra, names);
  if (code.failure) {
    added.problem = Problem{*code.failure, past, code.where.begin,
                            std::max<std::size_t>(1, code.where.end - code.where.begin)};
    return added;
  }
  // Names, arities and addresses are parallel lists and grow together. The address is the size of
  // the code so far, so it has to be taken before the instructions are encoded.
  out.globalNames.push_back(extra.name);
  out.arities.push_back(0);
  out.addresses.push_back(static_cast<int>(out.code.size()));
  for (const Instr& instr : code.code)
    encodeInstr(out.code, instr, globals, wrappers);
  setEntry(out, entry);
  added.compiled = std::move(out);
  return added;
}

} // namespace zelk::repl
