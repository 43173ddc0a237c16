// The optimised module's text.
#include "compiler/opt/module_writer.h"

#include "compiler/codegen/compile.h"
#include "compiler/emit/module.h"

#include <algorithm>
#include <unordered_map>
#include <variant>

namespace zelk::opt::detail {

namespace {

// The constructors without fields that native code builds most often (by their sites), at most
// three: each gets one shared node when main is native.
void countNullary(const Expr& e, std::unordered_map<std::string, int>& sites) {
  std::visit(Overloaded{
                 [&](const ConstructorCall& call) {
                   if (call.arguments.empty())
                     ++sites[call.name];
                   for (const ExprPtr& a : call.arguments)
                     countNullary(*a, sites);
                 },
                 [&](const AppExpr& app) {
                   countNullary(*app.function, sites);
                   countNullary(*app.argument, sites);
                 },
                 [&](const CaseExpr& c) {
                   countNullary(*c.scrutinee, sites);
                   for (const CaseAlt& alt : c.alternatives)
                     countNullary(*alt.body, sites);
                 },
                 [&](const OpExpr& op) {
                   countNullary(*op.left, sites);
                   countNullary(*op.right, sites);
                 },
                 [](const auto&) {},
             },
             e.node);
}

std::vector<std::int32_t> sharedTags(const Globals& p,
                                     const std::vector<std::optional<std::string>>& native) {
  auto main = p.functions.find("main");
  if (main == p.functions.end() || !native[main->second] || p.infos[main->second].arity != 0)
    return {};
  std::unordered_map<std::string, int> sites;
  for (std::size_t k = 0; k < p.infos.size(); ++k)
    if (native[k])
      countNullary(*p.infos[k].def->body, sites);
  std::vector<std::pair<int, std::int32_t>> ranked; // (-sites, tag)
  for (const auto& [name, count] : sites)
    if (auto tag = p.tags.find(name); tag != p.tags.end())
      ranked.push_back({-count, tag->second});
  std::sort(ranked.begin(), ranked.end());
  std::vector<std::int32_t> tags;
  for (std::size_t k = 0; k < ranked.size() && k < 3; ++k)
    tags.push_back(ranked[k].second);
  return tags;
}

} // namespace

bool hasValueEntry(const FunctionInfo& f) {
  return f.mode != Mode::Node;
}
bool anyUnboxed(const FunctionInfo& f) {
  return std::find(f.unbox.begin(), f.unbox.end(), true) != f.unbox.end();
}

std::optional<std::string> moduleText(const NativeFunctions& analysed, const Program& typed,
                                      const std::vector<std::string>& constructorNames) {
  const Globals& p = analysed.program;
  const std::size_t functions = typed.functions.size();
  std::string out = functions > largeProgram ? "#define ZO_OUTLINED\n" : "";
  if (functions > largeProgram)
    out += "#pragma GCC optimize (\"O0\")\n";
  else // its pairs of stack entries moved as one stall on the entries just stored one by one
    out += "#pragma GCC optimize (\"no-tree-slp-vectorize\")\n";
  out += "#include \"constants.h\"\n#include \"gm.h\"\n#include \"ccall.h\"\n"
         "#include \"opt.h\"\n#include <stdio.h>\n\nint i;\n\n char* constructors [] = "
         "\n   {";
  for (std::size_t k = 0; k < constructorNames.size(); ++k) {
    out += '"' + constructorNames[k];
    out += k + 1 < constructorNames.size() ? "\"\n  ," : "\"};\n\n\n";
  }
  out += "\n";
  for (const CFunDef& c : typed.cfunctions)
    appendCFunctionWrapper(out, c);
  for (const FunDef& f : typed.functions)
    out += "\n#define FUNCTION_INDEX_" + f.name + " " +
           number(3 * p.infos[p.functions.at(f.name)].global);
  for (const CFunDef& c : typed.cfunctions)
    out += "\n#define FUNCTION_INDEX_" + c.name + " " + number(3 * p.cfunctions.at(c.name).global);
  out += "\n\n";
  for (const std::string& d : analysed.declarations)
    out += d;

  const GlobalNames names(GlobalNames::functionNames(typed), GlobalNames::cfunctionNames(typed),
                          constructorNames);
  std::string init = "\n\nvoid init(){\n", code, copies;
  std::int64_t address = entryPrologueWords, cfunctionsAddress = -1;
  std::size_t natives = 0;
  for (std::size_t k = 0; k < typed.functions.size(); ++k) {
    if (k == analysed.own) { // the C functions' stubs, then the copies
      cfunctionsAddress = address;
      address += static_cast<std::int64_t>(typed.cfunctions.size() * cfunctionStubWords);
    }
    std::string& text = k < analysed.own ? code : copies;
    const FunDef& f = typed.functions[k];
    const std::size_t n = f.parameters.size();
    init += "\n  nglb(" + number(static_cast<std::int64_t>(n)) + "," + number(address) + ");";
    if (analysed.native[k]) {
      const std::int64_t wrapper =
          static_cast<std::int64_t>(p.userWrappers) + static_cast<std::int64_t>(natives++);
      text += "\n  ,CCALL," + number(wrapper);
      address += fixedWords(Op::CCall);
      if (n > 0) {
        text += "\n  ,UPDATE," + number(static_cast<std::int64_t>(n)) + "\n  ,POP," +
                number(static_cast<std::int64_t>(n));
        address += fixedWords(Op::Update) + fixedWords(Op::Pop);
      }
      text += "\n  ,UNWIND";
      address += fixedWords(Op::Unwind);
    } else {
      FunctionCode compiled = tryCompileFunction(f, names);
      if (compiled.failure)
        return std::nullopt;
      for (const Instr& instr : compiled.code) {
        text += "\n  ,";
        appendInstruction(text, instr);
        address += instrSize(instr);
      }
    }
  }
  if (cfunctionsAddress < 0)
    cfunctionsAddress = address;
  for (const CFunDef& c : typed.cfunctions) {
    init += "\n  nglb(" + number(static_cast<std::int64_t>(c.parameterTypes.size())) + "," +
            number(cfunctionsAddress) + ");";
    cfunctionsAddress += cfunctionStubWords;
  }
  out += init + "\n  i=" + number(static_cast<std::int64_t>(p.infos.size() + p.cfunctions.size())) +
         ";\n  numberOfGlobals=&i;\n}\n\n int code [] =\n   {PUSHGLOBAL\n   ,FUNCTION_INDEX_main\n"
         "   ,EVAL\n   ,PRINT\n   ,END" +
         code;
  for (const CFunDef& c : typed.cfunctions)
    out += "\n   ,CCALL,(int)cfunction_" + c.name + "\n   ,UNWIND";
  out += copies + "  };\n\n";
  std::string entries, values;
  for (std::size_t k = 0; k < typed.functions.size(); ++k)
    if (analysed.native[k]) {
      out += *analysed.native[k];
      entries += entries.empty() ? "" : ", ";
      values += values.empty() ? "" : ", ";
      const std::string native = number(static_cast<std::int64_t>(p.infos[k].native));
      entries += "zo_entry_" + native;
      values += !p.workers || !hasValueEntry(p.infos[k]) ? "0"
                : anyUnboxed(p.infos[k])                 ? "zo_value_" + native
                                                         : "zo_work_" + native;
    }
  const std::vector<std::int32_t> shared = sharedTags(p, analysed.native);
  std::string sharedList;
  for (std::int32_t tag : shared)
    sharedList += (sharedList.empty() ? "" : ", ") + number(tag);
  out += "static CWrapper zoEntries[] = {" + (entries.empty() ? std::string("0") : entries) +
         "};\nstatic ZoValueEntry zoValues[] = {" + (values.empty() ? std::string("0") : values) +
         "};\nstatic const int zoShared[] = {" +
         (sharedList.empty() ? std::string("0") : sharedList) +
         "};\n\nint main(int argc,char** argv){\n   progArgsV=argv;\n   progArgsC=argc;\n  "
         "initGM();\n  init();\n  zo_constructorCount = " +
         number(static_cast<std::int64_t>(p.constructorCount)) + ";\n  zo_run(zoEntries, zoValues, " +
         number(static_cast<std::int64_t>(natives)) + ", " +
         number(static_cast<std::int64_t>(p.userWrappers)) + ", zoShared, " +
         number(static_cast<std::int64_t>(shared.size())) + ");\n  return(0);\n}\n";
  return out;
}

} // namespace zelk::opt::detail
