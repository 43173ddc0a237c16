// The optimising pass: the analyses of the program (compiler/opt/analyses.h), the native code
// of the functions the schemes handle (compiler/opt/function_gen.h) and the module around it
// (compiler/opt/module_writer.h), in one generation.
#include "compiler/opt/native.h"

#include "compiler/opt/analyses.h"
#include "compiler/opt/function_gen.h"
#include "compiler/opt/module_writer.h"

#include <unordered_set>

namespace zelk::opt {

namespace {

using namespace detail;

// The program's functions and C functions, analysed; nullopt for a program left to the default
// module (two definitions of a name).
std::optional<Globals> analysed(const Program& typed, const std::vector<TypePtr>& types,
                                const std::vector<std::string>& constructors) {
  Globals p;
  std::unordered_set<std::string> names;
  std::unordered_map<std::string, bool> enumerations;
  for (const DataTypeDef& data : typed.dataTypes) {
    bool nullary = true;
    for (const DataTypeAlt& alt : data.alternatives)
      nullary = nullary && alt.fieldTypes.empty();
    enumerations.emplace(data.name, nullary);
    for (const DataTypeAlt& alt : data.alternatives)
      p.typeSizes.emplace(alt.name, data.alternatives.size());
    if (nullary)
      for (const DataTypeAlt& alt : data.alternatives)
        p.enumerationConstructors.insert(alt.name);
  }
  std::int64_t global = 0;
  for (std::size_t k = 0; k < typed.functions.size(); ++k) {
    const FunDef& f = typed.functions[k];
    if (!names.insert(f.name).second)
      return std::nullopt;
    FunctionInfo info;
    info.def = &f;
    info.global = global++;
    info.arity = f.parameters.size();
    info.mode = modeOf(f, k < types.size() ? types[k] : nullptr, enumerations);
    info.character =
        info.mode == Mode::Int && resultIsChar(f, k < types.size() ? types[k] : nullptr);
    p.functions.emplace(f.name, p.infos.size());
    p.infos.push_back(info);
  }
  for (const CFunDef& c : typed.cfunctions) {
    if (!names.insert(c.name).second)
      return std::nullopt;
    p.cfunctions.emplace(c.name, CFunctionInfo{global++, c.parameterTypes.size()});
  }
  if (names.count("getProgArgs"))
    return std::nullopt;
  p.userWrappers = typed.cfunctions.size();
  p.workers = typed.functions.size() <= largeProgram;
  p.constructorCount = constructors.size();
  for (std::size_t tag = 0; tag < constructors.size(); ++tag)
    p.tags.emplace(constructors[tag], static_cast<std::int32_t>(tag));
  assignComponents(p);
  assignUnboxed(p);
  assignEffectsRepeat(p);
  return p;
}

// The native code of every function the schemes handle. Bytecode functions are called through
// the graph: the schemes see them with an arity past any call (never saturated, so never called
// directly or as a worker), and the analyses that follow calls run on that view.
NativeFunctions generated(Globals p) {
  NativeFunctions out;
  std::vector<bool> isNative(p.infos.size());
  std::size_t count = 0;
  for (std::size_t k = 0; k < p.infos.size(); ++k) {
    isNative[k] = supported(p.infos[k], p);
    if (isNative[k])
      p.infos[k].native = count++;
  }
  Globals visible = p;
  for (std::size_t k = 0; k < p.infos.size(); ++k)
    if (!isNative[k]) {
      visible.infos[k].arity = static_cast<std::size_t>(-1);
      visible.infos[k].unbox.assign(p.infos[k].arity, false);
    }
  assignTailValues(visible);
  assignStrictness(visible);
  assignSilence(visible);
  out.native.resize(p.infos.size());
  out.declarations.resize(p.infos.size());
  for (std::size_t k = 0; k < p.infos.size(); ++k) {
    if (!isNative[k])
      continue;
    FunctionGen entry(visible, visible.infos[k], Variant::Entry, out.sites);
    std::string text = entry.generate();
    std::string& declarations = out.declarations[k];
    declarations = entry.declaration();
    if (visible.workers) {
      FunctionGen worker(visible, visible.infos[k], Variant::Worker, out.sites);
      text += worker.generate();
      declarations += worker.declaration();
      // Without integer parameters the worker is the value entry already.
      if (hasValueEntry(visible.infos[k]) && anyUnboxed(visible.infos[k])) {
        FunctionGen value(visible, visible.infos[k], Variant::Value, out.sites);
        text += value.generate();
        declarations += value.declaration();
      }
    }
    out.native[k] = std::move(text);
  }
  out.program = std::move(p);
  return out;
}

FailureSites sitesOf(NativeFunctions& functions) {
  FailureSites out;
  for (const std::optional<std::string>& text : functions.native)
    out.native.push_back(text.has_value());
  out.sites = std::move(functions.sites);
  return out;
}

} // namespace

std::optional<NativeCode> nativeModule(const Program& typed, const std::vector<TypePtr>& types,
                                       const std::vector<std::string>& constructorNames,
                                       unsigned jobs) {
  std::optional<Globals> p = analysed(typed, types, constructorNames);
  if (!p)
    return std::nullopt;
  p->workers = p->workers || jobs > 1;
  NativeFunctions functions = generated(*p);
  // Compiled in parts side by side, the module may cost each compiler what it cost one compiler
  // in one piece (a large program's entries only, at the cheapest level; any other's code at
  // the optimised level): the processors gained buy workers and optimisation, hottest first.
  std::optional<std::vector<bool>> hot;
  if (jobs > 1 && nativeBytes(functions) >= splitBytes) {
    std::size_t budget = nativeBytes(functions) * hotCost;
    std::optional<NativeFunctions> entries;
    if (typed.functions.size() > largeProgram) {
      p->workers = false;
      entries = generated(*p);
      budget = nativeBytes(*entries);
    }
    hot = hotWithin(functions, budget * jobs);
    if (!hot && entries) {
      functions = std::move(*entries);
      hot.emplace(functions.native.size(), false);
    }
  } else if (p->workers && typed.functions.size() > largeProgram) {
    p->workers = false;
    functions = generated(*p);
  }
  std::optional<ModuleText> text =
      moduleText(functions, typed, constructorNames, hot ? &*hot : nullptr, jobs);
  if (!text)
    return std::nullopt;
  return NativeCode{std::move(text->whole), std::move(text->parts), sitesOf(functions)};
}

std::optional<FailureSites> failureSites(const Program& typed, const std::vector<TypePtr>& types,
                                         const std::vector<std::string>& constructorNames) {
  std::optional<Globals> p = analysed(typed, types, constructorNames);
  if (!p)
    return std::nullopt;
  NativeFunctions functions = generated(std::move(*p));
  return sitesOf(functions);
}

std::vector<std::string> bytecodeFunctions(const Program& typed, const std::vector<TypePtr>& types,
                                           const std::vector<std::string>& constructorNames) {
  std::vector<std::string> names;
  std::optional<Globals> p = analysed(typed, types, constructorNames);
  for (std::size_t k = 0; k < typed.functions.size(); ++k)
    if (!p || !supported(p->infos[k], *p))
      names.push_back(typed.functions[k].name);
  return names;
}

std::optional<std::string> optimisedModule(const Program& typed, const std::vector<TypePtr>& types,
                                           const std::vector<std::string>& constructorNames) {
  std::optional<NativeCode> module = nativeModule(typed, types, constructorNames);
  if (!module)
    return std::nullopt;
  return std::move(module->text);
}

} // namespace zelk::opt
