// The optimising pass: the analyses of the program (compiler/opt/analyses.h), the native code
// of the functions the schemes handle (compiler/opt/function_gen.h) and the module around it
// (compiler/opt/module_writer.h), in one generation.
#include "compiler/opt/native.h"

#include "compiler/opt/analyses.h"
#include "compiler/opt/function_gen.h"
#include "compiler/opt/module_writer.h"
#include "compiler/opt/function_copies.h"
#include "compiler/passes.h"

#include <algorithm>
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

// The program the native code is made of: the typed one, or the one with copies of its
// higher-order functions specialised on known function arguments, typed again, when every copy
// and every function with a call rewritten gets native code (a function that keeps its
// bytecode keeps the default module's code, which the source map follows).
struct Prepared {
  Program program;
  std::vector<TypePtr> types;
  Globals globals;
  std::size_t own = 0;
  std::vector<std::string> origin;
};

std::optional<Prepared> prepared(const Program& typed, const std::vector<TypePtr>& types,
                                 const std::vector<std::string>& constructors) {
  std::optional<Globals> p = analysed(typed, types, constructors);
  if (!p)
    return std::nullopt;
  const std::size_t own = typed.functions.size();
  std::vector<bool> native(own);
  for (std::size_t k = 0; k < own; ++k)
    native[k] = supported(p->infos[k], *p);
  if (p->workers) {
    Specialised s = specialise(typed, native, largeProgram);
    if (s.program.functions.size() > own) {
      Inference retyped = inferTypes(s.program);
      std::optional<Globals> q;
      if (retyped.inferred && retyped.types.size() == s.program.functions.size())
        q = analysed(s.program, retyped.types, constructors);
      bool kept = q.has_value() && q->workers;
      for (std::size_t k = 0; kept && k < s.program.functions.size(); ++k)
        kept = supported(q->infos[k], *q) == (k >= own || native[k]);
      if (kept)
        return Prepared{std::move(s.program), std::move(retyped.types), std::move(*q), own,
                        std::move(s.origin)};
    }
  }
  std::vector<std::string> origin;
  for (const FunDef& f : typed.functions)
    origin.push_back(f.name);
  return Prepared{typed, types, std::move(*p), own, std::move(origin)};
}

// The sites and the native functions of the program's own functions; a copy's sites are
// reported in the definition it was copied from.
FailureSites sitesOf(NativeFunctions& functions, const Prepared& prepared) {
  FailureSites out;
  for (std::size_t k = 0; k < prepared.own; ++k)
    out.native.push_back(functions.native[k].has_value());
  std::unordered_map<std::string, std::string> copied;
  for (std::size_t k = prepared.own; k < prepared.program.functions.size(); ++k) {
    const FunDef& f = prepared.program.functions[k];
    copied.emplace(f.name, prepared.origin[k]);
    out.copies.push_back({prepared.origin[k], f.nameSpan, f.parameters.size()});
  }
  out.sites = std::move(functions.sites);
  for (FailureSites::Site& site : out.sites)
    if (auto found = copied.find(site.function); found != copied.end())
      site.function = found->second;
  return out;
}

} // namespace

std::optional<NativeCode> nativeModule(const Program& typed, const std::vector<TypePtr>& types,
                                       const std::vector<std::string>& constructorNames,
                                       Compilers compilers) {
  const unsigned jobs = std::max(1u, compilers.all);
  const unsigned idle = std::max(1u, std::min(compilers.idle, jobs));
  std::optional<Prepared> prep = prepared(typed, types, constructorNames);
  if (!prep)
    return std::nullopt;
  Globals& p = prep->globals;
  const Program& program = prep->program;
  p.workers = p.workers || idle > 1;
  NativeFunctions functions = generated(p);
  // Compiled in parts side by side, the module may cost each idle processor what it cost one
  // compiler in one piece (a large program's entries only, at the cheapest level; any other's
  // code at the optimised level): the idle processors buy workers and optimisation, hottest
  // first. Busy ones still share the work of the parts.
  std::optional<std::vector<bool>> hot;
  if (jobs > 1 && nativeBytes(functions) >= splitBytes) {
    std::size_t budget = nativeBytes(functions) * hotCost;
    std::optional<NativeFunctions> entries;
    if (program.functions.size() > largeProgram && p.workers) {
      p.workers = false;
      entries = generated(p);
      budget = nativeBytes(*entries);
    } else if (program.functions.size() > largeProgram) {
      budget = nativeBytes(functions);
    }
    hot = hotWithin(functions, budget * idle);
    if (!hot && entries) {
      functions = std::move(*entries);
      hot.emplace(functions.native.size(), false);
    }
  } else if (p.workers && program.functions.size() > largeProgram) {
    p.workers = false;
    functions = generated(p);
  }
  functions.own = prep->own;
  std::optional<ModuleText> text =
      moduleText(functions, program, constructorNames, hot ? &*hot : nullptr, jobs);
  if (!text)
    return std::nullopt;
  return NativeCode{std::move(text->whole), std::move(text->parts), sitesOf(functions, *prep)};
}

std::optional<FailureSites> failureSites(const Program& typed, const std::vector<TypePtr>& types,
                                         const std::vector<std::string>& constructorNames) {
  std::optional<Prepared> p = prepared(typed, types, constructorNames);
  if (!p)
    return std::nullopt;
  NativeFunctions functions = generated(p->globals);
  return sitesOf(functions, *p);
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
